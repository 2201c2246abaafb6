#include "data/rowset/query.h"

#include "data/core/messages.h"
#include "data/core/text.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/background_read.h"
#include "data/rowset/change_cache.h"
#include "data/rowset/result_read.h"
#include "data/rowset/row_store.h"

#include <algorithm>
#include <limits>

namespace ax1 {

namespace {

constexpr size_t npos = ChangeCache::npos;

// Rows read before the row set opens; the rest follows on a thread of its own.
constexpr size_t kFirstRows = 256;

EDatabaseError prefixed(const std::string& component, const std::string& message) {
    return EDatabaseError(componentMessage(component, message));
}

} // namespace

struct TQuery::Impl {
    RowStore rows;
    ChangeCache cache{rows};

    // Current position: a row index, npos for none, or rows.size() for the unposted new row.
    size_t cur = npos;
    std::vector<Value> curValues;

    // While a cached change is being applied: the change and its old values.
    const ChangeCache::Change* applying = nullptr;
    std::vector<Value> applyingOld;

    // The values as read of one row, decoded when first asked for.
    mutable std::vector<Value> readValues;
    mutable size_t readValuesRow = npos;

    // The rest of the result while it is being read (rows then keeps growing at its end).
    std::unique_ptr<BackgroundRead> rest;

    // The rows the read of the rest has handed over since, taken into the store (they count as
    // read); once it has ended it goes, and the error that ended it early is thrown, once
    // (unless `rethrow` is false: the error is dropped).
    void takeRead(bool rethrow = true) {
        if (!rest) return;
        const bool ended = rest->takeRows(rows);
        cache.rowsRead();
        if (!ended) return;
        const std::exception_ptr error = rest->takeError();
        rest.reset();
        if (error && rethrow) std::rethrow_exception(error);
    }
    // Until the store holds more than `count` rows, or the read has ended: the operator waits
    // with the progress of the read, and may give the wait up (ECancelled; the read goes on).
    void awaitRows(size_t count) {
        takeRead();
        while (rest && rows.size() <= count) {
            BackgroundRead& reading = *rest;
            runWork(
                {messages::kReading, false},
                [&](WorkProgress& progress) {
                    reading.waitBeyond(count, progress, messages::kRowsStillRead);
                },
                messages::kRowsStillRead);
            takeRead();
        }
    }
    void awaitAllRows() { awaitRows(npos); }
    // The first live row at or after `from`, waiting for the rows still being read when the
    // store holds none.
    size_t nextLiveAwaiting(size_t from) {
        for (;;) {
            const size_t at = cache.nextLive(from);
            if (at != npos || !rest) return at;
            awaitRows(rows.size());
        }
    }

    void clear() {
        rest.reset(); // stopped: the rows read go with the store
        rows.clear();
        cache.reset();
        cur = npos;
        curValues.clear();
        applying = nullptr;
        readValuesRow = npos;
    }
};

TDataSetUpdateObject::~TDataSetUpdateObject() {
    if (dataSet_) dataSet_->setUpdateObject(nullptr);
}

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
    return active() && d_->cur != npos;
}

void TQuery::checkActive() const {
    if (!active()) throw prefixed(name_, "Cannot perform this operation on a closed dataset");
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
    state_ = s;
    modified_ = false;
    notifyState();
}

void TQuery::setCachedUpdates(bool value) {
    if (value == cachedUpdates_) return;
    if (!active()) {
        cachedUpdates_ = value;
        return;
    }
    leavingRowCheck();
    if (!value) {
        // Ending the cache drops every cached change.
        cancelUpdates();
    }
    cachedUpdates_ = value;
    reRead();
}

