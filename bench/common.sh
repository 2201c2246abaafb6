# Sourced by the benchmark scripts: a private ODBC configuration, the data source AX1 as a user
# sets it up, a private Xvfb, the figures of interleaved rounds (median and spread), and the
# summary lines that scripts/bench gathers into the README's table.

# use_private_odbc_config DIR: the drivers "SQLite3" and "PostgreSQL Unicode" in DIR/odbcinst.ini,
# ODBCSYSINI and ODBCINI (DIR/odbc.ini, which write_dsn writes) pointing at it.
use_private_odbc_config() {
    local dir="$1" d libs=/usr/lib/odbc
    for d in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/aarch64-linux-gnu/odbc /usr/lib/odbc; do
        [[ -e "$d/libsqlite3odbc.so" ]] && { libs="$d"; break; }
    done
    printf '[SQLite3]\nDriver=%s/libsqlite3odbc.so\n\n[PostgreSQL Unicode]\nDriver=%s/psqlodbcw.so\n' \
        "$libs" "$libs" >"$dir/odbcinst.ini"
    export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
}

# write_dsn DRIVER SIZE [CONNSETTINGS]: AX1 as a user gets it on that driver's table of SIZE rows
# (SQLite as scripts/setup-ax1 registers it, PostgreSQL as docs/postgresql.md writes it; the
# program adds its own cursor, block size and protocol settings). CONNSETTINGS is added to the
# PostgreSQL connection's settings. Needs $data (the SQLite files) and PGHOST / PGPORT.
write_dsn() {
    if [[ "$1" == SQLite ]]; then
        printf '[AX1]\nDescription=AX1 editor (embedded SQLite database)\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nTimeout=5000\nJournalMode=WAL\n' \
            "$data/g_$2.db" >"$ODBCINI"
    else
        printf '[AX1]\nDescription=AX1 editor on PostgreSQL\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%s\nDatabase=postgres\nBoolsAsChar=0\nConnSettings=SET search_path TO b_%s%s\n' \
            "${PGHOST:-localhost}" "${PGPORT:-5432}" "$2" "${3:+; $3}" >"$ODBCINI"
    fi
}

# start_xvfb DIR: a private X server without a window manager; sets DISPLAY and xvfb_pid (the
# caller stops it with stop_xvfb).
xvfb_pid=""
start_xvfb() {
    local dir="$1"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
    [[ -s "$dir/display" ]] || { echo "bench: Xvfb did not start (see $dir/xvfb.log)" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}
stop_xvfb() {
    [[ -n "$xvfb_pid" ]] || return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

# Figures of the rounds, given as a list of numbers separated by blanks.
values() { tr ' ' '\n' <<<"${1:-}" | { grep . || true; }; }
median_of() { values "$1" | sort -g | awk '{a[NR]=$1} END {if (NR) print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
count_of() { values "$1" | wc -l; }
# spread_of LIST DECIMALS: "min-max"
spread_of() { values "$1" | sort -g | awk -v d="${2:-1}" 'NR == 1 {lo=$1} {hi=$1} END {if (NR) printf "%.*f-%.*f", d, lo, d, hi}'; }
# figure LIST UNIT DECIMALS: "median UNIT [min-max]"
figure() { printf '%s %s [%s]' "$(awk -v m="$(median_of "$1")" -v d="${3:-1}" 'BEGIN {printf "%.*f", d, m}')" "$2" "$(spread_of "$1" "${3:-1}")"; }
ratio() { awk -v a="$1" -v z="$2" 'BEGIN {printf "%.2f", a / z}'; }
# holds RATIO TARGET: the word for a ratio against its limit (at or under it holds)
holds() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "holds" : "OVER"}'; }
# ratios_of LIST_A LIST_B: the ratio of each round's pair, as a list
ratios_of() {
    paste -d ' ' <(values "$1") <(values "$2") | awk '$2 > 0 {printf "%.4f ", $1 / $2}'
}

# summary KEY DRIVER CELL TARGET [OVER]: one cell of the README's table (scripts/bench prints
# them in the table's order); OVER marks a target that does not hold (the cell shows bold).
summary() {
    [[ -n "${AX1_BENCH_SUMMARY:-}" ]] || return 0
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:-}" >>"$AX1_BENCH_SUMMARY"
}

# drop_caches: empties the kernel's page cache (root only); says so and fails when it cannot.
drop_caches() {
    sync
    if [[ $EUID -eq 0 ]] && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
        return 0
    fi
    return 1
}
