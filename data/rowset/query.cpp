#include "data/rowset/query.h"

#include "data/core/messages.h"
#include "data/core/text.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query_impl.h"
#include "data/rowset/result_read.h"

#include <algorithm>

namespace ax1 {

namespace {

// Rows read before the row set opens; the rest follows on a thread of its own.
constexpr size_t kFirstRows = 256;

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings and links

TQuery::TQuery(std::string name) : name_(std::move(name)), d_(std::make_unique<Impl>()) {
    sql_.onChange = [this] { close(); };
}

TQuery::~TQuery() {
    close();
    if (updateObject_) updateObject_->dataSet_ = nullptr;
    for (TDataSource* ds : dataSources_)
        ds->dataSet_ = nullptr;
}

void TQuery::addField(std::unique_ptr<TField> field) {
    field->setOwner(this);
    fields_.push_back(std::move(field));
}

TField* TQuery::findField(const std::string& fieldName) const {
    for (const auto& f : fields_)
        if (sameText(f->fieldName(), fieldName)) return f.get();
    return nullptr;
}

void TQuery::attachDataSource(TDataSource* ds) {
    if (std::find(dataSources_.begin(), dataSources_.end(), ds) == dataSources_.end())
        dataSources_.push_back(ds);
}

void TQuery::detachDataSource(TDataSource* ds) {
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), ds),
                       dataSources_.end());
}

bool TQuery::isEmpty() const {
    return d_->cache.liveCount() == 0 && state_ != DataSetState::dsInsert;
}

bool TQuery::hasCurrentRow() const {
    return active() && d_->cur != kNoRow;
}

void TQuery::checkActive() const {
    if (!active()) throw rowSetError(name_, "Cannot perform this operation on a closed dataset");
}

void TQuery::notifyLinks(const std::function<void(TDataLink&)>& f) {
    // A data source may leave the row set while its links hear a notification: walk a copy.
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_))
        ds->notify(f);
}

void TQuery::notifyState() {
    notifyLinks([](TDataLink& l) { l.stateChanged(); });
}

void TQuery::notifyDataSetChanged() {
    notifyLinks([](TDataLink& l) { l.dataSetChanged(); });
}

void TQuery::notifyUpdateData() {
    notifyLinks([](TDataLink& l) { l.updateData(); });
}

void TQuery::setState(DataSetState s) {
    d_->unposted.reset(); // what a failed save would put back holds only until the state changes
    state_ = s;
    modified_ = false;
    notifyState();
}

// ---------------------------------------------------------------------------------------------
// Open, refresh and close

void TQuery::open() {
    if (active()) return;
    TDatabase& db = openDatabaseFor(sessionName, databaseName, this);
    database_ = &db;
    try {
        const std::string text = sql_.text();
        if (sql_.count() == 0 || text.size() < 2)
            throw rowSetError(name_, "No SQL statement available");
        // Changes are cached and go through the update object, so a read-only result serves.
        readQuery(db, text);
    } catch (...) {
        d_->clear();
        db.removeHolder(this);
        database_ = nullptr;
        throw;
    }
    d_->cur = d_->cache.nextLive(0);
    loadCurrent();
    setState(DataSetState::dsBrowse);
}

void TQuery::readQuery(TDatabase& db, const std::string& text) {
    // Off the window's thread: the first rows go into a store of the work's own and become the
    // row set's once read.
    const BusyScope busy;
    FirstRows first;
    runWork(
        {messages::kReading, false},
        [&](WorkProgress& progress) {
            first = readFirstRows(db, text, name_, fields_, kFirstRows, progress);
        },
        messages::kReadingCancelled);
    Impl& d = *d_;
    d.clear();
    d.rows = std::move(first.rows);
    d.cache.reset();
    if (first.rest)
        d.rest =
            std::make_unique<BackgroundRead>(std::move(first.rest), d.rows.size(), d.rows.codec());
}

void TQuery::finishReading() {
    d_->awaitAllRows();
}

