// Date and time settings the fuzz targets read texts with: the defaults and the mappings of a
// few real locales' nl_langinfo strings (glibc's data for them).
#pragma once

#include "data/values/format_settings.h"

#include <array>

namespace fuzz {

struct NamedSettings {
    const char* locale;
    ax1::FormatSettings settings;
    bool fourDigitYear; // the short date shows the whole year, so a text reads back the same
};

inline const std::array<NamedSettings, 7>& localeSettings() {
    using ax1::formatSettingsFromLanginfo;
    static const std::array<NamedSettings, 7> all = {{
        {"C", ax1::FormatSettings{}, false},
        {"en_US", formatSettingsFromLanginfo("%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p"), true},
        {"de_DE", formatSettingsFromLanginfo("%d.%m.%Y", "%T", "", ""), true},
        {"zh_TW",
         formatSettingsFromLanginfo("%Y年%m月%d日", "%H時%M分%S秒", "上午", "下午",
                                    "%p %I時%M分%S秒"),
         true},
        // zh_TW's twelve-hour form: the marker before the hour.
        {"zh_TW %r",
         formatSettingsFromLanginfo("%Y/%m/%d", "%r", "上午", "下午", "%p %I時%M分%S秒"), true},
        {"sv_SE", formatSettingsFromLanginfo("%Y-%m-%d", "%H:%M:%S", "", ""), true},
        {"en_GB two-digit", formatSettingsFromLanginfo("%d/%m/%y", "%T", "am", "pm"), false},
    }};
    return all;
}

} // namespace fuzz
