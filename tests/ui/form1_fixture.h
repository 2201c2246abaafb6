// Form1 on a real database: the window shown on the offscreen platform with Query1 open on
// G_DATA1 of a throwaway SQLite file or PostgreSQL schema, beeps counted, keys sent where the
// input focus is.
#pragma once

#include "app/box_watcher.h"
#include "common/db_fixture.h"
#include "ui/controls/beep.h"
#include "ui/form1.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace ax1::test {

class Form1Test : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setBeepHook([this] { ++beeps; });
    }
    void TearDown() override {
        form.reset();
        setBeepHook({});
    }

    // Shows Form1; its activation set-up opens Query1. Told not to open, the window goes without
    // its set-up and the row set stays closed.
    void showForm(bool open = true) {
        form = std::make_unique<TForm1>();
        if (!open) form->OnActivate = {};
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        if (open) {
            ASSERT_TRUE(form->Query1.active());
        }
    }

    static QWidget* focused() { return QApplication::focusWidget(); }

    // After a modal box the platform hands the activation back a moment later.
    void waitActive() { ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())); }

    // A key press and release at the focus, through the event guard.
    static void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(focused(), k, mods);
    }
    static void type(const char* latin) { QTest::keyClicks(focused(), QString::fromLatin1(latin)); }
    // Characters QTest cannot type (Chinese): key events carrying the text.
    static void typeText(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(focused(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(focused(), &release);
        }
    }
    // An input method committing composed text.
    static void commit(const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(focused(), &event);
    }

    // Replaces the text of a bound edit as typed by the user.
    void typeInto(TDBEdit* edit, const QString& text) {
        edit->setFocus(Qt::TabFocusReason); // whole text selected
        typeText(text);
    }
    static QStringList texts(const BoxWatcher& boxes) {
        QStringList out;
        for (const SeenBox& b : boxes.boxes)
            out << b.text;
        return out;
    }
    std::string grade(const std::string& orderNo) {
        const Rows rows = query("SELECT GRADE FROM G_DATA1 WHERE ORDER_NO = '" + orderNo + "'");
        if (rows.empty()) return "(no row)";
        return rows[0][0].value_or("(null)");
    }

    DataSetState state() const { return form->Query1.state(); }

    std::unique_ptr<TForm1> form;
    int beeps = 0;
};

inline QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace ax1::test
