#!/usr/bin/env bash
# The source date (cmake/source-date.cmake): from a changelog's latest entry, the time that
# dpkg-parsechangelog reads from it, over dates that test the calendar and the zone; else
# SOURCE_DATE_EPOCH, which must be a number of seconds.
#   source_date_test.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1 source=$2
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "source_date_test: $*" >&2; failed=1; }

cat >"$work/date.cmake" <<EOF
include("$source/cmake/source-date.cmake")
envlist_source_date(epoch "\${CHANGELOG}")
message("\${epoch}")
EOF
# source_date CHANGELOG: the source date, as the build takes it.
source_date() { "$cmake" -DCHANGELOG="$1" -P "$work/date.cmake" 2>&1; }

# changelog DATE...: a changelog whose latest entry is dated the first DATE, the others older.
changelog() {
    local date version=9
    for date in "$@"; do
        printf 'envlist (1.0.%s) unstable; urgency=medium\n\n  * An entry.\n\n -- envlist authors <envlist@example.org>  %s\n\n' \
            "$version" "$date"
        version=$((version - 1))
    done
}

unset SOURCE_DATE_EPOCH
# Leap days and the years of the 100 and 400 rules, the first and last days of months and years,
# one-digit days and leading zeros, and zones east and west that move the date across a day, a
# month or a year.
while IFS= read -r date; do
    changelog "$date" 'Mon, 01 Jan 2024 00:00:00 +0000' >"$work/changelog"
    want=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)
    got=$(source_date "$work/changelog")
    [ "$got" = "$want" ] || fail "'$date' gives $got, not $want"
done <<'EOT'
Thu, 01 Jan 1970 00:00:00 +0000
Tue, 22 Dec 2026 12:00:00 +0000
Thu, 29 Feb 2024 23:59:59 -0130
Fri, 1 Mar 2024 00:00:00 +0100
Tue, 29 Feb 2000 12:00:00 +0000
Mon, 28 Feb 2100 23:00:00 -0100
Mon, 1 Mar 2100 08:09:07 +0545
Sat, 1 Jan 2000 00:00:00 +1400
Fri, 31 Dec 1999 23:59:59 -1200
Wed, 31 Jan 2035 09:08:07 +0930
Sun, 30 Sep 2029 19:59:09 -0800
EOT

# The latest entry only: the one at the top.
changelog 'Sat, 1 Jan 2000 00:00:00 +0000' 'Tue, 22 Dec 2026 12:00:00 +0000' >"$work/changelog"
[ "$(source_date "$work/changelog")" = 946684800 ] || fail "the latest entry is not the one at the top"

# An entry with no date the build can read stops it.
changelog 'yesterday' >"$work/changelog"
if got=$(source_date "$work/changelog"); then fail "a changelog dated 'yesterday' gives $got"; fi

# SOURCE_DATE_EPOCH, where it is set, whatever the changelog says; and only a number of seconds.
[ "$(SOURCE_DATE_EPOCH=1234567890 source_date "$work/changelog")" = 1234567890 ] ||
    fail "SOURCE_DATE_EPOCH=1234567890 is not the source date"
[ "$(SOURCE_DATE_EPOCH='' source_date "$source/packaging/debian/changelog")" = \
  "$(dpkg-parsechangelog -l "$source/packaging/debian/changelog" -S Timestamp)" ] ||
    fail "an empty SOURCE_DATE_EPOCH is not taken as unset"
for value in -1 1.5 12ab ' 12' @1; do
    if got=$(SOURCE_DATE_EPOCH=$value source_date "$source/packaging/debian/changelog"); then
        fail "SOURCE_DATE_EPOCH='$value' gives $got"
    fi
done

if [ "$failed" -eq 0 ]; then echo "source_date_test: 1 passed, 0 failed"; else echo "source_date_test: 0 passed, 1 failed"; fi
exit "$failed"
