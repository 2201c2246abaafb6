// Form1 end to end on a real database: the activation set-up, the eight buttons' commands, the
// question on leaving unsaved changes and the record count, through the real window, with the
// modal boxes closed by the test and every save checked through a second connection.
#include "form1_fixture.h"

#include "app/error_report.h"
#include "app/msgbox.h"
#include "data/connect/database.h"
#include "data/core/errors.h"
#include "data/engine/odbc/odbc.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/local_clock.h"

#include <gmock/gmock.h>

#include <QWindow>

#include <string>
#include <vector>

namespace ax1::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const QString kSaveFailed = QString::fromUtf8("存檔失敗 ");
const QString kLeaveUnsaved = QString::fromUtf8("資料尚未存檔，確定要離開嗎？");
const QString kClosedDataset =
    QStringLiteral("Query1: Cannot perform this operation on a closed dataset.");
const QString kClosedDatabase =
    QStringLiteral("Database1: Cannot perform this operation on a closed database.");

template <std::size_t N>
std::vector<std::string> linesOf(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

// Answers a question box with Yes; every other box with its default button.
void answerYes(QMessageBox& box) {
    if (QAbstractButton* yes = box.button(QMessageBox::Yes))
        yes->click();
    else
        box.defaultButton() ? box.defaultButton()->click() : box.buttons().front()->click();
}

// Hears the row set through DataSource1 like a bound control does; once armed it fails the
// first re-read that finds the change cache empty (the one at the end of the cache commit), and
// counts the re-reads after that.
class FailingCacheCommit : public TDataLink {
public:
    explicit FailingCacheCommit(TQuery& query) : query_(query) {}
    void dataSetChanged() override {
        if (thrown) {
            ++reReadsAfter;
        } else if (armed && query_.cachedChangeCount() == 0) {
            thrown = true;
            throw EDatabaseError("The change cache could not be committed");
        }
    }
    bool armed = false;
    bool thrown = false;
    int reReadsAfter = 0;

private:
    TQuery& query_;
};

class Commands : public Form1Test {
protected:
    // The program installs the error report that the apply of the change cache calls.
    void SetUp() override {
        Form1Test::SetUp();
        setApplicationErrorReport(&showErrorReport);
    }
    void TearDown() override {
        odbc::FaultInjection::disarm();
        setLocalClock({});
        Form1Test::TearDown();
        setApplicationErrorReport(nullptr);
    }

    // Shows the window and lets its activation run, whatever the set-up makes of it.
    void showWindow() {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void activateAgain() {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // A real click: the button takes the focus (a bound control leaving it writes back), then its
    // handler runs with every box it brings up.
    void click(TBitBtn* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        if (form->isVisible()) activateAgain();
    }
    // A move of the pointer over a point of a control, routed by the platform. The platform
    // drops a move to where the pointer already is, so it first goes over Label12 (whose moves
    // never reach the window).
    void moveOver(QWidget* over, QPoint at = {5, 5}) {
        QTest::mouseMove(form->windowHandle(), form->Label12->mapTo(form.get(), QPoint(2, 2)));
        QTest::mouseMove(form->windowHandle(), over->mapTo(form.get(), at));
    }
    // A point of the client area that no control covers.
    void moveOverFreeArea() { moveOver(form->contents(), {450, 300}); }

    TQuery& q() { return form->Query1; }
};

// ---------------------------------------------------------------------------------------------
// Activation set-up

TEST_P(Commands, ActivationInstallsTheStatementsAndOpensTheRowSetOnce) {
    insertSampleRows();
    showForm();
    const TUpdateSQL& u = form->UpdateSQL1;
    EXPECT_EQ(u.sql(UpdateKind::ukInsert).lines(), linesOf(gdata1::kInsertSQL));
    EXPECT_EQ(u.sql(UpdateKind::ukModify).lines(), linesOf(gdata1::kModifySQL));
    EXPECT_EQ(u.sql(UpdateKind::ukDelete).lines(), linesOf(gdata1::kDeleteSQL));
    EXPECT_THAT(q().sql().lines(), ElementsAre("SELECT * FROM G_DATA1"));
    EXPECT_TRUE(q().cachedUpdates());
    EXPECT_EQ(q().updateObject(), &form->UpdateSQL1);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(q().cachedChangeCount(), 0);

    // A second run of the set-up would close the row set and lose this pending change: the
    // window getting the focus back after a box, after another window and after minimise and
    // restore does not run it.
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    ASSERT_EQ(state(), DataSetState::dsEdit);
    {
        BoxWatcher boxes;
        showMessage(QStringLiteral("a box"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
    }
    activateAgain();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    activateAgain();
    form->showMinimized();
    form->showNormal();
    activateAgain();
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 5052"));
    // The database has not been asked again: a row added outside is not in the row set.
    exec("INSERT INTO G_DATA1 (ORDER_NO) VALUES ('OUT01')");
    click(form->BitBtnCancel);
    EXPECT_EQ(q().recordCount(), 4);
}

TEST_P(Commands, AnEmptyTableOpensInBrowseStateWithEmptyControls) {
    showForm();
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_FALSE(q().hasCurrentRow());
    for (TDBEdit* e : {form->DBEdit1, form->DBEdit2, form->DBEdit3, form->DBEdit4, form->DBEdit5,
                       form->DBEdit6, form->DBEdit7, form->DBEdit8, form->DBEdit9})
        EXPECT_EQ(e->text(), QString()) << e->objectName().toStdString();
    EXPECT_TRUE(form->DBMemo1->toPlainText().isEmpty());
    EXPECT_EQ(form->Label11->text(), QString());
    moveOverFreeArea();
    EXPECT_EQ(form->Label11->text(), QStringLiteral("0"));
}

// The data source cannot be reached: SQLite's file lies in a folder that does not exist, the
// PostgreSQL port has no server.
TEST_P(Commands, AnUnreachableDataSourceReportsOnceAndLeavesTheCommandsOnAClosedRowSet) {
    Entries entries = db().dsnEntries();
    for (auto& [key, value] : entries) {
        if (backend() == Backend::SQLite && key == "Database") value = "/nonexistent/ax1/ax1.db";
        if (backend() == Backend::PostgreSQL && key == "Port") value = "1";
    }
    db().config().writeDsn("AX1", entries);
    // The engine's own text, as a connection of the test's own gets it.
    std::string engineText;
    try {
        TDatabase probe("Probe");
        probe.open();
    } catch (const std::exception& e) {
        engineText = e.what();
    }
    ASSERT_FALSE(engineText.empty());

    BoxWatcher boxes;
    showWindow();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].title, Application()->title());
    EXPECT_EQ(boxes.boxes[0].text.toStdString().rfind(engineText, 0), 0u) << engineText;
    EXPECT_EQ(state(), DataSetState::dsInactive);
    EXPECT_FALSE(form->Database1.connected());
    EXPECT_EQ(form->DBEdit2->text(), QString());
    EXPECT_EQ(form->Label11->text(), QString());

    // No second try: not after the report, not when the window is activated again.
    activateAgain();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    activateAgain();
    EXPECT_EQ(boxes.boxes.size(), 1u);

    struct Case {
        const char* what;
        TBitBtn* button;
        QStringList shown;
    };
    const Case cases[] = {
        {"append", form->BitBtnAppend, {kClosedDataset}},
        {"modify", form->BitBtnModify, {kClosedDataset}},
        {"next", form->bitbtnNext, {kClosedDataset}},
        {"prior", form->BitBtnprior, {kClosedDataset}},
        {"cancel", form->BitBtnCancel, {}},
        {"delete", form->BitBtnDelete, {kClosedDataset}},
        // Beginning the transaction fails, so does the roll back: the report, not the message.
        {"save", form->BitBtnYes, {kClosedDatabase}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        click(c.button);
        EXPECT_EQ(texts(boxes), c.shown);
        EXPECT_EQ(state(), DataSetState::dsInactive);
    }
    // Every move over the free area brings the report anew; the label keeps its text.
    boxes.boxes.clear();
    moveOverFreeArea();
    activateAgain();
    moveOver(form->contents(), {460, 310});
    activateAgain();
    moveOver(form->BitBtnYes);
    EXPECT_EQ(texts(boxes), QStringList({kClosedDataset, kClosedDataset}));
    EXPECT_EQ(form->Label11->text(), QString());
    // Quit works and asks nothing.
    boxes.boxes.clear();
    click(form->BitBtnQuit);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(q().sql().lines().empty());
}

TEST_P(Commands, AQueryThatFailsAtStartLeavesTheConnectionOpenAndTheSaveFails) {
    exec("DROP TABLE G_DATA1");
    BoxWatcher boxes;
    showWindow();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(state(), DataSetState::dsInactive);
    EXPECT_TRUE(form->Database1.connected());
    // The transaction begins; the apply fails on the closed row set; the failure path runs to
    // its end.
    boxes.boxes.clear();
    click(form->BitBtnYes);
    EXPECT_EQ(texts(boxes), QStringList({kSaveFailed}));
}

// ---------------------------------------------------------------------------------------------
// Save

TEST_P(Commands, SaveWithNothingCachedShowsNothing) {
    insertSampleRows();
    showForm();
    BoxWatcher boxes;
    odbc::FaultInjection::arm(1'000'000);
    click(form->BitBtnYes);
    // Begun and committed around an empty apply: the isolation, autocommit off, the commit and
    // autocommit on again.
    EXPECT_EQ(odbc::FaultInjection::calls(), 4);
    odbc::FaultInjection::disarm();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(count(), 4);
}

TEST_P(Commands, SaveWhileEditingPostsTheEditAndSavesItWithTheCachedChanges) {
    insertSampleRows();
    showForm();
    BoxWatcher boxes;
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    click(form->bitbtnNext); // posted into the cache
    typeInto(form->DBEdit3, qs("黃銅 C2600"));
    ASSERT_EQ(state(), DataSetState::dsEdit);
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(q().cachedChangeCount(), 0);
    EXPECT_EQ(grade("A0001"), "鋁板 5052");
    EXPECT_EQ(grade("A0002"), "黃銅 C2600");
    EXPECT_EQ(form->DBEdit3->text(), qs("黃銅 C2600"));
    // Saved values count as read: changing the row again finds it by its saved order number.
    typeInto(form->DBEdit2, qs("A0002X"));
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(grade("A0002X"), "黃銅 C2600");
}

TEST_P(Commands, AFailingStatementShowsItsErrorThenTheMessageAndDropsEveryChange) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    click(form->bitbtnNext);
    typeInto(form->DBEdit3, qs("黃銅 C2600"));
    click(form->BitBtnAppend);
    typeText(qs("N0001"));
    // The second change's order number now finds two rows: its statement changes both.
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A0002', 'twin')");
    int setUps = 0;
    form->OnActivate = [&setUps, activate = form->OnActivate](TForm& sender) {
        ++setUps;
        activate(sender);
    };
    BoxWatcher boxes;
    click(form->BitBtnYes);
    EXPECT_EQ(setUps, 0);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Update failed."));
    EXPECT_EQ(boxes.boxes[1].text, kSaveFailed);
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.boxes[1].title, Application()->title());
    EXPECT_THAT(boxes.boxes[1].buttons, ElementsAre(QStringLiteral("OK")));
    // The first change ran and was rolled back; the new row never reached the table.
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
    EXPECT_EQ(count(), 5);
    // The window has its focus back, the row set is still the one opened at start (the set-up
    // did not run again: the twin is not in it), every unsaved change is gone.
    EXPECT_TRUE(form->isActiveWindow());
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(q().cachedChangeCount(), 0);
    EXPECT_EQ(q().recordCount(), 4);
    // The new row has gone, the last row read is current; the changed rows show their values
    // as read.
    EXPECT_EQ(form->DBEdit2->text(), qs("A0004"));
    click(form->BitBtnprior);
    click(form->BitBtnprior);
    EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 6061"));
    click(form->BitBtnprior);
    EXPECT_EQ(form->DBEdit3->text(), qs("不銹鋼板 304"));
}

TEST_P(Commands, SaveOnAClosedConnectionShowsTheConnectionsError) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    form->Database1.close();
    BoxWatcher boxes;
    click(form->BitBtnYes);
    EXPECT_EQ(texts(boxes), QStringList({kClosedDatabase}));
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
}

// The database commit fails: a deferred foreign key, checked by the engine only at the commit,
// refuses the changed order number. The engine's text is reported, nothing is saved, the cache
// is discarded and the message shown. Had the cache been committed first, the window would now
// show the change as saved.
TEST_P(Commands, ADatabaseCommitThatFailsSavesNothingAndDiscardsTheCache) {
    insertSampleRows();
    if (backend() == Backend::SQLite) {
        // The SQLite driver checks foreign keys only when told to.
        Entries entries = db().dsnEntries();
        entries.emplace_back("FKSupport", "1");
        db().config().writeDsn("AX1", entries);
    }
    exec("CREATE UNIQUE INDEX G_DATA1_ORDER_NO_UNIQUE ON G_DATA1 (ORDER_NO)");
    exec("CREATE TABLE G_ORDER_REF (ORDER_NO VARCHAR(10) REFERENCES G_DATA1 (ORDER_NO) "
         "DEFERRABLE INITIALLY DEFERRED)");
    exec("INSERT INTO G_ORDER_REF (ORDER_NO) VALUES ('A0001')");
    showForm();
    BoxWatcher boxes;
    typeInto(form->DBEdit2, qs("A0001X"));
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    click(form->BitBtnYes);
    const QStringList seen = texts(boxes);
    ASSERT_EQ(seen.size(), 2) << seen.join(u'|').toStdString();
    EXPECT_TRUE(seen[0].contains(QStringLiteral("foreign key constraint"), Qt::CaseInsensitive))
        << seen[0].toStdString();
    EXPECT_EQ(seen[1], kSaveFailed);
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
    EXPECT_EQ(grade("A0001X"), "(no row)");
    EXPECT_EQ(q().cachedChangeCount(), 0);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(form->DBEdit3->text(), qs("不銹鋼板 304"));
    // The transaction was ended: the next save goes through.
    boxes.boxes.clear();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(grade("A0001"), "鋁板 5052");
}

// The engine's refusal injected at the commit's own call (SQLEndTran), which is then not made:
// no refusal of the values, so nothing is written and every change stays, the reason shown
// (on SQLite, whose failed COMMIT may have written all the same, after reading the change back
// and not finding it); the next click saves it.
TEST_P(Commands, AnInjectedCommitRefusalSavesNothingAndKeepsTheChangeForTheNextClick) {
    insertSampleRows();
    showForm();
    BoxWatcher boxes;
    // The engine calls of a commit alone, then of a whole save (its statement prepared by a save
    // before it): the third save gets the fault at the commit's own call, after the question
    // of the transaction's number (PostgreSQL), which only a transaction that ran a statement
    // asks.
    typeInto(form->DBEdit3, qs("first"));
    click(form->BitBtnYes);
    typeInto(form->DBEdit3, qs("second"));
    odbc::FaultInjection::arm(1'000'000);
    click(form->BitBtnYes);
    const long saveCalls = odbc::FaultInjection::calls();
    ASSERT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(grade("A0001"), "second");

    typeInto(form->DBEdit3, qs("third"));
    // The commit's own call and turning autocommit on are the save's last two.
    odbc::FaultInjection::arm(saveCalls - 1);
    click(form->BitBtnYes);
    EXPECT_TRUE(odbc::FaultInjection::fired());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_THAT(boxes.boxes[0].text.toStdString(),
                HasSubstr("資料庫未能確認交易，未寫入任何資料。修改仍保留"));
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("[ax1][fault injection]"));
    EXPECT_EQ(grade("A0001"), "second");
    EXPECT_EQ(q().cachedChangeCount(), 1);
    EXPECT_EQ(form->DBEdit3->text(), qs("third"));

    odbc::FaultInjection::disarm();
    boxes.boxes.clear();
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(grade("A0001"), "third");
    EXPECT_EQ(q().cachedChangeCount(), 0);
}

