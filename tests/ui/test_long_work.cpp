// Long work off the window's thread: while a save waits for a row another connection holds, while
// an open waits for a locked table, while a connect waits for a server that never answers, the
// window keeps answering, the progress box shows after half a second, and Cancel ends the work
// within a second, leaving the program as the failure of that work does. Quitting meanwhile asks
// first and ends the program with nothing written.
#include "common/silent_listener.h"
#include "form1_fixture.h"

#include "app/work_runner.h"
#include "data/engine/odbc/database_odbc.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <chrono>

namespace ax1::test {
namespace {

// Watches the window's event loop while work runs: how long it went without handling an event,
// the progress box when it shows (and what it says), and presses its Cancel once asked to.
class Watch {
public:
    explicit Watch(int cancelAfterMs = -1) : cancelAfterMs_(cancelAfterMs) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(10);
    }
    ~Watch() { timer_.stop(); }

    qint64 longestGapMs() const { return longestGap_; }
    bool boxShown() const { return boxShownAt_ >= 0; }
    qint64 boxShownAtMs() const { return boxShownAt_; }
    qint64 cancelledAtMs() const { return cancelledAt_; }
    QString boxText() const { return boxText_; }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        longestGap_ = std::max(longestGap_, now - last_);
        last_ = now;
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || !box->findChild<QProgressBar*>()) return;
        if (boxShownAt_ < 0) {
            boxShownAt_ = now;
            if (auto* label = box->findChild<QLabel*>()) boxText_ = label->text();
        }
        if (cancelAfterMs_ >= 0 && cancelledAt_ < 0 && now - boxShownAt_ >= cancelAfterMs_) {
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("取消")) b->click();
            cancelledAt_ = now;
        }
    }

    int cancelAfterMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0, longestGap_ = 0;
    qint64 boxShownAt_ = -1, cancelledAt_ = -1;
    QString boxText_;
};

// Makes and shows Form1, whose activation set-up starts long work, and cancels its progress box
// 100 ms in: the window kept answering, the box told `step`, and the work ended within a second
// of the cancel (its end is the box that reports it).
void showAndCancelTheSetUp(std::unique_ptr<TForm1>& form, const BoxWatcher& boxes,
                           const QString& step) {
    QElapsedTimer clock;
    Watch watch(/*cancelAfterMs=*/100);
    clock.start();
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 5000));
    EXPECT_LT(watch.longestGapMs(), 100);
    ASSERT_TRUE(watch.boxShown());
    EXPECT_TRUE(watch.boxText().startsWith(step)) << watch.boxText().toStdString();
    EXPECT_LT(clock.elapsed() - watch.cancelledAtMs(), 1000);
}

class LongWork : public Form1Test {
protected:
    // The other user's transaction that holds the row A0001 (PostgreSQL) or the whole database
    // (SQLite), until it rolls back.
    std::unique_ptr<odbc::Connection> holdTheFirstRow() {
        auto other = db().connectDirect();
        other->beginTransaction();
        runQuery(*other, "UPDATE G_DATA1 SET GRADE = 'held' WHERE ORDER_NO = 'A0001'");
        return other;
    }
};

TEST_P(LongWork, ASaveWaitingForAHeldRowKeepsTheWindowAnsweringAndIsCancelled) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    const auto other = holdTheFirstRow();
    BoxWatcher boxes;
    QElapsedTimer clock;
    {
        Watch watch(/*cancelAfterMs=*/200);
        clock.start();
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        EXPECT_LT(watch.longestGapMs(), 100);
        ASSERT_TRUE(watch.boxShown());
        EXPECT_GE(watch.boxShownAtMs(), kProgressDelayMs - 50);
        EXPECT_TRUE(watch.boxText().startsWith(qs("正在存檔"))) << watch.boxText().toStdString();
        // Cancel ends it within a second, the roll back and the message included.
        EXPECT_LT(clock.elapsed() - watch.cancelledAtMs(), 1000);
    }
    EXPECT_EQ(texts(boxes), QStringList({qs("存檔已取消，未寫入任何資料 ")}));
    // Nothing written, nothing lost: the row is being edited as before 確定, with what was typed.
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
    EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 5052"));
    EXPECT_EQ(form->Query1ORDER_NO->asString(), "A0001");
    // Once the other transaction has ended, 確定 again saves it.
    other->rollback();
    boxes.boxes.clear();
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.empty()) << texts(boxes).join(u'|').toStdString();
    EXPECT_EQ(grade("A0001"), "鋁板 5052");
    EXPECT_EQ(state(), DataSetState::dsBrowse);
}

TEST_P(LongWork, QuittingDuringTheSaveAsksThenCancelsAndEndsWithNothingWritten) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    const auto other = holdTheFirstRow();
    // The close box during the save (before its progress box shows): asked, answered Yes.
    QTimer::singleShot(150, form.get(), [this] { form->close(); });
    BoxWatcher boxes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 2000));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(texts(boxes), QStringList({qs("資料處理中，確定要取消並結束程式嗎？")}));
    EXPECT_TRUE(quitRequested());
    EXPECT_FALSE(form->isVisible()); // closed: the run would end here
    other->rollback();
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
}

