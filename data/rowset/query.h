// The row set Query1 (TQuery): the rows of its query, the current row and its states, the
// commands that edit, post, cancel and walk, and the change cache with its hand-over to the
// update object (TDataSetUpdateObject).
#pragma once

#include "data/connect/database.h"
#include "data/fields/fields.h"
#include "data/rowset/conflicts.h"
#include "data/rowset/datasource.h"
#include "data/rowset/update_kind.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ax1 {

class TQuery;

// One cached change as the apply hands the whole cache over before its first statement.
struct PendingChange {
    UpdateKind kind = UpdateKind::ukModify;
    const std::vector<Value>* oldValues = nullptr; // as read; all null for ukInsert
    const std::vector<Value>* newValues = nullptr; // as posted; empty for ukDelete
    // The values as read are those this program inserted: the database may have set others
    // (REC_NO) that the row set has not read.
    bool insertedHere = false;
    size_t row = 0; // the row of the row set
};

// Turns one cached change into a statement. Called by TQuery::applyUpdates once per change, at a
// moment when the fields' old and new values are that change's. Throws on failure.
class TDataSetUpdateObject {
public:
    // Leaves its row set, as a data source does, so that the row set never holds it destroyed.
    virtual ~TDataSetUpdateObject();
    // Called once before the first change is handed over, with every change in the order they
    // will be; inside the same transaction. Throws as apply does (the apply then reports the
    // error and ends in a silent abort, no change handed over).
    virtual void beforeApply(const std::vector<PendingChange>& /*changes*/) {}
    virtual void apply(UpdateKind kind) = 0;
    // Called once after the last change was applied, in the same transaction, with the changes
    // of beforeApply: `stored` (one entry per change, empty) takes, where known, every value of
    // the row a modification or insertion wrote as the table now holds it. The row set takes
    // those as the rows' values as read once the cache is committed. Throws as apply does.
    virtual void afterApply(const std::vector<PendingChange>& /*changes*/,
                            std::vector<std::vector<Value>>& /*stored*/) {}
    // After a commit whose answer did not say whether the database committed: whether the table
    // holds `changes` (as handed to beforeApply) as they were applied; std::nullopt when no
    // change tells. Throws when the table holds some and not others, or cannot be read.
    virtual std::optional<bool> appliedInTable(const std::vector<PendingChange>& /*changes*/) {
        return std::nullopt;
    }
    // The row set whose UpdateObject this is (set by TQuery::setUpdateObject).
    TQuery* dataSet() const { return dataSet_; }

private:
    friend class TQuery;
    TQuery* dataSet_ = nullptr;
};

class TQuery : public FieldOwner, public DatabaseHolder {
public:
    explicit TQuery(std::string name = "Query1");
    ~TQuery() override;
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    const std::string& name() const { return name_; }
    const std::string& ownerName() const override { return name_; }

    // Settings.
    TStrings& sql() { return sql_; }
    bool cachedUpdates() const { return cachedUpdates_; }
    void setCachedUpdates(bool value);
    TDataSetUpdateObject* updateObject() const { return updateObject_; }
    void setUpdateObject(TDataSetUpdateObject* value);
    bool requestLive = true;
    bool paramCheck = false;
    bool autoCalcFields = false;
    std::string databaseName = "DATABASE1";
    std::string sessionName = "Default";

    // The field objects, in table order; the row set owns them.
    void addField(std::unique_ptr<TField> field);
    const std::vector<std::unique_ptr<TField>>& fields() const { return fields_; }
    TField* findField(const std::string& fieldName) const; // without regard to case
    TDatabase* database() const { return database_; }

    // State.
    DataSetState state() const { return state_; }
    bool active() const { return state_ != DataSetState::dsInactive; }
    bool modified() const { return modified_; }
    bool isEmpty() const;
    bool hasCurrentRow() const;

