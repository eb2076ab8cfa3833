#!/usr/bin/env bash
# The updates the wizard tests drive, made by the real builder:
#   wizard-framed.exe      old -> new, framed, with a file that may have moved
#   wizard-fullscreen.exe  the same in full-screen mode
# Usage: make-fixtures.sh OUT-DIR ZORVAT
set -euo pipefail
out=$1 zorvat=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/old" "$out/new"
printf 'Wizard Test 1.0\r\nThe program itself.\r\n' > "$out/old/app.txt"
printf 'Wizard Test 2.0\r\nThe program itself, better.\r\n' > "$out/new/app.txt"
printf 'moved data, first version\r\n' > "$out/old/moved.dat"
printf 'moved data, second version\r\n' > "$out/new/moved.dat"
printf 'notes that version 2 no longer has\r\n' > "$out/old/gone.txt"
printf 'what is new in version 2\r\n' > "$out/new/added.txt"
for variant in framed fullscreen; do
    sed "s/@VARIANT@/$variant/; s/@FULL_SCREEN@/$([ $variant = fullscreen ] && echo true || echo false)/" \
        "$here/project.toml.in" > "$out/$variant.toml"
    "$zorvat" build "$out/$variant.toml" > "$out/$variant.log"
done
