// The check a save makes, inside its transaction and before any statement runs, that no other
// user has changed or removed a row it is about to modify or delete since the row set read it:
// the rows are read again by their key as read, in batches, locked until the commit
// (PostgreSQL: SELECT ... FOR UPDATE; SQLite: the write transaction is taken first), and
// compared with the values as read, exactly (stored_forms.h). Private to the data layer.
//
// Each value is read again twice over: as the driver gives it, and as the table holds it (SQLite:
// its storage class, a REAL's double, a text or blob whole; PostgreSQL: its own text of a date and
// time). A value the row set holds whole must be what the table holds. A value it holds as the
// driver gave it (a REAL in 15 digits, a blob's literal, a text up to its NUL, psqlODBC's
// stand-ins) must be what the driver gives now, and the table's value is then the one written
// back (FoundValues): a save never writes back less than the table holds.
//
// And the read back of a save's changes after a commit whose outcome its answer left open, and
// of the rows a save inserted.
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

// Per change, in the order of the changes checked: the values the table holds whole where the
// row set holds them as the driver gave them, by field index. A statement binds such a value in
// place of the value as read (for the field's old value, and for its new one where that is the
// value as read).
using FoundValues = std::vector<std::vector<std::pair<int, Value>>>;

// Checks every ukModify and ukDelete of `changes` against the table. A key that finds several
// rows is left to the statement (its one-row rule speaks). A column counts as changed by someone
// else when it no longer holds its value as read, whatever it holds now (the value this save
// writes included); a modification compares the columns it writes, a deletion every column read
// (of a row this program inserted, those its insert wrote).
//
// Every row another user changed or removed is gathered (RowConflict: the columns another user
// changed and those the change sets, with the values as read, stored and typed, and the whole
// row as stored; a row found by no key is gone) and thrown at the end as ESaveConflict, whose
// message names the first by row ("訂製號碼 A001 的資料已被其他使用者修改", or
// "...修改為與本次存檔相同的值" when every column changed holds what this save writes). Throws
// EDatabaseError for a row whose key is null (no statement could find it), ENotWritten when the
// save's one bound on lock waits is spent, and the engine's errors (a lock not granted in time).
//
// `rowsFound`, when given, takes for each change every value of the row found for it as the
// driver gives it (empty where none was read, or the key found several).
//
// Where the check's reading locks the rows (PostgreSQL), each batch may wait for rows other
// transactions hold what is left of the save's one bound, all its waits together; the
// statements after the check, each what is left after it (DriverProfile::boundNextStatement,
// boundLaterLocks).
FoundValues checkConflicts(TDatabase& database, const TQuery& query,
                           const ConflictCheckSettings& check,
                           const std::vector<PendingChange>& changes,
                           std::vector<std::vector<Value>>* rowsFound = nullptr);

// After a COMMIT the database answered with an error that does not say whether it committed:
// whether the table holds `changes` as written, read by their key (not locked): a deletion's row
// gone, any other's holding the values its statement wrote where the row set has them as typed
// (a value kept as the driver gave it tells nothing). std::nullopt when no change tells (none, or
// each leaves the table as it was). Throws EDatabaseError when the table holds some of them and
// not others, and the engine's errors.
std::optional<bool> changesInTable(TDatabase& database, const TQuery& query,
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
