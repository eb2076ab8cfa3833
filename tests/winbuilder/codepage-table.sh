#!/usr/bin/env bash
# The Windows builder writes texts in the users' code page as the native
# one does with iconv: for every character of the Basic Multilingual Plane
# in each ANSI code page, both write the same bytes or both refuse it
# (tests/winbuilder/codepage_table.cpp prints the table of either). Where
# the two systems' own tables differ, on characters no vendor writes into
# an update, the difference is allowed here and nowhere else:
#   950  iconv writes U+0080 and 408 characters of the private use area
#        (rows C6A1-C8FE); the Windows builder refuses the private area in
#        every code page but 932, whose user-defined rows both map alike
#   950  four box-drawing characters (U+2550, U+255E, U+2561, U+256A) have
#        two forms in Big5; iconv writes A2A4.., Windows F9F9..; Windows
#        reads both back as the same characters
#   1255 U+05BA (the point holam haser), which Windows' table has and
#        iconv's lacks
#   codepage-table.sh NATIVE-TABLE WINDOWS-TABLE.EXE
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$1 windows=$2
[ -x "$native" ] || { echo "codepage-table: $native is missing (the native tree builds it: make native)"; exit 1; }
allowed() {
    grep -vE '^[<>] 950 (0080|E[0-9A-F]{3}|F[0-8][0-9A-F]{2}) ' |
        grep -vE '^[<>] 950 (2550|255E|2561|256A) ' |
        grep -vE '^> 1255 05BA '
}
differences=$(diff <("$native") <(ZORVAT_WINE_ARCH=win64 "$root/scripts/wine-run.sh" "$windows" | tr -d '\r') |
              grep -E '^[<>]' | allowed)
count=$("$native" | wc -l)
if [ -n "$differences" ]; then
    echo "the builders write these characters differently (< natively, > on Windows):"
    echo "$differences" | head -n 40
    exit 1
fi
echo "the same bytes for all $count characters the code pages take, the same refusals for the rest"
