// The window under the locales the program's users run: what is stored shows, and what is typed
// is stored, as the same characters whatever the process locale's code set.
#include "common/locales.h"
#include "form1_fixture.h"

namespace ax1::test {
namespace {

class WindowLocales : public Form1Test {};

TEST_P(WindowLocales, TypedChineseReachesTheTableAndComesBack) {
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('L1', '品名規格')");
    for (const char* name : kUserLocales) {
        SCOPED_TRACE(name);
        {
            const LocaleScope locale(name);
            showForm();
            EXPECT_EQ(form->DBEdit3->text(), qs("品名規格"));
            form->DBEdit4->setFocus();
            typeText(qs("中測"));
            QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
            form.reset();
        }
        const std::string hex = backend() == Backend::SQLite
                                    ? "hex(BATCH)"
                                    : "upper(encode(convert_to(BATCH, 'UTF8'), 'hex'))";
        EXPECT_EQ(query("SELECT " + hex + " FROM G_DATA1"), (Rows{{"E4B8ADE6B8AC"}}));
        exec("UPDATE G_DATA1 SET BATCH = NULL");
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(WindowLocales);

} // namespace
} // namespace ax1::test
