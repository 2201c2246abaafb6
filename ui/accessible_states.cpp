#include "ui/accessible_states.h"

#include "app/form.h"
#include "ui/controls/db_edit.h"
#include "ui/controls/db_memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWindow>

namespace ax1 {

namespace {

// Whether typing into the bound control edits its field.
bool typingEdits(QObject* object) {
    if (auto* edit = qobject_cast<TDBEdit*>(object)) return edit->field() != nullptr;
    if (auto* memo = qobject_cast<TDBMemo*>(object))
        return memo->field() != nullptr && memo->loaded();
    return false;
}

// Qt's own accessible object of a bound edit or memo with the states corrected; everything else
// is passed on to it, its text interfaces included. Qt's object belongs to the accessibility
// cache (the cache deletes it at its end), as this one does.
class BoundControlAccessible final : public QAccessibleInterface {
public:
    explicit BoundControlAccessible(QAccessibleInterface* qt) : qt_(qt) {}

    bool isValid() const override { return qt_->isValid(); }
    QObject* object() const override { return qt_->object(); }
    QWindow* window() const override { return qt_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        return qt_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return qt_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return qt_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return qt_->parent(); }
    QAccessibleInterface* child(int index) const override { return qt_->child(index); }
    int childCount() const override { return qt_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return qt_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return qt_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { qt_->setText(t, text); }
    QRect rect() const override { return qt_->rect(); }
    QAccessible::Role role() const override { return qt_->role(); }
    QColor foregroundColor() const override { return qt_->foregroundColor(); }
    QColor backgroundColor() const override { return qt_->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return qt_->interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = qt_->state();
        const bool edits = typingEdits(qt_->object());
        state.readOnly = !edits;
        state.editable = edits;
        return state;
    }

private:
    QAccessibleInterface* qt_;
};

// Set while the factory asks Qt for its own object of a control, so that the question reaches
// Qt's factory and not this one again.
bool askingQt = false;

QAccessibleInterface* accessibleOf(const QString& className, QObject* object) {
    if (askingQt || !object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String(TForm::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className != QLatin1String(TDBEdit::staticMetaObject.className()) &&
        className != QLatin1String(TDBMemo::staticMetaObject.className()))
        return nullptr;
    askingQt = true;
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    return qt ? new BoundControlAccessible(qt) : nullptr;
}

} // namespace

void installAccessibleStates() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&accessibleOf);
}

} // namespace ax1
