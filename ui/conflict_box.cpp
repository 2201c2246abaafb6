/*
 * Builds a modal dialog that lays out each conflicting row as a group box, with a grid of field
 * values above a set of radio buttons. The constructor does all the building and keeps one button
 * group per conflict in groups_, in the order of the conflicts. The numeric value of a
 * ConflictChoice serves as its radio button's id, which is how choices() turns the checked button
 * back into a choice after the dialog closes. askConflictChoices() runs the whole path: construct,
 * show, read.
 */
#include "ui/conflict_box.h"

#include "app/application.h"
#include "app/msgbox.h"
#include "app/run_modal.h"
#include "ui/messages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace ax1 {

namespace {

// The longest value shown whole; a longer one (a note) shows its start.
constexpr qsizetype kShownLength = 40;

// A value as the box shows it: the field's text of it on one line, "（空白）" for null or an
// empty text.
QString shownValue(const TField& field, const Value& value) {
    if (isNull(value)) return ui_messages::kConflictEmpty;
    QString text;
    if (const auto* s = std::get_if<std::string>(&value))
        text = QString::fromStdString(*s); // the note too, rather than "(Memo)"
    else
        text = QString::fromStdString(field.textOf(value));
    // The pair goes first, as one unit: replaced character by character, "a\r\nb" would show two
    // spaces instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(u'\n', u' ')
        .replace(u'\r', u' ');
    // Tested again after the conversion, since a value that is not null can still have an empty
    // text.
    if (text.isEmpty()) return ui_messages::kConflictEmpty;
    // The ellipsis comes on top of the limit: a text of 41 UTF-16 units shows its first 40 and the
    // mark.
    if (text.size() > kShownLength) text = text.left(kShownLength) + QStringLiteral("…");
    return text;
}

QLabel* cell(const QString& text, QWidget* parent, bool heading = false) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, and a stored value such as "<b>x</b>" would be
    // rendered as markup instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    if (heading) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

struct Option {
    ConflictChoice choice;
    QString text;
};

// What the operator may do with their change of the row.
std::vector<Option> optionsFor(const RowConflict& c) {
    const bool deleting = c.kind == UpdateKind::ukDelete;
    std::vector<Option> options;
    // With the row gone, a pending delete has nothing left to remove, so it gets only takeTheirs
    // and decideLater; any other change may also be kept, as a new row.
    if (c.gone) {
        if (!deleting) options.push_back({ConflictChoice::keepMine, ui_messages::kKeepMineAsNew});
        options.push_back({ConflictChoice::takeTheirs,
                           deleting ? ui_messages::kDropMyDelete : ui_messages::kDropMine});
    } else {
        options.push_back({ConflictChoice::keepMine,
                           deleting ? ui_messages::kKeepMyDelete : ui_messages::kKeepMine});
        options.push_back({ConflictChoice::takeTheirs,
                           deleting ? ui_messages::kTakeTheirsKeepRow : ui_messages::kTakeTheirs});
    }
    // Added for both cases: the constructor relies on finding this option in each row to check it
    // and to pick the first focus.
    options.push_back({ConflictChoice::decideLater, ui_messages::kDecideLater});
    return options;
}

} // namespace

