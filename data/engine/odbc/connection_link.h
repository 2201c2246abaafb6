// What threads other than a connection's owner share with it (see Connection): the handles a
// cancel may give the driver, those left to free later, the socket to drop, the borrowers.
// Private to the ODBC layer (connection.cpp, statement.cpp).
#pragma once

#include "data/engine/odbc/server_socket.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ax1::odbc {

// Whether nothing has come in on the socket for half a second.
bool silent(int fd) noexcept;

namespace detail {

// What threads other than the connection's owner touch, under one lock: the handles a cancel may
// give the driver, the handles left to free later, the socket to drop, the borrowers. Shared
// with the cancellers, droppers and borrowers, so that it outlives the Connection object (and
// the connection) for as long as one of them still runs.
struct Link {
    std::mutex mutex;
    std::condition_variable changed;
    bool server = false;        // handles let go outside work are freed later (setServer)
    std::vector<SQLHSTMT> live; // statement handles a cancel may use
    int cancelling = 0;         // SQLCancel calls under way
    std::vector<SQLHSTMT> freeLater;
    // A disconnect met a cancel under way: the last cancel to return frees these handles and
    // disconnects.
    std::vector<SQLHSTMT> leftStatements;
    SQLHDBC leftConnection = SQL_NULL_HDBC;
    bool leftConnected = false;
    std::optional<ServerSocket> socket;
    std::atomic<bool> dropped{false};
    int borrowers = 0;

    // Breaks the connection now (no call of the driver may be reading from it).
    void dropLocked() noexcept {
        dropped = true;
        if (socket && stillTheSame(*socket)) ::shutdown(socket->fd, SHUT_RDWR);
    }
    // Breaks it only while the server has sent nothing for a while, so never under a call of
    // the driver that is reading an answer coming in (psqlODBC can crash when its connection
    // breaks mid-answer); a call waiting for a server that does not answer is not. False while
    // data still comes: asked again later. True when dropped, or there is no socket to drop.
    bool dropIfSilentLocked() noexcept {
        if (!socket || !stillTheSame(*socket)) return true;
        if (!silent(socket->fd)) return false;
        dropLocked();
        return true;
    }
};

} // namespace detail

// A link for a connection (`server`: see Connection::setServer).
std::shared_ptr<detail::Link> newLink(bool server);
// SQLCancel of `stmt` while it is a live handle of the link's connection; the last cancel to
// return frees what a disconnect left to it.
void cancelStatement(detail::Link& link, SQLHSTMT stmt) noexcept;
void freeStatementHandles(const std::vector<SQLHSTMT>& handles) noexcept;

} // namespace ax1::odbc
