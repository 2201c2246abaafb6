#!/usr/bin/env bash
# The set-up killed at each of its writes:
#   test_setup_killed.sh SETUP_AX1
# A user whose ODBC file holds data sources of their own (a comment, no line break at its end,
# mode 640) and whose embedded database is already there, so that what is left for the set-up is
# adding AX1 to that file. The set-up runs again and again under strace, every process of it
# killed with SIGKILL at its n-th write, rename or fsync, for n = 1, 2, ... until a run gets
# through. After each run the file is the old one or the new one, byte for byte, with its mode,
# and the user's data sources are still there.
set -euo pipefail

[[ $# -eq 1 ]] || {
    echo "usage: $0 SETUP_AX1" >&2
    exit 2
}
setup="$1"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in strace sqlite3 odbcinst cmp; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-setup-killed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sys" "$work/user" "$work/home" "$work/data/ax1-editor"
printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n' >"$work/sys/odbcinst.ini"
export ODBCSYSINI="$work/sys" ODBCINI="$work/user/odbc.ini" HOME="$work/home" \
    XDG_DATA_HOME="$work/data"
ini="$ODBCINI"
sqlite3 "$work/data/ax1-editor/ax1.db" <"$(dirname "$setup")/../schema/sqlite.sql"

printf '; data sources of my own\n[Stock]\nDriver=SQLite3\nDatabase=/srv/stock.db\n\n[Orders]\nDriver=PostgreSQL Unicode\nServername=db.example\nDatabase=orders' \
    >"$work/original"

restore() {
    cp "$work/original" "$ini"
    chmod 640 "$ini"
    rm -f "$work/user/".odbc.ini.ax1-setup.* # copies a killed run left behind
}

expect_whole() {
    # $1: what the run did, for the message
    if cmp -s "$ini" "$work/original"; then
        state=old
    elif cmp -s "$ini" "$work/expected"; then
        state=new
    else
        fail "$1: the ODBC file is neither the old one nor the new one: $(cat -A "$ini")"
    fi
    [[ "$(stat -c %a "$ini")" == 640 ]] || fail "$1: the file's mode is $(stat -c %a "$ini")"
    odbcinst -q -s -n Stock | grep -qx 'Database=/srv/stock.db' || fail "$1: Stock is gone"
    odbcinst -q -s -n Orders | grep -qx 'Servername=db.example' || fail "$1: Orders is gone"
}

# The file a run that is not disturbed leaves: the old text and AX1.
restore
bash "$setup" >"$work/log" 2>&1 || fail "the set-up failed: $(cat "$work/log")"
cp "$ini" "$work/expected"
odbcinst -q -s -n AX1 | grep -qx 'Driver=SQLite3' || fail "no AX1 after the set-up"
head -c "$(stat -c %s "$work/original")" "$work/expected" | cmp -s - "$work/original" ||
    fail "the set-up changed the text that was there: $(cat -A "$work/expected")"

syscalls=write,writev,pwrite64,rename,renameat,renameat2,fsync,fdatasync
kills=0
olds=0
news=0
for ((n = 1; ; n++)); do
    ((n <= 200)) || fail "the set-up was still killed at its write $n"
    restore
    status=0
    # (The braces keep the shell's own "Killed" notice out of the output.)
    { strace -f -qq -o /dev/null -e trace="$syscalls" -e inject="$syscalls:signal=KILL:when=$n" \
        bash "$setup" >"$work/log" 2>&1; } 2>/dev/null || status=$?
    expect_whole "killed at write $n (exit status $status)"
    if [[ $status -eq 0 ]]; then
        [[ $state == new ]] || fail "the set-up succeeded at n = $n without adding AX1"
        break
    fi
    kills=$((kills + 1))
    if [[ $state == old ]]; then olds=$((olds + 1)); else news=$((news + 1)); fi
done
((kills > 0)) || fail "no run was killed: the fault injection did not work"
echo "PASS: $kills runs killed ($olds left the old file, $news the new one), run $n got through"
