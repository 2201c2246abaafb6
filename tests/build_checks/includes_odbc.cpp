// Includes what only data/ may include; compiled with build_checks/no_odbc first on the include
// path, this must fail.
#include "data/engine/odbc/odbc.h"
