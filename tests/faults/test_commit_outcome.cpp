// The connection to PostgreSQL cut at the COMMIT, by a proxy between the driver and the server:
// before the COMMIT reaches the server, or once the server has committed and answered (the answer
// never reaching the driver). The save finds out what became of its transaction before it tells
// the operator anything, and what it tells agrees with the table: saved (nothing shown, the cache
// committed), not saved (every change kept, the reason shown), or, with the server unreachable,
// not known (every change kept and marked); the next click then finds out first and never writes
// a committed change twice.
#include "save_fixture.h"
#include "ui/form1_fixture.h"

#include "common/tcp_proxy.h"
#include "data/core/messages.h"

#include <chrono>
#include <memory>

namespace ax1::test {
namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const QString kEarlierSaveWritten =
    QString::fromUtf8("前次結果不明的存檔已確認寫入資料庫，那些修改不會再寫入一次。");

class CommitOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        const PgAddress server = sharedPgServer();
        proxy = std::make_unique<TcpProxy>(server.host, server.port);
        PgAddress through = server;
        through.host = "127.0.0.1";
        through.port = proxy->port();
        db = std::make_unique<TestDatabase>(Backend::PostgreSQL, through);
        // An unreachable server is given up after two seconds of tries.
        Entries entries = db->dsnEntries();
        entries.emplace_back("pqopt", "connect_timeout=2");
        db->config().writeDsn("AX1", entries);
        fixTheClock();
    }
    void TearDown() override {
        setLocalClock({});
        form.reset();
        db.reset();
        proxy.reset();
    }

    void showForm() {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(form->Query1.active());
    }
    QStringList clickSave() {
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        QStringList texts;
        for (const SeenBox& b : boxes.boxes)
            texts << b.text;
        return texts;
    }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TForm1> form;
    ProgramErrorReport errorReport;
};

TEST_F(CommitOutcome, EachReportAgreesWithTheTable) {
    // The table after the mixed save went through, and as set up.
    freshTable(*db);
    showForm();
    makeMixedCache(*form);
    ASSERT_EQ(clickSave(), QStringList());
    const Rows saved = tableContents(*db);
    form.reset();

    using Drop = TcpProxy::Drop;
    struct Case {
        const char* name;
        Drop drop;
        bool reachable; // the server can be reached again at once
    };
    const Case cases[] = {
        {"committed, reached again", Drop::AfterTheServerAnswered, true},
        {"not committed, reached again", Drop::BeforeTheServer, true},
        {"committed, unreachable", Drop::AfterTheServerAnswered, false},
        {"not committed, unreachable", Drop::BeforeTheServer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshTable(*db);
        const Rows before = tableContents(*db);
        showForm();
        makeMixedCache(*form);
        const bool committed = c.drop == Drop::AfterTheServerAnswered;
        const int droppedBefore = proxy->droppedBefore() + proxy->droppedAfter();
        proxy->dropNextCommit(c.drop);
        // New connections refused: those open stay (the window's, the test's own).
        proxy->refuse(!c.reachable);
        const auto start = std::chrono::steady_clock::now();
        const QStringList texts = clickSave();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(proxy->droppedBefore() + proxy->droppedAfter(), droppedBefore + 1);
        TQuery& q = form->Query1;
        const Rows now = tableContents(*db);
        if (c.reachable && committed) {
            // Saved: nothing shown, the cache committed, the rows as saved.
            EXPECT_EQ(texts, QStringList());
            EXPECT_EQ(now, saved);
            EXPECT_EQ(q.cachedChangeCount(), 0);
            EXPECT_EQ(rowSetRows(*form), tableRows(saved));
            continue;
        }
        ASSERT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
        EXPECT_EQ(q.cachedChangeCount(), 5) << "a change was dropped";
        EXPECT_EQ(now, committed ? saved : before);
        if (c.reachable) {
            // Not saved: the reason, every change kept; the next click saves them.
            EXPECT_TRUE(texts[0].startsWith(text(messages::kNotWrittenConnectionLost)))
                << texts[0].toStdString();
            EXPECT_FALSE(q.saveOutcomeUnknown());
            EXPECT_EQ(clickSave(), QStringList());
            EXPECT_EQ(withoutKeys(tableContents(*db)), withoutKeys(saved));
            EXPECT_EQ(q.cachedChangeCount(), 0);
            continue;
        }
        // Not known: said so after the tries of the connect bound, every change kept, marked.
        EXPECT_TRUE(texts[0].startsWith(text(messages::kOutcomeUnknown))) << texts[0].toStdString();
        EXPECT_TRUE(q.saveOutcomeUnknown());
        EXPECT_GE(took, 1.5);
        EXPECT_LT(took, 6.0);
        // Edited meanwhile: a row the save did not touch.
        for (int i = 0; i < q.recordCount(); ++i)
            q.prior();
        q.next();
        q.next(); // A0004 (A0003 is deleted)
        ASSERT_EQ(form->Query1ORDER_NO->asString(), "A0004");
        q.edit();
        form->Query1GRADE->setText("later");
        q.post();
        // The server back: the next click finds out first. Committed, it says so and writes
        // only what came after; not committed, it saves everything.
        proxy->refuse(false);
        const QStringList next = clickSave();
        EXPECT_EQ(next, committed ? QStringList{kEarlierSaveWritten} : QStringList{});
        EXPECT_FALSE(q.saveOutcomeUnknown());
        EXPECT_EQ(q.cachedChangeCount(), 0);
        Rows expected = withoutKeys(saved);
        for (auto& row : expected)
            if (row[0] == "A0004") row[1] = "later";
        EXPECT_EQ(withoutKeys(tableContents(*db)), expected);
        EXPECT_EQ(db->count(), static_cast<long>(saved.size())) << "a row inserted twice";
    }
}

} // namespace
} // namespace ax1::test
