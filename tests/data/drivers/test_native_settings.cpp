// The settings of the read through the database's own library that the profiles of the shipped
// drivers make: which data sources have one (the two shipped drivers only, and only with settings
// whose every effect is reproduced), and what the settings are made of.
#include "common/db_fixture.h"
#include "data/connect/database.h"
#include "data/connect/native_path.h"
#include "data/drivers/sqliteodbc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ax1;

namespace {

class NativeSettings : public ::testing::Test {
protected:
    // Declared before params, so the test's ODBC configuration is in place when the TDatabase
    // below is made.
    ax1::test::OdbcConfig config; // odbcinst.ini with the drivers "SQLite3", "PostgreSQL Unicode"
    // The Params of a database on which nothing has been set, copied out of the temporary before
    // it goes.
    const std::vector<std::string> params = TDatabase().params();
};

TEST_F(NativeSettings, OnlyTheShippedDriversWithSettingsItReproducesHaveANativePath) {
    const std::vector<Param> sqlite = {{"Driver", "SQLite3"}, {"Database", "/tmp/x.db"}};
    const std::vector<Param> pg = {
        {"Driver", "PostgreSQL Unicode"}, {"Servername", "127.0.0.1"}, {"Database", "postgres"}};
    // Takes base by value, so the shared sqlite and pg lists stay as they are from case to case.
    // Entries are appended, not replaced; no case adds a key that its base already has.
    auto with = [](std::vector<Param> base, const std::vector<Param>& extra) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    };
    struct Case {
        const char* what;
        std::vector<Param> dataSource;
        bool native;
    };
    // Each refused option is added alone to a list that is accepted without it, so the refusal can
    // only come from that option. The profile does not settle it: libsqliteodbc.so and
    // libsqlite3odbc.so share the sqliteodbc profile, yet only the second has a native path. A
    // pqopt is also refused when it contradicts another entry, as host=other does with the
    // Servername 127.0.0.1.
    const std::vector<Case> cases = {
        {"SQLite3", sqlite, true},
        {"PostgreSQL Unicode", pg, true},
        {"the SQLite 2 driver",
         {{"Driver", "/usr/lib/odbc/libsqliteodbc.so"}, {"Database", "x"}},
         false},
        {"the ANSI PostgreSQL driver", with({{"Driver", "/usr/lib/odbc/psqlodbca.so"}}, {}), false},
        {"the SQLite3 driver by its path",
         {{"Driver", "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"}, {"Database", "x"}},
         true},
        {"no database file", {{"Driver", "SQLite3"}}, false},
        {"an SQLite extension", with(sqlite, {{"LoadExt", "/tmp/ext.so"}}), false},
        {"psqlODBC's own parse", with(pg, {{"Parse", "1"}}), false},
        {"sizes of the longest value", with(pg, {{"UnknownSizes", "2"}}), false},
        {"the OID column", with(pg, {{"ShowOidColumn", "1"}}), false},
        {"row versioning", with(pg, {{"RowVersioning", "1"}}), false},
        {"extra option bits", with(pg, {{"AB", "0x10"}}), false},
        {"a translation library", with(pg, {{"TranslationDLL", "/tmp/t.so"}}), false},
        {"a pqopt libpq cannot parse", with(pg, {{"pqopt", "nonsense"}}), false},
        {"a pqopt against the driver's own host", with(pg, {{"pqopt", "host=other"}}), false},
        {"options that do not change a read",
         with(pg, {{"ReadOnly", "1"},
                   {"Protocol", "7.4-2"},
                   {"CommLog", "1"},
                   {"Fetch", "10"},
                   {"UpdatableCursors", "0"},
                   {"LowerCaseIdentifier", "1"}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nativeSettingsFor("AX1", c.dataSource, params).has_value(), c.native);
    }
}

TEST_F(NativeSettings, TheSettingsAreThoseTheDriverPassesToItsLibrary) {
    // The user given here wins over the data source's, which is bob. The password holds "+" and
    // "%41", which URL decoding would turn into a space and "A"; it has to arrive unchanged.
    const std::vector<std::string> withUser = {"USER NAME=alice", "PASSWORD=p+w%41"};
    const auto pg = nativeSettingsFor("AX1",
                                      {{"Driver", "PostgreSQL Unicode"},
                                       {"Servername", "db.example"},
                                       {"Port", "5433"},
                                       {"Database", "ax1"},
                                       {"Username", "bob"},
                                       {"SSLmode", "require"},
                                       {"pqopt", "application_name=ax1 keepalives_idle=30"},
                                       {"BoolsAsChar", "0"},
                                       {"ConnSettings", "SET search_path TO s"}},
                                      withUser);
    ASSERT_TRUE(pg);
    // Compared as a vector, so the order counts too: the pairs made from the other entries come
    // first, then those of the pqopt in the order written there. connect_timeout is 15 because
    // this pqopt names none.
    const std::vector<std::pair<std::string, std::string>> libpq = {
        {"host", "db.example"},    {"port", "5433"},
        {"dbname", "ax1"},         {"user", "alice"},
        {"sslmode", "require"},    {"password", "p+w%41"},
        {"connect_timeout", "15"}, {"application_name", "ax1"},
        {"keepalives_idle", "30"}};
    EXPECT_EQ(pg->postgres.libpq, libpq);
    // The encoding is set last, so a ConnSettings that sets another one cannot win over it.
    EXPECT_EQ(pg->postgres.connSettings, "SET search_path TO s;SET client_encoding TO 'UTF8'");
    EXPECT_FALSE(pg->postgres.boolsAsChar);

    // The default Params ("USER NAME=" empty) take the data source's user away; psqlODBC's own
    // default for sslmode is "disable"; a pqopt connect_timeout is the only login bound.
    const auto byDefault = nativeSettingsFor(
        "AX1",
        {{"Driver", "PostgreSQL Unicode"}, {"Username", "bob"}, {"pqopt", "connect_timeout=3"}},
        params);
    ASSERT_TRUE(byDefault);
    // Servername, Port and Database are absent, and so are their pairs: none is passed with an
    // empty value. The timeout stands once, as 3, because the profile adds no 15 when the pqopt
    // has its own.
    const std::vector<std::pair<std::string, std::string>> bare = {{"sslmode", "disable"},
                                                                   {"connect_timeout", "3"}};
    EXPECT_EQ(byDefault->postgres.libpq, bare);

    // SQLite: the program's short busy wait first, the data source's file and flags.
    const auto sqlite = nativeSettingsFor("AX1",
                                          {{"Driver", "SQLite3"},
                                           {"Database", "/data/ax1.db"},
                                           {"Timeout", "5000"},
                                           {"LongNames", "yes"},
                                           {"BigInt", "0"}},
                                          params);
    ASSERT_TRUE(sqlite);
    EXPECT_EQ(sqlite->sqlite.database, "/data/ax1.db");
    // The expected wait is the profile's constant, not the data source's Timeout of 5000. The
    // constant is text, hence the conversion.
    EXPECT_EQ(sqlite->sqlite.busyTimeoutMs, std::stoi(drivers::sqliteodbc::kBusySliceMs));
    // A flag may be given as a word or a digit: "yes" turns this one on, and "0" turns the next
    // one off.
    EXPECT_TRUE(sqlite->sqlite.longNames);
    EXPECT_FALSE(sqlite->sqlite.bigInt);
}

} // namespace
