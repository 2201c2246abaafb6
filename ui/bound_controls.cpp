#include "ui/bound_controls.h"

#include <QMimeData>

#include "app/application.h"
#include "app/error_report.h"
#include "data/core/errors.h"
#include "data/values/cp950.h"
#include "ui/plain_controls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace ax1 {

// ---------------------------------------------------------------------------------------------
// Beep

#if AX1_TEST_SEAMS
namespace {
BeepHook& beepHook() {
    static BeepHook hook;
    return hook;
}
} // namespace

void setBeepHook(BeepHook hook) {
    beepHook() = std::move(hook);
}
#endif

void beep() {
#if AX1_TEST_SEAMS
    if (beepHook()) return beepHook()();
#endif
    QApplication::beep();
}

// ---------------------------------------------------------------------------------------------
// Shared helpers of the bound controls

namespace {

QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}
std::string toUtf8(const QString& s) {
    return s.toStdString();
}

// Focus that moves because another window (a box, a context menu) comes up or the program is
// switched away from is no entering or leaving of the control. Nor is anything while the
// window itself is not shown (it is closing).
bool passingFocus(const QFocusEvent* event, const QWidget& control) {
    return event->reason() == Qt::ActiveWindowFocusReason ||
           event->reason() == Qt::PopupFocusReason || !control.window()->isVisible();
}

// A character typed into a text: a key event with text that does not start with a control
// character, without Ctrl or Alt (those are commands, not characters).
bool isCharacterKey(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    return c.unicode() >= 0x20 && c.unicode() != 0x7F;
}

bool isPasteKey(const QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_V && mods == Qt::ControlModifier) ||
           (event->key() == Qt::Key_Insert && mods == Qt::ShiftModifier);
}

bool isCutKey(const QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    return event->key() == Qt::Key_X && mods == Qt::ControlModifier;
}

bool isEscapeKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Escape &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isEnterKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Eats the mouse press (and its release) that is moving the focus to `target` while a leave
// failed, so that a button is not pressed and a check box does not change. It lives until the
// press has come and gone, or until the event loop turns (a real mouse's release comes later and
// finds the button not down).
class PendingClickEater : public QObject {
public:
    explicit PendingClickEater(QWidget* target) : target_(target) {
        qApp->installEventFilter(this);
        QTimer::singleShot(0, this, [this] { deleteLater(); });
    }
    ~PendingClickEater() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !target_ || (widget != target_ && !target_->isAncestorOf(widget)))
            return false;
        if (type == QEvent::MouseButtonRelease) {
            if (!pressEaten_) return false;
            deleteLater();
        }
        pressEaten_ = true;
        return true;
    }

private:
    QPointer<QWidget> target_;
    bool pressEaten_ = false;
};

// The failure rule of leaving a control: the focus stays on (goes back to) the control, the
// error goes to the application error report, and the click that was taking the focus away does
// not reach its widget.
void leaveFailed(QWidget& control, Qt::FocusReason reason, const std::exception& error) {
    QWidget* taker = QApplication::focusWidget();
    control.setFocus(Qt::OtherFocusReason);
    showErrorReport(error);
    if (reason == Qt::MouseFocusReason && taker && taker != &control) new PendingClickEater(taker);
}

// Leaving a bound control writes back. False when the write failed: the failure is reported and
// the focus is back on the control (leaveFailed), so the leave must go no further.
bool writeBackOnLeave(QWidget& control, TFieldDataLink& link, const QFocusEvent* event) {
    if (passingFocus(event, control)) return true;
    try {
        link.updateRecord();
    } catch (const std::exception& error) {
        leaveFailed(control, event->reason(), error);
        return false;
    }
    return true;
}

// The limits of a bound edit (EditLimits). Side-effect free: typed keys, input-method commits and
// pastes that would break the limits are refused.
class Cp950Validator : public QValidator {
public:
    Cp950Validator(QObject* parent, const EditLimits& limits)
        : QValidator(parent), limits_(limits) {}

    State validate(QString& input, int& /*pos*/) const override {
        const Cp950Count count = cp950Count(toUtf8(input));
        if (count.foreign > limits_.foreign) return Invalid;
        if (limits_.bytes != 0 && count.bytes > limits_.bytes) return Invalid;
        return Acceptable;
    }

private:
    const EditLimits& limits_;
};

// The actions of a standard context menu that change the text, as Qt names them.
const QString kUndo = QStringLiteral("edit-undo");
const QString kRedo = QStringLiteral("edit-redo");
const QString kCut = QStringLiteral("edit-cut");
const QString kPaste = QStringLiteral("edit-paste");
const QString kDelete = QStringLiteral("edit-delete");

// Rewires Undo, Cut and Paste of a standard context menu so that each first starts the edit
// state (`start` returns whether the control is editing then) and then runs `run(name)`; Redo and
// Delete start nothing and stay available only while editing.
// The name of a standard context menu action. QPlainTextEdit names its actions; QLineEdit's
// (Qt 6.4) are known by the shortcut their text shows after a tab, Delete by following Paste.
QString standardActionName(const QAction& action, const QString& previous) {
    if (!action.objectName().isEmpty()) return action.objectName();
    const QString text = action.text();
    const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
    if (tab < 0) return previous == kPaste && !action.isSeparator() ? kDelete : QString();
    const QString accel = text.mid(tab + 1);
    const std::pair<QKeySequence::StandardKey, QString> keys[] = {{QKeySequence::Undo, kUndo},
                                                                  {QKeySequence::Redo, kRedo},
                                                                  {QKeySequence::Cut, kCut},
                                                                  {QKeySequence::Paste, kPaste}};
    for (const auto& [key, name] : keys)
        if (accel == QKeySequence(key).toString(QKeySequence::NativeText)) return name;
    return QString();
}

