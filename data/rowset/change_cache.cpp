/*
 * Keeps pending edits, insertions and deletions as a layer over the row store, which holds the
 * values as read until a commit writes the new ones into it. A row's change is found through
 * entryOfRow_, whose value is an index into entries_; entries are switched off rather than erased
 * one by one, so these indices hold until the whole list is cleared. A deleted row enters dead_
 * but keeps its place in the store, so other rows keep their numbers. readCount_ parts the rows
 * read from those appended since, which decides whether a deletion has to be cached.
 */
#include "data/rowset/change_cache.h"

#include <algorithm>

namespace ax1 {

void ChangeCache::reset() {
    readCount_ = rows_.size();
    entries_.clear();
    activeCount_ = 0;
    entryOfRow_.clear();
    dead_.clear();
    insertedHere_.clear();
}

size_t ChangeCache::nextLive(size_t from) const {
    for (size_t i = from; i < rows_.size(); ++i)
        if (!dead_.contains(i)) return i;
    return npos;
}

size_t ChangeCache::priorLive(size_t before) const {
    // The bound is clipped to the store, so npos as `before` gives the last live row. The test
    // comes before the decrement: row 0 is still looked at, and `before` 0 ends at once.
    for (size_t i = std::min(before, rows_.size()); i-- > 0;)
        if (!dead_.contains(i)) return i;
    return npos;
}

// The pointer leads into entries_, so it holds only until add() grows that vector or the list is
// cleared.
ChangeCache::Entry* ChangeCache::entryOf(size_t row) {
    const auto it = entryOfRow_.find(row);
    if (it == entryOfRow_.end() || !entries_[it->second].active) return nullptr;
    return &entries_[it->second];
}

const ChangeCache::Change* ChangeCache::changeOf(size_t row) const {
    const auto it = entryOfRow_.find(row);
    if (it == entryOfRow_.end() || !entries_[it->second].active) return nullptr;
    return &entries_[it->second].change;
}

void ChangeCache::valuesOf(size_t row, std::vector<Value>& out) const {
    // A ukDelete change carries no values, so a deleted row gives its values as read.
    if (const Change* c = changeOf(row); c && c->kind != UpdateKind::ukDelete) {
        out = c->newValues;
        return;
    }
    rows_.values(row, out);
}

size_t ChangeCache::findText(size_t field, size_t from,
                             const std::function<int(std::string_view)>& rank) const {
    const size_t n = rows_.size();
    if (n == 0) return npos;
    if (from >= n) from = 0;
    // Steps from the start in wrapping order: with 5 rows and `from` 3, row 4 is at 4 - 3 = 1 and
    // row 1 at 1 + 5 - 3 = 3.
    const auto distance = [&](size_t row) { return row >= from ? row - from : row + n - from; };
    int bestRank = 0;
    size_t best = npos;
    const auto consider = [&](size_t row, int r) {
        if (r > bestRank || (r == bestRank && r > 0 && distance(row) < distance(best))) {
            bestRank = r;
            best = row;
        }
    };
    // The texts of the rows that have a change are their new values.
    for (const Entry& e : entries_) {
        if (!e.active || e.change.kind == UpdateKind::ukDelete) continue;
        const auto* text = std::get_if<std::string>(&e.change.newValues[field]);
        const auto* stored = std::get_if<StoredValue>(&e.change.newValues[field]);
        if (text)
            consider(e.change.row, rank(*text));
        else if (stored)
            consider(e.change.row, rank(stored->bytes));
    }
    // The rows as read, in the order of the search; a row with a change was looked at above.
    const bool anyDead = !dead_.empty();
    const bool anyChange = !entryOfRow_.empty();
    std::string_view text;
    for (size_t k = 0; k < n; ++k) {
        const size_t row = from + k < n ? from + k : from + k - n;
        if (!rows_.textOf(row, field, text)) continue;
        const int r = rank(text);
        // The rank is compared before the hash lookups, so only a row that can still win pays for
        // them. An equal rank nearer the start must pass, as `best` may be a changed row further
        // on, found by the first loop.
        if (r == 0 || r < bestRank || (r == bestRank && distance(row) > distance(best))) continue;
        if (anyDead && dead_.contains(row)) continue;
        if (anyChange && changeOf(row) != nullptr) continue;
        consider(row, r);
    }
    return best;
}

void ChangeCache::add(UpdateKind kind, size_t row, std::vector<Value> values) {
    entries_.push_back(Entry{Change{kind, row, std::move(values)}, true});
    ++activeCount_;
    // Replaces the index of an entry of this row that was switched off earlier, so the newest
    // entry counts.
    entryOfRow_[row] = static_cast<uint32_t>(entries_.size() - 1);
}

void ChangeCache::postEdit(size_t row, std::vector<Value> values) {
    if (Entry* e = entryOf(row))
        e->change.newValues = std::move(values); // keeps its kind
    else
        add(UpdateKind::ukModify, row, std::move(values));
}

size_t ChangeCache::postNew(std::vector<Value> values) {
    rows_.appendUnread();
    const size_t row = rows_.size() - 1;
    add(UpdateKind::ukInsert, row, std::move(values));
    return row;
}

void ChangeCache::remove(size_t row) {
    if (Entry* e = entryOf(row)) {
        if (e->change.kind == UpdateKind::ukInsert) {
            // The map still points at this entry; entryOf and changeOf take an inactive one as no
            // change.
            e->active = false;
            --activeCount_;
        } else {
            e->change.kind = UpdateKind::ukDelete;
            e->change.newValues.clear();
        }
    } else if (!appendedSinceCommit(row)) {
        add(UpdateKind::ukDelete, row, {});
    }
    dead_.insert(row);
}

void ChangeCache::drop(size_t row) {
    dead_.insert(row);
}

void ChangeCache::deactivate(size_t row) {
    const auto it = entryOfRow_.find(row);
    if (it == entryOfRow_.end()) return;
    Entry& e = entries_[it->second];
    if (e.active) {
        e.active = false;
        --activeCount_;
    }
    entryOfRow_.erase(it);
}

void ChangeCache::unpost(size_t row, const std::vector<Value>* previous) {
    Entry* e = entryOf(row);
    if (e == nullptr) return;
    if (previous != nullptr) {
        e->change.newValues = *previous;
        return;
    }
    deactivate(row);
    // A new row that the post placed: it stands last, unread.
    if (appendedSinceCommit(row) && row + 1 == rows_.size() && !rows_.isRead(row))
        rows_.truncate(row);
}

void ChangeCache::readAgain(size_t row, const std::vector<Value>& values) {
    rows_.replace(row, values);
    insertedHere_.erase(row);
}

void ChangeCache::dropChange(size_t row) {
    // The kind must be looked at before deactivate, which makes the change unfindable.
    if (const Change* c = changeOf(row); c && c->kind == UpdateKind::ukDelete) dead_.erase(row);
    deactivate(row);
}

void ChangeCache::forget(size_t row) {
    deactivate(row);
    // With no ukDelete entry behind it, this mark is not lifted by discard.
    dead_.insert(row);
}

std::vector<const ChangeCache::Change*> ChangeCache::applyOrder() const {
    std::vector<const Change*> order;
    order.reserve(activeCount_);
    for (const Entry& e : entries_)
        if (e.active) order.push_back(&e.change);
    const auto rank = [](UpdateKind k) {
        return k == UpdateKind::ukDelete ? 0 : k == UpdateKind::ukModify ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](const Change* a, const Change* b) {
        return rank(a->kind) != rank(b->kind) ? rank(a->kind) < rank(b->kind) : a->row < b->row;
    });
    return order;
}

