#!/usr/bin/env bash
# What `cmake --install` puts in a prefix and what the zip holds: exactly the files given, each
# with its mode, README.md and LICENSE as in the source tree and the manual page as configured.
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

if [ "$failed" -eq 0 ]; then echo "install_test: 1 passed, 0 failed"; else echo "install_test: 0 passed, 1 failed"; fi
exit "$failed"
