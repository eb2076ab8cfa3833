#!/usr/bin/env bash
# The updates the wizard tests drive, made by the real builder from small
# old and new folders (old -> new: app.txt and moved.dat patched, gone.txt
# deleted, added.txt added; moved.dat may have moved below a folder the
# user names, in Old):
#   wizard-framed.exe      framed, the built-in billboard, no information page
#   wizard-fullscreen.exe  full screen over the gradient, with an information page;
#                          the finish page's button text left empty, as in
#                          an update made before that text existed
#   wizard-progress.exe    only the progress page (start_page = 4), for the
#                          installation in the default folder C:\Wizard Test
#   wizard-volumes.exe     with a large new file: the payload spans the update
#                          file and its volume files wizard-volumes.D01, .D02
#   wizard-lonevolumes.exe the same with the progress page alone
#   wizard-longname.exe    old -> new-longname: new and an added file whose
#                          name is wider than the results list
#   wizard-names.exe       old-names -> new-names: names and a title beyond
#                          ASCII, written in code page 1252
#   wizard-big.exe         old-big -> new-big: 20 changed small files and a
#                          new one of 60 MB (text that compresses, so that
#                          unpacking it is real work: well over a second
#                          under Wine), for what happens inside one step;
#                          on a machine ZORVAT_TEST_TIME_SCALE times slower
#                          (the emulated 32-bit PC) that much smaller, for
#                          the same time
#   wizard-quiet.exe       old and old-two (another old version) -> new,
#                          the folder recorded in the registry (HKCU,
#                          Software\Zorvat Tests\Quiet, InstallDir), for
#                          the quiet run
#   wizard-late.exe        old-big -> new-late: the 20 small files, then
#                          the large new file last (zbig.txt), so that a
#                          run spends its last second or more inside it
#   wizard-lastbig.exe     old-big -> new-lastbig: the same, the large file
#                          the big update's (as much smaller on a slower
#                          machine), for a Cancel inside the last step
#   wizard-aon.exe         as framed, all_or_nothing = true
#   wizard-classic.exe     as framed, modern_look = false
#   wizard-aonbig.exe      as big, all_or_nothing = true
#   wizard-siblings.exe    old-siblings -> new-siblings: app.exe, app.dll and
#                          app.hlp, whose temporary names share one series
#   wizard-signed.exe      as framed, version 2.0 of "Test Vendor", signed
#                          (Authenticode, osslsigncode) with a throwaway
#                          certificate that openssl makes here (signer.p12,
#                          signer.pem); checked with osslsigncode verify
#   wizard-signedvolumes.exe  as volumes, signed (its volume files are not)
# Usage: make-fixtures.sh OUT-DIR ZORVAT [IMAGE]   (IMAGE: the updater image
# to pad, by default the builder's own)
set -euo pipefail
out=$1 zorvat=$2 image=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/old" "$out/new"
printf 'Wizard Test 1.0\r\nThe program itself.\r\n' > "$out/old/app.txt"
printf 'Wizard Test 2.0\r\nThe program itself, better.\r\n' > "$out/new/app.txt"
printf 'moved data, first version\r\n' > "$out/old/moved.dat"
printf 'moved data, second version\r\n' > "$out/new/moved.dat"
printf 'notes that version 2 no longer has\r\n' > "$out/old/gone.txt"
printf 'what is new in version 2\r\n' > "$out/new/added.txt"

# 120000 bytes that do not compress; with volumes of 72000 bytes the
# payload fills the update file's rest, a whole .D01 and part of a .D02.
cp -r "$out/new" "$out/new-large"
head -c 120000 /dev/urandom > "$out/new-large/large.bin"

mkdir -p "$out/old-big/data" "$out/new-big/data"
for n in $(seq -w 1 20); do
    printf 'file %s, version 1\r\n' "$n" > "$out/old-big/data/file$n.txt"
    printf 'file %s, version 2, a little longer\r\n' "$n" > "$out/new-big/data/file$n.txt"
done
mkdir -p "$out/new-late"
cp -r "$out/new-big/data" "$out/new-late/"
# The late update's runs are killed inside its large file: it keeps its
# full size on any machine, and the big update's shares it where the two
# are the same.
head -c 45000000 /dev/urandom | base64 > "$out/new-late/zbig.txt"
if [ "${ZORVAT_TEST_TIME_SCALE:-1}" -gt 1 ]; then
    head -c $((45000000 / ZORVAT_TEST_TIME_SCALE)) /dev/urandom | base64 > "$out/new-big/big.txt"
else
    ln "$out/new-late/zbig.txt" "$out/new-big/big.txt"
