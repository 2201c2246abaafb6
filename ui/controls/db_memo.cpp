#include "ui/controls/db_memo.h"

#include "data/core/errors.h"
#include "ui/controls/edit_menu.h"
#include "ui/controls/keys.h"
#include "ui/controls/leave_rule.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ax1 {

namespace {

// A step of filling puts this much of the field's text into the document (a few milliseconds).
constexpr std::size_t kFillStepBytes = std::size_t{512} * 1024;

// The events before which the whole text must be in the document: input, which may edit it or
// go anywhere in it.
bool needsWholeText(const QEvent& event) {
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool hasLineBreak(const QString& text) {
    return std::any_of(text.begin(), text.end(), isMemoLineBreak);
}

} // namespace

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setAttribute(Qt::WA_NoMousePropagation);
    viewport()->setAttribute(Qt::WA_NoMousePropagation);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!settingText_) link_.setModified();
    });
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                if (settingText_) return;
                if (!changed_) {
                    changed_.emplace(position, position + added);
                    return;
                }
                auto& [from, to] = *changed_;
                to = to > position ? std::max(position + added, to - removed + added)
                                   : position + added;
                from = std::min(from, position);
            });
    fillTimer_ = new QTimer(this);
    connect(fillTimer_, &QTimer::timeout, this, &TDBMemo::fillStep);
    loadMemo();
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::loadMemo() {
    const TField* f = link_.field();
    if (!f) {
        loaded_ = false;
        showNotice(QString());
        updateReadOnly();
        return;
    }
    // The field's value itself where it is a text: a copy of it would cost as much as showing it.
    const Value* value = f->owner() ? f->owner()->currentValue(f->index()) : nullptr;
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    std::string converted;
    if (!text) {
        converted = f->asString();
        text = &converted;
    }
    if (text->size() > kMemoCapacity) {
        loaded_ = false;
        showNotice(QString::fromStdString(format("(%s)", {"Text exceeds memo capacity"})));
    } else {
        loaded_ = true;
        showValue(*text);
    }
    updateReadOnly();
}

void TDBMemo::showValue(const std::string& value) {
    // The same text is not shown again, so that a re-read while the user works (the edit state
    // beginning under a key, a post) keeps the caret, the selection and the undo steps.
    if (showingValue_ &&
        (document()->isModified() ? isTextOf(storedMemoText(*document()), value) : value == shown_))
        return;
    stopFilling();
    shown_ = value;
    showingValue_ = true;
    settingText_ = true;
    // Filling the document is no step the user could undo.
    document()->setUndoRedoEnabled(false);
    setPlainText(QString());
    settingText_ = false;
    filling_ = Filling{};
    fillStep();
    // Text inserted where the caret stands (the empty document's start) pushes it on.
    setTextCursor(QTextCursor(document()));
    if (filling_) fillTimer_->start(0);
}

void TDBMemo::showNotice(const QString& notice) {
    if (!showingValue_ && notice == toPlainText()) return;
    stopFilling();
    shown_.clear();
    showingValue_ = false;
    settingText_ = true;
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setPlainText(notice);
    settingText_ = false;
}

