/*
 * Connects a row set with the controls bound to it: notifications pass through the data source to
 * its links, and a control's wish to edit goes the other way to the row set. The source owns
 * neither side and holds plain pointers, so links and row set have to be taken off before they go.
 * The text list here calls its handler after each change, when the new lines can already be read.
 */
#include "data/rowset/datasource.h"

#include "data/rowset/query.h"

#include <algorithm>

namespace ax1 {

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::clear() {
    if (lines_.empty()) return; // clearing an empty text is no change
    lines_.clear();
    if (onChange) onChange();
}

void TStrings::add(std::string line) {
    lines_.push_back(std::move(line));
    if (onChange) onChange();
}

std::string TStrings::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(std::string name) : name_(std::move(name)) {}

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->detachDataSource(this);
}

void TDataSource::setDataSet(TQuery* dataSet) {
    if (dataSet_ == dataSet) return;
    if (dataSet_) dataSet_->detachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->attachDataSource(this);
    // Sent once the new pointer is in place, so a link that asks state() hears of the new row set,
    // or dsInactive when there is none.
    notify([](TDataLink& l) { l.stateChanged(); });
}

void TDataSource::addLink(TDataLink* link) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::removeLink(TDataLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void TDataSource::edit() {
    if (autoEdit && dataSet_ && dataSet_->state() == DataSetState::dsBrowse) dataSet_->edit();
}

DataSetState TDataSource::state() const {
    return dataSet_ ? dataSet_->state() : DataSetState::dsInactive;
}

void TDataSource::notify(const std::function<void(TDataLink&)>& f) {
    if (!enabled) return;
    // A link may remove itself while hearing a notification: walk a copy.
    const std::vector<TDataLink*> links = links_;
    // Each link is looked up again in the live list, as one called earlier in the round may have
    // removed it; a link added meanwhile waits for the next notification.
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) f(*link);
}

} // namespace ax1
