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

// Keys a read asks for in one statement: few round trips, and a statement any driver takes.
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

// A row of the table as read by its key: every field of the row set (by field index) and, on
// SQLite, the stored length of each text (by field index, null elsewhere).
struct FoundRow {
    std::vector<Value> values;
    std::vector<Value> lengths;
};

// Reads the rows of the table whose key holds one of up to kBatch keys, through one statement
// prepared and bound once (a batch with fewer keys repeats its last one). Every field of the
// row set is read, by its name.
class KeyedRead {
public:
    KeyedRead(TDatabase& database, const TQuery& query, const ConflictCheckSettings& check, int key,
              size_t keys, bool lock)
        : query_(query), key_(key), texts_(engineTexts(database)),
          statement_(engineConnection(database)) {
        const std::vector<std::unique_ptr<TField>>& fields = query.fields();
        std::string columns;
        for (const auto& f : fields) {
            if (!columns.empty()) columns += ", ";
            columns += f->fieldName();
            kinds_.push_back(f->kind());
        }
        // A driver may give a text cut short (SQLite's up to its first NUL byte): a modification
        // would write the rest away. The stored length of each text read tells such a value from
        // a whole one.
        const drivers::DriverProfile& driver = driverProfile(database);
        for (size_t f = 0; f < fields.size(); ++f) {
            const FieldKind k = fields[f]->kind();
            if (k != FieldKind::String && k != FieldKind::Memo) continue;
            const std::string length = driver.storedLengthOf(fields[f]->fieldName());
            if (length.empty()) continue;
            columns += ", " + length;
            measured_.push_back(f);
            kinds_.push_back(FieldKind::Integer);
        }
        slots_ = std::min(kBatch, keys);
        std::string sql =
            "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
        for (size_t i = 0; i < slots_; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        if (lock) sql += driver.rowLockClause();
        statement_.prepare(sql);
        buffers_.resize(slots_);
    }

    // For each of `keys` (at most kBatch), the rows found.
    std::vector<std::vector<FoundRow>> read(const std::vector<const Value*>& keys) {
        const TField& keyField = *query_.fields()[static_cast<size_t>(key_)];
        const size_t n = keys.size();
        for (size_t i = 0; i < slots_; ++i) {
            const TParam param{keyField.fieldName(),
                               parameterKind(keyField.kind(), keyField.size()),
                               *keys[std::min(i, n - 1)], true};
            bindParameter(statement_, static_cast<SQLUSMALLINT>(i + 1), param, buffers_[i],
                          texts_.wide);
        }
        {
            std::optional<CancelScope> cancel;
            if (WorkProgress* work = currentWork()) {
                stopIfCancelled(*work, messages::kSavingCancelled);
                cancel.emplace(*work, statement_.canceller(), statement_.connection().dropper());
            }
            (void)statement_.execute();
        }
        std::vector<ResultReader::ReadColumn> described;
        for (size_t c = 0; c < kinds_.size(); ++c) {
            const odbc::Statement::Column col =
                statement_.describe(static_cast<SQLUSMALLINT>(c + 1));
            described.push_back({static_cast<SQLUSMALLINT>(c + 1), col.type, col.size, kinds_[c]});
        }
        RowStore found;
        found.reset(kinds_);
        ResultReader(statement_, described, texts_.forms, texts_.wide).readAll(found);
        statement_.closeCursor();

        const size_t fieldCount = query_.fields().size();
        const size_t key = static_cast<size_t>(key_);
        std::vector<FoundRow> rows(found.size());
        std::unordered_multimap<std::string_view, size_t> byText;
        std::vector<Value> read;
        for (size_t r = 0; r < found.size(); ++r) {
            found.values(r, read);
            rows[r].values.assign(read.begin(), read.begin() + static_cast<long>(fieldCount));
            rows[r].lengths.resize(fieldCount);
            for (size_t m = 0; m < measured_.size(); ++m)
                rows[r].lengths[measured_[m]] = std::move(read[fieldCount + m]);
            if (const auto* t = std::get_if<std::string>(&rows[r].values[key]))
                byText.emplace(*t, r);
        }
        // Each key's rows (a text key looked up, any other compared one by one).
        std::vector<std::vector<FoundRow>> out(n);
        for (size_t i = 0; i < n; ++i) {
            const Value& k = *keys[i];
            if (const auto* t = std::get_if<std::string>(&k)) {
                const auto [from, to] = byText.equal_range(*t);
                for (auto it = from; it != to; ++it)
                    out[i].push_back(rows[it->second]);
            } else {
                for (const FoundRow& row : rows)
                    if (row.values[key] == k) out[i].push_back(row);
            }
        }
        return out;
    }

private:
    const TQuery& query_;
    int key_;
    EngineTexts texts_;
    odbc::Statement statement_;
    std::vector<FieldKind> kinds_;
    std::vector<size_t> measured_; // field indexes of the lengths after the columns
    size_t slots_ = 0;
    std::vector<ParamBuffer> buffers_;
};

// Reads the rows of every key of `keys` (indexes into `changes`, whose key `keyOf` gives), a
// batch at a time, and hands each change's rows to `each`.
template <typename KeyOf, typename Each>
void readByKey(KeyedRead& reader, const std::vector<size_t>& rows, KeyOf keyOf, Each each) {
    for (size_t first = 0; first < rows.size(); first += kBatch) {
        const size_t n = std::min(kBatch, rows.size() - first);
        std::vector<const Value*> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = &keyOf(rows[first + i]);
        const std::vector<std::vector<FoundRow>> found = reader.read(keys);
        for (size_t i = 0; i < n; ++i)
            each(rows[first + i], found[i]);
    }
}

} // namespace

