/*
 * Loads libpq once per process, binds each listed function by name and hands out the shared table.
 */
#include "data/engine/native/libpq_api.h"

#include <optional>

namespace ax1::native {

LibpqApi::LibpqApi(const char* soname) : library_(soname) {
#define AX1_LIBPQ_BIND(name) library_.bind(name, #name);
    AX1_LIBPQ_FUNCTIONS(AX1_LIBPQ_BIND)
#undef AX1_LIBPQ_BIND
}

const LibpqApi* libpqApi() {
    // Asked on each call, outside the static, so a refusal is not remembered; a failed load is.
    if (!clientLibrariesAllowed()) return nullptr;
    static const std::optional<LibpqApi> api = []() -> std::optional<LibpqApi> {
        try {
            return std::optional<LibpqApi>(std::in_place, kLibpqSoname);
        } catch (const LibraryLoadError&) {
            return std::nullopt;
        }
    }();
    return api ? &*api : nullptr;
}

} // namespace ax1::native
