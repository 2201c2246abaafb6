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
