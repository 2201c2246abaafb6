// Reading the row set's query through the database's own client library (the SQLite C API,
// libpq) instead of through the ODBC driver, into the same row store with the same bytes: every
// value is made into the very text the shipped driver would hand over for it (its quirks
// included) and encoded by the same rules (stored_forms.h) as ResultReader does; every column is
// described as the driver would describe it.
//
// Only the two shipped drivers have one (the SQLite3 driver libsqlite3odbc.so, the PostgreSQL
// Unicode driver psqlodbcw.so), and only with settings whose every effect on the values, names
// and types read is known here: their profiles (data/drivers/) make the Settings the read is made
// with. Anything else means no native path: the caller then reads through ODBC. Private to the
// data layer.
#pragma once

#include "data/engine/native/native_settings.h"
#include "data/engine/odbc/odbc.h"
#include "data/rowset/row_store.h"
#include "data/values/value_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ax1::native {

// The question both connections answer alike only when they are on the same database: SQLite
// the main database's file; PostgreSQL the database, the user, the server (its address, port
// and start time) and the search path the session settings left.
const char* identityQuery(Engine engine);

// A column of the result to read into the store: its index in columns() (from 0) and the kind of
// the field that reads it.
struct ReadColumn {
    size_t index = 0;
    FieldKind kind = FieldKind::String;
};

// The result of one query, read through the library on a connection of its own (closed with the
// reader). Used by one thread at a time; cancel() from any thread.
class NativeReader {
public:
    // A reader on the settings; nothing is connected yet, but cancel() works from now on.
    static std::unique_ptr<NativeReader> create(const Settings& settings);

    // Connects and runs `query`. False when the native connection cannot be made or the result
    // holds a column the native path cannot describe exactly: the caller reads through ODBC,
    // which reports as it does today. Throws EDBEngineError with the library's message when the
    // query fails or is cancelled; SQLite's records look like its driver's ("[SQLite]...", the
    // native code: 5 for a busy database), PostgreSQL's carry the server's SQLSTATE.
    virtual bool open(const std::string& query) = 0;
    // Makes the connection ahead of open (which then only runs the query): false when it cannot
    // be made. Throws as open does when cancelled. Readers that connect at once do it in open.
    virtual bool connect() { return true; }
    // What the driver's connection answered to identityQuery: open reads only when this
    // connection answers the same (empty: not compared). Set before open.
    void setIdentity(std::string identity) { identity_ = std::move(identity); }

    virtual ~NativeReader() = default;
    NativeReader(const NativeReader&) = delete;
    NativeReader& operator=(const NativeReader&) = delete;

    // After open: every result column as odbc::Statement::describe gives it through the driver
    // (name, SQL type, size; the decimal digits are not reproduced).
    const std::vector<odbc::Statement::Column>& columns() const { return columns_; }

    // Appends up to maxRows rows to `rows` (reset to the kinds of `columns`, the same columns on
    // every call), encoded as ResultReader encodes them. False once the end of the result is
    // reached. Throws EDBEngineError with the library's message.
    virtual bool readBlock(const std::vector<ReadColumn>& columns, RowStore& rows,
                           size_t maxRows) = 0;

    // Stops an open or a read blocked in the library; it then throws. Callable from another
    // thread while the reader lives, also before the open. Never waits: PostgreSQL's cancel
    // request goes to the server from a thread of its own.
    virtual void cancel() noexcept = 0;
    // cancel(), and the reader's connection broken at once (a read waiting for a server that
    // does not answer then ends), as functions any thread may call at any time, also once the
    // reader has gone (they then do nothing). Neither waits.
    // The dropper answers true (a connection of the library's can be broken under its read).
    virtual std::function<void()> canceller() const = 0;
    virtual std::function<bool()> dropper() const = 0;

protected:
    NativeReader() = default;
    std::vector<odbc::Statement::Column> columns_;
    std::string identity_;
};

// A reader whose connection is made on a thread of its own from the moment it is created, so
// that it is made while the driver's connection is made. take() waits for it and gives the
// reader, connected, or nullptr when the connection could not be made; the destructor cancels,
// drops the connection and waits (a slice of the connect's polling, or a statement of the
// session's set-up, which the drop ends). Only for settings that earlyConnectable accepts.
class ConnectingReader {
public:
    explicit ConnectingReader(const Settings& settings);
    ~ConnectingReader();
    ConnectingReader(const ConnectingReader&) = delete;
    ConnectingReader& operator=(const ConnectingReader&) = delete;

    void wait();                          // until the connection is made or given up
    std::unique_ptr<NativeReader> take(); // after wait (it waits too), once
    void cancel() noexcept;               // from any thread, at any time; never waits

private:
    std::unique_ptr<NativeReader> reader_;
    std::function<void()> cancel_; // the reader's, valid after take
    std::function<bool()> drop_;
    bool connected_ = false;
    std::thread thread_;
};

// Whether the settings' connection can be made ahead: a PostgreSQL connection whose every host
// is an address, a socket folder or localhost (a host name to look up could keep the thread in
// the system's resolver, which no cancel stops).
bool earlyConnectable(const Settings& settings);

} // namespace ax1::native
