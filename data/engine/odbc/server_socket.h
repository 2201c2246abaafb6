// The TCP connection of a driver's connection to its server, found among the process's open
// sockets by the addresses both ends see, so that another thread can break it (shutdown) while a
// call of the driver waits on it. A driver never hands out its socket; the server tells the
// addresses (PostgreSQL: inet_client_addr() and the like). Private to the data layer.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace ax1::odbc {

// One end of a TCP connection: an address as text (IPv4 dotted, or IPv6) and a port.
struct SocketEnd {
    std::string address;
    int port = 0;
};

// An open socket of the process and the two ends it connects.
struct ServerSocket {
    int fd = -1;
    sockaddr_storage local{};
    socklen_t localLength = 0;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
};

// The socket of the process whose own end is `client` and whose other end is `server`, or none.
// An IPv4 address given as IPv6 (::ffff:a.b.c.d) matches its IPv4 form.
std::optional<ServerSocket> findServerSocket(const SocketEnd& client, const SocketEnd& server);

// Whether `socket.fd` still is that socket (the driver may have closed it, and the number been
// given to another file since).
bool stillTheSame(const ServerSocket& socket);

} // namespace ax1::odbc
