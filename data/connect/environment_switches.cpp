/*
 * Reads the variables anew at each call; only the exact values "1" and "0" switch, so "true"
 * changes nothing.
 */
#include "data/connect/environment_switches.h"

#include <cstdlib>
#include <string>

namespace ax1 {

bool driverLogsRequested() {
    const char* value = std::getenv("AX1_ODBC_DRIVER_LOGS");
    return value != nullptr && std::string(value) == "1";
}

bool nativeReadWanted() {
    const char* value = std::getenv("AX1_NATIVE_READ");
    return !(value != nullptr && std::string(value) == "0") && !driverLogsRequested();
}

} // namespace ax1
