// The window's keys on a real database: Ctrl+F and F3 find an order number, Ctrl+Home and
// Ctrl+End move to the first and last row, F5 reads the table again; each from wherever the focus
// is, none while a box shows. The find box is answered by the test; other boxes by a BoxWatcher.
#include "form1_fixture.h"

#include "app/application.h"
#include "app/error_report.h"
#include "data/hooks/shell_hooks.h"

#include <gmock/gmock.h>

#include <QDialog>
#include <QLineEdit>
#include <QStyleOption>
#include <QTimer>

#include <optional>
#include <string>

namespace ax1::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const QString kRefreshUnsaved = QString::fromUtf8("資料尚未存檔，確定要重新讀取嗎？");

void answerYesToQuestions(QMessageBox& box) {
    if (QAbstractButton* yes = box.button(QMessageBox::Yes))
        yes->click();
    else
        box.buttons().front()->click();
}

// Answers the next find box: types `text` and presses Enter, or presses Esc for nothing.
class FindBoxAnswer {
public:
    explicit FindBoxAnswer(std::optional<QString> text) : text_(std::move(text)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    bool seen = false;
    QString shownText; // what the box held when it opened
    QString title;

private:
    void poll() {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (seen || !box || !box->isVisible() || qobject_cast<QMessageBox*>(box)) return;
        auto* edit = box->findChild<QLineEdit*>();
        if (!edit || QApplication::focusWidget() != edit) return;
        seen = true;
        shownText = edit->text();
        title = box->windowTitle();
        if (text_) {
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, *text_);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::keyClick(edit, Qt::Key_Escape);
        }
    }
    std::optional<QString> text_;
    QTimer timer_;
};

class FindAndRefresh : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        setApplicationErrorReport(&showErrorReport);
        // In table order: an order number that starts with another comes before it.
        for (const char* orderNo : {"A0010", "A001", "B0001", "a0012", "C0001"})
            exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, GRADE, DATE_1) VALUES ('") + orderNo +
                 "', 'G-" + orderNo + "', '2024-01-15 00:00:00')");
        showForm();
    }
    void TearDown() override {
        setApplicationErrorReport({});
        Form1Test::TearDown();
    }

    std::string orderNo() const { return form->Query1ORDER_NO->asString(); }
    // Ctrl+F from the focus, the box answered with `text`; the boxes that follow closed.
    QStringList find(const QString& text) {
        FindBoxAnswer answer(text);
        BoxWatcher boxes;
        key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(answer.seen);
        waitActive();
        return texts(boxes);
    }
    QStringList findNext() {
        BoxWatcher boxes;
        key(Qt::Key_F3);
        waitActive();
        return texts(boxes);
    }
    // Moves to the row of an order number by walking, as an operator would with Next.
    void walkTo(const std::string& wanted) {
        form->MoveFirst();
        for (int i = 0; i < 10 && orderNo() != wanted; ++i)
            form->Query1.next();
        ASSERT_EQ(orderNo(), wanted);
    }
};

TEST_P(FindAndRefresh, FindPrefersTheEqualOrderNumberThenTheFirstThatStartsWithIt) {
    form->DBEdit3->setFocus(Qt::TabFocusReason); // the keys work from a bound control too
    struct Case {
        const char* text;
        const char* from;
        const char* found;
    } cases[] = {
        {"A001", "A0010", "A001"},   // equal beats the earlier row that starts with it
        {"A001", "C0001", "A001"},   // wrapping
        {"B", "A0010", "B0001"},     // starts with
        {"b000", "A0010", "B0001"},  // letters without regard to case
        {"A0012", "A0010", "a0012"}, // equal without regard to case
        {"A0010", "A0010", "A0010"}, // the current row itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        walkTo(c.from);
        EXPECT_THAT(find(qs(c.text)), IsEmpty());
        EXPECT_EQ(orderNo(), c.found);
        EXPECT_EQ(state(), DataSetState::dsBrowse);
    }
}

