// How psqlODBC (13.02) reads its settings: its defaults, the driver's section of odbcinst.ini,
// the data source's entries and the connection string's pairs, in that order, each read the way
// the driver reads it (abbreviated names, braces, percent-encoded values); and what of them it
// passes to libpq and reads values and types with. Private to the data layer.
#pragma once

#include "data/connect/param.h"
#include "data/core/text.h"
#include "data/engine/native/native_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace ax1::drivers::psqlodbc {

// The settings of a read through libpq that gives what psqlODBC gives on a connection made with
// `connectionString` to the data source of stored parameters `dataSource`; std::nullopt when a
// setting has an effect that read does not reproduce, or the driver would refuse the pqopt.
std::optional<native::Settings> nativeSettingsOf(const std::string& connectionString,
                                                 const std::vector<Param>& dataSource);

// One hex digit as psqlODBC's conv_from_hex reads it: any other character counts from '0' (its
// percent-decoded settings, and the native read's bytea).
constexpr int hexDigitAsRead(char c) {
    const int digit = hexDigit(c);
    return digit >= 0 ? digit : c - '0';
}

} // namespace ax1::drivers::psqlodbc