void rewireMenu(QMenu& menu, bool editing, const std::function<bool()>& start,
                const std::function<void(const QString&)>& run) {
    QString previous;
    for (QAction* action : menu.actions()) {
        const QString name = standardActionName(*action, previous);
        previous = name;
        if (name == kUndo || name == kCut || name == kPaste) {
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            QObject::connect(action, &QAction::triggered, &menu, [start, run, name] {
                if (start()) run(name);
            });
        } else if (name == kRedo || name == kDelete) {
            action->setEnabled(action->isEnabled() && editing);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TFieldDataLink

TFieldDataLink::TFieldDataLink(Control& control) : control_(control) {}

TFieldDataLink::~TFieldDataLink() {
    if (dataSource_) dataSource_->removeLink(this);
}

void TFieldDataLink::setDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_) return;
    if (dataSource_) dataSource_->removeLink(this);
    dataSource_ = dataSource;
    if (dataSource_) dataSource_->addLink(this);
    stateChanged();
}

void TFieldDataLink::setFieldName(std::string fieldName) {
    if (fieldName == fieldName_) return;
    fieldName_ = std::move(fieldName);
    field_ = nullptr;
    stateChanged();
    dataChange();
}

void TFieldDataLink::stateChanged() {
    TQuery* dataSet = dataSource_ ? dataSource_->dataSet() : nullptr;
    TField* field = dataSet && dataSet->active() && !fieldName_.empty()
                        ? dataSet->findField(fieldName_)
                        : nullptr;
    if (field != field_) {
        field_ = field;
        dataChange();
    }
    const DataSetState state = dataSource_ ? dataSource_->state() : DataSetState::dsInactive;
    const bool editing =
        canModify() && (state == DataSetState::dsEdit || state == DataSetState::dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        modified_ = false;
        control_.editingChange();
    }
}

void TFieldDataLink::fieldChanged(TField& field) {
    // A control that is writing the field back keeps what the user typed on screen.
    if (&field == field_ && !writing_) dataChange();
}

void TFieldDataLink::dataChange() {
    control_.dataChange();
    modified_ = false;
}

void TFieldDataLink::reset() {
    dataChange();
}

bool TFieldDataLink::edit() {
    if (!canModify()) return false;
    if (!editing_ && dataSource_) dataSource_->edit();
    return editing_;
}

void TFieldDataLink::updateRecord() {
    if (!modified_ || !field_) return;
    struct Writing {
        bool& flag;
        explicit Writing(bool& f) : flag(f) { flag = true; }
        ~Writing() { flag = false; }
    } writing(writing_);
    control_.updateData();
    modified_ = false;
}

// ---------------------------------------------------------------------------------------------
// TDBEdit

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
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
    setShownText(fromUtf8(shown));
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
    link_.field()->setText(toUtf8(text()));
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
        const std::size_t used = cp950Count(toUtf8(rest)).bytes;
        room = used < limits_->bytes ? limits_->bytes - used : 0;
    }
    // As much of the clipboard text as fits, in whole characters, like an edit with a limit.
    const std::string whole = toUtf8(clip);
    const std::string fits = cutToCp950Bytes(whole, room);
    if (fits.size() < whole.size()) beep();
    if (fits.empty() && !clip.isEmpty()) return;
    insert(fromUtf8(fits));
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

// ---------------------------------------------------------------------------------------------
// TDBCheckBox

TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent) {
    setTristate(true);
    setAttribute(Qt::WA_NoMousePropagation);
    dataChange();
}

TDBCheckBox::~TDBCheckBox() = default;

void TDBCheckBox::dataChange() {
    const TField* f = link_.field();
    Qt::CheckState state = Qt::Unchecked;
    // A stored value that is no flag (say 'yes') shows grey, as null does; its text is the tip.
    const bool convertible = !f || f->convertible();
    if (f && (f->isNull() || !convertible))
        state = Qt::PartiallyChecked;
    else if (f && f->asBoolean())
        state = Qt::Checked;
    setToolTip(convertible ? QString() : fromUtf8(f->displayText()));
    setCheckState(state);
}

void TDBCheckBox::updateData() {
    if (checkState() == Qt::PartiallyChecked)
        link_.field()->clear();
    else
        link_.field()->setValue(checkState() == Qt::Checked);
}

void TDBCheckBox::nextCheckState() {
    // Runs inside QAbstractButton's click handling: report here rather than unwind through it.
    try {
        if (!link_.edit()) return;
    } catch (const std::exception& error) {
        showErrorReport(error);
        return;
    }
    // Greyed becomes checked: the user can never make the box grey.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    link_.setModified();
}

void TDBCheckBox::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (isEscapeKey(event)) {
        link_.reset();
        event->accept();
        return;
    }
    if (mods == Qt::NoModifier && event->key() == Qt::Key_Backspace) {
        link_.edit();
        event->accept();
        return;
    }
    if (const int step = arrowFocusStep(event)) {
        step > 0 ? focusNextChild() : focusPreviousChild();
        event->accept();
        return;
    }
    QCheckBox::keyPressEvent(event);
}

void TDBCheckBox::focusOutEvent(QFocusEvent* event) {
    if (writeBackOnLeave(*this, link_, event)) QCheckBox::focusOutEvent(event);
}

// ---------------------------------------------------------------------------------------------
// TDBMemo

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
        showNotice(fromUtf8(format("(%s)", {"Text exceeds memo capacity"})));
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
