// A TCP proxy on 127.0.0.1 in front of a PostgreSQL server, for the tests of a connection that
// goes at a chosen moment: it passes everything on both ways and, when told, drops a connection
// at the COMMIT its client sends (the simple query "COMMIT"), either before the message reaches
// the server or once the server has answered it (the answer not passed on: the server committed,
// the client never hears so); and it can refuse new connections for a while (the server
// unreachable).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ax1::test {

class TcpProxy {
public:
    // Listens at once; throws std::runtime_error when it cannot.
    TcpProxy(std::string serverHost, std::string serverPort);
    ~TcpProxy(); // drops every connection and stops
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    const std::string& port() const { return port_; }

    enum class Drop { BeforeTheServer, AfterTheServerAnswered };
    // The next COMMIT, on any connection, drops its connection in that way.
    void dropNextCommit(Drop how);
    // Every `every`-th COMMIT drops its connection, the two ways in turn (0: none).
    void dropEveryCommit(int every);
    // While on, a new connection is closed as soon as it is accepted.
    void refuse(bool on) { refusing_ = on; }

    // COMMITs dropped in each way so far, and COMMITs seen.
    int droppedBefore() const { return droppedBefore_; }
    int droppedAfter() const { return droppedAfter_; }
    int commitsSeen() const { return commits_; }

private:
    void acceptLoop();
    void relay(int client, int server);
    // What to do with a COMMIT just seen: false to pass it on.
    bool dropThisCommit(Drop& how);

    std::string host_, serverPort_, port_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // written to when the proxy stops
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<int> droppedBefore_{0}, droppedAfter_{0}, commits_{0};
    std::mutex mutex_;
    bool armed_ = false;
    Drop armedHow_ = Drop::BeforeTheServer;
    int every_ = 0;
    bool nextAfter_ = false;
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

} // namespace ax1::test
