// The embedded database refusing a save for real: its file locked by another connection's write
// transaction, the file read-only, the database full, the disk full at the commit. Each save
// fails cleanly: the driver's text reported, the save failure message, nothing of the save in
// the file, the program still up.
#include "save_fixture.h"
#include "ui/form1_fixture.h"

#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace ax1::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SQLiteFaults : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        fixTheClock();
    }
    void TearDown() override {
        setLocalClock({});
        Form1Test::TearDown();
    }

    // Shows the window; any box its activation brings up fails the test (and is closed).
    void showQuietly() {
        BoxWatcher boxes;
        showForm();
        for (const SeenBox& b : boxes.boxes)
            ADD_FAILURE() << "box at activation: " << b.text.toStdString();
    }

    // Clicks "確定"; returns the texts of the boxes it brought up.
    QStringList save() {
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        QStringList texts;
        for (const SeenBox& b : boxes.boxes)
            texts << b.text;
        return texts;
    }

    // After a failed save: the window up, the row set open on the rows as read, nothing cached.
    void expectCleanFailure(const Rows& before) {
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->Query1.active());
        EXPECT_EQ(form->Query1.state(), DataSetState::dsBrowse);
        EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
        EXPECT_EQ(rowSetRows(*form), tableRows(before));
        EXPECT_EQ(tableContents(db()), before);
    }

    ProgramErrorReport errorReport;
};

// The DSN's busy timeout (Timeout=2000): the driver waits for a lock up to about twice that.
constexpr auto kBusyTimeout = std::chrono::milliseconds(2000);

// Another connection holds a write transaction (BEGIN IMMEDIATE and a write, kept open). The
// save waits for the lock within the bound, then the driver gives up with "database is locked"
// (native 5): a reason that passes, so nothing is written, every change stays and the reason is
// shown. Once the other transaction ends, the next click saves the same changes.
TEST_P(SQLiteFaults, ALockedFileFailsTheSaveWithinTheBusyTimeoutKeepingTheChangesForALaterSave) {
    insertSampleRows();
    const Rows before = tableContents(db());
    auto locker = db().connectDirect();
    runQuery(*locker, "BEGIN IMMEDIATE");
    runQuery(*locker, "UPDATE G_DATA1 SET BATCH = 'LOCK' WHERE ORDER_NO = 'A0004'");

    showQuietly();
    makeMixedCache(*form);
    const auto start = std::chrono::steady_clock::now();
    const QStringList texts = save();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
    EXPECT_THAT(texts[0].toStdString(), HasSubstr("其他使用者正在使用相同的資料"));
    EXPECT_THAT(texts[0].toStdString(), HasSubstr("database is locked"));
    EXPECT_GE(waited, kBusyTimeout / 2) << "the driver did not wait for the lock";
    EXPECT_LE(waited, kBusyTimeout + std::chrono::seconds(1));
    EXPECT_EQ(tableContents(db()), before);
    EXPECT_EQ(form->Query1.cachedChangeCount(), 5);

    runQuery(*locker, "ROLLBACK");
    locker.reset();
    EXPECT_EQ(save(), QStringList());
    EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
    const Rows saved = tableContents(db());
    EXPECT_EQ(saved.size(), before.size() + 1);
    EXPECT_EQ(rowSetRows(*form), tableRows(saved));
}

// Makes a file read-only for this process, root included, and writable again at the end.
// Root ignores file modes, so: the immutable attribute where the file system has it, else a
// read-only bind mount of the file over itself; for another user the file mode does.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            if (chmod(path_.c_str(), 0444) != 0) fail("chmod");
            how_ = "file mode 0444";
            return;
        }
        if (setImmutable(true)) {
            how_ = "immutable attribute";
            return;
        }
        // The file alone, mounted over itself: its folder (with the data source's odbc.ini and
        // the journal) stays writable.
        if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind mount");
        if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
            const int why = errno;
            umount2(path_.c_str(), MNT_DETACH);
            errno = why;
            fail("read-only remount");
        }
        how_ = "read-only bind mount";
    }
    ~ReadOnlyFile() {
        if (how_ == "immutable attribute")
            setImmutable(false);
        else if (how_ == "read-only bind mount")
            umount2(path_.c_str(), MNT_DETACH);
        else if (!how_.empty())
            chmod(path_.c_str(), 0644);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    const std::string& how() const { return how_; }

private:
    bool setImmutable(bool on) {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("cannot make " + path_ + " read-only: " + what + ": " +
                                 std::strerror(errno));
    }
    std::string path_;
    std::string how_;
};

