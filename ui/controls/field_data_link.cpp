/*
 * Ties a control to one named field of a data source. Changes of source, name or state go through
 * stateChanged(), which looks the field up again and calls the control only when the field or edit
 * state differs. Typed text goes back through updateRecord(), provided modified_ is set.
 */
#include "ui/controls/field_data_link.h"

#include "data/rowset/query.h"

#include <utility>

namespace ax1 {

TFieldDataLink::TFieldDataLink(Control& control) : control_(control) {}

TFieldDataLink::~TFieldDataLink() {
    if (dataSource_) dataSource_->removeLink(this);
}

void TFieldDataLink::setDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_) return;
    if (dataSource_) dataSource_->removeLink(this);
    dataSource_ = dataSource;
    if (dataSource_) dataSource_->addLink(this);
    stateChanged();
}

void TFieldDataLink::setFieldName(std::string fieldName) {
    if (fieldName == fieldName_) return;
    fieldName_ = std::move(fieldName);
    // If the new name finds no field, stateChanged() sees null against null and skips the re-read;
    // the dataChange() below still does it.
    field_ = nullptr;
    stateChanged();
    dataChange();
}

void TFieldDataLink::stateChanged() {
    TQuery* dataSet = dataSource_ ? dataSource_->dataSet() : nullptr;
    TField* field = dataSet && dataSet->active() && !fieldName_.empty()
                        ? dataSet->findField(fieldName_)
                        : nullptr;
    if (field != field_) {
        field_ = field;
        dataChange();
    }
    const DataSetState state = dataSource_ ? dataSource_->state() : DataSetState::dsInactive;
    const bool editing =
        canModify() && (state == DataSetState::dsEdit || state == DataSetState::dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        modified_ = false;
        control_.editingChange();
    }
}

void TFieldDataLink::fieldChanged(TField& field) {
    // A control that is writing the field back keeps what the user typed on screen.
    if (&field == field_ && !writing_) dataChange();
}

void TFieldDataLink::dataChange() {
    control_.dataChange();
    // Cleared last, so a change flagged while the control refreshes itself is dropped too.
    modified_ = false;
}

void TFieldDataLink::reset() {
    dataChange();
}

bool TFieldDataLink::edit() {
    if (!canModify()) return false;
    if (!editing_ && dataSource_) dataSource_->edit();
    // Only stateChanged() sets editing_, so after a request this depends on the source having
    // notified the link.
    return editing_;
}

void TFieldDataLink::updateRecord() {
    if (!modified_ || !field_) return;
    // Clears the flag even if updateData() throws; modified_ then stays set.
    struct Writing {
        bool& flag;
        explicit Writing(bool& f) : flag(f) { flag = true; }
        ~Writing() { flag = false; }
    } writing(writing_);
    control_.updateData();
    modified_ = false;
}

} // namespace ax1
