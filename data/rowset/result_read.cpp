#include "data/rowset/result_read.h"

#include "data/connect/engine_errors.h"
#include "data/core/errors.h"
#include "data/core/messages.h"
#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/native/native_read.h"
#include "data/engine/native/native_row_source.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc_row_source.h"
#include "data/engine/odbc/result_reader.h"
#include "data/engine/odbc/value_types_odbc.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/key_order.h"

#include <algorithm>

namespace ax1 {

namespace {

using Fields = std::vector<std::unique_ptr<TField>>;

// The index of each field's column among those described, in field order (see readFirstRows).
std::vector<size_t> bindFields(const std::string& owner, const Fields& fields,
                               const std::vector<odbc::Statement::Column>& described,
                               const drivers::DriverProfile& driver) {
    if (described.empty()) throw EDatabaseError("Error creating cursor handle");
    std::vector<size_t> columns;
    for (const auto& f : fields) {
        const auto it = std::find_if(described.begin(), described.end(), [&](const auto& col) {
            return sameText(col.name, f->fieldName());
        });
        if (it == described.end())
            throw EDatabaseError(
                componentMessage(owner, format("Field '%s' not found", {f->displayName()})));
        if (!accepts(f->kind(), it->type))
            throw EDatabaseError(componentMessage(
                owner, format("Type mismatch for field '%s', expecting: %s actual: %s",
                              {f->displayName(), f->typeName(), columnTypeName(it->type)}) +
                           driver.typeMismatchHint(f->kind(), it->type)));
        if (f->kind() == FieldKind::Memo)
            f->setSize(static_cast<int>(std::min<SQLULEN>(it->size, 0x7FFFFFFF)));
        columns.push_back(static_cast<size_t>(it - described.begin()));
    }
    return columns;
}

std::vector<FieldKind> kindsOf(const Fields& fields) {
    std::vector<FieldKind> kinds;
    kinds.reserve(fields.size());
    for (const auto& f : fields)
        kinds.push_back(f->kind());
    return kinds;
}

// The read through the database's own library; false when it has none for this result (the
// ODBC driver then reads it).
bool readNative(TDatabase& db, const native::Settings& settings, const std::string& text,
                const std::string& owner, const Fields& fields, size_t maxRows,
                WorkProgress& progress, FirstRows& first) {
    // The connection the database made for the first read while it connected, if any.
    std::unique_ptr<native::NativeReader> reader;
    if (const std::shared_ptr<native::ConnectingReader> early = takeEarlyReader(db)) {
        {
            const CancelScope waiting(progress, [early] { early->cancel(); });
            early->wait();
        }
        reader = early->take();
        stopIfCancelled(progress, messages::kReadingCancelled);
        if (reader) reader->setIdentity(settings.identity);
    }
    if (!reader) reader = native::NativeReader::create(settings);
    native::NativeReader& r = *reader;
    const CancelScope cancel(progress, r.canceller(), r.dropper());
    try {
        if (!r.open(text)) return false; // the driver's way, then
    } catch (const EDBEngineError& e) {
        throw withMissingTableAdvice(e);
    }
    const std::vector<size_t> at = bindFields(owner, fields, r.columns(), driverProfile(db));
    std::vector<native::ReadColumn> columns;
    for (size_t i = 0; i < at.size(); ++i)
        columns.push_back({at[i], fields[i]->kind()});
    first.rows.reset(kindsOf(fields));
    if (!r.readBlock(columns, first.rows, maxRows)) return true; // all of it: the reader goes
    stopIfCancelled(progress, messages::kReadingCancelled);
    first.rest = std::make_unique<native::NativeRowSource>(std::move(reader), std::move(columns));
    return true;
}

void readOdbc(TDatabase& db, const std::string& text, const std::string& owner,
              const Fields& fields, size_t maxRows, WorkProgress& progress, FirstRows& first) {
    auto owned = std::make_unique<odbc::Statement>(engineConnection(db));
    odbc::Statement& stmt = *owned;
    const CancelScope cancel(progress, stmt.canceller(), stmt.connection().dropper());
    // Prepared and run in one call: psqlODBC runs a statement prepared apart through the
    // server's extended protocol, about 0.7 us a row slower on a large result.
    try {
        (void)stmt.execDirect(text);
    } catch (const EDBEngineError& e) {
        throw withMissingTableAdvice(e);
    }
    const SQLSMALLINT columnCount = stmt.columnCount();
    std::vector<odbc::Statement::Column> described;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(columnCount, 0));
         ++c)
        described.push_back(stmt.describe(c));
    const std::vector<size_t> at = bindFields(owner, fields, described, driverProfile(db));
    std::vector<ResultReader::ReadColumn> columns;
    for (size_t i = 0; i < at.size(); ++i)
        columns.push_back({static_cast<SQLUSMALLINT>(at[i] + 1), described[at[i]].type,
                           described[at[i]].size, fields[i]->kind()});
    RowStore& rows = first.rows;
    rows.reset(kindsOf(fields));
    // PostgreSQL reports the row count of a result read whole by its driver: room for every row.
    const SQLLEN expected = stmt.rowCount();
    if (expected > 0) rows.reserve(static_cast<size_t>(expected));
    const EngineTexts texts = engineTexts(db);
    auto reader = std::make_unique<ResultReader>(stmt, std::move(columns), texts.forms, texts.wide);
    if (!reader->read(rows, maxRows, &progress)) {
        // All of it: the cursor closes at once (a partly read SQLite cursor holds the database's
        // read lock).
        reader.reset();
        stmt.closeCursor();
        return;
    }
    // A blocked fetch is stopped with SQLCancel where that stops one (see the driver's profile).
    first.rest = std::make_unique<OdbcRowSource>(std::move(owned), std::move(reader),
                                                 driverProfile(db).cancelStopsFetch());
}

} // namespace

FirstRows readFirstRows(TDatabase& db, const std::string& text, const std::string& owner,
                        const Fields& fields, size_t maxRows, WorkProgress& progress) {
    // A read stopped before may still be ending on the driver's connection (its fetch dropped
    // within the cancel's bound at most): the connection is this read's only once it has.
    (void)engineConnection(db).awaitBorrowers([&] { return progress.cancelled(); });
    stopIfCancelled(progress, messages::kReadingCancelled);
    FirstRows first;
    // SQLite meets another connection's lock at the prepare (a schema not yet read) or at the
    // first step (the first fetch): the read is tried again, from a new statement.
    whileBusy(db, [&] {
        first = FirstRows{};
        // The rows in the order of the table's key, where the query is a plain read of one table.
        const std::string run = keyOrderedText(db, text);
        // Where the data source's driver is one the native path knows, the rows come through
        // the database's own library (the same values, several times faster); on a connection
        // of its own, so only while this one holds no transaction whose changes the read would
        // miss.
        if (const auto settings = nativeSettings(db);
            settings && !engineConnection(db).inTransaction() &&
            readNative(db, *settings, run, owner, fields, maxRows, progress, first))
            return;
        readOdbc(db, run, owner, fields, maxRows, progress, first);
    });
    return first;
}

} // namespace ax1
