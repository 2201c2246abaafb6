// A save of many rows whose process is killed with SIGKILL in the middle: the database keeps all
// of it or none of it. The save runs in save_child; it says how far it got and, at a chosen
// point, waits there to be killed (or goes on, and is killed wherever it then is).
#include "save_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ax1::test {
namespace {

constexpr int kRows = 5000;

// save_child with its standard output on a pipe; killed with SIGKILL when the object goes.
class SaveChild {
public:
    explicit SaveChild(const std::string& stop) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string rows = std::to_string(kRows);
        std::vector<char*> argv = {const_cast<char*>(AX1_SAVE_CHILD),
                                   const_cast<char*>(rows.c_str()), const_cast<char*>(stop.c_str()),
                                   nullptr};
        // The child inherits ODBCINI and ODBCSYSINI: the same data source "AX1".
        const int rc = posix_spawn(&pid_, AX1_SAVE_CHILD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            close(out_);
            throw std::runtime_error("cannot start " + std::string(AX1_SAVE_CHILD));
        }
    }
    ~SaveChild() {
        kill();
        close(out_);
    }
    SaveChild(const SaveChild&) = delete;
    SaveChild& operator=(const SaveChild&) = delete;

    // The next line the child prints; empty when it ended or said nothing for a minute.
    std::string readLine() {
        std::string line;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 60'000) <= 0) return {};
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // SIGKILL, and the exit status collected; true when the signal was what ended it.
    bool kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class KilledSave : public DbTest {
protected:
    long newRows() {
        return std::stol(
            query("SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO LIKE 'K%'").at(0).at(0).value());
    }

    // PostgreSQL rolls the killed client's transaction back once its server process sees the
    // connection gone; wait until that process has let go of the table.
    void waitForTheServerToLetGo() {
        if (backend() != Backend::PostgreSQL) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string locks = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = "
                                  "l.relation JOIN pg_namespace n ON n.oid = c.relnamespace "
                                  "WHERE n.nspname = '" +
                                  db().location() + "' AND l.pid <> pg_backend_pid()";
        while (query(locks).at(0).at(0) != "0") {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server kept the locks";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST_P(KilledSave, TheTableHoldsAllOfTheSaveOrNoneOfIt) {
    insertSampleRows();
    const Rows before = tableContents(db());

    // A save run to its end, for the number of its engine calls.
    long calls = 0;
    {
        SaveChild child("none");
        ASSERT_EQ(child.readLine(), "ready");
        const std::string done = child.readLine();
        ASSERT_EQ(done.rfind("done ", 0), 0u) << done;
        calls = std::stol(done.substr(5));
        ASSERT_GT(calls, kRows); // at least a run of its statement a row
        child.kill();
    }
    ASSERT_EQ(newRows(), kRows);

    struct Case {
        std::string stop;
        std::string said; // what the child says where it stops
        enum { None, All, Either } outcome;
    };
    const std::vector<Case> cases = {
        {"call:3", "at 3", Case::None}, // the first statement's first calls
        {"call:" + std::to_string(calls / 2), "at " + std::to_string(calls / 2), Case::None},
        {"applied", "applied", Case::None}, // every row sent, the commit not yet
        {"committed", "committed", Case::All},
        // Killed wherever it is a moment after it said so.
        {"go:" + std::to_string(calls / 3), "at " + std::to_string(calls / 3), Case::Either},
        {"go:" + std::to_string(calls - 4), "at " + std::to_string(calls - 4), Case::Either},
    };
    int killed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        freshTable(db());
        {
            SaveChild child(c.stop);
            ASSERT_EQ(child.readLine(), "ready");
            ASSERT_EQ(child.readLine(), c.said);
            if (child.kill()) ++killed;
        }
        db().closeDirect();
        waitForTheServerToLetGo();
        if (HasFatalFailure()) return;
        const long n = newRows();
        const Rows after = tableContents(db());
        const bool none = c.outcome == Case::None || (c.outcome == Case::Either && n == 0);
        if (none) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(n, kRows);
            EXPECT_EQ(after.size(), before.size() + kRows);
        }
        std::printf("[killed save] %s, %s: %s\n", backendName(backend()).c_str(), c.stop.c_str(),
                    none ? "none of it" : "all of it");
    }
    RecordProperty("kills", killed);
    EXPECT_EQ(killed, static_cast<int>(cases.size()));
}

AX1_INSTANTIATE_BOTH_BACKENDS(KilledSave);

} // namespace
} // namespace ax1::test
