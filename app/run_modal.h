// The one way every modal box of the program runs.
#pragma once

class QDialog;

namespace ax1 {

// Runs `box` application-modal (every other window of the program is blocked while it shows) and
// returns the result of its exec(). The box is the focused window while it is open; afterwards
// the focused window is the one saved when it opened, the window that was active is activated
// again and the input focus goes back to the widget that had it. Because the focused window is
// restored before the window below sees its activation, no activation event follows a box.
int runModal(QDialog& box);

} // namespace ax1
