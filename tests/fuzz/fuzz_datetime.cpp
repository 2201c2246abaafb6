// The reading of typed dates and times (tryTextToDateTime), with the settings of a few real
// locales or with settings made from fuzzed nl_langinfo strings.
// Input: byte 0 picks the settings (0xE0 and up: the text holds, split at NUL bytes, D_FMT, T_FMT,
// AM_STR, PM_STR and T_FMT_AMPM before the text to read), byte 1 the current year (1930 + b).
//
// Properties: what is read is a real date from year 1 to 9999; blanks around the text and the
// case of ASCII letters change nothing; with a real locale's settings the text a date field
// shows for the value reads back to the same value to the second; the settings made from any
// langinfo strings are of the documented forms, and valid UTF-8 in gives valid UTF-8 out.
#include "fuzz_check.h"
#include "fuzz_settings.h"

#include "data/values/datetime.h"
#include "data/values/format_settings.h"
#include "data/values/value.h"

#include <set>
#include <string>
#include <vector>

using namespace ax1;

namespace {

std::vector<std::string_view> splitAtNul(std::string_view s, size_t pieces) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < pieces) {
        const size_t nul = s.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(s.substr(0, nul));
        s.remove_prefix(nul + 1);
    }
    while (out.size() + 1 < pieces)
        out.emplace_back();
    out.push_back(s);
    return out;
}

void checkSettingsForm(const FormatSettings& fs, bool utf8In) {
    static const std::set<std::string> dateTokens[3] = {{"d", "dd"}, {"m", "mm"}, {"yy", "yyyy"}};
    FUZZ_CHECK(fs.dateSeparator.size() == 1, "date separator '%s'",
               fuzz::shown(fs.dateSeparator).c_str());
    FUZZ_CHECK(fs.timeSeparator.size() == 1, "time separator '%s'",
               fuzz::shown(fs.timeSeparator).c_str());
    // Three "/"-joined tokens, one each of day, month and year.
    std::vector<std::string> tokens;
    std::string_view rest = fs.shortDateFormat;
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;
         rest.remove_prefix(slash + 1))
        tokens.emplace_back(rest.substr(0, slash));
    tokens.emplace_back(rest);
    FUZZ_CHECK(tokens.size() == 3, "short date format '%s'", fs.shortDateFormat.c_str());
    for (const auto& kind : dateTokens) {
        int found = 0;
        for (const auto& t : tokens)
            found += kind.count(t) ? 1 : 0;
        FUZZ_CHECK(found == 1, "short date format '%s'", fs.shortDateFormat.c_str());
    }
    static const std::set<std::string> timeForms = {
        "h:mm:ss", "hh:mm:ss", "h:mm:ss AMPM", "hh:mm:ss AMPM", "AMPM h:mm:ss", "AMPM hh:mm:ss"};
    FUZZ_CHECK(timeForms.count(fs.longTimeFormat), "long time format '%s'",
               fs.longTimeFormat.c_str());
    FUZZ_CHECK(!fs.timeAMString.empty() && !fs.timePMString.empty(), "an empty marker");
    if (utf8In)
        FUZZ_CHECK(fuzz::validUtf8(fs.timeAMString) && fuzz::validUtf8(fs.timePMString) &&
                       fuzz::validUtf8(fs.dateSeparator) && fuzz::validUtf8(fs.timeSeparator),
                   "settings from UTF-8 langinfo strings are not UTF-8");
}

TDateTime toWholeSecond(TDateTime t) {
    CivilDateTime c = toCivil(t);
    c.microsecond = 0;
    return toDateTime(c);
}

std::string asciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string civilText(TDateTime t) {
    const CivilDateTime c = toCivil(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.microsecond);
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int currentYear = 1930 + data[1];
    std::string_view input = fuzz::bytes(data + 2, size - 2);

    FormatSettings fs;
    bool realLocale = data[0] < 0xE0;
    bool fourDigitYear = false;
    bool settingsUtf8 = true;
    if (realLocale) {
        const auto& named = fuzz::localeSettings()[data[0] % fuzz::localeSettings().size()];
        fs = named.settings;
        fourDigitYear = named.fourDigitYear;
    } else {
        const auto parts = splitAtNul(input, 6);
        fs = formatSettingsFromLanginfo(parts[0], parts[1], parts[2], parts[3], parts[4]);
        settingsUtf8 = fuzz::validUtf8(input.substr(0, input.size() - parts[5].size()));
        checkSettingsForm(fs, settingsUtf8);
        input = parts[5];
        // Every value shows as some text under any settings made this way.
        for (const TDateTime t :
             {toDateTime({1, 1, 1, 0, 0, 0, 0}), toDateTime({2004, 5, 17, 13, 4, 5, 0}),
              toDateTime({9999, 12, 31, 23, 59, 59, 999000})})
            FUZZ_CHECK(!dateTimeToText(t, fs).empty(), "no text for a date");
    }

    const std::string text(input);
    const auto t = tryTextToDateTime(text, fs, currentYear);
    if (t)
        FUZZ_CHECK(isValidCivil(toCivil(*t)), "'%s' read as an impossible date",
                   fuzz::shown(text).c_str());

    FUZZ_CHECK(tryTextToDateTime(" " + text + "  ", fs, currentYear) == t,
               "blanks around '%s' change the reading", fuzz::shown(text).c_str());
    FUZZ_CHECK(tryTextToDateTime(asciiUpper(text), fs, currentYear) == t,
               "the case of '%s' changes the reading", fuzz::shown(text).c_str());
    if (!t) return 0;

    const std::string shown = dateTimeToText(*t, fs);
    FUZZ_CHECK(!settingsUtf8 || fuzz::validUtf8(shown), "'%s' shows as malformed '%s'",
               fuzz::shown(text).c_str(), fuzz::shown(shown).c_str());
    if (!realLocale) return 0;
    const int year = toCivil(*t).year;
    if (!fourDigitYear && (year < currentYear - 50 || year > currentYear + 49)) return 0;
    const auto back = tryTextToDateTime(shown, fs, currentYear);
    FUZZ_CHECK(back && *back == toWholeSecond(*t),
               "'%s' reads as %s, shows as '%s', which reads as %s (current year %d)",
               fuzz::shown(text).c_str(), civilText(*t).c_str(), fuzz::shown(shown).c_str(),
               back ? civilText(*back).c_str() : "nothing", currentYear);
    return 0;
}
