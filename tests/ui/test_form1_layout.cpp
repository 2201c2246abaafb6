// The window Form1 as stored: title, place, font, controls at their places, tab order, labels'
// focus controls, accessible names, event bindings of the buttons.
#include "app/box_watcher.h"
#include "common/db_fixture.h"
#include "ui/form1.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace ax1 {
namespace {

struct Expected {
    const char* name;
    int left, top, width, height;
    const char* caption; // the caption, or for a bound control its DataField
    int tabOrder;        // -1: takes no focus
};

const Expected kControls[] = {
    {"Label1", 28, 8, 44, 13, "REC_NO", -1},
    {"Label2", 28, 52, 61, 13, "ORDER_NO", -1},
    {"Label3", 28, 96, 38, 13, "GRADE", -1},
    {"Label4", 28, 140, 36, 13, "BATCH", -1},
    {"Label5", 28, 184, 45, 13, "VOLUME", -1},
    {"Label6", 188, 8, 41, 13, "DATE_1", -1},
    {"Label7", 188, 52, 41, 13, "DATE_2", -1},
    {"Label8", 188, 96, 41, 13, "DATE_3", -1},
    {"Label9", 188, 140, 41, 13, "DATE_4", -1},
    {"Label10", 188, 208, 32, 13, "SCRIP", -1},
    {"Label11", 24, 276, 85, 13, "", -1},
    {"Label12", 56, 332, 38, 13, "Label12", -1},
    {"BitBtnAppend", 572, 32, 70, 28, "新增", 0},
    {"BitBtnModify", 572, 63, 70, 28, "修改", 1},
    {"BitBtnDelete", 572, 94, 70, 28, "刪除", 2},
    {"BitBtnYes", 572, 125, 70, 28, "確定", 3},
    {"BitBtnCancel", 572, 156, 70, 28, "取消", 4},
    {"BitBtnQuit", 572, 188, 70, 28, "離開", 5},
    {"bitbtnNext", 492, 60, 69, 21, "Next", 6},
    {"BitBtnprior", 492, 88, 75, 25, "Prior", 7},
    {"DBEdit1", 28, 24, 134, 21, "REC_NO", 8},
    {"DBEdit2", 28, 68, 134, 21, "ORDER_NO", 9},
    {"DBEdit3", 28, 112, 133, 21, "GRADE", 10},
    {"DBEdit4", 28, 156, 95, 21, "BATCH", 11},
    {"DBEdit5", 28, 200, 82, 21, "VOLUME", 12},
    {"DBEdit6", 188, 24, 138, 21, "DATE_1", 13},
    {"DBEdit7", 188, 68, 138, 21, "DATE_2", 14},
    {"DBEdit8", 188, 112, 138, 21, "DATE_3", 15},
    {"DBEdit9", 188, 156, 138, 21, "DATE_4", 16},
    {"DBCheckBox1", 188, 184, 97, 17, "ISCHANGE", 17},
    {"DBMemo1", 188, 224, 185, 89, "SCRIP", 18},
};

class Form1Layout : public ::testing::Test {
protected:
    void SetUp() override {
        // The activation set-up opens G_DATA1: an empty one on SQLite.
        db = std::make_unique<test::TestDatabase>(test::Backend::SQLite);
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    QWidget* control(const char* name) const {
        return form->contents()->findChild<QWidget*>(QString::fromLatin1(name));
    }
    std::unique_ptr<test::TestDatabase> db;
    // Closes the boxes of the commands that the buttons test runs.
    test::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

TEST_F(Form1Layout, WindowAsStored) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    // Offscreen there is no frame: the outer rectangle is the client area.
    EXPECT_EQ(form->frameGeometry(), QRect(199, 159, 758, 568));
    EXPECT_FALSE(form->isMaximized());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_NE(form->minimumSize(), form->maximumSize()); // sizeable
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    const QFontInfo info(form->font());
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans"));
    // At the design text height nothing is scaled.
    EXPECT_EQ(form->textHeight(), TForm1::kDesignTextHeight);
    EXPECT_EQ(form->contents()->size(), QSize(642, 345));
    EXPECT_EQ(form->scrollBox()->focusPolicy(), Qt::NoFocus);
}

TEST_F(Form1Layout, EveryControlAtItsPlaceWithItsCaption) {
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        QWidget* w = control(e.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->font(), form->font());
        const QRect g = w->geometry();
        EXPECT_EQ(g.topLeft(), QPoint(e.left, e.top));
        EXPECT_EQ(g.height(), e.height);
        const QString caption = QString::fromUtf8(e.caption);
        if (auto* label = qobject_cast<TLabel*>(w)) {
            EXPECT_EQ(label->text(), caption);
            // AutoSize keeps the stored box and widens it when the caption needs more.
            EXPECT_GE(g.width(), e.width);
            EXPECT_GE(g.width(), label->fontMetrics().horizontalAdvance(caption));
            if (!label->autoSize()) {
                EXPECT_EQ(g.width(), e.width);
            }
            EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
        } else {
            EXPECT_EQ(g.width(), e.width);
        }
        if (auto* b = qobject_cast<TBitBtn*>(w)) {
            EXPECT_EQ(b->text(), caption);
            EXPECT_FALSE(b->isDefault());
            EXPECT_FALSE(b->autoDefault());
            EXPECT_TRUE(b->icon().isNull());
            EXPECT_EQ(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name), caption);
        }
        if (auto* ed = qobject_cast<TDBEdit*>(w)) {
            EXPECT_EQ(ed->dataField(), e.caption);
            EXPECT_EQ(ed->dataSource(), &form->DataSource1);
        }
        if (auto* cb = qobject_cast<TDBCheckBox*>(w)) {
            EXPECT_EQ(cb->text(), caption);
            EXPECT_EQ(cb->dataField(), "ISCHANGE");
            EXPECT_EQ(cb->dataSource(), &form->DataSource1);
        }
        if (auto* m = qobject_cast<TDBMemo*>(w)) {
            EXPECT_EQ(m->dataField(), e.caption);
            EXPECT_EQ(m->dataSource(), &form->DataSource1);
            EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        }
    }
}

