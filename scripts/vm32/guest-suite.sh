#!/bin/bash
# Inside the emulated PC (scripts/vm32/test-suite.sh): the 32-bit Win32 suite
# under 32-bit Wine, as scripts/wine-tests.sh runs it where 32-bit programs
# run, on what the host built and prepared.
#   scripts/vm32/guest-suite.sh NAME [CTEST-ARGS...]
# The tree is the host's, over 9p, but Wine cannot start a program mapped
# from a 9p file (its code pages read as zeros: a page fault at the entry
# point), so the build's outputs (build/win32, build/bin) are copied to the
# guest's disk and bound at their own paths; the suite's results (CTest's
# log as Testing/Temporary/LastTest-NAME.log, the screenshots) are copied
# back to the host's tree at the end. Programs run here about ten times
# slower than on a real PC: the tests' time limits are scaled by
# ZORVAT_TEST_TIME_SCALE, which the host set for the work it prepared.
set -uo pipefail
name=$1
shift
export ZORVAT_TEST_TIME_SCALE=${ZORVAT_TEST_TIME_SCALE:-10}
root=$(cd "$(dirname "$0")/../.." && pwd)
local=/zorvat/local
host=/zorvat/host
started=$(date +%s)

mkdir -p "$host/win32" "$local/win32" "$local/bin"
mount --bind "$root/build/win32" "$host/win32" || { echo "guest-suite: binding the host's build/win32 failed"; exit 90; }
tar -C "$root/build/win32" --exclude=./wine --exclude=./Testing --exclude=./screenshots -cf - . |
    tar -C "$local/win32" -xf - || { echo "guest-suite: copying build/win32 to the guest's disk failed"; exit 90; }
tar -C "$root/build/bin" -cf - . | tar -C "$local/bin" -xf - ||
    { echo "guest-suite: copying build/bin to the guest's disk failed"; exit 90; }
mkdir -p "$local/win32/wine"
mount --bind "$local/win32" "$root/build/win32" &&
    mount --bind /zorvat/wine "$root/build/win32/wine" &&
    mount --bind "$local/bin" "$root/build/bin" || { echo "guest-suite: binding the copies failed"; exit 90; }
echo "guest-suite: the build's outputs copied to the guest's disk in $(( $(date +%s) - started )) s"

ZORVAT_WINE_STAGE=run bash "$root/scripts/wine-tests.sh" win32 "$@"
status=$?

mkdir -p "$host/win32/Testing/Temporary"
cp "$local/win32/Testing/Temporary/LastTest.log" "$host/win32/Testing/Temporary/LastTest-$name.log" ||
    echo "guest-suite: copying CTest's log back to the host's tree failed"
if [ -d "$local/win32/screenshots" ]; then
    rm -rf "${host:?}/win32/screenshots"
    cp -r "$local/win32/screenshots" "$host/win32/screenshots" ||
        echo "guest-suite: copying the screenshots back to the host's tree failed"
fi
exit $status
