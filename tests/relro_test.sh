#!/usr/bin/env bash
# The slots through which envlist calls its vector paths (filled once, while the program starts,
# by the resolvers that pick AVX2 or SSE2) lie in memory made read-only before wmain runs.
#   relro_test.sh READELF PROGRAM
set -euo pipefail
readelf=$1
program=$2
relro=$("$readelf" -lW "$program" | awk '$1 == "GNU_RELRO" { print $3, $6 }')
if [ -z "$relro" ]; then
    echo "relro_test: $program has no read-only-after-relocation segment" >&2
    exit 1
fi
read -r start size <<<"$relro"
slots=$("$readelf" -rW "$program" | awk '$3 == "R_X86_64_IRELATIVE" { print $1 }')
if [ -z "$slots" ]; then
    echo "relro_test: $program calls nothing through resolved slots" >&2
    exit 1
fi
failed=0
for slot in $slots; do
    if (( 16#$slot < start || 16#$slot + 8 > start + size )); then
        echo "relro_test: slot 0x$slot stays writable" >&2
        failed=1
    fi
done
echo "relro_test: $(wc -w <<<"$slots") slots, all read-only after start-up"
exit "$failed"
