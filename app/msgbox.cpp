#include "app/msgbox.h"

#include <QCursor>
#include <vector>

#include "app/application.h"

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

namespace {

// Puts back, on every way out of runModal(), what a modal box takes while it is open.
class ModalScope {
public:
    explicit ModalScope(QDialog& box)
        : focusedWindow_(Application() ? Application()->focusedWindow() : nullptr),
          activeWindow_(QApplication::activeWindow()), focusWidget_(QApplication::focusWidget()) {
        // Right after another box the platform may not have handed the activation back yet (it
        // comes a moment later): the focused window is then the one that was active.
        if (!activeWindow_ && focusedWindow_ && focusedWindow_->isVisible())
            activeWindow_ = focusedWindow_->window();
        if (!focusWidget_ && activeWindow_) focusWidget_ = activeWindow_->focusWidget();
        if (Application()) Application()->setFocusedWindow(&box);
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

    ~ModalScope() {
        // First the focused window, so that the activation the window below receives next (at
        // once here, or a moment later from a window manager) finds it focused already.
        if (Application()) Application()->setFocusedWindow(focusedWindow_);
        if (activeWindow_ && activeWindow_->isVisible() && !activeWindow_->isMinimized()) {
            activeWindow_->activateWindow();
            if (focusWidget_ && focusWidget_->window() == activeWindow_)
                focusWidget_->setFocus(Qt::ActiveWindowFocusReason);
        }
    }

private:
    QPointer<QWidget> focusedWindow_;
    QPointer<QWidget> activeWindow_;
    QPointer<QWidget> focusWidget_;
};

} // namespace

namespace {

// A box that opens during long work (a statement's error while the save runs) must show the
// normal pointer: the busy pointers are taken off while it shows and put back after.
class NormalPointerScope {
public:
    NormalPointerScope() {
        while (const QCursor* busy = QApplication::overrideCursor()) {
            saved_.push_back(*busy);
            QApplication::restoreOverrideCursor();
        }
    }
    ~NormalPointerScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            QApplication::setOverrideCursor(*it);
    }
    NormalPointerScope(const NormalPointerScope&) = delete;
    NormalPointerScope& operator=(const NormalPointerScope&) = delete;

private:
    std::vector<QCursor> saved_;
};

} // namespace

int runModal(QDialog& box) {
    box.setWindowModality(Qt::ApplicationModal);
    ModalScope scope(box);
    const NormalPointerScope pointer;
    return box.exec();
}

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
    : QMessageBox(icon, Application() ? Application()->title() : QString(), text, buttons),
      screen_(screen), wrapAtHalfScreen_(wrapAtHalfScreen) {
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
    if (isVisible()) centre();
}

void TMessageBox::centre() {
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TMessageBox::fitTextToHalfScreen() {
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (!label || !layout() || !screen) return;
    const int limit = screen->geometry().width() / 2;
    label->setMinimumWidth(0);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    label->setWordWrap(false);
    const int natural = label->sizeHint().width();
    label->setWordWrap(natural > limit);
    label->setFixedWidth(std::min(natural, limit));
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
    ok->setText(QStringLiteral("OK"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(ok);
    runModal(box);
}

bool askYesNo(const QString& text, bool defaultNo) {
    TMessageBox box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                    screenOfActiveWindow(), false);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Yes"));
    box.button(QMessageBox::No)->setText(QStringLiteral("No"));
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return runModal(box) == QMessageBox::Yes;
}

std::optional<QString> askText(const QString& label, const QString& initial, int maxLength) {
    QDialog box(QApplication::activeWindow());
    box.setWindowTitle(Application() ? Application()->title() : QString());
    box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* prompt = new QLabel(label, &box);
    auto* edit = new QLineEdit(&box);
    edit->setMaxLength(maxLength);
    edit->setText(initial);
    edit->selectAll();
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 24);
    prompt->setBuddy(edit);
    row->addWidget(prompt);
    row->addWidget(edit, 1);
    auto* buttons = new QDialogButtonBox(&box);
    QPushButton* ok = buttons->addButton(QStringLiteral("確定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addLayout(row);
    layout->addWidget(buttons);
    edit->setFocus(Qt::OtherFocusReason);
    if (runModal(box) != QDialog::Accepted) return std::nullopt;
    return edit->text();
}

} // namespace ax1
