#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: in the prefix that the build's cache names
# (ENVLIST_WINE_PREFIX, shared by the Windows builds; created once, under a lock, so that tests run
# in parallel share it), no debug chatter, a UTF-8 locale, and one
# wineserver kept alive between runs so that each run starts warm. Wine's own background processes
# inherit the descriptors of the program that started them and outlive it, so the program writes
# into files that are copied out afterwards: whoever reads this script's output sees its end as
# soon as the program ends.
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
build=$(cd "$(dirname -- "$1")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)
prefix=$(sed -n 's/^ENVLIST_WINE_PREFIX:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
export WINEPREFIX="${prefix:-$build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
export LC_ALL=C.UTF-8

if [ ! -f "$WINEPREFIX/.envlist-ready" ]; then
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.envlist-ready" ]; then
        wineboot --init >/dev/null 2>&1 </dev/null || true
        wineserver --wait
        touch "$WINEPREFIX/.envlist-ready"
    fi
    exec 9>&-
fi
wineserver --persistent=60 >/dev/null 2>&1 </dev/null || true

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
