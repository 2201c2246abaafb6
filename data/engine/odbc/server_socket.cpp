/*
 * Finds which of the process's descriptors is the TCP connection between two given ends, and later
 * confirms that the descriptor still is that connection. The search walks /proc/self/fd, asks the
 * kernel for both ends of each socket, and compares them as port and normalized address text. The
 * raw addresses stored by the search are what the later check compares, so a caller should make
 * that check right before using the descriptor.
 */
#include "data/engine/odbc/server_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ax1::odbc {

namespace {

// The address of a socket end as text, an IPv4 address given as IPv6 in its IPv4 form.
std::optional<SocketEnd> endOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
        return SocketEnd{text, ntohs(a.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, a.sin6_addr.s6_addr + 12, sizeof v4);
            if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
        } else if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text) == nullptr) {
            return std::nullopt;
        }
        return SocketEnd{text, ntohs(a.sin6_port)};
    }
    return std::nullopt;
}

// The same address, however it is written.
std::string canonical(const std::string& address) {
    constexpr const char* mapped = "::ffff:";
    if (address.rfind(mapped, 0) == 0 && address.find('.') != std::string::npos)
        return address.substr(std::strlen(mapped));
    // Parsing and printing again leaves one spelling: 0:0:0:0:0:0:0:1 and ::1 both give ::1. Text
    // that does not parse as IPv6, such as dotted IPv4, is compared as it stands.
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) return text;
    }
    return address;
}

bool sameEnd(const std::optional<SocketEnd>& a, const SocketEnd& b) {
    return a && a->port == b.port && canonical(a->address) == canonical(b.address);
}

// Fails for a socket with no peer, such as a listening one, which drops it from the search.
bool ends(int fd, ServerSocket& out) {
    out.fd = fd;
    out.localLength = sizeof out.local;
    out.peerLength = sizeof out.peer;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&out.local), &out.localLength) == 0 &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&out.peer), &out.peerLength) == 0;
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { closedir(d); }
};

} // namespace

std::optional<ServerSocket> findServerSocket(const SocketEnd& client, const SocketEnd& server) {
    if (client.port <= 0 || server.port <= 0) return std::nullopt;
    const std::unique_ptr<DIR, CloseDir> dir(opendir("/proc/self/fd"));
    if (!dir) return std::nullopt;
    const int own = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this directory
        // listing itself uses.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        ServerSocket found;
        if (!ends(static_cast<int>(fd), found)) continue;
        if (sameEnd(endOf(found.local), client) && sameEnd(endOf(found.peer), server)) return found;
    }
    return std::nullopt;
}

bool stillTheSame(const ServerSocket& socket) {
    ServerSocket now;
    if (socket.fd < 0 || !ends(socket.fd, now)) return false;
    // Equal lengths come first, so that both comparisons cover just the bytes the kernel filled
    // in.
    return now.localLength == socket.localLength && now.peerLength == socket.peerLength &&
           std::memcmp(&now.local, &socket.local, socket.localLength) == 0 &&
           std::memcmp(&now.peer, &socket.peer, socket.peerLength) == 0;
}

} // namespace ax1::odbc
