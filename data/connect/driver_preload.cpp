#include "data/connect/driver_preload.h"

#include "data/connect/environment_switches.h"
#include "data/connect/native_path.h"
#include "data/connect/param_list.h"
#include "data/engine/native/libpq_api.h"
#include "data/engine/native/shared_library.h"
#include "data/engine/native/sqlite_api.h"
#include "data/engine/odbc/installer.h"

#include <utility>

namespace ax1 {

namespace {

void loadLibrariesOf(const std::string& dsn, const std::vector<std::string>& paramsLines) {
    const std::vector<Param> stored = odbc::dataSourceParams(dsn);
    const Param* driver = findParam(stored, "Driver");
    if (driver == nullptr) return;
    // The driver manager loads the same file at the connect and finds it loaded; it is never
    // unloaded (SharedLibrary), like the driver manager's own copy while connected.
    if (const std::string library = odbc::driverLibrary(driver->second); !library.empty())
        (void)native::SharedLibrary(library.c_str());
    if (!nativeReadWanted()) return;
    const auto native = nativeSettingsFor(dsn, stored, paramsLines);
    if (!native) return;
    if (native->engine == native::Engine::SQLite)
        (void)native::sqliteApi();
    else
        (void)native::libpqApi();
}

} // namespace

DriverPreload::DriverPreload(std::string dsn, std::vector<std::string> paramsLines)
    : thread_([dsn = std::move(dsn), lines = std::move(paramsLines)] {
          try {
              loadLibrariesOf(dsn, lines);
          } catch (...) {
              // Left for the open, which meets the same failure and reports it.
          }
      }) {}

DriverPreload::~DriverPreload() {
    wait();
}

void DriverPreload::wait() {
    if (thread_.joinable()) thread_.join();
}

} // namespace ax1
