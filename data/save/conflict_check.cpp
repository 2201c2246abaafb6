#include "data/save/conflict_check.h"
#include "data/core/messages.h"

#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/result_reader.h"
#include "data/hooks/shell_hooks.h"
#include "data/save/param_binding.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace ax1 {

namespace {

// Every row of the result `stmt` has just run into, its columns of `kinds` in order; the cursor
// closed after it.
RowStore readResult(odbc::Statement& stmt, const std::vector<FieldKind>& kinds,
                    const EngineTexts& texts) {
    std::vector<ResultReader::ReadColumn> described;
    described.reserve(kinds.size());
    for (size_t c = 0; c < kinds.size(); ++c) {
        const odbc::Statement::Column col = stmt.describe(static_cast<SQLUSMALLINT>(c + 1));
        described.push_back({static_cast<SQLUSMALLINT>(c + 1), col.type, col.size, kinds[c]});
    }
    RowStore read;
    read.reset(kinds);
    ResultReader(stmt, described, texts.forms, texts.wide).readAll(read);
    stmt.closeCursor();
    return read;
}

using Storage = StoredValue::Storage;

// Keys a check asks for in one statement: few round trips, and a statement any driver takes. The
// read back of a save's new rows takes more at once (SQLite before 3.32 takes 999 parameters at
// most).
constexpr size_t kBatch = 100;
constexpr size_t kReadBackBatch = 500;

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

std::string conflictMessage(const TField& key, const Value& value, const char* what) {
    return format(messages::kChangedByAnother, {key.displayName(), key.textOf(value), what});
}

// The values a key as read is looked up by: itself, or where the driver did not give it whole,
// each value it may stand for.
std::vector<Value> lookupsOf(const drivers::DriverProfile& driver, const Value& key) {
    const auto* stored = std::get_if<StoredValue>(&key);
    if (stored == nullptr || stored->storage != Storage::Unknown) return {key};
    return driver.valuesGivenAs(stored->bytes);
}

} // namespace

