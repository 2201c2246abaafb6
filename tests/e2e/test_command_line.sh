#!/usr/bin/env bash
# Project1's command line, as a user types it:
#   test_command_line.sh PROJECT1 VERSION
# --help and --version (and -h, -v) print and exit 0 with no display at all; without a display,
# with a display no server answers on, and with a platform Qt does not have, the program writes
# one line of its own on stderr and exits 1; an argument it does not know gives one line and 2;
# Qt's own options reach Qt (-platform starts it without a display, -style is judged by Qt).
set -euo pipefail

[[ $# -eq 2 ]] || {
    echo "usage: $0 PROJECT1 VERSION" >&2
    exit 2
}
program="$1"
version="$2"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-command-line.XXXXXX")"
program_pid=""
cleanup() {
    if [[ -n "$program_pid" ]]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/odbc"
chmod 700 "$work/runtime"
: >"$work/odbc/odbcinst.ini"

# No display, no platform, an ODBC configuration with no data source, no session bus.
base=(PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work" XDG_RUNTIME_DIR="$work/runtime"
    ODBCINI="$work/odbc/odbc.ini" ODBCSYSINI="$work/odbc" DBUS_SESSION_BUS_ADDRESS=disabled:)

run() {
    # $1: extra environment (words), the rest: arguments; sets status, out, err
    local extra
    read -r -a extra <<<"$1"
    shift
    status=0
    timeout 20 env -i "${base[@]}" "${extra[@]}" "$program" "$@" >"$work/out" 2>"$work/err" ||
        status=$?
    out="$(cat "$work/out")"
    err="$(cat "$work/err")"
}

# --- Help and version: exit 0, on stdout, with no display -------------------------------------
for option in --help -h; do
    run "" "$option"
    [[ $status -eq 0 ]] || fail "$option: exit status $status: $err"
    [[ -z "$err" ]] || fail "$option wrote on stderr: $err"
    grep -q '^Usage: Project1' <<<"$out" || fail "$option printed no usage: $out"
    for word in --help --version -platform -style; do
        grep -q -- "$word" <<<"$out" || fail "$option does not name $word: $out"
    done
done
for option in --version -v; do
    run "" "$option"
    [[ $status -eq 0 && "$out" == "Project1 $version" && -z "$err" ]] ||
        fail "$option: status $status, stdout '$out', stderr '$err'"
done
# A Qt option before it changes nothing.
run "" -style Fusion --version
[[ $status -eq 0 && "$out" == "Project1 $version" ]] || fail "-style Fusion --version: status $status, '$out'"
echo "--help, -h, --version, -v: printed, exit 0"

# --- No window to be had: one line of the program's own, exit 1 -----------------------------
one_line_of_ours() {
    # $1: what was tried, $2: a pattern the line holds
    [[ $status -eq 1 ]] || fail "$1: exit status $status, not 1: $err"
    [[ -z "$out" ]] || fail "$1 wrote on stdout: $out"
    [[ "$(wc -l <"$work/err")" -eq 1 ]] || fail "$1: not one line on stderr: $err"
    [[ "$err" == "Project1: "* ]] || fail "$1: the line is not the program's own: $err"
    grep -q -- "$2" <<<"$err" || fail "$1: the line does not say '$2': $err"
}
run ""
one_line_of_ours "no display" "DISPLAY"
# A display number no X server of this machine has.
free_display=""
for n in $(seq 901 999); do
    if [[ ! -e "/tmp/.X11-unix/X$n" && ! -e "/tmp/.X$n-lock" ]]; then free_display=":$n" && break; fi
done
run "DISPLAY=$free_display"
one_line_of_ours "a display no server answers on" "$free_display"
run "" -platform no-such-platform
one_line_of_ours "a platform Qt does not have" "no-such-platform"
# Qt's "-reverse" is not taken for "-r -e -v ...": no version, the display is still missing.
run "" -reverse
one_line_of_ours "-reverse without a display" "DISPLAY"
echo "no display, no server, no such platform: one line, exit 1"

# --- Arguments: Qt's own go to Qt, any other is refused ---------------------------------------
run "QT_QPA_PLATFORM=offscreen" --no-such-option
[[ $status -eq 2 ]] || fail "--no-such-option: exit status $status, not 2: $err"
grep -qx 'Project1: unknown argument "--no-such-option" (Project1 --help lists the options)' \
    "$work/err" || fail "--no-such-option: $err"
# -platform given on the command line starts it without a display; a style Qt does not have is
# reported by Qt itself, so the option reached it. The window then stays up (its data source is
# missing, which its error box tells) until it is ended here.
env -i "${base[@]}" "$program" -platform offscreen -style no-such-style >"$work/out" 2>"$work/err" &
program_pid=$!
for _ in $(seq 100); do
    grep -q "no-such-style" "$work/err" && break
    kill -0 "$program_pid" 2>/dev/null || fail "-platform offscreen: the program ended: $(cat "$work/err")"
    sleep 0.1
done
grep -q "invalid style override 'no-such-style'" "$work/err" ||
    fail "Qt did not get -style: $(cat "$work/err")"
sleep 0.5
kill -0 "$program_pid" 2>/dev/null || fail "-platform offscreen: the program ended: $(cat "$work/err")"
! grep -q "unknown argument" "$work/err" || fail "a Qt option was refused: $(cat "$work/err")"
kill -TERM "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
echo "Qt's options: -platform and -style reach Qt; another argument: one line, exit 2"
echo "PASS"
