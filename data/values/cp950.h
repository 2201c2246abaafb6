// Byte counting in code page 950 (Big5, the Microsoft variant) for UTF-8 text.
//
// The program keeps every text as UTF-8 but its string fields hold at most Size bytes of code
// page 950, where an ASCII character takes one byte and a Chinese character two. These functions
// answer "how many bytes would this be" and "what is the longest prefix that fits" without
// converting the text: they run on every keystroke in an edit and on every string write.
//
// A character that code page 950 cannot represent (outside Big5, or one that would not convert
// back to itself) makes a text unencodable; malformed UTF-8 counts as unencodable too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ax1 {

// Bytes the code point takes in code page 950 (1 or 2); 0 when code page 950 cannot hold it.
// Throws ax1::Exception when the system has no CP950 converter.
size_t cp950CharBytes(char32_t c);

// Bytes the whole text takes in code page 950; std::nullopt when a character cannot be encoded
// (or the text is not valid UTF-8).
std::optional<size_t> cp950Length(std::string_view utf8);

bool cp950Encodable(std::string_view utf8);

// The bytes of a text in code page 950, counting every character code page 950 cannot hold (and
// every malformed byte) as two bytes, and the number of those characters. A text read from the
// database may hold such characters; the string fields count them this way.
struct Cp950Count {
    size_t bytes = 0;
    size_t foreign = 0;
};
Cp950Count cp950Count(std::string_view utf8);

// The longest prefix of whole characters that fits in maxBytes bytes counted as cp950Count does.
std::string cutToCountedBytes(std::string_view utf8, size_t maxBytes);

// The longest prefix of whole characters that fits in maxBytes bytes of code page 950. A
// double-byte character that would straddle the limit is dropped whole. The prefix also ends
// before the first character code page 950 cannot hold (or the first malformed sequence).
std::string cutToCp950Bytes(std::string_view utf8, size_t maxBytes);

} // namespace ax1
