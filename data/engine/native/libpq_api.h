// libpq as the native read and psqlODBC's settings reach it: loaded from libpq.so.5 when a data
// source of the PostgreSQL driver is first opened, never at the program's start (with it come
// its Kerberos, TLS and LDAP libraries). Private to the data layer.
#pragma once

#include "data/engine/native/shared_library.h"

#include <libpq-fe.h>

namespace ax1::native {

// The library's file name: the soname of libpq 10 and later.
inline constexpr const char* kLibpqSoname = "libpq.so.5";

// Every function of the library the program calls, by its own name.
#define AX1_LIBPQ_FUNCTIONS(X)                                                                     \
    X(PQconninfoParse)                                                                             \
    X(PQconninfoFree)                                                                              \
    X(PQfreemem)                                                                                   \
    X(PQconnectStartParams)                                                                        \
    X(PQconnectPoll)                                                                               \
    X(PQstatus)                                                                                    \
    X(PQsocket)                                                                                    \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQgetCancel)                                                                                 \
    X(PQcancel)                                                                                    \
    X(PQfreeCancel)                                                                                \
    X(PQclientEncoding)                                                                            \
    X(PQsetClientEncoding)                                                                         \
    X(pg_encoding_to_char)                                                                         \
    X(PQexec)                                                                                      \
    X(PQsendQuery)                                                                                 \
    X(PQsetSingleRowMode)                                                                          \
    X(PQgetResult)                                                                                 \
    X(PQresultStatus)                                                                              \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQclear)                                                                                     \
    X(PQntuples)                                                                                   \
    X(PQnfields)                                                                                   \
    X(PQfname)                                                                                     \
    X(PQftype)                                                                                     \
    X(PQfmod)                                                                                      \
    X(PQgetisnull)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQgetlength)

struct LibpqApi {
// The member of each function: a pointer of its own type, by its name (a declarator, which
// parentheses would not make clearer).
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define AX1_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    AX1_LIBPQ_FUNCTIONS(AX1_LIBPQ_MEMBER)
#undef AX1_LIBPQ_MEMBER

    // The functions of the library of that file name; throws LibraryLoadError when it cannot be
    // loaded or lacks one of them.
    explicit LibpqApi(const char* soname);

private:
    SharedLibrary library_;
};

// The library of the process, loaded at the first call (once, whichever thread asks first);
// nullptr when it cannot be loaded: the native read then gives way to the driver, as it does for
// anything it cannot reproduce.
const LibpqApi* libpqApi();

} // namespace ax1::native
