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
prefix=$wine_tree/wine/unprivileged
home=$wine_tree/wine/unprivileged-home

if [ "$(id -u)" != 0 ]; then
    echo "wine-unprivileged: not root: the ordinary Win32 run is unprivileged already and ran these tests"
    exit 0
fi
[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh" || exit 1

as_user() {
    setpriv --reuid=$user --regid=$user --clear-groups \
        env HOME="$home" TMPDIR="$home" WINEPREFIX="$prefix" WINEARCH="$WINEARCH" WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= PATH="$PATH" \
        ${WINELOADER:+WINELOADER="$WINELOADER"} "$@"
}

[ -d "$prefix" ] && as_user wineserver -k 2>/dev/null
rm -rf "$prefix" "$home"
cp -a "$template" "$prefix"
mkdir -p "$home" "$prefix/drive_c/zorvat-foreign"
chown -R $user:$user "$prefix" "$home"
printf 'installed by another user, read-only\r\n' > "$prefix/drive_c/zorvat-foreign/foreign.txt"
chown 0:0 "$prefix/drive_c/zorvat-foreign/foreign.txt"
chmod 0444 "$prefix/drive_c/zorvat-foreign/foreign.txt"

# The program must be readable by that user where it lies.
work=$(mktemp -d)
trap 'as_user wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
cp "$program" "$work/win32_tests.exe"
chmod 0755 "$work"
chmod 0644 "$work/win32_tests.exe"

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
