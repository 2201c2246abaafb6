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
#include <functional>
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

// The rows of the table a save changes as they are now, found by the values of its key field:
// the fields wanted (by index) are read, with the stored length of each text where the driver
// may give a text cut short. Locked until the commit when asked to (the driver's row lock
// clause).
class KeyedRead {
public:
    // The rows one key found: each row's values by field index (the fields not read null), and
    // the stored lengths by field index (null where not measured).
    struct Match {
        const std::vector<Value>* values;
        const std::vector<Value>* lengths;
    };
    using Found = std::function<void(size_t key, const std::vector<Match>& rows)>;

    KeyedRead(TDatabase& database, const TQuery& query, const std::string& table, int key,
              const std::vector<bool>& wanted, bool lock)
        : database_(database), query_(query), key_(key) {
        const std::vector<std::unique_ptr<TField>>& fields = query.fields();
        const drivers::DriverProfile& driver = driverProfile(database);
        for (size_t f = 0; f < fields.size(); ++f) {
            if (!wanted[f] && f != static_cast<size_t>(key)) continue;
            if (!columns_.empty()) columns_ += ", ";
            columns_ += fields[f]->fieldName();
            selected_.push_back(f);
            kinds_.push_back(fields[f]->kind());
        }
        // A driver may give a text cut short (SQLite's up to its first NUL byte): a
        // modification would write the rest away. The stored length of each text read tells
        // such a value from a whole one.
        for (const size_t f : std::vector<size_t>(selected_)) {
            const FieldKind k = fields[f]->kind();
            if (k != FieldKind::String && k != FieldKind::Memo) continue;
            const std::string length = driver.storedLengthOf(fields[f]->fieldName());
            if (length.empty()) continue;
            columns_ += ", " + length;
            measured_.push_back(f);
            kinds_.push_back(FieldKind::Integer);
        }
        from_ =
            " FROM " + table + " WHERE " + fields[static_cast<size_t>(key)]->fieldName() + " IN (";
        if (lock) lockClause_ = driver.rowLockClause();
    }

    // Reads the rows of every key of `keys` (null keys included: they find none), in batches;
    // `beforeBatch` runs before each batch's statement (bounds its waits).
    void read(const std::vector<const Value*>& keys, const Found& found,
              const std::function<void()>& beforeBatch = {}) {
        if (keys.empty()) return;
        odbc::Connection& connection = engineConnection(database_);
        const EngineTexts texts = engineTexts(database_);
        const std::vector<std::unique_ptr<TField>>& fields = query_.fields();
        const TField& keyField = *fields[static_cast<size_t>(key_)];
        // One statement of a batch's keys, prepared once and bound once: each batch fills the
        // buffers (the last one repeats its last key where it has fewer).
        const size_t slots = std::min(kBatch, keys.size());
        std::string sql = "SELECT " + columns_ + from_;
        for (size_t i = 0; i < slots; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")" + lockClause_;
        odbc::Statement stmt(connection);
        stmt.prepare(sql);
        std::vector<ParamBuffer> buffers(slots);

        for (size_t first = 0; first < keys.size(); first += kBatch) {
            const size_t n = std::min(kBatch, keys.size() - first);
            for (size_t i = 0; i < slots; ++i) {
                const TParam param{keyField.fieldName(),
                                   parameterKind(keyField.kind(), keyField.size()),
                                   *keys[first + std::min(i, n - 1)], true};
                bindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), param, buffers[i],
                              texts.wide);
            }
            if (beforeBatch) beforeBatch();
            {
                std::optional<CancelScope> cancel;
                if (WorkProgress* work = currentWork()) {
                    stopIfCancelled(*work, messages::kSavingCancelled);
                    cancel.emplace(*work, [h = stmt.handle()] { SQLCancel(h); });
                }
                (void)stmt.execute();
            }
            std::vector<ResultReader::ReadColumn> described;
            for (size_t c = 0; c < kinds_.size(); ++c) {
                const odbc::Statement::Column col = stmt.describe(static_cast<SQLUSMALLINT>(c + 1));
                described.push_back(
                    {static_cast<SQLUSMALLINT>(c + 1), col.type, col.size, kinds_[c]});
            }
            RowStore rows;
            rows.reset(kinds_);
            ResultReader(stmt, described, texts.forms, texts.wide).readAll(rows);
            stmt.closeCursor();

            // The rows found, by their key (a text key looked up, any other compared one by
            // one).
            std::vector<std::vector<Value>> now(rows.size());
            std::vector<std::vector<Value>> lengths(rows.size());
            std::unordered_multimap<std::string_view, size_t> byText;
            std::vector<Value> read;
            for (size_t r = 0; r < rows.size(); ++r) {
                rows.values(r, read);
                now[r].resize(fields.size());
                for (size_t c = 0; c < selected_.size(); ++c)
                    now[r][selected_[c]] = std::move(read[c]);
                lengths[r].resize(fields.size());
                for (size_t m = 0; m < measured_.size(); ++m)
                    lengths[r][measured_[m]] = std::move(read[selected_.size() + m]);
                if (const auto* t = std::get_if<std::string>(&now[r][static_cast<size_t>(key_)]))
                    byText.emplace(*t, r);
            }
            std::vector<Match> matches;
            for (size_t i = 0; i < n; ++i) {
                const Value& k = *keys[first + i];
                matches.clear();
                if (const auto* t = std::get_if<std::string>(&k)) {
                    const auto [from, to] = byText.equal_range(*t);
                    for (auto it = from; it != to; ++it)
                        matches.push_back({&now[it->second], &lengths[it->second]});
                } else if (!isNull(k)) {
                    for (size_t r = 0; r < now.size(); ++r)
                        if (now[r][static_cast<size_t>(key_)] == k)
                            matches.push_back({&now[r], &lengths[r]});
                }
                found(first + i, matches);
            }
        }
    }

