// The profile a data source's driver gets, from the name its Driver entry gives (a driver
// registered in odbcinst.ini, or a library path), and the connect's wait each profile allows.
#include "common/db_fixture.h"
#include "data/drivers/driver_profile.h"
#include "data/drivers/psqlodbc.h"
#include "data/drivers/sqliteodbc.h"
#include "data/drivers/standard.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <vector>

using namespace ax1;
using drivers::DriverProfile;

namespace {

// The profiles are told apart by address, so each profile() has to return a reference to one
// lasting object. The case tables below hold these pointers, and a fresh object on each call would
// fail the comparisons.
const DriverProfile* const sqlite = &drivers::sqliteodbc::profile();
const DriverProfile* const psql = &drivers::psqlodbc::profile();
const DriverProfile* const standard = &drivers::standard::profile();

// Turns a profile into a word, so that a failed comparison prints "psqlODBC" against "standard"
// and not two addresses. A pointer that is none of the three gives "?", which no expected profile
// does, so it cannot pass for a match.
const char* nameOf(const DriverProfile* p) {
    return p == sqlite ? "sqliteodbc" : p == psql ? "psqlODBC" : p == standard ? "standard" : "?";
}

} // namespace

TEST(DriverOf, TheDriversLibraryOrElseItsEntryTellsTheProfile) {
    test::OdbcConfig config; // the test's odbcinst.ini registers SQLite3 and PostgreSQL Unicode
    struct Case {
        const char* what;
        std::vector<Param> dataSource;
        const DriverProfile* profile;
        // The file's name alone, its folder dropped and its letter case kept:
        // "/usr/lib/odbc/PSQLODBCA.SO" gives "PSQLODBCA.SO". It is empty when the Driver entry is
        // absent, or is neither registered nor a path; "PostgreSQL ANSI" then still finds its
        // profile by the entry's text.
        std::string library;
    };
    const Case cases[] = {
        {"a registered driver, by its library",
         {{"Driver", "SQLite3"}},
         sqlite,
         "libsqlite3odbc.so"},
        {"names without regard to case", {{"driver", "postgresql unicode"}}, psql, "psqlodbcw.so"},
        {"a library path",
         {{"Driver", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"}},
         psql,
         "psqlodbcw.so"},
        {"psqlODBC's ANSI driver",
         {{"Driver", "/usr/lib/odbc/PSQLODBCA.SO"}},
         psql,
         "PSQLODBCA.SO"},
        {"sqliteodbc's SQLite 2 driver",
         {{"Driver", "/usr/lib/odbc/libsqliteodbc.so"}},
         sqlite,
         "libsqliteodbc.so"},
        {"a driver not registered, by its entry's name", {{"Driver", "PostgreSQL ANSI"}}, psql, ""},
        {"only the file's name counts, not its folder",
         {{"Driver", "/opt/sqlite/libother.so"}},
         standard,
         "libother.so"},
        {"any other driver", {{"Driver", "MariaDB"}}, standard, ""},
        {"no Driver entry", {{"Database", "x"}}, standard, ""},
        {"no data source", {}, standard, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const drivers::DataSourceDriver driver = drivers::driverOf(c.dataSource);
        EXPECT_STREQ(nameOf(driver.profile), nameOf(c.profile));
        EXPECT_EQ(driver.library, c.library);
        // The short way to the profile must reach the very same object as driverOf.
        EXPECT_EQ(&drivers::profileOf(c.dataSource), c.profile);
    }
}

TEST(LoginTimeout, TheDataSourcesOwnOrFifteenSeconds) {
    const std::vector<Param> pg = {{"Driver", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"}};
    struct Case {
        const char* what;
        const DriverProfile* profile;
        std::vector<Param> dataSource;
        // 0 means that the program adds no wait of its own, not that a connect gives up at once.
        unsigned seconds;
    };
    // 15 is the fallback: a pqopt with only an sslmode keeps it, and a LoginTimeout of "x" falls
    // back to it where "7" is taken. The Timeout of 5000 given to sqliteodbc is no connect wait
    // and leaves 0.
    const Case cases[] = {
        {"psqlODBC", psql, pg, 15},
        {"psqlODBC with a connect_timeout of libpq's: the driver applies it, and refuses a second "
         "one",
         psql,
         {{"pqopt", "sslmode=prefer connect_timeout=3"}},
         0},
        {"psqlODBC with a pqopt without one", psql, {{"pqopt", "sslmode=prefer"}}, 15},
        {"sqliteodbc: no server to wait for", sqlite, {{"Timeout", "5000"}}, 0},
        {"another driver's own LoginTimeout", standard, {{"LoginTimeout", "7"}}, 7},
        {"another driver's LoginTimeout that is no number", standard, {{"LoginTimeout", "x"}}, 15},
        {"another driver", standard, {}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The profile is called directly, so a case needs no Driver entry; the two checks after
        // the loop go through profileOf instead.
        EXPECT_EQ(c.profile->loginTimeout(c.dataSource), c.seconds);
    }
    // The profile of the data source's driver, by its library.
    EXPECT_EQ(drivers::profileOf(pg).loginTimeout(pg), 15u);
    EXPECT_EQ(drivers::profileOf({{"Driver", "/usr/lib/odbc/libsqlite3odbc.so"}}).loginTimeout({}),
              0u);
}

// Only psqlODBC's boolean given as text (its default, BoolsAsChar=1) has a setting that fixes the
// refusal; the message names it. Read end to end on a real server in tests/e2e (docs test).
TEST(TypeMismatchHint, PsqlOdbcsBooleanAsTextNamesBoolsAsChar) {
    struct Case {
        const DriverProfile* profile;
        FieldKind kind;
        int sqlType;
        bool hint;
    };
    // The false cases each depart from the true ones in one thing: the SQL type, the wanted field
    // kind, or the driver.
    const Case cases[] = {
        {psql, FieldKind::Boolean, SQL_VARCHAR, true},
        {psql, FieldKind::Boolean, SQL_WVARCHAR, true},
        {psql, FieldKind::Boolean, SQL_CHAR, true},
        {psql, FieldKind::Boolean, SQL_INTEGER, false},
        {psql, FieldKind::Integer, SQL_VARCHAR, false},
        {sqlite, FieldKind::Boolean, SQL_VARCHAR, false},
        {standard, FieldKind::Boolean, SQL_WVARCHAR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.profile)) + " type " + std::to_string(c.sqlType));
        const std::string hint = c.profile->typeMismatchHint(c.kind, c.sqlType);
        // A hint is matched by the setting it must name, which leaves its wording free; where none
        // is due the text must be exactly empty, so even a stray word fails.
        if (c.hint)
            EXPECT_NE(hint.find("BoolsAsChar=0"), std::string::npos) << hint;
        else
            EXPECT_EQ(hint, "");
    }
}
