/*
 * Derives the program's date and time patterns, separators and AM/PM markers from the user's
 * locale. formatSettings calls readLocaleFormatSettings on first use and keeps the result for the
 * process. That function picks the locale name from the environment, fetches its texts as UTF-8
 * and passes them to formatSettingsFromLanginfo, where splitPattern breaks each strftime pattern
 * into Pieces and the two map functions rebuild them in the program's own notation. What cannot be
 * derived stays at the FormatSettings defaults.
 */
#include "data/values/format_settings.h"

#include "data/core/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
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
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%' || i + 1 == fmt.size()) {
            // Starts a new literal Piece just after a directive or at the beginning; otherwise the
            // character joins the run, so two literal Pieces do not follow each other.
            if (out.empty() || out.back().conv != 0) out.push_back({});
            out.back().text += fmt[i];
            continue;
        }
        ++i;
        bool noPad = false;
        while (i < fmt.size() && std::string_view("-_0^#").find(fmt[i]) != std::string_view::npos) {
            noPad = noPad || fmt[i] == '-' || fmt[i] == '_';
            ++i;
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
            ++i;
        // The modifier is dropped, so "%Ey" and "%Od" are handled as "%y" and "%d".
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
            // Passing an empty tFmtAmpm stops a 12-hour pattern that contains %r from expanding
            // into itself; that inner %r becomes "%I:%M:%S %p".
            if (depth < 3) splitPattern(expansion, {}, out, depth + 1);
            continue;
        }
        out.push_back({conv, noPad, {}});
    }
}

// The separator must be a single ASCII byte that cannot be mistaken for part of a number or word;
// a blank is accepted.
bool isSingleSeparator(const std::string& gap) {
    if (gap.size() != 1) return false;
    const auto c = static_cast<unsigned char>(gap[0]);
    return c < 0x80 && !std::isalnum(c) && c >= 0x20;
}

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
            // Marks the gap as unusable, so the text around a weekday name is not taken for a
            // separator.
            gapClean = false;
            continue; // a weekday name or the like between the fields
        }
        // Nothing is stored before the first field, so gaps[0] and gaps[1] are what stands between
        // the three fields.
        if (!tokens.empty()) gaps.push_back(gapClean ? gap : std::string());
        tokens.push_back(token);
        gap.clear();
        gapClean = true;
    }
    // Not one day, one month and one year: not a day-month-year pattern, keep the defaults.
    if (tokens.size() != 3) return;
    for (const char field : {'d', 'm', 'y'})
        if (std::count_if(tokens.begin(), tokens.end(),
                          [field](const std::string& t) { return t[0] == field; }) != 1)
            return;
    fs.shortDateFormat = tokens[0] + "/" + tokens[1] + "/" + tokens[2];
    // "%Y-%m-%d" gives "yyyy/mm/dd" with "-". Gaps that differ or are longer than one byte give
    // "/", which keeps the field order but not the locale's punctuation.
    fs.dateSeparator = gaps[0] == gaps[1] && isSingleSeparator(gaps[0]) ? gaps[0] : "/";
}

void mapTimeFormat(std::string_view tFmt, std::string_view tFmtAmpm, FormatSettings& fs) {
    std::vector<Piece> pieces;
    splitPattern(tFmt, tFmtAmpm, pieces);
    // Both start at pieces.size(), meaning not found, and keep the first match. A missing marker
    // thus ranks after the hour.
    size_t hour = pieces.size(), marker = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const char c = pieces[i].conv;
        if (hour == pieces.size() && (c == 'H' || c == 'k' || c == 'I' || c == 'l')) hour = i;
        if (marker == pieces.size() && (c == 'p' || c == 'P')) marker = i;
    }
    if (hour == pieces.size()) return; // no hour at all: keep the defaults
    const Piece& h = pieces[hour];
    // k and l are the blank-padded hours, so like a "-" or "_" flag they lead to a single "h".
    const bool padded = (h.conv == 'H' || h.conv == 'I') && !h.noPad;
    const bool twelveHour = h.conv == 'I' || h.conv == 'l';
    fs.timeSeparator = ":";
    if (hour + 2 < pieces.size() && pieces[hour + 1].conv == 0 && pieces[hour + 2].conv == 'M' &&
        isSingleSeparator(pieces[hour + 1].text))
        fs.timeSeparator = pieces[hour + 1].text;
    fs.longTimeFormat = std::string(padded ? "hh" : "h") + ":mm:ss";
    if (twelveHour)
        fs.longTimeFormat =
            marker < hour ? "AMPM " + fs.longTimeFormat : fs.longTimeFormat + " AMPM";
}

// ---- the locale's texts ------------------------------------------------------------------

// A text of the code set `codeSet` in UTF-8; empty when it does not convert.
std::string toUtf8From(const std::string& codeSet, const char* text) {
    const std::string_view in(text ? text : "");
    // Text that is already UTF-8 or pure ASCII needs no converter and is returned as it is.
    if (sameText(codeSet, "UTF-8") || std::all_of(in.begin(), in.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        }))
        return std::string(in);
    const iconv_t cd = iconv_open("UTF-8", codeSet.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Four output bytes for each input byte leave room for the longest UTF-8 form; the part iconv
    // did not fill is removed at the end.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // A partial conversion is discarded whole, so callers see an empty text and not a truncated
    // pattern.
    if (rc == static_cast<size_t>(-1) || srcLeft != 0) return {};
    out.resize(out.size() - dstLeft);
    return out;
}

// ---- the process-wide settings ---------------------------------------------------------------

std::optional<FormatSettings>& currentSettings() {
    static std::optional<FormatSettings> s;
    return s;
}

} // namespace

FormatSettings formatSettingsFromLanginfo(std::string_view dFmt, std::string_view tFmt,
                                          std::string_view amStr, std::string_view pmStr,
                                          std::string_view tFmtAmpm) {
    FormatSettings fs;
    mapDateFormat(dFmt, fs);
    mapTimeFormat(tFmt, tFmtAmpm, fs);
    // Empty also covers a marker that did not convert; the default then stays.
    if (!amStr.empty()) fs.timeAMString = amStr;
    if (!pmStr.empty()) fs.timePMString = pmStr;
    return fs;
}

bool isNoLocale(std::string_view name) {
    return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

FormatSettings readLocaleFormatSettings() {
    // The name the environment gives LC_TIME, in the order setlocale(LC_TIME, "") looks.
    std::string name;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        // Empty counts as unset, so LC_ALL="" lets LC_TIME decide.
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
    if (loc == static_cast<locale_t>(nullptr)) return {};
    // Kept as a std::string because the lambda below uses it for each conversion, after further
    // nl_langinfo_l calls.
    const std::string codeSet = nl_langinfo_l(CODESET, loc);
    const auto text = [&](nl_item item) { return toUtf8From(codeSet, nl_langinfo_l(item, loc)); };
    FormatSettings fs = formatSettingsFromLanginfo(text(D_FMT), text(T_FMT), text(AM_STR),
                                                   text(PM_STR), text(T_FMT_AMPM));
    // Safe to release here because fs holds its own copies of the texts.
    freelocale(loc);
    return fs;
}

const FormatSettings& formatSettings() {
    auto& s = currentSettings();
    // Runs once, unless settings were stored beforehand; later calls return the same object.
    if (!s) s = readLocaleFormatSettings();
    return *s;
}

#if AX1_TEST_SEAMS
void setFormatSettings(FormatSettings settings) {
    currentSettings() = std::move(settings);
}
#endif

} // namespace ax1
