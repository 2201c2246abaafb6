#!/usr/bin/env bash
# docs/postgresql.md followed line by line on a fresh server:
#   test_postgresql_doc.sh SOURCE_DIR SAVE_CHILD
# A new cluster (scripts/pg-test-server, less the role it makes for the tests, so that only the
# superuser is there, as on a new server). The shell blocks of "Pointing AX1 at PostgreSQL" run
# in order as the superuser, with the operator "alice" being the login name this test runs as
# and the package's schema path being the source tree's. The data source is the document's
# block with the test server's address. Then the editor's data layer (save_child: the row set
# opened on "AX1" as the window opens it, a new row appended and saved) works through it as
# that operator, who is no superuser; without BoolsAsChar=0 its refusal names the setting;
# and the schema run again fails whole, leaving the table as it was.
set -euo pipefail

[[ $# -eq 2 ]] || {
    echo "usage: $0 SOURCE_DIR SAVE_CHILD" >&2
    exit 2
}
source_dir="$1"
save_child="$2"
doc="$source_dir/docs/postgresql.md"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in psql createuser createdb odbcinst; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done
me="$(id -un)"
[[ "$me" != postgres ]] || fail "run as another user than postgres (the operator's role is made anew)"

work="$(mktemp -d "${TMPDIR:-/tmp}/ax1-pg-doc.XXXXXX")"
cleanup() {
    bash "$source_dir/scripts/pg-test-server" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
eval "$(bash "$source_dir/scripts/pg-test-server" start "$work/pg")"
port="$AX1_TEST_PG_PORT"
as_superuser() { env PGHOST=127.0.0.1 PGPORT="$port" PGUSER=postgres PGDATABASE=postgres "$@"; }
superuser_query() { as_superuser psql -X -q -t -A -v ON_ERROR_STOP=1 "$@"; }
# The test server makes a superuser role of this login; a new server has none.
superuser_query -c "DROP ROLE \"$me\""

# --- The document's blocks --------------------------------------------------------------------
# The fenced blocks of the section, unindented: "block sh" or "block ini", then their lines.
section="$(awk '/^## Pointing AX1 at PostgreSQL/ { on = 1; next } on && /^### / { exit } on' "$doc")"
[[ -n "$section" ]] || fail "no section \"Pointing AX1 at PostgreSQL\" in $doc"
blocks() {
    # $1: the fence's language; prints the blocks' lines
    awk -v lang="$1" '
        /^[[:space:]]*```/ {
            if (inside) { inside = 0; next }
            sub(/^[[:space:]]*```/, ""); if ($0 == lang) inside = 1; next
        }
        inside { sub(/^[[:space:]]+/, ""); print }' <<<"$section"
}
commands="$(blocks sh)"
ini="$(blocks ini)"
[[ "$(grep -c . <<<"$commands")" -ge 5 ]] || fail "the section has too few commands: $commands"
grep -q '^\[AX1\]' <<<"$ini" || fail "the section has no data source block: $ini"
# The document names the package's schema file, and the source tree's beside it.
grep -q 'psql .*-f /usr/share/ax1-editor/schema/postgresql.sql' <<<"$commands" ||
    fail "the schema command does not name the package's file: $commands"
grep -q '`schema/postgresql.sql`' <<<"$section" || fail "the section does not name the source tree's file"

# --- The administrator's steps, in order ---------------------------------------------------
n=0
while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    n=$((n + 1))
    line="${line//\/usr\/share\/ax1-editor\/schema\//$source_dir/schema/}"
    line="$(sed -e "s/\balice\b/\"$me\"/g" <<<"$line")"
    as_superuser bash -c "$line" >"$work/step.log" 2>&1 ||
        fail "step $n failed: $line: $(cat "$work/step.log")"
    echo "step $n: $line"
done <<<"$commands"
[[ "$(superuser_query -d ax1 -c "SELECT rolsuper FROM pg_roles WHERE rolname = '$me'")" == f ]] ||
    fail "the operator's role is not a plain one"

# --- The operator's data source -------------------------------------------------------------
driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so /usr/lib/*/odbc/psqlodbcw.so; do
    if [[ -f "$candidate" ]]; then driver="$candidate" && break; fi
done
[[ -n "$driver" ]] || fail "the PostgreSQL ODBC driver (odbc-postgresql) is not installed"
mkdir -p "$work/sys" "$work/home"
printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=%s\n' \
    "$driver" >"$work/sys/odbcinst.ini"
sed -e "s/^Servername=.*/Servername=127.0.0.1/" -e "s/^Port=.*/Port=$port/" <<<"$ini" \
    >"$work/odbc.ini"

# A sanitizer build's settings (its suppressions) go with the data layer; nothing else does.
sanitizer_env=()
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS ASAN_SYMBOLIZER_PATH; do
    if [[ -n "${!name:-}" ]]; then sanitizer_env+=("$name=${!name}"); fi
done

operator() {
    # The data layer as the operator, with nothing of the test's PostgreSQL settings.
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" USER="$me" LOGNAME="$me" \
        "${sanitizer_env[@]}" \
        ODBCINI="$work/odbc.ini" ODBCSYSINI="$work/sys" "$@"
}
operator "$save_child" 1 none >"$work/save.out" 2>"$work/save.err" ||
    fail "the data layer could not save through the document's set-up: $(cat "$work/save.err")"
grep -q '^done' "$work/save.out" || fail "the save did not end: $(cat "$work/save.out")"
[[ "$(superuser_query -d ax1 -c 'SELECT order_no FROM g_data1')" == K00000 ]] ||
    fail "the saved row is not in g_data1"
echo "the data layer opened G_DATA1 and saved a row as $me"

# --- Without BoolsAsChar=0: the refusal names it, on both read paths -------------------------
grep -v '^BoolsAsChar=' "$work/odbc.ini" >"$work/no-bools.ini"
for native in 1 0; do
    status=0
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" USER="$me" LOGNAME="$me" \
        "${sanitizer_env[@]}" \
        ODBCINI="$work/no-bools.ini" ODBCSYSINI="$work/sys" AX1_NATIVE_READ="$native" \
        "$save_child" 1 none >/dev/null 2>"$work/save.err" || status=$?
    [[ $status -ne 0 ]] || fail "a data source without BoolsAsChar=0 was taken (AX1_NATIVE_READ=$native)"
    grep -q "Type mismatch for field '.*'.*BoolsAsChar=0" "$work/save.err" ||
        fail "the refusal does not name BoolsAsChar=0 (AX1_NATIVE_READ=$native): $(cat "$work/save.err")"
done
echo "without BoolsAsChar=0: $(sed 's/^save_child: //' "$work/save.err")"

# --- The schema run again: refused whole ----------------------------------------------------
schema_line="$(grep -m 1 -- '-f /usr/share/ax1-editor/schema/postgresql.sql' <<<"$commands")"
schema_line="${schema_line//\/usr\/share\/ax1-editor\/schema\//$source_dir/schema/}"
! as_superuser bash -c "$schema_line" >"$work/again.log" 2>&1 ||
    fail "the schema ran again without an error: $(cat "$work/again.log")"
[[ "$(superuser_query -d ax1 -c 'SELECT count(*) FROM g_data1')" == 1 ]] ||
    fail "the failed run changed the table"
echo "PASS"
