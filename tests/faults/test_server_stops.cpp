// The PostgreSQL server going away around a save, on a private server of the test's own (stopping
// the shared one would break the tests running beside it): stopped between two of its
// statements, and after its last statement before the commit. Whatever the driver answers,
// nothing of that save is in the table once the server is back, the operator is told that
// nothing was written, every change stays, and the next click saves them.
#include "save_fixture.h"
#include "ui/form1_fixture.h"

#include "data/core/messages.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"

#include <memory>

namespace ax1::test {
namespace {

enum class StopAt { BeforeTheSave, BetweenTwoStatements, BeforeTheCommit };

class ServerStops : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(server = std::make_unique<PgServer>());
        ASSERT_NO_THROW(db =
                            std::make_unique<TestDatabase>(Backend::PostgreSQL, server->address()));
    }
    void TearDown() override {
        odbc::FaultInjection::onCall({});
        odbc::FaultInjection::disarm();
        form.reset();
        db.reset();
        server.reset();
    }

    void showForm() {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(form->Query1.active());
    }

    // `changes` modifications of GRADE, one row each from the first.
    void modify(int changes) {
        TQuery& q = form->Query1;
        for (int i = 0; i < changes; ++i) {
            q.edit();
            form->Query1GRADE->setText("stop " + std::to_string(i));
            q.next();
        }
    }

    // Engine calls of a save of `changes` modifications in a fresh window, and of its commit.
    long callsOfASave(int changes, long& commitCalls) {
        freshTable(*db);
        showForm();
        modify(changes);
        BoxWatcher boxes;
        odbc::FaultInjection::arm(0);
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        const long calls = odbc::FaultInjection::calls();
        EXPECT_TRUE(boxes.boxes.empty());
        // A commit of a transaction that ran a statement, as the save's.
        form->Database1.startTransaction();
        runQuery(engineConnection(form->Database1), "SELECT 1");
        odbc::FaultInjection::arm(0);
        form->Database1.commit();
        commitCalls = odbc::FaultInjection::calls();
        form.reset();
        return calls;
    }

    // A save of two modifications with the server stopped at `when`; the texts of the boxes.
    QStringList saveWithTheServerStopped(StopAt when, long stopAtCall) {
        freshTable(*db);
        showForm();
        modify(2);
        if (when == StopAt::BeforeTheSave) server->stop();
        odbc::FaultInjection::onCall([this, stopAtCall](long call) {
            if (call == stopAtCall) server->stop();
        });
        BoxWatcher boxes;
        odbc::FaultInjection::arm(0);
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        odbc::FaultInjection::onCall({});
        QStringList texts;
        for (const SeenBox& b : boxes.boxes)
            texts << b.text;
        return texts;
    }

    std::unique_ptr<PgServer> server;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TForm1> form;
    ProgramErrorReport errorReport;
};

TEST_F(ServerStops, NothingOfTheSaveIsInTheTableOnceTheServerIsBackAndTheNextClickSavesIt) {
    // Where the statements of a save of two modifications end: a save is two calls to begin,
    // the statements and the commit (the transaction's number asked, the COMMIT, autocommit on
    // again); the second statement's calls are those one modification more costs.
    long commitCalls = 0;
    const long one = callsOfASave(1, commitCalls);
    const long two = callsOfASave(2, commitCalls);
    const long firstStatementEnds = one - commitCalls;
    const long lastStatementEnds = two - commitCalls;
    ASSERT_LT(firstStatementEnds, lastStatementEnds);

    // What psqlODBC 13 really reports, and what the save makes of it:
    // - between two statements: the driver's next call fails with the connection lost;
    // - before the commit: the question of the transaction's number is the first call to reach
    //   the stopped server and fails (57P01); the COMMIT is never sent.
    // In both the server rolled the transaction back when it stopped: the save says that
    // nothing was written, and keeps the changes.
    struct Case {
        const char* name;
        StopAt when;
        long stopAtCall;
    };
    const Case cases[] = {
        {"between two statements", StopAt::BetweenTwoStatements, firstStatementEnds},
        {"before the commit", StopAt::BeforeTheCommit, lastStatementEnds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshTable(*db);
        const Rows before = tableContents(*db);
        const QStringList texts = saveWithTheServerStopped(c.when, c.stopAtCall);
        ASSERT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts[0].startsWith(QString::fromUtf8(messages::kNotWrittenConnectionLost)))
            << texts[0].toStdString();
        // The program is still up, the row set open, both changes kept.
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->Query1.active());
        EXPECT_EQ(form->Query1.cachedChangeCount(), 2);
        server->start();
        db->closeDirect();
        EXPECT_EQ(tableContents(*db), before);
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
        db->closeDirect();
        EXPECT_EQ(tableRows(tableContents(*db))[0], "A0001|stop 0");
        EXPECT_EQ(tableRows(tableContents(*db))[1], "A0002|stop 1");
        form.reset();
    }
}

} // namespace
} // namespace ax1::test
