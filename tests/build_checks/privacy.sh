#!/usr/bin/env bash
# privacy.sh CXX RESPONSE_FILE "PRIVATE;HEADERS" "PUBLIC;HEADERS"
# Compiles a one-line source that includes each header, with the include path of RESPONSE_FILE
# (that of a source of the layer above): every private header must fail as not found, every public one must
# compile. Prints each header that breaks the rule; exits non-zero when any does.
set -uo pipefail
cxx="$1" rsp="$2"
IFS=';' read -r -a private <<<"$3"
IFS=";" read -r -a public <<<"${4:-}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
compile() { # header -> compiler output in $scratch/out, status as returned
    printf '#include "%s"\n' "$1" >"$scratch/probe.cpp"
    "$cxx" -std=c++20 -fPIC -fsyntax-only "@$rsp" "$scratch/probe.cpp" >"$scratch/out" 2>&1
}
for header in "${private[@]}"; do
    if compile "$header"; then
        echo "private header compiles from above: $header"
        failures=$((failures + 1))
    elif ! grep -q "$header: No such file or directory" "$scratch/out"; then
        echo "private header fails from above for another reason than not being found: $header"
        cat "$scratch/out"
        failures=$((failures + 1))
    fi
done
for header in "${public[@]}"; do
    if ! compile "$header"; then
        echo "public header does not compile from above: $header"
        cat "$scratch/out"
        failures=$((failures + 1))
    fi
done
echo "${#private[@]} private headers refused, ${#public[@]} public headers compiled, $failures failures"
[[ $failures -eq 0 ]]
