// The shell under the offscreen platform: the activation rule with real boxes, the error report,
// the message box and the run step.
#include "app/application.h"
#include "app/form.h"
#include "app/msgbox.h"
#include "box_watcher.h"
#include "data/core/errors.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using ax1::Application;
using ax1::EAbort;
using ax1::EDatabaseError;
using ax1::ShowRequest;
using ax1::TForm;
using ax1::test::BoxWatcher;

// A form with an edit and a button whose click runs `clicked`.
class ShellTest : public ::testing::Test {
protected:
    // Builds a fresh form for each test but does not show it, so a test can set its hooks before
    // the first activation. The application object must already exist.
    void SetUp() override {
        ASSERT_NE(Application(), nullptr);
        form = std::make_unique<TForm>();
        form->setWindowTitle(QStringLiteral("Form1"));
        form->resize(400, 300);
        edit = new QLineEdit(form.get());
        edit->move(10, 10);
        button = new QPushButton(QStringLiteral("Go"), form.get());
        button->move(10, 50);
        // The hook is looked up at the time of the click, so a test may set or replace it after
        // SetUp.
        QObject::connect(button, &QPushButton::clicked, [this] {
            if (clicked) clicked();
        });
        form->OnActivate = [this](TForm& sender) {
            EXPECT_EQ(&sender, form.get());
            EXPECT_EQ(Application()->focusedWindow(), form.get());
            // Counted before the hook runs, so an activation whose hook throws is still counted.
            ++activations;
            if (onActivate) onActivate();
        };
    }

    // The form goes while the hooks its handlers use still exist; left to member destruction, the
    // hooks declared after it would be destroyed first.
    void TearDown() override { form.reset(); }

    // A failed ASSERT here returns only from this helper, not from the test that called it.
    void showAndFocus() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        edit->setFocus();
    }

    // After a box, the window must be active again by the box's own doing.
    void expectActiveAgainWithFocusOn(QWidget* widget) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::qWait(20); // room for a late activation, which must not fire the event
        EXPECT_EQ(QApplication::activeWindow(), form.get());
        EXPECT_EQ(QApplication::focusWidget(), widget);
        EXPECT_EQ(Application()->focusedWindow(), form.get());
    }

    std::unique_ptr<TForm> form;
    // Both widgets are children of the form, which deletes them.
    QLineEdit* edit = nullptr;
    QPushButton* button = nullptr;
    std::function<void()> clicked;
    std::function<void()> onActivate;
    int activations = 0;
};

TEST_F(ShellTest, TheFirstFormIsTheMainWindowAndTheTitleComesFromTheExecutable) {
    EXPECT_EQ(Application()->mainForm(), form.get());
    EXPECT_EQ(Application()->title(), QStringLiteral("app_tests"));
    // Qt answers with the application name when no display name was set, so either result means
    // that none was set separately.
    EXPECT_TRUE(QApplication::applicationDisplayName().isEmpty() ||
                QApplication::applicationDisplayName() == QApplication::applicationName());
    const QImage icon = QApplication::windowIcon().pixmap(32, 32).toImage();
    ASSERT_EQ(icon.size(), QSize(32, 32));
    // Counts the distinct colours of the visible pixels only: more than 2 rules out a blank or
    // flat image, at most 16 holds the icon to a small palette.
    QSet<QRgb> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(icon.pixel(x, y)) != 0) colours.insert(icon.pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    EXPECT_LE(colours.size(), 16);
}