TEST_F(Form1Layout, NoTwoControlsOverlap) {
    for (const Expected& a : kControls)
        for (const Expected& b : kControls) {
            if (&a == &b) continue;
            EXPECT_FALSE(control(a.name)->geometry().intersects(control(b.name)->geometry()))
                << a.name << " / " << b.name;
        }
}

TEST_F(Form1Layout, TabOrderWrapsBothWaysAndStartsOnAppend) {
    std::vector<const Expected*> order(19);
    for (const Expected& e : kControls)
        if (e.tabOrder >= 0) order[static_cast<size_t>(e.tabOrder)] = &e;
    ASSERT_EQ(QApplication::focusWidget(), form->BitBtnAppend);
    for (size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const Expected& next = *order[i % order.size()];
        ASSERT_EQ(QApplication::focusWidget(), control(next.name)) << "after Tab " << i;
    }
    for (size_t i = order.size(); i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), control(order[i]->name)) << "after Shift+Tab";
    }
}

TEST_F(Form1Layout, ArrowKeysOnButtonsAndCheckBoxFollowTheTabOrder) {
    QTest::keyClick(form->BitBtnAppend, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtnModify);
    QTest::keyClick(form->BitBtnModify, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtnDelete);
    QTest::keyClick(form->BitBtnDelete, Qt::Key_Up);
    QTest::keyClick(form->BitBtnModify, Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtnAppend);
    QTest::keyClick(form->BitBtnAppend, Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), form->DBMemo1);
    form->DBCheckBox1->setFocus();
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), form->DBMemo1);
    form->DBCheckBox1->setFocus();
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), form->DBEdit9);
}

