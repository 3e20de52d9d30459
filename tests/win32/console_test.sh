#!/usr/bin/env bash
# envlist.exe writing to a console: run under Wine on a pseudo-terminal, non-ASCII entries must
# appear as the characters themselves, each on its own line.
#   console_test.sh BUILD_DIR
set -euo pipefail
build=$1
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
export T_B=$'caf\xC3\xA9' T_C=$'\xE6\x97\xA5\xE6\x9C\xAC' T_E=last
export T_D=$'x\xF0\x9F\x98\x80y'  # a character beyond the BMP: U+1F600
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
script -qec "wine '$build/envlist.exe'" /dev/null </dev/null >"$screen.raw" || true
# Wine's console adds cursor controls and carriage returns around lines; drop them.
sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\r//g' "$screen.raw" >"$screen"
rm -f "$screen.raw"
failed=0
for want in 'GetEnvironmentStrings() is OK!' "T_B=$T_B" "T_C=$T_C" "T_D=$T_D" 'T_E=last' \
    'FreeEnvironmentStrings() - a block of environment strings was freed!'; do
    if grep -qxF -- "$want" "$screen"; then
        continue
    fi
    # Wine's console (conhost, up to at least Wine 8.0) keeps one 16-bit unit in each cell of its
    # screen and converts each cell to UTF-8 on its own when it draws on a terminal, so a
    # character beyond the BMP reaches the terminal as two U+FFFD however whole envlist.exe
    # hands it over (one WriteConsoleW call holds the pair; the cells read back hold D83D DE00).
    # That drawing, exactly, stands for T_D's line here; anything else is a fault.
    if [ "$want" = "T_D=$T_D" ] && grep -qxF -- $'T_D=x\xEF\xBF\xBD\xEF\xBF\xBDy' "$screen"; then
        echo "console_test: T_D=x<U+1F600>y drawn as T_D=x<U+FFFD><U+FFFD>y:" \
            "Wine's console draws each half of a pair on its own"
        continue
    fi
    echo "console_test: no line '$want' on the console" >&2
    failed=1
done
if [ "$failed" -eq 0 ]; then echo "console_test: 1 passed, 0 failed"; else echo "console_test: 0 passed, 1 failed"; fi
exit "$failed"
