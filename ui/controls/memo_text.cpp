#include "ui/controls/memo_text.h"

#include "data/core/utf8.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>

namespace ax1 {

namespace {

constexpr char16_t kLineSeparator = QChar::LineSeparator;
constexpr char16_t kParagraphSeparator = QChar::ParagraphSeparator;
constexpr char16_t kZeroWidthJoiner = 0x200D;

// A line that runs on is cut softly once its block is this much past kMemoBlockLength, after a
// break opportunity; at twice this much anywhere a block may start.
constexpr qsizetype kSoftBreakSlack = 256;

constexpr int kSoftBreakProperty = QTextFormat::UserProperty + 1;

// Blanks, hyphens and the CJK characters: where Qt may wrap a line between words.
bool isBreakOpportunity(char16_t c) {
    return QChar::isSpace(c) || c == u'-' || c >= 0x2E80;
}

// A block may start at `c` after `previous` where that parts no character from what belongs to
// it (the two halves of a surrogate pair, a combining mark, a joined sequence), and not right
// after a line separator.
bool mayStartBlock(char16_t previous, char16_t c) {
    return previous != kLineSeparator && previous != kZeroWidthJoiner && c != kZeroWidthJoiner &&
           !QChar::isLowSurrogate(c) && !QChar::isMark(c);
}

const QTextBlockFormat& softBreakFormat() {
    static const QTextBlockFormat format = [] {
        QTextBlockFormat f;
        f.setProperty(kSoftBreakProperty, true);
        return f;
    }();
    return format;
}

// Whether the soft break before `block` would show as an empty line.
bool breaksSoftBreakRule(const QTextDocument& document, const QTextBlock& block) {
    if (block.length() <= 1 || block.previous().length() <= 1) return true;
    return document.characterAt(block.position() - 2) == QChar(kLineSeparator) ||
           document.characterAt(block.position()) == QChar(kLineSeparator);
}

} // namespace

bool isMemoLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == kLineSeparator || u == kParagraphSeparator ||
           u == 0xFDD0 || u == 0xFDD1;
}

QString withLineSeparators(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text)
        if (isMemoLineBreak(c)) c = QChar::LineSeparator;
    return text;
}

MemoBlocks MemoBlockWriter::write(QStringView text) {
    MemoBlocks blocks;
    // Separators replace line breaks one for one; a soft break comes at most once in
    // kMemoBlockLength characters.
    blocks.text.resize(text.size() + text.size() / kMemoBlockLength + 1);
    char16_t* const begin = reinterpret_cast<char16_t*>(blocks.text.data());
    char16_t* out = begin;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isMemoLineBreak(ch)) {
            const bool secondOfCrLf = c == u'\n' && afterCr_;
            afterCr_ = c == u'\r';
            if (secondOfCrLf) continue;
            if (blockLength_ >= kMemoBlockLength) {
                *out++ = kParagraphSeparator;
                blocks.softBreaks.push_back(false);
                blockLength_ = 0;
                previous_ = 0;
            } else {
                *out++ = kLineSeparator;
                ++blockLength_;
                previous_ = kLineSeparator;
            }
            run_ = 0;
            continue;
        }
        afterCr_ = false;
        if (blockLength_ >= kMemoBlockLength + kSoftBreakSlack && mayStartBlock(previous_, c) &&
            (isBreakOpportunity(previous_) ||
             blockLength_ >= kMemoBlockLength + 2 * kSoftBreakSlack)) {
            *out++ = kParagraphSeparator;
            blocks.softBreaks.push_back(true);
            blockLength_ = 0;
        }
        if (isBreakOpportunity(c))
            run_ = 0;
        else if (++run_ > kLongestWordWrappedRun)
            blocks.longRun = true;
        *out++ = c;
        ++blockLength_;
        previous_ = c;
    }
    blocks.text.truncate(out - begin);
    return blocks;
}

