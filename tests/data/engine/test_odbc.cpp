// The engine layer: how refusals become engine errors, the fault switch, statement handles
// against their connection, and what real failures of both drivers report.
#include "common/db_fixture.h"
#include "data/engine/odbc/odbc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ax1;
using namespace ax1::odbc;
using ax1::test::Backend;
using ax1::test::runQuery;
using ::testing::HasSubstr;

// The message is built from the record texts alone: each is split at line breaks, a line already
// seen is dropped, and what remains is joined in first-seen order. Only when no text is left does
// the return code stand in for it.
TEST(EngineError, JoinsTheRecordLinesOnceEach) {
    struct Case {
        const char* what;
        SQLRETURN rc;
        std::vector<DiagRecord> records;
        std::string message;
    };
    // The hex digits are the 16-bit two's complement of the return code: SQL_ERROR is -1 and gives
    // FFFF, SQL_INVALID_HANDLE is -2 and gives FFFE, SQL_NEED_DATA is 99 and gives 0063. In the
    // 23505 case the first record yields two lines and the second repeats the DETAIL line, so two
    // lines remain.
    const Case cases[] = {
        {"no record: the code as four upper-case hex digits", SQL_ERROR, {}, "Engine error $FFFF"},
        {"invalid handle", SQL_INVALID_HANDLE, {}, "Engine error $FFFE"},
        {"positive code", SQL_NEED_DATA, {}, "Engine error $0063"},
        {"one record", SQL_ERROR, {{"42601", 1, "ERROR: syntax error"}}, "ERROR: syntax error"},
        {"records in order, joined by line breaks",
         SQL_ERROR,
         {{"HY000", 19, "UNIQUE constraint failed"}, {"01000", 0, "statement aborted"}},
         "UNIQUE constraint failed\nstatement aborted"},
        {"a repeated line appears once",
         SQL_ERROR,
         {{"08S01", 1, "The connection has been lost"},
          {"08S01", 1, "The connection has been lost"}},
         "The connection has been lost"},
        {"a record of several lines is split and deduplicated",
         SQL_ERROR,
         {{"23505", 1, "ERROR: duplicate key;\nDETAIL: Key (k)=(1) already exists."},
          {"23505", 1, "DETAIL: Key (k)=(1) already exists."}},
         "ERROR: duplicate key;\nDETAIL: Key (k)=(1) already exists."},
        {"records with empty texts count as none",
         SQL_ERROR,
         {{"HY000", 0, ""}},
         "Engine error $FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EDBEngineError e = engineError(c.rc, c.records);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.returnCode(), c.rc);
        // Deduplication touches the message only. The repeated 08S01 record still counts as two,
        // and the record with an empty text still counts as one, so callers can examine what the
        // driver reported.
        EXPECT_EQ(e.records().size(), c.records.size());
    }
}

// Class 08 is matched by its first two characters and in any record, not just the first. From
// class 57 the whole state has to match: 57P01 ends the session, while 57014 only cancels a
// statement and leaves the connection usable.
TEST(EngineError, ConnectionLossIsClass08Or57P01) {
    EXPECT_TRUE(isConnectionLost({{"08S01", 1, "lost"}}));
    EXPECT_TRUE(isConnectionLost({{"42601", 1, "x"}, {"08003", 1, "not open"}}));
    EXPECT_TRUE(isConnectionLost({{"57P01", 1, "terminating connection"}}));
    EXPECT_FALSE(isConnectionLost({{"HY000", 5, "database is locked"}}));
    EXPECT_FALSE(isConnectionLost({{"57014", 1, "canceling statement"}}));
    EXPECT_FALSE(isConnectionLost({}));
}

TEST(Check, PassesSuccessAndNoDataOnlyWhenAsked) {
    // A null handle has no diagnostic records to read, so the result depends on the return code
    // and the noDataOk argument alone.
    EXPECT_EQ(check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    EXPECT_EQ(check(SQL_SUCCESS_WITH_INFO, SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(check(SQL_NO_DATA, SQL_HANDLE_ENV, SQL_NULL_HANDLE, true), SQL_NO_DATA);
    try {
        check(SQL_NO_DATA, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        FAIL() << "SQL_NO_DATA passed without noDataOk";
    } catch (const EDBEngineError& e) {
        // SQL_NO_DATA is 100, hex 64. With no record to quote, the message falls back to the code.
        EXPECT_EQ(e.message(), "Engine error $0064");
    }
    EXPECT_THROW(check(SQL_ERROR, SQL_HANDLE_ENV, SQL_NULL_HANDLE), EDBEngineError);
}

TEST(FaultInjection, FiresAtTheArmedCheckOnly) {
    // The count runs over calls of check, whatever handle they name. Each call here passes
    // SQL_SUCCESS, so an exception can come only from the switch.
    FaultInjection::arm(3);
    EXPECT_NO_THROW(check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE));
    EXPECT_NO_THROW(check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE));
    EXPECT_FALSE(FaultInjection::fired());
    try {
        check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        FAIL() << "the third check did not fire";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "[ax1][fault injection] call 3 failed");
        // The injected error carries a record like a real one, so handlers that look at
        // records()[0] take the same path as for a driver error.
        ASSERT_EQ(e.records().size(), 1u);
        EXPECT_EQ(e.records()[0].sqlState, "HY000");
    }
    EXPECT_TRUE(FaultInjection::fired());
    // The failing call is counted too, and counting goes on after the fault has fired: the next
    // check makes it 4.
    EXPECT_EQ(FaultInjection::calls(), 3);
    EXPECT_NO_THROW(check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE)); // fires once
    EXPECT_EQ(FaultInjection::calls(), 4);
    // Armed for the very next check, which would throw if disarm did not cancel it. This also
    // leaves the shared switch off for the tests that follow.
    FaultInjection::arm(1);
    FaultInjection::disarm();
    EXPECT_NO_THROW(check(SQL_SUCCESS, SQL_HANDLE_ENV, SQL_NULL_HANDLE));
}

TEST(Connection, ConnectFailureMasksThePasswordAndStaysDisconnected) {
    test::OdbcConfig config;
    Connection c;
    // No such driver: the driver manager refuses; the message must not carry the password even
    // if some driver quoted its connection string.
    try {
        // In an ODBC connection string the braces make the semicolon part of the password. Masking
        // therefore has to follow the brace quoting and cannot simply look for the next semicolon.
        c.connect("DRIVER={No Such Driver};UID=u;PWD={s3cr3t;x}");
        FAIL() << "connected through a driver that does not exist";
    } catch (const EDBEngineError& e) {
        EXPECT_THAT(e.message(), Not(HasSubstr("s3cr3t")));
        EXPECT_FALSE(e.records().empty());
    }
    EXPECT_FALSE(c.connected());
}

// ---------------------------------------------------------------------------------------------
// On both drivers

class EngineLayer : public test::DbTest {};

// The connection keeps track of its statements, so disconnect can free their handles and mark the
// objects invalid. A Statement may live longer than the connection is open, but using it then
// throws instead of passing a freed handle to the driver.
TEST_P(EngineLayer, AStatementOutlivingItsConnectionIsInert) {
    auto c = db().connectDirect();
    Statement kept(*c);
    Statement temp(*c);
    Statement moved(std::move(temp));
    // Three objects but two handles: the move hands over the registration of temp and adds none.
    // If the connection still pointed at temp, the disconnect below would leave moved holding a
    // dead handle.
    EXPECT_EQ(c->statementCount(), 2);
    c->disconnect(); // frees both statement handles first
    EXPECT_EQ(c->statementCount(), 0);
    EXPECT_FALSE(kept.valid());
    EXPECT_FALSE(moved.valid());
    EXPECT_FALSE(temp.valid());
    EXPECT_THROW(kept.prepare("SELECT 1"), EDBEngineError);
    // ...and the destructors below do nothing.
}

// ODBC 3 answers SQL_NO_DATA to a searched update or delete that touches no row. Execute has to
// return that code, not throw it as check does by default, because no matching row is an ordinary
// outcome.
TEST_P(EngineLayer, UpdateOfNoRowIsNoDataAndZeroRows) {
    insertSampleRows();
    auto c = db().connectDirect();
    Statement st(*c);
    st.prepare("UPDATE G_DATA1 SET BATCH = 'X' WHERE ORDER_NO = 'NONE'");
    EXPECT_EQ(st.execute(), SQL_NO_DATA);
    EXPECT_EQ(st.rowCount(), 0);
    st.prepare("DELETE FROM G_DATA1 WHERE ORDER_NO = 'A0002'");
    // Compared with SQL_NO_DATA instead of SQL_SUCCESS, so that a driver answering
    // SQL_SUCCESS_WITH_INFO passes as well.
    EXPECT_NE(st.execute(), SQL_NO_DATA);
    EXPECT_EQ(st.rowCount(), 1);
}

TEST_P(EngineLayer, DescribeReportsTheTypesTheFieldsAccept) {
    auto c = db().connectDirect();
    Statement st(*c);
    st.execDirect("SELECT * FROM G_DATA1");
    ASSERT_EQ(st.columnCount(), 11);
    // Where two types are listed, a driver may describe the column as narrow or as wide text, and
    // the fields have to take either.
    const std::vector<std::pair<std::string, std::vector<SQLSMALLINT>>> expected = {
        {"REC_NO", {SQL_INTEGER}},
        {"ORDER_NO", {SQL_VARCHAR, SQL_WVARCHAR}},
        {"GRADE", {SQL_VARCHAR, SQL_WVARCHAR}},
        {"BATCH", {SQL_VARCHAR, SQL_WVARCHAR}},
        {"VOLUME", {SQL_VARCHAR, SQL_WVARCHAR}},
        {"DATE_1", {SQL_TYPE_TIMESTAMP}},
        {"DATE_2", {SQL_TYPE_TIMESTAMP}},
        {"DATE_3", {SQL_TYPE_TIMESTAMP}},
        {"DATE_4", {SQL_TYPE_TIMESTAMP}},
        {"ISCHANGE", {SQL_BIT}},
        {"SCRIP", {SQL_LONGVARCHAR, SQL_WLONGVARCHAR}},
    };
    // ODBC numbers columns from 1 and the vector from 0, hence the i - 1 below.
    for (SQLUSMALLINT i = 1; i <= 11; ++i) {
        const Statement::Column col = st.describe(i);
        std::string upper = col.name;
        // PostgreSQL folds unquoted names to lower case, so names are compared in upper case. The
        // cast to unsigned char is needed because toupper is undefined for negative char values.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        SCOPED_TRACE(upper);
        EXPECT_EQ(upper, expected[i - 1].first);
        EXPECT_THAT(expected[i - 1].second, ::testing::Contains(col.type));
    }
    st.closeCursor();
}

TEST_P(EngineLayer, RealFailuresReachTheMessage) {
    auto c = db().connectDirect();
    Statement st(*c);
    try {
        st.execDirect("SELEC * FROM G_DATA1");
        FAIL() << "a syntax error passed";
    } catch (const EDBEngineError& e) {
        EXPECT_THAT(e.message(), HasSubstr("syntax error"));
        EXPECT_FALSE(e.records().empty());
        // The SQLite driver gives the general state HY000 where PostgreSQL gives a specific one.
        // Code that has to tell SQLite errors apart needs the native code, such as 19 for a
        // constraint violation below.
        EXPECT_EQ(e.records()[0].sqlState, backend() == Backend::SQLite ? "HY000" : "42601");
    }
    db().exec("CREATE TABLE SCRATCH (K INTEGER PRIMARY KEY, V VARCHAR(10))");
    // The same statement object is used again after its syntax error: a failed execDirect must not
    // leave the handle unusable.
    st.execDirect("INSERT INTO SCRATCH VALUES (1, 'a')");
    try {
        st.execDirect("INSERT INTO SCRATCH VALUES (1, 'b')");
        FAIL() << "a unique violation passed";
    } catch (const EDBEngineError& e) {
        if (backend() == Backend::SQLite) {
            EXPECT_THAT(e.message(), HasSubstr("UNIQUE constraint failed"));
            EXPECT_EQ(e.records()[0].native, 19);
        } else {
            EXPECT_THAT(e.message(), HasSubstr("duplicate key"));
            EXPECT_EQ(e.records()[0].sqlState, "23505");
        }
        // Each line once.
        const std::string& m = e.message();
        size_t start = 0;
        std::vector<std::string> lines;
        // With <= a final line break yields a last empty line, and an empty message yields one
        // empty line. For "a\nb", of size 3, start goes 0, 2, 4 and the lines are "a" and "b".
        while (start <= m.size()) {
            size_t end = m.find('\n', start);
            if (end == std::string::npos) end = m.size();
            lines.push_back(m.substr(start, end - start));
            start = end + 1;
        }
        // adjacent_find compares neighbours only, so equal lines have to be brought together
        // first. The failure output still shows the message in its own order.
        std::vector<std::string> sorted = lines;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << m;
    }
    // Neither a syntax error nor a unique violation is a connection loss, so the connection must
    // stay unmarked and usable.
    EXPECT_FALSE(c->lost());
}

// The row count shows how each stage ended: 0 after the rollback, 1 after the commit, 2 after an
// insert outside a transaction.
TEST_P(EngineLayer, TransactionsEndBeforeAutocommitReturns) {
    auto c = db().connectDirect();
    c->setIsolation(SQL_TXN_READ_UNCOMMITTED); // SQLite answers 01S02: a warning, no error
    c->beginTransaction();
    EXPECT_TRUE(c->inTransaction());
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('T1')");
    c->rollback();
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(db().count(), 0);
    c->beginTransaction();
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('T2')");
    c->commit();
    EXPECT_EQ(db().count(), 1);
    // Autocommit is back: this insert is visible at once.
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('T3')");
    EXPECT_EQ(db().count(), 2);
}

// Disconnect has to end the transaction before it closes the connection, and it ends it by
// rollback: uncommitted work must not become permanent because a caller left early.
TEST_P(EngineLayer, DisconnectWithAnOpenTransactionRollsItBack) {
    auto c = db().connectDirect();
    c->beginTransaction();
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('T1')");
    c->disconnect(); // SQLite refuses SQLDisconnect with an open transaction
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(db().count(), 0);
}

// GoogleTest runs the TEST_P bodies above only through an instantiation, so this line is what
// makes them run at all.
AX1_INSTANTIATE_BOTH_BACKENDS(EngineLayer);

// ---------------------------------------------------------------------------------------------
// A server that goes away mid-transaction (a private server: the shared one serves other tests)

TEST(LostConnection, CommitAfterTheServerStoppedFails) {
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own.
    // Being declared before db, the server is also destroyed after it.
    std::unique_ptr<test::PgServer> server;
    ASSERT_NO_THROW(server = std::make_unique<test::PgServer>());
    test::TestDatabase db(Backend::PostgreSQL, server->address());
    auto c = db.connectDirect();
    c->beginTransaction();
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('LOST')");
    server->stop();
    try {
        c->commit();
        FAIL() << "commit succeeded on a dropped connection";
    } catch (const EDBEngineError& e) {
        EXPECT_THAT(e.message(), HasSubstr("connection"));
        EXPECT_TRUE(isConnectionLost(e.records()));
    }
    EXPECT_TRUE(c->lost());
    // The failed commit still ends the transaction on the client side. There is nothing left to
    // roll back, so a caller must not try to resume it.
    EXPECT_FALSE(c->inTransaction());
    // A second commit is no better: the connection stays marked.
    EXPECT_THROW(c->commit(), EDBEngineError);
    c->disconnect();
    // The server has to be up again before the count can be read. Zero rows then show that the
    // failed commit left nothing behind.
    server->start();
    db.closeDirect();
    EXPECT_EQ(db.count(), 0);
}

// Here a statement meets the loss first, not the commit. The connection must be marked all the
// same, so that the later commit fails instead of reporting success for a lost insert.
TEST(LostConnection, AStatementErrorOfALostServerMarksTheConnection) {
    std::unique_ptr<test::PgServer> server;
    ASSERT_NO_THROW(server = std::make_unique<test::PgServer>());
    test::TestDatabase db(Backend::PostgreSQL, server->address());
    auto c = db.connectDirect();
    c->beginTransaction();
    runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('LOST')");
    server->stop();
    try {
        runQuery(*c, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('LOST2')");
        FAIL() << "an insert on a stopped server passed";
    } catch (const EDBEngineError& e) {
        EXPECT_THAT(e.message(), HasSubstr("terminating connection"));
    }
    EXPECT_TRUE(c->lost());
    EXPECT_THROW(c->commit(), EDBEngineError);
    server->start();
    db.closeDirect();
    EXPECT_EQ(db.count(), 0);
}
