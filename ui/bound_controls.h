// The bound controls of Form1: the single-line edit TDBEdit, the three-state check box
// TDBCheckBox and the memo TDBMemo. Each shows one field of the current row of the data source's
// row set and writes what the user typed back into it.
#pragma once

#include "data/rowset/datasource.h"
#include "data/fields/fields.h"
#include "data/rowset/query.h"
#include "ui/memo_text.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QMenu;
class QTextCursor;
class QTimer;

namespace ax1 {

// The system's default beep, used for a character a field refuses and for text over a limit.
void beep();
#if AX1_TEST_SEAMS
// A seam of the test builds: a beep of the test's own, so that it can count them (the offscreen
// platform makes no sound). An empty hook restores QApplication::beep.
using BeepHook = std::function<void()>;
void setBeepHook(BeepHook hook);
#endif

// The memo shows at most this many bytes of SCRIP; a longer text is not loaded.
inline constexpr std::size_t kMemoCapacity = std::size_t{16} * 1024 * 1024;

// The link of one bound control to its field through a data source. It takes the field while
// the row set is open, follows the row set's notifications and keeps the control's flags:
// editing (edit or insert state, with a field) and the modified mark.
class TFieldDataLink final : public TDataLink {
public:
    // What the link asks of its control.
    class Control {
    public:
        virtual ~Control() = default;
        // Show the field again (or nothing without a field). The link clears the mark after it.
        virtual void dataChange() = 0;
        // Editing has changed: become writable or read-only.
        virtual void editingChange() = 0;
        // Store the shown value into the field. Throws the field's conversion errors.
        virtual void updateData() = 0;
    };

    explicit TFieldDataLink(Control& control);
    ~TFieldDataLink() override;
    TFieldDataLink(const TFieldDataLink&) = delete;
    TFieldDataLink& operator=(const TFieldDataLink&) = delete;

    void setDataSource(TDataSource* dataSource);
    TDataSource* dataSource() const { return dataSource_; }
    void setFieldName(std::string fieldName);
    const std::string& fieldName() const { return fieldName_; }

    TField* field() const { return field_; }
    bool editing() const { return editing_; }
    bool modified() const { return modified_; }
    void setModified() { modified_ = true; }
    // While the row set is open every one of its fields can be modified.
    bool canModify() const { return field_ != nullptr; }

    // Starting the edit state from a user action: with a field that can be modified, asks the
    // data source to edit. Returns whether the control is editing afterwards. Throws what the
    // row set throws.
    bool edit();
    // Re-reads the field (Esc): the shown value is the field's again, the mark cleared.
    void reset();
    // Write back: while the mark is set, stores the shown value; the mark is cleared only when
    // that succeeds. Throws the conversion error otherwise.
    void updateRecord();

    // TDataLink
    void stateChanged() override;
    void updateData() override { updateRecord(); }
    void fieldChanged(TField& field) override;
    void recordChanged() override { dataChange(); }
    void dataSetChanged() override { dataChange(); }
    void scrolled() override { dataChange(); }

private:
    void dataChange();

    Control& control_;
    TDataSource* dataSource_ = nullptr;
    std::string fieldName_;
    TField* field_ = nullptr;
    bool editing_ = false;
    bool modified_ = false;
    bool writing_ = false;
};

// What the three bound controls share: their link to the field, and the settings and flags it
// keeps. The control answers the link's requests (TFieldDataLink::Control).
class TBoundControl : private TFieldDataLink::Control {
public:
    void setDataSource(TDataSource* dataSource) { link_.setDataSource(dataSource); }
    TDataSource* dataSource() const { return link_.dataSource(); }
    void setDataField(std::string fieldName) { link_.setFieldName(std::move(fieldName)); }
    const std::string& dataField() const { return link_.fieldName(); }
    TField* field() const { return link_.field(); }
    bool editing() const { return link_.editing(); }
    bool modified() const { return link_.modified(); }

protected:
    TBoundControl() : link_(*this) {}
    ~TBoundControl() override = default;
    TBoundControl(const TBoundControl&) = delete;
    TBoundControl& operator=(const TBoundControl&) = delete;

    TFieldDataLink link_;
};

// What a bound edit's text may become: at most `bytes` bytes of code page 950 (0: no limit) and
// at most `foreign` characters that code page 950 cannot hold (counted as cp950Count does).
struct EditLimits {
    std::size_t bytes = 0;
    std::size_t foreign = 0;
};

// A bound single-line edit. Limit (MaxLength) in bytes of code page 950 for string fields.
class TDBEdit : public QLineEdit, public TBoundControl {
    Q_OBJECT

public:
    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    // MaxLength: the most code page 950 bytes the text may take; 0 means no limit. Taken from a
    // string field's Size the first time the field is read while it is still 0.
    std::size_t maxBytes() const { return maxBytes_; }
    void setMaxBytes(std::size_t bytes) { maxBytes_ = bytes; }

    // Holds the focus as a bound edit: set on entering, cleared after a successful leave.
    bool focused() const { return focused_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void dataChange() override;
    void editingChange() override;
    void updateData() override;

    void setShownText(const QString& text);
    void updateReadOnly();
    // Inserts the clipboard text at the cursor, cut to what fits in the limit.
    void pasteWithinLimit();
    bool refuses(const QString& text) const;

    std::size_t maxBytes_ = 0;
    // What the text may become, set at every re-read (the validator reads it).
    std::unique_ptr<EditLimits> limits_ = std::make_unique<EditLimits>();
    bool focused_ = false;
    bool settingText_ = false;
};

// A bound three-state check box: checked for true, unchecked for false, greyed for null. The
// user only ever toggles between checked and unchecked; a greyed box becomes checked.
class TDBCheckBox : public QCheckBox, public TBoundControl {
    Q_OBJECT

public:
    explicit TDBCheckBox(QWidget* parent = nullptr);
    ~TDBCheckBox() override;

    // Stored with the control; a boolean field does not use them.
    QString valueChecked = QStringLiteral("True");
    QString valueUnchecked = QStringLiteral("False");

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void dataChange() override;
    void editingChange() override {}
    void updateData() override;
};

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