std::string_view utf8Piece(std::string_view rest, std::size_t bytes) {
    std::size_t end = std::min(bytes, rest.size());
    // Not inside a character: on past its continuation bytes (a valid one has at most three).
    for (int i = 0; i < 3 && end < rest.size() && isUtf8Continuation(rest[end]); ++i)
        ++end;
    return rest.substr(0, end);
}

void insertMemoBlocks(QTextCursor& cursor, const MemoBlocks& blocks) {
    const QStringView text(blocks.text);
    auto soft = blocks.softBreaks.begin();
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QChar(kParagraphSeparator), start);
        const QStringView piece = text.mid(start, (end < 0 ? text.size() : end) - start);
        if (!piece.isEmpty()) cursor.insertText(piece.toString());
        if (end < 0) break;
        cursor.insertBlock(*soft++ ? softBreakFormat() : QTextBlockFormat());
        start = end + 1;
    }
}

bool isSoftBreakBefore(const QTextBlock& block) {
    return block.isValid() && block.previous().isValid() &&
           block.blockFormat().boolProperty(kSoftBreakProperty);
}

QString memoText(const QTextDocument& document, int from, int to) {
    QString text;
    text.reserve(std::max(to - from, 0));
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        // The boundary before this block lies between the two positions.
        if (block.position() > from && !isSoftBreakBefore(block)) text += u'\n';
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        QString part = block.text().mid(start, end - start);
        part.replace(QChar(kLineSeparator), u'\n');
        text += part;
    }
    return text;
}

QString memoText(const QTextDocument& document) {
    return memoText(document, 0, document.characterCount() - 1);
}

std::pair<int, int> memoLineAt(const QTextDocument& document, int position) {
    const QChar separator(kLineSeparator);
    QTextBlock block = document.findBlock(position);
    int start = block.position();
    for (int at = position - block.position();;) {
        const qsizetype lineBreak = at > 0 ? block.text().lastIndexOf(separator, at - 1) : -1;
        if (lineBreak >= 0) {
            start = block.position() + int(lineBreak) + 1;
            break;
        }
        start = block.position();
        if (!isSoftBreakBefore(block)) break;
        block = block.previous();
        at = block.length() - 1;
    }
    block = document.findBlock(position);
    int end;
    for (int at = position - block.position();;) {
        const qsizetype lineBreak = block.text().indexOf(separator, at);
        if (lineBreak >= 0) {
            end = block.position() + int(lineBreak) + 1;
            break;
        }
        end = std::min(block.position() + block.length(), document.characterCount() - 1);
        if (!isSoftBreakBefore(block.next())) break;
        block = block.next();
        at = 0;
    }
    return {start, end};
}

std::string storedMemoText(const QTextDocument& document) {
    std::string stored;
    stored.reserve(static_cast<std::size_t>(document.characterCount()));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin() && !isSoftBreakBefore(block)) stored += "\r\n";
        QString text = block.text();
        text.replace(QChar(kLineSeparator), u'\n');
        const QByteArray utf8 = text.toUtf8();
        const char* p = utf8.constData();
        const char* const end = p + utf8.size();
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (!lf) lf = end;
            stored.append(p, lf);
            if (lf < end) stored += "\r\n";
            p = lf + 1;
        }
    }
    return stored;
}

