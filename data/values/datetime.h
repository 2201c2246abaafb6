// Date and time texts: the text a date field shows, and the reading of a typed date and time, in
// the user's format settings (format_settings.h).
#pragma once

#include "data/values/format_settings.h"
#include "data/values/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ax1 {

// The text a date field shows: the short date, and a blank and the long time only when the
// hour, minute or second is not zero. Milliseconds are never shown.
std::string dateTimeToText(TDateTime t, const FormatSettings& settings);
std::string dateTimeToText(TDateTime t);

// Reads a typed date and time (see the comment at the definition); std::nullopt when the text
// cannot be read. currentYear places two-number dates and one- or two-digit years.
std::optional<TDateTime> tryTextToDateTime(std::string_view text, const FormatSettings& settings,
                                           int currentYear);
// The same with the process-wide settings and clock. Throws EConvertError
// "'%s' is not a valid date and time".
TDateTime textToDateTime(const std::string& text);

} // namespace ax1