FoundValues checkConflicts(TDatabase& database, const TQuery& query,
                           const ConflictCheckSettings& check,
                           const std::vector<PendingChange>& changes,
                           std::vector<std::vector<Value>>* rowsFound) {
    FoundValues found(changes.size());
    if (rowsFound != nullptr) rowsFound->assign(changes.size(), {});
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0 || changes.empty()) return found;
    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const size_t keyAt = static_cast<size_t>(key);
    const TField& keyField = *fields[keyAt];
    std::vector<size_t> rows; // indexes of the changes that find a row by its key
    for (size_t i = 0; i < changes.size(); ++i) {
        const PendingChange& c = changes[i];
        if (c.kind == UpdateKind::ukInsert) continue;
        // No statement finds a row by a null key: say so, rather than "Update failed".
        if (isNull((*c.oldValues)[keyAt]))
            throw EDatabaseError(
                format(messages::kKeyIsNull, {keyField.displayName(), keyField.displayName()}));
        rows.push_back(i);
    }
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
    if (rows.empty()) return found;

    const std::vector<int> modifyColumns = indexesOf(query, check.modifyWrites);
    const std::vector<int> insertColumns = indexesOf(query, check.insertWrites);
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
    // Every column is read: the whole row as stored goes to the operator when another user
    // changed it, and becomes the row's values as read after the save.
    const std::vector<bool> wanted(fields.size(), true);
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
    // After the columns as the driver gives them, what the table holds where the driver's text
    // may not be the value whole (storedFormOf).
    std::vector<size_t> storedOf; // field indexes of the stored forms after the columns
    for (const size_t f : selected) {
        const std::string form = driver.storedFormOf(fields[f]->fieldName(), fields[f]->kind());
        if (form.empty()) continue;
        columns += ", " + form;
        storedOf.push_back(f);
        kinds.push_back(FieldKind::String);
    }

    // One statement of a batch's keys, prepared once and bound once: each batch fills the
    // buffers (the last one repeats its last value where it has fewer). A key the driver gave as
    // it gives several values is looked up by each of them.
    size_t perRow = 1;
    for (const size_t r : rows)
        perRow = std::max(perRow, lookupsOf(driver, (*changes[r].oldValues)[keyAt]).size());
    const size_t slots = std::min(kBatch, rows.size()) * perRow;
    std::string sql =
        "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
    for (size_t i = 0; i < slots; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sql += driver.rowLockClause();
    odbc::Statement stmt(connection);
    stmt.prepare(sql);
    std::vector<ParamBuffer> buffers(slots);

    // The waits for rows other transactions hold: each batch may wait what is left of the
    // save's one bound, all its waits together; the statements after the check, whose rows are
    // locked by then, each what is left after it.
    const std::optional<unsigned> bounded =
        driver.rowLockClause().empty() ? std::nullopt : saveWaitLeftMs(database);
    const std::string sessionBound =
        bounded ? driver.sessionStatementBound(connection) : std::string();
    const auto whatIsLeft = [&] {
        const unsigned left = *saveWaitLeftMs(database);
        if (left == 0) throw ENotWritten(messages::kNotWrittenLockBound);
        return left;
    };

    std::vector<RowConflict> conflicts;
    std::vector<const char*> messagesOf; // each conflict's kind of change, for the message
    for (size_t first = 0; first < rows.size(); first += kBatch) {
        const size_t n = std::min(kBatch, rows.size() - first);
        std::vector<Value> lookups;
        for (size_t i = 0; i < n; ++i) {
            std::vector<Value> of = lookupsOf(driver, (*changes[rows[first + i]].oldValues)[keyAt]);
            of.resize(perRow, of.back());
            for (Value& v : of)
                lookups.push_back(std::move(v));
        }
        for (size_t i = 0; i < slots; ++i) {
            const TParam param{check.keyField, parameterKind(keyField.kind(), keyField.size()),
                               lookups[std::min(i, lookups.size() - 1)], true};
            bindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), param, buffers[i], texts.wide);
        }
        {
            if (bounded) driver.boundNextStatement(connection, whatIsLeft());
            const auto start = std::chrono::steady_clock::now();
            std::optional<CancelScope> cancel;
            if (WorkProgress* work = currentWork()) {
                stopIfCancelled(*work, messages::kSavingCancelled);
                cancel.emplace(*work, stmt.canceller(), stmt.connection().dropper());
            }
            try {
                (void)stmt.execute();
            } catch (...) {
                if (bounded) spendSaveWait(database, std::chrono::steady_clock::now() - start);
                throw;
            }
            if (bounded) spendSaveWait(database, std::chrono::steady_clock::now() - start);
        }
        RowStore read = readResult(stmt, kinds, texts);

        // The rows found, by field index (the columns not read null): as the driver gives them,
        // and where the table holds another value, that; looked up by a text key.
        std::vector<std::vector<Value>> given(read.size());
        std::vector<std::vector<std::optional<Value>>> held(read.size());
        const auto heldAt = [&](size_t r, size_t f) -> const Value& {
            return held[r][f] ? *held[r][f] : given[r][f];
        };
        std::unordered_multimap<std::string_view, size_t> byText;
        std::vector<Value> values;
        for (size_t r = 0; r < read.size(); ++r) {
            read.values(r, values);
            given[r].resize(fields.size());
            held[r].resize(fields.size());
            for (size_t c = 0; c < selected.size(); ++c)
                given[r][selected[c]] = std::move(values[c]);
            for (size_t s = 0; s < storedOf.size(); ++s) {
                const size_t f = storedOf[s];
                const auto* form = std::get_if<std::string>(&values[selected.size() + s]);
                held[r][f] = driver.storedValueOf(fields[f]->kind(), given[r][f], form);
            }
            if (const auto* t = std::get_if<std::string>(&heldAt(r, keyAt))) byText.emplace(*t, r);
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t at = rows[first + i];
            const PendingChange& c = changes[at];
            const std::vector<Value>& old = *c.oldValues;
            const Value& k = old[keyAt];
            size_t matchRow = 0;
            int matches = 0;
            if (const auto* t = std::get_if<std::string>(&k)) {
                const auto [from, to] = byText.equal_range(*t);
                for (auto it = from; it != to; ++it, ++matches)
                    matchRow = it->second;
            } else {
                for (size_t r = 0; r < read.size(); ++r) {
                    if (heldAt(r, keyAt) != k && given[r][keyAt] != k) continue;
                    matchRow = r;
                    ++matches;
                }
            }
            const bool modify = c.kind == UpdateKind::ukModify;
            const auto typedOf = [&](size_t f) { return modify ? (*c.newValues)[f] : Value{}; };
            if (matches == 0) {
                // Gone: what the change would have set is what the operator has to decide on.
                RowConflict gone{c.row, c.kind, k, true, {}, {}};
                if (modify)
                    for (const int f : modifyColumns) {
                        const size_t fa = static_cast<size_t>(f);
                        if ((*c.newValues)[fa] != old[fa])
                            gone.fields.push_back({f, old[fa], Value{}, typedOf(fa)});
                    }
                conflicts.push_back(std::move(gone));
                messagesOf.push_back(messages::kDeletedOrModified);
                continue;
            }
            if (matches > 1) continue; // the statement's one-row rule speaks
            const std::vector<Value>& byDriver = given[matchRow];
            auto& whole = found[at];
            if (heldAt(matchRow, keyAt) != k) whole.push_back({key, heldAt(matchRow, keyAt)});
            bool changed = false, toTheseValues = true;
            // The columns another user changed and those this change sets, for the operator.
            RowConflict row{c.row, c.kind, k, false, {}, {}};
            for (const int f : comparedOf(c)) {
                const size_t fa = static_cast<size_t>(f);
                const bool mine = modify && (*c.newValues)[fa] != old[fa];
                const Value& now = heldAt(matchRow, fa);
                if (fa == keyAt || now == old[fa]) {
                    if (mine) row.fields.push_back({f, old[fa], byDriver[fa], typedOf(fa)});
                    continue;
                }
                // Read as the driver gives it, and the driver gives it so still: the table's
                // value is what was read, and is what goes back.
                if (byDriver[fa] == old[fa]) {
                    whole.push_back({f, now});
                    if (mine) row.fields.push_back({f, old[fa], byDriver[fa], typedOf(fa)});
                    continue;
                }
                // Changed by someone else, also when it now holds what this save writes: two
                // operators who both read 5 and both write 6 meant two changes, and the second
                // would silently make them one.
                changed = true;
                if (c.kind != UpdateKind::ukModify || now != (*c.newValues)[fa])
                    toTheseValues = false;
                row.fields.push_back({f, old[fa], byDriver[fa], typedOf(fa)});
            }
            if (changed) {
                row.stored = byDriver;
                conflicts.push_back(std::move(row));
                messagesOf.push_back(toTheseValues ? messages::kModifiedToTheseValues
                                                   : messages::kModified);
                continue;
            }
            if (rowsFound != nullptr) (*rowsFound)[at] = byDriver;
        }
    }
    if (!conflicts.empty()) {
        // Every row another user changed or removed, by row; the message names the first.
        std::vector<size_t> byRow(conflicts.size());
        for (size_t i = 0; i < byRow.size(); ++i)
            byRow[i] = i;
        std::stable_sort(byRow.begin(), byRow.end(),
                         [&](size_t a, size_t b) { return conflicts[a].row < conflicts[b].row; });
        std::vector<RowConflict> sorted;
        sorted.reserve(byRow.size());
        for (const size_t i : byRow)
            sorted.push_back(std::move(conflicts[i]));
        const std::string message =
            conflictMessage(keyField, sorted.front().key, messagesOf[byRow.front()]);
        throw ESaveConflict(message, std::move(sorted));
    }
    if (bounded) driver.boundLaterLocks(connection, whatIsLeft(), sessionBound);
    return found;
}

