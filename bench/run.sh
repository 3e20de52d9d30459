#!/usr/bin/env bash
# envlist's benchmarks, from a fresh checkout: builds the release configuration with the
# benchmarks, then runs the whole-process comparison with printenv, env and the floor program,
# which also redraws bench/scaling.svg from its scaling table, and the conversion
# microbenchmarks. Needs valgrind for instruction counts and Google Benchmark (libbenchmark-dev)
# for the microbenchmarks; installs them when missing and run as root.
#   bench/run.sh [ROUNDS]     (default 101 paired rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ "$(id -u)" -eq 0 ]; then
    missing=()
    command -v valgrind >/dev/null || missing+=(valgrind)
    [ -f /usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ] || missing+=(libbenchmark-dev)
    if [ ${#missing[@]} -gt 0 ]; then
        apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
fi
cmake --preset release -DENVLIST_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
build=build/release
# The programs are measured as installed copies, not as the linker left them: a file that the
# linker wrote in small pieces sits in the page cache in small pages, and starts 5 to 9 % slower
# at a small environment than the same bytes written whole (as install, cp or a package does) or
# read back from disk.
installed=$PWD/$build/bench/installed
rm -rf "$installed"
install -m 755 -D -t "$installed" "$build/envlist" "$build/bench/envlist_floor"
echo "# envlist benchmarks ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r))"
echo
"$build/bench/envlist_compare" "$installed/envlist" "$installed/envlist_floor" "${1:-101}" "$PWD/bench/scaling.svg"
echo
if [ -x "$build/bench/conversion_bench" ]; then
    echo "Conversions (bytes of input per second):"
    echo
    echo '```'
    "$build/bench/conversion_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(Memcpy|Decode|Encode|Length)'
    echo '```'
fi
