// The application object of the program: its title, the window icon (app/main_icon.h), the
// guard around every event dispatch, the application error report, the focused window, the main
// window and the run step.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>

namespace ax1 {

class TForm;

// What the operating system asks of the first showing of the main window. X11 hands a starting
// program no such request, so the program always runs with Normal.
enum class ShowRequest { Normal, Maximized, MinimizedNoActivate };

class TApplication : public QApplication {
    Q_OBJECT

public:
    // One per process. Sets the window icon of every window to mainIcon() and the title from
    // the executable's file name; Qt's application display name stays unset so that window
    // captions are exactly what the windows say. argc must outlive the object.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The application title: the title of every box of the program. Never changes.
    const QString& title() const { return title_; }

    // The main window: the first form created (TForm registers itself); closing it ends the run.
    TForm* mainForm() const;
    void setMainForm(TForm* form);

    // The window that counts as holding the input focus: a form, a modal box while it is open,
    // or nullptr (at start). Only TForm and runModal() change it.
    QWidget* focusedWindow() const { return focusedWindow_; }
    void setFocusedWindow(QWidget* window) { focusedWindow_ = window; }

    // Start-up step 4: applies the show request to `form` (maximised; minimised without
    // activation), shows it (normally with the input focus, which fires its first activation)
    // and runs the event loop until the terminate request; returns the exit code (0).
    int run(TForm& form, ShowRequest request);

    // The close rule: queues the terminate request. The current event finishes, events already
    // waiting may still run, then the event loop of run() ends.
    void terminate();
    bool terminated() const { return terminated_; }

    // The application error report (reportError() of app/error_report.h).
    void handleException(const std::exception& error);

    // Every event is dispatched inside this guard: an escaping error goes to handleException()
    // and the event counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QString title_;
    QPointer<TForm> mainForm_;
    QPointer<QWidget> focusedWindow_;
    bool terminated_ = false;
    bool running_ = false;
};

// The one application object, or nullptr before it is made and after it is gone.
TApplication* Application();

// The title of the program's boxes: the application title, empty without an application object.
QString boxTitle();

} // namespace ax1
