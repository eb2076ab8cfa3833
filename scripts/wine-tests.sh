#!/usr/bin/env bash
# Runs the Win32 tests under Wine: a fresh prefix from the template, one
# server kept alive for the whole suite (programs then start in tens of
# milliseconds), Wine's services started before CTest so that no test waits
# for them, and the server ended afterwards whatever the outcome.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/wine-prefix.sh" || exit 1
source "$root/scripts/wine-env.sh"

# A small drive S: (a 512 KiB tmpfs with room for 256 names) for the
# disk-full tests; they skip themselves where the machine does not let us
# mount one.
small=$root/build/win32/wine/small
mkdir -p "$small"
if { mountpoint -q "$small" && mount -o remount,size=512k,nr_inodes=256 "$small" 2>/dev/null; } ||
   mount -t tmpfs -o size=512k,nr_inodes=256 tmpfs "$small" 2>/dev/null; then
    rm -rf "${small:?}"/*
    ln -sfn "$small" "$WINEPREFIX/dosdevices/s:"
fi

# Drives of every type for the relaunch tests: A: a floppy drive (removable,
# Wine's default for A:), D: a CD-ROM drive, N: a network drive. Wine reads
# drive types when its server starts, so they are set before it runs.
drives=$root/build/win32/wine/drives
for letter in a d n; do
    rm -rf "${drives:?}/$letter"
    mkdir -p "$drives/$letter"
    ln -sfn "$drives/$letter" "$WINEPREFIX/dosdevices/$letter:"
done
wine reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f >/dev/null 2>&1
wineserver -w

# The wizard tests drive real updates, made here by the native builder.
"$root/tests/win32/wizard/make-fixtures.sh" "$root/build/win32/wizard-fixtures" "$root/build/bin/zorvat" || exit 1

wineserver -p
trap 'wineserver -k 2>/dev/null; umount "$small" 2>/dev/null' EXIT
wine wineboot </dev/null >/dev/null 2>&1
ctest --test-dir "$root/build/win32" --output-on-failure "$@"
