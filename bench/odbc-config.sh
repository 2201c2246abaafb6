# Sourced by the benchmark scripts that launch the program: a private ODBC configuration in a
# folder, the drivers "SQLite3" and "PostgreSQL Unicode" in its odbcinst.ini, ODBCSYSINI and
# ODBCINI (odbc.ini, which the caller writes) pointing at it.
#
#   use_private_odbc_config DIR

use_private_odbc_config() {
    local dir="$1" d libs=/usr/lib/odbc
    for d in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/aarch64-linux-gnu/odbc /usr/lib/odbc; do
        [[ -e "$d/libsqlite3odbc.so" ]] && { libs="$d"; break; }
    done
    printf '[SQLite3]\nDriver=%s/libsqlite3odbc.so\n\n[PostgreSQL Unicode]\nDriver=%s/psqlodbcw.so\n' \
        "$libs" "$libs" >"$dir/odbcinst.ini"
    export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
}
