// The update object UpdateSQL1 (TUpdateSQL): one SQL statement per kind of cached change, whose
// named parameters take the change's old and new values, run on the row set's own connection and
// required to change exactly one row.
#pragma once

#include "data/rowset/query.h"
#include "data/save/statement_param.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ax1 {

// A statement text with its named references replaced by "?", and the names in order of
// appearance (a name used twice is listed twice).
struct ParsedStatement {
    std::string text;
    std::vector<std::string> params;
    friend bool operator==(const ParsedStatement&, const ParsedStatement&) = default;
};

// Scans a statement text for ":NAME" references. Quoted parts (' " or `) are copied as they are;
// "::" outside them stands for one ":" that stays; any other ":" outside them starts a reference
// whose name runs up to the first blank, ",", ";", ")", CR, LF or the end of the text. A
// multi-byte UTF-8 character is always passed over whole. Pure; never throws.
ParsedStatement parseParams(std::string_view text);

class TStatementQuery;
struct ConflictCheckSettings;

class TUpdateSQL : public TDataSetUpdateObject {
public:
    explicit TUpdateSQL(std::string name = "UpdateSQL1");
    ~TUpdateSQL() override;
    TUpdateSQL(const TUpdateSQL&) = delete;
    TUpdateSQL& operator=(const TUpdateSQL&) = delete;

    const std::string& name() const { return name_; }

    // The statement lines by kind (ModifySQL 0, InsertSQL 1, DeleteSQL 2). Every change of a list
    // rebuilds that kind's statement text and parameters and releases its prepared statement.
    TStrings& sql(UpdateKind kind) { return lines_[index(kind)]; }
    const TStrings& sql(UpdateKind kind) const { return lines_[index(kind)]; }
    TStrings& modifySQL() { return sql(UpdateKind::ukModify); }
    TStrings& insertSQL() { return sql(UpdateKind::ukInsert); }
    TStrings& deleteSQL() { return sql(UpdateKind::ukDelete); }

    // The check that, before a save changes or deletes a row read from the database, no other
    // user has changed or removed it since (conflict_check.h): the table the statements change
    // and the field whose value as read finds the row. An empty table: no check.
    void setConflictCheck(std::string table, std::string keyField);

    // Runs the conflict check for the changes of the apply (ESaveConflict with every row another
    // user changed or removed), and keeps the rows it read.
    void beforeApply(const std::vector<PendingChange>& changes) override;
    // The rows the statements wrote as the table now holds them: a modified row as the check
    // read it with the columns the modify statement wrote, an inserted row read back.
    void afterApply(const std::vector<PendingChange>& changes,
                    std::vector<std::vector<Value>>& stored) override;
    // Reads the changes back from the table the check names (changesInTable, conflict_check.h).
    std::optional<bool> appliedInTable(const std::vector<PendingChange>& changes) override;

    // Binds the kind's parameters from the row set's fields, then runs the statement. Throws
    // EDatabaseError "Update failed" unless exactly one row changed, "No value for parameter '%s'",
    // "No SQL statement available", or the engine's EDBEngineError; nothing carries a prefix.
    void apply(UpdateKind kind) override;

    // The two steps of apply, for a caller that fills parameters itself. setParams makes the
    // kind's statement query when it does not exist yet.
    void setParams(UpdateKind kind);
    void execSQL(UpdateKind kind);

    // Inspection of a kind's statement query (made on first use; before that: empty, false, 0).
    bool hasStatementQuery(UpdateKind kind) const;
    std::string statementText(UpdateKind kind) const;
    const std::vector<TParam>& params(UpdateKind kind) const;
    bool prepared(UpdateKind kind) const;
    // How often the kind's statement was prepared on the connection since this object was made.
    int prepareCount(UpdateKind kind) const;
    // Rows changed by the kind's last run; -1 when the driver could not tell.
    long rowsAffected(UpdateKind kind) const;

private:
    static size_t index(UpdateKind kind) { return static_cast<size_t>(kind); }
    TStatementQuery& query(UpdateKind kind);
    void linesChanged(UpdateKind kind);
    ConflictCheckSettings checkSettings() const;

    std::string name_;
    std::array<TStrings, 3> lines_;
    std::array<std::unique_ptr<TStatementQuery>, 3> queries_;
    std::string checkTable_;
    std::string checkKey_;
    // The rows the check of the apply under way read, by change (empty where none was read).
    std::vector<std::vector<Value>> checked_;
    // What the check found the table holding whole of values the row set holds as the driver
    // gave them, per change of the apply, by field index; and the change being applied.
    std::vector<std::vector<std::pair<int, Value>>> found_;
    size_t applying_ = 0;
};

} // namespace ax1
