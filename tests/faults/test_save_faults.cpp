// The save command under injected engine faults, in the manner of SQLite's own fault tests: the
// same save of a mixed change cache runs once for every engine call it makes, with that call
// failing, once as a single (transient) fault and once as a persistent one (that call and every
// later one fail, the roll back included). After every run the table, read through a second
// connection, holds either exactly the rows of before or exactly those of a save that went through,
// the window is in the state the save command's rules give for where the fault hit, and what
// the operator is told matches the table: a fault of the commit step writes nothing and keeps
// every change, which the next click then saves.
#include "save_fixture.h"
#include "ui/form1_fixture.h"

#include "data/core/messages.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"

#include <cstdio>

namespace ax1::test {
namespace {

// The error report of the injected fault at engine call n.
QString injectedText(long n) {
    return QStringLiteral("[ax1][fault injection] call %1 failed.").arg(n);
}

const QString kUpdateFailed = QStringLiteral("Update failed.");

class SaveFaults : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        fixTheClock();
    }
    void TearDown() override {
        odbc::FaultInjection::disarm();
        setLocalClock({});
        Form1Test::TearDown();
    }

    // A fresh table and a fresh window with the mixed cache; then the click on "確定" with the
    // n-th engine call of the save failing (none for n = 0). Returns the texts of the boxes shown.
    QStringList saveWithFault(long n, bool persistent, bool& fired) {
        form.reset();
        freshTable(db());
        showForm();
        makeMixedCache(*form);
        BoxWatcher boxes;
        odbc::FaultInjection::arm(n, persistent);
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        fired = odbc::FaultInjection::fired();
        calls = odbc::FaultInjection::calls();
        odbc::FaultInjection::disarm();
        QStringList texts;
        for (const SeenBox& b : boxes.boxes)
            texts << b.text;
        return texts;
    }

    long calls = 0;
    ProgramErrorReport errorReport;
};