TConflictBox::TConflictBox(const std::vector<std::unique_ptr<TField>>& fields,
                           const TField& keyField, const std::vector<RowConflict>& conflicts,
                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(boxTitle());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);

    // A warning icon beside what happened, as the message boxes show theirs.
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* intro = cell(ui_messages::kConflictIntro, this);
    intro->setWordWrap(false);
    head->addWidget(icon);
    head->addWidget(intro, 1);
    layout->addLayout(head);

    // The rows, one group each, in a scrolling area when there are many. Tab goes from row to
    // row; the arrow keys choose within a row.
    auto* scroll = new QScrollArea(this);
    // A scroll area takes the focus by default and would be an extra Tab stop before the rows.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    QRadioButton* first = nullptr;
    for (const RowConflict& c : conflicts) {
        const QString name = QString::fromStdString(keyField.displayName());
        const QString key = shownValue(keyField, c.key);
        auto* group = new QGroupBox(
            (c.gone ? ui_messages::kConflictGone : ui_messages::kConflictModified).arg(name, key),
            rows);
        auto* groupLayout = new QVBoxLayout(group);
        // A row that is gone with no fields listed gets neither sentence nor grid, as its title
        // already tells what happened.
        if (c.fields.empty() && !c.gone) {
            groupLayout->addWidget(cell(ui_messages::kConflictNoField, group));
        } else if (!c.fields.empty()) {
            auto* grid = new QGridLayout;
            grid->setHorizontalSpacing(16);
            grid->addWidget(cell(ui_messages::kConflictField, group, true), 0, 0);
            grid->addWidget(cell(ui_messages::kConflictAsRead, group, true), 0, 1);
            grid->addWidget(cell(ui_messages::kConflictStored, group, true), 0, 2);
            grid->addWidget(cell(ui_messages::kConflictTyped, group, true), 0, 3);
            int line = 1;
            for (const FieldConflict& f : c.fields) {
                // The index is not checked here, so the conflicts must come from the same row set
                // as the fields.
                const TField& field = *fields[static_cast<size_t>(f.field)];
                QString typed = c.kind == UpdateKind::ukDelete ? ui_messages::kConflictDeleting
                                                               : shownValue(field, f.typed);
                // Both users arrived at the same value: read as 5, stored as 7 and typed as 7 gets
                // the mark, typed as 8 does not.
                if (!c.gone && c.kind == UpdateKind::ukModify && f.stored == f.typed)
                    typed += ui_messages::kConflictAgree;
                grid->addWidget(cell(QString::fromStdString(field.displayName()), group), line, 0);
                grid->addWidget(cell(shownValue(field, f.asRead), group), line, 1);
                grid->addWidget(
                    cell(c.gone ? ui_messages::kConflictNoRow : shownValue(field, f.stored), group),
                    line, 2);
                grid->addWidget(cell(typed, group), line, 3);
                ++line;
            }
            // Column 4 holds no cell; it takes the spare width so that the four real columns stay
            // together at the left.
            grid->setColumnStretch(4, 1);
            groupLayout->addLayout(grid);
        }
        auto* buttons = new QButtonGroup(group);
        for (const Option& option : optionsFor(c)) {
            auto* radio = new QRadioButton(option.text, group);
            radio->installEventFilter(this);
            // The ids must not be negative, because choices() reads a negative checkedId() as no
            // selection.
            buttons->addButton(radio, static_cast<int>(option.choice));
            groupLayout->addWidget(radio);
            if (option.choice == ConflictChoice::decideLater) {
                radio->setChecked(true);
                if (first == nullptr) first = radio;
            }
        }
        // The group box owns the button group, so these pointers stay valid as long as the dialog
        // does.
        groups_.push_back(buttons);
        rowsLayout->addWidget(group);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(ui_messages::kConflictApply, QDialogButtonBox::AcceptRole);
    buttons->addButton(ui_messages::kConflictLater, QDialogButtonBox::RejectRole);
    // Enter applies the box, and rows left untouched then stay undecided.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // As tall as the rows need, up to two thirds of the screen; the rows scroll beyond that.
    rows->adjustSize();
    const QScreen* screen = screenOfActiveWindow();
    // With 1080 pixels available the limit is 720: rows needing 500 get 500, rows needing 900 get
    // 720 and scroll.
    const int limit = screen ? screen->availableGeometry().height() * 2 / 3 : 600;
    // Room for the vertical scroll bar is included, so that its appearance does not force sideways
    // scrolling.
    scroll->setMinimumWidth(rows->sizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), limit));
    if (first != nullptr) first->setFocus(Qt::TabFocusReason);
}

bool TConflictBox::eventFilter(QObject* watched, QEvent* event) {
    // Tab and Shift+Tab enter a row at its chosen option, as they leave it from there; the arrow
    // keys choose among a row's options.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        auto* radio = qobject_cast<QRadioButton*>(watched);
        // Mouse and arrow-key focus passes untouched, or another option could not be reached. The
        // redirected focus comes through here again, but on a checked button, so it goes no
        // further.
        if (radio && !radio->isChecked() &&
            (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            if (QAbstractButton* chosen =
                    radio->group() ? radio->group()->checkedButton() : nullptr)
                chosen->setFocus(reason);
    }
    return QDialog::eventFilter(watched, event);
}

std::vector<ConflictChoice> TConflictBox::choices() const {
    std::vector<ConflictChoice> out;
    out.reserve(groups_.size());
    // A dialog's result() is Rejected until it is accepted, so asking before then also gives
    // decideLater for each row.
    for (const QButtonGroup* group : groups_)
        out.push_back(result() == QDialog::Accepted && group->checkedId() >= 0
                          ? static_cast<ConflictChoice>(group->checkedId())
                          : ConflictChoice::decideLater);
    return out;
}

std::vector<ConflictChoice> askConflictChoices(const std::vector<std::unique_ptr<TField>>& fields,
                                               const TField& keyField,
                                               const std::vector<RowConflict>& conflicts) {
    // The choices are read while the box still exists, since its button groups are destroyed with
    // it on return.
    TConflictBox box(fields, keyField, conflicts, QApplication::activeWindow());
    runModal(box);
    return box.choices();
}

} // namespace ax1
