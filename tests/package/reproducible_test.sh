#!/usr/bin/env bash
# The same source builds the same bytes. The build tree's program and its packages are set beside
# those of a second build, made here from a copy of the source at another path into a build tree
# at another path, later, under another umask, locale and time zone, with its packages staged on
# another kind of file system (tmpfs, where /dev/shm is one) and, when run as root, made by
# another user: every artefact must be the same, byte for byte. Every time in them is the source
# date (SOURCE_DATE_EPOCH, or else the date of the latest entry of packaging/debian/changelog); a
# SOURCE_DATE_EPOCH given when packaging is the packages' time; and no artefact holds a path of
# either build. On a difference the artefact is named and, where diffoscope is installed, its
# first differences are shown.
#   reproducible_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR PROGRAM GENERATOR,... [CONFIGURE-ARG...]
# PROGRAM is the built program (in BUILD_DIR); the configure arguments make the second build tree
# as BUILD_DIR was made (generator, build type, toolchain file relative to the source).
set -euo pipefail
cmake=$1 cpack=$2 build=$3 source=$4 program=${5#"$3"/} generators=${6//,/ }
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "reproducible_test: $*" >&2; failed=1; }

# Runs a step quietly, showing its output only when it fails.
quietly() {
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; echo "reproducible_test: failed: $*" >&2; exit 1; }
}
# package BUILD STAGE [COMMAND...]: every package of BUILD made in STAGE, each by CPack on its own
# (run through COMMAND, if given); the packages are left in STAGE, the staged files removed.
package() {
    local tree=$1 stage=$2 generator
    shift 2
    for generator in $generators; do
        quietly "$@" "$cpack" -G "$generator" --config "$tree/CPackConfig.cmake" -B "$stage"
    done
    rm -rf "$stage/_CPack_Packages"
}

# The first set: the build tree's program and its packages.
(umask 022 && export LC_ALL=C.UTF-8 TZ=UTC0 && package "$build" "$work/first")
cp "$build/$program" "$work/first/"

# The second set, from a copy of the source with file times and modes of its own.
other=$work/elsewhere/at/another/depth
copy=$other/source/envlist tree=$other/build-2 stage=$other/stage
exclude=(--exclude=./.git --exclude=./build)
case "$build" in "$source"/*) exclude+=(--exclude="./${build#"$source"/}") ;; esac
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && shm=$(mktemp -d -p /dev/shm 2>/dev/null); then
    trap 'rm -rf "$work" "$shm"' EXIT
    stage=$shm
fi
# Run as root, the second set is packaged by nobody (65534).
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$other")
fi
(
    umask 077
    export LC_ALL=C TZ=JST-9
    unset LANG LANGUAGE
    mkdir -p "$copy" "$stage"
    tar -C "$source" "${exclude[@]}" -cf - . | tar -C "$copy" -xmf - --no-same-owner --no-same-permissions
    quietly "$cmake" -S "$copy" -B "$tree" -DBUILD_TESTING=OFF "$@"
    quietly "$cmake" --build "$tree"
    if [ ${#as_other[@]} -gt 0 ]; then
        chmod 755 "$work"
        chown -R 65534:65534 "$work/elsewhere" "$stage"
        # (Where nobody cannot reach the work directory, root packages.)
        "${as_other[@]}" test -w "$tree" -a -w "$stage" || as_other=()
    fi
    package "$tree" "$stage" "${as_other[@]}"
)
mkdir "$work/second"
mv "$stage"/* "$work/second/"
cp "$tree/$program" "$work/second/"

# Byte for byte.
echo "== the artefacts (SHA-256)"
(cd "$work/first" && sha256sum -- *)
artefacts=$(cd "$work/first" && ls)
[ "$artefacts" = "$(cd "$work/second" && ls)" ] ||
    fail "the second build made $(cd "$work/second" && ls | tr '\n' ' ')not $(tr '\n' ' ' <<<"$artefacts")"
for name in $artefacts; do
    [ -e "$work/second/$name" ] || continue
    cmp -s "$work/first/$name" "$work/second/$name" && continue
    fail "$name differs between $build and a second build in $tree"
    if command -v diffoscope >/dev/null; then
        echo "== diffoscope: $name, the first differences" >&2
        { diffoscope --no-progress --text - "$work/first/$name" "$work/second/$name" 2>&1 || true; } |
            head -n 40 >&2 || true
    fi
done

# unpack DIR: each package in DIR unpacked beside it, into NAME.d (and a Debian package's control
# files into NAME.control).
unpack() {
    local file
    for file in "$1"/*.deb; do
        [ -e "$file" ] || continue
        dpkg-deb -x "$file" "$file.d"
        dpkg-deb -e "$file" "$file.control"
    done
    for file in "$1"/*.zip; do
        [ -e "$file" ] || continue
        mkdir "$file.d"
        (cd "$file.d" && "$cmake" -E tar xf "$file")
    done
}
# times_are EPOCH DIR: the times of everything the packages in DIR hold, and the PE time stamp of
# each envlist.exe there, are EPOCH.
times_are() {
    local epoch=$1 dir=$2 file got want
    want=$(date -u -d "@$epoch" '+%F %T')
    for file in "$dir"/*.d; do
        got=$(find "$file" -mindepth 1 -printf '%T@\n' | sed 's/\..*//' | sort -u |
              while read -r t; do date -u -d "@$t" '+%F %T'; done | paste -sd,)
        [ "$got" = "$want" ] || fail "${file#"$work"/} holds files dated $got, not $want"
    done
    for file in "$dir"/*.deb; do
        [ -e "$file" ] || continue
        got=$(dpkg-deb --ctrl-tarfile "$file" | TZ=UTC0 tar -tv --full-time | awk '{print $4, $5}' | sort -u | paste -sd,)
        [ "$got" = "$want" ] || fail "${file#"$work"/}: its control files are dated $got, not $want"
    done
    while read -r file; do
        got=$(od -An -tu4 -j "$(($(od -An -tu4 -j 60 -N 4 "$file") + 8))" -N 4 "$file" | tr -d ' ')
        [ "$got" = "$epoch" ] || fail "${file#"$work"/}: the PE time stamp is $(date -u -d "@$got" '+%F %T'), not $want"
    done < <(find "$dir" -name envlist.exe)
}
unpack "$work/first"
unpack "$work/second"

# The times: the source date; and a SOURCE_DATE_EPOCH given when packaging.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source/packaging/debian/changelog" -S Timestamp)}
times_are "$epoch" "$work/first"
later=$((epoch + 86400))
(export SOURCE_DATE_EPOCH=$later && package "$tree" "$work/later")
unpack "$work/later"
times_are "$later" "$work/later"

# No path of either build, in the artefacts or in any file the packages hold.
while read -r file; do
    { strings -a "$file" && strings -a -el "$file"; } >"$work/strings"
    for path in "$source" "$build" "$copy" "$tree"; do
        ! grep -qF -- "$path" "$work/strings" || fail "${file#"$work"/} holds the path $path"
    done
done < <(find "$work/first" "$work/second" -type f)

if [ "$failed" -eq 0 ]; then echo "reproducible_test: 1 passed, 0 failed"; else echo "reproducible_test: 0 passed, 1 failed"; fi
exit "$failed"