// The file cannot be written: the driver opens it read-only, the row set reads, and the save's
// first statement is refused with "attempt to write a readonly database" (native 8): reported,
// then the message; the file unchanged; the window goes on working.
TEST_P(SQLiteFaults, AReadOnlyFileFailsTheSaveCleanly) {
    insertSampleRows();
    const Rows before = tableContents(db());
    db().closeDirect();
    std::unique_ptr<ReadOnlyFile> readOnly;
    ASSERT_NO_THROW(readOnly = std::make_unique<ReadOnlyFile>(db().location()));
    RecordProperty("read_only_by", readOnly->how());
    const int writer = open(db().location().c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) close(writer);
    ASSERT_LT(writer, 0) << "the file can still be written (" << readOnly->how() << ")";

    showQuietly();
    makeMixedCache(*form);
    const QStringList texts = save();
    ASSERT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
    EXPECT_THAT(texts[0].toStdString(), HasSubstr("readonly database"));
    EXPECT_EQ(texts[1], kSaveFailed);
    expectCleanFailure(before);
    // Still up: the commands work on the rows as read.
    form->BitBtnprior->click();
    EXPECT_EQ(form->DBEdit2->text(), qs("A0003"));
    form.reset();
    readOnly.reset();
    db().closeDirect();
    EXPECT_EQ(tableContents(db()), before);
}

// The database is full: its page limit (PRAGMA max_page_count, on the window's own connection)
// leaves room for a few pages, and the save brings two new rows with large notes. The driver
// refuses the insert that does not fit with "database or disk is full" (SQLITE_FULL): reported,
// then the message; the modifications and the first insert that went in before are rolled
// back with it (SQLite rolls the whole transaction back itself on SQLITE_FULL, so the save's own
// roll back finds nothing left to do and is no failure). With the limit lifted the same changes
// save.
TEST_P(SQLiteFaults, AFullDatabaseFailsTheSaveCleanly) {
    insertSampleRows();
    const Rows before = tableContents(db());
    showQuietly();
    odbc::Connection& connection = engineConnection(form->Database1);
    const long pages = std::stol(runQuery(connection, "PRAGMA page_count").at(0).at(0).value());
    runQuery(connection, "PRAGMA max_page_count = " + std::to_string(pages + 8));

    // Some 64 pages of 4 KB, in lines (a memo lays out one long line slowly).
    std::string bigNote;
    while (bigNote.size() < 256 * 1024)
        bigNote += std::string(79, 'x') + "\r\n";
    // Twice: SQLite ended the transaction itself, and the driver, still counting it as open,
    // would run the second save's statements without one (each committed on its own) unless the
    // roll back brought the two into step again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        makeMixedCache(*form);
        form->Query1SCRIP->setText(bigNote);
        form->Query1.prior();
        form->Query1.edit();
        form->Query1SCRIP->setText(bigNote);
        const QStringList texts = save();
        ASSERT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
        EXPECT_THAT(texts[0].toStdString(), HasSubstr("database or disk is full"));
        EXPECT_EQ(texts[1], kSaveFailed);
        expectCleanFailure(before);
    }

    runQuery(connection, "PRAGMA max_page_count = 1073741823");
    makeMixedCache(*form);
    form->Query1SCRIP->setText(bigNote);
    EXPECT_EQ(save(), QStringList());
    const Rows saved = tableContents(db());
    ASSERT_EQ(saved.size(), before.size() + 1);
    EXPECT_EQ(saved.back().at(10), bigNote);
    EXPECT_EQ(saved[0].at(2), "改 304");
}

// SQLite may write a commit it answers with an error (an I/O error past the commit's point).
// Here the test commits at the moment of the commit's own call, which then reports a fault: the
// save reads its changes back, finds them, and is a save (nothing shown, the cache committed).
// With the fault alone the changes are not there: nothing written, the reason shown, the changes
// kept.
TEST_P(SQLiteFaults, AFailedCommitIsASaveExactlyWhenTheChangesAreInTheTable) {
    insertSampleRows();
    const Rows before = tableContents(db());
    // A save's engine calls: the commit's own is the last but one (autocommit on the last).
    showQuietly();
    makeMixedCache(*form);
    odbc::FaultInjection::arm(0);
    ASSERT_EQ(save(), QStringList());
    const long commitCall = odbc::FaultInjection::calls() - 1;
    const Rows saved = tableContents(db());
    form.reset();

    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        db().exec("DELETE FROM G_DATA1");
        db().exec("DELETE FROM sqlite_sequence");
        insertSampleRows();
        showQuietly();
        makeMixedCache(*form);
        odbc::Connection& connection = engineConnection(form->Database1);
        odbc::FaultInjection::onCall([&](long call) {
            if (committed && call == commitCall)
                SQLEndTran(SQL_HANDLE_DBC, connection.handle(), SQL_COMMIT);
        });
        odbc::FaultInjection::arm(commitCall);
        const QStringList texts = save();
        odbc::FaultInjection::onCall({});
        EXPECT_TRUE(odbc::FaultInjection::fired());
        odbc::FaultInjection::disarm();
        if (committed) {
            EXPECT_EQ(texts, QStringList());
            EXPECT_EQ(tableContents(db()), saved);
            EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
            EXPECT_EQ(rowSetRows(*form), tableRows(saved));
        } else {
            ASSERT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
            EXPECT_THAT(texts[0].toStdString(), HasSubstr("資料庫未能確認交易，未寫入任何資料"));
            EXPECT_EQ(tableContents(db()), before);
            EXPECT_EQ(form->Query1.cachedChangeCount(), 5);
        }
        form.reset();
    }
}

