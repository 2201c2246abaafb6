// A few operators at once for a few seconds (operator_child, each a process of its own), every one
// adding one to the VOLUME of rows picked at random and saving as the window does. On PostgreSQL
// they go through a proxy that cuts the connection at every tenth COMMIT (before the server gets
// it, and once it has committed, in turn) and, for a while in the middle, refuses new connections.
// The table is the ground truth: the counters' sum and an audit trigger's record of every update.
// Every increment an operator was told is saved is in the table once, none it was not told so is,
// and no update made two increments one (each took a counter from n to n + 1).
#include "save_fixture.h"

#include "common/tcp_proxy.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ax1::test {
namespace {

constexpr int kOperators = 4;
constexpr int kRows = 8;
constexpr double kSeconds = 3.0;

// What one operator said at its end (see operator_child.cpp).
struct Tally {
    long saved = 0, refused = 0, notWritten = 0, unknown = 0, earlier = 0, unreachable = 0,
         pending = 0, tries = 0;
};

// operator_child started with its standard output on a pipe; finish() reads its one line.
class Operator {
public:
    explicit Operator(int seed) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string seconds = std::to_string(kSeconds), seedText = std::to_string(seed),
                          rows = std::to_string(kRows);
        std::vector<char*> argv = {
            const_cast<char*>(AX1_OPERATOR_CHILD), const_cast<char*>(seconds.c_str()),
            const_cast<char*>(seedText.c_str()), const_cast<char*>(rows.c_str()), nullptr};
        const int rc =
            posix_spawn(&pid_, AX1_OPERATOR_CHILD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + std::string(AX1_OPERATOR_CHILD));
    }
    ~Operator() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    // Waits for its end; false when it failed.
    bool finish(Tally& t, std::string& line) {
        char chunk[512];
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;)
            line.append(chunk, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::istringstream in(line);
        std::string word;
        in >> word >> t.saved >> word >> t.refused >> word >> t.notWritten >> word >> t.unknown >>
            word >> t.earlier >> word >> t.unreachable >> word >> t.pending >> word >> t.tries;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !in.fail();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class OperatorsLoad : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::PostgreSQL) {
            const PgAddress server = sharedPgServer();
            proxy = std::make_unique<TcpProxy>(server.host, server.port);
            PgAddress through = server;
            through.host = "127.0.0.1";
            through.port = proxy->port();
            db = std::make_unique<TestDatabase>(Backend::PostgreSQL, through);
            Entries entries = db->dsnEntries();
            entries.emplace_back("pqopt", "connect_timeout=1");
            db->config().writeDsn("AX1", entries);
            db->exec("CREATE TABLE G_AUDIT (OLD_V VARCHAR(6), NEW_V VARCHAR(6))");
            db->exec("CREATE FUNCTION g_audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "INSERT INTO G_AUDIT VALUES (OLD.VOLUME, NEW.VOLUME); RETURN NEW; END $$");
            db->exec("CREATE TRIGGER g_audit AFTER UPDATE ON G_DATA1 FOR EACH ROW EXECUTE "
                     "FUNCTION g_audit()");
        } else {
            db = std::make_unique<TestDatabase>(Backend::SQLite);
            db->exec("CREATE TABLE G_AUDIT (OLD_V VARCHAR(6), NEW_V VARCHAR(6))");
            db->exec("CREATE TRIGGER g_audit AFTER UPDATE ON G_DATA1 BEGIN INSERT INTO G_AUDIT "
                     "VALUES (old.VOLUME, new.VOLUME); END");
        }
        for (int i = 0; i < kRows; ++i) {
            char key[8];
            std::snprintf(key, sizeof key, "L%03d", i);
            db->exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('") + key +
                     "', 'load', '0')");
        }
    }
    void TearDown() override {
        db.reset();
        proxy.reset();
    }

    long number(const std::string& sql) { return std::stol(db->query(sql).at(0).at(0).value()); }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<TestDatabase> db;
};

TEST_P(OperatorsLoad, EveryIncrementToldSavedIsInTheTableOnceAndNoneIsMerged) {
    std::thread faults;
    if (proxy) {
        proxy->dropEveryCommit(10);
        faults = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            proxy->refuse(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            proxy->refuse(false);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Operator>> operators;
    for (int i = 0; i < kOperators; ++i)
        operators.push_back(std::make_unique<Operator>(1000 + i));
    Tally all;
    for (auto& o : operators) {
        Tally t;
        std::string line;
        EXPECT_TRUE(o->finish(t, line)) << line;
        all.saved += t.saved;
        all.refused += t.refused;
        all.notWritten += t.notWritten;
        all.unknown += t.unknown;
        all.earlier += t.earlier;
        all.unreachable += t.unreachable;
        all.pending += t.pending;
        all.tries += t.tries;
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (faults.joinable()) faults.join();
    if (proxy) proxy->dropEveryCommit(0);

    const long sum = number("SELECT SUM(CAST(VOLUME AS INTEGER)) FROM G_DATA1");
    const long updates = number("SELECT COUNT(*) FROM G_AUDIT");
    const long merged = number("SELECT COUNT(*) FROM G_AUDIT WHERE CAST(NEW_V AS INTEGER) <> "
                               "CAST(OLD_V AS INTEGER) + 1");
    std::printf("[operators load] %s: %d operators, %.1f s: %ld saves tried, %ld saved (%.0f/s), "
                "%ld refused as changed by another, %ld not written (kept, tried again), %ld "
                "outcomes unknown (%ld found written later), %ld server unreachable, %ld "
                "left pending; the table: sum %ld, %ld updates, %ld merged; commits cut %d "
                "before the server, %d after\n",
                backendName(GetParam()).c_str(), kOperators, took, all.tries, all.saved,
                static_cast<double>(all.saved) / took, all.refused, all.notWritten, all.unknown,
                all.earlier, all.unreachable, all.pending, sum, updates, merged,
                proxy ? proxy->droppedBefore() : 0, proxy ? proxy->droppedAfter() : 0);
    EXPECT_EQ(all.pending, 0);
    EXPECT_EQ(sum, all.saved) << "a save told otherwise than what the table holds";
    EXPECT_EQ(updates, all.saved);
    EXPECT_EQ(merged, 0) << "two increments made one";
    // The run was one of races and faults.
    EXPECT_GT(all.saved, 20);
    EXPECT_GT(all.refused, 0);
    if (proxy) {
        EXPECT_GT(proxy->droppedBefore(), 0);
        EXPECT_GT(proxy->droppedAfter(), 0);
        EXPECT_GT(all.notWritten, 0);
    }
    RecordProperty("saved", static_cast<int>(all.saved));
}

AX1_INSTANTIATE_BOTH_BACKENDS(OperatorsLoad);

} // namespace
} // namespace ax1::test