TEST_P(FindAndRefresh, F3WalksEveryRowThatStartsWithTheTextAndWraps) {
    walkTo("A0010");
    EXPECT_THAT(find(qs("a00")), IsEmpty()); // nothing equal: the first that starts with it
    EXPECT_EQ(orderNo(), "A0010");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        EXPECT_THAT(findNext(), IsEmpty());
        seen.push_back(orderNo());
    }
    EXPECT_THAT(seen, ElementsAre("A001", "a0012", "A0010", "A001"));
}

TEST_P(FindAndRefresh, NoMatchSaysSoAndKeysWaitWhileABoxShows) {
    walkTo("B0001");
    // The message box holds the keys: Ctrl+End sent while it shows does not move the row.
    BoxWatcher boxes([](QMessageBox& box) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &box, Qt::Key_End, Qt::ControlModifier);
        box.defaultButton()->click();
    });
    FindBoxAnswer answer(qs("Z9"));
    key(Qt::Key_F, Qt::ControlModifier);
    waitActive();
    ASSERT_TRUE(answer.seen);
    EXPECT_EQ(answer.title, Application()->title());
    EXPECT_THAT(texts(boxes), ElementsAre(qs("找不到訂製號碼 Z9 的資料")));
    EXPECT_EQ(orderNo(), "B0001");

    // F3 asks again with the last text, and Esc in the box does nothing.
    FindBoxAnswer again(std::nullopt);
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focused(), Qt::Key_F, Qt::ControlModifier);
    waitActive();
    EXPECT_TRUE(again.seen);
    EXPECT_EQ(again.shownText, qs("Z9"));
    EXPECT_EQ(orderNo(), "B0001");
}

