/*
 * Relays bytes between a database client and a server, and cuts a connection at a chosen COMMIT.
 * The constructor opens the listening socket and starts the accept thread, which pairs each
 * accepted client with its own server connection and hands both to a relay thread. The relay looks
 * for a COMMIT in what the client sends and asks dropThisCommit whether to cut there. Test threads
 * steer this through the armed drop and the interval, both under the mutex, and through atomic
 * flags and counters. One pipe wakes all the threads when the proxy is destroyed.
 */
#include "common/tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace ax1::test {

namespace {

// The simple query "COMMIT" of PostgreSQL's protocol: 'Q', its length (4 + 7), the text.
bool holdsCommit(std::string_view bytes) {
    // The length 12 (1 + 4 + 7) is given because the bytes hold zeros, at which a plain C string
    // would end. The literal is in two pieces because "C" is a hex digit and would be read as part
    // of \x0b.
    static const std::string kCommit("Q\0\0\0\x0b"
                                     "COMMIT\0",
                                     12);
    return bytes.find(kCommit) != std::string_view::npos;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a peer that has gone an
// error here instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Tries the first IPv4 address found; -1 when the name cannot be resolved or the connection is not
// made.
int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

// The port is left zero, so the system picks a free one and getsockname reads it back. The thread
// starts last, once the sockets and the port it works beside are set.
TcpProxy::TcpProxy(std::string serverHost, std::string serverPort)
    : host_(std::move(serverHost)), serverPort_(std::move(serverPort)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: pipe");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("proxy: cannot listen: ") + std::strerror(errno));
    port_ = std::to_string(ntohs(address.sin_port));
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The flag is set before the byte is written, so a thread that wakes sees it. No one reads the
// byte: the pipe stays readable and wakes every poll. The acceptor is joined first, as it alone
// adds to relays_; the descriptors are closed once no thread polls them.
TcpProxy::~TcpProxy() {
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    acceptor_.join();
    for (std::thread& t : relays_)
        t.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void TcpProxy::dropNextCommit(Drop how) {
    const std::lock_guard lock(mutex_);
    armed_ = true;
    armedHow_ = how;
}

void TcpProxy::dropEveryCommit(int every) {
    const std::lock_guard lock(mutex_);
    every_ = every;
}

// Every COMMIT is counted, and an armed drop goes before the interval. With every_ at 3 and
// nothing armed, COMMIT 3 is dropped before the server, 6 after its answer, 9 before it again.
bool TcpProxy::dropThisCommit(Drop& how) {
    const int seen = ++commits_;
    const std::lock_guard lock(mutex_);
    if (armed_) {
        armed_ = false;
        how = armedHow_;
        return true;
    }
    if (every_ > 0 && seen % every_ == 0) {
        how = nextAfter_ ? Drop::AfterTheServerAnswered : Drop::BeforeTheServer;
        nextAfter_ = !nextAfter_;
        return true;
    }
    return false;
}

void TcpProxy::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (stopping_) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (refusing_) {
            close(client);
            continue;
        }
        // When the server cannot be reached the client is closed too, so it sees a lost connection
        // and not a silent one.
        const int server = connectTo(host_, serverPort_);
        if (server < 0) {
            close(client);
            continue;
        }
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        relays_.emplace_back([this, client, server] { relay(client, server); });
    }
}

void TcpProxy::relay(int client, int server) {
    char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (stopping_) break;
        // Any event counts, not POLLIN alone: after a hangup or an error recv returns 0 or less,
        // which ends the relay.
        if (fds[0].revents != 0) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            Drop how = Drop::BeforeTheServer;
            if (holdsCommit({buffer, static_cast<size_t>(n)}) && dropThisCommit(how)) {
                if (how == Drop::AfterTheServerAnswered) {
                    // The COMMIT reaches the server; its answer does not reach the client.
                    if (sendAll(server, buffer, static_cast<size_t>(n))) {
                        // Waits up to 5 seconds for the answer and discards it, so that the server
                        // has had its time to commit before the connection goes.
                        pollfd answer = {server, POLLIN, 0};
                        if (poll(&answer, 1, 5000) > 0)
                            (void)recv(server, buffer, sizeof buffer, 0);
                    }
                    ++droppedAfter_;
                } else {
                    ++droppedBefore_;
                }
                break;
            }
            if (!sendAll(server, buffer, static_cast<size_t>(n))) break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (!sendAll(client, buffer, static_cast<size_t>(n))) break;
        }
    }
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
    close(client);
    close(server);
}

} // namespace ax1::test
