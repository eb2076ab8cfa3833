#!/usr/bin/env bash
# The demo: Sample 1 and 2 brought up to Sample 3.
#   1. lays out the three versions under build/demo, each with its program
#      built with mingw-w64 (a version resource of its own);
#   2. builds the update with `zorvat build` and prints the report, in two
#      variants: project.toml (framed, the default billboard) and
#      fullscreen.toml (full screen with a banner, its own billboard and
#      background, drawn here with ImageMagick);
#   3. applies it with `zorvat apply` to fresh copies of the version 1 and
#      version 2 installations, whose settings carry a user's own serial
#      number, and shows that each ends identical to version 3 but for that
#      number, which the update carried over;
#   4. runs the update as a Windows user would: the update executable under
#      Wine on two more copies, its wizard walked from the first page to the
#      last by build/bin/demo_driver.exe (headless), then the same checks.
#      Where 32-bit programs cannot run (scripts/wine-arch.sh), the updates
#      run under Wine are built again on the x86-64 test image stub64.exe
#      and walked by demo_driver64.exe under 64-bit Wine
#      (ZORVAT_WINE_ARCH=win32 or win64 chooses);
#   5. under Xvfb, a screenshot of every page of both variants and of one
#      without pictures, and of the framed one on an 8-bit screen, in
#      build/demo/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/build/demo
zorvat=$root/build/bin/zorvat

rm -rf "$demo"
mkdir -p "$demo"
"$root/scripts/demo-layout.sh" "$demo"

echo "== zorvat build examples/demo/project.toml"
"$zorvat" build "$demo/project.toml"
echo
echo "== zorvat build examples/demo/fullscreen.toml"
"$zorvat" build "$demo/fullscreen.toml" | tail -n 5
"$zorvat" inspect "$demo/sample-update-fullscreen.exe" | grep -E '^(billboard|background|banner font|TAG_BANNER_TEXT):'
echo

status=0
# A copy of version MAJOR's installation in FOLDER, with the user's own
# serial number, which the update must keep.
install_old() {
    cp -r "$demo/v$1" "$2"
    sed -i "s/SERIAL=0000-0000-0000-0000/SERIAL=USER-000$1-ABCD-EFGH/" "$2/settings.dat"
}
# Whether FOLDER, once version MAJOR, is now version 3 with its serial kept.
check_installation() {
    local major=$1 installed=$2 file name expected
    for file in "$demo/v3"/*; do
        name=$(basename "$file")
        if [ "$name" = settings.dat ]; then
            expected=$(sed "s/SERIAL=0000-0000-0000-0000/SERIAL=USER-000$major-ABCD-EFGH/" "$file")
            if [ "$expected" = "$(cat "$installed/$name")" ]; then
                echo "   $name: version 3, with the user's serial number kept"
            else
                echo "   $name: DIFFERS"; status=1
            fi
        elif cmp -s "$file" "$installed/$name"; then
            echo "   $name: identical to version 3"
        else
            echo "   $name: DIFFERS"; status=1
        fi
    done
    if [ -e "$installed/oldnotes.txt" ]; then echo "   oldnotes.txt: still there"; status=1; else echo "   oldnotes.txt: removed"; fi
    echo
}

for major in 1 2; do
    installed=$demo/installed-v$major
    install_old $major "$installed"
    echo "== zorvat apply sample-update.exe installed-v$major"
    "$zorvat" apply "$demo/sample-update.exe" "$installed"
    check_installation $major "$installed"
done

# The third variant, for the screenshots: full screen without pictures.
sed -e 's/^output = .*/output = "sample-update-plain.exe"/' -e '/^background = /d' \
    -e 's/^billboard = .*/billboard = ""/' "$demo/fullscreen.toml" > "$demo/plain.toml"
"$zorvat" build "$demo/plain.toml" >/dev/null

# Which Wine: 32-bit, running the product's image, where 32-bit programs
# run; else 64-bit, running the same updates built on the x86-64 image.
if [ -n "${ZORVAT_WINE_ARCH:-}" ]; then
    wine_reason="ZORVAT_WINE_ARCH=$ZORVAT_WINE_ARCH"
else
    { read -r ZORVAT_WINE_ARCH; read -r wine_reason; } < <("$root/scripts/wine-arch.sh")
fi
export ZORVAT_WINE_ARCH
updates=$demo driver=$root/build/bin/demo_driver.exe
if [ "$ZORVAT_WINE_ARCH" = win64 ]; then
    updates=$demo/x64 driver=$root/build/bin/demo_driver64.exe
    mkdir -p "$updates"
    for variant in project fullscreen plain; do
        output=$(sed -n 's/^output = "\(.*\)"/\1/p' "$demo/$variant.toml")
        "$zorvat" build "$demo/$variant.toml" --image "$root/build/bin/stub64.exe" -o "$updates/$output" >/dev/null
    done
fi
echo "== Wine: $ZORVAT_WINE_ARCH ($wine_reason)"

# The wizard under Wine, as a user runs it: a prefix of the demo's own with
# the null graphics driver (no display needed).
winpath() { echo "Z:${1//\//\\}"; }
export WINEPREFIX=$demo/wine
template=$root/build/$ZORVAT_WINE_ARCH/wine/template
[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh"
cp -a "$template" "$WINEPREFIX"
source "$root/scripts/wine-env.sh"
for major in 1 2; do
    installed=$demo/wizard-v$major
    install_old $major "$installed"
    echo "== sample-update.exe under Wine, its wizard walked page by page, on wizard-v$major"
    wine "$driver" "$(winpath "$updates/sample-update.exe")" "$(winpath "$installed")" \
        </dev/null | tr -d '\r' || status=1
    check_installation $major "$installed"
done
wineserver -k 2>/dev/null || true

# Screenshots: the same walk under Xvfb with Wine's X11 driver and Wine's
# own fonts (Debian's Wine does not look in their folder by itself): the
# framed update with the built-in billboard, the full-screen one with its
# pictures and banner, and a full-screen one without pictures (the blue
# gradient, no billboard); then the framed one once on an 8-bit screen,
# where the palette and the banded gradient run (Wine draws dialogs poorly
# there: that run shows only that it works).
shots=$demo/screenshots
mkdir -p "$shots"
export WINEPREFIX=$demo/wine-screen
source "$root/scripts/wine-screen.sh"
screen_prefix "$template"
trap 'wineserver -k 2>/dev/null || true; stop_screen' EXIT
# screenshots DEPTH FOLDER-SUFFIX UPDATE...: each update's walk pictured.
screenshots() {
    local depth=$1 suffix=$2 variant installed picture
    shift 2
    start_screen 800x600x"$depth"
    for variant in "$@"; do
        installed=$demo/screens-$variant$suffix
        install_old 1 "$installed"
        mkdir -p "$shots/$variant$suffix"
        wine "$driver" "$(winpath "$updates/$variant.exe")" "$(winpath "$installed")" \
            "$(winpath "$shots/$variant$suffix")" </dev/null >/dev/null 2>&1 || true
        for picture in "$shots/$variant$suffix"/*.bmp; do
            [ -e "$picture" ] || continue
            /usr/bin/convert "$picture" "${picture%.bmp}.png" && rm "$picture"
        done
    done
    wineserver -k 2>/dev/null || true
    stop_screen
}
screenshots 24 "" sample-update sample-update-fullscreen sample-update-plain
screenshots 8 -8bit sample-update
echo "== screenshots of every page: $(cd "$demo" && ls screenshots/*/*.png | tr '\n' ' ')"
echo
[ $status -eq 0 ] && echo "All four installations are now Sample 3." || echo "The demo found differences."
exit $status
