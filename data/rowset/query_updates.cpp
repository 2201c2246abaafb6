#include "data/rowset/query.h"

#include "data/core/messages.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query_impl.h"

namespace ax1 {

TDataSetUpdateObject::~TDataSetUpdateObject() {
    if (dataSet_) dataSet_->setUpdateObject(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The settings of the cache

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
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    Impl& d = *d_;
    const std::vector<const ChangeCache::Change*> order = d.cache.applyOrder();
    if (!order.empty() && !updateObject_)
        throw rowSetError(name_, "Cannot apply cached updates without an update object");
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
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    if (!active()) return;
    d_->cache.commit();
    d_->readValuesRow = kNoRow; // the values as read are the committed ones now
    if (state_ == DataSetState::dsBrowse) reRead();
}

void TQuery::cancelUpdates() {
    cancel();
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    if (!active()) return;
    Impl& d = *d_;
    d.takeRead(/*rethrow=*/false); // the rows read so far count as read
    d.cache.discard();
    d.readValuesRow = kNoRow;
    if (d.cur != kNoRow && d.cur >= d.rows.size()) d.cur = d.cache.priorLive(d.rows.size());
    reRead();
}

} // namespace ax1
