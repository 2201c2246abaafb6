// UTF-16 (the ODBC wide characters, SQLWCHAR) to and from UTF-8, without the process locale.
// Private to the data layer.
#pragma once

#include <sqltypes.h>

#include <string>
#include <string_view>

namespace ax1 {

// Appends the UTF-8 form of `n` UTF-16 units to `out`; an unpaired surrogate becomes U+FFFD.
void appendUtf8(std::string& out, const SQLWCHAR* units, size_t n);

// The UTF-16 form of a UTF-8 text; a malformed sequence becomes U+FFFD.
std::basic_string<SQLWCHAR> toUtf16(std::string_view utf8);

} // namespace ax1
