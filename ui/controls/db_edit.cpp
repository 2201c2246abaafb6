#include "ui/controls/db_edit.h"

#include "data/values/cp950.h"
#include "ui/controls/beep.h"
#include "ui/controls/cp950_validator.h"
#include "ui/controls/edit_menu.h"
#include "ui/controls/keys.h"
#include "ui/controls/leave_rule.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace ax1 {

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), limits_(std::make_unique<EditLimits>()) {
    setValidator(new Cp950Validator(this, *limits_));
    setAttribute(Qt::WA_NoMousePropagation);
    connect(this, &QLineEdit::textEdited, this, [this] { link_.setModified(); });
    // setText() is validated too; only what the user tried beeps.
    connect(this, &QLineEdit::inputRejected, this, [this] {
        if (!settingText_) beep();
    });
    updateReadOnly();
    dataChange();
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::dataChange() {
    TField* f = link_.field();
    if (!f) {
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        loaded_.clear();
        setShownText(QString());
        return;
    }
    if (maxBytes_ == 0 && f->kind() == FieldKind::String && f->size() > 0)
        maxBytes_ = static_cast<std::size_t>(f->size());
    const bool right = f->alignment() == Alignment::Right && !focused_;
    setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    const std::string shown = focused_ && link_.canModify() ? f->editText() : f->displayText();
    // A text the database holds longer than the limit, or with characters code page 950 cannot
    // hold, is shown whole and may be edited within itself, but never made longer.
    const Cp950Count count = cp950Count(shown);
    limits_->bytes = maxBytes_ == 0 ? 0 : std::max({maxBytes_, f->byteLimit(), count.bytes});
    limits_->foreign = std::max(f->foreignLimit(), count.foreign);
    loaded_ = QString::fromStdString(shown);
    setShownText(loaded_);
}

void TDBEdit::setShownText(const QString& text) {
    // The same text is not set again, so a re-read while the user works (the edit state
    // beginning under a key) keeps the selection the key is about to replace.
    if (text == this->text()) return;
    settingText_ = true;
    setText(text);
    settingText_ = false;
}

void TDBEdit::editingChange() {
    updateReadOnly();
}

void TDBEdit::updateReadOnly() {
    setReadOnly(!link_.editing());
    // A read-only QLineEdit turns input methods off; composed text must still reach
    // inputMethodEvent() to start the edit state.
    setAttribute(Qt::WA_InputMethodEnabled, link_.field() != nullptr);
}

void TDBEdit::updateData() {
    // Typed back to the text it showed: the field keeps its value exactly, whatever that text
    // would convert to (a date's fraction, which is never shown; a year of two digits; a text
    // that is not UTF-8, shown with replacement marks; a blob, shown as its literal).
    const QString typed = text();
    if (typed == loaded_) return;
    link_.field()->setText(typed.toStdString());
    loaded_ = typed;
}

bool TDBEdit::refuses(const QString& text) const {
    const TField* f = link_.field();
    if (!f) return false;
    for (char32_t c : text.toUcs4())
        if (c >= 0x20 && !f->acceptsChar(c)) return true;
    return false;
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    if (isEscapeKey(event)) {
        link_.reset();
        selectAll();
        event->accept();
        return;
    }
    const bool character = isCharacterKey(event);
    if (character && refuses(event->text())) {
        beep();
        event->accept();
        return;
    }
    const bool paste = isPasteKey(event);
    const bool changes = character || paste || isCutKey(event) ||
                         event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (changes && !link_.edit()) {
        event->accept();
        return;
    }
    if (paste) {
        pasteWithinLimit();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Composition alone changes no text; while not editing it is not shown in the edit either
    // (Qt would drop the selection the committed text is to replace).
    if (event->commitString().isEmpty() && !link_.editing()) {
        event->accept();
        return;
    }
    if (!event->commitString().isEmpty()) {
        if (refuses(event->commitString())) {
            beep();
            event->accept();
            return;
        }
        if (!link_.edit()) {
            event->accept();
            return;
        }
    }
    QLineEdit::inputMethodEvent(event);
}

void TDBEdit::pasteWithinLimit() {
    QString clip = QGuiApplication::clipboard()->text();
    if (clip.isEmpty() && !hasSelectedText()) return;
    QString rest = text();
    if (hasSelectedText()) rest.remove(selectionStart(), selectionLength());
    std::size_t room = std::numeric_limits<std::size_t>::max();
    if (limits_->bytes != 0) {
        const std::size_t used = cp950Count(rest.toStdString()).bytes;
        room = used < limits_->bytes ? limits_->bytes - used : 0;
    }
    // As much of the clipboard text as fits, in whole characters, like an edit with a limit.
    const std::string whole = clip.toStdString();
    const std::string fits = cutToCp950Bytes(whole, room);
    if (fits.size() < whole.size()) beep();
    if (fits.empty() && !clip.isEmpty()) return;
    insert(QString::fromStdString(fits));
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
    if (passingFocus(event, *this)) {
        QLineEdit::focusInEvent(event);
        return;
    }
    if (!focused_) {
        focused_ = true;
        link_.reset();
    }
    QLineEdit::focusInEvent(event);
    // AutoSelect: entered by the keyboard or by the program; a mouse click places the cursor.
    if (event->reason() != Qt::MouseFocusReason) selectAll();
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    if (passingFocus(event, *this)) {
        QLineEdit::focusOutEvent(event);
        return;
    }
    if (!writeBackOnLeave(*this, link_, event)) {
        selectAll(); // the text that did not convert, ready to be typed over
        return;
    }
    focused_ = false;
    link_.reset();
    QLineEdit::focusOutEvent(event);
}

void TDBEdit::contextMenuEvent(QContextMenuEvent* event) {
    // Built as for a writable edit, so that Undo, Cut and Paste are offered in the browse state
    // too: each of them starts the edit state first.
    if (link_.field()) setReadOnly(false);
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    updateReadOnly();
    if (link_.field()) {
        rewireMenu(
            *menu, link_.editing(), [this] { return link_.edit(); },
            [this](const QString& name) {
                if (name == kUndo)
                    undo();
                else if (name == kCut)
                    cut();
                else
                    pasteWithinLimit();
            });
    }
    menu->exec(event->globalPos());
}

} // namespace ax1