TEST_F(ShellTest, ActivationFiresOnceAtTheFirstFocusNotAfterSwitchingAwayAndBack) {
    EXPECT_EQ(activations, 0);
    showAndFocus();
    EXPECT_EQ(activations, 1);

    // Another program takes the focus, then the user comes back.
    QApplication::setActiveWindow(nullptr);
    // Lets the loss of focus be processed before the form is activated again; otherwise the two
    // changes might not be seen as a switch away and back.
    QTest::qWait(10);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    edit->setFocus();
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, ActivationDoesNotFireAfterMinimiseAndRestore) {
    showAndFocus();
    form->showMinimized();
    // The active window is cleared explicitly, so that the restore below is a real return of the
    // focus and not a continuation of the old one.
    QApplication::setActiveWindow(nullptr);
    QTest::qWait(10);
    form->showNormal();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::qWait(10);
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, MessageBoxShowsTheTextWithOneOkAndNoActivationFollows) {
    showAndFocus();
    bool afterBox = false;
    // showMessage returns only when its box is closed, so afterBox proves that the handler went on
    // after it.
    clicked = [&] {
        ax1::showMessage(QStringLiteral("存檔失敗 "));
        afterBox = true;
    };
    BoxWatcher watcher;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    const ax1::test::SeenBox& box = watcher.boxes[0];
    EXPECT_EQ(box.title, Application()->title());
    // The trailing space is part of the expected text: the message must be shown untrimmed.
    EXPECT_EQ(box.text, QStringLiteral("存檔失敗 "));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(box.defaultButton, QStringLiteral("OK"));
    EXPECT_EQ(box.escapeButton, QStringLiteral("OK"));
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_TRUE(box.isFocusedWindow);
    // Two pixels of tolerance cover the rounding when the box is centred with odd sizes.
    EXPECT_LE((box.geometry.center() - box.screen.center()).manhattanLength(), 2);
    EXPECT_TRUE(afterBox);
    // The focus is expected on the button, not the edit, because the mouse click moved it there
    // before the box opened.
    expectActiveAgainWithFocusOn(button);
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, MessageBoxClosesByEnterEscAndItsCloseBox) {
    showAndFocus();
    // Each answer closes the box by one route a user has. None of them goes through the watcher's
    // default click, so a route that failed would leave showMessage waiting.
    const std::vector<std::pair<const char*, BoxWatcher::Answer>> ways = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }},
        {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"close box", [](QMessageBox& box) { box.close(); }},
    };
    for (const auto& [name, answer] : ways) {
        SCOPED_TRACE(name);
        // A new watcher for each turn starts with an empty list, so the count of 1 belongs to this
        // route alone.
        BoxWatcher watcher(answer);
        ax1::showMessage(QStringLiteral("a"));
        EXPECT_EQ(watcher.boxes.size(), 1u);
    }
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, MessageBoxWrapsAtHalfTheScreenAndExpandsTabs) {
    // Tab stops lie every 8 columns and a line break starts the count again: "a" gets 7 spaces,
    // the tab opening the second line gets 8, and "c" at column 8 gets 7 to reach column 16.
    EXPECT_EQ(ax1::expandTabs(QStringLiteral("a\tb\n\tc\t")),
              QStringLiteral("a       b\n        c       "));
    showAndFocus();
    const int half = form->screen()->geometry().width() / 2;
    struct Seen {
        bool wrapped = false;
        int labelWidth = 0;
        int boxWidth = 0;
        QString text;
    };
    // Makes an answer that measures the box while it is still open and laid out, then closes it.
    // It keeps a reference to `seen`, which must outlive the watcher; the results are declared
    // outside the watchers' blocks for that reason.
    auto measure = [](Seen& seen) {
        return [&seen](QMessageBox& box) {
            // This is the object name Qt gives the text label inside a QMessageBox; the box has no
            // public accessor for that label.
            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            seen = {label->wordWrap(), label->width(), box.width(), label->text()};
            box.button(QMessageBox::Ok)->click();
        };
    };
    Seen longText, shortText;
    {
        // The block ends this watcher before the next one starts, so two timers never compete for
        // one box.
        BoxWatcher watcher(measure(longText));
        // Each of the 40 spaces becomes "word ", giving 200 characters with places to break.
        ax1::showMessage(QString(40, u' ').replace(u' ', QStringLiteral("word ")));
    }
    {
        BoxWatcher watcher(measure(shortText));
        ax1::showMessage(QStringLiteral("x\ty"));
    }
    EXPECT_TRUE(longText.wrapped);
    EXPECT_EQ(longText.labelWidth, half);
    // The 100 pixels leave room for the margins around the label, while showing that the box does
    // not grow to the unwrapped width of the text.
    EXPECT_LT(longText.boxWidth, half + 100);
    EXPECT_FALSE(shortText.wrapped);
    EXPECT_LT(shortText.labelWidth, half);
    EXPECT_EQ(shortText.text, QStringLiteral("x       y"));
}

