/*
 * Looks up and classifies connection parameters by name, comparing with sameText.
 */
#include "data/connect/param_list.h"

#include "data/core/text.h"

namespace ax1 {

// With a repeated key the first entry wins; the pointer refers into `params` and must not outlive
// it.
const Param* findParam(const std::vector<Param>& params, std::string_view key) {
    for (const Param& p : params)
        if (sameText(p.first, key)) return &p;
    return nullptr;
}

bool isUserKey(std::string_view key) {
    return sameText(key, "UID") || sameText(key, "Username") || sameText(key, "User") ||
           sameText(key, "UserName");
}

} // namespace ax1
