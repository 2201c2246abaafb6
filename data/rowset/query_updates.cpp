#include "data/rowset/query.h"

#include "data/core/messages.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query_impl.h"

#include <optional>
#include <utility>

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
    Impl& d = *d_;
    d.unposted.reset();
    d.storedAfterApply.clear();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) {
        // The post is remembered, so that a save that writes nothing can take it back.
        notifyUpdateData();
        Impl::Unposted undo{state_, d.cur, d.curValues, modified_, kNoRow, false, {}};
        if (state_ == DataSetState::dsEdit)
            if (const ChangeCache::Change* c = d.cache.changeOf(d.cur)) {
                undo.hadChange = true;
                undo.previous = c->newValues;
            }
        postWritten();
        undo.row = d.cur;
        if (cachedUpdates_) d.unposted = std::move(undo);
    } else if (state_ != DataSetState::dsBrowse) {
        post(); // the closed row set: fails as post does
    }
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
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
                      d.cache.insertedHere(order[i]->row), order[i]->row};
    }
    std::vector<std::vector<Value>> stored(order.size());
    // The statements run off the window's thread. An error of the update object is shown once
    // the work has stopped at it (no further change is handed over), then the apply ends in a
    // silent abort; a cancel ends it in ECancelled, and a conflict the check found in
    // ESaveConflict, both for the caller to tell.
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
                        d.applyingOld = &old[i];
                        updateObject_->apply(order[i]->kind);
                        d.applying = nullptr;
                        progress.setCount(static_cast<long>(i + 1),
                                          static_cast<long>(order.size()));
                    }
                    stopIfCancelled(progress, messages::kSavingCancelled);
                    updateObject_->afterApply(pending, stored);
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
    } catch (const ESaveConflict&) {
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
    for (size_t i = 0; i < order.size(); ++i)
        if (!stored[i].empty())
            d.storedAfterApply.emplace_back(order[i]->row, std::move(stored[i]));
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
    Impl& d = *d_;
    d.unposted.reset();
    const std::vector<std::pair<size_t, std::vector<Value>>> stored =
        std::exchange(d.storedAfterApply, {});
    d.cache.commit();
    d.applied = false;
    d.unknownSave.reset();
    // The rows the save wrote, as the table holds them.
    for (const auto& [row, values] : stored)
        if (d.cache.live(row)) d.cache.readAgain(row, values);
    d.readValuesRow = kNoRow; // the values as read are the committed ones now
    if (state_ == DataSetState::dsBrowse) reRead();
}

void TQuery::cancelUpdates() {
    cancel();
    if (!cachedUpdates_) throw rowSetError(name_, "Not in cached update mode");
    if (!active()) return;
    Impl& d = *d_;
    d.unposted.reset();
    d.storedAfterApply.clear();
    d.takeRead(/*rethrow=*/false); // the rows read so far count as read
    d.cache.discard();
    d.applied = false;
    d.unknownSave.reset();
    d.readValuesRow = kNoRow;
    if (d.cur != kNoRow && d.cur >= d.rows.size()) d.cur = d.cache.priorLive(d.rows.size());
    reRead();
}

void TQuery::keepUpdates() {
    if (!active()) return;
    Impl& d = *d_;
    d.applied = false; // rolled back: nothing of the apply is in the table
    d.storedAfterApply.clear();
    std::optional<Impl::Unposted> undo = std::exchange(d.unposted, std::nullopt);
    if (!undo) return;
    d.cache.unpost(undo->row, undo->hadChange ? &undo->previous : nullptr);
    d.cur = undo->cur;
    d.curValues = std::move(undo->values);
    d.readValuesRow = kNoRow;
    setState(undo->state);
    modified_ = undo->modified;
    notifyDataSetChanged();
}

void TQuery::resolveConflicts(const std::vector<RowConflict>& conflicts,
                              const std::vector<ConflictChoice>& choices) {
    leavingRowCheck();
    Impl& d = *d_;
    d.awaitAllRows(); // a change kept as a new row stands after every row
    d.unposted.reset();
    d.storedAfterApply.clear();
    for (size_t i = 0; i < conflicts.size() && i < choices.size(); ++i) {
        const RowConflict& c = conflicts[i];
        const ConflictChoice choice = choices[i];
        if (choice == ConflictChoice::decideLater) continue;
        const ChangeCache::Change* change = d.cache.changeOf(c.row);
        if (change == nullptr || change->kind != c.kind) continue;
        if (c.gone) {
            // Nothing of the row is left in the table: it leaves the rows; a modification kept
            // comes back as a new row of the values typed.
            std::optional<std::vector<Value>> typed;
            if (choice == ConflictChoice::keepMine && c.kind == UpdateKind::ukModify)
                typed = change->newValues;
            d.cache.forget(c.row);
            if (typed) {
                const size_t at = d.cache.postNew(std::move(*typed));
                if (d.cur == c.row) d.cur = at;
            }
        } else if (choice == ConflictChoice::keepMine) {
            d.cache.readAgain(c.row, c.stored);
        } else {
            d.cache.dropChange(c.row);
            d.cache.readAgain(c.row, c.stored);
        }
    }
    d.readValuesRow = kNoRow;
    reRead();
}

} // namespace ax1
