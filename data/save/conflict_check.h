// The check a save makes, inside its transaction and before any statement runs, that no other
// user has changed or removed a row it is about to modify or delete since the row set read it:
// the rows are read again by their key as read, in batches, locked until the commit
// (PostgreSQL: SELECT ... FOR UPDATE; SQLite: the write transaction is taken first), and
// compared with the values as read, exactly (stored_forms.h). And the read back of a save's
// changes after a commit whose outcome its answer left open. Private to the data layer.
#pragma once

#include "data/rowset/query.h"

#include <optional>
#include <string>
#include <vector>

namespace ax1 {

struct ConflictCheckSettings {
    std::string table;    // the table the statements change
    std::string keyField; // the field whose value as read finds the row (the statements' OLD_)
    // The fields the modify statement writes, and those the insert statement writes.
    std::vector<std::string> modifyWrites;
    std::vector<std::string> insertWrites;
};

// Checks every ukModify and ukDelete of `changes` against the table. A row whose key is null is
// left to the statement (it finds no row), so is a key that finds several rows. A column
// counts as changed by someone else when it no longer holds its value as read, whatever it
// holds now (the value this save writes included); a modification compares the columns it
// writes, a deletion every column read (of a row this program inserted, those its insert
// wrote). Throws EDatabaseError naming the key ("訂製號碼 A001 的資料已被其他使用者修改", or
// "...修改為與本次存檔相同的值" when every column changed holds what this save writes) for the
// first row another user changed or removed, ENotWritten when the save's one bound on lock
// waits is spent, and the engine's errors (a lock not granted in time).
//
// Where the check's reading locks the rows (PostgreSQL), each batch may wait for rows other
// transactions hold what is left of the save's one bound, all its waits together; the
// statements after the check, each what is left after it.
void checkConflicts(TDatabase& database, const TQuery& query, const ConflictCheckSettings& check,
                    const std::vector<PendingChange>& changes);

// After a COMMIT the database answered with an error that does not say whether it committed:
// whether the table holds `changes` as written (the rows read by their key, not locked; a
// deletion's row gone, any other's holding the columns its statement writes). std::nullopt when
// no change tells (none, or each leaves the table as it was). Throws EDatabaseError when the
// table holds some of them and not others, and the engine's errors.
std::optional<bool> changesInTable(TDatabase& database, const TQuery& query,
                                   const ConflictCheckSettings& check,
                                   const std::vector<PendingChange>& changes);

} // namespace ax1
