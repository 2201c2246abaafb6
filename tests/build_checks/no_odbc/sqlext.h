// Stands in for the ODBC header of the same name above the data layer: see tests/CMakeLists.txt.
#error "the ODBC API is private to data/: this file must not see sqlext.h"
