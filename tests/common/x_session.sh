# Shared by the shell tests that start Project1 under an X server of their own (sourced).
#
#   x_session_init NAME FAILURE_PNG   a scratch folder in $work, removed at exit with the program
#                                     ($program_pid, a session of its own) and the X server
#   fail MESSAGE                      reports, keeps a screenshot in FAILURE_PNG, prints
#                                     $program_log when set, and exits 1
#   start_xvfb                        a private Xvfb on the first free display, in $display
#   start_session_bus                 a private D-Bus session bus, its address in $session_bus,
#                                     for the program's environment: with none, the program
#                                     would autolaunch one (dbus-launch, where dbus-x11 is
#                                     installed) that outlives it; with the caller's, it would
#                                     reach into the caller's desktop session
#   sanitizer_vars                    the sanitizer options of a sanitizer build, as VAR=value
#                                     words for env -i, so they reach the program too
# With the program started as $program_pid (a session of its own, its output in $program_log):
#   wait_for_form1 SECONDS            until its window "Form1" shows
#   expect_open FILE                  until it holds FILE open, with no error box shown
#   stop_program                      quits through its button: exit code 0, nothing of its
#                                     session left behind, the window gone

x_session_init() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-$1.XXXXXX")"
    failure_png="$2"
    xvfb_pid=""
    bus_pid=""
    session_bus=""
    program_pid=""
    display=""
    program_log=""
    trap x_session_cleanup EXIT
    sanitizer_vars=()
    local var
    for var in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS ASAN_SYMBOLIZER_PATH; do
        if [[ -n "${!var:-}" ]]; then sanitizer_vars+=("$var=${!var}"); fi
    done
}

fail() {
    echo "FAIL: $*" >&2
    if [[ -n "$display" ]] && command -v import >/dev/null; then
        DISPLAY="$display" import -window root "$failure_png" 2>/dev/null &&
            echo "screen at the failure: $failure_png" >&2
    fi
    if [[ -n "$program_log" && -f "$program_log" ]]; then
        echo "--- program output" >&2
        cat "$program_log" >&2
    fi
    exit 1
}

x_session_cleanup() {
    # The program runs in a session of its own: end it and whatever it started.
    if [[ -n "$program_pid" ]]; then kill -KILL -- "-$program_pid" 2>/dev/null || true; fi
    # The bus runs in a session of its own too, with any service it started.
    if [[ -n "$bus_pid" ]]; then
        kill -TERM -- "-$bus_pid" 2>/dev/null || true
        wait "$bus_pid" 2>/dev/null || true
    fi
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

start_xvfb() {
    # -displayfd: Xvfb takes the first free display itself and tells its number.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    [[ -s "$work/display" ]] || fail "Xvfb gave no display number"
    display=":$(tr -d '[:space:]' <"$work/display")"
}

start_session_bus() {
    command -v dbus-daemon >/dev/null ||
        fail "the command dbus-daemon is missing (Debian package dbus-daemon)"
    # setsid execs (a background job leads no process group), so $! is the daemon, leading a
    # session of its own that the clean-up ends whole.
    setsid dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" \
        2>"$work/dbus.log" &
    bus_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$work/bus-address" ]] && break
        kill -0 "$bus_pid" 2>/dev/null || fail "dbus-daemon did not start: $(cat "$work/dbus.log")"
        sleep 0.05
    done
    session_bus="$(head -n 1 "$work/bus-address")"
    [[ -n "$session_bus" ]] || fail "dbus-daemon gave no address"
}

window_ids() { DISPLAY="$display" xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }

wait_for_form1() {
    local _
    for _ in $(seq $(($1 * 10))); do
        [[ -n "$(window_ids '^Form1$')" ]] && return 0
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window showed"
        sleep 0.1
    done
    fail "no window Form1 within $1 s"
}

expect_no_error_box() {
    # Every box of the program is titled with the application title.
    [[ -z "$(window_ids '^Project1$')" ]] ||
        fail "the program shows an error box"
}

expect_open() {
    # $1: the database file the running program must have open.
    local fd
    local want
    want="$(readlink -f "$1")"
    for _ in $(seq 150); do
        for fd in "/proc/$program_pid/fd/"*; do
            if [[ "$(readlink "$fd" 2>/dev/null)" == "$want" ]]; then
                # An error of the first read would follow the opening at once.
                sleep 0.5
                expect_no_error_box
                return 0
            fi
        done
        expect_no_error_box
        sleep 0.1
    done
    fail "Project1 never opened $want"
}

stop_program() {
    # The quit button: the focus starts on the first button and "離開" is the sixth in tab
    # order. If the keys do not end the program, it is ended with SIGTERM.
    local status
    DISPLAY="$display" xdotool key --delay 100 Tab Tab Tab Tab Tab space 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$program_pid" 2>/dev/null; then
        echo "note: Project1 did not end on its quit button; ending it with SIGTERM"
        kill -TERM "$program_pid"
        wait "$program_pid" || true
    else
        status=0
        wait "$program_pid" || status=$?
        [[ $status -eq 0 ]] || fail "Project1 ended with exit code $status"
    fi
    # Nothing of the session may outlive the program (a set-up step left running, a child).
    local left
    for _ in $(seq 20); do
        left="$(ps -e -o sid=,pid=,args= | awk -v s="$program_pid" '$1 == s')"
        [[ -z "$left" ]] && break
        sleep 0.1
    done
    [[ -z "$left" ]] || fail "processes left behind: $left"
    program_pid=""
    [[ -z "$(window_ids '^Form1$')" ]] || fail "the window Form1 is still shown"
}