std::optional<bool> changesInTable(TDatabase& database, const TQuery& query,
                                   const ConflictCheckSettings& check,
                                   const std::vector<PendingChange>& changes) {
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0) return std::nullopt;
    const size_t keyAt = static_cast<size_t>(key);
    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const TField& keyField = *fields[keyAt];
    const std::vector<int> modifyColumns = indexesOf(query, check.modifyWrites);
    const std::vector<int> insertColumns = indexesOf(query, check.insertWrites);
    // A change is looked for by the key it leaves: a deletion by its key as read (its row must
    // be gone), any other by its key as written, in the columns its statement wrote with a
    // value the row set has as typed (a value kept as the driver gave it may differ from what
    // the driver gives back, and tells nothing). A key not held whole tells nothing either.
    struct Looked {
        const PendingChange* change;
        const Value* key;
        std::vector<size_t> columns;
    };
    std::vector<Looked> looked;
    std::vector<bool> wanted(fields.size());
    wanted[keyAt] = true;
    for (const PendingChange& c : changes) {
        const bool gone = c.kind == UpdateKind::ukDelete;
        const Value& k = (gone ? *c.oldValues : *c.newValues)[keyAt];
        if (isNull(k) || std::holds_alternative<StoredValue>(k)) continue;
        Looked l{&c, &k, {}};
        if (!gone) {
            for (const int f : c.kind == UpdateKind::ukModify ? modifyColumns : insertColumns) {
                const size_t at = static_cast<size_t>(f);
                const Value& v = (*c.newValues)[at];
                if (std::holds_alternative<StoredValue>(v)) continue;
                if (c.kind == UpdateKind::ukModify && v == (*c.oldValues)[at]) continue;
                l.columns.push_back(at);
                wanted[at] = true;
            }
            if (l.columns.empty()) continue; // writes what was read: tells nothing
        }
        looked.push_back(std::move(l));
    }
    if (looked.empty()) return std::nullopt;

    odbc::Connection& connection = engineConnection(database);
    const EngineTexts texts = engineTexts(database);
    std::string columns;
    std::vector<size_t> selected;
    std::vector<FieldKind> kinds;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (!wanted[f]) continue;
        if (!columns.empty()) columns += ", ";
        columns += fields[f]->fieldName();
        selected.push_back(f);
        kinds.push_back(fields[f]->kind());
    }
    const size_t slots = std::min(kBatch, looked.size());
    std::string sql =
        "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
    for (size_t i = 0; i < slots; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    odbc::Statement stmt(connection);
    stmt.prepare(sql);
    std::vector<ParamBuffer> buffers(slots);
    bool saved = false, notSaved = false;
    for (size_t first = 0; first < looked.size(); first += kBatch) {
        const size_t n = std::min(kBatch, looked.size() - first);
        for (size_t i = 0; i < slots; ++i) {
            const TParam param{check.keyField, parameterKind(keyField.kind(), keyField.size()),
                               *looked[first + std::min(i, n - 1)].key, true};
            bindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), param, buffers[i], texts.wide);
        }
        (void)stmt.execute();
        RowStore read = readResult(stmt, kinds, texts);
        std::vector<std::vector<Value>> rows(read.size());
        std::vector<Value> values;
        for (size_t r = 0; r < read.size(); ++r) {
            read.values(r, values);
            rows[r].resize(fields.size());
            for (size_t c = 0; c < selected.size(); ++c)
                rows[r][selected[c]] = std::move(values[c]);
        }
        for (size_t i = 0; i < n; ++i) {
            const Looked& l = looked[first + i];
            bool found = false, written = false;
            for (const std::vector<Value>& row : rows) {
                if (row[keyAt] != *l.key) continue;
                found = true;
                if (std::all_of(l.columns.begin(), l.columns.end(),
                                [&](size_t f) { return row[f] == (*l.change->newValues)[f]; }))
                    written = true;
            }
            if (l.change->kind == UpdateKind::ukDelete) written = !found;
            (written ? saved : notSaved) = true;
        }
    }
    if (saved && notSaved)
        throw EDatabaseError("The table holds some of the save's changes and not others");
    if (saved) return true;
    if (notSaved) return false;
    return std::nullopt;
}