// Once the database commit has succeeded the change is saved: a failure of the cache commit
// after it is reported as it is, without a discard and without the save failure message.
TEST_P(Commands, ACacheCommitThatFailsAfterTheDatabaseCommitIsReportedWithoutADiscard) {
    insertSampleRows();
    showForm();
    FailingCacheCommit link(q());
    form->DataSource1.addLink(&link);
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    link.armed = true;
    BoxWatcher boxes;
    click(form->BitBtnYes);
    form->DataSource1.removeLink(&link);
    EXPECT_TRUE(link.thrown);
    EXPECT_EQ(texts(boxes),
              QStringList({QStringLiteral("The change cache could not be committed.")}));
    EXPECT_EQ(grade("A0001"), "鋁板 5052");
    EXPECT_EQ(link.reReadsAfter, 0) << "the cache was discarded";
    EXPECT_EQ(q().cachedChangeCount(), 0);
}

// The private server stops before the save. The save first finds the connection lost and tries
// once to make it again: the server cannot be reached, which the report says with the engine's
// text. Nothing was begun, so nothing is rolled back or discarded: the change waits, and the
// save goes through once the server is back.
TEST(CommandsOnAStoppedServer, SaveAfterThePostgreSQLServerStoppedSaysSoAndKeepsTheChange) {
    std::unique_ptr<PgServer> server;
    ASSERT_NO_THROW(server = std::make_unique<PgServer>());
    TestDatabase db(Backend::PostgreSQL, server->address());
    db.insertSampleRows();
    auto form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(form->Query1.active());
    form->DBEdit3->setFocus(Qt::TabFocusReason);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("Z"));
    QApplication::sendEvent(form->DBEdit3, &press);
    ASSERT_EQ(form->Query1.state(), DataSetState::dsEdit);
    server->stop();
    {
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith(QString::fromUtf8("無法連線到資料庫伺服器。\n")))
            << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    }
    EXPECT_EQ(form->Query1.state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit3->text(), QStringLiteral("Z"));
    server->start();
    {
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        EXPECT_TRUE(boxes.boxes.empty());
    }
    form.reset();
    db.closeDirect();
    EXPECT_EQ(db.query("SELECT GRADE FROM G_DATA1 WHERE ORDER_NO = 'A0001'")[0][0], "Z");
}

