// The keys of Form1, seen before the control with the focus sees them, and their commands: find
// and find next, the first and the last row, reading again.
#include "ui/form1.h"

#include "app/msgbox.h"
#include "data/gdata1/gdata1.h"
#include "ui/controls/keys.h"
#include "ui/messages.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <optional>
#include <string>

namespace ax1 {

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn)
        return false;
    // Keys of this window only: while a modal box shows, the keys go to the box.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return false;
    if (type == QEvent::FocusIn) {
        // Qt draws the focus frame only after a key press, and forgets it whenever the window is
        // activated (the start, the end of every box). Focus that did not come by the mouse
        // shows its frame at once.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
            setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
    if (!isActiveWindow()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers shift = keyModifiers(key);
    if (type == QEvent::ShortcutOverride) {
        // A control would take Ctrl+Home as its own: the window's keys come as key presses.
        const int probe = key->key();
        const bool mine =
            (probe == Qt::Key_F && shift == Qt::ControlModifier) ||
            ((probe == Qt::Key_Home || probe == Qt::Key_End) && shift == Qt::ControlModifier) ||
            ((probe == Qt::Key_F3 || probe == Qt::Key_F5) && shift == Qt::NoModifier);
        if (mine) event->accept();
        return false;
    }
    int code = key->key();
    FormKeyDown(this, code, shift);
    return code == 0;
}

void TForm1::FormKeyDown(QObject* /*Sender*/, int& Key, Qt::KeyboardModifiers Shift) {
    const bool ctrl = Shift == Qt::ControlModifier;
    const bool plain = Shift == Qt::NoModifier;
    const int pressed = Key;
    if (ctrl && pressed == Qt::Key_F) {
        Key = 0;
        FindOrder();
    } else if (plain && pressed == Qt::Key_F3) {
        Key = 0;
        FindNextOrder();
    } else if (ctrl && pressed == Qt::Key_Home) {
        Key = 0;
        MoveFirst();
    } else if (ctrl && pressed == Qt::Key_End) {
        Key = 0;
        MoveLast();
    } else if (plain && pressed == Qt::Key_F5) {
        Key = 0;
        RefreshRows();
    }
}

void TForm1::FindOrder() {
    const std::optional<QString> text =
        askText(ui_messages::kFindOrderPrompt, findText_, Query1ORDER_NO->size());
    if (!text || text->isEmpty()) return;
    findText_ = *text;
    findOrderFrom(/*afterCurrent=*/false, /*exactFirst=*/true);
}

void TForm1::FindNextOrder() {
    if (findText_.isEmpty()) {
        FindOrder();
        return;
    }
    findOrderFrom(/*afterCurrent=*/true, /*exactFirst=*/false);
}

void TForm1::findOrderFrom(bool afterCurrent, bool exactFirst) {
    if (!findOrderNo(Query1, *Query1ORDER_NO, findText_.toStdString(), afterCurrent, exactFirst))
        showMessage(ui_messages::kNoSuchOrder.arg(findText_));
}

void TForm1::MoveFirst() {
    Query1.first();
}

void TForm1::MoveLast() {
    Query1.last();
}

void TForm1::RefreshRows() {
    // A row set that did not open (the server was away at the start) opens now.
    if (!Query1.active()) {
        Query1.open();
        return;
    }
    const bool editing =
        Query1.state() == DataSetState::dsEdit || Query1.state() == DataSetState::dsInsert;
    if ((somethingUnsaved() || editing || Query1.cachedChangeCount() > 0) &&
        !askYesNo(ui_messages::kRefreshUnsaved, /*defaultNo=*/true))
        return;
    // A connection the server dropped meanwhile is made again first, as before a save.
    Database1.reconnectIfLost();
    Query1.refresh(*Query1REC_NO);
}

} // namespace ax1
