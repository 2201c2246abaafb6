/*
 * Turns date-times into text and typed text back into date-times, with settings derived from the
 * user's locale. readLocaleFormatSettings fetches the locale's strftime patterns, splitPattern
 * cuts them into Pieces, and mapDateFormat and mapTimeFormat rewrite them as patterns such as
 * "dd/mm/yyyy" and "hh:mm:ss", which formatDate, formatTime and dateOrder then walk. The settings
 * are read on first use and shared by the process through currentSettings. For reading, readDate
 * and readTime move one Scanner along the text and fill a CivilDateTime, which checked() turns
 * into a TDateTime or refuses.
 */
#include "data/values/datetime.h"

#include "data/core/errors.h"
#include "data/core/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <vector>

namespace ax1 {
namespace {

// ---- strftime patterns of the locale ------------------------------------------------------

struct Piece {
    char conv = 0;      // the conversion letter of a directive, 0 for literal text
    bool noPad = false; // "-" or "_" flag: no leading zero
    std::string text;   // the literal text
};

// Splits a strftime pattern into directives and literal runs, expanding the composite
// directives %D, %F, %T, %R and %r into their parts first.
void splitPattern(std::string_view fmt, std::string_view tFmtAmpm, std::vector<Piece>& out,
                  int depth = 0) {
    // Pieces are appended to out in order, and adjoining literal text merges into one Piece even
    // across an expansion. mapTimeFormat relies on this when it looks at the one piece between
    // hour and minute.
    for (size_t i = 0; i < fmt.size(); ++i) {
        // A lone % at the very end has no conversion letter and counts as literal text.
        if (fmt[i] != '%' || i + 1 == fmt.size()) {
            if (out.empty() || out.back().conv != 0) out.push_back({});
            out.back().text += fmt[i];
            continue;
        }
        ++i;
        bool noPad = false;
        // Flags, width and the E or O modifier are stepped over before the letter: "%-d" arrives
        // as d with noPad set, and "%Ey" is handled as plain "%y".
        while (i < fmt.size() && std::string_view("-_0^#").find(fmt[i]) != std::string_view::npos) {
            noPad = noPad || fmt[i] == '-' || fmt[i] == '_';
            ++i;
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
            ++i;
        if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
        if (i == fmt.size()) break;
        const char conv = fmt[i];
        std::string_view expansion;
        switch (conv) {
        case 'D':
            expansion = "%m/%d/%y";
            break;
        case 'F':
            expansion = "%Y-%m-%d";
            break;
        case 'T':
            expansion = "%H:%M:%S";
            break;
        case 'R':
            expansion = "%H:%M";
            break;
        case 'r':
            expansion = tFmtAmpm.empty() ? "%I:%M:%S %p" : tFmtAmpm;
            break;
        case '%':
            if (out.empty() || out.back().conv != 0) out.push_back({});
            out.back().text += '%';
            continue;
        default:
            break;
        }
        if (!expansion.empty()) {
            // The nested call gets an empty tFmtAmpm, so a %r inside the locale's own 12-hour
            // pattern becomes "%I:%M:%S %p" instead of expanding itself again. The depth limit is
            // a second stop.
            if (depth < 3) splitPattern(expansion, {}, out, depth + 1);
            continue;
        }
        out.push_back({conv, noPad, {}});
    }
}

// Accepts one ASCII byte from 0x20 up that is neither letter nor digit. A blank passes; an empty
// gap, a two-character gap and a multi-byte UTF-8 character do not.
bool isSingleSeparator(const std::string& gap) {
    if (gap.size() != 1) return false;
    const auto c = static_cast<unsigned char>(gap[0]);
    return c < 0x80 && !std::isalnum(c) && c >= 0x20;
}

// The resulting pattern has "/" between its fields whatever the locale uses, and the real
// separator goes to fs.dateSeparator: "%d.%m.%Y" gives "dd/mm/yyyy" and ".".
void mapDateFormat(std::string_view dFmt, FormatSettings& fs) {
    std::vector<Piece> pieces;
    splitPattern(dFmt, {}, pieces);
    std::vector<std::string> tokens, gaps;
    std::string gap;
    bool gapClean = true;
    for (const Piece& p : pieces) {
        std::string token;
        switch (p.conv) {
        case 0:
            gap += p.text;
            continue;
        case 'd':
            token = p.noPad ? "d" : "dd";
            break;
        case 'e':
            token = "d";
            break;
        case 'm':
            token = p.noPad ? "m" : "mm";
            break;
        case 'y':
            token = "yy";
            break;
        case 'Y':
            token = "yyyy";
            break;
        default:
            gapClean = false;
            continue; // a weekday name or the like between the fields
        }
        // Text before the first field is dropped here, so three tokens leave exactly two gaps. A
        // gap that held some other directive is stored empty, which isSingleSeparator refuses.
        if (!tokens.empty()) gaps.push_back(gapClean ? gap : std::string());
        tokens.push_back(token);
        gap.clear();
        gapClean = true;
    }
    // Not one day, one month and one year: not a day-month-year pattern, keep the defaults.
    if (tokens.size() != 3) return;
    // Three tokens could still be two months and a day, so each initial has to occur exactly once.
    for (const char field : {'d', 'm', 'y'})
        if (std::count_if(tokens.begin(), tokens.end(),
                          [field](const std::string& t) { return t[0] == field; }) != 1)
            return;
    fs.shortDateFormat = tokens[0] + "/" + tokens[1] + "/" + tokens[2];
    // There is room for one separator, so both gaps must agree: "%d.%m-%Y" falls back to "/".
    fs.dateSeparator = gaps[0] == gaps[1] && isSingleSeparator(gaps[0]) ? gaps[0] : "/";
}

// Builds the pattern from the hour's form and the marker's place; minutes and seconds are always
// added. "%I.%M %p" gives "hh:mm:ss AMPM" with "." as the separator.
void mapTimeFormat(std::string_view tFmt, std::string_view tFmtAmpm, FormatSettings& fs) {
    std::vector<Piece> pieces;
    splitPattern(tFmt, tFmtAmpm, pieces);
    // An index equal to pieces.size() means not found. A missing marker therefore compares greater
    // than the hour's index, and a 12-hour pattern without one gets AMPM at its end.
    size_t hour = pieces.size(), marker = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const char c = pieces[i].conv;
        if (hour == pieces.size() && (c == 'H' || c == 'k' || c == 'I' || c == 'l')) hour = i;
        if (marker == pieces.size() && (c == 'p' || c == 'P')) marker = i;
    }
    if (hour == pieces.size()) return; // no hour at all: keep the defaults
    const Piece& h = pieces[hour];
    const bool padded = (h.conv == 'H' || h.conv == 'I') && !h.noPad;
    const bool twelveHour = h.conv == 'I' || h.conv == 'l';
    fs.timeSeparator = ":";
    // The locale's separator is taken when one literal piece stands directly between hour and
    // minute; a word or a multi-byte character there keeps ":".
    if (hour + 2 < pieces.size() && pieces[hour + 1].conv == 0 && pieces[hour + 2].conv == 'M' &&
        isSingleSeparator(pieces[hour + 1].text))
        fs.timeSeparator = pieces[hour + 1].text;
    fs.longTimeFormat = std::string(padded ? "hh" : "h") + ":mm:ss";
    if (twelveHour)
        fs.longTimeFormat =
            marker < hour ? "AMPM " + fs.longTimeFormat : fs.longTimeFormat + " AMPM";
}

// ---- process-wide settings and clock -------------------------------------------------------

std::optional<FormatSettings>& currentSettings() {
    // Empty until first filled. Callers get a reference, so whatever one of them stores is what
    // the others see.
    static std::optional<FormatSettings> s;
    return s;
}

#if AX1_TEST_SEAMS
LocalClock& currentClock() {
    static LocalClock c;
    return c;
}
#endif

CivilDateTime systemLocalNow() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and fraction come from the same clock reading; two readings could fall on either
    // side of a full second.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // std::tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(us % 1'000'000)};
}

// ---- formatting ------------------------------------------------------------------------------

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Expects i to lie inside f, and returns at least 1. Case is ignored, so "Dd" is a run of 2.
size_t runOf(std::string_view f, size_t i) {
    size_t n = 1;
    while (i + n < f.size() && lowerAscii(f[i + n]) == lowerAscii(f[i]))
        ++n;
    return n;
}

// The length of a run picks the width: "d" prints 7 as "7" and "dd" as "07"; "yy" prints 2024 as
// "24", while three or more letters print at least four digits, so 987 becomes "0987".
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
                    out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
                }
            }
            i += n;
        } else {
            // Here "/" is the placeholder for the user's separator. Other characters are copied
            // byte by byte in order, so multi-byte literals stay whole.
            out += f[i] == '/' ? fs.dateSeparator : std::string(1, f[i]);
            ++i;
        }
    }
    return out;
}

