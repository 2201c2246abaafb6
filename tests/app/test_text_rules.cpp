// The application title rule and the full-stop rule of the error report.
#include "app/error_report.h"
#include "app/title.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringEncoder>

namespace {

using ax1::applicationTitle;
using ax1::withFullStop;

TEST(ApplicationTitle, FollowsTheRule) {
    struct Case {
        const char* path;
        const char* title;
    };
    // The rows pin down the steps of the rule: the name starts after the last slash or backslash
    // and ends at its first dot, so "my.tool.exe" gives "my", while dots in a folder name don't
    // count. The first character keeps its case and the rest go to lower case, beyond ASCII too. A
    // name that starts with a dot leaves nothing.
    const Case cases[] = {
        {"/usr/local/bin/Project1", "Project1"},
        {"EDITOR.EXE", "Editor"},
        {"my.tool.exe", "my"},
        {"C:\\Apps\\EDITOR.EXE", "Editor"},
        {"/opt/a\\b/MIXED.Name", "Mixed"},
        {"/dir.with.dots/prog", "prog"},
        {"/usr/bin/.hidden", ""},
        {"/usr/bin/", ""},
        {"", ""},
        {"/x/ÉCOLE.BIN", "École"},
        {"/x/資料ABC.exe", "資料abc"},
        {"/x/\xF0\x90\x90\x80\xF0\x90\x90\x81.x", "\xF0\x90\x90\x80\xF0\x90\x90\xA9"}, // Deseret
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

TEST(ApplicationTitle, KeepsAtMost255CharactersWithoutSplittingOne) {
    const QString ascii = applicationTitle(QString(300, u'A'));
    EXPECT_EQ(ascii, u'A' + QString(254, u'a'));

    // Each Deseret letter takes two UTF-16 units, so 255 characters make 510 units. A cut at 255
    // units would keep 127 letters and half of the next.
    QString deseret;
    for (int i = 0; i < 300; ++i)
        deseret += QString::fromUtf8("\xF0\x90\x90\x80");
    const QString title = applicationTitle(deseret);
    EXPECT_EQ(title.toUcs4().size(), 255);
    EXPECT_EQ(title.size(), 510);
    EXPECT_TRUE(title.back().isLowSurrogate());
}

TEST(FullStop, FollowsTheRule) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // What counts is the last character: those up to 0x2E, such as '.', '!' (0x21), ')' or a line
    // break, leave the message alone, while '/' (0x2F) and '?' (0x3F) get a stop, so "Really?"
    // becomes "Really?.". An empty message stays empty.
    const Case cases[] = {
        {"", ""},
        {"Query1: Cannot perform this operation on a closed dataset",
         "Query1: Cannot perform this operation on a closed dataset."},
        {"Update failed", "Update failed."},
        {"12", "12."},
        {"a:", "a:."},
        {"a;", "a;."},
        {"Really?", "Really?."},
        {"a/", "a/."},
        {"~", "~."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"a,", "a,"},
        {"a-", "a-"},
        {"(a)", "(a)"},
        {"a+", "a+"},
        {"\"a\"", "\"a\""},
        {"trailing ", "trailing "},
        {"line\n", "line\n"},
        {"line\r\n", "line\r\n"},
        {"存檔失敗", "存檔失敗."},
        {"存檔失敗 ", "存檔失敗 "},
        {"café", "café."},
        {"€", "€."},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
    }
}

// The rule compares the first byte of the code-page-950 form; the code stands in for the
// converter with a shortcut that must agree with it.
TEST(FullStop, AgreesWithTheCodePage950Converter) {
    QString characters;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        characters += QChar(c);
    characters += QString::fromUtf8("é€存檔¢£¥§°ÄÅ╔—“”、。！？\xF0\x9F\x98\x80");
    // Split by code point, so that the emoji goes to the converter as one character and not as two
    // lone surrogates.
    const QList<uint> points = characters.toUcs4();
    for (const uint point : points) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1);
        SCOPED_TRACE(character.toStdString());
        QStringEncoder encoder("windows-950");
        ASSERT_TRUE(encoder.isValid());
        const QByteArray bytes = encoder.encode(character);
        ASSERT_FALSE(bytes.isEmpty());
        // The lead byte of a two-byte character is 0x81 or above. As a signed char it would be
        // negative and compare as less than 0x2E.
        const bool stop = static_cast<unsigned char>(bytes.front()) > 0x2E;
        EXPECT_EQ(withFullStop(character) != character, stop);
    }
}

} // namespace
