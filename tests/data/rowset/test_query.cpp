// The row set Query1 on real databases: open and binding, moves, the states, the change cache and
// its hand-over to the update object, and the notifications to the bound controls.
#include "common/db_fixture.h"
#include "data/core/errors.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ax1;
using ax1::test::Backend;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Records what each change hands over: its kind and ORDER_NO's old and new values.
class RecordingUpdateObject : public TDataSetUpdateObject {
public:
    // A side that does not exist stays empty: an insertion has no old ORDER_NO, and a deletion has
    // no new one.
    struct Call {
        UpdateKind kind;
        std::optional<Value> oldOrderNo, newOrderNo, newGrade;
    };
    // The values are read through the data set's own fields during the call, so they belong to the
    // change being handed over, whichever row is current outside the apply. They are copied into
    // the record because the fields show other rows later.
    void apply(UpdateKind kind) override {
        TField& orderNo = *dataSet()->findField("ORDER_NO");
        TField& grade = *dataSet()->findField("GRADE");
        calls.push_back({kind, orderNo.oldValue(), orderNo.newValue(), grade.newValue()});
        // The call is recorded before this check, so the failing call is in the list too. With
        // failAt = 2 the second call is stored, the size is 2 and the throw follows; 0 never
        // matches, as the size is at least 1 here.
        if (failAt == static_cast<int>(calls.size())) throw EDatabaseError("Update failed");
    }
    std::vector<Call> calls;
    int failAt = 0;
};

// Records the notifications as letters: S state, U write pending input, F field changed,
// R current row changed, D rows changed, M scrolled.
class RecordingLink : public TDataLink {
public:
    void stateChanged() override { log += 'S'; }
    void updateData() override { log += 'U'; }
    void fieldChanged(TField&) override { log += 'F'; }
    void recordChanged() override { log += 'R'; }
    void dataSetChanged() override { log += 'D'; }
    void scrolled() override { log += 'M'; }
    std::string log;
};

// A value of another type gives a marker text, so a comparison fails with a readable message where
// std::get would throw.
std::string text(const Value& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not a string>";
}

// Turns the outcome of a call into one comparable text. EAbort is caught ahead of the general
// handler, so a silent abort is told apart from an error that carries a message.
template <typename F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const EAbort&) {
        return "<abort>";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// One row set wired as a form would have it: the fields are added before any open, the update
// object records what apply hands over, and one link behind the data source records the
// notifications. The database starts without rows, and each test inserts what it needs.
class QueryTest : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        for (auto& f : makeGData1Fields("Query1"))
            q.addField(std::move(f));
        q.setUpdateObject(&updates);
        ds.setDataSet(&q);
        ds.addLink(&link);
        // Errors reported to the application are collected here, so a test can count them apart
        // from the exception that reaches the caller.
        setApplicationErrorReport([this](const std::exception& e) { reports.push_back(e.what()); });
    }
    // The report handler captures this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override { setApplicationErrorReport(nullptr); }

    // Clearing the text closes a row set that is open, so this also serves to open it again on
    // another query.
    void openOn(const std::string& sql = "SELECT * FROM G_DATA1") {
        q.sql().clear();
        q.sql().add(sql);
        q.open();
    }
    std::string orderNo() { return q.findField("ORDER_NO")->asString(); }
    TField& field(const char* name) { return *q.findField(name); }

    // Declared before q so the row set closes before the database goes.
    TDatabase database1;
    TQuery q;
    TDataSource ds;
    RecordingUpdateObject updates;
    RecordingLink link;
    std::vector<std::string> reports;
};

