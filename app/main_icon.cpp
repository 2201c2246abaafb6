/*
 * Builds the window icon from an XPM picture compiled into the program, so no image file has to be
 * found at run time. The header string 32 32 10 1 gives width, height, number of colours and
 * characters per pixel: ten colour lines must follow it, then 32 rows of 32 characters. Whoever
 * adds a colour or a row has to change the header with it, since the reader goes by those numbers.
 */
#include "app/main_icon.h"

#include <QPixmap>

namespace ax1 {

namespace {

// "MAINICON": a record card, a navy title band with a yellow key tab, label cells and value
// rows; colours from the standard 16-colour palette.
const char* const mainIconXpm[] = {
    "32 32 10 1",
    "  c None",
    ". c #808080",
    "W c #FFFFFF",
    "b c #000080",
    "c c #00FFFF",
    "g c #C0C0C0",
    "k c #000000",
    "l c #008080",
    "r c #FF0000",
    "y c #FFFF00",
    "                                ",
    "                                ",
    "                                ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkk   ",
    "  kbbbbbbbbbbbbbbbbbbbbbbbbbk   ",
    "  kbbbbbbbbbbbbbbbbbbbyyyybbk.. ",
    "  kbbWWWWWWWWWbbbbbbbbyyyybbk.. ",
    "  kbbbbbbbbbbbbbbbbbbbyyyybbk.. ",
    "  kbbbbbbbbbbbbbbbbbbbbbbbbbk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kWWggggggWcccccccccccccccWk.. ",
    "  kWWggggggWcccccccccccccccWk.. ",
    "  kWWWWWWWWWgggggggggggggggWk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kWWggggggWlllllllllllllllWk.. ",
    "  kWWggggggWlllllllllllllllWk.. ",
    "  kWWWWWWWWWgggggggggggggggWk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kWWggggggWcccccccccccccccWk.. ",
    "  kWWggggggWcccccccccccccccWk.. ",
    "  kWWWWWWWWWgggggggggggggggWk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kWWrrggggWlllllllllllllllWk.. ",
    "  kWWrrggggWlllllllllllllllWk.. ",
    "  kWWWWWWWWWgggggggggggggggWk.. ",
    "  kWWWWWWWWWWWWWWWWWWWWWWWWWk.. ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkk.. ",
    "    ........................... ",
    "    ........................... ",
    "                                ",
    "                                ",
};

} // namespace

QIcon mainIcon() {
    // QPixmap needs a live QGuiApplication, so this cannot run during static initialisation.
    return QIcon(QPixmap(mainIconXpm));
}

} // namespace ax1