// A disk that fills: a file system of its own (tmpfs, a megabyte) in `dir`, filled to its last
// block by fill() and given room again by free(). Mounting needs the right to (root); without it
// the process's file size limit stands for the full disk (the database's files cannot grow, which
// SQLite reports as an I/O error rather than a full disk).
class FillingDisk {
public:
    explicit FillingDisk(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~FillingDisk() {
        free();
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    FillingDisk(const FillingDisk&) = delete;
    FillingDisk& operator=(const FillingDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& dir() const { return dir_; }
    // What the engine says when it cannot write.
    const char* refusal() const { return mounted_ ? "database or disk is full" : "disk I/O error"; }

    void fill() {
        if (!mounted_) {
            // Every file the process writes stays as long as it is now (none grows past it).
            getrlimit(RLIMIT_FSIZE, &oldLimit_);
            oldSignal_ = signal(SIGXFSZ, SIG_IGN);
            std::uintmax_t largest = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir_))
                largest = std::max(largest, e.file_size());
            const rlimit limit{static_cast<rlim_t>(largest), oldLimit_.rlim_max};
            limited_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
            return;
        }
        const int fd =
            open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, '\0');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const int why = errno;
        close(fd);
        EXPECT_EQ(why, ENOSPC) << std::strerror(why);
    }
    void free() {
        if (limited_) {
            setrlimit(RLIMIT_FSIZE, &oldLimit_);
            signal(SIGXFSZ, oldSignal_);
            limited_ = false;
        }
        std::error_code ec;
        std::filesystem::remove(dir_ / "filler", ec);
    }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit oldLimit_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

// The disk fills while the save runs: its statements went into SQLite's page cache, and the
// COMMIT, which writes them to the log, is refused. The save rolls back, reads its changes back
// and does not find them: nothing written, the engine's reason shown, every change kept; nothing
// of the save is in the file; with room again the next click saves them.
TEST_P(SQLiteFaults, ACommitRefusedForAFullDiskNamesTheEnginesReasonAndKeepsTheChanges) {
    insertSampleRows();
    const Rows before = tableContents(db());
    db().closeDirect();
    FillingDisk disk(std::filesystem::path(db().location()).parent_path() / "disk");
    RecordProperty("full_disk_by", disk.mounted() ? "a full tmpfs" : "the file size limit");
    // The database in the disk that fills.
    const std::filesystem::path file = disk.dir() / "ax1.db";
    std::filesystem::copy_file(db().location(), file);
    Entries entries = db().dsnEntries();
    for (auto& [key, value] : entries)
        if (key == "Database") value = file.string();
    db().config().writeDsn("AX1", entries);
    const auto contents = [&] {
        auto connection = TestDatabase::connectTo("DRIVER={SQLite3};Database=" + file.string());
        return runQuery(*connection, "SELECT REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, "
                                     "DATE_2, DATE_3, DATE_4, ISCHANGE, SCRIP FROM G_DATA1 "
                                     "ORDER BY REC_NO");
    };

    showQuietly();
    makeMixedCache(*form);
    disk.fill();
    const QStringList texts = save();
    disk.free();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
    EXPECT_THAT(texts[0].toStdString(), HasSubstr("資料庫未能確認交易，未寫入任何資料"));
    EXPECT_THAT(texts[0].toStdString(), HasSubstr(disk.refusal()));
    EXPECT_TRUE(form->Query1.active());
    EXPECT_EQ(form->Query1.cachedChangeCount(), 5);
    EXPECT_EQ(contents(), before);

    EXPECT_EQ(save(), QStringList());
    EXPECT_EQ(contents().size(), before.size() + 1);
    form.reset();
}

INSTANTIATE_TEST_SUITE_P(Embedded, SQLiteFaults, ::testing::Values(Backend::SQLite),
                         BackendParamName());

} // namespace
} // namespace ax1::test
