// The databases' client libraries, loaded only when a data source of their driver needs them:
// the loader's failures, and a library that cannot be loaded sending the read back to ODBC.
#include "common/db_fixture.h"
#include "data/connect/native_path.h"
#include "data/engine/native/libpq_api.h"
#include "data/engine/native/native_read.h"
#include "data/engine/native/sqlite_api.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ax1;
using ax1::test::Backend;
using native::LibraryLoadError;

namespace {

// The client libraries taken as missing for as long as it lives.
class LibrariesMissing {
public:
    LibrariesMissing() { native::refuseClientLibraries(true); }
    ~LibrariesMissing() { native::refuseClientLibraries(false); }
    LibrariesMissing(const LibrariesMissing&) = delete;
    LibrariesMissing& operator=(const LibrariesMissing&) = delete;
};

// The message of the LibraryLoadError `load` throws ("" when it throws none).
std::string loadError(const std::function<void()>& load) {
    try {
        load();
    } catch (const LibraryLoadError& e) {
        return e.what();
    }
    return "";
}

TEST(ClientLibraries, TheLoaderSaysWhichLibraryOrFunctionIsMissing) {
    struct Case {
        const char* what;
        std::function<void()> load;
        std::string named; // in the message; empty: loads
    };
    const Case cases[] = {
        {"no such file", [] { native::SharedLibrary("libax1-no-such-library.so.0"); },
         "libax1-no-such-library.so.0"},
        {"SQLite's functions in libpq", [] { native::SqliteApi(native::kLibpqSoname); },
         "sqlite3_open_v2"},
        {"libpq's functions in SQLite", [] { native::LibpqApi(native::kSqliteSoname); },
         "PQconninfoParse"},
        {"SQLite", [] { native::SqliteApi(native::kSqliteSoname); }, ""},
        {"libpq", [] { native::LibpqApi(native::kLibpqSoname); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = loadError(c.load);
        if (c.named.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    EXPECT_NE(native::sqliteApi(), nullptr);
    EXPECT_NE(native::libpqApi(), nullptr);
    const LibrariesMissing missing;
    EXPECT_EQ(native::sqliteApi(), nullptr);
    EXPECT_EQ(native::libpqApi(), nullptr);
}

// A pqopt is parsed by libpq: without it the data source has no native path (the driver reads);
// without a pqopt libpq is not needed to make the settings.
TEST(ClientLibraries, APqoptWithoutLibpqLeavesTheReadToTheDriver) {
    const ax1::test::OdbcConfig config;
    const std::vector<std::string> params = TDatabase().params();
    const std::vector<Param> plain = {
        {"Driver", "PostgreSQL Unicode"}, {"Servername", "127.0.0.1"}, {"Database", "postgres"}};
    std::vector<Param> withPqopt = plain;
    withPqopt.emplace_back("pqopt", "application_name=ax1");
    EXPECT_TRUE(nativeSettingsFor("AX1", withPqopt, params));
    const LibrariesMissing missing;
    EXPECT_FALSE(nativeSettingsFor("AX1", withPqopt, params));
    EXPECT_TRUE(nativeSettingsFor("AX1", plain, params));
}

class ClientLibraryMissing : public ax1::test::DbTest {};

// A system without the library reads as one whose native read cannot reproduce a result: through
// the driver, the same rows, no error of the library's own.
TEST_P(ClientLibraryMissing, SendsTheReadBackToOdbc) {
    insertSampleRows();
    const LibrariesMissing missing;
    {
        TDatabase database;
        database.open();
        const auto settings = nativeSettings(database);
        ASSERT_TRUE(settings) << "the data source has a native path";
        EXPECT_FALSE(native::NativeReader::create(*settings)->open("SELECT * FROM G_DATA1"));
        // PostgreSQL's connection made while the driver connects is given up, not an error.
        if (const auto early = takeEarlyReader(database)) {
            EXPECT_EQ(early->take(), nullptr);
        }
    }
    TDatabase database;
    TQuery query;
    for (auto& field : makeGData1Fields("Query1"))
        query.addField(std::move(field));
    query.sql().add("SELECT * FROM G_DATA1");
    query.open();
    EXPECT_EQ(query.recordCount(), 4);
    EXPECT_EQ(query.findField("ORDER_NO")->asString(), "A0001");
    query.close();
}

AX1_INSTANTIATE_BOTH_BACKENDS(ClientLibraryMissing);

} // namespace
