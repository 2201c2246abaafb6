// Database1's settings, the session lookup and the parameter overlay (pure functions).
#include "data/connect/connection_string.h"
#include "data/connect/database.h"
#include "data/connect/params_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ax1;
using ::testing::HasSubstr;

// Nothing is opened here: the settings come from the constructor alone, which is why connected()
// is still false at the end of the reads.
TEST(Database1, HoldsItsStoredSettings) {
    TDatabase db;
    EXPECT_EQ(db.name(), "Database1");
    EXPECT_EQ(db.aliasName(), "AX1");
    EXPECT_EQ(db.databaseName(), "DATABASE1");
    EXPECT_EQ(db.sessionName(), "Default");
    EXPECT_TRUE(db.exclusive());
    EXPECT_FALSE(db.loginPrompt());
    EXPECT_TRUE(db.keepConnection());
    EXPECT_FALSE(db.readOnly());
    EXPECT_EQ(db.transIsolation(), TransIsolation::tiDirtyRead);
    EXPECT_FALSE(db.connected());
    // The comparison below takes the whole vector, so the order of the lines, their spelling and
    // the names left with an empty value all count. The overlay tests further down run on this
    // same list.
    const std::vector<std::string> params = {"DATABASE NAME=",
                                             "USER NAME=",
                                             "ODBC DSN=AX1",
                                             "OPEN MODE=READ/WRITE",
                                             "SCHEMA CACHE SIZE=8",
                                             "SQLQRYMODE=",
                                             "LANGDRIVER=",
                                             "SQLPASSTHRU MODE=SHARED AUTOCOMMIT",
                                             "SCHEMA CACHE TIME=-1",
                                             "MAX ROWS=-1",
                                             "BATCH COUNT=200",
                                             "ENABLE SCHEMA CACHE=FALSE",
                                             "SCHEMA CACHE DIR=",
                                             "ENABLE BCD=FALSE",
                                             "ROWSET SIZE=20",
                                             "BLOBS TO CACHE=64",
                                             "PASSWORD="};
    EXPECT_EQ(db.params(), params);
}

TEST(Session, FindsSessionsAndDatabasesWithoutRegardToCase) {
    // Constructing the object is enough to enter it in the default session; it is never opened in
    // this test, yet the lookup by name has to return its address.
    TDatabase db;
    EXPECT_EQ(&TSession::find("Default"), &TSession::defaultSession());
    EXPECT_EQ(&TSession::find("DEFAULT"), &TSession::defaultSession());
    EXPECT_EQ(TSession::defaultSession().findDatabase("database1"), &db);
    EXPECT_EQ(TSession::defaultSession().findDatabase("DATABASE2"), nullptr);
    try {
        // The lookup throws instead of returning null, unlike findDatabase, and the message
        // repeats the name as the caller spelled it.
        TSession::find("Other");
        FAIL() << "found a session that does not exist";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Invalid session name Other");
    }
    {
        // The inner block limits the session's life. It can be found under "other" while it
        // exists, and the same lookup must throw again once the block has ended.
        TSession other("Other");
        EXPECT_EQ(&TSession::find("other"), &other);
    }
    EXPECT_THROW(TSession::find("Other"), EDatabaseError);
}

// The session hands out plain pointers to its databases, so a destroyed one has to be gone from
// the lookup; otherwise callers would get a pointer to a dead object.
TEST(Session, ADestroyedDatabaseLeavesTheSession) {
    {
        TDatabase db;
        EXPECT_NE(TSession::defaultSession().findDatabase("DATABASE1"), nullptr);
    }
    EXPECT_EQ(TSession::defaultSession().findDatabase("DATABASE1"), nullptr);
}

namespace {

// Reads the list from a temporary TDatabase on the first call and keeps it in a static vector. The
// temporary is gone before the function returns, so no database stays behind in the default
// session for other tests to find.
const std::vector<std::string>& database1Params() {
    static const std::vector<std::string> params = TDatabase().params();
    return params;
}

} // namespace

