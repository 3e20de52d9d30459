#!/usr/bin/env bash
# envlist.exe writing to a console: run under Wine on a pseudo-terminal, non-ASCII entries must
# appear as the characters themselves, each on its own line, whether standard output is the
# console envlist.exe was started in or a console handle opened for writing only (cmd's "> CON").
# What envlist.exe hands the console is read from Wine's trace of WriteConsoleW: no call may
# begin with the second half of a surrogate pair, and every line feed follows a carriage return.
#   console_test.sh BUILD_DIR [PROGRAM [PREFIX]]    (envlist.exe, or envlist64.exe; the Wine prefix,
#                                                     BUILD_DIR/wineprefix by default)
set -euo pipefail
build=$1 program=${2:-envlist.exe}
export WINEPREFIX="${3:-$build/wineprefix}" WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
export T_B=$'caf\xC3\xA9' T_C=$'\xE6\x97\xA5\xE6\x9C\xAC' T_E=last
export T_D=$'x\xF0\x9F\x98\x80y'  # a character beyond the BMP: U+1F600
# Characters beyond the BMP, in two runs of 10,000 with one unit between them: console writes end
# every 16,382 units or so, so at least one such end falls inside each run, at either parity.
pairs=$(for ((i = 0; i < 1000; ++i)); do printf '\xF0\x9F\x98\x80%.0s' 1 2 3 4 5 6 7 8 9 10; done)
T_F="${pairs}x${pairs}"
export T_F
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"

failed=0
passed=0

# check NAME COMMAND: runs COMMAND under script(1) and checks the screen and the console writes.
check() {
    local name=$1 command=$2
    local screen="$work/$name.screen" trace="$work/$name.trace"
    WINEDEBUG=trace+console script -qec "$command 2>'$trace'" /dev/null </dev/null >"$screen.raw" || true
    # Wine's console adds cursor controls and carriage returns around lines; drop them.
    sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\r//g' "$screen.raw" >"$screen"
    local ok=1
    for want in 'GetEnvironmentStrings() is OK!' "T_B=$T_B" "T_C=$T_C" "T_D=$T_D" 'T_E=last' \
        'FreeEnvironmentStrings() - a block of environment strings was freed!'; do
        if grep -qxF -- "$want" "$screen"; then
            continue
        fi
        # Wine's console (conhost, up to at least Wine 8.0) keeps one 16-bit unit in each cell of
        # its screen and converts each cell to UTF-8 on its own when it draws on a terminal, so a
        # character beyond the BMP reaches the terminal as two U+FFFD however whole envlist.exe
        # hands it over (one WriteConsoleW call holds the pair; the cells read back hold D83D
        # DE00). That drawing, exactly, stands for T_D's line here; anything else is a fault.
        if [ "$want" = "T_D=$T_D" ] && grep -qxF -- $'T_D=x\xEF\xBF\xBD\xEF\xBF\xBDy' "$screen"; then
            continue
        fi
        echo "console_test: $name: no line '$want' on the console" >&2
        ok=0
    done
    # Each traced call shows its first few hundred units, escaped: \xxxx for a unit beyond ASCII,
    # \r and \n for CR and LF, \\ for a backslash.
    if ! grep -qaF 'trace:console:WriteConsoleW' "$trace" ||
        ! grep -aF 'trace:console:WriteConsoleW' "$trace" | grep -qF 'L"GetEnvironmentStrings() is OK!\r\n\r\n'; then
        echo "console_test: $name: the listing did not reach the console through WriteConsoleW" >&2
        ok=0
    fi
    if ! perl -ne '
        next unless /trace:console:WriteConsoleW \([0-9a-fA-F]+,L"((?:[^"\\]|\\.)*)"/;
        my $text = $1;
        my @units = $text =~ /(\\[0-9a-f]{4}|\\.|.)/g;
        if (@units && $units[0] =~ /^\\d[c-f]/) { print STDERR "a write begins with a low surrogate: $units[0]\n"; $bad = 1 }
        for my $i (0 .. $#units) {
            if ($units[$i] eq "\\n" && ($i == 0 || $units[$i - 1] ne "\\r")) {
                print STDERR "a line feed without a carriage return before it\n"; $bad = 1;
            }
        }
        END { exit($bad ? 1 : 0) }' "$trace"; then
        echo "console_test: $name: what WriteConsoleW was given is not whole" >&2
        ok=0
    fi
    if [ "$ok" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

check console "wine $program"
# cmd opens CON for writing only: GetConsoleMode fails on such a handle, WriteConsoleW does not.
check write_only_console "wine cmd /c '$program > CON'"

echo "console_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