TEST_F(ShellTest, AnErrorInAClickHandlerReachesTheReportAndEndsTheHandler) {
    showAndFocus();
    bool before = false, after = false;
    // The throw must leave the handler at once, so `after` stays false, while the test itself
    // carries on after mouseClick with the box already answered.
    clicked = [&] {
        before = true;
        throw EDatabaseError("Query1: Cannot perform this operation on a closed dataset");
        after = true;
    };
    BoxWatcher watcher;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    const ax1::test::SeenBox& box = watcher.boxes[0];
    EXPECT_EQ(box.title, Application()->title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The report ends the text with a full stop that the thrown message lacks.
    EXPECT_EQ(box.text,
              QStringLiteral("Query1: Cannot perform this operation on a closed dataset."));
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_LE((box.geometry.center() - box.screen.center()).manhattanLength(), 2);
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    expectActiveAgainWithFocusOn(button);
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, TheReportReleasesAMouseCaptureAndASilentAbortShowsNothing) {
    showAndFocus();
    // Both turns grab the mouse before throwing, so the release is checked with a box and without
    // one. A capture left behind would send later mouse events to the button.
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "EAbort" : "EConvertError");
        bool after = false;
        clicked = [&] {
            button->grabMouse();
            ASSERT_EQ(QWidget::mouseGrabber(), button);
            if (silent) throw EAbort();
            throw ax1::EConvertError("'x' is not a valid date");
            after = true;
        };
        BoxWatcher watcher;
        QTest::mouseClick(button, Qt::LeftButton);
        // Gives an unexpected box time to appear and be recorded before the silent case is checked
        // for none.
        QTest::qWait(20);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        EXPECT_FALSE(after);
        if (silent) {
            EXPECT_TRUE(watcher.boxes.empty());
        } else {
            ASSERT_EQ(watcher.boxes.size(), 1u);
            EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("'x' is not a valid date."));
        }
    }
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, ErrorsFromKeysAndTimersReachTheReportToo) {
    showAndFocus();
    class Throwing : public QLineEdit {
    public:
        using QLineEdit::QLineEdit;

    protected:
        void keyPressEvent(QKeyEvent*) override { throw EDatabaseError("key"); }
    };
    // Owned by the form, so it goes with it in TearDown; the watcher is gone by then.
    auto* throwing = new Throwing(form.get());
    throwing->show();
    throwing->setFocus();
    BoxWatcher watcher;
    // The key is delivered directly, so its box is answered before the timer is even set. That
    // fixes the order of the two boxes checked below.
    QTest::keyClick(throwing, Qt::Key_A);
    QTimer::singleShot(0, form.get(), [] { throw EDatabaseError("timer"); });
    // The timer's error is thrown from the event loop that runs here, with no test code between it
    // and the loop to catch it.
    QTest::qWait(100);
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("key."));
    EXPECT_EQ(watcher.boxes[1].text, QStringLiteral("timer."));
    expectActiveAgainWithFocusOn(throwing);
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, AnErrorOfTheFirstActivationIsReportedOnceAndTheEventDoesNotRepeat) {
    // The hook and the watcher must both be in place before the form is shown, because the error
    // is thrown during the wait for the window to become active.
    onActivate = [] { throw EDatabaseError("Database1: cannot connect"); };
    BoxWatcher watcher;
    showAndFocus();
    // Time for a second activation after the box closes; the event must count as spent even though
    // its handler failed.
    QTest::qWait(50);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("Database1: cannot connect."));
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, QuestionBoxAnswersAndLeavesNoActivation) {
    showAndFocus();
    struct Case {
        const char* name;
        bool defaultNo;
        BoxWatcher::Answer answer;
        bool expected;
    };
    // Enter follows the default button, while Esc and the close box mean No even where Yes is the
    // default. The last case clicks Yes against a default of No, so the clicked button decides,
    // not the default.
    const Case cases[] = {
        {"Enter, default Yes", false, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); },
         true},
        {"Enter, default No", true, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); },
         false},
        {"Esc", false, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
        {"close box", false, [](QMessageBox& b) { b.close(); }, false},
        {"Yes", true, [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxWatcher watcher(c.answer);
        EXPECT_EQ(ax1::askYesNo(QStringLiteral("Delete?"), c.defaultNo), c.expected);
        ASSERT_EQ(watcher.boxes.size(), 1u);
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Question);
        EXPECT_EQ(watcher.boxes[0].title, Application()->title());
    }
    // No button was clicked to open these boxes, so the focus returns to the edit where
    // showAndFocus put it.
    expectActiveAgainWithFocusOn(edit);
    EXPECT_EQ(activations, 1);
}