// Each case lays "NAME=value" lines over a data source's entries. A line can change or remove an
// entry that is there but adds none, and since the expected lists are compared in order, the
// entries that remain must keep their places.
TEST(Overlay, LaysTheParamsLinesOverTheDataSource) {
    struct Case {
        const char* what;
        std::vector<Param> dataSource;
        std::vector<std::string> lines;
        std::vector<Param> expected;
    };
    // No name here is touched by Database1's lines. The close call is "DATABASE NAME=", which is
    // empty: if it were taken for Database, the path would be removed and the expected list would
    // differ.
    const std::vector<Param> embedded = {{"Description", "AX1 editor"},
                                         {"Driver", "SQLite3"},
                                         {"Database", "/home/u/.local/share/ax1-editor/ax1.db"},
                                         {"StepAPI", "1"},
                                         {"Timeout", "5000"},
                                         {"JournalMode", "WAL"}};
    // The case of lines in order, step by step: Timeout starts at 1, "Timeout=2" makes it 2,
    // "Timeout=" removes it, and "Timeout=3" then finds no such name and is ignored, so the result
    // is empty instead of holding 3.
    const Case cases[] = {
        {"the embedded default survives Database1's lines whole", embedded, database1Params(),
         embedded},
        {"an empty USER NAME removes UID",
         {{"Driver", "X"}, {"UID", "bob"}, {"Database", "d"}},
         database1Params(),
         {{"Driver", "X"}, {"Database", "d"}}},
        {"... Username, as psqlODBC spells it",
         {{"Driver", "PostgreSQL Unicode"}, {"Servername", "db"}, {"Username", "bob"}},
         {"USER NAME="},
         {{"Driver", "PostgreSQL Unicode"}, {"Servername", "db"}}},
        {"... User and UserName, in any case",
         {{"user", "a"}, {"USERNAME", "b"}, {"Port", "5432"}},
         {"user name="},
         {{"Port", "5432"}}},
        {"a USER NAME value replaces the user key's value",
         {{"UID", "bob"}, {"Database", "d"}},
         {"USER NAME=alice"},
         {{"UID", "alice"}, {"Database", "d"}}},
        {"DATABASE NAME is not the DSN's Database: ignored, empty or not",
         {{"Database", "/data/ax1.db"}},
         {"DATABASE NAME=", "DATABASE NAME=other"},
         {{"Database", "/data/ax1.db"}}},
        {"a name the data source holds is replaced or removed, without regard to case",
         {{"Timeout", "5000"}, {"StepAPI", "1"}},
         {"TIMEOUT=100", "stepapi="},
         {{"Timeout", "100"}}},
        {"a name it does not hold is ignored",
         {{"Driver", "X"}},
         {"OPEN MODE=READ/WRITE", "ODBC DSN=AX1", "NewKey=1"},
         {{"Driver", "X"}}},
        {"PASSWORD is never copied, nor does it remove the DSN's own",
         {{"UID", "bob"}, {"Password", "stored"}, {"PWD", "also"}},
         {"PASSWORD=", "PASSWORD=typed"},
         {{"UID", "bob"}, {"Password", "stored"}, {"PWD", "also"}}},
        {"lines apply in order", {{"Timeout", "1"}}, {"Timeout=2", "Timeout=", "Timeout=3"}, {}},
        {"no data source: nothing to overlay", {}, database1Params(), {}},
    };
    // The trace adds the case's description to a failure, as the cases share one expectation line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlayParams(c.dataSource, c.lines), c.expected);
    }
}

