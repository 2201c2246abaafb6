#include "data/save/conflict_check.h"
#include "data/core/messages.h"

#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/result_reader.h"
#include "data/hooks/shell_hooks.h"
#include "data/save/param_binding.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace ax1 {

namespace {

// Keys a check asks for in one statement: few round trips, and a statement any driver takes.
constexpr size_t kBatch = 100;

// The index of a field of the query by name, or -1.
int fieldIndex(const TQuery& query, const std::string& name) {
    const TField* f = query.findField(name);
    return f ? f->index() : -1;
}

std::vector<int> indexesOf(const TQuery& query, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& name : names)
        if (const int i = fieldIndex(query, name); i >= 0) out.push_back(i);
    return out;
}

[[noreturn]] void conflict(const TField& key, const Value& value, const char* what) {
    throw EDatabaseError(
        format(messages::kChangedByAnother, {key.displayName(), key.textOf(value), what}));
}

} // namespace

void checkConflicts(TDatabase& database, const TQuery& query, const ConflictCheckSettings& check,
                    const std::vector<PendingChange>& changes) {
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0 || changes.empty()) return;
    odbc::Connection& connection = engineConnection(database);
    const EngineTexts texts = engineTexts(database);
    const drivers::DriverProfile& driver = driverProfile(database);
    if (const std::string lock = driver.writeLockStatement(check.table, check.keyField);
        !lock.empty()) {
        // From here on no other connection can change a row until the commit, and this one reads
        // the rows as they are now. Here is where a save waits for another writer, in short waits
        // it can be cancelled between (whileBusy).
        whileBusy(database, [&] {
            odbc::Statement statement(connection);
            (void)statement.execDirect(lock);
        });
    }
    std::vector<const PendingChange*> rows;
    for (const PendingChange& c : changes)
        if (c.kind != UpdateKind::ukInsert && !isNull((*c.oldValues)[static_cast<size_t>(key)]))
            rows.push_back(&c);
    if (rows.empty()) return;

    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const std::vector<int> modifyColumns = indexesOf(query, check.modifyWrites);
    const std::vector<int> insertColumns = indexesOf(query, check.insertWrites);
    const TField& keyField = *fields[static_cast<size_t>(key)];
    // What a change compares: a modification the columns its statement writes, an insertion of
    // this row set the columns it wrote, any other deletion every column read.
    std::vector<int> allColumns(fields.size());
    for (size_t f = 0; f < fields.size(); ++f)
        allColumns[f] = static_cast<int>(f);
    const auto comparedOf = [&](const PendingChange& c) -> const std::vector<int>& {
        if (c.kind == UpdateKind::ukModify) return modifyColumns;
        if (c.insertedHere) return insertColumns;
        return allColumns;
    };
    // Only the columns some change compares are read (every value read costs its conversion).
    std::vector<bool> wanted(fields.size());
    wanted[static_cast<size_t>(key)] = true;
    for (const PendingChange* c : rows)
        for (const int f : comparedOf(*c))
            wanted[static_cast<size_t>(f)] = true;
    std::string columns;
    std::vector<size_t> selected; // field indexes, in the order of the columns
    std::vector<FieldKind> kinds;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (!wanted[f]) continue;
        if (!columns.empty()) columns += ", ";
        columns += fields[f]->fieldName();
        selected.push_back(f);
        kinds.push_back(fields[f]->kind());
    }
    // A driver may give a text cut short (SQLite's up to its first NUL byte): a modification
    // would write the rest away. The stored length of each text read tells such a value from a
    // whole one.
    std::vector<size_t> measured; // field indexes of the lengths after the columns
    for (const size_t f : selected) {
        const FieldKind k = fields[f]->kind();
        if (k != FieldKind::String && k != FieldKind::Memo) continue;
        const std::string length = driver.storedLengthOf(fields[f]->fieldName());
        if (length.empty()) continue;
        columns += ", " + length;
        measured.push_back(f);
        kinds.push_back(FieldKind::Integer);
    }

    // One statement of a batch's keys, prepared once and bound once: each batch fills the
    // buffers (the last one repeats its last key where it has fewer).
    const size_t slots = std::min(kBatch, rows.size());
    std::string sql =
        "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
    for (size_t i = 0; i < slots; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sql += driver.rowLockClause();
    odbc::Statement stmt(connection);
    stmt.prepare(sql);
    std::vector<ParamBuffer> buffers(slots);

    for (size_t first = 0; first < rows.size(); first += kBatch) {
        const size_t n = std::min(kBatch, rows.size() - first);
        for (size_t i = 0; i < slots; ++i) {
            const Value& k =
                (*rows[first + std::min(i, n - 1)]->oldValues)[static_cast<size_t>(key)];
            const TParam param{check.keyField, parameterKind(keyField.kind(), keyField.size()), k,
                               true};
            bindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), param, buffers[i], texts.wide);
        }
        {
            std::optional<CancelScope> cancel;
            if (WorkProgress* work = currentWork()) {
                stopIfCancelled(*work, messages::kSavingCancelled);
                cancel.emplace(*work, stmt.canceller(), stmt.connection().dropper());
            }
            (void)stmt.execute();
        }
        std::vector<ResultReader::ReadColumn> described;
        for (size_t c = 0; c < kinds.size(); ++c) {
            const odbc::Statement::Column col = stmt.describe(static_cast<SQLUSMALLINT>(c + 1));
            described.push_back({static_cast<SQLUSMALLINT>(c + 1), col.type, col.size, kinds[c]});
        }
        RowStore found;
        found.reset(kinds);
        ResultReader(stmt, described, texts.forms, texts.wide).readAll(found);
        stmt.closeCursor();

        // The rows found, by their key (a text key looked up, any other compared one by one).
        std::vector<std::vector<Value>> now(found.size());
        std::vector<std::vector<Value>> lengths(found.size()); // by field index, where measured
        std::unordered_multimap<std::string_view, size_t> byText;
        std::vector<Value> read;
        for (size_t r = 0; r < found.size(); ++r) {
            found.values(r, read);
            now[r].resize(fields.size()); // by field index, the columns not read null
            for (size_t c = 0; c < selected.size(); ++c)
                now[r][selected[c]] = std::move(read[c]);
            lengths[r].resize(fields.size());
            for (size_t m = 0; m < measured.size(); ++m)
                lengths[r][measured[m]] = std::move(read[selected.size() + m]);
            if (const auto* t = std::get_if<std::string>(&now[r][static_cast<size_t>(key)]))
                byText.emplace(*t, r);
        }
        for (size_t i = 0; i < n; ++i) {
            const PendingChange& c = *rows[first + i];
            const std::vector<Value>& old = *c.oldValues;
            const Value& k = old[static_cast<size_t>(key)];
            size_t matchRow = 0;
            int matches = 0;
            if (const auto* t = std::get_if<std::string>(&k)) {
                const auto [from, to] = byText.equal_range(*t);
                for (auto it = from; it != to; ++it, ++matches)
                    matchRow = it->second;
            } else {
                for (size_t r = 0; r < now.size(); ++r) {
                    if (now[r][static_cast<size_t>(key)] != k) continue;
                    matchRow = r;
                    ++matches;
                }
            }
            if (matches == 0) conflict(keyField, k, messages::kDeletedOrModified);
            if (matches > 1) continue; // the statement's one-row rule speaks
            const std::vector<Value>* match = &now[matchRow];
            for (const int f : comparedOf(c)) {
                const size_t at = static_cast<size_t>(f);
                const Value& current = (*match)[at];
                if (current == old[at]) continue;
                // The other user wrote what this save writes: no conflict.
                if (c.kind == UpdateKind::ukModify && current == (*c.newValues)[at]) continue;
                conflict(keyField, k, messages::kModified);
            }
            // A text this modification writes back unchanged must be the whole stored text.
            if (c.kind != UpdateKind::ukModify) continue;
            for (const int f : comparedOf(c)) {
                const size_t at = static_cast<size_t>(f);
                const auto* length = std::get_if<int32_t>(&lengths[matchRow][at]);
                const auto* text = std::get_if<std::string>(&old[at]);
                if (length == nullptr || text == nullptr || (*c.newValues)[at] != old[at]) continue;
                if (static_cast<size_t>(*length) != text->size())
                    throw unreadableStoredValue(fields[at]->fieldName(), *text);
            }
        }
    }
}

} // namespace ax1
