#!/usr/bin/env bash
# envlist.exe is a PE32 console program for Intel 80386 that imports only system DLLs.
#   imports_test.sh OBJDUMP ENVLIST.EXE
set -euo pipefail
headers=$("$1" -p "$2")
failed=0
expect() {  # expect DESCRIPTION PATTERN
    if ! grep -qE -- "$2" <<<"$headers"; then
        echo "imports_test: not $1" >&2
        failed=1
    fi
}
expect "PE32 (32-bit)" '^Magic[[:space:]]+010b'
expect "for Intel 80386" 'file format pei-i386'
expect "a console program" '^Subsystem[[:space:]]+00000003'
dlls=$(grep -E 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u | tr '\n' ' ')
for dll in $dlls; do
    case "$dll" in
    KERNEL32.dll | msvcrt.dll) ;;
    *) echo "imports_test: imports $dll, which is no system DLL" >&2; failed=1 ;;
    esac
done
echo "imports: $dlls"
if [ "$failed" -eq 0 ]; then echo "imports_test: 1 passed, 0 failed"; else echo "imports_test: 0 passed, 1 failed"; fi
exit "$failed"
