// What a read through the database's own library is made with: the settings the shipped driver
// would pass to its library and read values with, as its profile finds them (data/drivers/).
// Private to the data layer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ax1::native {

enum class Engine { SQLite, PostgreSQL };

// What the SQLite driver passes to the library, as far as it shapes what a read gives.
struct SqliteSettings {
    std::string database; // the file the driver opens (a "file:" URI taken as one)
    int busyTimeoutMs = 100000;
    bool longNames = false;  // names as "TABLE.COLUMN"
    bool shortNames = false; // the short_column_names pragmas
    bool bigInt = false;     // INTEGER columns described as SQL_BIGINT
};

// What psqlODBC passes to libpq and the options it reads values and types with.
struct PostgresSettings {
    std::vector<std::pair<std::string, std::string>> libpq; // keyword and value, in its order
    std::string connSettings; // run after the connect, each statement between ";" on its own
    bool boolsAsChar = true;
    bool textAsLongVarchar = true;
    bool lfConversion = false;
    bool trueIsMinus1 = false;
    bool byteaAsLongVarBinary = true;
    int maxVarcharSize = 255;
    int maxLongVarcharSize = 8190;
    int int8As = 0;
    int numericAs = -101; // the driver's "not set"
};

struct Settings {
    Engine engine = Engine::SQLite;
    SqliteSettings sqlite;
    PostgresSettings postgres;
    // What the driver's own connection answered to identityQuery(engine): the native connection
    // must answer the same, or its open gives way to ODBC. The two read the data source's
    // entries apart (unixODBC keeps a driver's look-ups for some 20 seconds, the program reads
    // past that), so after a change of the ODBC file they could reach different databases; the
    // rows read must come from the database the save writes to. Empty: not compared.
    std::string identity;
};

} // namespace ax1::native
