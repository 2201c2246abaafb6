// What stands between the row set and its bound controls: the data source (TDataSource), the
// link through which a bound control hears the row set (TDataLink), and the list of text lines
// whose every change is announced (TStrings: the query text, the statement lists).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ax1 {

class TField;
class TQuery;

enum class DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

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

    // Passes a notification of the row set on to every link (nothing while not enabled). A link
    // may remove itself while it hears it.
    void notify(const std::function<void(TDataLink&)>& f);

private:
    friend class TQuery;
    std::string name_;
    TQuery* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
};

} // namespace ax1
