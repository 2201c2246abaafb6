// The PostgreSQL server going away around a save, on a private server of the test's own (stopping
// the shared one would break the tests running beside it): stopped before the save, between two
// of its statements, and after its last statement before the commit. Whatever the driver answers,
// once the server is back nothing of that save is in the table.
#include "save_fixture.h"
#include "ui/form1_fixture.h"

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

    // Engine calls of a save of `changes` modifications in a fresh window.
    long callsOfASave(int changes) {
        freshTable(*db);
        showForm();
        modify(changes);
        BoxWatcher boxes;
        odbc::FaultInjection::arm(0);
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        const long calls = odbc::FaultInjection::calls();
        EXPECT_TRUE(boxes.boxes.empty());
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

TEST_F(ServerStops, NothingOfTheSaveIsInTheTableOnceTheServerIsBack) {
    // Where the statements of a save of two modifications end: a save is two calls to begin,
    // the statements, the commit and turning autocommit back on; the second statement's calls
    // are those one modification more costs.
    const long one = callsOfASave(1);
    const long two = callsOfASave(2);
    const long firstStatementEnds = one - 2;
    const long lastStatementEnds = two - 2;
    ASSERT_LT(firstStatementEnds, lastStatementEnds);

    // What psqlODBC 13 really reports, and the outcome the save rules give for it:
    // - before the save: the save finds the connection lost before it begins and cannot make it
    //   again: it says so (the report) and ends; the changes wait (see the commands' tests).
    // - between two statements: the driver's savepoint before the second statement fails
    //   ("internal SAVEPOINT failed", HY000): a cached change's error, reported at once; the
    //   roll back succeeds; then the message.
    // - before the commit: the COMMIT is the first call to reach the stopped server and fails
    //   (57P01). Had the driver answered it with success (it does once it has already seen the
    //   connection go), the connection layer would fail the commit all the same. Its error is
    //   reported, the roll back succeeds, then the message.
    // In every case the server rolled the transaction back when it stopped.
    struct Case {
        const char* name;
        StopAt when;
        long stopAtCall;
        int reportsFirst; // errors reported before the message
    };
    const Case cases[] = {
        {"between two statements", StopAt::BetweenTwoStatements, firstStatementEnds, 1},
        {"before the commit", StopAt::BeforeTheCommit, lastStatementEnds, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshTable(*db);
        const Rows before = tableContents(*db);
        const QStringList texts = saveWithTheServerStopped(c.when, c.stopAtCall);
        ASSERT_EQ(texts.size(), c.reportsFirst + 1) << texts.join(u'|').toStdString();
        EXPECT_EQ(texts.last(), kSaveFailed);
        // The program is still up, the row set open on the rows as read, the cache empty.
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->Query1.active());
        EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
        EXPECT_EQ(rowSetRows(*form), tableRows(before));
        form.reset();
        server->start();
        db->closeDirect();
        EXPECT_EQ(tableContents(*db), before);
    }
}

} // namespace
} // namespace ax1::test
