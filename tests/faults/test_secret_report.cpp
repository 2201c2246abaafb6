// The password stored with the data source never reaches the window: when the first activation's
// connect fails, the application error report shows the engine's text without it.
#include "ui/form1_fixture.h"

namespace ax1::test {
namespace {

constexpr const char* kSecret = "S3cret-Pw;{x}";

class SecretReport : public Form1Test {};

TEST_P(SecretReport, TheErrorReportOfAFailedFirstConnectHoldsNoPassword) {
    Entries entries = db().dsnEntries();
    for (auto& [key, value] : entries) {
        if (key == "Port") value = "1"; // nothing listens there
        if (key == "Database" && backend() == Backend::SQLite) value = "/nonexistent/dir/ax1.db";
    }
    entries.push_back({"UID", "someone"});
    entries.push_back({"PWD", kSecret});
    db().config().writeDsn("AX1", entries);

    // As the program runs it: the activation event, its error to the report.
    BoxWatcher boxes;
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string shown = boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("S3cret"), std::string::npos) << shown;
    EXPECT_FALSE(form->Query1.active());
}

AX1_INSTANTIATE_BOTH_BACKENDS(SecretReport);

} // namespace
} // namespace ax1::test