// ---------------------------------------------------------------------------------------------
// Append, modify, cancel, next, prior, delete

TEST_P(Commands, AppendWritesTheDefaultsEachDateFromTheClockAndFocusesTheOrderNumber) {
    insertSampleRows();
    // The append runs across midnight: the first date is read before it, the others after.
    int reads = 0;
    setLocalClock([&reads] {
        return ++reads == 1 ? CivilDateTime{2024, 5, 17, 23, 59, 59, 999000}
                            : CivilDateTime{2024, 5, 18, 0, 0, 0, 1};
    });
    showForm();
    click(form->BitBtnAppend);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(state(), DataSetState::dsInsert);
    EXPECT_EQ(focused(), form->DBEdit2);
    EXPECT_EQ(form->Query1ORDER_NO->value(), Value(std::string()));
    EXPECT_EQ(form->Query1GRADE->value(), Value(std::string()));
    EXPECT_EQ(form->Query1BATCH->value(), Value(std::string()));
    EXPECT_EQ(form->Query1VOLUME->value(), Value(std::string()));
    EXPECT_EQ(form->Query1DATE_1->value(), Value(toDateTime({2024, 5, 17, 0, 0, 0, 0})));
    for (TDateTimeField* f : {form->Query1DATE_2, form->Query1DATE_3, form->Query1DATE_4})
        EXPECT_EQ(f->value(), Value(toDateTime({2024, 5, 18, 0, 0, 0, 0}))) << f->name();
    EXPECT_EQ(form->Query1ISCHANGE->value(), Value(false));
    EXPECT_TRUE(form->Query1SCRIP->asString().empty());
    EXPECT_TRUE(form->Query1REC_NO->isNull());

    typeText(qs("N0001"));
    form->DBEdit3->setFocus(Qt::TabFocusReason);
    typeText(qs("不銹鋼板 316"));
    BoxWatcher boxes;
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    const Rows rows = query("SELECT GRADE, DATE_1, DATE_2, DATE_4, ISCHANGE FROM G_DATA1 "
                            "WHERE ORDER_NO = 'N0001'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "不銹鋼板 316");
    EXPECT_THAT(rows[0][1].value_or(""), HasSubstr("2024-05-17 00:00:00"));
    EXPECT_THAT(rows[0][2].value_or(""), HasSubstr("2024-05-18 00:00:00"));
    EXPECT_THAT(rows[0][3].value_or(""), HasSubstr("2024-05-18 00:00:00"));
    EXPECT_THAT(rows[0][4].value_or(""), ::testing::AnyOf("0", "f", "false"));
}

TEST_P(Commands, AppendTwicePostsTheFirstNewRow) {
    insertSampleRows();
    showForm();
    click(form->BitBtnAppend);
    typeText(qs("N0001"));
    click(form->BitBtnAppend);
    EXPECT_EQ(q().cachedChangeCount(), 1);
    EXPECT_EQ(state(), DataSetState::dsInsert);
    EXPECT_EQ(q().recordCount(), 6);
    BoxWatcher boxes;
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    // The second new row counts as changed too (its defaults): both are saved.
    EXPECT_EQ(count(), 6);
    EXPECT_EQ(query("SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO = 'N0001'")[0][0], "1");
}

TEST_P(Commands, ModifyEditsTheRowOrOnAnEmptyTableGivesABlankRowWithoutDefaults) {
    showForm();
    click(form->BitBtnModify);
    EXPECT_EQ(state(), DataSetState::dsInsert);
    EXPECT_EQ(focused(), form->DBEdit2);
    for (const auto& f : q().fields())
        EXPECT_TRUE(f->isNull()) << f->name();
    click(form->BitBtnCancel);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_FALSE(q().hasCurrentRow());
    form.reset();

    insertSampleRows();
    showForm();
    click(form->BitBtnModify);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(focused(), form->DBEdit2);
    EXPECT_EQ(form->DBEdit2->selectedText(), qs("A0001"));
    typeText(qs("B"));
    click(form->BitBtnModify); // already editing: only the focus
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->Query1ORDER_NO->asString(), "B");
    click(form->BitBtnCancel);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
}

