/*
 * Builds the program's boxes on QMessageBox and QDialog and runs them through runModal(), which
 * hands back the result. TMessageBox keeps itself centred on a given screen: showing it first lets
 * Qt size the box, then optionally fits the text to half the screen, then centres, and later size
 * changes centre it again. The message and question functions take the screen of the active window
 * before their box opens, when the box itself cannot yet be the active one.
 */
#include "app/msgbox.h"

#include "app/application.h"
#include "app/messages.h"
#include "app/run_modal.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace ax1 {

QScreen* screenOfActiveWindow() {
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

QString expandTabs(const QString& text, int tabSize) {
    QString result;
    result.reserve(text.size());
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == u'\t') {
            // Never zero: with tabSize 8, a tab at column 2 gives 6 blanks and one at column 8
            // gives 8. tabSize must be positive.
            const qsizetype blanks = tabSize - column % tabSize;
            result.append(QString(blanks, u' '));
            column += blanks;
        } else {
            result.append(c);
            column = (c == u'\n' || c == u'\r') ? 0 : column + 1;
        }
    }
    return result;
}

TMessageBox::TMessageBox(Icon icon, const QString& text, StandardButtons buttons, QScreen* screen,
                         bool wrapAtHalfScreen)
    : QMessageBox(icon, boxTitle(), text, buttons), screen_(screen),
      wrapAtHalfScreen_(wrapAtHalfScreen) {
    // Without this, Qt could take a message that looks like markup for rich text.
    setTextFormat(Qt::PlainText);
}

void TMessageBox::showEvent(QShowEvent* event) {
    // QMessageBox sizes itself here to limits of its own; the wrapping width is set after it.
    // Qt may size the box once more (it keeps the caption readable), so the box is centred
    // again whenever its size changes.
    QMessageBox::showEvent(event);
    if (wrapAtHalfScreen_) fitTextToHalfScreen();
    centre();
}

void TMessageBox::resizeEvent(QResizeEvent* event) {
    QMessageBox::resizeEvent(event);
    // While the box is still hidden its size is provisional; showEvent() centres it.
    if (isVisible()) centre();
}

void TMessageBox::centre() {
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // On a 1920 x 1080 screen at the origin, center() is (959, 539), so a 400 x 200 box moves to
    // (759, 439).
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TMessageBox::fitTextToHalfScreen() {
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (!label || !layout() || !screen) return;
    const int limit = screen->geometry().width() / 2;
    // Earlier limits and wrapping are cleared first, so that sizeHint() gives the unwrapped width.
    // With a limit of 960, a text of 700 gets a label 700 wide, one of 1500 wraps at 960.
    label->setMinimumWidth(0);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    label->setWordWrap(false);
    const int natural = label->sizeHint().width();
    label->setWordWrap(natural > limit);
    label->setFixedWidth(std::min(natural, limit));
    // The layout may still hold sizes from the old label width; they are recomputed before the box
    // is fixed to them.
    layout()->invalidate();
    layout()->activate();
    const QSize minimum = layout()->totalMinimumSize();
    const int height = layout()->hasHeightForWidth()
                           ? layout()->totalHeightForWidth(minimum.width())
                           : minimum.height();
    setFixedSize(minimum.width(), std::max(height, minimum.height()));
}

void showMessage(const QString& text) {
    TMessageBox box(QMessageBox::NoIcon, expandTabs(text), QMessageBox::Ok, screenOfActiveWindow(),
                    true);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setText(app_messages::kOk);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(ok);
    runModal(box);
}

bool askYesNo(const QString& text, bool defaultNo) {
    TMessageBox box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                    screenOfActiveWindow(), false);
    box.button(QMessageBox::Yes)->setText(app_messages::kYes);
    box.button(QMessageBox::No)->setText(app_messages::kNo);
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    // Escape and closing the box count as No, so only a chosen Yes gives true.
    return runModal(box) == QMessageBox::Yes;
}

std::optional<QString> askText(const QString& label, const QString& initial, int maxLength) {
    QDialog box(QApplication::activeWindow());
    box.setWindowTitle(boxTitle());
    box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* prompt = new QLabel(label, &box);
    auto* edit = new QLineEdit(&box);
    edit->setMaxLength(maxLength);
    // Set after the limit, so a longer initial text is cut to maxLength.
    edit->setText(initial);
    edit->selectAll();
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 24);
    prompt->setBuddy(edit);
    row->addWidget(prompt);
    row->addWidget(edit, 1);
    auto* buttons = new QDialogButtonBox(&box);
    QPushButton* ok = buttons->addButton(app_messages::kConfirm, QDialogButtonBox::AcceptRole);
    buttons->addButton(app_messages::kCancel, QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addLayout(row);
    layout->addWidget(buttons);
    edit->setFocus(Qt::OtherFocusReason);
    // Cancel gives no value, which callers can tell from an empty text that was confirmed.
    if (runModal(box) != QDialog::Accepted) return std::nullopt;
    return edit->text();
}

} // namespace ax1
