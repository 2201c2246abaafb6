// The system's default beep, which the bound controls give for a character a field refuses and
// for text over a limit.
#pragma once

#if AX1_TEST_SEAMS
#include <functional>
#endif

namespace ax1 {

void beep();

#if AX1_TEST_SEAMS
// A seam of the test builds: a beep of the test's own, so that it can count them (the offscreen
// platform makes no sound). An empty hook restores QApplication::beep.
using BeepHook = std::function<void()>;
void setBeepHook(BeepHook hook);
#endif

} // namespace ax1