// The run step: the show request, the close rule and the exit code.
TEST_F(ShellTest, RunShowsTheWindowAndEndsWithZeroWhenItCloses) {
    struct Case {
        ShowRequest request;
        bool maximized;
    };
    for (const Case c : {Case{ShowRequest::Normal, false}, Case{ShowRequest::Maximized, true}}) {
        SCOPED_TRACE(c.maximized ? "maximised" : "normal");
        // The same form serves both runs. Visibility, window state, remembered focus and count are
        // all put back, so that the second run sees a first activation again.
        form->hide();
        form->setWindowState(Qt::WindowNoState);
        Application()->setFocusedWindow(nullptr);
        activations = 0;
        bool maximizedAtActivation = false;
        bool afterClose = false;
        onActivate = [&] {
            maximizedAtActivation = form->isMaximized();
            // Closing from a zero timer lets the activation handler finish first and makes the
            // close happen inside the running event loop.
            QTimer::singleShot(0, form.get(), [&] {
                form->close();
                // Events that were already waiting still run before the loop ends.
                QTimer::singleShot(0, form.get(), [&] { afterClose = true; });
            });
        };
        // run() blocks until the form closes, so the locals that the handlers hold by reference
        // are still alive when those handlers run.
        EXPECT_EQ(Application()->run(*form, c.request), 0);
        EXPECT_EQ(activations, 1);
        EXPECT_EQ(maximizedAtActivation, c.maximized);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(Application()->terminated());
        EXPECT_TRUE(afterClose);
    }
}

TEST_F(ShellTest, MinimisedStartActivatesOnlyWhenFirstRestored) {
    // Starts at -1 so that a timer that never ran cannot pass for the expected count of 0.
    int activationsWhileMinimized = -1;
    // Set before run() but fired by its event loop, once the form has been shown minimised;
    // restoring it here is what allows the activation.
    QTimer::singleShot(100, form.get(), [&] {
        EXPECT_TRUE(form->isMinimized());
        activationsWhileMinimized = activations;
        form->showNormal();
        form->activateWindow();
    });
    // The close hangs on the activation, so run() returns only after the form has been restored
    // and activated.
    onActivate = [&] { QTimer::singleShot(0, form.get(), &QWidget::close); };
    EXPECT_EQ(Application()->run(*form, ShowRequest::MinimizedNoActivate), 0);
    EXPECT_EQ(activationsWhileMinimized, 0);
    EXPECT_EQ(activations, 1);
}

TEST_F(ShellTest, ClosingAnotherFormDoesNotEndTheRun) {
    // Created after the fixture's form, so it does not become the main form.
    TForm other;
    EXPECT_EQ(Application()->mainForm(), form.get());
    bool ranOn = false;
    onActivate = [&] {
        QTimer::singleShot(0, &other, [&] {
            other.show();
            other.close();
            // The 30 ms leave the loop time to end if closing `other` had wrongly stopped it;
            // ranOn would then still be false when run() returns.
            QTimer::singleShot(30, form.get(), [&] {
                ranOn = true;
                form->close();
            });
        });
    };
    EXPECT_EQ(Application()->run(*form, ShowRequest::Normal), 0);
    EXPECT_TRUE(ranOn);
}

} // namespace
