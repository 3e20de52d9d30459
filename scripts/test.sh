#!/usr/bin/env bash
# Builds envlist and runs every test: the Linux build, then the same tests under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

for preset in release sanitize; do
    echo "== envlist tests: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" -j "$(nproc)"
done
