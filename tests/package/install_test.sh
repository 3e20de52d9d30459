#!/usr/bin/env bash
# What `cmake --install` puts in a prefix and what the zip holds: exactly the files given, each
# with its mode, README.md and LICENSE as in the source tree and the manual page as configured; on
# Windows README.txt as configured and LICENSE.txt as LICENSE, both ASCII text of at most 80
# columns with every line ended by CR LF. Beside the zip, its SHA-256 sum, which `sha256sum -c`
# accepts.
#   install_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR MODE:PATH...
set -euo pipefail
cmake=$1 cpack=$2 build=$3 source=$4
shift 4
want=$(printf '%s\n' "$@" | sort)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "install_test: $*" >&2; failed=1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
got=$(cd "$work/prefix" && find . -type f -printf '%m:%P\n' | sort)
[ "$got" = "$want" ] || fail "cmake --install gives"$'\n'"$got"$'\n'"not"$'\n'"$want"
for file in "${@#*:}"; do
    case "$file" in
    */README.md | README.md) cmp -s "$source/README.md" "$work/prefix/$file" || fail "$file differs from README.md" ;;
    */LICENSE | LICENSE) cmp -s "$source/LICENSE" "$work/prefix/$file" || fail "$file differs from LICENSE" ;;
    */envlist.1) cmp -s "$build/envlist.1" "$work/prefix/$file" || fail "$file is not the configured page" ;;
    README.txt) cmp -s "$build/README.txt" "$work/prefix/$file" || fail "$file is not the configured README.txt" ;;
    LICENSE.txt) cmp -s <(sed 's/$/\r/' "$source/LICENSE") "$work/prefix/$file" || fail "$file is not LICENSE with CR LF" ;;
    esac
    case "$file" in
    *.txt)
        text=$work/prefix/$file
        ! LC_ALL=C grep -q '[^[:print:][:space:]]' "$text" || fail "$file holds bytes beyond printable ASCII"
        [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$file does not end in CR LF"
        ! LC_ALL=C grep -qv $'\r$' "$text" || fail "$file has a line not ended by CR LF"
        ! LC_ALL=C grep -q $'\r.' "$text" || fail "$file has a CR inside a line"
        long=$(tr -d '\r' <"$text" | awk 'length > 80 { print FNR }' | paste -sd,)
        [ -z "$long" ] || fail "$file has lines longer than 80 columns: $long"
        ;;
    esac
done

# The zip, made on its own so that nothing else in the build tree is touched.
"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/zip" >/dev/null
zips=$(cd "$work/zip" && ls -- *.zip)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
case "$zips" in
envlist-"$version"-*.zip) ;;
*) fail "the zip is '$zips'" ;;
esac
listed=$(cd "$work/zip" && "$cmake" -E tar tf "$zips" | grep -v '/$' | sort)
[ "$listed" = "$(printf '%s\n' "${@#*:}" | sort)" ] || fail "the zip holds"$'\n'"$listed"
sums=$(cd "$work/zip" && ls -- *.sha256)
[ "$sums" = "$zips.sha256" ] || fail "the sums beside the zip are '$sums'"
[ "$(cut -d' ' -f3- "$work/zip/$zips.sha256")" = "$zips" ] || fail "$zips.sha256 does not name $zips alone"
(cd "$work/zip" && sha256sum --quiet --strict -c "$zips.sha256") || fail "sha256sum -c $zips.sha256 fails"

if [ "$failed" -eq 0 ]; then echo "install_test: 1 passed, 0 failed"; else echo "install_test: 0 passed, 1 failed"; fi
exit "$failed"
