#include "data/rowset/query.h"

#include "data/core/messages.h"
#include "data/engine/odbc/database_odbc.h"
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
    d.applied = true;
    try {
        runWork(
            {messages::kSaving, false},
            [&](WorkProgress& progress) {
                try {
                    progress.setCount(0, static_cast<long>(order.size()));
                    updateObject_->beforeApply(pending);
                    for (size_t i = 0; i < order.size(); ++i) {
                        stopIfCancelled(progress, messages::kSavingCancelled);
                        d.applying = order[i];
                        d.applyingOld = std::move(old[i]);
                        updateObject_->apply(order[i]->kind);
                        d.applying = nullptr;
                        progress.setCount(static_cast<long>(i + 1),
                                          static_cast<long>(order.size()));
                    }
                } catch (const EDBEngineError&) {
                    if (database_ != nullptr) noteIfLost(*database_);
                    throw;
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
        // A reason that passes (the connection lost, a lock not granted within the bound) is
        // no error of a change: nothing was written, and the caller keeps the changes.
        if (database_ != nullptr)
            if (std::optional<ENotWritten> passing = passingFailure(*database_, e)) throw *passing;
        reportApplicationError(e);
        throw EAbort();
    }
}

bool TQuery::saveOutcomeUnknown() const {
    return d_->unknownSave.has_value();
}

std::optional<bool> TQuery::appliedChangesInTable() {
    Impl& d = *d_;
    if (!active() || updateObject_ == nullptr || (!d.applied && !d.unknownSave))
        return std::nullopt;
    // The changes as they were applied: those kept of a save whose outcome is unknown, else the
    // cache (nothing has touched it since the apply).
    std::vector<std::vector<Value>> old;
    std::vector<PendingChange> pending;
    if (d.unknownSave) {
        const Impl::UnknownSave& u = *d.unknownSave;
        for (size_t i = 0; i < u.written.size(); ++i)
            pending.push_back(
                {u.written[i].kind, &u.old[i], &u.written[i].newValues, u.insertedHere[i]});
    } else {
        const std::vector<const ChangeCache::Change*> order = d.cache.applyOrder();
        old.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            d.rows.values(order[i]->row, old[i]);
            pending.push_back({order[i]->kind, &old[i], &order[i]->newValues,
                               d.cache.insertedHere(order[i]->row)});
        }
    }
    std::optional<bool> inTable;
    runWork(
        {messages::kFindingOutcome, false},
        [&](WorkProgress&) { inTable = updateObject_->appliedInTable(pending); },
        messages::kTransactionCancelled);
    return inTable;
}

void TQuery::commitOutcomeUnknown() noexcept {
    Impl& d = *d_;
    if (!d.applied) return;
    d.applied = false;
    // The cache stays as it is; what it held now is what that commit would have written.
    Impl::UnknownSave u;
    try {
        for (const ChangeCache::Change* c : d.cache.applyOrder()) {
            u.written.push_back(*c);
            u.old.emplace_back();
            d.rows.values(c->row, u.old.back());
            u.insertedHere.push_back(d.cache.insertedHere(c->row));
        }
        u.rowCount = d.rows.size();
        d.unknownSave = std::move(u);
    } catch (...) {
        // Out of memory: without the copy, the outcome is found by the changes as they stand.
        d.unknownSave.reset();
    }
}

void TQuery::earlierCommitSettled(bool committed) noexcept {
    Impl& d = *d_;
    if (!d.unknownSave) return;
    Impl::UnknownSave u = std::move(*d.unknownSave);
    d.unknownSave.reset();
    if (!committed || !active()) return;
    // Those changes are in the table: they become the values as read; what was edited since
    // stays cached over them.
    d.cache.commitWritten(u.written, u.rowCount);
    d.readValuesRow = kNoRow;
    try {
        if (state_ == DataSetState::dsBrowse) reRead();
    } catch (...) {
        // Only the controls' display: the next move shows the rows again.
    }
}

void TQuery::commitUpdates() {
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    if (!active()) return;
    d_->cache.commit();
    d_->applied = false;
    d_->unknownSave.reset();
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
    d.applied = false;
    d.unknownSave.reset();
    d.readValuesRow = kNoRow;
    if (d.cur != kNoRow && d.cur >= d.rows.size()) d.cur = d.cache.priorLive(d.rows.size());
    reRead();
}

} // namespace ax1
