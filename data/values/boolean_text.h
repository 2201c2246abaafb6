// The texts that stand for a boolean value. Private to the data layer.
#pragma once

#include <optional>
#include <string_view>

namespace ax1 {

// Every prefix (without regard to case) of "False", then of "True"; std::nullopt for any other
// text. The empty text is a prefix of "False".
std::optional<bool> readBooleanText(std::string_view text);

} // namespace ax1