TEST_P(FindAndRefresh, AFindWhileEditingPostsTheChangeOrIsRefusedByABadDate) {
    walkTo("A0010");
    typeInto(form->DBEdit3, qs("changed"));
    EXPECT_THAT(find(qs("C0001")), IsEmpty());
    EXPECT_EQ(orderNo(), "C0001");
    EXPECT_EQ(form->Query1.cachedChangeCount(), 1);
    EXPECT_EQ(grade("A0010"), "G-A0010"); // cached, not saved

    // A date the field cannot take stops the move: the error is shown, the edit stays.
    typeInto(form->DBEdit6, qs("2024-13-45"));
    const QStringList shown = find(qs("A0010"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_THAT(shown[0].toStdString(), HasSubstr("2024-13-45"));
    EXPECT_EQ(orderNo(), "C0001");
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit6->text(), qs("2024-13-45"));
    EXPECT_EQ(focused(), form->DBEdit6);
}

TEST_P(FindAndRefresh, FirstAndLastPostAPendingChangeFromAnyControl) {
    walkTo("B0001");
    typeInto(form->DBEdit3, qs("changed"));
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(orderNo(), "C0001");
    EXPECT_EQ(form->Query1.cachedChangeCount(), 1);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    // In the memo Ctrl+Home moves the row, not the caret.
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(orderNo(), "A0010");
    EXPECT_EQ(focused(), form->DBMemo1);
    key(Qt::Key_End, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(orderNo(), "C0001");
    // An unchanged new row is dropped, as Next drops it.
    form->BitBtnModify->click();
    key(Qt::Key_Escape);
    form->Query1.append();
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(orderNo(), "A0010");
    EXPECT_EQ(form->Query1.recordCount(), 5);
}

TEST_P(FindAndRefresh, RefreshShowsOtherOperatorsRowsAndStaysOnTheRow) {
    walkTo("B0001");
    const int recNo = form->Query1REC_NO->asInteger();
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('D0001', 'new')");
    exec("UPDATE G_DATA1 SET GRADE = 'theirs' WHERE ORDER_NO = 'B0001'");
    exec("DELETE FROM G_DATA1 WHERE ORDER_NO = 'A001'");
    BoxWatcher boxes;
    key(Qt::Key_F5); // nothing unsaved: no question
    waitActive();
    EXPECT_THAT(texts(boxes), IsEmpty());
    EXPECT_EQ(orderNo(), "B0001");
    EXPECT_EQ(form->Query1REC_NO->asInteger(), recNo);
    EXPECT_EQ(form->DBEdit3->text(), qs("theirs"));
    EXPECT_EQ(form->Query1.recordCount(), 5);
    EXPECT_THAT(find(qs("A001")), IsEmpty()); // gone: the next that starts with it
    EXPECT_THAT(orderNo(), ::testing::AnyOf("A0010", "a0012"));
    EXPECT_THAT(find(qs("D0001")), IsEmpty());
    EXPECT_EQ(form->DBEdit3->text(), qs("new"));

    // The current row deleted by another: the first row.
    exec("DELETE FROM G_DATA1 WHERE ORDER_NO = 'D0001'");
    form->RefreshRows();
    EXPECT_EQ(form->Query1.recordCount(), 4);
    form->Query1.prior();
    EXPECT_EQ(form->Query1.recordCount(), 4);
    EXPECT_TRUE(form->Query1.hasCurrentRow());
}

TEST_P(FindAndRefresh, RefreshAsksFirstWhenSomethingIsUnsaved) {
    walkTo("B0001");
    form->Query1.edit(); // being edited, nothing changed yet
    {
        BoxWatcher boxes; // No, the default
        key(Qt::Key_F5);
        waitActive();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kRefreshUnsaved);
        EXPECT_EQ(boxes.boxes[0].defaultButton, qs("No"));
        EXPECT_EQ(state(), DataSetState::dsEdit);
    }
    typeInto(form->DBEdit3, qs("mine"));
    key(Qt::Key_End, Qt::ControlModifier); // posted
    ASSERT_EQ(form->Query1.cachedChangeCount(), 1);
    exec("UPDATE G_DATA1 SET GRADE = 'theirs' WHERE ORDER_NO = 'C0001'");
    {
        BoxWatcher boxes; // No: everything as it was
        key(Qt::Key_F5);
        waitActive();
        EXPECT_THAT(texts(boxes), ElementsAre(kRefreshUnsaved));
        EXPECT_EQ(form->Query1.cachedChangeCount(), 1);
        EXPECT_EQ(form->DBEdit3->text(), qs("G-C0001"));
    }
    {
        BoxWatcher boxes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        key(Qt::Key_F5);
        waitActive();
        EXPECT_THAT(texts(boxes), ElementsAre(kRefreshUnsaved));
    }
    EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
    EXPECT_EQ(orderNo(), "C0001");
    EXPECT_EQ(form->DBEdit3->text(), qs("theirs"));
    EXPECT_THAT(find(qs("B0001")), IsEmpty());
    EXPECT_EQ(form->DBEdit3->text(), qs("G-B0001")); // the change was dropped
    EXPECT_EQ(grade("B0001"), "G-B0001");
}

TEST_P(FindAndRefresh, AFailedRefreshKeepsTheRowsAndTheChanges) {
    walkTo("B0001");
    typeInto(form->DBEdit3, qs("mine"));
    exec("ALTER TABLE G_DATA1 RENAME TO G_DATA1_AWAY");
    BoxWatcher boxes(answerYesToQuestions);
    key(Qt::Key_F5);
    waitActive();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, kRefreshUnsaved);
    EXPECT_THAT(boxes.boxes[1].text.toLower().toStdString(), HasSubstr("g_data1"));
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit3->text(), qs("mine"));
    EXPECT_EQ(form->Query1.recordCount(), 5);
    exec("ALTER TABLE G_DATA1_AWAY RENAME TO G_DATA1");
}

bool showsFocusFrame(QWidget* widget) {
    QStyleOptionButton option;
    option.initFrom(widget);
    return (option.state & QStyle::State_HasFocus) &&
           (option.state & QStyle::State_KeyboardFocusChange);
}

TEST_P(FindAndRefresh, TheFocusFrameShowsFromTheFirstPaintAndAfterABox) {
    ASSERT_EQ(focused(), form->BitBtnAppend);
    EXPECT_TRUE(showsFocusFrame(form->BitBtnAppend));
    // The activation at the end of a box would take it away again.
    form->DBEdit3->setFocus(Qt::TabFocusReason);
    FindBoxAnswer answer(std::nullopt);
    key(Qt::Key_F, Qt::ControlModifier);
    waitActive();
    EXPECT_TRUE(answer.seen);
    EXPECT_TRUE(showsFocusFrame(form->DBEdit3));
}

AX1_INSTANTIATE_BOTH_BACKENDS(FindAndRefresh);

} // namespace
} // namespace ax1::test
