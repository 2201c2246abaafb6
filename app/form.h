// The base of the program's windows: the activation event under the focused-window rule and the
// close rule of the main window.
#pragma once

#include <QWidget>

#include <functional>

namespace ax1 {

class TForm : public QWidget {
    Q_OBJECT

public:
    // A top-level window, created hidden. The first form made while no main window exists
    // becomes the application's main window.
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // The activation event: fires when the input focus enters this window while it is not the
    // program's focused window; the form then is the focused window already, so an error the
    // handler raises (and the box that reports it) does not make the event fire again. It never
    // fires for a minimised window, after a modal box run through runModal(), after the program
    // was switched away from and back, or after minimise and restore.
    std::function<void(TForm& sender)> OnActivate;
    // Fires on the previous focused form when another form becomes the focused window (a modal
    // box does not count).
    std::function<void(TForm& sender)> OnDeactivate;
    // The control that quits the program, if any (Form1's 離開): while long work runs and holds
    // back the window's input, its click still reaches the program, as a request to close the
    // window (see InputBlocker).
    QWidget* quitControl = nullptr;

protected:
    // Subclasses that override event() call this one for every event.
    bool event(QEvent* event) override;

private:
    void checkActivation();
};

} // namespace ax1
