// The application title made from an executable path, and the full-stop rule of the error
// report (app/title.h; they need Qt Core only).
// Input: byte 0 picks the rule (even: title, odd: full stop), the rest is UTF-8 (malformed
// bytes become U+FFFD, as QString::fromUtf8 makes them).
//
// Title properties: at most 255 characters, a pair of surrogates counting as one and never split;
// no "/", "\" or "." in it; its first character is the name's first as it was; the rest is in
// lower case; making a title of the title gives it back; it converts to valid UTF-8.
// Full-stop properties: the message comes back with at most a "." added, and the "." is added
// exactly when the first byte of the code page 950 form of the last character (a "?" when code
// page 950 has none) is above 0x2E.
#include "fuzz_check.h"

#include "app/error_report.h"
#include "app/title.h"

#include <QString>
#include <iconv.h>

namespace {

qsizetype codePoints(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i, ++n)
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
    return n;
}

bool hasLoneSurrogate(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (s[i].isSurrogate()) return true;
    }
    return false;
}

std::string shown(const QString& s) {
    return fuzz::shown(s.toStdString());
}

// The first byte of the code page 950 form of the character, by iconv.
unsigned char firstCp950Byte(const QString& character) {
    static const iconv_t cd = iconv_open("CP950", "UTF-8");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "no CP950 converter");
    const QByteArray utf8 = character.toUtf8();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[8];
    char* src = const_cast<char*>(utf8.constData());
    size_t srcLeft = static_cast<size_t>(utf8.size());
    char* dst = out;
    size_t dstLeft = sizeof out;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || dst == out)
        return '?';
    return static_cast<unsigned char>(out[0]);
}

void checkTitle(const QString& path) {
    const QString title = ax1::applicationTitle(path);
    FUZZ_CHECK(codePoints(title) <= ax1::maxTitleLength, "title of %lld characters from '%s'",
               static_cast<long long>(codePoints(title)), shown(path).c_str());
    FUZZ_CHECK(!hasLoneSurrogate(title), "the title of '%s' splits a surrogate pair",
               shown(path).c_str());
    FUZZ_CHECK(fuzz::validUtf8(title.toStdString()), "the title is not valid UTF-8");
    FUZZ_CHECK(!title.contains(u'/') && !title.contains(u'\\') && !title.contains(u'.'),
               "title '%s' holds a separator or a dot", shown(title).c_str());

    qsizetype start = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1;
    QStringView name = QStringView(path).sliced(start);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);
    FUZZ_CHECK(name.isEmpty() == title.isEmpty(), "name '%s' gives title '%s'",
               shown(name.toString()).c_str(), shown(title).c_str());
    if (title.isEmpty()) return;
    const qsizetype firstWidth =
        name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
    FUZZ_CHECK(title.startsWith(name.first(firstWidth)), "title '%s' changed the first character",
               shown(title).c_str());
    const QString rest = title.sliced(std::min(firstWidth, title.size()));
    FUZZ_CHECK(rest.toLower() == rest, "title '%s' is not in lower case after its first character",
               shown(title).c_str());
    FUZZ_CHECK(ax1::applicationTitle(title) == title, "the title of title '%s' differs",
               shown(title).c_str());
}

void checkFullStop(const QString& message) {
    const QString result = ax1::withFullStop(message);
    if (message.isEmpty()) {
        FUZZ_CHECK(result.isEmpty(), "the empty message became '%s'", shown(result).c_str());
        return;
    }
    const qsizetype n = message.size();
    const QString last =
        n > 1 && message[n - 1].isLowSurrogate() && message[n - 2].isHighSurrogate()
            ? message.sliced(n - 2)
            : message.sliced(n - 1);
    const bool stop = firstCp950Byte(last) > 0x2E;
    FUZZ_CHECK(result == (stop ? message + u'.' : message), "'%s' became '%s'",
               shown(message).c_str(), shown(result).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    if (data[0] % 2 == 0)
        checkTitle(text);
    else
        checkFullStop(text);
    return 0;
}
