// The change cache of an open row set: the changes posted since the rows were read, at most one
// per row, each with its kind and the row's new values; the values as read stay in the row store
// beside it. Applying hands the changes to the update object in the cache's apply order;
// committing makes the new values the values as read; discarding puts every row back as read.
// Plain data: testable without a database.
#pragma once

#include "data/rowset/row_store.h"
#include "data/rowset/update_kind.h"
#include "data/values/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ax1 {

class ChangeCache {
public:
    static constexpr size_t npos = std::numeric_limits<size_t>::max();

    struct Change {
        UpdateKind kind = UpdateKind::ukModify;
        size_t row = 0;
        std::vector<Value> newValues; // empty for ukDelete
    };

    // The cache keeps the changes of the rows of `rows`, which it reads and, on commit, writes.
    explicit ChangeCache(RowStore& rows) : rows_(rows) {}
    ChangeCache(const ChangeCache&) = delete;
    ChangeCache& operator=(const ChangeCache&) = delete;

    // No change and no deleted row; every row of the store counts as read.
    void reset();
    // Rows read were appended to the store (no row had been appended since the last commit):
    // they count as read too.
    void rowsRead() { readCount_ = rows_.size(); }

    // --- the rows as the row set shows them ---
    size_t rowCount() const { return rows_.size(); }
    // Rows not deleted.
    size_t liveCount() const { return rows_.size() - dead_.size(); }
    bool live(size_t row) const { return row < rows_.size() && !dead_.contains(row); }
    // The first live row at or after `from`, the last one before `before`; npos for none.
    size_t nextLive(size_t from) const;
    size_t priorLive(size_t before) const;
    // The values a row shows: its cached new values, else its values as read.
    void valuesOf(size_t row, std::vector<Value>& out) const;
    // A search of the texts of field `field` as the rows show them, from row `from` on and
    // wrapping once to the rows before it: `rank` gives each text a rank (0: no match); the row
    // of the highest rank wins, the first in that order among equals. npos when none matches.
    // Only the text itself is looked at (no value is decoded), so it suits a million rows.
    size_t findText(size_t field, size_t from,
                    const std::function<int(std::string_view)>& rank) const;
    // Appended since the last commit (or the open): the row has no values as read.
    bool appendedSinceCommit(size_t row) const { return row >= readCount_; }
    // Its values as read are those a committed insert of this row set gave it (the database
    // may have set others that were never read).
    bool insertedHere(size_t row) const { return insertedHere_.contains(row); }

    // --- posting ---
    // A row of the store was posted: it gets a ukModify change, or the change it has (ukModify
    // or ukInsert) takes the new values and keeps its kind.
    void postEdit(size_t row, std::vector<Value> values);
    // A new row is placed after the last row with a ukInsert change; returns its index.
    size_t postNew(std::vector<Value> values);
    // A row is deleted: a row read from the database gets a ukDelete change (replacing its
    // ukModify), kept until the commit or the discard; a row appended since the last commit is
    // simply gone, nothing of it ever reaches the database.
    void remove(size_t row);
    // A row is gone without a cached change (changes not cached).
    void drop(size_t row);

    // --- a save that wrote nothing, and what another user did meanwhile ---
    // Takes back the last post of `row`: a new row (postNew) goes with its change; an edited
    // row's change gets back the new values it had before (`previous`), or goes when it had none.
    void unpost(size_t row, const std::vector<Value>* previous);
    // The row's values as read become `values`, what the table holds now (its change, if any,
    // stays): they are those of the database, not only those an insert of this row set wrote.
    void readAgain(size_t row, const std::vector<Value>& values);
    // The change of `row` is dropped alone: a deleted row is back, a changed one shows its values
    // as read.
    void dropChange(size_t row);
    // The row is no longer in the table: it leaves the rows, its change dropped.
    void forget(size_t row);

    // --- the cache ---
    size_t count() const { return activeCount_; }
    bool empty() const { return activeCount_ == 0; }
    // The change of a row, or nullptr.
    const Change* changeOf(size_t row) const;
    // Deletions first, then modifications, then insertions, each kind in row order: an order
    // number deleted in a save can be taken by a new row of the same save.
    std::vector<const Change*> applyOrder() const;
    // The changes are done: each row keeps the values it shows, which count as its values as
    // read from now on; deleted rows stay gone. The cache is empty.
    void commit();
    // Changes applied earlier (copies of the changes as they were then, while the store held
    // `rowCount` rows) turned out to be in the database: they become the values as read, as
    // commit() makes them, while what was posted since stays cached over them (a row inserted
    // then and edited since keeps a ukModify, one deleted since a ukDelete).
    void commitWritten(const std::vector<Change>& written, size_t rowCount);
    // Every change dropped: changed rows show their values as read again, deleted ones are back,
    // rows appended since the last commit are gone. The cache is empty.
    void discard();

private:
    struct Entry {
        Change change;
        bool active = true;
    };
    Entry* entryOf(size_t row);
    void deactivate(size_t row);
    void add(UpdateKind kind, size_t row, std::vector<Value> values);

    RowStore& rows_;
    size_t readCount_ = 0; // rows below this index count as read; above, appended since
    std::vector<Entry> entries_;
    size_t activeCount_ = 0;
    std::unordered_map<size_t, uint32_t> entryOfRow_;
    std::unordered_set<size_t> dead_; // deleted rows: pending deletions and those committed
    std::unordered_set<size_t> insertedHere_;
};

} // namespace ax1
