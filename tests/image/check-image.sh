#!/usr/bin/env bash
# Checks the built updater image as old Windows will see it:
#   - at most 65536 bytes;
#   - PE subsystem version 4.0 (Windows 95 and NT 4 refuse higher ones);
#   - imports only functions on the allow-list (what Windows 95 and NT 4
#     both export), from the seven libraries it may use;
#   - no CMOV instruction (486 and Pentium processors lack it);
#   - no link time stamp in the file header (two builds of the same
#     sources must be the same file);
#   - no unwind tables (.eh_frame): nothing in the image unwinds.
# The x86-64 test build (a PE32+ file) is held to the same size and import
# list, with the subsystem version of the first 64-bit Windows (5.2) and the
# names that only exist as functions there (GetWindowLongPtrA and
# SetWindowLongPtrA are macros for the Long ones on 32-bit Windows); every
# x86-64 processor has CMOV.
# Usage: check-image.sh IMAGE ALLOWED-IMPORTS
set -u
image=$1 allowed=$2
failed=0
if i686-w64-mingw32-objdump -f "$image" 2>/dev/null | grep -q 'file format pei-i386'; then
    objdump=i686-w64-mingw32-objdump want_subsystem=4.0 check_cmov=1
    allowed_list=$(cat "$allowed")
elif x86_64-w64-mingw32-objdump -f "$image" 2>/dev/null | grep -q 'file format pei-x86-64'; then
    objdump=x86_64-w64-mingw32-objdump want_subsystem=5.2 check_cmov=0
    allowed_list=$(cat "$allowed"; printf '%s\n' "user32 GetWindowLongPtrA" "user32 SetWindowLongPtrA")
else
    echo "FAIL: $image is neither a 32-bit nor an x86-64 Windows program"
    exit 1
fi

size=$(stat -c %s "$image")
echo "image size: $size of 65536 bytes"
[ "$size" -le 65536 ] || { echo "FAIL: the image is larger than 65536 bytes"; failed=1; }

headers=$($objdump -p "$image")
major=$(awk '/^MajorSubsystemVersion/ {print $2}' <<<"$headers")
minor=$(awk '/^MinorSubsystemVersion/ {print $2}' <<<"$headers")
[ "$major.$minor" = "$want_subsystem" ] || { echo "FAIL: subsystem version $major.$minor, want $want_subsystem"; failed=1; }

# The import table: "DLL Name: X" starts a library, each following
# "<tab>vma<tab>hint name" line names one of its functions.
imports=$(awk '
    /DLL Name:/ { dll = tolower($3); sub(/\.dll$/, "", dll); next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }
' <<<"$headers" | sort -u)
count=$(wc -l <<<"$imports")
echo "imports: $count functions"
[ -n "$imports" ] || { echo "FAIL: no imports found (objdump output changed?)"; failed=1; }
while read -r dll function; do
    [ -n "$dll" ] || continue
    if ! grep -qx "$dll $function" <<<"$allowed_list"; then
        echo "FAIL: $dll $function is not on the allow-list"
        failed=1
    fi
done <<<"$imports"

# objdump shows a zero stamp as the start of 1970.
stamp=$(grep -m1 '^Time/Date' <<<"$headers")
grep -q 'Jan  1 00:00:00 1970' <<<"$stamp" || { echo "FAIL: the header holds a link time stamp: $stamp"; failed=1; }
if $objdump -h "$image" | grep -q '\.eh_fram'; then
    echo "FAIL: the image carries unwind tables (.eh_frame)"
    failed=1
fi

if [ $check_cmov -eq 1 ]; then
    cmovs=$($objdump -d "$image" | grep -cE '\scmov[a-z]+\s' || true)
    [ "$cmovs" -eq 0 ] || { echo "FAIL: $cmovs CMOV instructions"; failed=1; }
fi

[ $failed -eq 0 ] && echo "image checks passed"
exit $failed
