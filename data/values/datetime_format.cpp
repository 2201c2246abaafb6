/*
 * Produces the text of a date-time from the patterns in FormatSettings. dateTimeToText splits the
 * value into civil fields, formatDate walks shortDateFormat, and formatTime adds longTimeFormat
 * when the time is not midnight. Both walkers take a run of equal letters as one field, whose
 * length decides the padding, and swap "/" or ":" for the user's separator.
 */
#include "data/values/datetime.h"

#include "data/core/text.h"

#include <string>
#include <string_view>

namespace ax1 {
namespace {

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// The caller advances by this count, so it must be at least 1 for the loops to end.
size_t runOf(std::string_view f, size_t i) {
    size_t n = 1;
    while (i + n < f.size() && lowerAscii(f[i + n]) == lowerAscii(f[i]))
        ++n;
    return n;
}

std::string formatDate(const CivilDateTime& c, const FormatSettings& fs) {
    const std::string_view f = fs.shortDateFormat;
    std::string out;
    for (size_t i = 0; i < f.size();) {
        const char l = lowerAscii(f[i]);
        if (l == 'd' || l == 'm' || l == 'y') {
            const size_t n = runOf(f, i);
            if (l == 'd') out += n == 1 ? std::to_string(c.day) : twoDigits(c.day);
            if (l == 'm') out += n == 1 ? std::to_string(c.month) : twoDigits(c.month);
            if (l == 'y') {
                if (n <= 2) {
                    out += twoDigits(c.year % 100);
                } else {
                    std::string y = std::to_string(c.year);
                    // Pads to four digits without cutting longer years: 987 becomes "0987".
                    out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
                }
            }
            i += n;
        } else {
            out += f[i] == '/' ? fs.dateSeparator : std::string(1, f[i]);
            ++i;
        }
    }
    return out;
}

std::string formatTime(const CivilDateTime& c, const FormatSettings& fs) {
    const std::string_view f = fs.longTimeFormat;
    const bool twelveHour =
        f.find("AMPM") != std::string_view::npos || f.find("ampm") != std::string_view::npos;
    std::string out;
    for (size_t i = 0; i < f.size();) {
        // Tested ahead of the letters below, since the m's of the marker would otherwise count as
        // minutes.
        if (startsWithText(f.substr(i), "ampm")) {
            out += c.hour < 12 ? fs.timeAMString : fs.timePMString;
            i += 4;
            continue;
        }
        const char l = lowerAscii(f[i]);
        if (l == 'h' || l == 'm' || l == 's' || l == 'n') {
            const size_t n = runOf(f, i);
            int v = l == 'h' ? c.hour : l == 's' ? c.second : c.minute;
            // Midnight and noon both give 12; 15 gives 3.
            if (l == 'h' && twelveHour) v = v % 12 == 0 ? 12 : v % 12;
            out += n == 1 ? std::to_string(v) : twoDigits(v);
            i += n;
        } else {
            out += f[i] == ':' ? fs.timeSeparator : std::string(1, f[i]);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string dateTimeToText(TDateTime t, const FormatSettings& settings) {
    const CivilDateTime c = toCivil(t);
    std::string out = formatDate(c, settings);
    // Fractions are ignored, so 00:00:00.5 shows as a date alone.
    if (c.hour != 0 || c.minute != 0 || c.second != 0) out += " " + formatTime(c, settings);
    return out;
}

std::string dateTimeToText(TDateTime t) {
    return dateTimeToText(t, formatSettings());
}

} // namespace ax1
