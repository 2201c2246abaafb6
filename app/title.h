// The application title, taken from the executable's path.
#pragma once

#include <QString>
#include <QStringView>

namespace ax1 {

// The longest title the program keeps, in characters.
inline constexpr qsizetype maxTitleLength = 255;

// The title made from an executable path: everything up to and including the last "/" or "\" is
// dropped, the rest is cut at its first ".", and every character after the first is lower-cased
// (the first keeps its case). At most maxTitleLength characters; a character outside the Basic
// Multilingual Plane counts as one and is never split.
QString applicationTitle(QStringView executablePath);

} // namespace ax1
