/*
 * Makes the text-changing commands of a ready-made Qt context menu begin editing before they act.
 * One pass over the actions names each one, carrying the previous name along because one command
 * is recognised only by its place, then replaces its handler or narrows when it is enabled.
 * Actions without a known name keep their Qt behaviour.
 */
#include "ui/controls/edit_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <utility>

namespace ax1 {

namespace {

// The name of a standard context menu action. QPlainTextEdit names its actions; QLineEdit's
// (Qt 6.4) are known by the shortcut their text shows after a tab, Delete by following Paste.
QString standardActionName(const QAction& action, const QString& previous) {
    if (!action.objectName().isEmpty()) return action.objectName();
    const QString text = action.text();
    const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
    // An item with no shortcut text is taken for Delete only directly after Paste; a separator
    // there gives an empty name.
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

} // namespace

void rewireMenu(QMenu& menu, bool editing, const std::function<bool()>& start,
                const std::function<void(const QString&)>& run) {
    QString previous;
    for (QAction* action : menu.actions()) {
        const QString name = standardActionName(*action, previous);
        previous = name;
        if (name == kUndo || name == kCut || name == kPaste) {
            // Left connected, Qt's own handler would change the text even when start() returns
            // false.
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            QObject::connect(action, &QAction::triggered, &menu, [start, run, name] {
                if (start()) run(name);
            });
        } else if (name == kRedo || name == kDelete) {
            action->setEnabled(action->isEnabled() && editing);
        }
    }
}

} // namespace ax1
