#!/usr/bin/env bash
# What the run command installs and builds:
#   test_run_needs.sh SOURCE_DIR
# 1. scripts/deps on a machine where nothing is installed (dpkg-query, apt-get and sudo replaced
#    by stand-ins that record what would be installed): the run set holds no test tool (GoogleTest,
#    Xvfb, ImageMagick, strace, a PostgreSQL server, lintian ...), the test set holds them, and
#    every package named exists in the archive (when the machine has package lists).
# 2. scripts/build program in a new build folder with GoogleTest out of reach: it configures, and
#    the build of Project1 (a dry run) compiles nothing of the tests, the test seams, the
#    benchmarks or the package's icons. scripts/build then switches the tests on in that folder.
set -euo pipefail

[[ $# -eq 1 ]] || {
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
}
source_dir="$1"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-run-needs.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# --- 1. The package sets --------------------------------------------------------------------
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
[ "$1" = update ] && exit 0
shift 3 # install -y -q
printf '%s\n' "$@" >"$AX1_TEST_INSTALLED"
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
chmod +x "$work/bin"/*

installs() {
    # $@: the sets; prints the packages scripts/deps would install, one a line
    AX1_TEST_INSTALLED="$work/installed" PATH="$work/bin:$PATH" \
        bash "$source_dir/scripts/deps" "$@" >/dev/null 2>&1 || fail "scripts/deps $* failed"
    sort "$work/installed"
}
run_set="$(installs run)"
test_set="$(installs test)"
bench_set="$(installs bench)"

for tool in libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb imagemagick strace \
    postgresql postgresql-15 odbc-postgresql xdotool dbus-daemon lintian python3-pyatspi \
    libqt6sql6-odbc; do
    ! grep -qx "$tool" <<<"$run_set" || fail "the run set installs $tool"
done
for needed in build-essential cmake qt6-base-dev unixodbc-dev libsqliteodbc odbcinst sqlite3 \
    fonts-noto-cjk; do
    grep -qx "$needed" <<<"$run_set" || fail "the run set lacks $needed"
done
for needed in libgtest-dev xvfb imagemagick strace postgresql odbc-postgresql lintian at-spi2-core \
    python3-pyatspi; do
    grep -qx "$needed" <<<"$test_set" || fail "the test set lacks $needed"
done
! grep -qx libbenchmark-dev <<<"$test_set$bench_set" || fail "libbenchmark-dev is installed, and nothing uses it"
comm -23 <(echo "$run_set") <(echo "$test_set") | grep -q . && fail "the test set lacks part of the run set"
if apt-cache show dpkg >/dev/null 2>&1; then
    for package in $(installs); do
        apt-cache show "$package" >/dev/null 2>&1 || fail "no Debian package named $package"
    done
fi
echo "package sets: run $(wc -l <<<"$run_set"), test $(wc -l <<<"$test_set"), bench $(wc -l <<<"$bench_set")"

# --- 2. The program's build alone -----------------------------------------------------------
# A cmake that records its calls, keeps GoogleTest out of every configure, and only shows what
# a build would run (Ninja's dry run: unlike make's, it needs no file that a step before makes).
command -v ninja >/dev/null || fail "the command ninja is missing"
real_cmake="$(command -v cmake)"
cat >"$work/bin/cmake" <<SH
#!/bin/bash
echo "\$*" >>"$work/cmake-calls"
if [[ "\$1" == --build ]]; then exec "$real_cmake" "\$@" -- -n; fi
if [[ "\${AX1_TEST_NO_GTEST:-0}" == 1 ]]; then set -- "\$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; else set -- "\$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF; fi
exec "$real_cmake" -G Ninja "\$@"
SH
chmod +x "$work/bin/cmake"
build="$work/build"
AX1_TEST_NO_GTEST=1 AX1_BUILD_DIR="$build" PATH="$work/bin:$PATH" \
    bash "$source_dir/scripts/build" program >"$work/program.log" 2>&1 ||
    fail "scripts/build program failed without GoogleTest: $(tail -n 30 "$work/program.log")"
steps="$(grep -E 'Building CXX object|Linking CXX' "$work/program.log" || true)"
grep -q 'Project1\.dir/main\.cpp\.o' <<<"$steps" || fail "the build does not compile Project1's main: $(tail -n 30 "$work/program.log")"
strays="$(grep -E -e '(_seams|_tests|test_common|_bench|bare_window|icon_renditions|_probe|save_child)' \
    <<<"$steps" || true)"
[[ -z "$strays" ]] || fail "the program's build compiles more than the program: $strays"
echo "program build: $(wc -l <<<"$steps") compile steps, none of tests, seams, benchmarks or icons"

: >"$work/cmake-calls"
AX1_BUILD_DIR="$build" PATH="$work/bin:$PATH" bash "$source_dir/scripts/build" >"$work/all.log" 2>&1 ||
    fail "scripts/build failed after the program's build: $(tail -n 30 "$work/all.log")"
grep -q -e '-DAX1_BUILD_TESTS=ON' "$work/cmake-calls" || fail "scripts/build did not switch the tests on"
grep -q 'Linking CXX executable tests/data_tests' "$work/all.log" ||
    fail "scripts/build after it builds no test: $(tail -n 30 "$work/all.log")"
echo "PASS"
