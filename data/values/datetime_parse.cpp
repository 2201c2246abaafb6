#include "data/values/datetime.h"

#include "data/core/errors.h"
#include "data/core/text.h"
#include "data/values/local_clock.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ax1 {
namespace {

bool startsWithNoCase(std::string_view s, size_t i, std::string_view word) {
    // ASCII letters only: the process locale must not fold the bytes of a UTF-8 marker.
    return !word.empty() && i <= s.size() && startsWithText(s.substr(i), word);
}

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}
    bool atEnd() const { return i_ == s_.size(); }
    size_t pos() const { return i_; }
    void seek(size_t p) { i_ = p; }
    bool skipBlanks() {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
        return i_ > start;
    }
    // An unsigned decimal number of at most 9 digits; digits gets their count.
    bool number(int& value, int& digits) {
        size_t k = i_;
        value = 0;
        while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9' && k - i_ < 9)
            value = value * 10 + (s_[k++] - '0');
        digits = static_cast<int>(k - i_);
        if (digits == 0 || (k < s_.size() && s_[k] >= '0' && s_[k] <= '9')) return false;
        i_ = k;
        return true;
    }
    bool number(int& value) {
        int digits;
        return number(value, digits);
    }
    bool literal(std::string_view lit) {
        if (lit.empty() || s_.substr(i_, lit.size()) != lit) return false;
        i_ += lit.size();
        return true;
    }
    // The morning or afternoon marker (the locale's, or am / pm), without regard to ASCII case.
    bool marker(const FormatSettings& fs, bool& pm) {
        for (const auto& [word, isPm] : {std::pair<std::string_view, bool>{fs.timeAMString, false},
                                         {fs.timePMString, true},
                                         {"am", false},
                                         {"pm", true}}) {
            if (startsWithNoCase(s_, i_, word)) {
                i_ += word.size();
                pm = isPm;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// The order of day, month and year in the short date pattern, as "mdy", "dmy", "ymd" ...
std::string dateOrder(std::string_view pattern) {
    std::string order;
    for (char ch : pattern) {
        const char l = lowerAscii(ch);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
    }
    return order.size() == 3 ? order : "mdy";
}

bool readDate(Scanner& sc, const FormatSettings& fs, int currentYear, CivilDateTime& c) {
    int n[3];
    int digits[3];
    int count = 0;
    if (!sc.number(n[0], digits[0])) return false;
    count = 1;
    while (count < 3) {
        const size_t back = sc.pos();
        if (!sc.literal(fs.dateSeparator) || !sc.number(n[count], digits[count])) {
            sc.seek(back);
            break;
        }
        ++count;
    }
    if (count < 2) return false;
    std::string order = dateOrder(fs.shortDateFormat);
    if (count == 2) {
        order.erase(order.find('y'), 1);
        c.year = currentYear;
    }
    for (int k = 0; k < count; ++k) {
        switch (order[static_cast<size_t>(k)]) {
        case 'd':
            c.day = n[k];
            break;
        case 'm':
            c.month = n[k];
            break;
        default:
            c.year = n[k];
            if (digits[k] <= 2) {
                // The hundred years that begin 50 years before the current year.
                const int base = currentYear - 50;
                c.year += base - base % 100;
                if (c.year < base) c.year += 100;
            }
        }
    }
    return true;
}

bool readTime(Scanner& sc, const FormatSettings& fs, CivilDateTime& c) {
    bool pm = false;
    bool hasMarker = sc.marker(fs, pm);
    if (hasMarker) sc.skipBlanks();
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!sc.number(hour)) return false;
    if (sc.literal(fs.timeSeparator)) {
        if (!sc.number(minute)) return false;
        if (sc.literal(fs.timeSeparator)) {
            if (!sc.number(second)) return false;
            if (sc.literal(".")) {
                int digits;
                if (!sc.number(ms, digits) || digits > 3) return false;
                for (; digits < 3; ++digits)
                    ms *= 10; // a fraction of the second
            }
        }
    }
    if (!hasMarker) {
        const size_t back = sc.pos();
        sc.skipBlanks();
        hasMarker = sc.marker(fs, pm);
        if (!hasMarker) sc.seek(back);
    }
    if (hasMarker) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (pm ? 12 : 0);
    } else if (hour > 23) {
        return false;
    }
    if (minute > 59 || second > 59) return false;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    c.microsecond = ms * 1000;
    return true;
}

std::optional<TDateTime> checked(const CivilDateTime& c) {
    if (!isValidCivil(c)) return std::nullopt;
    return toDateTime(c);
}

} // namespace

// A text is read as a date in the pattern's order of day, month and year (two numbers: month and
// day, or day and month, of the current year), optionally followed by blanks and a time; failing
// that as a time alone on 30 December 1899. A time is the hour, optionally ":" minutes, ":"
// seconds and "." a fraction of up to three digits, with the marker before or after it or none.
// Blanks around the whole text are ignored.
std::optional<TDateTime> tryTextToDateTime(std::string_view text, const FormatSettings& settings,
                                           int currentYear) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    {
        Scanner sc(text);
        CivilDateTime c;
        c.hour = c.minute = c.second = c.microsecond = 0;
        if (readDate(sc, settings, currentYear, c)) {
            if (sc.atEnd()) return checked(c);
            if (sc.skipBlanks() && readTime(sc, settings, c) && sc.atEnd()) return checked(c);
        }
    }
    Scanner sc(text);
    CivilDateTime c; // 30 December 1899
    if (readTime(sc, settings, c) && sc.atEnd()) return checked(c);
    return std::nullopt;
}

TDateTime textToDateTime(const std::string& text) {
    const auto t = tryTextToDateTime(text, formatSettings(), localNow().year);
    if (!t) throw EConvertError(format("'%s' is not a valid date and time", {text}));
    return *t;
}

} // namespace ax1
