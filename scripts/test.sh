#!/usr/bin/env bash
# Builds envlist and runs every test: the Linux build with its manual page and packages, the same
# tests under ASan and UBSan, a bounded fuzzing run of the conversions and of the whole listing,
# side by side, under ASan (ENVLIST_FUZZ_SECONDS each, 60 by default), and envlist.exe and
# envlist64.exe cross-built for 32- and 64-bit Windows and tested under Wine. Where the fuzzing or Windows tools cannot
# be installed, those tests are reported as skipped, with the reason, and the rest still run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The builds and the Wine prefix take about 1.4 GB; with less free, say so before a build fails
# with "No space left on device" somewhere in its middle.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt 1600000 ]; then
    echo "WARNING: $((free_kb / 1024)) MB free here; the tests need about 1,400 MB" >&2
fi

# Every tool is installed before the first build, so that no package installed afterwards (the
# Windows tools bring newer C libraries, say) changes what an earlier build linked against.
bash scripts/setup.sh
fuzz_ready=0 windows_ready=0
fuzz_reason=$(bash scripts/setup.sh fuzz 2>&1) && fuzz_ready=1
windows_reason=$(bash scripts/setup.sh windows 2>&1) && windows_ready=1

# Each build is its workflow preset (configure, build, test), its tests run in parallel: the
# release build with g++, the sanitized one with clang.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
for preset in release sanitize; do
    echo "== envlist tests: $preset"
    cmake --workflow --preset "$preset"
done

echo "== envlist tests: fuzz (${ENVLIST_FUZZ_SECONDS:-60} s of libFuzzer)"
if [ "$fuzz_ready" -eq 1 ]; then
    cmake --preset fuzz -DENVLIST_FUZZ_SECONDS="${ENVLIST_FUZZ_SECONDS:-60}" >/dev/null
    cmake --build --preset fuzz
    ctest --preset fuzz -j 2
else
    echo "SKIPPED: the fuzz tests: ${fuzz_reason:-libFuzzer could not be installed}"
fi

echo "== envlist tests: windows and windows64 (envlist.exe and envlist64.exe under Wine)"
if [ "$windows_ready" -eq 1 ]; then
    cmake --workflow --preset windows
    cmake --workflow --preset windows64
else
    echo "SKIPPED: the Windows tests: ${windows_reason:-the MinGW-w64 compilers or Wine could not be installed}"
fi