TEST_P(QueryTest, OpensOnTheFirstRowWithEveryValueAsRead) {
    insertSampleRows();
    openOn();
    EXPECT_EQ(q.state(), DataSetState::dsBrowse);
    EXPECT_EQ(q.recordCount(), 4);
    EXPECT_EQ(q.cachedChangeCount(), 0);
    EXPECT_EQ(orderNo(), "A0001");
    EXPECT_EQ(field("GRADE").asString(), "不銹鋼板 304");
    EXPECT_EQ(field("REC_NO").asInteger(), 1);
    EXPECT_EQ(field("ISCHANGE").asBoolean(), false);
    EXPECT_EQ(field("SCRIP").asString(), "第一筆");
    const CivilDateTime d1 = toCivil(field("DATE_1").asDateTime());
    // The date is packed into one number: 2024 * 10000 + 1 * 100 + 15 = 20240115. The time below
    // is packed likewise, 8 * 100 + 30 = 830.
    EXPECT_EQ(d1.year * 10000 + d1.month * 100 + d1.day, 20240115);
    EXPECT_EQ(d1.hour * 100 + d1.minute, 830);
    // An open row set counts as one holder of the connection. Closing it gives the hold back,
    // while the connection itself stays up.
    EXPECT_EQ(database1.holderCount(), 1);

    q.close();
    EXPECT_EQ(q.state(), DataSetState::dsInactive);
    EXPECT_TRUE(field("ORDER_NO").isNull());
    EXPECT_EQ(database1.holderCount(), 0);
    EXPECT_TRUE(database1.connected()); // KeepConnection
}

TEST_P(QueryTest, ValuesReadLongerThanTheFieldSizeAndFineTimestampsStayWhole) {
    if (backend() == Backend::SQLite) {
        // SQLite does not enforce VARCHAR lengths: a longer text is held whole.
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) VALUES ('A0001', "
             "'不銹鋼板不銹鋼板不銹鋼板', '" +
             std::string(20000, 'x') + "')");
        openOn();
        EXPECT_EQ(field("GRADE").asString(), "不銹鋼板不銹鋼板不銹鋼板");
    } else {
        // Only SCRIP gets an overlong text here, since PostgreSQL refuses one that exceeds a
        // VARCHAR. The fraction .123 of a second must come back as 123000 microseconds.
        exec("INSERT INTO G_DATA1 (ORDER_NO, DATE_1, SCRIP) VALUES ('A0001', "
             "'2024-01-15 08:30:00.123', '" +
             std::string(20000, 'x') + "')");
        openOn();
        EXPECT_EQ(toCivil(field("DATE_1").asDateTime()).microsecond, 123000);
    }
    EXPECT_EQ(field("SCRIP").asString().size(), 20000u);
}

