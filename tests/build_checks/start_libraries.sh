#!/usr/bin/env bash
# start_libraries.sh PROGRAM LIBRARY...
# The shared objects the dynamic loader maps when PROGRAM starts (those it needs and theirs, as
# ldd lists them) hold none of the LIBRARY names given (sonames without their version, e.g.
# libpq.so). Prints each one found; exits non-zero when any is.
set -uo pipefail
program="$1"
shift
if ! loaded="$(LD_TRACE_LOADED_OBJECTS=1 "$program" 2>&1)"; then
    echo "the loader cannot list what $program loads:"
    echo "$loaded"
    exit 1
fi
failures=0
for library in "$@"; do
    if grep -q -F "$library" <<<"$loaded"; then
        echo "$program loads $library at its start:"
        grep -F "$library" <<<"$loaded"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
