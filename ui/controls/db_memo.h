// The bound memo TDBMemo.
#pragma once

#include "ui/controls/bound_control.h"
#include "ui/controls/memo_text.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QMimeData;
class QTextCursor;
class QTimer;

namespace ax1 {

// The memo shows at most this many bytes of SCRIP; a longer text is not loaded.
inline constexpr std::size_t kMemoCapacity = std::size_t{16} * 1024 * 1024;

// A bound memo: the whole text of a memo field, line breaks held as CR LF at the field, wrapped at
// the right edge, no scroll bars, Tab leaving it. While not loaded (no field, or a text over
// kMemoCapacity) it is read-only and ignores keys; Enter or a double click loads it again.
//
// The document holds the text in blocks of a few thousand characters (memo_text.h), so that Qt
// lays out and re-lays out only a little of a long text at a time. A long text goes into the
// document a piece at a time: the first piece at once, the rest while the event loop is idle,
// and all that is left before any input reaches the memo and before the text is read or written
// back.
class TDBMemo : public QPlainTextEdit, public TBoundControl {
    Q_OBJECT

public:
    explicit TDBMemo(QWidget* parent = nullptr);
    ~TDBMemo() override;

    bool loaded() const { return loaded_; }
    // Part of the field's text is still to go into the document.
    bool filling() const { return filling_.has_value(); }

    // Loads the field's text (AutoDisplay does this on every re-read).
    void loadMemo();

    // The text shown, with '\n' for each line break (toPlainText() would show the soft breaks of
    // long lines as line breaks too).
    QString text();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void dataChange() override { loadMemo(); }
    void editingChange() override { updateReadOnly(); }
    void updateData() override;

    void showValue(const std::string& value);
    void showNotice(const QString& notice);
    void fillStep();
    void finishFilling();
    void stopFilling();
    void updateReadOnly();

    // Runs an edit of the text at the caret (given a copy of it, which the caret becomes) as one
    // step of undo, with the soft breaks around it tidied in that step.
    void editText(const std::function<void(QTextCursor&)>& edit);
    // Tidies the soft breaks where Qt itself changed the text, as part of its last edit block.
    void tidy();
    // The keys that change the text other than by typing a character where nothing is selected,
    // done as Qt does them but through editText(): Qt's own handling cannot run inside an edit
    // block (it shows the caret by a layout not yet updated), and one step of undo is needed for
    // the key and the tidying of the soft breaks. False for any other key.
    bool editByKey(const QKeyEvent& event);
    // Inserts text given whole (Enter, a paste, a drop) in place of the selection.
    void insertGiven(const QString& text);
    // At a soft break the caret has a place on each side of it: before a key that moves or
    // deletes forward it goes to the block after, before one that goes backward to the block
    // before, so that the key acts on a character of the text.
    void stepOverSoftBreak(const QKeyEvent& event);

    bool loaded_ = false;
    bool settingText_ = false;
    // The field's text as loaded or last written back, while the document shows one.
    std::string shown_;
    bool showingValue_ = false;
    struct Filling {
        std::size_t offset = 0; // bytes of shown_ already in the document
        MemoBlockWriter writer;
    };
    std::optional<Filling> filling_;
    QTimer* fillTimer_ = nullptr;
    // Where the document changed since its soft breaks were last tidied.
    std::optional<std::pair<int, int>> changed_;
    bool dropping_ = false;
    // The last double click, to know a third click (Qt then selects a line of its own).
    QElapsedTimer doubleClick_;
    QPointF doubleClickAt_;
};

} // namespace ax1
