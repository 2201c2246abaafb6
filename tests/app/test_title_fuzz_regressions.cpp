// Inputs the title fuzz target (tests/fuzz/fuzz_title.cpp) found faults with, kept as ordinary
// tests.
#include "app/title.h"

#include <gtest/gtest.h>

namespace {

qsizetype characters(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i, ++n)
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
    return n;
}

// U+0130 (capital I with dot above) lower-cases to two characters, "i" and U+0307: a name of 300
// of them made a title of 509 characters. The limit counts the title's characters, and a
// lower-case form is never split.
TEST(TitleFuzzRegressions, LowerCaseThatGrowsStaysWithin255Characters) {
    const QString name = QString(300, QChar(0x0130));
    const QString title = ax1::applicationTitle(QStringLiteral("/opt/") + name);
    EXPECT_EQ(characters(title), 255); // the first kept as it is, then 127 pairs
    EXPECT_EQ(title.front(), QChar(0x0130));
    EXPECT_EQ(title.sliced(1), QStringLiteral("i\u0307").repeated(127));
}

} // namespace
