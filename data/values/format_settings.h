// The user's date and time format settings: the patterns and markers that date and time texts
// are shown and read in, from the user's locale, read once for the process.
//
// The settings are read once, on first use, from the user's LC_TIME (LC_ALL, then LC_TIME, then
// LANG) with nl_langinfo: D_FMT, T_FMT (T_FMT_AMPM when T_FMT is "%r"), AM_STR and PM_STR. The
// C and POSIX locales (and C.UTF-8) count as giving no formats, so the defaults apply.
//
//   setting          defaults        taken from the locale
//   ---------------  --------------  -------------------------------------------------------
//   dateSeparator    "/"             the one character between the day, month and year fields
//                                    of D_FMT when both gaps are the same single ASCII
//                                    punctuation or blank; else "/"
//   shortDateFormat  "m/d/yy"        the fields of D_FMT in their order joined by "/":
//                                    %d -> dd, %e or %-d -> d, %m -> mm, %-m -> m,
//                                    %y -> yy, %Y -> yyyy (%D and %F expanded first)
//   timeSeparator    ":"             the one character between the hour and %M in T_FMT; else ":"
//   timeAMString     "am"            AM_STR, when not empty
//   timePMString     "pm"            PM_STR, when not empty
//   longTimeFormat   "h:mm:ss AMPM"  hour + ":mm:ss": the hour is "hh" for %H or %I, "h" for
//                                    %k, %l or a "-" flag; a 12-hour hour (%I, %l) adds the
//                                    marker, "AMPM " when %p comes before the hour, else " AMPM"
//                                    (%T, %R and %r expanded first)
//
// clang-format off
//   locale    D_FMT          T_FMT             AM, PM     gives (separator, pattern, time
//                                                         separator, markers, long time)
//   C, POSIX  (not read)                                  "/" "m/d/yy" ":" am pm "h:mm:ss AMPM"
//   en_US     %m/%d/%Y       %r (%I:%M:%S %p)  AM, PM     "/" "mm/dd/yyyy" ":" AM PM "hh:mm:ss AMPM"
//   de_DE     %d.%m.%Y       %T                (empty)    "." "dd/mm/yyyy" ":" am pm "hh:mm:ss"
//   zh_TW     %Y年%m月%d日   %H時%M分%S秒      上午, 下午 "/" "yyyy/mm/dd" ":" 上午 下午 "hh:mm:ss"
// clang-format on
//
// In shortDateFormat a "/" stands for dateSeparator and in longTimeFormat a ":" for
// timeSeparator, so "yyyy/mm/dd" with "." shows 2004.05.17.
#pragma once

#include <string>
#include <string_view>

namespace ax1 {

struct FormatSettings {
    std::string dateSeparator = "/";
    std::string shortDateFormat = "m/d/yy"; // tokens d dd m mm yy yyyy, "/" = separator
    std::string timeSeparator = ":";
    std::string timeAMString = "am";
    std::string timePMString = "pm";
    std::string longTimeFormat = "h:mm:ss AMPM"; // tokens h hh mm ss AMPM, ":" = separator
    friend bool operator==(const FormatSettings&, const FormatSettings&) = default;
};

// The settings made from the four nl_langinfo strings of a locale (the mapping above).
// tFmtAmpm stands in for a T_FMT of "%r"; when it is empty "%I:%M:%S %p" does.
FormatSettings formatSettingsFromLanginfo(std::string_view dFmt, std::string_view tFmt,
                                          std::string_view amStr, std::string_view pmStr,
                                          std::string_view tFmtAmpm = {});

// True for the names of the locales that give no formats: "", "C", "POSIX", "C.<codeset>".
bool isNoLocale(std::string_view localeName);

// The settings of the user's locale as named by the environment; the defaults when it names the
// C locale or a locale that is not installed.
FormatSettings readLocaleFormatSettings();

// The process-wide settings: read from the locale on first use.
const FormatSettings& formatSettings();

#if AX1_TEST_SEAMS
// The seam of the test builds: settings of a test's own instead of the locale's.
void setFormatSettings(FormatSettings settings);
#endif

} // namespace ax1
