#!/usr/bin/env bash
# Project1 end to end under a private X server, with real X input:
#   test_end_to_end.sh PROJECT1 SCHEMA_SQL OUT_DIR
# makes a data source AX1 on a fresh SQLite file (its own ODBCINI / ODBCSYSINI), starts the
# program, clicks "新增", types an order number and a Traditional Chinese grade with xdotool,
# clicks "確定", and finds the row in G_DATA1 through a connection of its own (sqlite3). Then a
# save that waits on another connection's write lock: the progress box shows, Esc cancels it, the
# message says so and nothing is written; 確定 again saves the new row the cancel kept. "離開"
# ends the program with exit code 0. On a failure the screen is kept in OUT_DIR.
set -euo pipefail
# Character-wise string handling below needs a UTF-8 locale whatever the caller has.
export LC_ALL=C.UTF-8

[[ $# -eq 3 ]] || {
    echo "usage: $0 PROJECT1 SCHEMA_SQL OUT_DIR" >&2
    exit 2
}
program="$1"
schema="$2"
out="$3"

source "$(dirname "${BASH_SOURCE[0]}")/../common/x_session.sh"
x_session_init e2e "$out/e2e-failure.png"

for tool in Xvfb xdotool sqlite3 setsid import dbus-daemon; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done
[[ -x "$program" ]] || fail "no program at $program"

# --- The data source -------------------------------------------------------------------------
driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so /usr/lib/*/odbc/libsqlite3odbc.so \
    /usr/lib/odbc/libsqlite3odbc.so; do
    if [[ -f "$candidate" ]]; then driver="$candidate" && break; fi
done
[[ -n "$driver" ]] || fail "the SQLite3 ODBC driver (libsqliteodbc) is not installed"
mkdir -p "$work/odbc" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
db="$work/ax1.db"
printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n' "$driver" "$driver" \
    >"$work/odbc/odbcinst.ini"
printf '[AX1]\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nTimeout=60000\nJournalMode=WAL\n' "$db" \
    >"$work/odbc/odbc.ini"
sqlite3 "$db" <"$schema"
sqlite3 "$db" "INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A0001', 'SUS304');"

# --- A private X server and session bus -------------------------------------------------------
start_xvfb
start_session_bus

# --- The program -----------------------------------------------------------------------------
# unixODBC reads the user data sources from the passwd home whatever HOME says: ODBCINI and
# ODBCSYSINI point at the test's own files.
# The options of a sanitizer build (scripts/test-sanitize) reach the program as well.
program_log="$work/program.log"
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" \
    XDG_RUNTIME_DIR="$work/runtime" ODBCINI="$work/odbc/odbc.ini" ODBCSYSINI="$work/odbc" \
    "${sanitizer_vars[@]}" setsid "$program" >"$work/program.log" 2>&1 &
program_pid=$!

xdo() { DISPLAY="$display" xdotool "$@"; }
window=""
for _ in $(seq 300); do
    window="$(xdo search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$window" ]] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window showed"
    sleep 0.1
done
[[ -n "$window" ]] || fail "no window Form1 within 30 s"
# Boxes of the program are titled with the application title.
no_box() {
    local box
    box="$(xdo search --onlyvisible --name '^Project1$' 2>/dev/null | head -n 1 || true)"
    [[ -z "$box" ]] || fail "the program shows a box $1"
}
sleep 0.5
no_box "after the start"

# xdotool types a character the keymap lacks by remapping a spare key for it; on a loaded machine
# the next remap can overtake the program reading the key, and a character is lost. One character
# at a time, with time to settle, keeps every one.
type_slowly() {
    local text="$1" i
    for ((i = 0; i < ${#text}; i++)); do
        xdo type --delay 100 "${text:i:1}"
        sleep 0.15
    done
}

# Button centres in the window's client coordinates (no window manager: no frame).
click_at() { xdo mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
day_before="$(date +%F)"
click_at 607 46 # 新增
no_box "after 新增"
# The focus is in the order number's edit now.
xdo type --delay 60 "N0001"
xdo key --delay 60 Tab
type_slowly "不銹鋼板 316"
sleep 0.3
click_at 607 139 # 確定

found=""
for _ in $(seq 100); do
    found="$(sqlite3 "$db" "SELECT GRADE || '|' || DATE_1 || '|' || ISCHANGE FROM G_DATA1 WHERE ORDER_NO = 'N0001';" 2>/dev/null || true)"
    [[ -n "$found" ]] && break
    sleep 0.1
done
[[ -n "$found" ]] || fail "no row N0001 in G_DATA1 after the save"
no_box "after 確定"
grade="${found%%|*}"
rest="${found#*|}"
[[ "$grade" == "不銹鋼板 316" ]] || fail "GRADE is '$grade'"
# Today at 00:00 (the day the append ran, which may have ended since) and the flag off.
[[ "$rest" == "$day_before 00:00:00"*"|0" || "$rest" == "$(date +%F) 00:00:00"*"|0" ]] ||
    fail "DATE_1 and ISCHANGE are '$rest'"
[[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM G_DATA1;")" == 2 ]] || fail "G_DATA1 does not hold 2 rows"
echo "saved: N0001 | $found"

# --- A save that waits on a lock, cancelled ---------------------------------------------------
# Another connection holds the write lock (the data source lets a save wait a minute for it).
holder_in="$work/holder.fifo"
mkfifo "$holder_in"
sqlite3 "$db" <"$holder_in" &
holder_pid=$!
exec 4>"$holder_in"
echo "BEGIN IMMEDIATE;" >&4
click_at 607 46 # 新增
xdo type --delay 60 "N0002"
sleep 0.3
xdo mousemove --window "$window" 607 139 click 1 # 確定
# The progress box (titled like every box of the program) shows while the save waits.
progress=""
for _ in $(seq 50); do
    progress="$(xdo search --onlyvisible --name '^Project1$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$progress" ]] && break
    sleep 0.1
done
[[ -n "$progress" ]] || fail "no progress box within 5 s of a save that waits"
# Esc on the box cancels; the lock is held for a minute, so the message that follows within
# seconds is the cancel's.
sleep 0.5
xdo key Escape
message=""
for _ in $(seq 50); do
    message="$(xdo search --onlyvisible --name '^Project1$' 2>/dev/null | grep -vx "$progress" | head -n 1 || true)"
    [[ -n "$message" ]] && break
    sleep 0.1
done
[[ -n "$message" ]] || fail "no message within 5 s of cancelling the save"
xdo key Return
sleep 0.5
no_box "after the cancelled save's message"
exec 4>&-
wait "$holder_pid" 2>/dev/null || true
[[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO = 'N0002';")" == 0 ]] ||
    fail "the cancelled save wrote N0002"
echo "cancelled: a save waiting on a lock"

# The cancel kept the new row as it was: 確定 again saves it, now that the lock is gone.
click_at 607 139 # 確定
saved=""
for _ in $(seq 100); do
    saved="$(sqlite3 "$db" "SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO = 'N0002';" 2>/dev/null || true)"
    [[ "$saved" == 1 ]] && break
    sleep 0.1
done
[[ "$saved" == 1 ]] || fail "確定 after the cancel did not save N0002"
no_box "after saving what the cancel kept"
echo "saved after the cancel: N0002"

# Nothing is unsaved: 離開 ends the program at once, with exit code 0.
click_at 607 202 # 離開
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then fail "the program is still running after 離開"; fi
status=0
wait "$program_pid" || status=$?
program_pid=""
[[ $status -eq 0 ]] || fail "exit code $status"
echo "PASS"