private:
    TDatabase& database_;
    const TQuery& query_;
    int key_;
    std::string columns_, from_, lockClause_;
    std::vector<size_t> selected_; // field indexes, in the order of the columns
    std::vector<size_t> measured_; // field indexes of the lengths after the columns
    std::vector<FieldKind> kinds_;
};

// What a change compares or writes: a modification the columns its statement writes, an
// insertion the columns its statement writes, a deletion of a row this row set inserted the
// columns that insertion wrote, any other deletion every column read.
struct Compared {
    std::vector<int> modify, insert, all;
    Compared(const TQuery& query, const ConflictCheckSettings& check)
        : modify(indexesOf(query, check.modifyWrites)),
          insert(indexesOf(query, check.insertWrites)), all(query.fields().size()) {
        for (size_t f = 0; f < all.size(); ++f)
            all[f] = static_cast<int>(f);
    }
    const std::vector<int>& of(const PendingChange& c) const {
        if (c.kind == UpdateKind::ukModify) return modify;
        if (c.kind == UpdateKind::ukInsert || c.insertedHere) return insert;
        return all;
    }
};

} // namespace

void checkConflicts(TDatabase& database, const TQuery& query, const ConflictCheckSettings& check,
                    const std::vector<PendingChange>& changes) {
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0 || changes.empty()) return;
    odbc::Connection& connection = engineConnection(database);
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
    std::vector<const Value*> keys;
    for (const PendingChange& c : changes) {
        const Value& k = (*c.oldValues)[static_cast<size_t>(key)];
        if (c.kind == UpdateKind::ukInsert || isNull(k)) continue;
        rows.push_back(&c);
        keys.push_back(&k);
    }
    if (rows.empty()) return;

    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const Compared compared(query, check);
    const TField& keyField = *fields[static_cast<size_t>(key)];
    // Only the columns some change compares are read (every value read costs its conversion).
    std::vector<bool> wanted(fields.size());
    for (const PendingChange* c : rows)
        for (const int f : compared.of(*c))
            wanted[static_cast<size_t>(f)] = true;

    // The waits for rows other transactions hold: each batch may wait what is left of the
    // save's one bound, all its waits together; the statements after the check, whose rows are
    // locked by then, each what is left after it.
    const std::optional<unsigned> bounded =
        driver.rowLockClause().empty() ? std::nullopt : saveWaitLeftMs(database);
    const std::string sessionBound =
        bounded ? driver.sessionStatementBound(connection) : std::string();
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> batchStart;
    const auto spend = [&] {
        if (batchStart) spendSaveWait(database, Clock::now() - *batchStart);
        batchStart.reset();
    };
    const auto beforeBatch = [&] {
        if (!bounded) return;
        spend();
        const unsigned left = *saveWaitLeftMs(database);
        if (left == 0) throw ENotWritten(messages::kNotWrittenLockBound);
        driver.boundNextStatement(connection, left);
        batchStart = Clock::now();
    };

    KeyedRead read(database, query, check.table, key, wanted, /*lock=*/true);
    read.read(
        keys,
        [&](size_t i, const std::vector<KeyedRead::Match>& found) {
            spend();
            const PendingChange& c = *rows[i];
            const std::vector<Value>& old = *c.oldValues;
            const Value& k = old[static_cast<size_t>(key)];
            if (found.empty()) conflict(keyField, k, messages::kDeletedOrModified);
            if (found.size() > 1) return; // the statement's one-row rule speaks
            const std::vector<Value>& now = *found[0].values;
            // Any column that no longer holds its value as read was changed by someone else,
            // also when it now holds what this save writes: two operators who both read 5 and
            // both write 6 meant two changes, and the second would silently make them one.
            bool changed = false, toTheseValues = true;
            for (const int f : compared.of(c)) {
                const size_t at = static_cast<size_t>(f);
                if (now[at] == old[at]) continue;
                changed = true;
                if (c.kind != UpdateKind::ukModify || now[at] != (*c.newValues)[at])
                    toTheseValues = false;
            }
            if (changed)
                conflict(keyField, k,
                         toTheseValues ? messages::kModifiedToTheseValues : messages::kModified);
            // A text this modification writes back unchanged must be the whole stored text.
            if (c.kind != UpdateKind::ukModify) return;
            for (const int f : compared.of(c)) {
                const size_t at = static_cast<size_t>(f);
                const auto* length = std::get_if<int32_t>(&(*found[0].lengths)[at]);
                const auto* text = std::get_if<std::string>(&old[at]);
                if (length == nullptr || text == nullptr || (*c.newValues)[at] != old[at]) continue;
                if (static_cast<size_t>(*length) != text->size())
                    throw unreadableStoredValue(fields[at]->fieldName(), *text);
            }
        },
        beforeBatch);
    spend();
    if (bounded) {
        const unsigned left = *saveWaitLeftMs(database);
        if (left == 0) throw ENotWritten(messages::kNotWrittenLockBound);
        driver.boundLaterLocks(connection, left, sessionBound);
    }
}

