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

// Keys a read asks for in one statement: few round trips, and a statement any driver takes. The
// check's rows are locked as they are read, a batch at a time; the read back of new rows takes
// more at once (SQLite before 3.32 takes 999 parameters at most).
constexpr size_t kCheckBatch = 100;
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

// A row of the table as read by its key: the fields read (by field index, the others null) and,
// where measured, the stored length of each text (by field index, null elsewhere).
struct FoundRow {
    std::vector<Value> values;
    std::vector<Value> lengths;
};

// What a read by key asks for: the fields (indexes; the key is always read), whether the stored
// length of each text is read too (where the driver may give a text cut short), and whether the
// rows are locked until the commit.
struct KeyedReadOptions {
    std::vector<size_t> fields;
    bool measure = false;
    bool lock = false;
    size_t batch = kCheckBatch;
};

// Reads the rows of the table whose key holds one of up to `batch` keys, through one statement
// prepared and bound once (a batch with fewer keys repeats its last one).
class KeyedRead {
public:
    KeyedRead(TDatabase& database, const TQuery& query, const ConflictCheckSettings& check, int key,
              size_t keys, KeyedReadOptions options)
        : query_(query), key_(static_cast<size_t>(key)), texts_(engineTexts(database)),
          statement_(engineConnection(database)), batch_(options.batch) {
        const std::vector<std::unique_ptr<TField>>& fields = query.fields();
        selected_ = std::move(options.fields);
        if (std::find(selected_.begin(), selected_.end(), key_) == selected_.end())
            selected_.push_back(key_);
        std::string columns;
        for (const size_t f : selected_) {
            if (!columns.empty()) columns += ", ";
            columns += fields[f]->fieldName();
            kinds_.push_back(fields[f]->kind());
        }
        // A driver may give a text cut short (SQLite's up to its first NUL byte): a modification
        // would write the rest away. The stored length of each text read tells such a value from
        // a whole one.
        const drivers::DriverProfile& driver = driverProfile(database);
        if (options.measure)
            for (const size_t f : selected_) {
                const FieldKind k = fields[f]->kind();
                if (k != FieldKind::String && k != FieldKind::Memo) continue;
                const std::string length = driver.storedLengthOf(fields[f]->fieldName());
                if (length.empty()) continue;
                columns += ", " + length;
                measured_.push_back(f);
                kinds_.push_back(FieldKind::Integer);
            }
        slots_ = std::min(batch_, keys);
        std::string sql =
            "SELECT " + columns + " FROM " + check.table + " WHERE " + check.keyField + " IN (";
        for (size_t i = 0; i < slots_; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        if (options.lock) sql += driver.rowLockClause();
        statement_.prepare(sql);
        buffers_.resize(slots_);
    }

    size_t batch() const { return batch_; }

    // The rows of a batch of keys, and for each key (in order) the indexes of its rows.
    struct Found {
        std::vector<FoundRow> rows;
        std::vector<std::vector<size_t>> byKey;
    };

    // Reads the rows of `keys` (at most batch()).
    Found read(const std::vector<const Value*>& keys) {
        const TField& keyField = *query_.fields()[key_];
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
        Found out;
        out.rows.resize(found.size());
        std::unordered_multimap<std::string_view, size_t> byText;
        std::vector<Value> read;
        for (size_t r = 0; r < found.size(); ++r) {
            found.values(r, read);
            FoundRow& row = out.rows[r];
            row.values.resize(fieldCount);
            for (size_t c = 0; c < selected_.size(); ++c)
                row.values[selected_[c]] = std::move(read[c]);
            if (!measured_.empty()) {
                row.lengths.resize(fieldCount);
                for (size_t m = 0; m < measured_.size(); ++m)
                    row.lengths[measured_[m]] = std::move(read[selected_.size() + m]);
            }
            if (const auto* t = std::get_if<std::string>(&row.values[key_])) byText.emplace(*t, r);
        }
        // Each key's rows (a text key looked up, any other compared one by one).
        out.byKey.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const Value& k = *keys[i];
            if (const auto* t = std::get_if<std::string>(&k)) {
                const auto [from, to] = byText.equal_range(*t);
                for (auto it = from; it != to; ++it)
                    out.byKey[i].push_back(it->second);
                std::sort(out.byKey[i].begin(), out.byKey[i].end());
            } else {
                for (size_t r = 0; r < out.rows.size(); ++r)
                    if (out.rows[r].values[key_] == k) out.byKey[i].push_back(r);
            }
        }
        return out;
    }

private:
    const TQuery& query_;
    size_t key_;
    EngineTexts texts_;
    odbc::Statement statement_;
    size_t batch_;
    std::vector<size_t> selected_; // field indexes of the columns read, in their order
    std::vector<FieldKind> kinds_;
    std::vector<size_t> measured_; // field indexes of the lengths after the columns
    size_t slots_ = 0;
    std::vector<ParamBuffer> buffers_;
};

// Reads the rows of every change of `rows` (indexes into the changes, whose key `keyOf` gives),
// a batch at a time, and hands each change its rows (`each`: the change and the rows found).
template <typename KeyOf, typename Each>
void readByKey(KeyedRead& reader, const std::vector<size_t>& rows, KeyOf keyOf, Each each) {
    std::vector<const FoundRow*> mine;
    for (size_t first = 0; first < rows.size(); first += reader.batch()) {
        const size_t n = std::min(reader.batch(), rows.size() - first);
        std::vector<const Value*> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = &keyOf(rows[first + i]);
        const KeyedRead::Found found = reader.read(keys);
        for (size_t i = 0; i < n; ++i) {
            mine.clear();
            for (const size_t r : found.byKey[i])
                mine.push_back(&found.rows[r]);
            each(rows[first + i], mine);
        }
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
    std::vector<size_t> every(fields.size());
    for (size_t f = 0; f < fields.size(); ++f)
        every[f] = f;
    KeyedRead reader(database, query, check, key, rows.size(),
                     {std::move(every), /*measure=*/true, /*lock=*/true, kCheckBatch});
    readByKey(
        reader, rows, [&](size_t i) -> const Value& { return (*changes[i].oldValues)[k]; },
        [&](size_t i, const std::vector<const FoundRow*>& found) {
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
            const FoundRow& now = *found.front();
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
            if (modify && !now.lengths.empty())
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
    // Only what the insert did not write is read (REC_NO): the rest is what it wrote. The row is
    // the one of its key: the insert's own, inside this transaction, when no other row has it.
    const std::vector<int> written = indexesOf(query, check.insertWrites);
    std::vector<size_t> unwritten;
    for (size_t f = 0; f < query.fields().size(); ++f)
        if (std::find(written.begin(), written.end(), static_cast<int>(f)) == written.end())
            unwritten.push_back(f);
    KeyedRead reader(database, query, check, key, rows.size(),
                     {unwritten, /*measure=*/false, /*lock=*/false, kReadBackBatch});
    readByKey(
        reader, rows, [&](size_t i) -> const Value& { return (*changes[i].newValues)[k]; },
        [&](size_t i, const std::vector<const FoundRow*>& found) {
            if (found.size() != 1) return; // several rows of that key: which one is this change's?
            stored[i] = *changes[i].newValues;
            for (const size_t f : unwritten)
                stored[i][f] = found.front()->values[f];
        });
    return stored;
}

} // namespace ax1
