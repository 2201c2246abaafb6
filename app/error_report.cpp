/*
 * Turns an exception into a modal error box, and falls back to stderr when there is no application
 * object or when the box itself fails.
 */
#include "app/error_report.h"

#include "app/application.h"
#include "app/messages.h"
#include "app/msgbox.h"
#include "app/run_modal.h"
#include "data/core/errors.h"

#include <QAbstractButton>
#include <QWidget>

#include <cstdio>

namespace ax1 {

void reportError(const std::exception& error) {
    try {
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        // Tested after the mouse release, so a silent abort frees the capture as well.
        if (dynamic_cast<const EAbort*>(&error)) return;
        TMessageBox box(QMessageBox::Critical, withFullStop(QString::fromUtf8(error.what())),
                        QMessageBox::Ok, screenOfActiveWindow(), false);
        box.button(QMessageBox::Ok)->setText(app_messages::kOk);
        box.setEscapeButton(QMessageBox::Ok);
        runModal(box);
    } catch (const std::exception& failure) {
        // Both texts go out: the error that was to be reported, then the failure met while
        // reporting it.
        std::fprintf(stderr, "%s\n%s\n", error.what(), failure.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

void showErrorReport(const std::exception& error) {
    if (TApplication* app = Application())
        app->handleException(error);
    else if (!dynamic_cast<const EAbort*>(&error))
        std::fprintf(stderr, "%s\n",
                     withFullStop(QString::fromUtf8(error.what())).toLocal8Bit().constData());
}

} // namespace ax1
