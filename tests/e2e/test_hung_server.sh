#!/usr/bin/env bash
# Project1 under a private X server against a PostgreSQL server that stops answering: every
# process of the server stopped (SIGSTOP), so its connections stay open and nothing comes back,
# as a hung host or a stalled network path looks to a client.
#   test_hung_server.sh PROJECT1 SCHEMA_SQL X_PING PG_TEST_SERVER OUT_DIR
#
# Throughout, the window must answer a window manager's ping (_NET_WM_PING, timed by x_ping)
# within 50 ms. On one run of the program:
#   - F5 with the server stopped: Esc in the progress box of the check before the refresh ends
#     it within the cancel's bound;
#   - a save waiting for a row another session holds, the server then stopped: Esc in the
#     progress box ends the wait within the cancel's bound, with a message, the change kept;
#   - F5 and 確定 against the stopped server end within the connect's bound, with a message;
#   - 離開 and the window's close box while a save's progress box shows ask first; No goes on,
#     Yes ends the program within a few seconds.
# The table then holds what it held: nothing of a save that said it was cancelled or failed.
# On a second run, on a table of 10^6 rows, the server stopped while the rest of the rows is
# still being read: 離開 closes the window at once and the program ends within a few seconds.
# On a failure the screen is kept in OUT_DIR.
set -euo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 5 ]] || {
    echo "usage: $0 PROJECT1 SCHEMA_SQL X_PING PG_TEST_SERVER OUT_DIR" >&2
    exit 2
}
program="$1"
schema="$2"
x_ping="$3"
pg_server="$4"
out="$5"

# The bounds checked: the window's answer to a ping, and the program's end after its last word.
readonly ping_limit_ms=50
readonly end_limit_s=5

source "$(dirname "${BASH_SOURCE[0]}")/../common/x_session.sh"
x_session_init hung "$out/hung-server-failure.png"

pg_dir=""
holder_pid=""
ping_pid=""
cleanup() {
    if [[ -n "$ping_pid" ]]; then kill "$ping_pid" 2>/dev/null || true; fi
    if [[ -n "$holder_pid" ]]; then kill "$holder_pid" 2>/dev/null || true; fi
    # The server is let go on first (the stop does so too) and removed with its folder.
    if [[ -n "$pg_dir" ]]; then bash "$pg_server" stop "$pg_dir" >/dev/null 2>&1 || true; fi
    x_session_cleanup
}
trap cleanup EXIT

for tool in Xvfb xdotool psql setsid dbus-daemon; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done
[[ -x "$program" ]] || fail "no program at $program"
[[ -x "$x_ping" ]] || fail "no x_ping at $x_ping"

# --- The server and the data source ----------------------------------------------------------
pg_dir="$work/pg"
eval "$(bash "$pg_server" start "$pg_dir")"
sql() {
    psql -X -q -At -h "$AX1_TEST_PG_HOST" -p "$AX1_TEST_PG_PORT" -U "$AX1_TEST_PG_USER" \
        -d postgres -v ON_ERROR_STOP=1 "$@"
}
freeze() { bash "$pg_server" freeze "$pg_dir"; }
thaw() { bash "$pg_server" thaw "$pg_dir"; }
sql -f "$schema"
sql -c "INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A0001', 'SUS304'), ('A0002', 'SUS316')"

driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so /usr/lib/*/odbc/psqlodbcw.so \
    /usr/lib/odbc/psqlodbcw.so; do
    if [[ -f "$candidate" ]]; then driver="$candidate" && break; fi
done
[[ -n "$driver" ]] || fail "the PostgreSQL ODBC driver (odbc-postgresql) is not installed"
mkdir -p "$work/odbc" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=%s\n' \
    "$driver" >"$work/odbc/odbcinst.ini"
# A connect waits 3 s for the server (libpq's connect_timeout), so that a connect to the stopped
# server gives up soon.
printf '[AX1]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%s\nUsername=%s\nDatabase=postgres\nBoolsAsChar=0\npqopt=connect_timeout=3\n' \
    "$AX1_TEST_PG_HOST" "$AX1_TEST_PG_PORT" "$AX1_TEST_PG_USER" >"$work/odbc/odbc.ini"

start_xvfb
start_session_bus

xdo() { DISPLAY="$display" xdotool "$@"; }
click_at() { xdo mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
boxes() { window_ids '^Project1$'; }
now_ms() { date +%s%3N; }

start_program() {
    program_log="$work/program-$1.log"
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" DISPLAY="$display" \
        DBUS_SESSION_BUS_ADDRESS="$session_bus" \
        XDG_RUNTIME_DIR="$work/runtime" ODBCINI="$work/odbc/odbc.ini" ODBCSYSINI="$work/odbc" \
        "${sanitizer_vars[@]}" setsid "$program" >"$program_log" 2>&1 &
    program_pid=$!
    wait_for_form1 30
    window="$(window_ids '^Form1$' | head -n 1)"
}

# The window's answers to pings from now until ping_check.
ping_start() {
    DISPLAY="$display" "$x_ping" watch "$window" >"$work/ping.out" &
    ping_pid=$!
}
ping_check() {
    kill -TERM "$ping_pid" 2>/dev/null || true
    wait "$ping_pid" || true
    ping_pid=""
    local line slowest
    line="$(cat "$work/ping.out")"
    echo "  $1: $line"
    [[ "$line" =~ slowest_ms=([0-9]+)\. ]] || fail "$1: x_ping printed '$line'"
    slowest="${BASH_REMATCH[1]}"
    [[ "$line" =~ pings=([0-9]+) && ${BASH_REMATCH[1]} -gt 0 ]] || fail "$1: no ping answered"
    ((slowest < ping_limit_ms)) || fail "$1: the window took $slowest ms to answer a ping"
}

# Waits up to $2 s for a box other than $1 (a box id, or ""), and prints its id.
box_other_than() {
    local skip="$1" limit="$2" b
    for _ in $(seq $((limit * 10))); do
        for b in $(boxes); do
            if [[ "$b" != "$skip" ]]; then
                echo "$b"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
no_box() { [[ -z "$(boxes)" ]] || fail "a box still shows $1"; }
# The program ends within the bound of its last step ($1 s).
expect_end() {
    local limit="$1" _
    for _ in $(seq $((limit * 10))); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program still runs $limit s after $2"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=""
    [[ $status -eq 0 ]] || fail "exit code $status after $2"
}

grade_of() { sql -c "SELECT GRADE FROM G_DATA1 WHERE ORDER_NO = '$1'"; }
# The screen at a step, where AX1_E2E_SHOTS names a folder for it (to look at by hand).
shot() {
    [[ -n "${AX1_E2E_SHOTS:-}" ]] || return 0
    DISPLAY="$display" import -window root "$AX1_E2E_SHOTS/${1// /-}.png" 2>/dev/null || true
}

# --- One run: a save, refreshes and the close against the stopped server ------------------------
start_program saves
sleep 1
no_box "after the start"

# F5 and 確定 against the stopped server: the liveness check's bound, then the connect's. With
# "ask", F5 first asks whether to drop what is unsaved: Yes.
refresh_or_save() {
    local what="$1" key="$2" cancel="$3" limit="$4" ask="${5:-}"
    ping_start
    local started
    started="$(now_ms)"
    if [[ "$key" == F5 ]]; then
        click_at 450 420 # the window's free area, so that the key goes to it
        xdo key F5
    else
        xdo mousemove --window "$window" 607 139 click 1
    fi
    local first question=""
    if [[ "$ask" == ask ]]; then
        question="$(box_other_than "" 5)" || fail "$what: no question within 5 s"
        sleep 0.3
        xdo key Tab space # from No (the default) to Yes
        started="$(now_ms)"
    fi
    first="$(box_other_than "$question" 5)" || fail "$what: no box within 5 s"
    if [[ "$cancel" == cancel ]]; then
        sleep 0.3
        xdo key Escape
        started="$(now_ms)"
    fi
    box_other_than "$first" "$limit" >/dev/null || fail "$what: no message within $limit s"
    echo "  $what: its message after $(($(now_ms) - started)) ms"
    shot "$what"
    ping_check "$what"
    xdo key Return
    sleep 0.5
    no_box "after $what"
}

# F5 on a connection the stopped server holds: Esc in the box of the liveness check ends it
# within the cancel's bound (the connection is dropped).
freeze
refresh_or_save "F5 cancelled against the stopped server" F5 cancel 5
thaw

# Another session holds the first row; a change of it waits for that lock in the save's check.
holder_in="$work/holder.fifo"
mkfifo "$holder_in"
sql <"$holder_in" >/dev/null &
holder_pid=$!
exec 4>"$holder_in"
echo "BEGIN; SELECT 1 FROM G_DATA1 WHERE ORDER_NO = 'A0001' FOR UPDATE;" >&4
sleep 0.5

click_at 94 122 # into GRADE
xdo type --delay 60 "X"
sleep 0.3
ping_start
xdo mousemove --window "$window" 607 139 click 1 # 確定
progress="$(box_other_than "" 5)" || fail "no progress box within 5 s of a save that waits"
sleep 0.3
freeze
sleep 0.5
asked="$(now_ms)"
xdo key Escape
message="$(box_other_than "$progress" 6)" || fail "the cancelled save gave no message within 6 s"
echo "  the cancelled save's message after $(($(now_ms) - asked)) ms"
shot "the cancelled save"
ping_check "the save cancelled against the stopped server"
xdo key Return
sleep 0.5
no_box "after the cancelled save's message"

# The cancelled save kept the change typed: F5 asks first.
refresh_or_save "F5 against the stopped server" F5 wait 12 ask
click_at 94 122
xdo type --delay 60 "Y"
sleep 0.3
refresh_or_save "確定 against the stopped server" save wait 12

# 離開 and the close box while a save's progress box shows, the server stopped (the save waits
# for the row the other session holds): each asks; No goes on waiting, Yes ends the program.
thaw
ping_start
xdo mousemove --window "$window" 607 139 click 1 # 確定: the change typed last is still pending
progress="$(box_other_than "" 5)" || fail "no progress box within 5 s of the save"
freeze
sleep 0.3
click_at 607 202 # 離開
question="$(box_other_than "$progress" 3)" || fail "no question within 3 s of 離開"
xdo key Return # No, the default
sleep 0.5
[[ -n "$(window_ids '^Form1$')" ]] || fail "the window went on No"
DISPLAY="$display" "$x_ping" close "$window"
box_other_than "$progress" 3 >/dev/null || fail "no question within 3 s of the close box"
sleep 0.3
xdo key Tab space # from No (the default) to Yes
answered="$(now_ms)"
for _ in $(seq 40); do
    [[ -n "$(window_ids '^Form1$')" ]] || break
    sleep 0.1
done
[[ -z "$(window_ids '^Form1$')" ]] || fail "the window still shows 4 s after the quit's Yes"
ping_check "離開 and the close during the save's progress box"
expect_end "$end_limit_s" "the quit's Yes"
echo "  ended $(($(now_ms) - answered)) ms after the quit's Yes"

thaw
exec 4>&-
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
[[ "$(grade_of A0001)" == SUS304 ]] || fail "A0001's GRADE is '$(grade_of A0001)'"
echo "cancelled, failed and quit: nothing written"

# --- A second run: 離開 while the rest of 10^6 rows is read -----------------------------------------
sql -c "INSERT INTO G_DATA1 (ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, SCRIP)
        SELECT 'B' || i, 'SUS' || (i % 1000), 'L' || (i % 97), '' || (i % 500),
               TIMESTAMP '2024-01-01' + i * INTERVAL '1 minute', 'note ' || i
        FROM generate_series(1, 1000000) AS i"
start_program read
freeze
ping_start
sleep 1
# Nothing is unsaved: 離開 asks nothing.
click_at 607 202 # 離開
asked="$(now_ms)"
for _ in $(seq 10); do
    [[ -n "$(window_ids '^Form1$')" ]] || break
    sleep 0.1
done
[[ -z "$(window_ids '^Form1$')" ]] || fail "the window still shows 1 s after 離開"
ping_check "離開 during the read"
expect_end "$end_limit_s" "離開 during the read"
echo "  ended $(($(now_ms) - asked)) ms after 離開"
thaw
echo "PASS"