TEST_P(Commands, NextAndPriorWalkAndPostCancelDropsTheEditOrTheNewRow) {
    insertSampleRows();
    showForm();
    click(form->BitBtnprior); // first row: stays
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    typeInto(form->DBEdit5, qs("120"));
    click(form->bitbtnNext);
    EXPECT_EQ(q().cachedChangeCount(), 1);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0002"));
    click(form->bitbtnNext);
    click(form->bitbtnNext);
    click(form->bitbtnNext); // last row: stays
    EXPECT_EQ(form->DBEdit2->text(), qs("A0004"));
    click(form->BitBtnAppend);
    click(form->BitBtnCancel);
    EXPECT_EQ(q().recordCount(), 4);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0004"));
    click(form->BitBtnCancel); // browse state: nothing
    click(form->BitBtnprior);
    click(form->BitBtnprior);
    click(form->BitBtnprior);
    EXPECT_EQ(form->DBEdit5->text(), qs("120"));
    // Nothing reached the table.
    EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = 'A0001'")[0][0], "100");
}

TEST_P(Commands, TheSaveShowsTheBusyPointerButNeverOverItsBoxes) {
    insertSampleRows();
    showForm();
    // The pointer at every engine call of the save.
    std::vector<bool> busy;
    odbc::FaultInjection::arm(0);
    odbc::FaultInjection::onCall([&busy](long) {
        const QCursor* pointer = QApplication::overrideCursor();
        busy.push_back(pointer != nullptr && pointer->shape() == Qt::WaitCursor);
    });
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    // A twin of the row's order number: the statement changes two rows.
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A0001', 'twin')");
    std::vector<bool> busyPointerOverBox;
    BoxWatcher boxes([&busyPointerOverBox](QMessageBox& box) {
        busyPointerOverBox.push_back(QApplication::overrideCursor() != nullptr);
        box.buttons().front()->click();
    });
    busy.clear(); // the engine calls of the save only
    click(form->BitBtnYes);
    odbc::FaultInjection::onCall(nullptr);
    // The statement's error while the save ran, then the failure message after it.
    EXPECT_EQ(texts(boxes), QStringList({qs("Update failed."), kSaveFailed}));
    EXPECT_THAT(busyPointerOverBox, ElementsAre(false, false));
    EXPECT_FALSE(busy.empty());
    EXPECT_THAT(busy, Each(true));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Delete ("刪除")

const QString kConfirmDelete = QString::fromUtf8("確定要刪除此筆資料嗎？");

void answerNo(QMessageBox& box) {
    box.button(QMessageBox::No)->click();
}

TEST_P(Commands, DeleteAsksWithNoAsDefaultAndNoKeepsEverything) {
    insertSampleRows();
    showForm();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    BoxWatcher boxes(answerNo);
    click(form->BitBtnDelete);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kConfirmDelete);
    EXPECT_EQ(boxes.boxes[0].title, Application()->title());
    EXPECT_THAT(boxes.boxes[0].buttons,
                ::testing::UnorderedElementsAre(QStringLiteral("Yes"), QStringLiteral("No")));
    EXPECT_EQ(boxes.boxes[0].defaultButton, QStringLiteral("No"));
    EXPECT_EQ(boxes.boxes[0].escapeButton, QStringLiteral("No"));
    // The edit was written back when the button took the focus, and goes on.
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->Query1GRADE->asString(), "鋁板 5052");
    EXPECT_EQ(q().recordCount(), 4);
    EXPECT_EQ(q().cachedChangeCount(), 0);

    // On an open row set without rows nothing is asked and nothing happens.
    exec("DELETE FROM G_DATA1");
    form.reset();
    showForm();
    BoxWatcher none;
    click(form->BitBtnDelete);
    EXPECT_TRUE(none.boxes.empty());
    EXPECT_EQ(state(), DataSetState::dsBrowse);
}