std::vector<std::vector<Value>> checkConflicts(TDatabase& database, const TQuery& query,
                                               const ConflictCheckSettings& check,
                                               const std::vector<PendingChange>& changes) {
    std::vector<std::vector<Value>> stored(changes.size());
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0 || changes.empty()) return stored;
    if (const std::string lock =
            driverProfile(database).writeLockStatement(check.table, check.keyField);
        !lock.empty()) {
        // From here on no other connection can change a row until the commit, and this one reads
        // the rows as they are now. Here is where a save waits for another writer, in short waits
        // it can be cancelled between (whileBusy).
        whileBusy(database, [&] {
            odbc::Statement statement(engineConnection(database));
            (void)statement.execDirect(lock);
        });
    }
    const size_t k = static_cast<size_t>(key);
    std::vector<size_t> rows; // indexes into changes
    for (size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind != UpdateKind::ukInsert && !isNull((*changes[i].oldValues)[k]))
            rows.push_back(i);
    if (rows.empty()) return stored;

    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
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

    std::vector<RowConflict> conflicts;
    KeyedRead reader(database, query, check, key, rows.size(), /*lock=*/true);
    readByKey(
        reader, rows, [&](size_t i) -> const Value& { return (*changes[i].oldValues)[k]; },
        [&](size_t i, const std::vector<FoundRow>& found) {
            const PendingChange& c = changes[i];
            const std::vector<Value>& old = *c.oldValues;
            const bool modify = c.kind == UpdateKind::ukModify;
            const auto typedOf = [&](size_t at) { return modify ? (*c.newValues)[at] : Value{}; };
            if (found.empty()) {
                // Gone: what the change would have set is what the operator has to decide on.
                RowConflict gone{c.row, c.kind, old[k], true, {}, {}};
                if (modify)
                    for (const int f : modifyColumns) {
                        const size_t at = static_cast<size_t>(f);
                        if ((*c.newValues)[at] != old[at])
                            gone.fields.push_back({f, old[at], Value{}, typedOf(at)});
                    }
                conflicts.push_back(std::move(gone));
                return;
            }
            if (found.size() > 1) return; // the statement's one-row rule speaks
            const FoundRow& now = found.front();
            // Every compared column the other user changed, or this change sets; the row
            // conflicts when one the other user changed does not hold what this save writes.
            RowConflict changed{c.row, c.kind, old[k], false, {}, {}};
            bool conflicting = false;
            for (const int f : comparedOf(c)) {
                const size_t at = static_cast<size_t>(f);
                const bool theirs = now.values[at] != old[at];
                if (!theirs && !(modify && (*c.newValues)[at] != old[at])) continue;
                changed.fields.push_back({f, old[at], now.values[at], typedOf(at)});
                // The other user wrote what this save writes: no conflict on that column.
                if (theirs && !(modify && now.values[at] == (*c.newValues)[at])) conflicting = true;
            }
            if (conflicting) {
                changed.stored = now.values;
                conflicts.push_back(std::move(changed));
                return;
            }
            // A text this modification writes back unchanged must be the whole stored text.
            if (modify)
                for (const int f : comparedOf(c)) {
                    const size_t at = static_cast<size_t>(f);
                    const auto* length = std::get_if<int32_t>(&now.lengths[at]);
                    const auto* text = std::get_if<std::string>(&old[at]);
                    if (length == nullptr || text == nullptr || (*c.newValues)[at] != old[at])
                        continue;
                    if (static_cast<size_t>(*length) != text->size())
                        throw unreadableStoredValue(fields[at]->fieldName(), *text);
                }
            stored[i] = now.values;
        });
    if (!conflicts.empty()) {
        std::stable_sort(conflicts.begin(), conflicts.end(),
                         [](const RowConflict& a, const RowConflict& b) { return a.row < b.row; });
        const RowConflict& first = conflicts.front();
        const TField& keyField = *fields[k];
        throw ESaveConflict(
            format(messages::kChangedByAnother,
                   {keyField.displayName(), keyField.textOf(first.key),
                    first.gone ? messages::kDeletedOrModified : messages::kModified}),
            std::move(conflicts));
    }
    return stored;
}

std::vector<std::vector<Value>> readInserted(TDatabase& database, const TQuery& query,
                                             const ConflictCheckSettings& check,
                                             const std::vector<PendingChange>& changes) {
    std::vector<std::vector<Value>> stored(changes.size());
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0) return stored;
    const size_t k = static_cast<size_t>(key);
    std::vector<size_t> rows;
    for (size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == UpdateKind::ukInsert && !isNull((*changes[i].newValues)[k]))
            rows.push_back(i);
    if (rows.empty()) return stored;
    const std::vector<int> written = indexesOf(query, check.insertWrites);
    KeyedRead reader(database, query, check, key, rows.size(), /*lock=*/false);
    readByKey(
        reader, rows, [&](size_t i) -> const Value& { return (*changes[i].newValues)[k]; },
        [&](size_t i, const std::vector<FoundRow>& found) {
            const std::vector<Value>& typed = *changes[i].newValues;
            const FoundRow* match = nullptr;
            for (const FoundRow& row : found) {
                const bool same = std::all_of(written.begin(), written.end(), [&](int f) {
                    return row.values[static_cast<size_t>(f)] == typed[static_cast<size_t>(f)];
                });
                if (!same) continue;
                if (match != nullptr) return; // two rows alike: which one is this change's?
                match = &row;
            }
            if (match != nullptr) stored[i] = match->values;
        });
    return stored;
}

} // namespace ax1
