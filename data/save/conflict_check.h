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

// Per change, in the order of the changes checked: the values the table holds whole where the
// row set holds them as the driver gave them, by field index. A statement binds such a value in
// place of the value as read (for the field's old value, and for its new one where that is the
// value as read).
using FoundValues = std::vector<std::vector<std::pair<int, Value>>>;

// Checks every ukModify and ukDelete of `changes` against the table. A key that finds several
// rows is left to the statement (its one-row rule speaks). A column counts as changed by someone
// else when it no longer holds its value as read and does not hold the value this save writes
// either; a modification compares the columns it writes, a deletion every column read (of a row
// this program inserted, those its insert wrote). Throws EDatabaseError naming the key
// ("訂製號碼 A001 的資料已被其他使用者修改") for the first row another user changed or removed,
// EDatabaseError for a row whose key is null (no statement could find it), and the engine's
// errors (a lock not granted in time).
FoundValues checkConflicts(TDatabase& database, const TQuery& query,
                           const ConflictCheckSettings& check,
                           const std::vector<PendingChange>& changes);

} // namespace ax1