TEST_P(Commands, DeleteAndSaveRemovesTheRowAsReadAndTheCountDrops) {
    insertSampleRows();
    showForm();
    click(form->bitbtnNext); // A0002
    // A posted modification of the order number: the delete still finds the row as read.
    typeInto(form->DBEdit2, qs("CHANGED"));
    click(form->BitBtnCancel);
    typeInto(form->DBEdit2, qs("CHANGED"));
    click(form->bitbtnNext);
    click(form->BitBtnprior);
    ASSERT_EQ(form->DBEdit2->text(), qs("CHANGED"));
    moveOverFreeArea();
    EXPECT_EQ(form->Label11->text(), QStringLiteral("4"));
    {
        BoxWatcher boxes(answerYes);
        click(form->BitBtnDelete);
        ASSERT_EQ(boxes.boxes.size(), 1u);
    }
    // The next row is current and shown; the count drops by one at the next move.
    EXPECT_EQ(form->DBEdit2->text(), qs("A0003"));
    EXPECT_EQ(q().recordCount(), 3);
    moveOver(form->contents(), {460, 310});
    EXPECT_EQ(form->Label11->text(), QStringLiteral("3"));
    EXPECT_EQ(count(), 4); // nothing reaches the table before the save

    BoxWatcher boxes;
    click(form->BitBtnYes);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(query("SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO IN ('A0002', 'CHANGED')")[0][0],
              "0");
    EXPECT_EQ(q().cachedChangeCount(), 0);
    EXPECT_EQ(q().recordCount(), 3);
}

