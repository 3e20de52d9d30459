#!/usr/bin/env bash
# envlist.exe (32-bit) and envlist64.exe (64-bit) started alike in one 64-bit Wine prefix: each
# lists what programs of its kind get, and the two listings differ exactly as README.txt says. The
# 32-bit program sees PROCESSOR_ARCHITECTURE=x86, an added PROCESSOR_ARCHITEW6432 naming the
# machine (AMD64), and ProgramFiles and CommonProgramFiles naming the "(x86)" folders; the 64-bit
# one sees AMD64 and the native folders. Every other entry is the same in both, but for Wine's own
# WINELOADER and WINEDLLDIR0, which name each kind's own files (and are no variables of Windows).
# Entries are compared as sets: Windows may order the changed ones differently.
#   views_test.sh BUILD_DIR ENVLIST64.EXE ENVLIST.EXE     (exit 77: ENVLIST.EXE is not built)
set -euo pipefail
build=$1 wide=$2 narrow=$3
[ -f "$narrow" ] || { echo "views_test: no 32-bit $narrow to compare with (build the windows preset first)"; exit 77; }
run="$(dirname "$0")/../../windows/wine-run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$narrow" "$build/envlist-32-bit-view.exe"
trap 'rm -rf "$work" "$build/envlist-32-bit-view.exe"' EXIT
entries() {  # the listing's entries, sorted, without Wine's own loader paths
    tr -d '\r' <"$1" | sed -e '1,2d' -e '$d' | grep -vE '^(WINELOADER|WINEDLLDIR0)=' | LC_ALL=C sort
}
"$run" "$wide" >"$work/64.txt" || [ $? -eq 1 ]
"$run" "$build/envlist-32-bit-view.exe" >"$work/32.txt" || [ $? -eq 1 ]
entries "$work/64.txt" >"$work/64"
entries "$work/32.txt" >"$work/32"
only32=$(LC_ALL=C comm -23 "$work/32" "$work/64" | tr '\n' '|')
only64=$(LC_ALL=C comm -13 "$work/32" "$work/64" | tr '\n' '|')
expected32='CommonProgramFiles=C:\Program Files (x86)\Common Files|PROCESSOR_ARCHITECTURE=x86|PROCESSOR_ARCHITEW6432=AMD64|ProgramFiles=C:\Program Files (x86)|'
expected64='CommonProgramFiles=C:\Program Files\Common Files|PROCESSOR_ARCHITECTURE=AMD64|ProgramFiles=C:\Program Files|'
failed=0
[ "$only32" = "$expected32" ] || { echo "views_test: only the 32-bit program saw: $only32" >&2; echo "  expected: $expected32" >&2; failed=1; }
[ "$only64" = "$expected64" ] || { echo "views_test: only the 64-bit program saw: $only64" >&2; echo "  expected: $expected64" >&2; failed=1; }
common=$(LC_ALL=C comm -12 "$work/32" "$work/64" | wc -l)
[ "$common" -gt 10 ] || { echo "views_test: only $common entries in common" >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "views_test: $common entries alike; the 32-bit view: ${only32}; the 64-bit view: ${only64}"
exit "$failed"