std::optional<bool> changesInTable(TDatabase& database, const TQuery& query,
                                   const ConflictCheckSettings& check,
                                   const std::vector<PendingChange>& changes) {
    const int key = fieldIndex(query, check.keyField);
    if (check.table.empty() || key < 0) return std::nullopt;
    const std::vector<std::unique_ptr<TField>>& fields = query.fields();
    const Compared compared(query, check);
    // A change is looked for by the key it leaves: a deletion by its key as read (its row must
    // be gone), any other by its key as written (its row must hold what it wrote).
    std::vector<const PendingChange*> looked;
    std::vector<const Value*> keys;
    std::vector<bool> wanted(fields.size());
    for (const PendingChange& c : changes) {
        const bool gone = c.kind == UpdateKind::ukDelete;
        const Value& k = (gone ? *c.oldValues : *c.newValues)[static_cast<size_t>(key)];
        if (isNull(k)) continue;
        looked.push_back(&c);
        keys.push_back(&k);
        if (!gone)
            for (const int f : compared.of(c))
                wanted[static_cast<size_t>(f)] = true;
    }
    if (looked.empty()) return std::nullopt;
    // Each change tells the saved table from the table as it was, or cannot (a modification
    // that writes the values read).
    bool saved = false, notSaved = false;
    KeyedRead read(database, query, check.table, key, wanted, /*lock=*/false);
    read.read(keys, [&](size_t i, const std::vector<KeyedRead::Match>& found) {
        const PendingChange& c = *looked[i];
        if (c.kind == UpdateKind::ukDelete) {
            (found.empty() ? saved : notSaved) = true;
            return;
        }
        const auto holds = [&](const std::vector<Value>& values) {
            return std::any_of(found.begin(), found.end(), [&](const KeyedRead::Match& m) {
                return std::all_of(compared.of(c).begin(), compared.of(c).end(), [&](int f) {
                    return (*m.values)[static_cast<size_t>(f)] == values[static_cast<size_t>(f)];
                });
            });
        };
        const bool written = holds(*c.newValues);
        const bool asBefore = c.kind == UpdateKind::ukModify && holds(*c.oldValues);
        if (written && !asBefore) saved = true;
        if (!written) notSaved = true;
    });
    if (saved && notSaved)
        throw EDatabaseError("The table holds some of the save's changes and not others");
    if (saved) return true;
    if (notSaved) return false;
    return std::nullopt;
}

} // namespace ax1
