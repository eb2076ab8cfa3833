#!/usr/bin/env bash
# Runs the read-only tests of the Win32 test program (Unprivileged*: the
# engine's UnprivilegedTest.* and the quiet run's UnprivilegedQuietTest.*)
# as an unprivileged user (65534), where Wine refuses a write to a
# read-only file as Windows does; as root every such write succeeds.
#   scripts/wine-unprivileged.sh WIN32_TESTS.EXE
# The user gets a prefix of its own (Wine runs only in a prefix its user
# owns), copied from the test template, with a server of its own, and a
# folder of its own holding a read-only file owned by root: one whose
# attribute that user cannot clear. Fails when the tests fail or skip.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
user=65534
source "$root/scripts/wine-env.sh"   # ZORVAT_WINE_ARCH: which Wine and tree
template=$wine_tree/wine/template

if [ "$(id -u)" != 0 ]; then
    echo "wine-unprivileged: not root: the ordinary Win32 run is unprivileged already and ran these tests"
    exit 0
fi
[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh" || exit 1

# Everything that user touches lies in a folder of its own that it can
# reach wherever the tree is (a clone in root's home, mode 700, is not
# reachable): its prefix and home, the test program, the updater image the
# tests pad (ZORVAT_STUB_IMAGE), and the wrappers that pick 64-bit Wine.
image=$wine_image
work=$(mktemp -d /tmp/zorvat-unprivileged.XXXXXX) || exit 1
chmod 0755 "$work"
prefix=$work/prefix
home=$work/home
bin=$work/bin
as_user() {
    (cd "$work" && setpriv --reuid=$user --regid=$user --clear-groups \
        env HOME="$home" TMPDIR="$home" WINEPREFIX="$prefix" WINEARCH="$WINEARCH" WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= PATH="$bin:$PATH" \
        ZORVAT_STUB_IMAGE="$work/$(basename "$image")" \
        ${WINELOADER:+WINELOADER="$WINELOADER"} "$@")
}
trap 'as_user wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$home" "$bin"
cp -a "$template" "$prefix" || { echo "wine-unprivileged: copying the prefix template to $prefix failed"; exit 1; }
[ "$ZORVAT_WINE_ARCH" = win64 ] && cp "$root"/scripts/wine64-bin/* "$bin/"
cp "$program" "$work/win32_tests.exe" && cp "$image" "$work/" ||
    { echo "wine-unprivileged: copying the test program and the image to $work failed"; exit 1; }
mkdir -p "$prefix/drive_c/zorvat-foreign"
chown -R $user:$user "$prefix" "$home"
printf 'installed by another user, read-only\r\n' > "$prefix/drive_c/zorvat-foreign/foreign.txt"
chown 0:0 "$prefix/drive_c/zorvat-foreign/foreign.txt"
chmod 0444 "$prefix/drive_c/zorvat-foreign/foreign.txt"
chmod -R a+rX "$work/win32_tests.exe" "$work/$(basename "$image")" "$bin"

as_user wineserver -p
as_user wine wineboot </dev/null >/dev/null 2>&1
output=$(as_user wine "$work/win32_tests.exe" --gtest_filter='Unprivileged*' 2>&1 | tr -d '\r')
status=$?
echo "$output"
[ $status -eq 0 ] || exit 1
if grep -q '^\[  SKIPPED \]' <<<"$output" || ! grep -q '^\[  PASSED  \] [1-9]' <<<"$output"; then
    echo "wine-unprivileged: the tests did not run as an unprivileged user"
    exit 1
fi
