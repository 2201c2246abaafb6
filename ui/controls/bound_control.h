// What the three bound controls (TDBEdit, TDBCheckBox, TDBMemo) share: their link to the field,
// and the settings and flags it keeps.
#pragma once

#include "ui/controls/field_data_link.h"

#include <string>
#include <utility>

namespace ax1 {

// The control answers the link's requests (TFieldDataLink::Control).
class TBoundControl : private TFieldDataLink::Control {
public:
    void setDataSource(TDataSource* dataSource) { link_.setDataSource(dataSource); }
    TDataSource* dataSource() const { return link_.dataSource(); }
    void setDataField(std::string fieldName) { link_.setFieldName(std::move(fieldName)); }
    const std::string& dataField() const { return link_.fieldName(); }
    TField* field() const { return link_.field(); }
    bool editing() const { return link_.editing(); }
    bool modified() const { return link_.modified(); }

protected:
    TBoundControl() : link_(*this) {}
    ~TBoundControl() override = default;
    TBoundControl(const TBoundControl&) = delete;
    TBoundControl& operator=(const TBoundControl&) = delete;

    TFieldDataLink link_;
};

} // namespace ax1
