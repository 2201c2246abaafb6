// The SQLite C API as the native read reaches it: loaded from libsqlite3.so.0 when a data source
// of the SQLite driver is first read, never at the program's start. Private to the data layer.
#pragma once

#include "data/engine/native/shared_library.h"

#include <sqlite3.h>

namespace ax1::native {

// The library's file name: the soname of the SQLite 3 the driver is built against.
inline constexpr const char* kSqliteSoname = "libsqlite3.so.0";

// Every function of the library the native read calls, by its own name.
#define AX1_SQLITE_FUNCTIONS(X)                                                                    \
    X(sqlite3_open_v2)                                                                             \
    X(sqlite3_close_v2)                                                                            \
    X(sqlite3_busy_handler)                                                                        \
    X(sqlite3_interrupt)                                                                           \
    X(sqlite3_errmsg)                                                                              \
    X(sqlite3_exec)                                                                                \
    X(sqlite3_prepare_v2)                                                                          \
    X(sqlite3_finalize)                                                                            \
    X(sqlite3_step)                                                                                \
    X(sqlite3_reset)                                                                               \
    X(sqlite3_column_count)                                                                        \
    X(sqlite3_column_name)                                                                         \
    X(sqlite3_column_decltype)                                                                     \
    X(sqlite3_column_type)                                                                         \
    X(sqlite3_column_int64)                                                                        \
    X(sqlite3_column_double)                                                                       \
    X(sqlite3_column_text)                                                                         \
    X(sqlite3_column_blob)                                                                         \
    X(sqlite3_column_bytes)

struct SqliteApi {
// The member of each function: a pointer of its own type, by its name (a declarator, which
// parentheses would not make clearer).
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define AX1_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
    AX1_SQLITE_FUNCTIONS(AX1_SQLITE_MEMBER)
#undef AX1_SQLITE_MEMBER

    // The functions of the library of that file name; throws LibraryLoadError when it cannot be
    // loaded or lacks one of them.
    explicit SqliteApi(const char* soname);

private:
    SharedLibrary library_;
};

// The library of the process, loaded at the first call (once, whichever thread asks first);
// nullptr when it cannot be loaded: the native read then gives way to the driver, as it does for
// anything it cannot reproduce.
const SqliteApi* sqliteApi();

} // namespace ax1::native
