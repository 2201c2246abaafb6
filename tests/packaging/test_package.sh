#!/usr/bin/env bash
# The Debian package, end to end:
#   test_package.sh BUILD_DIR APP_ID LAUNCHER
# builds it with cpack from the (already built) build tree, checks its control fields and its
# contents, runs lintian on it (no error, no warning, and none of its hardening notes), validates
# the desktop entry and the AppStream metadata, unpacks it into a temporary
# root and starts the unpacked launcher under a private Xvfb as a user with no ODBC
# configuration at all, until the window "Form1" is up on the embedded default database. Then
# twice more: a second start keeps the database and the data source as they are, and a user who
# has a data source AX1 of their own gets the program on it, with the file left untouched.
set -euo pipefail

[[ $# -eq 3 ]] || {
    echo "usage: $0 BUILD_DIR APP_ID LAUNCHER" >&2
    exit 2
}
build="$1"
app_id="$2"
launcher="$3"

source "$(dirname "${BASH_SOURCE[0]}")/../common/x_session.sh"
# What the screen showed at a failure, for the one who reads it.
x_session_init package "$build/packaging-test-failure.png"

for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli Xvfb xdotool sqlite3 odbcinst \
    setsid dbus-daemon; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done

# --- Build the package ------------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
shopt -s nullglob
debs=("$work/out"/ax1-editor_*.deb)
shopt -u nullglob
[[ ${#debs[@]} -eq 1 ]] || fail "expected one ax1-editor_*.deb, found: ${debs[*]:-none}"
deb="${debs[0]}"
echo "built $(basename "$deb")"

# --- Lintian ----------------------------------------------------------------------------------
# Every error and warning fails, and so do the notes that a hardening flag is missing (lintian
# gives those as information only). Lintian warns when run as root, which says nothing of the
# package.
status=0
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
# (1: tags found, which the lines below judge; anything else: lintian did not run through.)
[[ $status -le 1 ]] || fail "lintian failed (status $status): $(cat "$work/lintian.log")"
if [[ "${AX1_PACKAGE_SANITIZED:-0}" == 1 ]]; then
    # A sanitizer build (never shipped): its flags leave out fortification and keep .comment.
    sed -i -e '/ hardening-no-fortify-functions /d' -e '/ binary-has-unneeded-section /d' \
        "$work/lintian.log"
fi
! grep -q -e '^[EW]: ' -e '^I: [^ ]* hardening-' "$work/lintian.log" ||
    fail "lintian found faults in the package: $(grep -v '^running with root' "$work/lintian.log")"
echo "lintian: no error, no warning, no missing hardening ($(grep -c '^I: ' "$work/lintian.log" || true) notes)"

# --- Control fields ---------------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == ax1-editor ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+ ]] || fail "Version is '$(field Version)'"
[[ -n "$(field Maintainer)" && -n "$(field Description)" && -n "$(field Section)" ]] ||
    fail "Maintainer, Description or Section is empty"

# The names of a relation field, without version constraints; alternatives count each.
relation_names() { field "$1" | tr -s ',|' '\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d'; }
depends="$(relation_names Depends)"
for package in libqt6widgets6 libqt6gui6 libqt6core6 libodbc2 odbcinst libsqliteodbc sqlite3 \
    fonts-noto-cjk fonts-dejavu-core; do
    grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(field Depends)"
done
grep -qx odbc-postgresql <<<"$(relation_names Suggests)" ||
    fail "Suggests lacks odbc-postgresql: $(field Suggests)"
# Every package named must exist in the archive this machine installs from (when the machine
# has package lists at all).
if apt-cache show dpkg >/dev/null 2>&1; then
    for package in $depends $(relation_names Suggests); do
        apt-cache show "$package" >/dev/null 2>&1 || fail "no Debian package named $package"
    done
fi

# --- Contents ---------------------------------------------------------------------------------
dpkg-deb --contents "$deb" >"$work/contents"
has() {
    # $1: mode prefix ("-rwx" for executables, "-rw" for files), $2: path inside the package
    awk -v p="./$2" -v m="$1" '$NF == p && index($1, m) == 1 { found = 1 } END { exit !found }' \
        "$work/contents" || fail "the package lacks $2 (mode $1...): $(cat "$work/contents")"
}
has -rwx usr/bin/Project1
has -rwx "usr/bin/$launcher"
has -rwx usr/share/ax1-editor/scripts/setup-ax1
has -rw usr/share/ax1-editor/schema/sqlite.sql
has -rw "usr/share/applications/$app_id.desktop"
has -rw "usr/share/metainfo/$app_id.metainfo.xml"
for size in 32x32 64x64 128x128; do has -rw "usr/share/icons/hicolor/$size/apps/$app_id.png"; done
has -rw "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
has -rw usr/share/doc/ax1-editor/copyright
has -rw usr/share/doc/ax1-editor/changelog.gz
has -rw usr/share/man/man1/Project1.1.gz
has -rw "usr/share/man/man1/$launcher.1.gz"
# Everything lies under /usr, nothing under /usr/local or a path of the build machine.
stray="$(awk '{ print $NF }' "$work/contents" | grep -v -e '^\./$' -e '^\./usr/' -e '^\./usr$' || true)"
[[ -z "$stray" ]] || fail "files outside /usr: $stray"
! grep -q '\./usr/local/' "$work/contents" || fail "files under /usr/local"

# --- Unpack, validate -------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate refused the metainfo"
# validate-tree also checks that the launchable desktop entry is there.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree refused the tree"

desktop_key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
# The program speaks Traditional Chinese: its entry and its metadata do too.
for key in 'Name[zh_TW]' 'Comment[zh_TW]'; do
    [[ -n "$(desktop_key "${key/[/\\[}")" ]] || fail "the desktop entry has no $key"
done
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
for element in name summary; do
    grep -q "<$element xml:lang=\"zh_TW\">" "$metainfo" || fail "the metainfo has no zh_TW $element"
done
# An address is named only when it is real (one given to the build); none by default.
! grep -q -e '<url' -e '<image' "$metainfo" || fail "the metainfo names addresses: $(grep -e '<url' -e '<image' "$metainfo")"
# Each manual page reads without a warning of man's and names the options and variables.
for page in Project1 "$launcher"; do
    # (Without its bold and underline, which man writes as characters struck over.)
    man --warnings -E UTF-8 -l -Tutf8 "$root/usr/share/man/man1/$page.1.gz" 2>"$work/$page.warnings" |
        sed 's/.\x08//g' >"$work/$page.txt" ||
        fail "man could not show the page of $page: $(cat "$work/$page.warnings")"
    [[ ! -s "$work/$page.warnings" ]] || fail "the page of $page warns: $(cat "$work/$page.warnings")"
done
for word in --help --version -platform -style DISPLAY ODBCINI '~/.odbc.ini'; do
    grep -qF -- "$word" "$work/Project1.txt" || fail "the page of Project1 does not name $word"
done
for word in XDG_DATA_HOME ODBCINI setup-ax1 ax1.db; do
    grep -qF -- "$word" "$work/$launcher.txt" || fail "the page of $launcher does not name $word"
done
grep -qx 'Categories=Office;Database;' "$desktop" || fail "Categories is not Office;Database;"
exec_cmd="$(desktop_key Exec)"
[[ "${exec_cmd%% *}" == "$launcher" ]] || fail "Exec= runs '$exec_cmd', not $launcher"
icon="$(desktop_key Icon)"
[[ -f "$root/usr/share/icons/hicolor/32x32/apps/$icon.png" &&
    -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] ||
    fail "Icon=$icon names no installed icon"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3*256+$4, $7*256+$8 }'; }
for size in 32 64 128; do
    got="$(png_size "$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png")"
    [[ "$got" == "${size}x$size" ]] || fail "the ${size}x$size icon is $got"
done

# --- A private X server and session bus ---------------------------------------------------------
start_xvfb
start_session_bus

# --- A user with no ODBC configuration --------------------------------------------------------
# unixODBC reads the user data sources from the account's passwd home, whatever HOME says; the
# test points ODBCINI and ODBCSYSINI into its own folder. The system folder holds only an
# odbcinst.ini naming the driver "SQLite3" by its full path: that is what the package's
# dependency libsqliteodbc registers on a real system, and a private copy keeps this machine's
# own /etc configuration (a system DSN "AX1", another driver list) out of the result.
driver="$(dpkg -L libsqliteodbc 2>/dev/null | grep '/libsqlite3odbc\.so$' | head -n 1 || true)"
[[ -n "$driver" && -f "$driver" ]] || fail "the SQLite3 ODBC driver (libsqliteodbc) is not installed"

# The file unixODBC would use without ODBCINI must stay as it is.
account_ini="$(getent passwd "$(id -u)" | cut -d: -f6)/.odbc.ini"
account_ini_before="$(sha256sum "$account_ini" 2>/dev/null || echo absent)"

new_user() {
    # $1: a folder for the user; sets the user_* variables.
    user_dir="$1"
    mkdir -p "$user_dir/home" "$user_dir/data" "$user_dir/config" "$user_dir/odbc" \
        "$user_dir/runtime"
    chmod 700 "$user_dir/runtime"
    printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n' "$driver" \
        "$driver" >"$user_dir/odbc/odbcinst.ini"
    user_ini="$user_dir/odbc/odbc.ini"
    user_db="$user_dir/data/ax1-editor/ax1.db"
    user_env
}

user_env() {
    user_vars=(PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$user_dir/home"
        USER="$(id -un)" LOGNAME="$(id -un)" DISPLAY="$display"
        DBUS_SESSION_BUS_ADDRESS="$session_bus"
        XDG_DATA_HOME="$user_dir/data" XDG_CONFIG_HOME="$user_dir/config"
        XDG_RUNTIME_DIR="$user_dir/runtime" XDG_CACHE_HOME="$user_dir/cache"
        ODBCINI="$user_ini" ODBCSYSINI="$user_dir/odbc")
    # The options of a sanitizer build (scripts/test-sanitize) reach the program as well.
    user_vars+=("${sanitizer_vars[@]}")
}

as_user() { env -i "${user_vars[@]}" "$@"; }

start_program() {
    # Starts the unpacked launcher in a session of its own; it becomes Project1 through exec,
    # so $! is the program (env and setsid exec too: a background job leads no process group).
    program_log="$user_dir/launcher.log"
    env -i "${user_vars[@]}" setsid "$root/usr/bin/$launcher" >"$program_log" 2>&1 &
    program_pid=$!

    wait_for_form1 60
    local exe
    exe="$(readlink -f "/proc/$program_pid/exe")"
    [[ "$exe" == "$(readlink -f "$root/usr/bin/Project1")" ]] ||
        fail "the launcher started $exe, not the unpacked Project1"
}

# --- The launcher's arguments go to the program; its version needs no set-up -----------------
new_user "$work/asks for the version"
version="$(as_user "$root/usr/bin/$launcher" --version)" || fail "$launcher --version failed"
[[ "$version" == "Project1 $(field Version)" ]] || fail "$launcher --version printed '$version'"
[[ ! -e "$user_ini" && ! -e "$user_db" ]] || fail "$launcher --version ran the set-up"

# --- First start: the embedded default is made and used ---------------------------------------
new_user "$work/a fresh user"  # a blank in every path of the user
[[ ! -e "$user_ini" ]] || fail "the test user already has an odbc.ini"
start_program
[[ -s "$user_db" ]] || fail "no database at $user_db"
rows="$(sqlite3 "$user_db" 'SELECT COUNT(*) FROM G_DATA1')"
[[ "$rows" -gt 0 ]] || fail "G_DATA1 has no sample rows"
dsn="$(as_user odbcinst -q -s -n AX1)" || fail "no data source AX1 was registered"
grep -qx 'Driver=SQLite3' <<<"$dsn" || fail "AX1 does not use the driver SQLite3: $dsn"
grep -qx "Database=$user_db" <<<"$dsn" || fail "AX1 does not name $user_db: $dsn"
grep -q '^\[AX1\]' "$user_ini" || fail "AX1 is not in the user's ODBCINI"
expect_open "$user_db"
stop_program
echo "first start: window Form1 on $rows sample rows of the embedded database"

# --- Second start: what exists is kept --------------------------------------------------------
sqlite3 "$user_db" "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('KEEP-ME')"
ini_before="$(sha256sum <"$user_ini")"
start_program
expect_open "$user_db"
stop_program
[[ "$(sqlite3 "$user_db" "SELECT COUNT(*) FROM G_DATA1 WHERE ORDER_NO = 'KEEP-ME'")" == 1 ]] ||
    fail "the second start did not keep the database"
[[ "$(sha256sum <"$user_ini")" == "$ini_before" ]] || fail "the second start changed odbc.ini"
echo "second start: database and data source kept"

# --- A user with a data source AX1 of their own -----------------------------------------------
new_user "$work/own"
own_db="$user_dir/own.db"
sqlite3 "$own_db" <"$root/usr/share/ax1-editor/schema/sqlite.sql"
sqlite3 "$own_db" "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('MINE')"
printf '[AX1]\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nTimeout=5000\n' "$own_db" >"$user_ini"
ini_before="$(sha256sum <"$user_ini")"
start_program
expect_open "$own_db"
stop_program
[[ "$(sha256sum <"$user_ini")" == "$ini_before" ]] || fail "the user's own AX1 was changed"
echo "own data source: left as it was, and the program used it"

account_ini_after="$(sha256sum "$account_ini" 2>/dev/null || echo absent)"
[[ "$account_ini_after" == "$account_ini_before" ]] || fail "the account's own $account_ini changed"
echo "PASS"
