// The bound single-line edit TDBEdit.
#pragma once

#include "ui/controls/bound_control.h"

#include <QLineEdit>

#include <cstddef>
#include <memory>

namespace ax1 {

struct EditLimits;

// A bound single-line edit: shows one field of the current row of the data source's row set and
// writes what the user typed back into it. Limit (MaxLength) in bytes of code page 950 for
// string fields.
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
    // The text shown from the field at its last re-read, or last written back: a text typed back
    // to it writes nothing.
    QString loaded_;
    // What the text may become, set at every re-read (the validator reads it).
    std::unique_ptr<EditLimits> limits_;
    bool focused_ = false;
    bool settingText_ = false;
};

} // namespace ax1