TEST_F(Form1Layout, LabelsNameTheirControls) {
    const std::pair<TLabel*, QWidget*> links[] = {
        {form->Label1, form->DBEdit1}, {form->Label2, form->DBEdit2},
        {form->Label3, form->DBEdit3}, {form->Label4, form->DBEdit4},
        {form->Label5, form->DBEdit5}, {form->Label6, form->DBEdit6},
        {form->Label7, form->DBEdit7}, {form->Label8, form->DBEdit8},
        {form->Label9, form->DBEdit9}, {form->Label10, form->DBMemo1},
    };
    for (const auto& [label, control] : links) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->focusControl(), control);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name),
                  label->text());
    }
    EXPECT_EQ(form->Label11->focusControl(), nullptr);
    EXPECT_EQ(form->Label12->focusControl(), nullptr);
}

TEST_F(Form1Layout, ScrollBarsShowWhenTheClientAreaIsSmaller) {
    EXPECT_FALSE(form->scrollBox()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(form->scrollBox()->verticalScrollBar()->isVisible());
    form->resize(400, 200);
    QApplication::processEvents();
    EXPECT_TRUE(form->scrollBox()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form->scrollBox()->verticalScrollBar()->isVisible());
    // The controls stay where they are, anchored to the top-left corner of the contents.
    EXPECT_EQ(form->BitBtnQuit->geometry(), QRect(572, 188, 70, 28));
    // Tab to a control out of view brings it into view.
    form->BitBtnCancel->setFocus();
    QTest::keyClick(form->BitBtnCancel, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->BitBtnQuit);
    const QRect shown(form->contents()->mapFrom(form->scrollBox()->viewport(), QPoint(0, 0)),
                      form->scrollBox()->viewport()->size());
    EXPECT_TRUE(shown.contains(form->BitBtnQuit->geometry()));
}

// Counts the mouse moves the window itself receives (its handler is FormMouseMove).
class MoveCounter : public QObject {
public:
    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) ++moves;
        return false;
    }
};

TEST_F(Form1Layout, MouseMovesReachTheWindowOnlyOverItsFreeArea) {
    MoveCounter counter;
    form->installEventFilter(&counter);
    QWindow* window = form->windowHandle();
    const auto moveTo = [&](QWidget* over, QPoint at) {
        const int before = counter.moves;
        QTest::mouseMove(window, over->mapTo(form.get(), at));
        return counter.moves - before;
    };
    // Qt drops a move to where the pointer already is, and the pointer stays where the test
    // before left it: first to a point of none of the moves counted.
    moveTo(form->contents(), {3, 3});
    EXPECT_EQ(moveTo(form->contents(), {450, 300}), 1);
    EXPECT_EQ(moveTo(form->contents(), {700, 400}), 1); // beyond the contents, still client area
    for (QWidget* control :
         std::initializer_list<QWidget*>{form->DBEdit2, form->Label2, form->Label11,
                                         form->BitBtnYes, form->DBCheckBox1, form->DBMemo1}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(moveTo(control, {5, 5}), 0);
    }
}

TEST_F(Form1Layout, BoundButtonsRunTheirHandlersOnEnterAndSpace) {
    // The handlers are bound to clicked; Enter and the space bar on a focused button click it.
    // Quit comes last: a command on the row set it closes would raise inside clicked, before
    // the spy hears it.
    for (TBitBtn* b : {form->BitBtnAppend, form->BitBtnModify, form->BitBtnDelete, form->BitBtnYes,
                       form->BitBtnCancel, form->bitbtnNext, form->BitBtnprior, form->BitBtnQuit}) {
        SCOPED_TRACE(b->objectName().toStdString());
        QSignalSpy clicks(b, &QPushButton::clicked);
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            // The quit command closes the window; it is shown again for the next key.
            if (!form->isVisible()) form->show();
            b->setFocus();
            QTest::keyClick(b, key, modifiers);
        };
        press(Qt::Key_Return);
        press(Qt::Key_Enter, Qt::KeypadModifier);
        press(Qt::Key_Space);
        EXPECT_EQ(clicks.count(), 3);
    }
    EXPECT_TRUE(form->OnActivate);
}

} // namespace
} // namespace ax1