TEST_P(Commands, DeletingAnAppendedRowOrANewRowSendsNothing) {
    insertSampleRows();
    showForm();
    click(form->BitBtnAppend);
    typeText(qs("N0001"));
    click(form->BitBtnAppend); // the first new row is posted, a second one starts
    BoxWatcher boxes(answerYes);
    click(form->BitBtnDelete); // insert state: the new row is dropped as cancel drops it
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("N0001"));
    click(form->BitBtnDelete); // the appended row loses its insert
    EXPECT_EQ(form->DBEdit2->text(), qs("A0004"));
    EXPECT_EQ(q().cachedChangeCount(), 0);
    click(form->BitBtnYes);
    EXPECT_EQ(boxes.boxes.size(), 2u); // the two questions, nothing else
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(form->UpdateSQL1.prepareCount(UpdateKind::ukInsert), 0);
    EXPECT_EQ(form->UpdateSQL1.prepareCount(UpdateKind::ukDelete), 0);
}

TEST_P(Commands, ADeleteThatFindsTwoRowsFailsTheSaveAndBothComeBack) {
    insertSampleRows();
    exec("UPDATE G_DATA1 SET ORDER_NO = 'A0001' WHERE ORDER_NO = 'A0002'");
    showForm();
    ASSERT_EQ(form->DBEdit1->text(), qs("1"));
    {
        BoxWatcher boxes(answerYes);
        click(form->BitBtnDelete);
    }
    ASSERT_EQ(q().recordCount(), 3);
    const QString next = form->DBEdit1->text();
    BoxWatcher boxes;
    click(form->BitBtnYes);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Update failed."));
    EXPECT_EQ(boxes.boxes[1].text, kSaveFailed);
    // Rolled back: both rows are in the table, and the deleted one is back in the row set in its
    // place.
    EXPECT_EQ(query("SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO = 'A0001'")[0][0], "2");
    EXPECT_EQ(q().recordCount(), 4);
    EXPECT_EQ(form->DBEdit1->text(), next); // the current row stays current
    click(form->BitBtnprior);
    EXPECT_EQ(form->DBEdit1->text(), qs("1"));
}

