// What a save found that another user did to the rows it was about to change or delete, as its
// check gives it (save/conflict_check.h) before any statement runs: the rows, and in each the
// fields whose stored values are no longer those the row set read. The window shows them to the
// operator, who chooses per row; the row set applies the choices (TQuery::resolveConflicts).
// Plain data: no engine, no window.
#pragma once

#include "data/core/errors.h"
#include "data/rowset/update_kind.h"
#include "data/values/value.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ax1 {

// One field of a conflicting row.
struct FieldConflict {
    int field = 0; // the field's index in the row set
    Value asRead;  // the value when the row set read the row
    Value stored;  // the value the table holds now (null when the row is gone)
    Value typed;   // the value the save writes: the change's new value (null for a deletion)
};

// One row another user changed or removed since the row set read it.
struct RowConflict {
    size_t row = 0;                         // the row of the row set
    UpdateKind kind = UpdateKind::ukModify; // its cached change: ukModify or ukDelete
    Value key;                              // the key as read, by which the statements find it
    // No row of that key in the table any more: deleted, or its key changed.
    bool gone = false;
    // The fields that tell what happened, in field order: every compared field the other user
    // changed (its stored value may be the one this save writes too: both agree on it) and every
    // field the change sets to another value; of a row that is gone, those the change sets. A
    // row may list no field at all (another user changed it and back again, and it is deleted).
    std::vector<FieldConflict> fields;
    // The whole row as the table holds it now, every field of the row set; empty when gone.
    std::vector<Value> stored;
};

// What the operator chose for a conflicting row.
enum class ConflictChoice {
    // Everything stays pending as it is; the next save checks the row again.
    decideLater,
    // The change stays and is written over theirs: the row's values as read become those stored
    // now, which the next save's check compares with. A modification of a row that is gone
    // becomes a new row (an insertion of the values typed); a deletion of a row that is gone has
    // nothing left to do and goes.
    keepMine,
    // The change is dropped: the row shows what is stored now, or leaves the rows when it is
    // gone.
    takeTheirs,
};

// A save stopped before any statement ran, because another user changed or removed rows it
// would change: every such row, with what it found. The message names the first row
// ("訂製號碼 A001 的資料已被其他使用者修改").
class ESaveConflict : public EDatabaseError {
public:
    ESaveConflict(std::string message, std::vector<RowConflict> rows)
        : EDatabaseError(std::move(message)),
          rows_(std::make_shared<const std::vector<RowConflict>>(std::move(rows))) {}
    const std::vector<RowConflict>& rows() const noexcept { return *rows_; }

private:
    // Shared: the error is copied as it crosses from the work's thread.
    std::shared_ptr<const std::vector<RowConflict>> rows_;
};

} // namespace ax1
