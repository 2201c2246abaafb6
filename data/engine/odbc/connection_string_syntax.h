// The ODBC rules of a connection string's pairs that every driver here shares: a value in braces
// ("{...}", "}}" standing for "}"), and the keys of a password. How each driver reads the rest is
// its profile's (data/drivers/). Private to the data layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ax1::odbc {

// A value read from its opening brace at `open`: up to the first "}" not doubled, each "}}" read
// as "}". `end` is just past that closing brace, or the end of the text when none closes it.
struct BracedValue {
    std::string value;
    size_t end = 0;
};
BracedValue readBraced(std::string_view text, size_t open);

// A value written in braces, each "}" in it doubled.
std::string braced(std::string_view value);

// PWD (ODBC's) or Password, without regard to case.
bool isPasswordKey(std::string_view key);

// The values of the password keys of a connection string, so that a message quoting the string
// can be masked.
std::vector<std::string> passwordValues(const std::string& connectionString);

} // namespace ax1::odbc
