// What the row set TQuery holds while open (its Impl): the rows as read and those still being
// read, the change cache over them, the current row and its values. Shared by the sources of the
// row set (query.cpp, query_commands.cpp, query_updates.cpp). Private to the data layer.
#pragma once

#include "data/core/errors.h"
#include "data/rowset/background_read.h"
#include "data/rowset/change_cache.h"
#include "data/rowset/query.h"
#include "data/rowset/row_store.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ax1 {

// No row: the position of a row set without rows, and of a search that found none.
inline constexpr size_t kNoRow = ChangeCache::npos;

// A message of the row set, prefixed with its name ("Query1: ...").
inline EDatabaseError rowSetError(const std::string& name, const std::string& message) {
    return EDatabaseError(componentMessage(name, message));
}

struct TQuery::Impl {
    RowStore rows;
    ChangeCache cache{rows};

    // Current position: a row index, kNoRow for none, or rows.size() for the unposted new row.
    size_t cur = kNoRow;
    std::vector<Value> curValues;

    // While a cached change is being applied: the change and its old values.
    const ChangeCache::Change* applying = nullptr;
    const std::vector<Value>* applyingOld = nullptr;
    // The cache has been applied in the transaction under way (until it is committed or
    // discarded).
    bool applied = false;
    // What a save whose commit's outcome is unknown applied, until that outcome is found: the
    // changes as applied, their rows' values as read, and the rows the store held then.
    struct UnknownSave {
        std::vector<ChangeCache::Change> written;
        std::vector<std::vector<Value>> old;
        std::vector<bool> insertedHere;
        size_t rowCount = 0;
    };
    std::optional<UnknownSave> unknownSave;

    // The values as read of one row, decoded when first asked for.
    mutable std::vector<Value> readValues;
    mutable size_t readValuesRow = kNoRow;

    // What the apply's post of an edit or new row changed, so that a save that wrote nothing can
    // put it back (keepUpdates): the state, position, values and modified flag before the post,
    // the row it posted and the new values that row's change had before (if it had one).
    struct Unposted {
        DataSetState state = DataSetState::dsBrowse;
        size_t cur = kNoRow;
        std::vector<Value> values;
        bool modified = false;
        size_t row = kNoRow;
        bool hadChange = false;
        std::vector<Value> previous;
    };
    std::optional<Unposted> unposted;
    // What the table holds, after the apply's statements, of rows they wrote: each row's values
    // as read once the cache is committed.
    std::vector<std::pair<size_t, std::vector<Value>>> storedAfterApply;

    // The rest of the result while it is being read (rows then keeps growing at its end).
    std::unique_ptr<BackgroundRead> rest;

    // The rows the read of the rest has handed over since, taken into the store (they count as
    // read); once it has ended it goes, and the error that ended it early is thrown, once
    // (unless `rethrow` is false: the error is dropped).
    void takeRead(bool rethrow = true);
    // Until the store holds more than `count` rows, or the read has ended: the operator waits
    // with the progress of the read, and may give the wait up (ECancelled; the read goes on).
    void awaitRows(size_t count);
    void awaitAllRows() { awaitRows(kNoRow); }
    // The first live row at or after `from`, waiting for the rows still being read when the
    // store holds none.
    size_t nextLiveAwaiting(size_t from);
    // Back to no rows: the read of the rest stopped, the rows, the cache and the position gone.
    void clear();
};

} // namespace ax1
