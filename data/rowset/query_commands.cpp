/*
 * Carries out the editing and moving commands on the current row. A move first settles an open
 * edit through leavingRowCheck, then sets the row number in d_->cur, reloads curValues with
 * loadCurrent and tells the linked data sources. Posted values go to the change cache when updates
 * are cached and straight into the rows otherwise. Commands that depend on the full result wait
 * for the background read before they touch the edit, so a wait that is given up leaves the edit
 * open.
 */
#include "data/rowset/query.h"

#include "data/rowset/query_impl.h"

#include <limits>

namespace ax1 {

// ---------------------------------------------------------------------------------------------
// Editing and moving

void TQuery::leavingRowCheck() {
    checkActive();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) {
        // The controls write their values back first, which may set modified_ through
        // setCurrentValue, so the flag is tested only afterwards. An error from post leaves this
        // method and stops the move that called it.
        notifyUpdateData();
        if (modified_)
            post();
        else
            cancel();
    }
}

void TQuery::edit() {
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) return;
    // Without a row to edit, the call turns into an insert. A closed row set takes this path too,
    // and the checkActive inside append's leavingRowCheck refuses it.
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
    // The new row is numbered one past the last row: with rows 0 to 9 it is 10. Taken before all
    // rows were read, that number would collide with one still arriving. loadCurrent leaves
    // curValues alone for such a number, so values being entered survive it.
    d_->cur = d_->rows.size();
    d_->curValues.assign(fields_.size(), Value{});
    setState(DataSetState::dsInsert);
    modified_ = false;
    notifyDataSetChanged();
}

void TQuery::post() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw rowSetError(name_, "Dataset not in edit or insert mode");
    notifyUpdateData();
    postWritten();
}

void TQuery::postWritten() {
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
        // readValue keeps a copy of the row it last read; forgetting which row that was makes it
        // fetch the replaced values.
        d.readValuesRow = kNoRow;
    }
    setState(DataSetState::dsBrowse);
    reRead();
}

void TQuery::cancel() {
    if (state_ == DataSetState::dsEdit) {
        setState(DataSetState::dsBrowse);
        reRead();
    } else if (state_ == DataSetState::dsInsert) {
        // The dropped row was never stored, so the current row becomes the last live one, or none
        // if there is none.
        d_->cur = d_->cache.priorLive(d_->rows.size());
        setState(DataSetState::dsBrowse);
        reRead();
    }
}

void TQuery::reRead() {
    Impl& d = *d_;
    if (d.cur == kNoRow) {
        d.cur = d.cache.nextLive(0);
    } else if (!d.cache.live(d.cur)) {
        // When the current row is no longer live, the next live row takes its place, or the one
        // before it at the end of the set.
        size_t at = d.cache.nextLive(d.cur);
        if (at == kNoRow) at = d.cache.priorLive(d.cur);
        d.cur = at;
    }
    loadCurrent();
    notifyDataSetChanged();
}

void TQuery::next() {
    leavingRowCheck();
    if (d_->cur != kNoRow) {
        // May wait for rows still being read. With no row further on, the current row stays, and
        // the links still hear scrolled.
        const size_t at = d_->nextLiveAwaiting(d_->cur + 1);
        if (at != kNoRow) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::prior() {
    leavingRowCheck();
    if (d_->cur != kNoRow) {
        const size_t at = d_->cache.priorLive(d_->cur);
        if (at != kNoRow) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::first() {
    leavingRowCheck();
    if (d_->cur != kNoRow) d_->cur = d_->cache.nextLive(0);
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::last() {
    d_->awaitAllRows();
    leavingRowCheck();
    if (d_->cur != kNoRow) d_->cur = d_->cache.priorLive(d_->rows.size());
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

bool TQuery::findText(const TField& field, bool afterCurrent,
                      const std::function<int(std::string_view)>& rank) {
    d_->awaitAllRows();
    leavingRowCheck();
    Impl& d = *d_;
    if (d.cur == kNoRow) return false;
    // From row 4 the search starts at row 5 when afterCurrent is set, else at row 4 itself. Even
    // when nothing matches, an open edit has already been posted or cancelled.
    const size_t found = d.cache.findText(static_cast<size_t>(field.index()),
                                          afterCurrent ? d.cur + 1 : d.cur, rank);
    if (found == kNoRow) return false;
    d.cur = found;
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
    return true;
}

int TQuery::recordCount() const {
    checkActive();
    d_->awaitAllRows(); // the count is that of every row
    // An unposted new row is not in the cache yet, so it is added here: 10 live rows count as 11
    // during an insert. A count too large for int gives -1.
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
    if (d.cur == kNoRow) return;
    const size_t at = d.cur;
    if (cachedUpdates_)
        d.cache.remove(at);
    else
        d.cache.drop(at);
    // After row 4 is deleted, the search runs from row 5 on, then back below 4. If no row is left,
    // cur is kNoRow and loadCurrent clears the values.
    size_t next = d.nextLiveAwaiting(at + 1);
    if (next == kNoRow) next = d.cache.priorLive(at);
    d.cur = next;
    loadCurrent();
    notifyDataSetChanged();
}

} // namespace ax1