// An empty word matches nothing, otherwise an empty marker would match at every position. The
// bound on i keeps substr from throwing.
bool startsWithNoCase(std::string_view s, size_t i, std::string_view word) {
    // ASCII letters only: the process locale must not fold the bytes of a UTF-8 marker.
    return !word.empty() && i <= s.size() && startsWithText(s.substr(i), word);
}

std::string formatTime(const CivilDateTime& c, const FormatSettings& fs) {
    const std::string_view f = fs.longTimeFormat;
    // Decided before the loop because the marker may stand after the hour it affects.
    const bool twelveHour =
        f.find("AMPM") != std::string_view::npos || f.find("ampm") != std::string_view::npos;
    std::string out;
    for (size_t i = 0; i < f.size();) {
        // The marker has to be tried before the single letters, or the m's in "ampm" would be
        // printed as minutes.
        if (startsWithNoCase(f, i, "ampm")) {
            out += c.hour < 12 ? fs.timeAMString : fs.timePMString;
            i += 4;
            continue;
        }
        const char l = lowerAscii(f[i]);
        if (l == 'h' || l == 'm' || l == 's' || l == 'n') {
            const size_t n = runOf(f, i);
            // In a time pattern both m and n are minutes.
            int v = l == 'h' ? c.hour : l == 's' ? c.second : c.minute;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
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

// ---- reading ---------------------------------------------------------------------------------

class Scanner {
public:
    // Holds a view, so the text must outlive the Scanner. number, literal and marker leave the
    // position alone when they fail, which lets callers try something else from the same place.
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
        // Nine digits at most keep the value inside an int. A tenth digit fails the whole number
        // rather than splitting it in two. value is overwritten even on failure.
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
        // Just the beginning is compared: "pmx" matches and leaves "x" behind, which the caller's
        // atEnd test then refuses.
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
    // The first appearance of each letter counts, so "yyyy/mm/dd" gives "ymd".
    std::string order;
    for (char ch : pattern) {
        const char l = lowerAscii(ch);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
    }
    // readDate erases the y and indexes up to three letters, so even an incomplete pattern must
    // yield an order with all three.
    return order.size() == 3 ? order : "mdy";
}

// Collects the numbers first and assigns them afterwards, because their meaning depends on how
// many there are. Ranges are left to checked().
bool readDate(Scanner& sc, const FormatSettings& fs, int currentYear, CivilDateTime& c) {
    int n[3];
    int digits[3];
    int count = 0;
    if (!sc.number(n[0], digits[0])) return false;
    count = 1;
    while (count < 3) {
        const size_t back = sc.pos();
        if (!sc.literal(fs.dateSeparator) || !sc.number(n[count], digits[count])) {
            // A separator with no number after it is handed back: in "3/4/" the last "/" stays
            // unread, so the text does not pass as a date.
            sc.seek(back);
            break;
        }
        ++count;
    }
    // A lone number is not a date; tryTextToDateTime goes on to read "8" as eight o'clock.
    if (count < 2) return false;
    std::string order = dateOrder(fs.shortDateFormat);
    if (count == 2) {
        // Dropping the y keeps the order of the other two: "dmy" becomes "dm", so 3/4 is 3 April.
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
            // The digits are counted, not the value: "0024" stays the year 24.
            if (digits[k] <= 2) {
                // The hundred years that begin 50 years before the current year.
                const int base = currentYear - 50;
                // For currentYear 2024 base is 1974. Typed 74 becomes 1974 and stays; 73 becomes
                // 1973, lies below base and moves to 2073.
                c.year += base - base % 100;
                if (c.year < base) c.year += 100;
            }
        }
    }
    return true;
}

// c is written after the last check has passed, so a failed attempt leaves its time fields as they
// were.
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
                // Scales by the digits typed: ".5" gives 500 ms and ".05" gives 50 ms.
                for (; digits < 3; ++digits)
                    ms *= 10; // a fraction of the second
            }
        }
    }
    if (!hasMarker) {
        // Blanks belong to the time just when a marker follows them; otherwise the position
        // returns to the end of the last number.
        const size_t back = sc.pos();
        sc.skipBlanks();
        hasMarker = sc.marker(fs, pm);
        if (!hasMarker) sc.seek(back);
    }
    if (hasMarker) {
        if (hour < 1 || hour > 12) return false;
        // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15. With a marker, hours 0 and 13 have
        // already been refused.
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

// Both reading attempts end here, so fields that isValidCivil refuses do not reach toDateTime.
std::optional<TDateTime> checked(const CivilDateTime& c) {
    if (!isValidCivil(c)) return std::nullopt;
    return toDateTime(c);
}

} // namespace

