// The rest of a result, read on a thread of its own while the row set already shows the rows read
// first. Private to the data layer.
//
// The thread owns the source of the rows until the read ends; it reads blocks of rows into
// a store of its own and hands each block over under a lock, with the arena chunks the rows are
// stored in (the chunk still being filled follows at the end). The row set takes the rows handed
// over on its own thread, whenever it needs rows it does not hold yet, so its store is only ever
// touched by that thread. Nothing else may use the connection while the read runs: the row set
// waits for the end (or stops the read) before anything does; a read through the driver's
// connection holds it borrowed until its source has gone (odbc::Connection::borrow).
#pragma once

#include "data/rowset/row_source.h"
#include "data/rowset/row_store.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace ax1 {

class WorkProgress;

class BackgroundRead {
public:
    // Takes over the source, placed after the `alreadyRead` rows read into the row set's store
    // (of `codec`'s kinds), and starts reading the rest.
    BackgroundRead(std::unique_ptr<RowSource> source, size_t alreadyRead, const RowCodec& codec);
    // Stops the read (see stop()).
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Appends to `rows` the rows handed over since the last call (with their storage). True when
    // the read has ended and every row of it has been taken.
    bool takeRows(RowStore& rows);
    // The error that ended the read early, once; nullptr when none (or already taken).
    std::exception_ptr takeError();

    // Work that waits (see shell_hooks.h): until more than `count` rows have been read, or the
    // read has ended. Tells the count read so far; ends in ECancelled with `cancelledText` when
    // the operator cancels the wait (the read goes on).
    void waitBeyond(size_t count, WorkProgress& progress, const std::string& cancelledText);

    // Ends the read where it is: the rows read stay to be taken. Never throws, and never waits
    // for the engine: the source is stopped (its own connection dropped; a driver's fetch ends at
    // its next block, or, waiting for the server, is cancelled and its connection dropped when
    // the cancel has not ended it within kCancelBoundMs), and a thread that has not ended within
    // a few milliseconds is let go (off_thread.h): it ends on its own, holding all it touches.
    void stop() noexcept;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace ax1