fi
mkdir -p "$out/new-lastbig"
cp -r "$out/new-big/data" "$out/new-lastbig/"
ln "$out/new-big/big.txt" "$out/new-lastbig/zbig.txt"

mkdir -p "$out/old-siblings" "$out/new-siblings"
for ext in exe dll hlp; do
    printf 'app.%s, version 1\r\n' "$ext" > "$out/old-siblings/app.$ext"
    printf 'app.%s, version 2, a little longer\r\n' "$ext" > "$out/new-siblings/app.$ext"
done

mkdir -p "$out/old-two"
printf 'Wizard Test 1.5\r\nThe program itself, halfway.\r\n' > "$out/old-two/app.txt"
printf 'moved data, version 1.5\r\n' > "$out/old-two/moved.dat"
printf 'notes that version 2 no longer has, still\r\n' > "$out/old-two/gone.txt"

cp -r "$out/new" "$out/new-longname"
printf 'long\r\n' > "$out/new-longname/a-file-whose-name-is-wider-than-the-results-list-of-the-finish-page-$(printf 'x%.0s' $(seq 40)).txt"

mkdir -p "$out/old-names/Bücher" "$out/new-names/Bücher"
printf 'Grüße, Version 1\r\n' > "$out/old-names/Bücher/Grüße.txt"
printf 'Grüße, Version 2\r\n' > "$out/new-names/Bücher/Grüße.txt"
printf 'neu\r\n' > "$out/new-names/Übersicht.txt"

make() {   # VARIANT OLD NEW [LINES...]: top-level keys first; from a [table] on, at the end
    local variant=$1 old=$2 new=$3 line top=() tail=()
    shift 3
    for line in "$@"; do
        if [ ${#tail[@]} -gt 0 ] || [ "${line:0:1}" = "[" ]; then tail+=("$line"); else top+=("$line"); fi
    done
    {
        [ ${#top[@]} -eq 0 ] || printf '%s\n' "${top[@]}"
        sed "s/@VARIANT@/$variant/; s/@OLD@/$old/; s/@NEW@/$new/" "$here/project.toml.in"
        [ ${#tail[@]} -eq 0 ] || printf '%s\n' "${tail[@]}"
    } > "$out/$variant.toml"
    "$zorvat" build "$out/$variant.toml" ${image:+--image "$image"} > "$out/$variant.log"
}
make framed old new
make fullscreen old new 'full_screen = true' '[texts]' '"1.1" = "Please read this before you go on."' '"7.6" = ""'
make progress old new 'start_page = 4'
make longname old new-longname
make volumes old new-large 'volume_size = 72000'
make lonevolumes old new-large 'volume_size = 72000' 'start_page = 4'
make big old-big new-big
make late old-big new-late
make lastbig old-big new-lastbig
make aon old new 'all_or_nothing = true'
make classic old new 'modern_look = false'
make aonbig old-big new-big 'all_or_nothing = true'
make siblings old-siblings new-siblings
make quiet 'old", "old-two' new '[registry]' 'root = "HKCU"' 'key = "Software\\Zorvat Tests\\Quiet"' \
    'value = "InstallDir"'
make names old-names new-names '[texts]' '"0.1" = "Willkommen zur Aktualisierung für Müller."'

openssl req -x509 -newkey rsa:2048 -sha256 -days 3 -subj '/CN=Wizard Test Signer/O=Test Vendor' \
    -keyout "$out/signer.key" -out "$out/signer.pem" -passout pass:fixture 2>/dev/null
openssl pkcs12 -export -in "$out/signer.pem" -inkey "$out/signer.key" -passin pass:fixture \
    -out "$out/signer.p12" -passout pass:fixture
export ZORVAT_SIGN_PASSWORD=fixture
signed() {   # VARIANT OLD NEW [LINES...]: make, signed
    local variant=$1
    make "$@" 'version = "2.0"' 'company = "Test Vendor"'
    "$zorvat" build "$out/$variant.toml" ${image:+--image "$image"} --sign "$out/signer.p12" > "$out/$variant.log"
    osslsigncode verify -CAfile "$out/signer.pem" -in "$out/wizard-$variant.exe" > "$out/$variant.verify" 2>&1 ||
        { echo "make-fixtures: wizard-$variant.exe does not verify:" >&2; cat "$out/$variant.verify" >&2; exit 1; }
}
signed signed old new
signed signedvolumes old new-large 'volume_size = 72000'
unset ZORVAT_SIGN_PASSWORD
[ -f "$out/wizard-volumes.D02" ] || { echo "make-fixtures: the payload does not span three files" >&2; exit 1; }
