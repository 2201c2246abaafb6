/*
 * Binds each listed SQLite function by its own name into one table kept for the process.
 */
#include "data/engine/native/sqlite_api.h"

#include <optional>

namespace ax1::native {

SqliteApi::SqliteApi(const char* soname) : library_(soname) {
#define AX1_SQLITE_BIND(name) library_.bind(name, #name);
    AX1_SQLITE_FUNCTIONS(AX1_SQLITE_BIND)
#undef AX1_SQLITE_BIND
}

const SqliteApi* sqliteApi() {
    // Asked on each call, ahead of the cached result, so a refusal holds even after a load.
    if (!clientLibrariesAllowed()) return nullptr;
    static const std::optional<SqliteApi> api = []() -> std::optional<SqliteApi> {
        try {
            return std::optional<SqliteApi>(std::in_place, kSqliteSoname);
        } catch (const LibraryLoadError&) {
            // The failure is cached too: no later call tries the load again.
            return std::nullopt;
        }
    }();
    return api ? &*api : nullptr;
}

} // namespace ax1::native
