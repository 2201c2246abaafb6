/*
 * Matches a text against two fixed words in order.
 */
#include "data/values/boolean_text.h"

#include "data/core/text.h"

#include <utility>

namespace ax1 {

std::optional<bool> readBooleanText(std::string_view s) {
    for (const auto& [word, value] :
         {std::pair<std::string_view, bool>{"false", false}, {"true", true}}) {
        // The text is the prefix: "tr" gives true, "true1" nothing.
        if (startsWithText(word, s)) return value;
    }
    return std::nullopt;
}

} // namespace ax1
