/*
 * Reads and writes braced values of a connection string and collects the passwords in it.
 * passwordValues walks the pairs from left to right and hands a braced value to readBraced, whose
 * end tells it where to look for the next semicolon.
 */
#include "data/engine/odbc/connection_string_syntax.h"

#include "data/core/text.h"

namespace ax1::odbc {

BracedValue readBraced(std::string_view text, size_t open) {
    BracedValue out;
    size_t at = open + 1;
    while (at < text.size()) {
        if (text[at] == '}') {
            // A doubled brace is data, a single one closes: "{a}}b}" gives "a}b" with end 6, just
            // past the last brace.
            if (at + 1 < text.size() && text[at + 1] == '}') {
                out.value += '}';
                at += 2;
                continue;
            }
            out.end = at + 1;
            return out;
        }
        out.value += text[at++];
    }
    out.end = text.size();
    return out;
}

std::string braced(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

bool isPasswordKey(std::string_view key) {
    return sameText(key, "PWD") || sameText(key, "Password");
}

std::vector<std::string> passwordValues(const std::string& cs) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < cs.size()) {
        const size_t eq = cs.find('=', pos);
        if (eq == std::string::npos) break;
        std::string key = cs.substr(pos, eq - pos);
        key.erase(0, key.find_first_not_of(' '));
        size_t end;
        std::string value;
        if (eq + 1 < cs.size() && cs[eq + 1] == '{') {
            BracedValue b = readBraced(cs, eq + 1);
            value = std::move(b.value);
            // Searching from past the closing brace keeps a semicolon inside the value from
            // cutting it: "PWD={a;b}" yields "a;b".
            end = cs.find(';', b.end);
        } else {
            end = cs.find(';', eq + 1);
            value = cs.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        }
        if (isPasswordKey(key) && !value.empty()) out.push_back(value);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

} // namespace ax1::odbc
