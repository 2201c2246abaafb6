#include "app/title.h"

#include <algorithm>

namespace ax1 {

QString applicationTitle(QStringView executablePath) {
    const qsizetype slash =
        std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QStringView name = executablePath.sliced(slash + 1);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);

    // Walk by code point so that a surrogate pair is cased and counted as one character.
    QString title;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < name.size() && characters < maxTitleLength; ++characters) {
        const qsizetype width =
            (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        const QStringView character = name.sliced(i, width);
        title += characters == 0 ? character.toString() : character.toString().toLower();
        i += width;
    }
    return title;
}

QString withFullStop(const QString& message) {
    if (message.isEmpty()) return message;
    const char16_t last = message.back().unicode();
    // An ASCII character is its own single byte in code page 950. Every other character is a
    // double-byte character with a lead byte from 0x81, the single byte 0x80 (the euro sign), or
    // not representable and replaced by '?' (0x3F): all above '.', so all get the full stop.
    const bool needsStop = last >= 0x80 || last > u'.';
    return needsStop ? message + u'.' : message;
}

} // namespace ax1