void TDBMemo::fillStep() {
    if (!filling_) return;
    const std::string_view piece =
        utf8Piece(std::string_view(shown_).substr(filling_->offset), kFillStepBytes);
    const bool first = filling_->offset == 0;
    filling_->offset += piece.size();
    const MemoBlocks blocks =
        filling_->writer.write(QString::fromUtf8(piece.data(), qsizetype(piece.size())));
    settingText_ = true;
    // The wrapping is chosen before Qt lays the text out, on the first piece; a long run further
    // on switches it (scanning the whole text first would cost as much as showing it).
    if (first || blocks.longRun) {
        const QTextOption::WrapMode mode =
            blocks.longRun ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
        if (mode != wordWrapMode()) setWordWrapMode(mode);
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    insertMemoBlocks(end, blocks);
    end.endEditBlock();
    document()->setModified(false);
    settingText_ = false;
    if (filling_->offset == shown_.size()) stopFilling();
}

void TDBMemo::finishFilling() {
    while (filling_)
        fillStep();
}

void TDBMemo::stopFilling() {
    if (!filling_) return;
    filling_.reset();
    fillTimer_->stop();
    document()->setUndoRedoEnabled(true);
}

QString TDBMemo::text() {
    finishFilling();
    return memoText(*document());
}

bool TDBMemo::event(QEvent* event) {
    if (filling_ && needsWholeText(*event)) finishFilling();
    return QPlainTextEdit::event(event);
}

bool TDBMemo::viewportEvent(QEvent* event) {
    if (filling_ && needsWholeText(*event)) finishFilling();
    return QPlainTextEdit::viewportEvent(event);
}

void TDBMemo::updateReadOnly() {
    const bool writable = link_.editing() && loaded_;
    setReadOnly(!writable);
    if (!writable)
        setTextInteractionFlags(loaded_ ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                        : Qt::TextSelectableByMouse);
    setAttribute(Qt::WA_InputMethodEnabled, loaded_);
}

void TDBMemo::updateData() {
    if (!loaded_) return;
    finishFilling();
    // Back at the text as loaded (or last written): the value stays exactly as it is, also where
    // its line breaks are other than CR LF.
    if (!document()->isModified()) return;
    std::string value = storedMemoText(*document());
    if (!isTextOf(value, shown_)) {
        // The line breaks the operator did not touch keep their own form (U+2028, LF alone ...).
        value = withLineBreaksOf(value, shown_);
        link_.field()->setValue(value);
        shown_ = std::move(value);
    }
    document()->setModified(false);
}

void TDBMemo::editText(const std::function<void(QTextCursor&)>& edit) {
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    cursor.beginEditBlock();
    edit(cursor);
    tidySoftBreaks(*document(), std::min(start, cursor.position()),
                   std::max(start, cursor.position()));
    cursor.endEditBlock();
    changed_.reset();
    // Inside a drop Qt places the caret and shows it once the drop is done.
    if (dropping_) return;
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TDBMemo::tidy() {
    if (!changed_) return;
    const int last = document()->characterCount() - 1;
    const auto [from, to] = *changed_;
    tidySoftBreaks(*document(), std::min(from, last), std::min(to, last));
    changed_.reset();
}

void TDBMemo::insertGiven(const QString& text) {
    const MemoBlocks blocks = MemoBlockWriter().write(text);
    // A long run switches the wrapping before Qt lays it out.
    if (blocks.longRun && wordWrapMode() != QTextOption::WrapAnywhere)
        setWordWrapMode(QTextOption::WrapAnywhere);
    editText([&](QTextCursor& cursor) {
        cursor.removeSelectedText();
        insertMemoBlocks(cursor, blocks);
    });
}

bool TDBMemo::editByKey(const QKeyEvent& event) {
    using Keys = QKeySequence;
    if (isReadOnly()) return false;
    QTextCursor cursor = textCursor();
    const auto removeSelectionOr = [this](QTextCursor::MoveOperation move) {
        editText([move](QTextCursor& c) {
            if (!c.hasSelection()) c.movePosition(move, QTextCursor::KeepAnchor);
            c.removeSelectedText();
        });
    };
    if (event.key() == Qt::Key_Backspace && !(event.modifiers() & ~Qt::ShiftModifier)) {
        editText([](QTextCursor& c) { c.deletePreviousChar(); });
    } else if (event.matches(Keys::Cut)) {
        if (!cursor.hasSelection()) return true;
        copy();
        editText([](QTextCursor& c) { c.removeSelectedText(); });
    } else if (event.matches(Keys::Delete)) {
        editText([](QTextCursor& c) { c.deleteChar(); });
    } else if (event.matches(Keys::DeleteStartOfWord)) {
        removeSelectionOr(QTextCursor::PreviousWord);
    } else if (event.matches(Keys::DeleteEndOfWord)) {
        removeSelectionOr(QTextCursor::NextWord);
    } else if (event.matches(Keys::DeleteEndOfLine)) {
        // To the end of the line, within the block; at a line break, the break.
        editText([this](QTextCursor& c) {
            if (!c.hasSelection()) {
                const QString text = c.block().text();
                const int at = c.positionInBlock();
                qsizetype end = text.indexOf(QChar::LineSeparator, at);
                if (end < 0) end = text.size();
                if (end == at) ++end;
                c.setPosition(
                    std::min(c.block().position() + int(end), document()->characterCount() - 1),
                    QTextCursor::KeepAnchor);
            }
            c.removeSelectedText();
        });
    } else if (isCharacterKey(&event) && cursor.hasSelection()) {
        editText([&event](QTextCursor& c) { c.insertText(event.text()); });
    } else {
        return false;
    }
    return true;
}

void TDBMemo::stepOverSoftBreak(const QKeyEvent& event) {
    using Keys = QKeySequence;
    const bool deletes = event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete;
    const bool forward = event.key() == Qt::Key_Delete || event.matches(Keys::DeleteEndOfLine) ||
                         event.matches(Keys::MoveToNextChar) ||
                         event.matches(Keys::SelectNextChar) ||
                         event.matches(Keys::MoveToNextWord) || event.matches(Keys::SelectNextWord);
    const bool backward =
        event.key() == Qt::Key_Backspace || event.matches(Keys::MoveToPreviousChar) ||
        event.matches(Keys::SelectPreviousChar) || event.matches(Keys::MoveToPreviousWord) ||
        event.matches(Keys::SelectPreviousWord);
    QTextCursor cursor = textCursor();
    if ((!forward && !backward) || (deletes && cursor.hasSelection())) return;
    const QTextBlock block = cursor.block();
    int position;
    if (forward && cursor.atBlockEnd() && isSoftBreakBefore(block.next()))
        position = block.next().position();
    else if (backward && cursor.atBlockStart() && isSoftBreakBefore(block))
        position = block.position() - 1;
    else
        return;
    cursor.setPosition(position,
                       cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
    if (!loaded_) {
        // Not loaded: every key is ignored; Enter tries to load the text again.
        if (isEnterKey(event) && link_.field()) link_.reset();
        event->accept();
        return;
    }
    if (isEscapeKey(event)) {
        link_.reset();
        event->accept();
        return;
    }
    const bool character = isCharacterKey(event);
    const bool changes = character || isPasteKey(event) || isCutKey(event) || isEnterKey(event) ||
                         event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (changes && !link_.edit()) {
        event->accept();
        return;
    }
    // A line break typed is a line separator in the document (Qt would start a block with the
    // mark of the one it is in).
    if (isEnterKey(event) || (character && hasLineBreak(event->text()))) {
        insertGiven(isEnterKey(event) ? QStringLiteral("\n") : event->text());
        event->accept();
        return;
    }
    stepOverSoftBreak(*event);
    if (editByKey(*event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    // An edit undone or redone had its soft breaks tidied with it. (A character typed without a
    // selection cannot put a soft break beside a line break or an empty block, and stays a step
    // of undo with the characters typed before it.)
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        changed_.reset();
    else
        tidy();
}

void TDBMemo::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty() && !link_.editing()) {
        event->accept();
        return;
    }
    if (!event->commitString().isEmpty() && (!loaded_ || !link_.edit())) {
        event->accept();
        return;
    }
    // Qt inserts the text in an edit block of its own; the soft breaks are tidied as part of it.
    if (!hasLineBreak(event->commitString())) {
        QPlainTextEdit::inputMethodEvent(event);
        tidy();
        return;
    }
    QInputMethodEvent lines(event->preeditString(), event->attributes());
    const QString commit = withLineSeparators(event->commitString());
    lines.setCommitString(commit, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&lines);
    tidy();
    event->accept();
}

void TDBMemo::mousePressEvent(QMouseEvent* event) {
    const bool tripleClick =
        event->button() == Qt::LeftButton && doubleClick_.isValid() &&
        !doubleClick_.hasExpired(QApplication::doubleClickInterval()) &&
        (event->position() - doubleClickAt_).manhattanLength() < QApplication::startDragDistance();
    QPlainTextEdit::mousePressEvent(event);
    // Qt selects the block clicked three times: a line, with its line break, is what is meant.
    if (tripleClick && textCursor().hasSelection()) {
        const auto [start, end] =
            memoLineAt(*document(), cursorForPosition(event->position().toPoint()).position());
        QTextCursor line(document());
        line.setPosition(start);
        line.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(line);
    }
}

void TDBMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!loaded_ && link_.field()) {
        link_.reset();
        event->accept();
        return;
    }
    QPlainTextEdit::mouseDoubleClickEvent(event);
    doubleClick_.start();
    doubleClickAt_ = event->position();
}

void TDBMemo::mouseMoveEvent(QMouseEvent* event) {
    // A drag that moves the selection to another control removes it here.
    QPlainTextEdit::mouseMoveEvent(event);
    tidy();
}

void TDBMemo::dropEvent(QDropEvent* event) {
    // Qt removes the text moved and inserts it (insertFromMimeData) in one edit block; the soft
    // breaks of both places are tidied as part of it.
    dropping_ = true;
    QPlainTextEdit::dropEvent(event);
    dropping_ = false;
    tidy();
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    if (writeBackOnLeave(*this, link_, event)) QPlainTextEdit::focusOutEvent(event);
}

void TDBMemo::contextMenuEvent(QContextMenuEvent* event) {
    // The standard menu of a read-only text has no Undo, Cut or Paste; build it as for a
    // writable one while the text is loaded, and let those commands start the edit state.
    const bool offerEditing = loaded_ && link_.field();
    if (offerEditing) setReadOnly(false);
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    updateReadOnly();
    if (offerEditing) {
        rewireMenu(
            *menu, link_.editing(), [this] { return link_.edit(); },
            [this](const QString& name) {
                if (name == kUndo) {
                    undo();
                    changed_.reset();
                } else if (name == kCut) {
                    copy();
                    editText([](QTextCursor& c) { c.removeSelectedText(); });
                } else {
                    paste();
                }
            });
        for (QAction* action : menu->actions()) {
            if (action->objectName() != kDelete) continue;
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            QObject::connect(action, &QAction::triggered, menu.get(),
                             [this] { editText([](QTextCursor& c) { c.removeSelectedText(); }); });
        }
    }
    menu->exec(event->globalPos());
    tidy();
}

QMimeData* TDBMemo::createMimeDataFromSelection() const {
    // The selection as the text holds it: without the soft breaks, with '\n' line breaks.
    const QTextCursor cursor = textCursor();
    auto data = std::make_unique<QMimeData>();
    data->setText(memoText(*document(), cursor.selectionStart(), cursor.selectionEnd()));
    return data.release(); // the caller owns it
}

void TDBMemo::insertFromMimeData(const QMimeData* source) {
    if (source->hasText()) insertGiven(source->text());
}

} // namespace ax1
