// The input held back from the program's windows while long work runs, and the question when
// the main window is asked to close meanwhile.
#pragma once

#include <QObject>

#include <memory>

class QEvent;
class QWidget;

namespace ax1 {

class WorkJob;

// While work runs, no input reaches a window of the program but the boxes run through
// runModal: a handler never starts while the data layer works. A request to close the main
// window asks first; yes sets `quitRequested`, cancels the work, and the window closes once the
// work and the handler that started it are done.
class InputBlocker : public QObject {
public:
    InputBlocker(std::shared_ptr<WorkJob> job, bool& quitRequested);
    ~InputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void askToQuit(QWidget* window);
    // The close comes again when no work runs any more (the handler that started the work goes
    // on to its end meanwhile); the close rule then ends the run.
    static void closeLater(QWidget* window);

    std::shared_ptr<WorkJob> job_;
    bool& quitRequested_;
    bool asking_ = false;
};

} // namespace ax1
