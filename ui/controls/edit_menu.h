// The standard context menu of a bound text control, made to start the edit state first.
#pragma once

#include <QString>

#include <functional>

class QMenu;

namespace ax1 {

// The actions of a standard context menu that change the text, as Qt names them.
inline const QString kUndo = QStringLiteral("edit-undo");
inline const QString kRedo = QStringLiteral("edit-redo");
inline const QString kCut = QStringLiteral("edit-cut");
inline const QString kPaste = QStringLiteral("edit-paste");
inline const QString kDelete = QStringLiteral("edit-delete");

// Rewires Undo, Cut and Paste of a standard context menu so that each first starts the edit
// state (`start` returns whether the control is editing then) and then runs `run(name)`; Redo and
// Delete start nothing and stay available only while editing.
void rewireMenu(QMenu& menu, bool editing, const std::function<bool()>& start,
                const std::function<void(const QString&)>& run);

} // namespace ax1
