// The memo wraps words, except in a text with a very long run it cannot break (a pasted hash or
// encoded blob), which it wraps anywhere: Qt's word wrapping of such a run takes time quadratic
// in its length.
#include "form1_fixture.h"

#include <QClipboard>
#include <QMimeData>

namespace ax1::test {
namespace {

class MemoWrap : public Form1Test {};

TEST_P(MemoWrap, ALongUnbreakableRunIsWrappedAnywhereAndOrdinaryTextByWords) {
    const std::string longRun = std::string(5000, 'x');
    exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('A0001', 'ordinary words, 中文也可以')");
    exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('A0002', '" + longRun + "')");
    showForm();
    TDBMemo& memo = *form->DBMemo1;
    EXPECT_EQ(memo.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
    EXPECT_EQ(memo.wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(memo.text().size(), 5000);
    EXPECT_FALSE(memo.modified());

    QTest::mouseClick(form->BitBtnprior, Qt::LeftButton);
    EXPECT_EQ(memo.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("ordinary words, 中文也可以"));

    // A pasted long run switches before it is laid out, and is written back whole.
    memo.setFocus(Qt::TabFocusReason);
    QApplication::clipboard()->setText(QString::fromStdString(longRun));
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(memo.wordWrapMode(), QTextOption::WrapAnywhere);
    form->Query1.post();
    EXPECT_EQ(form->Query1SCRIP->asString().size(), 5000u + 31u);
}

TEST_P(MemoWrap, ALongRunFarIntoALongTextSwitchesTheWrappingOnceItGoesIn) {
    std::string value;
    while (value.size() < 1500000)
        value += "ordinary words on a line\r\n";
    value += std::string(5000, 'x');
    exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('A0001', '" + value + "')");
    showForm();
    TDBMemo& memo = *form->DBMemo1;
    QTRY_VERIFY_WITH_TIMEOUT(!memo.filling(), 10000);
    EXPECT_EQ(memo.wordWrapMode(), QTextOption::WrapAnywhere);
}

AX1_INSTANTIATE_BOTH_BACKENDS(MemoWrap);

} // namespace
} // namespace ax1::test
