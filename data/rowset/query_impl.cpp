/*
 * Feeds the row store from the background read on demand, so a caller waits only when it needs
 * rows that have not arrived. Every wait ends in a hand-over on the calling thread, after which
 * the store, the cache and the position agree.
 */
#include "data/rowset/query_impl.h"

#include "data/core/messages.h"
#include "data/hooks/shell_hooks.h"

#include <exception>

namespace ax1 {

void TQuery::Impl::takeRead(bool rethrow) {
    if (!rest) return;
    const bool ended = rest->takeRows(rows);
    cache.rowsRead();
    if (!ended) return;
    // Taken before the reader is destroyed; with `rest` already null at the throw, a later call
    // returns at once.
    const std::exception_ptr error = rest->takeError();
    rest.reset();
    if (error && rethrow) std::rethrow_exception(error);
}

void TQuery::Impl::awaitRows(size_t count) {
    takeRead();
    // With 10 rows held and a count of 10, this waits for an eleventh.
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

size_t TQuery::Impl::nextLiveAwaiting(size_t from) {
    for (;;) {
        const size_t at = cache.nextLive(from);
        if (at != kNoRow || !rest) return at;
        awaitRows(rows.size());
    }
}

void TQuery::Impl::clear() {
    rest.reset(); // stopped: the rows read go with the store
    rows.clear();
    cache.reset();
    cur = kNoRow;
    curValues.clear();
    applying = nullptr;
    applied = false;
    unknownSave.reset();
    readValuesRow = kNoRow;
    unposted.reset();
    storedAfterApply.clear();
}

} // namespace ax1
