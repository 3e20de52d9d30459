#!/usr/bin/env bash
# The text library holds the SSE2 scans exactly where the build was configured with ENVLIST_VECTORS
# on, and only the plain conversions where it was off: its members, as ar lists them.
#   build_option_test.sh AR LIBRARY VECTORS
set -euo pipefail
ar=$1 library=$2 vectors=$3
expected="decode.cpp.o encode.cpp.o"
case "$vectors" in
ON | on | 1 | TRUE | true | YES | yes) expected="$expected scans_sse2.cpp.o" ;;
esac
actual=$("$ar" t "$library" | sort | tr '\n' ' ' | sed 's/ $//')
expected=$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "build_option_test: with ENVLIST_VECTORS=$vectors the text library holds: $actual; expected: $expected" >&2
    exit 1
fi
echo "build_option_test: ENVLIST_VECTORS=$vectors: $actual"