void TQuery::setUpdateObject(TDataSetUpdateObject* value) {
    if (value == updateObject_) return;
    if (updateObject_) updateObject_->dataSet_ = nullptr;
    if (value) {
        if (value->dataSet_ && value->dataSet_ != this) value->dataSet_->updateObject_ = nullptr;
        value->dataSet_ = this;
    }
    updateObject_ = value;
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TQuery::open() {
    if (active()) return;
    TDatabase& db = openDatabaseFor(sessionName, databaseName, this);
    database_ = &db;
    try {
        const std::string text = sql_.text();
        if (sql_.count() == 0 || text.size() < 2)
            throw prefixed(name_, "No SQL statement available");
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
    if (d_->cur == npos || d_->cur >= d_->rows.size()) {
        if (d_->cur == npos) d_->curValues.clear();
        return;
    }
    d_->cache.valuesOf(d_->cur, d_->curValues);
}

const Value* TQuery::currentValue(int fieldIndex) const {
    if (!active() || d_->cur == npos || d_->curValues.empty()) return nullptr;
    return &d_->curValues[static_cast<size_t>(fieldIndex)];
}

const Value* TQuery::readValue(int fieldIndex) const {
    const Impl& d = *d_;
    if (!active() || d.cur == npos || d.cur >= d.rows.size() || !d.rows.isRead(d.cur))
        return nullptr;
    if (d.readValuesRow != d.cur) {
        d.rows.values(d.cur, d.readValues);
        d.readValuesRow = d.cur;
    }
    return &d.readValues[static_cast<size_t>(fieldIndex)];
}

void TQuery::setCurrentValue(int fieldIndex, Value v) {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw prefixed(name_, "Dataset not in edit or insert mode");
    d_->curValues[static_cast<size_t>(fieldIndex)] = std::move(v);
    modified_ = true;
    TField& field = *fields_[static_cast<size_t>(fieldIndex)];
    notifyLinks([&](TDataLink& l) { l.fieldChanged(field); });
}

std::optional<Value> TQuery::oldValue(int fieldIndex) const {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukInsert) return std::nullopt;
        return d_->applyingOld[i];
    }
    if (!active() || d_->cur == npos || d_->cur >= d_->rows.size()) return std::nullopt;
    if (!d_->rows.isRead(d_->cur)) return std::nullopt;
    std::vector<Value> values;
    d_->rows.values(d_->cur, values);
    return values[i];
}

std::optional<Value> TQuery::newValue(int fieldIndex) const {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukDelete) return std::nullopt;
        return d_->applying->newValues[i];
    }
    if (const Value* v = currentValue(fieldIndex)) return *v;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TQuery::leavingRowCheck() {
    checkActive();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) {
        notifyUpdateData();
        if (modified_)
            post();
        else
            cancel();
    }
}

void TQuery::edit() {
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) return;
    if (!active() || d_->cache.liveCount() == 0) {
        insert();
        return;
    }
    leavingRowCheck();
    loadCurrent();
    setState(DataSetState::dsEdit);
    notifyLinks([](TDataLink& l) { l.recordChanged(); });
}

void TQuery::insert() {
    // New rows always stand at the end: the program inserts only into a row set without rows,
    // and appended rows follow the rows read.
    append();
}

void TQuery::append() {
    // A new row stands after every row of the result.
    d_->awaitAllRows();
    leavingRowCheck();
    d_->cur = d_->rows.size();
    d_->curValues.assign(fields_.size(), Value{});
    setState(DataSetState::dsInsert);
    modified_ = false;
    notifyDataSetChanged();
}

void TQuery::post() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw prefixed(name_, "Dataset not in edit or insert mode");
    notifyUpdateData();
    Impl& d = *d_;
    if (state_ == DataSetState::dsInsert) {
        if (cachedUpdates_) {
            d.cur = d.cache.postNew(d.curValues);
        } else {
            d.rows.append(d.curValues);
            d.cur = d.rows.size() - 1;
        }
    } else if (cachedUpdates_) {
        d.cache.postEdit(d.cur, d.curValues);
    } else {
        d.rows.replace(d.cur, d.curValues);
        d.readValuesRow = npos;
    }
    setState(DataSetState::dsBrowse);
    reRead();
}

void TQuery::cancel() {
    if (state_ == DataSetState::dsEdit) {
        setState(DataSetState::dsBrowse);
        reRead();
    } else if (state_ == DataSetState::dsInsert) {
        d_->cur = d_->cache.priorLive(d_->rows.size());
        setState(DataSetState::dsBrowse);
        reRead();
    }
}

void TQuery::reRead() {
    Impl& d = *d_;
    if (d.cur == npos) {
        d.cur = d.cache.nextLive(0);
    } else if (!d.cache.live(d.cur)) {
        size_t at = d.cache.nextLive(d.cur);
        if (at == npos) at = d.cache.priorLive(d.cur);
        d.cur = at;
    }
    loadCurrent();
    notifyDataSetChanged();
}

