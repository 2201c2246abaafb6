// The profile of any driver the program has no profile of its own for: the ODBC rules alone.
// Private to the data layer.
#pragma once

#include "data/drivers/driver_profile.h"

namespace ax1::drivers::standard {

// Pairs by the ODBC rule (a value in braces where it holds ";", a brace, or blanks at its ends);
// the data source's LoginTimeout as the connect's wait; texts as wide characters where the driver
// has them, in ODBC's text forms; no lock of the save's check beyond the transaction's own.
const DriverProfile& profile();

} // namespace ax1::drivers::standard