    // Operations; each throws the row set's errors ("Query1: ..." where prefixed).
    // The open reads the first rows of the result and opens on them; the rest is read on a
    // thread of the row set's own meanwhile. Whatever needs rows not read yet (a move past them,
    // the record count, last, a find, an append, a refresh, the connection's next work) waits
    // for them, with the progress of the read, and may be given up (ECancelled: the read goes
    // on). An error that ends the read early is thrown, once, by the next of them.
    void open();
    void close() noexcept;
    void edit();
    void append();
    void insert();
    void post();
    void cancel();
    void next();
    void prior();
    // Moves as next and prior do (the leaving-row check first) to the first and the last row.
    void first();
    void last();
    // A move as next is (the leaving-row check first) to the row whose text of `field` ranks
    // highest by `rank` (0: no match), searching from the current row, or the row after it, on
    // and wrapping once; the first in that order among equals. False when no row matches: the
    // current row stays.
    bool findText(const TField& field, bool afterCurrent,
                  const std::function<int(std::string_view)>& rank);
    // Runs the query again and shows its rows in place of those held: an unposted edit or new
    // row and every cached change are dropped. The current row is then the row whose value of
    // `keyField` is the current row's value as read, when it has one and that row is still
    // there, and otherwise the first row. When the read fails or is cancelled, everything stays
    // as it was and the error goes to the caller.
    void refresh(const TField& keyField);
    void deleteRecord();
    int recordCount() const;
    // Posts a pending edit or new row first, then hands every cached change to the update
    // object. A conflict its check finds (ESaveConflict) and a cancel (ECancelled) go to the
    // caller as they are; any other error of the update object is reported and ends the apply in
    // a silent abort.
    void applyUpdates();
    // The cache is empty and every row keeps what it shows, as read from now on; a row the save
    // wrote takes what the table holds (afterApply), the values the database set itself
    // (REC_NO) included.
    void commitUpdates();
    void cancelUpdates();
    // After a save that wrote nothing (its transaction rolled back) and is not to lose anything:
    // everything as before the apply. The cache is as it was, and an edit or new row that the
    // apply posted is being edited again, with its values, on its row, with its modified flag.
    void keepUpdates();
    // Applies the operator's choice for each row of a save's conflicts (ESaveConflict::rows), in
    // their order, then reads the rows again: the row of "take theirs" shows what is stored.
    // A pending edit or new row is posted or cancelled first, as before a move. A conflict whose
    // row no longer has that change is passed over.
    void resolveConflicts(const std::vector<RowConflict>& conflicts,
                          const std::vector<ConflictChoice>& choices);
    // Something unsaved: a cached change, or an edit or new row in which a field was set.
    bool updatesPending() const;
    int cachedChangeCount() const;
    // The last save's commit ended with its outcome unknown (TDatabase::commit): its changes
    // stay in the cache, and what it applied is kept until the next save finds out
    // (TDatabase::settleEarlierCommit): committed, those changes are taken as committed (later
    // edits of the same rows stay cached); not committed, the cache is saved again.
    bool saveOutcomeUnknown() const;

    // FieldOwner.
    const Value* currentValue(int fieldIndex) const override;
    const Value* readValue(int fieldIndex) const override;
    void setCurrentValue(int fieldIndex, Value v) override;
    std::optional<Value> oldValue(int fieldIndex) const override;
    std::optional<Value> newValue(int fieldIndex) const override;

    // DatabaseHolder.
    void connectionClosing() noexcept override;
    // Waits for the rows still being read (see open()).
    void finishReading() override;
    // The changes of the last apply (or of the save whose outcome is unknown), read back by the
    // update object.
    std::optional<bool> appliedChangesInTable() override;
    void commitOutcomeUnknown() noexcept override;
    void earlierCommitSettled(bool committed) noexcept override;

    // The data sources linked to this row set (TDataSource::setDataSet keeps this).
    void attachDataSource(TDataSource* ds);
    void detachDataSource(TDataSource* ds);

    struct Impl; // the rows, the change cache and the current row (query_impl.h)

private:
    // Runs `text` on the connection and opens on its first rows (result_read.h), in work that
    // shows its progress; the rest follows on a thread of the row set's own. The rows held, the
    // change cache and the current row give way to those read; a read that fails or is
    // cancelled leaves them as they were.
    void readQuery(TDatabase& db, const std::string& text);
    void leavingRowCheck();
    // The post of a row whose controls have written back (post without its first steps).
    void postWritten();
    void checkActive() const;
    void setState(DataSetState s);
    void loadCurrent();
    void reRead();
    void notifyLinks(const std::function<void(TDataLink&)>& f);
    void notifyState();
    void notifyDataSetChanged();
    void notifyUpdateData();

    std::string name_;
    TStrings sql_;
    bool cachedUpdates_ = true;
    TDataSetUpdateObject* updateObject_ = nullptr;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<TDataSource*> dataSources_;
    TDatabase* database_ = nullptr;
    DataSetState state_ = DataSetState::dsInactive;
    bool modified_ = false;
    std::unique_ptr<Impl> d_;
};

} // namespace ax1