TEST_P(Commands, ADeletedOrderNumberCanBeTakenByANewRowOfTheSameSave) {
    insertSampleRows();
    exec("CREATE UNIQUE INDEX G_DATA1_ORDER_NO_UNIQUE ON G_DATA1 (ORDER_NO)");
    showForm();
    BoxWatcher boxes(answerYes);
    click(form->BitBtnDelete);
    click(form->BitBtnAppend);
    typeText(qs("A0001"));
    click(form->BitBtnYes);
    EXPECT_EQ(boxes.boxes.size(), 1u); // the question only: the save succeeded
    EXPECT_EQ(count(), 4);
    const Rows rows = query("SELECT GRADE, REC_NO FROM G_DATA1 WHERE ORDER_NO = 'A0001'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], ""); // the new row's empty grade, not the deleted row's
    EXPECT_NE(rows[0][1], "1");
}

// ---------------------------------------------------------------------------------------------
// Quit and the close box

struct LeaveCase {
    const char* name;
    bool byButton; // the quit button, else the window's close box
    int unsaved;   // 0 nothing, 1 a cached change, 2 text typed and not written back
    bool answerYes;
};

TEST_P(Commands, LeavingAsksOnlyWhenSomethingIsUnsaved) {
    const LeaveCase cases[] = {
        {"quit, nothing unsaved", true, 0, false},
        {"quit, cached change, No", true, 1, false},
        {"quit, cached change, Yes", true, 1, true},
        {"quit, typed text, No", true, 2, false},
        {"close box, nothing unsaved", false, 0, false},
        {"close box, cached change, No", false, 1, false},
        {"close box, cached change, Yes", false, 1, true},
        {"close box, typed text, No", false, 2, false},
        {"close box, typed text, Yes", false, 2, true},
    };
    insertSampleRows();
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        showForm();
        if (c.unsaved == 1) {
            typeInto(form->DBEdit3, qs("鋁板 5052"));
            click(form->bitbtnNext);
        } else if (c.unsaved == 2) {
            typeInto(form->DBEdit3, qs("鋁板 5052"));
            EXPECT_FALSE(q().updatesPending()); // only in the edit
        }
        BoxWatcher boxes(c.answerYes ? BoxWatcher::Answer(answerYes) : BoxWatcher::Answer());
        if (c.byButton)
            click(form->BitBtnQuit);
        else
            form->close();
        if (c.unsaved == 0) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            const SeenBox& box = boxes.boxes[0];
            EXPECT_EQ(box.text, kLeaveUnsaved);
            EXPECT_EQ(box.title, Application()->title());
            EXPECT_EQ(box.icon, QMessageBox::Question);
            EXPECT_THAT(box.buttons, ::testing::UnorderedElementsAre(QStringLiteral("Yes"),
                                                                     QStringLiteral("No")));
            EXPECT_EQ(box.defaultButton, QStringLiteral("No"));
            EXPECT_EQ(box.escapeButton, QStringLiteral("No"));
            EXPECT_TRUE(box.isFocusedWindow);
        }
        const bool leaves = c.unsaved == 0 || c.answerYes;
        EXPECT_EQ(form->isVisible(), !leaves);
        if (!leaves) {
            // Everything as it was: the change still cached, or the text still in the edit.
            EXPECT_TRUE(form->Database1.connected());
            if (c.unsaved == 1) {
                EXPECT_EQ(q().cachedChangeCount(), 1);
            } else {
                EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 5052"));
                EXPECT_EQ(state(), DataSetState::dsEdit);
            }
        } else if (c.byButton) {
            EXPECT_FALSE(form->Database1.connected());
            EXPECT_TRUE(q().sql().lines().empty());
        } else {
            // The close box leaves the connection to the shutdown.
            EXPECT_TRUE(form->Database1.connected());
        }
        form.reset();
        EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
        EXPECT_EQ(grade("A0002"), "鋁板 6061");
    }
}