void TQuery::next() {
    leavingRowCheck();
    if (d_->cur != npos) {
        const size_t at = d_->nextLiveAwaiting(d_->cur + 1);
        if (at != npos) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::prior() {
    leavingRowCheck();
    if (d_->cur != npos) {
        const size_t at = d_->cache.priorLive(d_->cur);
        if (at != npos) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::first() {
    leavingRowCheck();
    if (d_->cur != npos) d_->cur = d_->cache.nextLive(0);
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::last() {
    d_->awaitAllRows();
    leavingRowCheck();
    if (d_->cur != npos) d_->cur = d_->cache.priorLive(d_->rows.size());
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

bool TQuery::findText(const TField& field, bool afterCurrent,
                      const std::function<int(std::string_view)>& rank) {
    d_->awaitAllRows();
    leavingRowCheck();
    Impl& d = *d_;
    if (d.cur == npos) return false;
    const size_t found = d.cache.findText(static_cast<size_t>(field.index()),
                                          afterCurrent ? d.cur + 1 : d.cur, rank);
    if (found == npos) return false;
    d.cur = found;
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
    return true;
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
    if (d.cur == npos) d.cur = d.cache.nextLive(0);
    loadCurrent();
    if (state_ != DataSetState::dsBrowse) setState(DataSetState::dsBrowse);
    modified_ = false;
    notifyDataSetChanged();
}

int TQuery::recordCount() const {
    checkActive();
    d_->awaitAllRows(); // the count is that of every row
    const size_t n = d_->cache.liveCount() + (state_ == DataSetState::dsInsert ? 1 : 0);
    return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(n);
}

void TQuery::deleteRecord() {
    checkActive();
    if (state_ == DataSetState::dsInsert) {
        cancel(); // the new row is dropped as cancel drops it
        return;
    }
    if (state_ == DataSetState::dsEdit) cancel(); // unposted values dropped first
    Impl& d = *d_;
    if (d.cur == npos) return;
    const size_t at = d.cur;
    if (cachedUpdates_)
        d.cache.remove(at);
    else
        d.cache.drop(at);
    size_t next = d.nextLiveAwaiting(at + 1);
    if (next == npos) next = d.cache.priorLive(at);
    d.cur = next;
    loadCurrent();
    notifyDataSetChanged();
}

// ---------------------------------------------------------------------------------------------
// The change cache

bool TQuery::updatesPending() const {
    return !d_->cache.empty() ||
           ((state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) && modified_);
}

int TQuery::cachedChangeCount() const {
    return static_cast<int>(d_->cache.count());
}

void TQuery::applyUpdates() {
    if (state_ != DataSetState::dsBrowse) post();
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    Impl& d = *d_;
    const std::vector<const ChangeCache::Change*> order = d.cache.applyOrder();
    if (!order.empty() && !updateObject_)
        throw prefixed(name_, "Cannot apply cached updates without an update object");
    if (order.empty()) return;
    // The values as read of every change, and the whole cache for the update object first.
    std::vector<std::vector<Value>> old(order.size());
    std::vector<PendingChange> pending(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        d.rows.values(order[i]->row, old[i]);
        pending[i] = {order[i]->kind, &old[i], &order[i]->newValues,
                      d.cache.insertedHere(order[i]->row)};
    }
    // The statements run off the window's thread. An error of the update object is shown once
    // the work has stopped at it (no further change is handed over), then the apply ends in a
    // silent abort; a cancel ends it in ECancelled, shown by the caller.
    try {
        runWork(
            {messages::kSaving, false},
            [&](WorkProgress& progress) {
                progress.setCount(0, static_cast<long>(order.size()));
                updateObject_->beforeApply(pending);
                for (size_t i = 0; i < order.size(); ++i) {
                    stopIfCancelled(progress, messages::kSavingCancelled);
                    d.applying = order[i];
                    d.applyingOld = std::move(old[i]);
                    updateObject_->apply(order[i]->kind);
                    d.applying = nullptr;
                    progress.setCount(static_cast<long>(i + 1), static_cast<long>(order.size()));
                }
            },
            messages::kSavingCancelled);
    } catch (const EAbort&) {
        d.applying = nullptr;
        throw;
    } catch (const ECancelled&) {
        d.applying = nullptr;
        throw;
    } catch (const std::exception& e) {
        d.applying = nullptr;
        reportApplicationError(e);
        throw EAbort();
    }
}

void TQuery::commitUpdates() {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    if (!active()) return;
    d_->cache.commit();
    d_->readValuesRow = npos; // the values as read are the committed ones now
    if (state_ == DataSetState::dsBrowse) reRead();
}

void TQuery::cancelUpdates() {
    cancel();
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    if (!active()) return;
    Impl& d = *d_;
    d.takeRead(/*rethrow=*/false); // the rows read so far count as read
    d.cache.discard();
    d.readValuesRow = npos;
    if (d.cur != npos && d.cur >= d.rows.size()) d.cur = d.cache.priorLive(d.rows.size());
    reRead();
}

} // namespace ax1