// connectParams does what overlayParams does and then decides about the password, which
// overlayParams leaves out altogether.
TEST(Overlay, PasswordOnlyWithAUserNameAndOnlyWhenNotEmpty) {
    struct Case {
        const char* what;
        std::vector<Param> dataSource;
        std::vector<std::string> lines;
        std::vector<Param> expected;
    };
    // The stored password and the typed one follow different rules. A stored Password stays even
    // when the empty USER NAME line removes the UID beside it. A typed one is sent only beside a
    // user name in the data source: with UID=bob and PWD=stored, "PASSWORD=typed" leaves a single
    // PWD=typed, not two entries.
    const Case cases[] = {
        {"Database1: a DSN with a user name loses it, and no empty password is sent",
         {{"Driver", "P"}, {"Username", "bob"}},
         database1Params(),
         {{"Driver", "P"}}},
        {"the DSN's own password still applies",
         {{"Driver", "P"}, {"UID", "bob"}, {"Password", "stored"}},
         database1Params(),
         {{"Driver", "P"}, {"Password", "stored"}}},
        {"a Params password goes as PWD when the DSN holds a user name",
         {{"Driver", "P"}, {"UID", "bob"}},
         {"PASSWORD=typed"},
         {{"Driver", "P"}, {"UID", "bob"}, {"PWD", "typed"}}},
        {"... replacing the DSN's password",
         {{"UID", "bob"}, {"PWD", "stored"}},
         {"PASSWORD=typed"},
         {{"UID", "bob"}, {"PWD", "typed"}}},
        {"no user name in the DSN: the password is not taken",
         {{"Driver", "P"}},
         {"PASSWORD=typed"},
         {{"Driver", "P"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connectParams(c.dataSource, c.lines), c.expected);
    }
    // The key decides, in any letter case.
    EXPECT_TRUE(holdsUserName({{"uid", "x"}}));
    EXPECT_FALSE(holdsUserName({{"Database", "x"}}));
}

TEST(ConnectionString, DsnLessWithBracesWhereNeededAndMaskedSecrets) {
    // The values cover the quoting rules: "db.local" needs no braces, a space or a semicolon calls
    // for them, and a closing brace inside the value is doubled, so a;b{c} is written {a;b{c}}}.
    // An entry with an empty value is dropped from the string.
    const std::vector<Param> params = {{"Driver", "PostgreSQL Unicode"},
                                       {"Servername", "db.local"},
                                       {"ConnSettings", "SET search_path TO s"},
                                       {"Weird", "a;b{c}"},
                                       {"Empty", ""},
                                       {"UID", "bob"},
                                       {"PWD", "pa;ss"},
                                       {"Password", "other"}};
    EXPECT_EQ(connectionString(params),
              "DRIVER={PostgreSQL Unicode};Servername=db.local;ConnSettings={SET search_path TO "
              "s};Weird={a;b{c}}};UID=bob;PWD={pa;ss};Password=other");
    // With the second argument true the whole value is replaced, braces included, under both
    // spellings of the password key. The text can then be shown without the password in it.
    const std::string masked = connectionString(params, true);
    EXPECT_THAT(masked, HasSubstr("PWD=***;Password=***"));
    EXPECT_THAT(masked, Not(HasSubstr("pa;ss")));
    EXPECT_THAT(masked, Not(HasSubstr("other")));
    // The key is written as DRIVER whatever its case was, and the path gets braces although it has
    // neither a space nor a semicolon.
    EXPECT_EQ(connectionString({{"driver", "/usr/lib/odbc/libsqlite3odbc.so"}, {"Database", "x"}}),
              "DRIVER={/usr/lib/odbc/libsqlite3odbc.so};Database=x");
    EXPECT_EQ(connectionString({}), "");
}

TEST(Database1, TransactionsOnAClosedDatabaseFailWithItsName) {
    TDatabase db;
    const std::string text = "Database1: Cannot perform this operation on a closed database";
    // The three steps have the same signature, so one loop over member pointers can put each of
    // them through the same check.
    for (auto step : {&TDatabase::startTransaction, &TDatabase::commit, &TDatabase::rollback}) {
        try {
            (db.*step)();
            FAIL() << "a transaction step passed on a closed database";
        } catch (const EDBEngineError&) {
            // This handler stands before the general one so that an engine error is reported as a
            // failure. The refusal has to come from the closed state itself, not from a driver's
            // answer.
            FAIL() << "raised as an engine error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), text);
        }
    }
}

TEST(Database1, ClosingADisconnectedDatabaseDoesNothing) {
    // Counts the notices, to show that close() does not call its holders when there is no
    // connection to close.
    struct Holder : DatabaseHolder {
        int closings = 0;
        void connectionClosing() noexcept override { ++closings; }
    } holder;
    TDatabase db;
    // A holder can be listed while the database is disconnected; listing it opens nothing.
    db.addHolder(&holder);
    EXPECT_NO_THROW(db.close());
    EXPECT_NO_THROW(db.close());
    EXPECT_EQ(holder.closings, 0);
    EXPECT_FALSE(db.connected());
    // The holder is taken off the list before either object goes, so the database's destructor has
    // no holder left to deal with.
    db.removeHolder(&holder);
}
