#include "app/title.h"

#include <algorithm>

namespace ax1 {

QString applicationTitle(QStringView executablePath) {
    const qsizetype slash =
        std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QStringView name = executablePath.sliced(slash + 1);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);

    // Walk by code point so that a surrogate pair is cased and counted as one character.
    const auto widthAt = [](QStringView s, qsizetype i) -> qsizetype {
        return s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate() ? 2 : 1;
    };
    QString title;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = widthAt(name, i);
        const QStringView character = name.sliced(i, width);
        const QString cased = i == 0 ? character.toString() : character.toString().toLower();
        // Lower-casing can make one character several (U+0130 gives "i" and a combining dot):
        // the limit counts the title's own characters, and a lower-case form goes in whole.
        qsizetype added = 0;
        for (qsizetype k = 0; k < cased.size(); k += widthAt(cased, k))
            ++added;
        if (characters + added > maxTitleLength) break;
        title += cased;
        characters += added;
        i += width;
    }
    return title;
}

} // namespace ax1