// 離開 while the save runs: its click still reaches the program (all other input is held back)
// and asks as the close box does; Yes cancels the save and the window closes.
TEST_P(LongWork, QuitDuringTheSaveIsAskedThenEndsWithNothingWritten) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    const auto other = holdTheFirstRow();
    QTimer::singleShot(150, form.get(),
                       [this] { QTest::mouseClick(form->BitBtnQuit, Qt::LeftButton); });
    BoxWatcher boxes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 2000));
    EXPECT_EQ(texts(boxes), QStringList({qs("資料處理中，確定要取消並結束程式嗎？")}));
    EXPECT_TRUE(quitRequested());
    other->rollback();
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
}

// The SQLite database without WAL, so that its readers wait for a writer: the data source
// and the database file, through another connection.
std::unique_ptr<odbc::Connection> withoutWal(TestDatabase& db) {
    Entries entries;
    for (const auto& e : db.dsnEntries())
        if (e.first != "JournalMode") entries.push_back(e);
    db.config().writeDsn("AX1", entries);
    db.closeDirect();
    auto other = db.connectDirect();
    runQuery(*other, "PRAGMA journal_mode=DELETE");
    return other;
}

// The SQLite database taken whole by another connection: its readers wait (no WAL on it).
void lockTheWholeDatabase(TestDatabase& db, std::unique_ptr<odbc::Connection>& other) {
    other = withoutWal(db);
    runQuery(*other, "BEGIN EXCLUSIVE");
}

TEST_P(LongWork, AnOpenWaitingForALockedTableIsCancelledAndLeavesTheRowSetClosed) {
    insertSampleRows();
    std::unique_ptr<odbc::Connection> other;
    if (backend() == Backend::SQLite) {
        lockTheWholeDatabase(db(), other);
    } else {
        other = db().connectDirect();
        other->beginTransaction();
        runQuery(*other, "LOCK TABLE G_DATA1 IN ACCESS EXCLUSIVE MODE");
    }
    BoxWatcher boxes;
    // The activation set-up opens the row set while the window is first shown.
    ASSERT_NO_FATAL_FAILURE(showAndCancelTheSetUp(form, boxes, qs("正在讀取資料")));
    // Says so as a failed open does; the row set stays closed, the window usable.
    EXPECT_EQ(texts(boxes), QStringList({qs("讀取資料已取消.")}));
    EXPECT_FALSE(form->Query1.active());
    EXPECT_TRUE(form->Database1.connected());
    if (backend() == Backend::SQLite)
        runQuery(*other, "ROLLBACK");
    else
        other->rollback();
    form->Query1.open();
    EXPECT_EQ(form->Query1.recordCount(), 4);
}

TEST_P(LongWork, ARefreshWaitingForALockedTableIsCancelledAndKeepsEverything) {
    insertSampleRows();
    std::unique_ptr<odbc::Connection> other;
    if (backend() == Backend::SQLite) other = withoutWal(db());
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    if (backend() == Backend::SQLite) {
        runQuery(*other, "BEGIN EXCLUSIVE");
    } else {
        other = db().connectDirect();
        other->beginTransaction();
        runQuery(*other, "LOCK TABLE G_DATA1 IN ACCESS EXCLUSIVE MODE");
    }
    // Yes to dropping the change; the read then waits and is cancelled.
    BoxWatcher boxes([](QMessageBox& box) {
        if (QAbstractButton* yes = box.button(QMessageBox::Yes))
            yes->click();
        else
            box.buttons().front()->click();
    });
    {
        Watch watch(/*cancelAfterMs=*/100);
        key(Qt::Key_F5);
        EXPECT_LT(watch.longestGapMs(), 100);
        ASSERT_TRUE(watch.boxShown());
        EXPECT_TRUE(watch.boxText().startsWith(qs("正在讀取資料")))
            << watch.boxText().toStdString();
    }
    EXPECT_EQ(texts(boxes),
              QStringList({qs("資料尚未存檔，確定要重新讀取嗎？"), qs("讀取資料已取消.")}));
    // Nothing was read: the rows, the edit and its change as they were.
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 5052"));
    EXPECT_EQ(form->Query1.recordCount(), 4);
    if (backend() == Backend::SQLite)
        runQuery(*other, "ROLLBACK");
    else
        other->rollback();
}

AX1_INSTANTIATE_BOTH_BACKENDS(LongWork);

TEST(LongConnect, AConnectToASilentServerIsGivenUpAtOnceAndLeavesTheConnectionClosed) {
    const SilentListener listener;
    OdbcConfig config;
    config.writeDsn("AX1", {{"Driver", OdbcConfig::postgresDriverPath()},
                            {"Servername", "127.0.0.1"},
                            {"Port", std::to_string(listener.port())},
                            {"Database", "postgres"},
                            {"pqopt", "connect_timeout=4"}});
    BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    ASSERT_NO_FATAL_FAILURE(showAndCancelTheSetUp(form, boxes, qs("正在連線到資料庫 AX1")));
    QStringList shown;
    for (const SeenBox& b : boxes.boxes)
        shown << b.text;
    EXPECT_EQ(shown, QStringList({qs("連線已取消.")}));
    EXPECT_FALSE(form->Database1.connected());
    EXPECT_FALSE(form->Query1.active());
    form.reset();
    joinAbandonedWork(); // the attempt ends with its own timeout
}

} // namespace
} // namespace ax1::test
