#!/usr/bin/env bash
# Runs the Windows builder's tests (build/winbuilder, make
# test-windows-builder): zorvat.exe and its tests under 64-bit Wine, which
# runs on every machine here, against the native builder. A prefix of the
# tree's own, fresh from the x86-64 template, and one Wine server for the
# whole run, ended afterwards whatever the outcome.
#   scripts/windows-builder-tests.sh [CTEST-ARGS...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/winbuilder
export ZORVAT_WINE_ARCH=win64
cmake --build "$tree" -j "$(nproc)" ||
    { echo "windows-builder-tests: building $tree failed" >&2; exit 1; }
"$root/scripts/wine-prefix.sh" "$tree/wine/prefix" || exit 1
export WINEPREFIX=$tree/wine/prefix
source "$root/scripts/wine-env.sh"
started=$(date +%s)
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
wine wineboot </dev/null >/dev/null 2>&1 ||
    { echo "windows-builder-tests: starting Wine's services in $WINEPREFIX failed" >&2; exit 1; }
ctest --test-dir "$tree" --output-on-failure "$@"
status=$?
echo "windows-builder-tests: zorvat.exe's tests ran under 64-bit Wine in $(( $(date +%s) - started )) s"
exit $status
