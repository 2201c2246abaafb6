// The program's icon.
#pragma once

#include <QIcon>

namespace ax1 {

// The icon "MAINICON": 32 x 32 pixels, 16 colours. Every window of the program shows it, and the
// desktop's renditions of it are made from it.
QIcon mainIcon();

} // namespace ax1
