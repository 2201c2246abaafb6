#include "data/connect/native_path.h"

#include "data/connect/connection_string.h"
#include "data/connect/environment_switches.h"
#include "data/drivers/driver_profile.h"

namespace ax1 {

std::optional<native::Settings> nativeSettingsFor(const std::string& dsn,
                                                  const std::vector<Param>& dataSource,
                                                  const std::vector<std::string>& paramsLines) {
    const drivers::DataSourceDriver driver = drivers::driverOf(dataSource);
    std::string cs;
    try {
        // The very string the program connects with: the driver reads the data source's own
        // entries for everything it does not name.
        cs = dsnConnectionString(dsn, dataSource, paramsLines, *driver.profile,
                                 driverLogsRequested());
    } catch (const EDatabaseError&) {
        return std::nullopt;
    }
    return driver.profile->nativeSettings(driver.library, cs, dataSource);
}

} // namespace ax1
