#!/usr/bin/env bash
# envlist(1), as the build configured it: groff finds nothing to warn about, and man renders it
# with its sections in order and no line wider than an 80-column terminal.
#   man_test.sh MANUAL_PAGE VERSION
set -euo pipefail
page=$1 version=$2
export LC_ALL=C.UTF-8 MANWIDTH=80
failed=0
fail() { echo "man_test: $*" >&2; failed=1; }

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warns: $warnings"

rendered=$(man -l -P cat "$page" 2>&1) || fail "man -l failed"
headings=$(grep -E '^[A-Z][A-Z ]+$' <<<"$rendered" | tr '\n' '|')
want='NAME|SYNOPSIS|DESCRIPTION|OUTPUT|EXIT STATUS|ENVIRONMENT|NOTES|EXAMPLES|SEE ALSO|'
[ "$headings" = "$want" ] || fail "sections are '$headings', not '$want'"
grep -qxF '       envlist - list the environment of its own process' <<<"$rendered" || fail "no NAME line"
grep -qE "^envlist $version +[0-9]{4}-[0-9]{2}-[0-9]{2} +ENVLIST\(1\)$" <<<"$rendered" ||
    fail "the footer does not name envlist $version"
grep -qxF '       printenv(1), env(1)' <<<"$rendered" || fail "SEE ALSO is not printenv(1), env(1)"
for line in 'GetEnvironmentStrings() is OK!' \
    'FreeEnvironmentStrings() - a block of environment strings was freed!' \
    'FreeEnvironmentStrings() failed, error N' 'GetEnvironmentStrings() failed! Error N'; do
    grep -qE "^ +$(sed 's/[]().!*[]/\\&/g' <<<"$line")\$" <<<"$rendered" || fail "no output line '$line'"
done
width=$(wc -L <<<"$rendered")
[ "$width" -le 78 ] || fail "a line is $width columns wide"

if [ "$failed" -eq 0 ]; then echo "man_test: 1 passed, 0 failed"; else echo "man_test: 0 passed, 1 failed"; fi
exit "$failed"