std::vector<std::vector<Value>> readInserted(TDatabase& database, const TQuery& query,
                                             const ConflictCheckSettings& check,
                                             const std::vector<PendingChange>& changes) {
    std::vector<std::vector<Value>> stored(changes.size());
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0) return stored;
    const size_t keyAt = static_cast<size_t>(key);
    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const TField& keyField = *fields[keyAt];
    std::vector<size_t> rows; // indexes of the insertions, each found by its key as written
    for (size_t i = 0; i < changes.size(); ++i) {
        const PendingChange& c = changes[i];
        if (c.kind != UpdateKind::ukInsert) continue;
        const Value& k = (*c.newValues)[keyAt];
        if (isNull(k) || std::holds_alternative<StoredValue>(k)) continue;
        rows.push_back(i);
    }
    if (rows.empty()) return stored;
    // Only what the insert did not write is read (REC_NO), and the key: the rest is what it
    // wrote. The row is the one of its key, the insert's own in this transaction, when no other
    // row has that key.
    const std::vector<int> written = indexesOf(query, check.insertWrites);
    std::vector<size_t> selected{keyAt};
    for (size_t f = 0; f < fields.size(); ++f)
        if (f != keyAt &&
            std::find(written.begin(), written.end(), static_cast<int>(f)) == written.end())
            selected.push_back(f);
    std::string columns;
    std::vector<FieldKind> kinds;
    for (const size_t f : selected) {
        if (!columns.empty()) columns += ", ";
        columns += fields[f]->fieldName();
        kinds.push_back(fields[f]->kind());
    }
    odbc::Connection& connection = engineConnection(database);
    const EngineTexts texts = engineTexts(database);
    const size_t slots = std::min(kReadBackBatch, rows.size());
    std::string sql =
        "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
    for (size_t i = 0; i < slots; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    odbc::Statement stmt(connection);
    stmt.prepare(sql);
    std::vector<ParamBuffer> buffers(slots);
    for (size_t first = 0; first < rows.size(); first += kReadBackBatch) {
        const size_t n = std::min(kReadBackBatch, rows.size() - first);
        for (size_t i = 0; i < slots; ++i) {
            const TParam param{check.keyField, parameterKind(keyField.kind(), keyField.size()),
                               (*changes[rows[first + std::min(i, n - 1)]].newValues)[keyAt], true};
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
        RowStore read = readResult(stmt, kinds, texts);
        // The rows read by their key (a text key looked up, any other compared one by one).
        std::vector<std::vector<Value>> found(read.size());
        std::unordered_multimap<std::string_view, size_t> byText;
        for (size_t r = 0; r < read.size(); ++r) {
            read.values(r, found[r]);
            if (const auto* t = std::get_if<std::string>(&found[r][0])) byText.emplace(*t, r);
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t at = rows[first + i];
            const Value& k = (*changes[at].newValues)[keyAt];
            const std::vector<Value>* only = nullptr;
            int matches = 0;
            if (const auto* t = std::get_if<std::string>(&k)) {
                const auto [from, to] = byText.equal_range(*t);
                for (auto it = from; it != to; ++it, ++matches)
                    only = &found[it->second];
            } else {
                for (const std::vector<Value>& row : found)
                    if (row[0] == k) {
                        only = &row;
                        ++matches;
                    }
            }
            if (matches != 1) continue; // several rows of that key: which one is this change's?
            stored[at] = *changes[at].newValues;
            for (size_t c = 1; c < selected.size(); ++c)
                stored[at][selected[c]] = (*only)[c];
        }
    }
    return stored;
}

} // namespace ax1
