// The link of one bound control to its field through a data source.
#pragma once

#include "data/fields/fields.h"
#include "data/rowset/datasource.h"

#include <string>

namespace ax1 {

// It takes the field while the row set is open, follows the row set's notifications and keeps
// the control's flags: editing (edit or insert state, with a field) and the modified mark.
class TFieldDataLink final : public TDataLink {
public:
    // What the link asks of its control.
    class Control {
    public:
        virtual ~Control() = default;
        // Show the field again (or nothing without a field). The link clears the mark after it.
        virtual void dataChange() = 0;
        // Editing has changed: become writable or read-only.
        virtual void editingChange() = 0;
        // Store the shown value into the field. Throws the field's conversion errors.
        virtual void updateData() = 0;
    };

    explicit TFieldDataLink(Control& control);
    ~TFieldDataLink() override;
    TFieldDataLink(const TFieldDataLink&) = delete;
    TFieldDataLink& operator=(const TFieldDataLink&) = delete;

    void setDataSource(TDataSource* dataSource);
    TDataSource* dataSource() const { return dataSource_; }
    void setFieldName(std::string fieldName);
    const std::string& fieldName() const { return fieldName_; }

    TField* field() const { return field_; }
    bool editing() const { return editing_; }
    bool modified() const { return modified_; }
    void setModified() { modified_ = true; }
    // While the row set is open every one of its fields can be modified.
    bool canModify() const { return field_ != nullptr; }

    // Starting the edit state from a user action: with a field that can be modified, asks the
    // data source to edit. Returns whether the control is editing afterwards. Throws what the
    // row set throws.
    bool edit();
    // Re-reads the field (Esc): the shown value is the field's again, the mark cleared.
    void reset();
    // Write back: while the mark is set, stores the shown value; the mark is cleared only when
    // that succeeds. Throws the conversion error otherwise.
    void updateRecord();

    // TDataLink
    void stateChanged() override;
    void updateData() override { updateRecord(); }
    void fieldChanged(TField& field) override;
    void recordChanged() override { dataChange(); }
    void dataSetChanged() override { dataChange(); }
    void scrolled() override { dataChange(); }

private:
    void dataChange();

    Control& control_;
    TDataSource* dataSource_ = nullptr;
    std::string fieldName_;
    TField* field_ = nullptr;
    bool editing_ = false;
    bool modified_ = false;
    bool writing_ = false;
};

} // namespace ax1
