#!/usr/bin/env bash
# envlist.exe's header: a console program for the build's machine, PE32 for Intel 80386 (i386) or
# PE32+ for x86-64 (envlist64.exe), that imports only system DLLs, with the hardening Windows'
# binary analysers check for (DYNAMIC_BASE with its relocations kept, NX_COMPAT,
# TERMINAL_SERVER_AWARE, no section both writable and executable; HIGH_ENTROPY_VA on x86-64; NO_SEH
# only where it is true, on i386, whose image registers no SEH handler: an x86-64 image has
# handlers in its exception directory), and the header's check sum right. objdump reads the header; the section table and the check sum are read
# from the file's bytes here, independently of it.
# Every build type gives envlist.exe the same header: with --build-types, envlist.exe is also
# configured and built once for each TYPE (comma-separated; "none" for no CMAKE_BUILD_TYPE), each
# in a tree of its own under SCRATCH, made afresh with the configure arguments given (the source,
# the generator, the toolchain file), and each is checked too.
#   header_test.sh OBJDUMP MACHINE ENVLIST.EXE... [--build-types TYPE,... CMAKE SCRATCH CONFIGURE_ARGUMENT...]
# MACHINE: i386 or x86-64.
set -euo pipefail
objdump=$1 machine=$2
shift 2
case "$machine" in
i386) magic=010b kind="PE32 (32-bit)" format=pei-i386 name=envlist.exe
      wanted="0040:DYNAMIC_BASE 0100:NX_COMPAT 0400:NO_SEH 8000:TERMINAL_SERVER_AWARE" unwanted= ;;
x86-64) magic=020b kind="PE32+ (64-bit)" format=pei-x86-64 name=envlist64.exe
        wanted="0020:HIGH_ENTROPY_VA 0040:DYNAMIC_BASE 0100:NX_COMPAT 8000:TERMINAL_SERVER_AWARE" unwanted=0400:NO_SEH ;;
*) echo "header_test: no such machine: $machine" >&2; exit 2 ;;
esac
exes=()
while [ $# -gt 0 ] && [ "$1" != --build-types ]; do
    exes+=("$1")
    shift
done
if [ $# -gt 0 ]; then
    types=$2 cmake=$3 scratch=$4
    shift 4
    for type in ${types//,/ }; do
        tree=$scratch/$type
        rm -rf "$tree"
        mkdir -p "$tree"
        build_type=$type
        [ "$type" != none ] || build_type=
        # Quietly: the build's output is shown only when it fails.
        if ! "$cmake" -B "$tree" -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF "$@" >"$tree.log" 2>&1 ||
            ! "$cmake" --build "$tree" --target envlist >>"$tree.log" 2>&1; then
            cat "$tree.log" >&2
            echo "header_test: $name could not be built for build type $type" >&2
            exit 1
        fi
        exes+=("$tree/$name")
    done
fi
passed=0
failed=0
fail() { echo "header_test: $exe: $*" >&2; bad=1; }

# The unsigned little-endian 16- or 32-bit value at byte offset AT of the file.
u16() { od -An -v -tu2 -j "$1" -N 2 "$exe" | tr -d ' '; }
u32() { od -An -v -tu4 -j "$1" -N 4 "$exe" | tr -d ' '; }

# The PE check sum: the file's 16-bit little-endian words (a last odd byte as a word of its own),
# the check-sum field itself left out, added with each carry folded back into the low 16 bits,
# plus the file's length.
checksum_of() {
    local field=$1 size
    size=$(stat -c %s "$exe")
    od -An -v -tu1 -w1 "$exe" |
        awk -v field="$field" -v size="$size" '
            { at = NR - 1 }
            at >= field && at < field + 4 { next }
            at % 2 == 0 { sum += $1 }
            at % 2 == 1 { sum += $1 * 256 }
            sum >= 65536 { sum = sum % 65536 + int(sum / 65536) }
            END { printf "%08x\n", sum + size }'
}

for exe in "${exes[@]}"; do
    bad=0
    headers=$("$objdump" -p "$exe")
    expect() {  # expect DESCRIPTION PATTERN
        grep -qE -- "$2" <<<"$headers" || fail "not $1"
    }
    expect "$kind" "^Magic[[:space:]]+$magic"
    expect "for $machine" "file format $format\$"
    expect "a console program" '^Subsystem[[:space:]]+00000003'

    # DllCharacteristics: these flags, and not those, by value.
    flags=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-f]*\)$/\1/p' <<<"$headers")
    for flag in $wanted; do
        (( (0x${flags:-0} & 0x${flag%%:*}) != 0 )) || fail "DllCharacteristics ${flags:-missing}: no ${flag#*:}"
    done
    for flag in $unwanted; do
        (( (0x${flags:-0} & 0x${flag%%:*}) == 0 )) || fail "DllCharacteristics ${flags:-missing}: ${flag#*:}, which is not true of it"
    done

    # Relocations kept: without them the loader cannot move the image, whatever DYNAMIC_BASE says.
    ! grep -qx '[[:space:]]*relocations stripped' <<<"$headers" || fail "its relocations are stripped"
    relocations=$(sed -n 's/^Entry 5 [0-9a-f]\{8,16\} \([0-9a-f]\{8\}\) Base Relocation Directory.*/\1/p' <<<"$headers")
    (( 0x${relocations:-0} > 0 )) || fail "no base relocation directory"

    # The section table: no section both writable (0x80000000) and executable (0x20000000).
    pe=$(u32 60)
    sections=$(u16 $((pe + 6)))
    table=$((pe + 24 + $(u16 $((pe + 20)))))
    for ((i = 0; i < sections; i++)); do
        entry=$((table + 40 * i))
        characteristics=$(u32 $((entry + 36)))
        if (( (characteristics & 0xA0000000) == 0xA0000000 )); then
            fail "section $(head -c $((entry + 8)) "$exe" | tail -c 8 | tr -d '\0') is writable and executable"
        fi
    done
    ((sections > 0)) || fail "no sections"

    # The check sum, at offset 64 of the optional header.
    stored=$(printf '%08x' "$(u32 $((pe + 24 + 64)))")
    computed=$(checksum_of $((pe + 24 + 64)))
    [ "$stored" = "$computed" ] || fail "the header's check sum is $stored, the file's $computed"
    expect "read by objdump as the same check sum" "^CheckSum[[:space:]]+$stored\$"

    dlls=$(grep -E 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u | tr '\n' ' ')
    for dll in $dlls; do
        case "$dll" in
        KERNEL32.dll | msvcrt.dll) ;;
        *) fail "imports $dll, which is no system DLL" ;;
        esac
    done
    echo "$exe: DllCharacteristics $flags, check sum $computed, imports: $dlls"
    if [ "$bad" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "header_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
