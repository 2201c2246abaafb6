/*
 * Sounds the application beep; in test builds a hook held in one function-local static, when set,
 * replaces it.
 */
#include "ui/controls/beep.h"

#include <QApplication>

#include <utility>

namespace ax1 {

#if AX1_TEST_SEAMS
namespace {
BeepHook& beepHook() {
    static BeepHook hook;
    return hook;
}
} // namespace

void setBeepHook(BeepHook hook) {
    beepHook() = std::move(hook);
}
#endif

void beep() {
#if AX1_TEST_SEAMS
    if (beepHook()) return beepHook()();
#endif
    QApplication::beep();
}

} // namespace ax1
