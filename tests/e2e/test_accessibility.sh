#!/usr/bin/env bash
# What a screen reader is told of Project1, under a private X server and session bus with the
# accessibility bus on it (at-spi2-core):
#   test_accessibility.sh PROJECT1 SCHEMA_SQL OUT_DIR
# starts the program on a fresh SQLite file with Qt's accessibility on, and reads its tree
# through AT-SPI (accessible_tree.py): the window is a frame named "Form1", every bound edit and
# the memo is editable and not read-only in the browse state. "離開" ends the program. On a
# failure the screen is kept in OUT_DIR.
set -euo pipefail

[[ $# -eq 3 ]] || {
    echo "usage: $0 PROJECT1 SCHEMA_SQL OUT_DIR" >&2
    exit 2
}
program="$1"
schema="$2"
out="$3"
here="$(dirname "${BASH_SOURCE[0]}")"

source "$here/../common/x_session.sh"
x_session_init a11y "$out/accessibility-failure.png"

# Debian's own Python has the AT-SPI bindings (python3-pyatspi).
python=/usr/bin/python3
for tool in Xvfb xdotool sqlite3 setsid dbus-daemon "$python"; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done
"$python" -c 'import pyatspi' 2>/dev/null || fail "pyatspi is missing (Debian package python3-pyatspi)"
[[ -x /usr/libexec/at-spi-bus-launcher ]] || fail "the accessibility bus is missing (Debian package at-spi2-core)"

driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so /usr/lib/*/odbc/libsqlite3odbc.so; do
    if [[ -f "$candidate" ]]; then driver="$candidate" && break; fi
done
[[ -n "$driver" ]] || fail "the SQLite3 ODBC driver (libsqliteodbc) is not installed"
mkdir -p "$work/odbc" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
db="$work/ax1.db"
printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\n' "$driver" >"$work/odbc/odbcinst.ini"
printf '[AX1]\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nTimeout=5000\nJournalMode=WAL\n' "$db" \
    >"$work/odbc/odbc.ini"
sqlite3 "$db" <"$schema"
sqlite3 "$db" "INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) VALUES ('A0001', 'SUS304', 'note');"

start_xvfb
start_session_bus

# The session bus starts the accessibility bus (at-spi-bus-launcher) for the first client that
# asks; Qt asks only with accessibility switched on, as a desktop with a screen reader does.
program_log="$work/program.log"
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$work/runtime" \
    ODBCINI="$work/odbc/odbc.ini" ODBCSYSINI="$work/odbc" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "${sanitizer_vars[@]}" setsid "$program" >"$program_log" 2>&1 &
program_pid=$!
wait_for_form1 60
expect_open "$db"

status=0
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$work/runtime" \
    timeout 60 "$python" "$here/accessible_tree.py" Project1 30 >"$work/tree.log" 2>&1 || status=$?
cat "$work/tree.log"
[[ $status -eq 0 ]] || fail "what AT-SPI reads is not what the window is (status $status)"
stop_program
echo "PASS"