void TQuery::refresh(const TField& keyField) {
    checkActive();
    // Every row of the last read first: a read that fails leaves them all.
    d_->awaitAllRows();
    TDatabase& db = *database_;
    const size_t key = static_cast<size_t>(keyField.index());
    Value keyValue;
    if (const Value* v = readValue(keyField.index())) keyValue = *v;

    // Read: the rows held, the cache and any unposted edit give way to it.
    readQuery(db, sql_.text());
    Impl& d = *d_;
    if (!std::holds_alternative<std::monostate>(keyValue)) {
        // The row may be among those still being read: looked for as they come.
        size_t row = 0;
        try {
            for (;; ++row) {
                if (row >= d.rows.size()) d.awaitRows(row);
                if (row >= d.rows.size()) break;
                if (d.rows.valueOf(row, key) == keyValue) {
                    d.cur = row;
                    break;
                }
            }
        } catch (const ECancelled&) {
            // Given up: the first row.
        }
    }
    if (d.cur == kNoRow) d.cur = d.cache.nextLive(0);
    loadCurrent();
    if (state_ != DataSetState::dsBrowse) setState(DataSetState::dsBrowse);
    modified_ = false;
    notifyDataSetChanged();
}

void TQuery::close() noexcept {
    if (!active()) return;
    d_->clear();
    if (database_) database_->removeHolder(this);
    database_ = nullptr;
    state_ = DataSetState::dsInactive;
    modified_ = false;
    try {
        notifyState();
    } catch (...) {
        // A bound control must not stop a close; nothing is pending any more.
    }
}

void TQuery::connectionClosing() noexcept {
    // The connection closes under the row set: close at once, the pending edit and the cache lost.
    database_ = nullptr;
    d_->clear();
    state_ = DataSetState::dsInactive;
    modified_ = false;
    try {
        notifyState();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// The current row

void TQuery::loadCurrent() {
    if (d_->cur == kNoRow || d_->cur >= d_->rows.size()) {
        if (d_->cur == kNoRow) d_->curValues.clear();
        return;
    }
    d_->cache.valuesOf(d_->cur, d_->curValues);
}

const Value* TQuery::currentValue(int fieldIndex) const {
    if (!active() || d_->cur == kNoRow || d_->curValues.empty()) return nullptr;
    return &d_->curValues[static_cast<size_t>(fieldIndex)];
}

const Value* TQuery::readValue(int fieldIndex) const {
    const Impl& d = *d_;
    if (!active() || d.cur == kNoRow || d.cur >= d.rows.size() || !d.rows.isRead(d.cur))
        return nullptr;
    if (d.readValuesRow != d.cur) {
        d.rows.values(d.cur, d.readValues);
        d.readValuesRow = d.cur;
    }
    return &d.readValues[static_cast<size_t>(fieldIndex)];
}

void TQuery::setCurrentValue(int fieldIndex, Value v) {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw rowSetError(name_, "Dataset not in edit or insert mode");
    d_->curValues[static_cast<size_t>(fieldIndex)] = std::move(v);
    modified_ = true;
    TField& field = *fields_[static_cast<size_t>(fieldIndex)];
    notifyLinks([&](TDataLink& l) { l.fieldChanged(field); });
}

std::optional<Value> TQuery::oldValue(int fieldIndex) const {
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukInsert) return std::nullopt;
        return (*d_->applyingOld)[i];
    }
    if (!active() || d_->cur == kNoRow || d_->cur >= d_->rows.size()) return std::nullopt;
    if (!d_->rows.isRead(d_->cur)) return std::nullopt;
    std::vector<Value> values;
    d_->rows.values(d_->cur, values);
    return values[i];
}

std::optional<Value> TQuery::newValue(int fieldIndex) const {
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukDelete) return std::nullopt;
        return d_->applying->newValues[i];
    }
    if (const Value* v = currentValue(fieldIndex)) return *v;
    return std::nullopt;
}

} // namespace ax1
