#!/usr/bin/env bash
# The Debian package: made by CPack on its own, its control fields and contents exactly, the
# envlist inside run with an exact environment, the manual page and changelog compressed as Debian
# does, the copyright file made from LICENSE, lintian finding nothing, and beside the package its
# SHA-256 sum, which `sha256sum -c` accepts.
#   deb_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 source=$3 version=$4
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "deb_test: $*" >&2; failed=1; }

# The package is for the machine the program was built for, as its ELF header says, whichever
# machine built it.
header=$(readelf -hW "$build/envlist")
case "$(sed -n 's/^ *Class: *//p' <<<"$header")/$(sed -n 's/^ *Machine: *//p' <<<"$header")" in
ELF64/*X86-64) architecture=amd64 ;;
ELF32/*80386) architecture=i386 ;;
ELF64/AArch64) architecture=arm64 ;;
ELF32/ARM) architecture=armhf ;;
ELF64/RISC-V) architecture=riscv64 ;;
*) architecture="(unknown: $(sed -n 's/^ *Machine: *//p' <<<"$header"))" ;;
esac
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$work/out/envlist_${version}_${architecture}.deb
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no ${deb##*/}"; exit 1; }
[ "$(cd "$work/out" && ls -- *.sha256)" = "${deb##*/}.sha256" ] || fail "no ${deb##*/}.sha256 alone beside it"
[ "$(cut -d' ' -f3- "$deb.sha256")" = "${deb##*/}" ] || fail "${deb##*/}.sha256 does not name ${deb##*/} alone"
(cd "$work/out" && sha256sum --quiet --strict -c "${deb##*/}.sha256") || fail "sha256sum -c ${deb##*/}.sha256 fails"
echo "== dpkg-deb -I ${deb##*/}"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c ${deb##*/}"
dpkg-deb -c "$deb"

# Control fields: these and no others (no Depends: envlist is linked statically).
fields=$(dpkg-deb -f "$deb" | sed -n 's/^\([A-Za-z-]*\):.*/\1/p' | sort | tr '\n' ' ')
[ "$fields" = "Architecture Description Installed-Size Maintainer Package Priority Section Version " ] ||
    fail "control fields are $fields"
while IFS='|' read -r field value; do
    # The field's first line. (Not through head: dpkg-deb would die of SIGPIPE when head leaves
    # first, and pipefail would end the test.)
    got=$(dpkg-deb -f "$deb" "$field")
    got=${got%%$'\n'*}
    [ "$got" = "$value" ] || fail "$field is '$got', not '$value'"
done <<EOT
Package|envlist
Version|$version
Architecture|$architecture
Section|utils
Priority|optional
Description|list the environment of its own process
EOT

# Contents: modes, owners and paths exactly.
contents=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/envlist
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/envlist/
-rw-r--r-- root/root ./usr/share/doc/envlist/README.md
-rw-r--r-- root/root ./usr/share/doc/envlist/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/envlist/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/envlist
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/envlist.1.gz"
[ "$contents" = "$expected" ] || fail "contents are"$'\n'"$contents"

# The envlist inside, unpacked, with an exact environment.
root=$work/root
dpkg-deb -x "$deb" "$root"
status=0
(cd "$root" && env -i A=1 B=2 ./usr/bin/envlist >"$work/stdout" 2>"$work/stderr") || status=$?
printf 'GetEnvironmentStrings() is OK!\n\nA=1\nB=2\nFreeEnvironmentStrings() - a block of environment strings was freed!\n' >"$work/want"
cmp -s "$work/want" "$work/stdout" || fail "the packaged envlist writes"$'\n'"$(od -c "$work/stdout")"
[ ! -s "$work/stderr" ] || fail "the packaged envlist writes to standard error"
[ "$status" -eq 1 ] || fail "the packaged envlist exits $status, not 1"

# The manual page and the changelog: gzip -9 with no name and no time stamp.
doc=$root/usr/share/doc/envlist
gzip -9n -c "$build/envlist.1" | cmp -s - "$root/usr/share/man/man1/envlist.1.gz" ||
    fail "envlist.1.gz is not the configured page under gzip -9n"
gzip -9n -c "$source/packaging/debian/changelog" | cmp -s - "$doc/changelog.gz" ||
    fail "changelog.gz is not the changelog under gzip -9n"
zcat "$doc/changelog.gz" >"$work/changelog"
got=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$got" = "$version" ] || fail "the changelog's latest version is $got, not $version"

# The copyright file: Debian's machine-readable format, holder and terms as in LICENSE.
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in the machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qxF "Copyright: $holder" "$doc/copyright" || fail "copyright does not name '$holder'"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed -e 's/^ \.$//' -e 's/^ //' >"$work/terms"
sed -n '/^Permission/,$p' "$source/LICENSE" | cmp -s - "$work/terms" || fail "copyright's terms differ from LICENSE"

# lintian: nothing at all, even pedantic, experimental and informational tags; the one override
# is the static-pie link, which lintian takes for a shared library.
echo "== lintian --pedantic -E -I ${deb##*/}"
status=0
report=$(lintian --pedantic -E -I "$deb" 2>&1) || status=$?
report=$(grep -vxF 'running with root privileges is not recommended!' <<<"$report" || true)
printf '%s\n' "${report:-(no tags)}"
[ -z "$report" ] && [ "$status" -eq 0 ] || fail "lintian reports (status $status) the above"
overrides=$(lintian --show-overrides "$deb" 2>/dev/null | grep '^O:' || true)
[ "$overrides" = "O: envlist: shared-library-lacks-prerequisites [usr/bin/envlist]" ] ||
    fail "lintian's overrides in use are '$overrides'"

if [ "$failed" -eq 0 ]; then echo "deb_test: 1 passed, 0 failed"; else echo "deb_test: 0 passed, 1 failed"; fi
exit "$failed"
