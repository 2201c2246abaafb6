#!/usr/bin/env bash
# The README's run command for a user whose home folder's path holds a blank:
#   test_run_command.sh SOURCE_DIR OUT_DIR
# runs SOURCE_DIR/scripts/run as that user (no ODBC configuration, no XDG variables: the
# embedded database goes to ~/.local/share/ax1-editor/ax1.db) under a private X server and
# session bus, until the window "Form1" is up on the embedded database with no error box, then
# quits it through its button. The build is the one in SOURCE_DIR/build, so the run command's
# build step finds nothing to do. On a failure the screen is kept in OUT_DIR.
set -euo pipefail

[[ $# -eq 2 ]] || {
    echo "usage: $0 SOURCE_DIR OUT_DIR" >&2
    exit 2
}
source_dir="$1"
out="$2"

source "$(dirname "${BASH_SOURCE[0]}")/../common/x_session.sh"
x_session_init run "$out/run-command-failure.png"

for tool in Xvfb xdotool sqlite3 odbcinst setsid dbus-daemon; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done

driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so /usr/lib/*/odbc/libsqlite3odbc.so \
    /usr/lib/odbc/libsqlite3odbc.so; do
    if [[ -f "$candidate" ]]; then driver="$candidate" && break; fi
done
[[ -n "$driver" ]] || fail "the SQLite3 ODBC driver (libsqliteodbc) is not installed"

# unixODBC takes the user's ODBC file from the account's passwd home, whatever HOME says:
# ODBCINI names the file in the test user's home, where it would be for that user, and
# ODBCSYSINI a private driver list (what libsqliteodbc registers on a real system).
home="$work/home of a user"
mkdir -p "$home" "$work/odbc" "$work/runtime"
chmod 700 "$work/runtime"
printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n' "$driver" "$driver" \
    >"$work/odbc/odbcinst.ini"
db="$home/.local/share/ax1-editor/ax1.db"

start_xvfb
start_session_bus

program_log="$work/run.log"
# scripts/run ends in exec of Project1, so $! becomes the program (setsid and env exec too).
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" USER="$(id -un)" LOGNAME="$(id -un)" \
    DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$work/runtime" \
    ODBCINI="$home/.odbc.ini" ODBCSYSINI="$work/odbc" \
    setsid bash "$source_dir/scripts/run" >"$program_log" 2>&1 &
program_pid=$!

wait_for_form1 120
exe="$(readlink -f "/proc/$program_pid/exe")"
[[ "$exe" == "$(readlink -f "$source_dir/build/Project1")" ]] ||
    fail "the run command started $exe, not build/Project1"
[[ -s "$db" ]] || fail "no database at $db"
grep -qxF "Database=$db" "$home/.odbc.ini" || fail "AX1 does not name $db: $(cat "$home/.odbc.ini")"
expect_open "$db"
rows="$(sqlite3 "$db" 'SELECT COUNT(*) FROM G_DATA1')"
stop_program
echo "PASS: Form1 on the $rows sample rows of $db"
