// The text of a memo value in the QTextDocument of its control, laid out so that a value of up
// to 16 MiB costs Qt only a little at a time.
//
// Qt spends time on a document in proportion to its blocks (each made, noted and laid out on its
// own) and lays out a block whole, on showing it and again on every key typed into it. So the
// document holds the value in blocks of about kMemoBlockLength characters:
//   - a line break of the value is a line separator (U+2028) inside a block, or, where the block
//     has grown to kMemoBlockLength, the boundary to the next block;
//   - a line that runs on past that is cut into blocks joined by soft breaks: boundaries that are
//     no part of the value, marked on the block after them (isSoftBreakBefore). memoText() leaves
//     them out, so the value never sees them.
// A soft break stands only between two blocks that are not empty, with no line separator on
// either side (there Qt would show an empty line the value does not have); tidySoftBreaks()
// restores that after an edit.
#pragma once

#include <QString>
#include <QStringView>
#include <QTextBlock>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace ax1 {

// A block gets a line break of the value as its end from this many characters on.
inline constexpr qsizetype kMemoBlockLength = 2048;

// Qt's word wrapping costs time quadratic in the length of a run of text it cannot break (a
// pasted hash or encoded blob: 64 K characters take seconds). A memo with a longer run is wrapped
// anywhere, which takes linear time and looks the same for the long run.
inline constexpr qsizetype kLongestWordWrappedRun = 2000;

// A line break of a value: CR, LF, U+2028, U+2029, and Qt's two frame marks U+FDD0 and U+FDD1,
// which it would make into blocks itself (CR LF is one line break).
bool isMemoLineBreak(QChar c);

// `text` with each line break a line separator: what goes into one block.
QString withLineSeparators(QString text);

// Blocks as they go into the document: their texts separated by U+2029 (a paragraph separator),
// and for each separator in turn whether it is a soft break.
struct MemoBlocks {
    QString text;
    std::vector<bool> softBreaks;
    bool longRun = false; // a run of more than kLongestWordWrappedRun characters without a break
};

// Cuts the text of a value into blocks, a piece at a time: pieces written in turn make the blocks
// the whole text would.
class MemoBlockWriter {
public:
    MemoBlocks write(QStringView text);

private:
    qsizetype blockLength_ = 0; // characters in the block being written
    qsizetype run_ = 0;         // characters since the last break opportunity
    char16_t previous_ = 0;     // the last character written into the block (0 at its start)
    bool afterCr_ = false;      // the last character read was CR: an LF now ends no other line
};

// The first piece of `rest` of at most about `bytes` bytes that ends on a whole UTF-8 character.
std::string_view utf8Piece(std::string_view rest, std::size_t bytes);

// Inserts blocks at the cursor, which ends after them.
void insertMemoBlocks(QTextCursor& cursor, const MemoBlocks& blocks);

// True when the boundary before `block` is a soft break.
bool isSoftBreakBefore(const QTextBlock& block);

// The text between two positions of the document as the value holds it, with '\n' for each line
// break; the whole text without positions.
QString memoText(const QTextDocument& document, int from, int to);
QString memoText(const QTextDocument& document);

// The line of the text holding `position`, with the line break after it: its first position and
// the one after it (across soft breaks, which part no line).
std::pair<int, int> memoLineAt(const QTextDocument& document, int position);

// The document's text as the field stores it: UTF-8 with CR LF line breaks.
std::string storedMemoText(const QTextDocument& document);

// Whether `stored` (a document's text as the field stores it) is the text of `value`: the same
// bytes, or the same but for line breaks of `value` other than CR LF (isMemoLineBreak).
bool isTextOf(std::string_view stored, std::string_view value);

// `stored` (a document's text as the field stores it) with the line breaks of `value` (the text
// it was loaded with) in their own form where the two are alike: before and after the one stretch
// in which they differ, every line break is the value's own (U+2028, U+2029, LF or CR alone, or
// CR LF). The rest is `stored`'s, so the result differs from `stored` in line breaks alone.
std::string withLineBreaksOf(std::string_view stored, std::string_view value);

// Merges the blocks on both sides of every soft break that breaks the rule above, from the block
// holding `from` to the one after the block holding `to`, as part of the edit block open or, with
// none open, of the one before.
void tidySoftBreaks(QTextDocument& document, int from, int to);

} // namespace ax1
