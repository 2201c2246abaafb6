/*
 * Nests the wait cursor through Qt's override cursor stack, one pop per push.
 */
#include "app/busy_pointer.h"

#include <QApplication>
#include <QCursor>

namespace ax1 {

void BusyPointer::show() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void BusyPointer::hide() {
    QApplication::restoreOverrideCursor();
}

} // namespace ax1
