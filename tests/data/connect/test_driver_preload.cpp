// The data source's libraries loaded ahead of the open, while the window is made: the driver's
// library is loaded, anything missing is left for the open to report as it always has.
#include "common/db_fixture.h"
#include "data/connect/database.h"
#include "data/connect/driver_preload.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace ax1;
using ax1::test::Backend;

namespace {

bool loaded(const std::string& library) {
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// A driver library of its own (a copy of the SQLite driver under a name nothing else loads), so
// that what the preload loads is told apart from what the process had loaded before.
TEST(DriverPreload, LoadsTheLibraryTheDataSourcesDriverNames) {
    ax1::test::OdbcConfig config;
    const std::string copy = (config.dir() / "libax1-preload-copy-sqlite3odbc.so").string();
    std::filesystem::copy_file(ax1::test::OdbcConfig::sqliteDriverPath(), copy);
    config.writeDsn("AX1", {{"Driver", copy}, {"Database", (config.dir() / "x.db").string()}});
    ASSERT_FALSE(loaded(copy));
    DriverPreload("AX1", {}).wait();
    EXPECT_TRUE(loaded(copy));
}

// What cannot be loaded ahead is no error of the preload's.
TEST(DriverPreload, NothingToLoadIsNoError) {
    ax1::test::OdbcConfig config;
    config.writeDsn("NO_DRIVER", {{"Database", "x.db"}});
    config.writeDsn("NO_LIBRARY", {{"Driver", (config.dir() / "libmissing.so").string()}});
    config.writeDsn("NOT_REGISTERED", {{"Driver", "No Such Driver"}});
    for (const char* dsn : {"NO_SUCH_DSN", "NO_DRIVER", "NO_LIBRARY", "NOT_REGISTERED"}) {
        SCOPED_TRACE(dsn);
        EXPECT_NO_THROW(DriverPreload(dsn, {}).wait());
    }
}

class DriverPreloadOpen : public ax1::test::DbTest {};

// The open after the preload connects as without it; a data source it could not load for gives
// the open's own error, word for word.
TEST_P(DriverPreloadOpen, TheOpenConnectsAndFailsAsWithoutIt) {
    {
        TDatabase database;
        database.loadDriverAhead();
        database.open();
        EXPECT_TRUE(database.connected());
    }
    auto openError = [](bool ahead) {
        TDatabase database;
        database.setAliasName("NO_SUCH_DSN");
        if (ahead) database.loadDriverAhead();
        try {
            database.open();
        } catch (const EDatabaseError& e) {
            return std::string(e.what());
        }
        return std::string("connected");
    };
    EXPECT_EQ(openError(true), openError(false));
    // Made and gone without an open: the destructor waits for the loading.
    TDatabase().loadDriverAhead();
}

AX1_INSTANTIATE_BOTH_BACKENDS(DriverPreloadOpen);

} // namespace
