// The program's message boxes and its box that asks for a line of text; each runs through
// runModal() (app/run_modal.h).
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <optional>

class QScreen;

namespace ax1 {

// A message box titled with the application title and shown with plain text at the centre of a
// screen. With wrapAtHalfScreen the text is laid out on one line when it fits in half the
// screen's width and word-wrapped at that width otherwise, and the box is sized to the text and
// its buttons.
class TMessageBox : public QMessageBox {
    Q_OBJECT

public:
    TMessageBox(Icon icon, const QString& text, StandardButtons buttons, QScreen* screen,
                bool wrapAtHalfScreen);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void centre();
    void fitTextToHalfScreen();
    QPointer<QScreen> screen_;
    bool wrapAtHalfScreen_;
};

// The screen that shows the program's active window, else the primary screen.
QScreen* screenOfActiveWindow();

// Tabs replaced by blanks up to the next multiple of tabSize columns, line by line.
QString expandTabs(const QString& text, int tabSize = 8);

// The message box: the application title, no icon, the text (tabs expanded, wrapped at half the
// screen width), one "OK" that is both the default and the escape button (the close box closes
// it too), at the centre of the screen. Returns when the box is closed.
void showMessage(const QString& text);

// A question box with the application title, a question icon, "Yes" and "No"; Esc and the close
// box answer No. Returns true for Yes. defaultNo makes No the default button.
bool askYesNo(const QString& text, bool defaultNo);

// A box that asks for one line of text: the application title, `label` beside an edit that holds
// `initial` (selected) and takes at most `maxLength` characters, "確定" (the default) and "取消"
// (also Esc and the close box), over the active window. Returns the text, or nothing when the
// operator cancelled.
std::optional<QString> askText(const QString& label, const QString& initial, int maxLength);

} // namespace ax1
