#!/usr/bin/env bash
# The modes of what the set-up makes:
#   test_setup_modes.sh SETUP_AX1
# run under the common umask 022. A user with nothing yet gets every folder the set-up makes as
# 700 and the database and the ODBC file as 600 (the file may come to hold a password); an ODBC
# file that exists keeps its own mode, whether it is readable by others (644) or not (600), and
# one named through a symbolic link keeps the mode of the file the link names.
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
for tool in sqlite3 odbcinst stat; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-setup-modes.XXXXXX")"
trap 'rm -rf "$work"' EXIT
umask 022

mode() { stat -c %a -- "$1"; }
expect_mode() {
    # $1: path, $2: the mode it must have, $3: what it is, for the message
    [[ -e "$1" ]] || fail "$3: $1 is missing"
    [[ "$(mode "$1")" == "$2" ]] || fail "$3: $1 has mode $(mode "$1"), not $2"
}

run_setup() {
    # $1: the user's folder; the user's ODBC file is $1/config/odbc/odbc.ini unless ODBCINI is
    # given as $2. Data under $1/data.
    local user="$1" ini="${2:-$1/config/odbc/odbc.ini}"
    mkdir -p "$user/sys" "$user/home"
    printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n' \
        >"$user/sys/odbcinst.ini"
    ODBCSYSINI="$user/sys" ODBCINI="$ini" HOME="$user/home" XDG_DATA_HOME="$user/data/share" \
        bash "$setup" >"$user/log" 2>&1 || fail "the set-up failed: $(cat "$user/log")"
    ODBCSYSINI="$user/sys" ODBCINI="$ini" odbcinst -q -s -n AX1 | grep -qx 'Driver=SQLite3' ||
        fail "no AX1 in $ini after the set-up"
}

# --- Nothing there yet: every folder and file made is the user's alone ----------------------
user="$work/fresh"
mkdir -p "$user"
run_setup "$user"
expect_mode "$user/config/odbc/odbc.ini" 600 "a new ODBC file"
expect_mode "$user/config/odbc" 700 "the ODBC file's new folder"
expect_mode "$user/config" 700 "the folder above it, new too"
expect_mode "$user/data/share" 700 "the new data folder"
expect_mode "$user/data/share/ax1-editor" 700 "the new folder of the database"
expect_mode "$user/data/share/ax1-editor/ax1.db" 600 "the new database"
leftovers="$(find "$user" -name '*.ax1-setup.*' -o -name '.ax1.db.*')"
[[ -z "$leftovers" ]] || fail "the set-up left its copies: $leftovers"
echo "fresh user: folders 700, database and ODBC file 600"

# --- An ODBC file that exists keeps its mode; a second run changes nothing --------------------
for kept in 644 600 640; do
    user="$work/kept-$kept"
    mkdir -p "$user/config/odbc"
    printf '[Stock]\nDriver=SQLite3\nDatabase=/srv/stock.db\n' >"$user/config/odbc/odbc.ini"
    chmod "$kept" "$user/config/odbc/odbc.ini"
    run_setup "$user"
    expect_mode "$user/config/odbc/odbc.ini" "$kept" "an ODBC file of mode $kept"
    expect_mode "$user/config/odbc" 755 "the ODBC file's folder that was there"
    grep -qx 'Database=/srv/stock.db' "$user/config/odbc/odbc.ini" || fail "Stock is gone"
    run_setup "$user"
    expect_mode "$user/config/odbc/odbc.ini" "$kept" "an ODBC file of mode $kept, run again"
done
echo "ODBC files that exist: 644, 600 and 640 kept"

# --- Through a symbolic link: the file it names is replaced with its mode ---------------------
user="$work/linked"
mkdir -p "$user/dotfiles"
: >"$user/dotfiles/odbc.ini"
chmod 644 "$user/dotfiles/odbc.ini"
ln -s "$user/dotfiles/odbc.ini" "$user/odbc.ini"
run_setup "$user" "$user/odbc.ini"
[[ -L "$user/odbc.ini" ]] || fail "the symbolic link was replaced by a file"
expect_mode "$user/dotfiles/odbc.ini" 644 "the file a link names"
echo "linked ODBC file: its mode kept"
echo "PASS"