// ---------------------------------------------------------------------------------------------
// Record count

TEST_P(Commands, TheCountShowsOnlyAfterAMoveOverTheFreeArea) {
    insertSampleRows();
    showForm();
    EXPECT_EQ(form->Label11->text(), QString());
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->BitBtnYes, form->DBEdit2, form->Label2,
                                         form->Label11, form->DBMemo1, form->DBCheckBox1})
        moveOver(w);
    EXPECT_EQ(form->Label11->text(), QString());
    moveOverFreeArea();
    EXPECT_EQ(form->Label11->text(), QStringLiteral("4"));
    // No command refreshes it; the next move over the free area does.
    click(form->BitBtnAppend);
    moveOver(form->BitBtnAppend);
    EXPECT_EQ(form->Label11->text(), QStringLiteral("4"));
    moveOver(form->contents(), {460, 300});
    EXPECT_EQ(form->Label11->text(), QStringLiteral("5"));
}

TEST_P(Commands, ADragFromTheFreeAreaKeepsCountingOverTheControls) {
    insertSampleRows();
    showForm();
    QWindow* window = form->windowHandle();
    const QPoint start = form->contents()->mapTo(form.get(), QPoint(450, 300));
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->BitBtnYes, form->DBEdit2, form->Label11}) {
        SCOPED_TRACE(w->objectName().toStdString());
        form->Label11->setText(QString());
        QTest::mouseMove(window, w->mapTo(form.get(), QPoint(5, 5)));
        EXPECT_EQ(form->Label11->text(), QStringLiteral("4"));
    }
    QTest::mouseRelease(window, Qt::LeftButton, {},
                        form->BitBtnYes->mapTo(form.get(), QPoint(5, 5)));
    form->Label11->setText(QString());
    moveOver(form->BitBtnModify);
    EXPECT_EQ(form->Label11->text(), QString());
}

AX1_INSTANTIATE_BOTH_BACKENDS(Commands);

} // namespace
} // namespace ax1::test
