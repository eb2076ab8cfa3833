#!/usr/bin/env bash
# Runs the Win32 tests under Wine: a fresh prefix from the template, one
# server kept alive for the whole suite (programs then start in tens of
# milliseconds), Wine's services started before CTest so that no test waits
# for them, and the server ended afterwards whatever the outcome.
#   scripts/wine-tests.sh win32|win64|auto [CTEST-ARGS...]
# win32 runs the suite of build/win32 (the product's 32-bit image) under
# 32-bit Wine, win64 the suite of build/win64 (the same sources built for
# x86-64) under 64-bit Wine; auto takes win32 where 32-bit programs run and
# win64 where they do not (scripts/wine-arch.sh), and says which and why.
# ZORVAT_WINE_STAGE splits the work for a machine that cannot build:
#   prepare  builds the tree and the updates the tests drive (made by the
#            native builder), and stops;
#   run      takes them as they are and runs the suite (the emulated
#            32-bit PC, scripts/vm32/, whose x86-64 builder cannot run there);
#   all      both (the default).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
choice=${1:-auto}
shift || true
reason="asked for"
if [ "$choice" = auto ]; then
    { read -r choice; read -r reason; } < <("$root/scripts/wine-arch.sh")
fi
case $choice in
    win32|win64) ;;
    *) echo "wine-tests: unknown choice '$choice' (win32, win64 or auto)" >&2; exit 2 ;;
esac
export ZORVAT_WINE_ARCH=$choice
stage=${ZORVAT_WINE_STAGE:-all}
source "$root/scripts/wine-env.sh"
tree=$wine_tree
image=$wine_image
started=$(date +%s)

if [ "$stage" != run ]; then
    cmake --build "$tree" -j "$(nproc)" || { echo "wine-tests: building build/$choice failed" >&2; exit 1; }
    # The wizard tests drive real updates, made here by the native builder
    # on this suite's image; the kill test makes its own as it starts,
    # except where the suite runs on a machine without the builder.
    "$root/tests/win32/wizard/make-fixtures.sh" "$tree/wizard-fixtures" "$root/build/bin/zorvat" "$image" || exit 1
    "$root/scripts/look-screenshots.sh" --prepare || exit 1
    if [ "$stage" = prepare ]; then
        "$root/tests/win32/crash/kill-test.sh" --prepare "$root/build/bin/zorvat" "$image" "$tree/crash-test" || exit 1
        exit 0
    fi
fi
"$root/scripts/wine-prefix.sh" || exit 1

# A small drive S: (a 512 KiB tmpfs with room for 256 names) for the
# disk-full tests; they skip themselves where the machine does not let us
# mount one.
small=$tree/wine/small
mkdir -p "$small"
if { mountpoint -q "$small" && mount -o remount,size=512k,nr_inodes=256 "$small" 2>/dev/null; } ||
   mount -t tmpfs -o size=512k,nr_inodes=256 tmpfs "$small" 2>/dev/null; then
    rm -rf "${small:?}"/*
    ln -sfn "$small" "$WINEPREFIX/dosdevices/s:"
fi

# Drives of every type for the relaunch tests: A: a floppy drive (removable,
# Wine's default for A:), D: a CD-ROM drive, N: a network drive. Wine reads
# drive types when its server starts, so they are set before it runs.
drives=$tree/wine/drives
for letter in a d n; do
    rm -rf "${drives:?}/$letter"
    mkdir -p "$drives/$letter"
    ln -sfn "$drives/$letter" "$WINEPREFIX/dosdevices/$letter:"
done
wine reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f >/dev/null 2>&1 &&
wine reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f >/dev/null 2>&1 ||
    { echo "wine-tests: 'wine reg add' failed in $WINEPREFIX: Wine does not start (see scripts/wine-prefix.sh)" >&2; exit 1; }
timeout 120 wineserver -w || wineserver -k

wineserver -p
trap 'wineserver -k 2>/dev/null; umount "$small" 2>/dev/null' EXIT
wine wineboot </dev/null >/dev/null 2>&1 ||
    { echo "wine-tests: starting Wine's services in $WINEPREFIX failed" >&2; exit 1; }
ctest --test-dir "$tree" --output-on-failure "$@"
status=$?
echo "wine-tests: the $choice suite ($tree, $(basename "$image")) ran in $(( $(date +%s) - started )) s: ${reason}"
exit $status
