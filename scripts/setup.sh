#!/usr/bin/env bash
# Installs what envlist's build and tests need and the machine lacks, from Debian's packages.
# Idempotent and quiet: nothing is installed that is already there. Needs root for apt-get.
#   scripts/setup.sh          the Linux builds (g++ and clang), the manual page and Debian package,
#                             and their tests
#   scripts/setup.sh windows  also the i686 and x86-64 Windows cross compilers and Wine (32- and
#                             64-bit)
#   scripts/setup.sh fuzz     also libFuzzer
set -euo pipefail

missing=()
need() {  # need PACKAGE TEST-COMMAND...
    local package=$1
    shift
    "$@" >/dev/null 2>&1 || missing+=("$package")
}

need cmake command -v cmake
need ninja-build command -v ninja
need g++ command -v g++
need libgtest-dev test -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake
need googletest test -f /usr/src/googletest/CMakeLists.txt
need valgrind command -v valgrind
# The sanitized build is built with clang, so that both compilers build envlist in every test run.
need clang command -v clang++
need libclang-rt-14-dev compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a'
# The manual page and the Debian package, and their checks.
need groff-base command -v groff
need man-db command -v man
need dpkg-dev command -v dpkg-parsechangelog
need lintian command -v lintian
# The zips made the same on every machine (entry order, owners, times).
need strip-nondeterminism command -v strip-nondeterminism
if [ "${1:-}" = fuzz ]; then
    need libclang-rt-14-dev compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
fi
if [ "${1:-}" = windows ]; then
    need g++-mingw-w64-i686 command -v i686-w64-mingw32-g++-posix
    need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
    need wine command -v wine
    need wine32:i386 test -e /usr/lib/wine/wine
    need wine64 test -e /usr/lib/wine/wine64
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "setup: cannot install ${missing[*]} (needs root and apt-get)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
case " ${missing[*]} " in
*:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
esac
# Quiet unless something goes wrong: apt-get's notes (debconf's among them) are shown only then.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: could not install ${missing[*]}" >&2
    exit 1
fi
