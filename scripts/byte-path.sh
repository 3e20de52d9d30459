#!/usr/bin/env bash
# The path one byte of an environment entry takes through envlist, measured from runs, as Markdown
# tables with their counts (doc/byte-path.md is this script's output):
#   bash scripts/byte-path.sh [SCRATCH_DIR] > doc/byte-path.md
# Builds envlist with -O0 -fno-inline in SCRATCH_DIR (a new temporary directory by default) and
# runs it with an environment of one entry, once with a character beyond ASCII and once with ASCII:
#  - Linux, with the SSE2 scans and without (-DENVLIST_VECTORS=OFF): under gdb, with hardware
#    watchpoints on every copy of the byte (scripts/byte-path/linux_trace.py);
#  - envlist.exe (the cross build, under Wine), to a file and to a console: built with
#    -finstrument-functions and a tracer of its own (scripts/byte-path/tracer.cpp), started with a
#    block of that one entry by scripts/byte-path/launch.cpp.
# Needs gdb, python3 and binutils; for envlist.exe, the MinGW-w64 i686 compilers, Wine and script(1)
# (bash scripts/setup.sh windows), else its tables are skipped.
set -euo pipefail
source=$(cd "$(dirname -- "$0")/.." && pwd)
tools=$source/scripts/byte-path
scratch=${1:-$(mktemp -d)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

# The entries: NAME=VALUE and the index of the byte followed (the value's first byte). The ASCII
# one is long enough (63 bytes and more) for the ASCII scans to take it, and so is the one of
# mixed widths for the scans beyond ASCII (with SSSE3, where the processor has it).
non_ascii='X=é'
ascii='PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games'
mixed='TEXT=Привет, мир! 日本語のテキスト, Grüße aus Köln.'
index_of_value() { local before=${1%%=*}; echo $((${#before} + 1)); }

# The project's headers that a build's objects include (ninja's record of their dependencies).
headers_of() {
    ninja -C "$1" -t deps | grep -o "$source/[^ ]*\.h" | sed "s|^$source/||" | sort -u
}

log() { echo "byte-path: $*" >&2; }

linux_table() {  # linux_table VECTORS TITLE ENTRY
    local vectors=$1 title=$2 entry=$3 build=$scratch/linux-$1
    if [ ! -x "$build/envlist" ]; then
        log "building envlist, ENVLIST_VECTORS=$vectors"
        cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
            -DCMAKE_CXX_FLAGS="-O0 -fno-inline -g" -DENVLIST_VECTORS="$vectors" >/dev/null
        cmake --build "$build" --target envlist >/dev/null
    fi
    local json=$scratch/linux-$vectors-$(echo -n "$entry" | md5sum | cut -c1-8).json
    : >"$scratch/stdout.txt"
    # The entry reaches gdb as UTF-8 bytes.
    LC_ALL=C.UTF-8 BYTE_PATH_ENTRY=$entry BYTE_PATH_INDEX=$(index_of_value "$entry") \
        BYTE_PATH_SOURCE=$source BYTE_PATH_STDOUT=$scratch/stdout.txt BYTE_PATH_JSON=$json \
        gdb -batch -nx -x "$tools/linux_trace.py" "$build/envlist" >"$scratch/gdb.log" 2>&1 ||
        { cat "$scratch/gdb.log" >&2; exit 1; }
    # The run's own listing: the entry and nothing else (gdb's note about the terminal first).
    if ! grep -qxF -- "$entry" "$scratch/stdout.txt" ||
        [ "$(grep -c = "$scratch/stdout.txt")" -ne 1 ]; then
        log "the run under gdb did not list exactly $entry"; cat "$scratch/stdout.txt" >&2; exit 1
    fi
    # shellcheck disable=SC2046
    python3 "$tools/table.py" "$title" "$json" "$source" $(headers_of "$build")
}

windows_table() {  # windows_table OUTPUT TITLE ENTRY
    local output=$1 title=$2 entry=$3 build=$scratch/windows
    local index units utf8
    index=$(index_of_value "$entry")
    units=$(python3 -c 'import sys; e = sys.argv[1].encode(); before = e[:int(sys.argv[2])].decode()
print(",".join("0x%x" % ord(u) for u in before + e.decode()[len(before)]))' "$entry" "$index")
    utf8=$(python3 -c 'import sys; e=sys.argv[1].encode(); print(",".join("0x%x" % b for b in e[:int(sys.argv[2])+1]))' "$entry" "$index")
    # The tracer knows the entry at build time: the run's block holds nothing else of envlist's.
    mkdir -p "$build"
    i686-w64-mingw32-g++-posix -std=c++20 -O1 -c -o "$scratch/tracer.o" "$tools/tracer.cpp" \
        -DBYTE_PATH_UNITS="$units" -DBYTE_PATH_UTF8="$utf8" -DBYTE_PATH_LOG="\"Z:${scratch//\//\\\\}\\\\tracer.log\""
    if [ ! -f "$build/build.ninja" ]; then
        log "building envlist.exe"
        cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" \
            -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_EXE_LINKER_FLAGS="$scratch/tracer.o" \
            -DCMAKE_CXX_FLAGS="-O0 -fno-inline -gdwarf-4 -finstrument-functions" >/dev/null
    fi
    rm -f "$build/envlist.exe"
    cmake --build "$build" --target envlist >/dev/null
    [ -f "$build/launch.exe" ] || i686-w64-mingw32-g++-posix -O1 -municode -static -o "$build/launch.exe" "$tools/launch.cpp"
    rm -f "$scratch/tracer.log"
    (
        cd "$build"
        export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
        if [ "$output" = console ]; then
            script -qec "wine launch.exe envlist.exe '$entry'" /dev/null >"$scratch/stdout.txt" 2>&1 </dev/null || true
        else
            wine launch.exe envlist.exe "$entry" >"$scratch/stdout.txt" 2>/dev/null </dev/null || true
        fi
    )
    if ! tr -d '\r' <"$scratch/stdout.txt" | grep -qF -- "$entry" || [ ! -s "$scratch/tracer.log" ]; then
        log "envlist.exe under Wine did not list $entry"; cat "$scratch/stdout.txt" >&2; exit 1
    fi
    local json=$scratch/windows-$output.json
    # The header force-included ahead of the routine (bind_wprintf.h) binds its wprintf.
    local bound
    bound=$(ninja -C "$build" -t commands envlist.exe | grep -o -- "-include [^ ]*" | sed "s|-include $source/||" | sort -u)
    # shellcheck disable=SC2086
    python3 "$tools/windows_log.py" "$scratch/tracer.log" "$build/envlist.exe" "$source" "$json" $bound
    # shellcheck disable=SC2046
    python3 "$tools/table.py" "$title" "$json" "$source" $(headers_of "$build")
}

cat <<EOF
# How a byte travels, measured

Made by \`bash scripts/byte-path.sh > doc/byte-path.md\` at commit \`$(git -C "$source" rev-parse --short HEAD)\`$(git -C "$source" diff --quiet HEAD -- . ':!doc/byte-path.md' 2>/dev/null || echo ' (with changes not committed)'):
envlist built with \`-O0 -fno-inline\` in a scratch directory and run with an environment of one
entry; every row is a function that was on the stack when a copy of the byte was read or written,
or when the system was handed it, in the order of the run (\`·\` marks the depth; the line is
where that function was when it handled the byte or called the next hop; on Windows, where the
tracer sees entries and exits only, a function that calls no further hop is given at its first
line).

- Linux: under gdb (\`scripts/byte-path/linux_trace.py\`): a hardware watchpoint on every copy of
  the byte in memory (the kernel's string, the start-up's block, the copy \`GetEnvironmentStringsW\`
  hands out, the output buffer, and at \`-O0\` the scans' vectors spilled to the stack), found by
  searching the process's memory for the entry up to the byte; a breakpoint on \`write\`. A read by
  the C library's vector string functions that only passes over the byte after the end of another
  string is left out.
- Windows (\`envlist.exe\`, MinGW-w64 i686, under Wine 8): \`-finstrument-functions\` and a tracer of
  envlist's own (\`scripts/byte-path/tracer.cpp\`) that keeps the calls in progress, sees the system's
  calls through the import table and finds the byte in the output buffer at every entry and exit
  of a function. Started through \`scripts/byte-path/launch.cpp\` with a block of the one entry (Wine
  adds its own \`WINE…\` entries after it, which the byte's path does not meet).

Counted: hops, the calls on the byte's path (numbered rows: a function entered that reads or
writes a copy of the byte, or hands it to the system); the steps of \`always_inline\` functions
inside them are shown unnumbered, since even at \`-O0\` they are no calls; the files that hold code the byte runs through (envlist's own; the C library,
kernel32 and msvcrt are not envlist's files); the files a reader opens, those and the headers that
declare the functions on the path (and, on Windows, the header that binds \`wprintf\`). Not rows:
the C library's start-up before \`main\` (and MinGW-w64's before \`wmain\`), which only calls it;
signal set-up; the compiler's intrinsics (\`emmintrin.h\`), each one instruction inside a V128
operation; the C++ library's templates (locks, \`std::span\`, \`std::array::operator[]\` over the
UTF-8 table); each listing's functions that never meet the byte (listed under each table); and
\`free\`, which writes over a released copy (the byte's end there, not a hop).

The scans' rows depend on where the text lies against the 16-byte vectors, and on Linux the
kernel's strings move with the length of the program's path: the same entry can take another
vector's hops (\`decode_head\` or \`decode_vector\`) from another build directory. The tables
below were made in a directory of \`mktemp -d\`'s length (the script's default).

Goals: at most 20 hops and 14 files to open on Linux with the scans, at most 8 files to open on
Windows.

EOF

log "Linux, with the SSE2 scans"
linux_table ON "Linux, SSE2 scans on (the release build's code): \`env -i $non_ascii\`, the byte 0xC3 of é" "$non_ascii"
linux_table ON "Linux, SSE2 scans on: \`env -i $ascii\`, the byte '/' after \`=\`" "$ascii"
if grep -qw ssse3 /proc/cpuinfo; then
    linux_table ON "Linux, scans on, with SSSE3: \`env -i '$mixed'\`, the byte 0xD0 of П" "$mixed"
else
    echo "(The table of text of mixed widths skipped: this processor has no SSSE3.)"
fi
log "Linux, without the scans"
linux_table OFF "Linux, -DENVLIST_VECTORS=OFF: \`env -i $non_ascii\`, the byte 0xC3 of é" "$non_ascii"
linux_table OFF "Linux, -DENVLIST_VECTORS=OFF: \`env -i $ascii\`, the byte '/' after \`=\`" "$ascii"
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null && command -v script >/dev/null; then
    log "envlist.exe under Wine"
    windows_table file "Windows (envlist.exe) to a file: \`$non_ascii\`, the unit of é" "$non_ascii"
    windows_table console "Windows (envlist.exe) to a console: \`$non_ascii\`, the unit of é" "$non_ascii"
    windows_table file "Windows (envlist.exe) to a file: \`$ascii\`, the '/' after \`=\`" "$ascii"
    windows_table console "Windows (envlist.exe) to a console: \`$ascii\`, the '/' after \`=\`" "$ascii"
else
    echo "(envlist.exe's tables skipped: the MinGW-w64 i686 compilers, Wine or script(1) are missing.)"
fi
