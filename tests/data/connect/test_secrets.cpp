// A password stored with the data source never shows in a message, whether the connection is
// refused by the server, by the driver, or by the driver manager.
#include "common/db_fixture.h"
#include "data/connect/connection_string.h"
#include "data/connect/params_overlay.h"
#include "data/engine/odbc/installer.h"
#include "data/rowset/query.h"

#include <gtest/gtest.h>

using namespace ax1;
using ax1::test::Backend;

namespace {

constexpr const char* kSecret = "S3cret-Pw;{x}";

class SecretTest : public ax1::test::DbTest {};

TEST_P(SecretTest, AFailedConnectNeverQuotesThePassword) {
    ax1::test::Entries entries = db().dsnEntries();
    // Break the connection in the way each driver reports it, and store a user and a password.
    for (auto& [key, value] : entries) {
        if (key == "Port") value = "1"; // nothing listens there
        if (key == "Database" && backend() == Backend::SQLite) value = "/nonexistent/dir/ax1.db";
    }
    entries.push_back({"UID", "someone"});
    entries.push_back({"PWD", kSecret});
    db().config().writeDsn("AX1", entries);

    TDatabase database1;
    TQuery q;
    q.sql().add("SELECT * FROM G_DATA1");
    std::string message;
    try {
        q.open();
    } catch (const std::exception& e) {
        message = e.what();
    }
    ASSERT_FALSE(message.empty()) << "the connect should have failed";
    EXPECT_EQ(message.find("S3cret"), std::string::npos) << message;
    EXPECT_FALSE(database1.connected());

    // The connection string as it may be shown masks the password.
    const std::string shown =
        connectionString(connectParams(odbc::dataSourceParams("AX1"), database1.params()), true);
    EXPECT_EQ(shown.find("S3cret"), std::string::npos) << shown;
}

AX1_INSTANTIATE_BOTH_BACKENDS(SecretTest);

} // namespace