namespace {

// The line breaks other than CR LF, in UTF-8: U+2028, U+2029, U+FDD0 and U+FDD1.
constexpr std::string_view kOtherLineBreaks[] = {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xB7\x90",
                                                 "\xEF\xB7\x91"};

// The size `value` has with every line break CR LF, and whether any of its line breaks is other
// than CR LF; told by memchr, so that nearly every value (CR LF only) is done with quickly.
std::pair<std::size_t, bool> sizeWithCrLfBreaks(std::string_view value) {
    std::size_t size = value.size();
    bool other = false;
    for (std::size_t at = value.find('\n'); at != value.npos; at = value.find('\n', at + 1))
        if (at == 0 || value[at - 1] != '\r') ++size, other = true;
    for (std::size_t at = value.find('\r'); at != value.npos; at = value.find('\r', at + 1))
        if (at + 1 == value.size() || value[at + 1] != '\n') ++size, other = true;
    for (const std::string_view lineBreak : kOtherLineBreaks)
        for (std::size_t at = value.find(lineBreak); at != value.npos;
             at = value.find(lineBreak, at + 3))
            --size, other = true;
    return {size, other};
}

std::string withCrLfBreaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += "\r\n";
            continue;
        }
        const std::string_view next = value.substr(i, 3);
        if (std::find(std::begin(kOtherLineBreaks), std::end(kOtherLineBreaks), next) !=
            std::end(kOtherLineBreaks)) {
            out += "\r\n";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

bool isTextOf(std::string_view stored, std::string_view value) {
    if (stored == value) return true;
    const auto [size, other] = sizeWithCrLfBreaks(value);
    return other && size == stored.size() && stored == withCrLfBreaks(value);
}

namespace {

// The length of the line break that starts at `at` of `s` (CR LF, CR, LF, U+2028, U+2029,
// U+FDD0, U+FDD1), or 0.
std::size_t breakAt(std::string_view s, std::size_t at) {
    if (s[at] == '\r') return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
    if (s[at] == '\n') return 1;
    for (const std::string_view other : kOtherLineBreaks)
        if (s.substr(at, other.size()) == other) return other.size();
    return 0;
}

// The length of the line break that ends at `end` of `s`, or 0.
std::size_t breakBefore(std::string_view s, std::size_t end) {
    if (s[end - 1] == '\n') return end >= 2 && s[end - 2] == '\r' ? 2 : 1;
    if (s[end - 1] == '\r') return 1;
    for (const std::string_view other : kOtherLineBreaks)
        if (end >= other.size() && s.substr(end - other.size(), other.size()) == other)
            return other.size();
    return 0;
}

} // namespace

std::string withLineBreaksOf(std::string_view stored, std::string_view value) {
    // The two are walked as characters that are alike (the same byte) and line breaks, any form
    // alike a line break of any other: first from the start, then from the end, never past where
    // the walk from the start stopped.
    std::size_t s = 0, v = 0;
    while (s < stored.size() && v < value.size()) {
        const std::size_t sb = breakAt(stored, s), vb = breakAt(value, v);
        if (sb != 0 && vb != 0) {
            s += sb;
            v += vb;
        } else if (sb == 0 && vb == 0 && stored[s] == value[v]) {
            ++s;
            ++v;
        } else {
            break;
        }
    }
    std::size_t se = stored.size(), ve = value.size();
    while (se > s && ve > v) {
        const std::size_t sb = breakBefore(stored, se), vb = breakBefore(value, ve);
        if (sb != 0 && vb != 0 && se - sb >= s && ve - vb >= v) {
            se -= sb;
            ve -= vb;
        } else if (sb == 0 && vb == 0 && stored[se - 1] == value[ve - 1]) {
            --se;
            --ve;
        } else {
            break;
        }
    }
    std::string out;
    out.reserve(v + (se - s) + (value.size() - ve));
    out.append(value.substr(0, v));
    out.append(stored.substr(s, se - s));
    out.append(value.substr(ve));
    return out;
}

void tidySoftBreaks(QTextDocument& document, int from, int to) {
    QTextCursor cursor(&document);
    bool joined = false;
    const QTextBlock last = document.findBlock(to).next();
    for (QTextBlock block = document.findBlock(from); block.isValid();) {
        const bool atLast = block == last;
        const QTextBlock next = block.next();
        if (isSoftBreakBefore(block) && breaksSoftBreakRule(document, block)) {
            if (!joined) {
                cursor.joinPreviousEditBlock();
                joined = true;
            }
            // The block's first position is just after the break: deleting the character before
            // it joins the block to the one before, which keeps its own mark.
            cursor.setPosition(block.position());
            cursor.deletePreviousChar();
        }
        if (atLast) break;
        block = next;
    }
    if (joined) cursor.endEditBlock();
}

} // namespace ax1