TEST_P(SaveFaults, EveryEngineCallOfTheSaveFailingLeavesAllOrNothing) {
    // The two outcomes a save may leave: the table as set up, and the table after a save
    // without any fault.
    form.reset();
    freshTable(db());
    const Rows before = tableContents(db());
    bool fired = false;
    ASSERT_EQ(saveWithFault(0, false, fired), QStringList());
    const long callsOfASave = calls;
    const Rows saved = tableContents(db());
    ASSERT_NE(saved, before);
    ASSERT_EQ(saved.size(), before.size() + 1); // two new rows, one deleted
    ASSERT_GT(callsOfASave, 10);
    // The calls of the commit step: the transaction's number (PostgreSQL), the commit,
    // autocommit on again.
    form->Database1.startTransaction();
    runQuery(engineConnection(form->Database1), "SELECT 1");
    odbc::FaultInjection::arm(0);
    form->Database1.commit();
    const long commitCalls = odbc::FaultInjection::calls();
    odbc::FaultInjection::disarm();
    ASSERT_GE(commitCalls, 2);

    for (const bool persistent : {false, true}) {
        const char* const mode = persistent ? "persistent" : "transient";
        SCOPED_TRACE(mode);
        long injectedCount = 0, survived = 0, failureMessages = 0, reportsInstead = 0,
             savedAnyway = 0, rowCountFaults = 0, kept = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE("engine call " + std::to_string(n) + " of " +
                         std::to_string(callsOfASave));
            ASSERT_LE(n, callsOfASave + 1) << "the fault never stopped firing";
            const QStringList texts = saveWithFault(n, persistent, fired);
            if (!fired) {
                // Past the save's last call: the save goes through as without a fault.
                EXPECT_EQ(texts, QStringList());
                EXPECT_EQ(tableContents(db()), saved);
                EXPECT_EQ(n, callsOfASave + 1);
                break;
            }
            ++injectedCount;
            const bool hadFailure = HasFailure();
            // The boxes the save rules give for where the fault hit. The save's calls: two to
            // begin (the isolation, autocommit off), the apply's, the commit step's. A fault in
            // the apply is a cached change's error, reported at once, and so is a refused begin,
            // then the failure message;
            // a persistent fault also fails the roll back (the next call), whose error then
            // replaces the message. A fault in reading a statement's row count leaves the count
            // unknown, which the exactly-one-row rule refuses as "Update failed": once for each
            // cached change. A transient fault of the commit step before turning autocommit on
            // writes nothing (rolled back; on SQLite the changes read back and not found) and
            // keeps the changes, with the reason; a persistent one fails the roll back too,
            // whose error is reported. A fault turning autocommit on comes once the database has
            // committed: saved, nothing shown.
            const bool inTheApply = n > 2 && n <= callsOfASave - commitCalls;
            const bool inTheCommit = n > callsOfASave - commitCalls && n < callsOfASave;
            if (n <= 2) {
                EXPECT_EQ(texts.value(0), injectedText(n));
            }
            if (inTheApply) {
                const bool rowCount = !texts.isEmpty() && texts[0] == kUpdateFailed;
                EXPECT_EQ(texts.value(0), rowCount ? kUpdateFailed : injectedText(n));
                rowCountFaults += rowCount ? 1 : 0;
                EXPECT_EQ(texts.size(), 2);
            }
            if (n < callsOfASave) {
                if (persistent) {
                    EXPECT_TRUE(texts.value(texts.size() - 1)
                                    .startsWith(QStringLiteral("[ax1][fault injection]")))
                        << texts.join(u'|').toStdString();
                } else if (inTheCommit) {
                    EXPECT_EQ(texts.size(), 1);
                    EXPECT_TRUE(texts.value(0).startsWith(
                        QString::fromUtf8(messages::kNotWrittenCommitRefused)))
                        << texts.join(u'|').toStdString();
                } else {
                    EXPECT_EQ(texts.last(), kSaveFailed);
                }
            }
            TQuery& q = form->Query1;
            if (texts.isEmpty()) {
                // Nothing shown: saved, the cache committed.
                ++savedAnyway;
                EXPECT_EQ(tableContents(db()), saved);
                EXPECT_EQ(q.cachedChangeCount(), 0);
                EXPECT_EQ(q.state(), DataSetState::dsBrowse);
                EXPECT_EQ(rowSetRows(*form), tableRows(saved));
            } else if (texts.last() == kSaveFailed) {
                // The failure path ran to its end: rolled back, the cache discarded, the
                // message. A fault inside the apply is a cached change's error, reported first.
                ++failureMessages;
                EXPECT_EQ(tableContents(db()), before);
                EXPECT_TRUE(q.active());
                EXPECT_EQ(q.state(), DataSetState::dsBrowse);
                EXPECT_EQ(q.cachedChangeCount(), 0);
                EXPECT_EQ(rowSetRows(*form), tableRows(before)) << "the rows as read";
            } else if (texts.last().startsWith(
                           QString::fromUtf8(messages::kNotWrittenCommitRefused))) {
                // Nothing written, every change kept: the next click saves them.
                ++kept;
                EXPECT_EQ(tableContents(db()), before);
                EXPECT_EQ(q.cachedChangeCount(), 5);
                BoxWatcher again;
                QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
                EXPECT_TRUE(again.boxes.empty());
                // PostgreSQL's key counter does not go back with a roll back: every column but
                // REC_NO.
                EXPECT_EQ(withoutKeys(tableContents(db())), withoutKeys(saved));
                EXPECT_EQ(rowSetRows(*form), tableRows(saved));
            } else {
                // The roll back failed: its error is reported instead of the message, nothing
                // is discarded, and the transaction may still be open on the window's
                // connection. Once that connection is gone nothing of the save is in the table.
                ++reportsInstead;
                EXPECT_TRUE(q.active());
                EXPECT_GT(q.cachedChangeCount(), 0) << "discarded although the roll back failed";
                form.reset();
                db().closeDirect();
                EXPECT_EQ(tableContents(db()), before);
            }
            if (!hadFailure && !HasFailure()) ++survived;
        }
        std::printf("[fault injection] %s, %s faults: %ld injected, %ld survived (%ld failure "
                    "messages, %ld kept for the next click, %ld reports of a failed roll back, "
                    "%ld after the commit)\n",
                    backendName(backend()).c_str(), mode, injectedCount, survived, failureMessages,
                    kept, reportsInstead, savedAnyway);
        RecordProperty(std::string(mode) + "_faults_injected", static_cast<int>(injectedCount));
        RecordProperty(std::string(mode) + "_faults_survived", static_cast<int>(survived));
        EXPECT_EQ(survived, injectedCount);
        EXPECT_EQ(injectedCount, callsOfASave);
        EXPECT_EQ(rowCountFaults, 5) << "one row count for each cached change";
        if (persistent) {
            EXPECT_GT(reportsInstead, 0);
        } else {
            EXPECT_EQ(kept, commitCalls - 1);
        }
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(SaveFaults);

} // namespace
} // namespace ax1::test
