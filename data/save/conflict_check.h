// The check a save makes, inside its transaction and before any statement runs, that no other
// user has changed or removed a row it is about to modify or delete since the row set read it:
// the rows are read again by their key as read, in batches, locked until the commit
// (PostgreSQL: SELECT ... FOR UPDATE; SQLite: the write transaction is taken first), and
// compared with the values as read, exactly (stored_forms.h). And after the statements, the
// rows the save inserted, read back as the table holds them. Private to the data layer.
#pragma once

#include "data/rowset/query.h"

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
// counts as changed by someone else when it no longer holds its value as read and does not
// hold the value this save writes either; a modification compares the columns it writes, a
// deletion every column read (of a row this program inserted, those its insert wrote).
//
// Every such row is gathered (RowConflict: the columns another user changed and those the
// change sets, with the values as read, stored and typed, and the whole row as stored; a row
// found by no key is gone) and
// thrown at the end as ESaveConflict, whose message names the first by row
// ("訂製號碼 A001 的資料已被其他使用者修改"). Other errors are thrown as they come: the engine's
// (a lock not granted in time), a text SQLite cannot give whole.
//
// Returns, for each change, every value of the row found for it, as the table holds it (empty
// where none was read, or the key found several).
std::vector<std::vector<Value>> checkConflicts(TDatabase& database, const TQuery& query,
                                               const ConflictCheckSettings& check,
                                               const std::vector<PendingChange>& changes);

// After the statements of a save, in its transaction: for each ukInsert of `changes`, every
// value of the row it inserted as the table holds it: the values it wrote, and those of the
// columns it did not write (REC_NO, which the database set) read from the one row of its key;
// empty when no row, or more than one, has that key, and for every other change.
std::vector<std::vector<Value>> readInserted(TDatabase& database, const TQuery& query,
                                             const ConflictCheckSettings& check,
                                             const std::vector<PendingChange>& changes);

} // namespace ax1
