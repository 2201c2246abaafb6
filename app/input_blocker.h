// The input held back from the program's windows while long work runs, and the question when
// the main window is asked to close meanwhile.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <memory>

class QEvent;
class QWidget;

namespace ax1 {

class TForm;
class WorkJob;

// While work runs, no input reaches a window of the program but the boxes run through
// runModal: a handler never starts while the data layer works. A request to close the main
// window asks first, and so does a click of its quit control; yes sets `quitRequested`, cancels
// the work, and the window closes once the work and the handler that started it are done.
//
// Qt drops a close request aimed at a window that a modal box (the progress box) blocks, and
// every click on it: on X11 the window system's close request and the quit control's click are
// taken before Qt does, so that the operator can leave at any moment.
class InputBlocker : public QObject, public QAbstractNativeEventFilter {
public:
    InputBlocker(std::shared_ptr<WorkJob> job, bool& quitRequested);
    ~InputBlocker() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void askToQuit(QWidget* window);
    // The question asked once the current event is done (from the window system's events).
    void askToQuitLater(TForm* window);
    // The left button let go of over X11 `window`, which `modal` blocks.
    void quitControlReleased(uint32_t window, QWidget* modal);
    // The close comes again when no work runs any more (the handler that started the work goes
    // on to its end meanwhile); the close rule then ends the run.
    static void closeLater(QWidget* window);

    std::shared_ptr<WorkJob> job_;
    bool& quitRequested_;
    bool asking_ = false;
    bool nativeFilter_ = false;
};

} // namespace ax1
