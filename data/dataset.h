// The row set Query1 (TQuery) with its change cache, the data source between it and the bound
// controls (TDataSource, TDataLink), and the update object interface its cached changes go to.
#pragma once

#include "database.h"
#include "fields.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ax1 {

class TQuery;

enum class DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The kind of a cached change; also the index of its statement in the update object.
enum class UpdateKind { ukModify = 0, ukInsert = 1, ukDelete = 2 };

// Turns one cached change into a statement. Called by TQuery::applyUpdates once per change, at a
// moment when the fields' old and new values are that change's. Throws on failure.
class TDataSetUpdateObject {
public:
    // Leaves its row set, as a data source does, so that the row set never holds it destroyed.
    virtual ~TDataSetUpdateObject();
    virtual void apply(UpdateKind kind) = 0;
    // The row set whose UpdateObject this is (set by TQuery::setUpdateObject).
    TQuery* dataSet() const { return dataSet_; }

private:
    friend class TQuery;
    TQuery* dataSet_ = nullptr;
};

// A list of text lines whose every change is announced (the query text, the statement lists).
class TStrings {
public:
    void clear();
    void add(std::string line);
    const std::vector<std::string>& lines() const { return lines_; }
    int count() const { return static_cast<int>(lines_.size()); }
    // Each line followed by CR LF, the last one included.
    std::string text() const;
    std::function<void()> onChange;

private:
    std::vector<std::string> lines_;
};

// What a bound control hears from the row set through its data source. Non-owning.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    virtual void stateChanged() {}
    // Write back the value shown and not yet stored (start of every post and of every
    // leaving-row check in edit or insert state). May throw; the post then fails.
    virtual void updateData() {}
    virtual void fieldChanged(TField& /*field*/) {}
    virtual void recordChanged() {}  // the current row changed (edit state begins)
    virtual void dataSetChanged() {} // rows changed (append, insert, every re-read)
    virtual void scrolled() {}       // after a move
};

class TDataSource {
public:
    explicit TDataSource(std::string name = "DataSource1");
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    const std::string& name() const { return name_; }
    void setDataSet(TQuery* dataSet);
    TQuery* dataSet() const { return dataSet_; }
    bool autoEdit = true;
    bool enabled = true;

    void addLink(TDataLink* link);
    void removeLink(TDataLink* link);
    // A bound control is about to change a field: with AutoEdit on and the row set in browse
    // state, edit the current row (a new row on a row set without rows); otherwise nothing.
    void edit();
    DataSetState state() const;

private:
    friend class TQuery;
    template <typename F> void notify(F&& f);
    std::string name_;
    TQuery* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
};

// The type name of an ODBC column type in the field binding's mismatch message.
std::string columnTypeName(SQLSMALLINT type);

// The application error report, installed by the program shell. The row set calls it for the
// error of a cached change while it applies the cache.
using ErrorReportHook = std::function<void(const std::exception&)>;
void setApplicationErrorReport(ErrorReportHook hook);
void reportApplicationError(const std::exception& e);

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
    void open();
    void close() noexcept;
    void edit();
    void append();
    void insert();
    void post();
    void cancel();
    void next();
    void prior();
    void deleteRecord();
    int recordCount() const;
    void applyUpdates();
    void commitUpdates();
    void cancelUpdates();
    // Something unsaved: a cached change, or an edit or new row in which a field was set.
    bool updatesPending() const;
    int cachedChangeCount() const;

    // FieldOwner.
    const Value* currentValue(int fieldIndex) const override;
    void setCurrentValue(int fieldIndex, Value v) override;
    std::optional<Value> oldValue(int fieldIndex) const override;
    std::optional<Value> newValue(int fieldIndex) const override;

    // DatabaseHolder.
    void connectionClosing() noexcept override;

    // The data sources linked to this row set (TDataSource::setDataSet keeps this).
    void attachDataSource(TDataSource* ds);
    void detachDataSource(TDataSource* ds);

    struct Impl; // the rows, the current row and the change cache

private:
    void leavingRowCheck();
    void checkActive() const;
    void setState(DataSetState s);
    void loadCurrent();
    void reRead();
    template <typename F> void notifyLinks(F&& f);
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