void ChangeCache::commit() {
    for (const Entry& e : entries_) {
        // A deletion has no values to store; its row stays in dead_ when the entries are cleared
        // below.
        if (!e.active || e.change.kind == UpdateKind::ukDelete) continue;
        rows_.replace(e.change.row, e.change.newValues);
        if (e.change.kind == UpdateKind::ukInsert) insertedHere_.insert(e.change.row);
    }
    entries_.clear();
    activeCount_ = 0;
    entryOfRow_.clear();
    readCount_ = rows_.size();
}

void ChangeCache::commitWritten(const std::vector<Change>& written, size_t rowCount) {
    for (const Change& w : written) {
        Entry* e = entryOf(w.row);
        const auto done = [&] {
            if (e == nullptr) return;
            e->active = false;
            --activeCount_;
            entryOfRow_.erase(w.row);
        };
        if (w.kind == UpdateKind::ukDelete) {
            // Gone from the database; the row stays dead.
            if (e != nullptr && e->change.kind == UpdateKind::ukDelete) done();
            continue;
        }
        rows_.replace(w.row, w.newValues);
        if (w.kind == UpdateKind::ukInsert) insertedHere_.insert(w.row);
        if (e == nullptr) {
            // A row inserted then and deleted since (its insert simply dropped): the database
            // holds it now, so its deletion must go there.
            if (dead_.contains(w.row)) add(UpdateKind::ukDelete, w.row, {});
            continue;
        }
        if (e->change.kind == UpdateKind::ukDelete) continue;
        e->change.kind = UpdateKind::ukModify; // the row is in the database now
        // The values as read are now those written, so an equal change has nothing left to save; a
        // different one stays as an edit over them.
        if (e->change.newValues == w.newValues) done();
    }
    // Rows appended after that save still count as new: with readCount_ 10, `rowCount` 12 and 13
    // rows now, it becomes 12, and row 12 stays an unsaved one. It never moves back.
    readCount_ = std::max(readCount_, std::min(rowCount, rows_.size()));
}

void ChangeCache::discard() {
    // Only pending deletions still have an entry here; committed ones have none and so stay dead.
    for (const Entry& e : entries_)
        if (e.active && e.change.kind == UpdateKind::ukDelete) dead_.erase(e.change.row);
    // Indices about to be cut off must leave dead_ too, or a row appended later at the same index
    // would count as deleted.
    std::erase_if(dead_, [this](size_t row) { return row >= readCount_; });
    rows_.truncate(readCount_);
    entries_.clear();
    activeCount_ = 0;
    entryOfRow_.clear();
}

} // namespace ax1