// Starts from default settings and overwrites what could be derived, so a pattern that cannot be
// mapped leaves its defaults in place. An empty AM or PM text, as 24-hour locales may have, keeps
// the default marker.
FormatSettings formatSettingsFromLanginfo(std::string_view dFmt, std::string_view tFmt,
                                          std::string_view amStr, std::string_view pmStr,
                                          std::string_view tFmtAmpm) {
    FormatSettings fs;
    mapDateFormat(dFmt, fs);
    mapTimeFormat(tFmt, tFmtAmpm, fs);
    if (!amStr.empty()) fs.timeAMString = amStr;
    if (!pmStr.empty()) fs.timePMString = pmStr;
    return fs;
}

// The "C." prefix covers names such as "C.UTF-8".
bool isNoLocale(std::string_view name) {
    return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

namespace {

// A text of the code set `codeSet` in UTF-8; empty when it does not convert.
std::string toUtf8From(const std::string& codeSet, const char* text) {
    const std::string_view in(text ? text : "");
    // Pure ASCII is returned before iconv is involved, so plain patterns work even when iconv does
    // not know the code set.
    if (sameText(codeSet, "UTF-8") || std::all_of(in.begin(), in.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        }))
        return std::string(in);
    const iconv_t cd = iconv_open("UTF-8", codeSet.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // A UTF-8 character takes at most four bytes, hence the size. iconv counts dstLeft down as it
    // writes, and the unused tail is cut off below.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || srcLeft != 0) return {};
    out.resize(out.size() - dstLeft);
    return out;
}

} // namespace

FormatSettings readLocaleFormatSettings() {
    // The name the environment gives LC_TIME, in the order setlocale(LC_TIME, "") looks.
    std::string name;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable set to an empty string is passed over like one that is not set.
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (isNoLocale(name)) return {};
    // A locale object of its own, so the process locale (which Qt sets) is left alone. Its
    // texts come in its own code set (Big5 under zh_TW.BIG5): they are made UTF-8 first.
    const locale_t loc =
        newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    // A name for which the system has no locale ends in the defaults, not in an error.
    if (loc == static_cast<locale_t>(nullptr)) return {};
    // CODESET belongs to LC_CTYPE, which is why the mask above includes it besides LC_TIME.
    const std::string codeSet = nl_langinfo_l(CODESET, loc);
    const auto text = [&](nl_item item) { return toUtf8From(codeSet, nl_langinfo_l(item, loc)); };
    FormatSettings fs = formatSettingsFromLanginfo(text(D_FMT), text(T_FMT), text(AM_STR),
                                                   text(PM_STR), text(T_FMT_AMPM));
    // Comes after the texts have been copied into fs, since nl_langinfo_l returns pointers into
    // the locale's data.
    freelocale(loc);
    return fs;
}

const FormatSettings& formatSettings() {
    auto& s = currentSettings();
    // The environment is read once; later changes to it have no effect on the stored settings.
    if (!s) s = readLocaleFormatSettings();
    return *s;
}

CivilDateTime localNow() {
#if AX1_TEST_SEAMS
    // A clock that tests false, such as an unset one, falls through to the system clock.
    if (const LocalClock& clock = currentClock()) return clock();
#endif
    return systemLocalNow();
}

#if AX1_TEST_SEAMS
void setFormatSettings(FormatSettings settings) {
    currentSettings() = std::move(settings);
}

void setLocalClock(LocalClock clock) {
    currentClock() = std::move(clock);
}
#endif

TDateTime todayAtMidnight() {
    // One reading supplies year, month and day, so they agree even when midnight passes during the
    // call.
    const CivilDateTime now = localNow();
    return toDateTime({now.year, now.month, now.day, 0, 0, 0, 0});
}

std::string dateTimeToText(TDateTime t, const FormatSettings& settings) {
    const CivilDateTime c = toCivil(t);
    std::string out = formatDate(c, settings);
    // The microseconds are not tested: half a second past midnight still shows the date alone.
    if (c.hour != 0 || c.minute != 0 || c.second != 0) out += " " + formatTime(c, settings);
    return out;
}

std::string dateTimeToText(TDateTime t) {
    return dateTimeToText(t, formatSettings());
}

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
        // A date typed without a time means midnight, whatever time a new CivilDateTime starts
        // with.
        c.hour = c.minute = c.second = c.microsecond = 0;
        if (readDate(sc, settings, currentYear, c)) {
            // A text that reads whole as a date is settled here: an impossible date gives nullopt
            // and is not tried again as a time.
            if (sc.atEnd()) return checked(c);
            if (sc.skipBlanks() && readTime(sc, settings, c) && sc.atEnd()) return checked(c);
        }
    }
    // The second attempt needs a new Scanner and a new CivilDateTime, because the first may have
    // moved the one and overwritten the other.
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