TEST_P(QueryTest, OpenFailuresLeaveTheRowSetClosed) {
    // The same column names as G_DATA1, but REC_NO is a text, so binding finds every field and
    // fails on the type alone.
    exec("CREATE TABLE G_TEXTREC (REC_NO VARCHAR(10), ORDER_NO VARCHAR(10), GRADE VARCHAR(14), "
         "BATCH VARCHAR(7), VOLUME VARCHAR(6), DATE_1 TIMESTAMP, DATE_2 TIMESTAMP, "
         "DATE_3 TIMESTAMP, DATE_4 TIMESTAMP, ISCHANGE BOOLEAN, SCRIP TEXT)");
    struct Case {
        std::string sql, message;
    };
    // Each case fails for a different reason: no statement at all, a column missing for a field, a
    // column of the wrong type, and a statement that returns no rows. The UPDATE matches no row,
    // so it could change nothing even if it ran.
    const Case cases[] = {
        {"", "Query1: No SQL statement available"},
        {"SELECT REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, DATE_3, DATE_4, "
         "ISCHANGE FROM G_DATA1",
         "Query1: Field 'SCRIP' not found"},
        {"SELECT * FROM G_TEXTREC",
         "Query1: Type mismatch for field '記錄編號', expecting: Integer actual: String"},
        {"UPDATE G_DATA1 SET GRADE = GRADE WHERE 1 = 0", "Error creating cursor handle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        q.sql().clear();
        // For the empty case no line is added, so the row set has no text at all, not one blank
        // line.
        if (!c.sql.empty()) q.sql().add(c.sql);
        EXPECT_EQ(errorOf([&] { q.open(); }), c.message);
        EXPECT_EQ(q.state(), DataSetState::dsInactive);
        // A failed open must also give back its hold on the connection, or the count would grow
        // with each case.
        EXPECT_EQ(database1.holderCount(), 0);
    }
    // An engine error carries the driver's text and no prefix.
    q.sql().clear();
    q.sql().add("SELECT * FROM NO_SUCH_TABLE");
    const std::string engine = errorOf([&] { q.open(); });
    std::string lower = engine;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The text is compared in lower case because PostgreSQL folds the unquoted table name and
    // SQLite reports it as written.
    EXPECT_THAT(lower, HasSubstr("no_such_table"));
    EXPECT_THAT(engine, ::testing::Not(HasSubstr("Query1:")));
}

TEST_P(QueryTest, MovesStopAtBothEndsAndPostOrCancelThePendingRow) {
    insertSampleRows();
    openOn();
    q.prior();
    EXPECT_EQ(orderNo(), "A0001");
    for (int i = 0; i < 5; ++i)
        q.next();
    // Three moves lead from the first of the four rows to the last; the other two have nowhere to
    // go and raise no error.
    EXPECT_EQ(orderNo(), "A0004");

    // Next while editing the last row posts the edit and stays on that row.
    q.edit();
    field("GRADE").setText("改");
    q.next();
    EXPECT_EQ(q.state(), DataSetState::dsBrowse);
    EXPECT_EQ(orderNo(), "A0004");
    EXPECT_EQ(field("GRADE").asString(), "改");
    EXPECT_EQ(q.cachedChangeCount(), 1);

    // Next on a new row nobody changed cancels it: the last row is current, no further row.
    q.append();
    // The new row counts from the append on, before any post, and the cancel below takes it out of
    // the count again.
    EXPECT_EQ(q.recordCount(), 5);
    q.next();
    EXPECT_EQ(q.state(), DataSetState::dsBrowse);
    EXPECT_EQ(q.recordCount(), 4);
    EXPECT_EQ(orderNo(), "A0004");
    EXPECT_EQ(q.cachedChangeCount(), 1);

    // Edit while editing does nothing; cancel brings back the values before the edit.
    q.prior();
    q.edit();
    field("ORDER_NO").setText("X");
    // A second edit must not take a new copy of the row, or the cancel would bring back X and not
    // A0003.
    q.edit();
    EXPECT_EQ(orderNo(), "X");
    q.cancel();
    EXPECT_EQ(orderNo(), "A0003");
}

TEST_P(QueryTest, EmptyAndClosedRowSets) {
    EXPECT_EQ(errorOf([&] { (void)q.recordCount(); }),
              "Query1: Cannot perform this operation on a closed dataset");
    for (auto op : {&TQuery::next, &TQuery::prior, &TQuery::append, &TQuery::edit})
        EXPECT_EQ(errorOf([&] { (q.*op)(); }),
                  "Query1: Cannot perform this operation on a closed dataset");
    // On a closed row set apply complains about the state, with another message than the moves;
    // cancel and cancelUpdates simply do nothing.
    EXPECT_EQ(errorOf([&] { q.applyUpdates(); }), "Query1: Dataset not in edit or insert mode");
    EXPECT_EQ(errorOf([&] { q.cancel(); }), "<no error>");
    EXPECT_EQ(errorOf([&] { q.cancelUpdates(); }), "<no error>");

    openOn();
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_FALSE(q.hasCurrentRow());
    // A field takes a text only while its row is being edited or inserted, so callers must call
    // edit or append first.
    EXPECT_EQ(errorOf([&] { field("GRADE").setText("x"); }),
              "Query1: Dataset not in edit or insert mode");
    // Edit on a row set without rows starts a new row; cancel leaves no row.
    q.edit();
    EXPECT_EQ(q.state(), DataSetState::dsInsert);
    EXPECT_TRUE(field("ORDER_NO").isNull());
    q.cancel();
    EXPECT_EQ(q.state(), DataSetState::dsBrowse);
    EXPECT_FALSE(q.hasCurrentRow());
    EXPECT_EQ(q.recordCount(), 0);
}

TEST_P(QueryTest, TheCacheHoldsOneChangePerRowWithTheValuesAsRead) {
    insertSampleRows();
    openOn();
    q.edit();
    field("ORDER_NO").setText("B1");
    q.post();
    q.edit();
    field("ORDER_NO").setText("B2");
    q.post();
    q.append();
    field("ORDER_NO").setText("N1");
    q.post();
    q.edit();
    field("ORDER_NO").setText("N2");
    q.post();
    // Four posts leave two changes: the second post of each row replaces the values of its first,
    // and the appended row stays an insertion though it was edited afterwards.
    EXPECT_EQ(q.cachedChangeCount(), 2);
    EXPECT_EQ(q.recordCount(), 5);

    q.applyUpdates();
    ASSERT_EQ(updates.calls.size(), 2u);
    EXPECT_EQ(updates.calls[0].kind, UpdateKind::ukModify);
    // The old value is the one read from the table, not the B1 posted in between, which the table
    // never held.
    EXPECT_EQ(text(*updates.calls[0].oldOrderNo), "A0001");
    EXPECT_EQ(text(*updates.calls[0].newOrderNo), "B2");
    EXPECT_EQ(updates.calls[1].kind, UpdateKind::ukInsert);
    EXPECT_FALSE(updates.calls[1].oldOrderNo.has_value());
    EXPECT_EQ(text(*updates.calls[1].newOrderNo), "N2");
    EXPECT_EQ(q.cachedChangeCount(), 2); // applying changes nothing in the cache

    // After the commit the shown values count as read.
    q.commitUpdates();
    EXPECT_EQ(q.cachedChangeCount(), 0);
    EXPECT_EQ(orderNo(), "N2");
    // From the appended fifth row, four moves lead back to the first.
    q.prior();
    q.prior();
    q.prior();
    q.prior();
    EXPECT_EQ(orderNo(), "B2");
    q.edit();
    field("ORDER_NO").setText("C1");
    // The commit moved the base: the old value is now B2, as the table would hold it after the
    // save, and no longer A0001.
    EXPECT_EQ(text(*field("ORDER_NO").oldValue()), "B2");
    q.post();
    updates.calls.clear();
    q.applyUpdates();
    ASSERT_EQ(updates.calls.size(), 1u);
    EXPECT_EQ(text(*updates.calls[0].oldOrderNo), "B2");
}

TEST_P(QueryTest, ApplyPostsFirstHandsOverInAFixedOrderAndAFailureAbortsWithOneReport) {
    insertSampleRows();
    openOn();
    q.append(); // insertions last
    field("ORDER_NO").setText("N1");
    q.next(); // posted
    // The next above posted N1 and stayed on it as the last row, so this move reaches A0004.
    q.prior();
    q.deleteRecord(); // A0004 deleted (deletions go first); the next row becomes current
    EXPECT_EQ(orderNo(), "N1");
    // Four rows read, one appended and one deleted make four.
    EXPECT_EQ(q.recordCount(), 4);
    q.prior();
    q.prior();
    q.edit(); // A0002 modified, left pending: apply posts it
    field("GRADE").setText("改");

    // The fixed order is deletion, modification, insertion, so the second call is the change of
    // A0002, and the insertion of N1 is never handed over.
    updates.failAt = 2;
    // The error itself goes to the application's report once; the caller gets only a silent abort,
    // so it is not shown twice.
    EXPECT_EQ(errorOf([&] { q.applyUpdates(); }), "<abort>");
    EXPECT_EQ(q.state(), DataSetState::dsBrowse);
    EXPECT_THAT(reports, ElementsAre("Update failed"));
    ASSERT_EQ(updates.calls.size(), 2u);
    EXPECT_EQ(updates.calls[0].kind, UpdateKind::ukDelete);
    EXPECT_EQ(text(*updates.calls[0].oldOrderNo), "A0004");
    EXPECT_FALSE(updates.calls[0].newOrderNo.has_value());
    EXPECT_EQ(updates.calls[1].kind, UpdateKind::ukModify);
    EXPECT_EQ(text(*updates.calls[1].newGrade), "改");
    // All three changes stay cached, the deletion that went through included, so the whole save
    // can be tried again after a rollback.
    EXPECT_EQ(q.cachedChangeCount(), 3);

    // Discarding brings back every row as read, the deleted one in its place.
    q.cancelUpdates();
    EXPECT_EQ(q.cachedChangeCount(), 0);
    EXPECT_EQ(q.recordCount(), 4);
    // The current row is still A0002, now showing the grade as read.
    EXPECT_EQ(field("GRADE").asString(), "鋁板 6061");
    q.next();
    q.next();
    EXPECT_EQ(orderNo(), "A0004");
    q.next();
    EXPECT_EQ(orderNo(), "A0004");

    // With nothing cached, apply hands nothing over.
    updates.calls.clear();
    q.applyUpdates();
    EXPECT_TRUE(updates.calls.empty());
}

TEST_P(QueryTest, DeletingAnAppendedRowLeavesNothingToApply) {
    openOn();
    q.append();
    field("ORDER_NO").setText("N1");
    q.post();
    // The table never held this row, so its insertion is dropped from the cache and no deletion
    // takes its place.
    q.deleteRecord();
    EXPECT_FALSE(q.hasCurrentRow());
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_EQ(q.cachedChangeCount(), 0);
    q.applyUpdates();
    EXPECT_TRUE(updates.calls.empty());
}

TEST_P(QueryTest, ChangingTheQueryTextClosesAndLosesTheCache) {
    insertSampleRows();
    openOn();
    q.edit();
    field("GRADE").setText("改");
    q.post();
    q.edit();
    field("BATCH").setText("B9");
    // One change is posted and another still pending; changing the text drops both without posting
    // or asking.
    q.sql().clear();
    EXPECT_EQ(q.state(), DataSetState::dsInactive);
    q.sql().add("SELECT * FROM G_DATA1");
    q.open();
    EXPECT_EQ(q.cachedChangeCount(), 0);
    EXPECT_EQ(field("GRADE").asString(), "不銹鋼板 304");
}

TEST_P(QueryTest, ClosingTheConnectionClosesTheRowSetAndDropsEverything) {
    insertSampleRows();
    openOn();
    q.edit();
    field("GRADE").setText("改");
    q.post();
    // The row is left in edit, so the close meets a pending row as well as a posted change.
    q.edit();
    database1.close();
    EXPECT_EQ(q.state(), DataSetState::dsInactive);
    EXPECT_FALSE(database1.connected());
    EXPECT_EQ(database1.holderCount(), 0);
}

TEST_P(QueryTest, NotificationsReachTheLinksAtTheirMoments) {
    insertSampleRows();
    openOn();
    // Opening sends the state change alone; links learn of the first row from it.
    EXPECT_EQ(link.log, "S");
    link.log.clear();
    q.next();
    EXPECT_EQ(link.log, "M");
    link.log.clear();
    q.edit();
    EXPECT_EQ(link.log, "SR");
    link.log.clear();
    field("GRADE").setText("改");
    EXPECT_EQ(link.log, "F");
    link.log.clear();
    q.post();
    // The pending input is asked for first, while the row can still take it; only then do the
    // state and the rows change.
    EXPECT_EQ(link.log, "USD");
    link.log.clear();
    q.append();
    EXPECT_EQ(link.log, "SD");
    link.log.clear();
    q.prior(); // leaving-row check: write pending input, then cancel of the unchanged row
    EXPECT_EQ(link.log, "USDM");
    link.log.clear();
    q.close();
    EXPECT_EQ(link.log, "S");
}

TEST_P(QueryTest, AFailingWriteBackStopsThePostWithTheRowStillPending) {
    insertSampleRows();
    openOn();
    // Stands for a control whose typed text cannot be converted when it is asked to write it into
    // the field.
    struct FailingLink : TDataLink {
        void updateData() override { throw EConvertError("'x' is not a valid date and time"); }
    } failing;
    ds.addLink(&failing);
    q.edit();
    field("GRADE").setText("改");
    EXPECT_EQ(errorOf([&] { q.post(); }), "'x' is not a valid date and time");
    EXPECT_EQ(q.state(), DataSetState::dsEdit);
    EXPECT_TRUE(q.modified());
    // A move has to post the pending row first, so it meets the same error and stays where it is.
    EXPECT_EQ(errorOf([&] { q.next(); }), "'x' is not a valid date and time");
    EXPECT_EQ(q.state(), DataSetState::dsEdit);
    // The link is local to this test while the data source lives in the fixture, so it must be
    // taken off before it goes out of scope; closing the row set later still notifies the links.
    ds.removeLink(&failing);
}

AX1_INSTANTIATE_BOTH_BACKENDS(QueryTest);

} // namespace
