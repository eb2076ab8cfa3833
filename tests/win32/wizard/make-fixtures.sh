#!/usr/bin/env bash
# The updates the wizard tests drive, made by the real builder:
#   wizard-framed.exe      old -> new, framed, with a file that may have moved
#   wizard-fullscreen.exe  the same in full-screen mode
#   wizard-volumes.exe     the same with a larger new file, its payload
#                          ending in a volume file wizard-volumes.D01
#   wizard-progress.exe    only the progress page (start_page = 4), for the
#                          installation in the default folder C:\Wizard Test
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
make() {   # VARIANT FULL-SCREEN VOLUME-SIZE NEW-FOLDER [START-PAGE]
    sed "s/@VARIANT@/$1/; s/@FULL_SCREEN@/$2/; s/@VOLUME_SIZE@/$3/; s/@NEW@/$4/" \
        "$here/project.toml.in" > "$out/$1.toml"
    if [ $# -gt 4 ]; then sed -i "s/^level = /start_page = $5\nlevel = /" "$out/$1.toml"; fi
    "$zorvat" build "$out/$1.toml" > "$out/$1.log"
}
make framed false 0 new
make fullscreen true 0 new
make progress false 0 new 4
# 40000 bytes that do not compress: the last 20000 bytes of the payload go
# to the volume file.
cp -r "$out/new" "$out/new-large"
head -c 40000 /dev/urandom > "$out/new-large/large.bin"
make volumes false 0 new-large
whole=$(stat -c %s "$out/wizard-volumes.exe")
make volumes false $((whole - 20000)) new-large
[ -f "$out/wizard-volumes.D01" ] || { echo "make-fixtures: no volume file was made" >&2; exit 1; }
