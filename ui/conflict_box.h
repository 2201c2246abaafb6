// The box a save shows when another user changed or removed rows it was about to write: for each
// such row the fields that tell what happened (the value as read, the value stored now, the value
// typed) and the operator's choice for their change of it. Nothing has been written when it
// shows, and nothing is lost by closing it: every change stays pending until chosen otherwise.
#pragma once

#include "data/fields/fields.h"
#include "data/rowset/conflicts.h"

#include <QDialog>

#include <memory>
#include <vector>

class QButtonGroup;

namespace ax1 {

class TConflictBox : public QDialog {
    Q_OBJECT

public:
    // `fields` are the row set's (by index, as the conflicts name them); `keyField` names each
    // row. Every row starts on "decide later".
    TConflictBox(const std::vector<std::unique_ptr<TField>>& fields, const TField& keyField,
                 const std::vector<RowConflict>& conflicts, QWidget* parent = nullptr);

    // One choice per conflict, in their order: those chosen after 確定, and "decide later" for
    // every row after 取消 (Esc, the close box).
    std::vector<ConflictChoice> choices() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QButtonGroup*> groups_;
};

// Shows the box over the active window (runModal) and returns its choices.
std::vector<ConflictChoice> askConflictChoices(const std::vector<std::unique_ptr<TField>>& fields,
                                               const TField& keyField,
                                               const std::vector<RowConflict>& conflicts);

} // namespace ax1
