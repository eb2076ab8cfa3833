#!/usr/bin/env bash
# The wizard's look at every display scale: the demo's update (framed, and
# full screen with its pictures and banner) walked from the welcome page to
# the finish page by demo_driver under Xvfb with Wine's X11 driver, at 96,
# 144 and 192 DPI (Wine's LogPixels setting, on a screen that grows with
# it, as a laptop's does), in two looks:
#   themed   the default modern look, with Wine's built-in Light theme
#            active: the common controls version 6 draw in its style;
#   classic  modern_look = false, with no theme. Windows draws a program
#            without the common controls version 6 in the classic style
#            whatever the theme; Wine themes the standard controls of
#            every program while a theme is active, so only a walk without
#            a theme shows what Windows shows.
# Every page of every walk is kept as OUT/VARIANT-LOOK-DPI/NN-page.png, to
# be looked at. Fails when a walk does not end with the update done (exit
# code 0), a page's picture is missing, or the billboard is not drawn at
# the display's scale inside its control (demo_driver's measurement of the
# welcome page's picture, checked here).
#   scripts/look-screenshots.sh --prepare
#       lays out the demo and builds its four updates on this tree's image
#       (the native builder and mingw-w64), into build/ARCH/look-updates;
#       wine-tests.sh does it before the suite, also for the emulated
#       32-bit PC, where neither can run;
#   scripts/look-screenshots.sh OUT [DPI...]
#       the walks, on the updates prepared (made first where missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh"   # ZORVAT_WINE_ARCH: which Wine and tree
suffix=; [ "$ZORVAT_WINE_ARCH" = win64 ] && suffix=64
image=$root/build/bin/stub$suffix.exe
driver=$root/build/bin/demo_driver$suffix.exe
zorvat=$root/build/bin/zorvat
template=$wine_tree/wine/template
updates=$wine_tree/look-updates
work=$wine_tree/look

# The demo with six hundred more changed files (fewer on a machine
# ZORVAT_TEST_TIME_SCALE times slower, for the same time), so that the
# progress page stays long enough to be pictured with its Cancel question
# open; each variant built in both looks.
prepare() {
    rm -rf "$updates"
    "$root/scripts/demo-layout.sh" "$updates" >/dev/null
    mkdir -p "$updates/v1/data" "$updates/v3/data"
    for n in $(seq -w 1 $((600 / ${ZORVAT_TEST_TIME_SCALE:-1}))); do
        head -c 1500 /dev/urandom | base64 > "$updates/v1/data/file$n.txt"
        { cat "$updates/v1/data/file$n.txt"; echo "version 3"; } > "$updates/v3/data/file$n.txt"
    done
    for variant in project fullscreen; do
        sed -e "s/^output = .*/output = \"$variant-themed.exe\"/" "$updates/$variant.toml" \
            > "$updates/$variant-themed.toml"
        sed -e "s/^output = .*/output = \"$variant-classic.exe\"/" -e '/^title = /a modern_look = false' \
            "$updates/$variant.toml" > "$updates/$variant-classic.toml"
        for look in themed classic; do
            "$zorvat" build "$updates/$variant-$look.toml" --image "$image" >/dev/null
        done
    done
    touch "$updates/.ready"
}
if [ "${1:-}" = --prepare ]; then
    prepare
    exit 0
fi
out=$1
shift
dpis=("${@:-96 144 192}")
dpis=(${dpis[*]})
walked=(project fullscreen)
# On a machine ZORVAT_TEST_TIME_SCALE times slower (the emulated 32-bit PC,
# where the whole set takes a quarter of an hour) the framed update alone,
# at the two ends of the scale.
if [ "${ZORVAT_TEST_TIME_SCALE:-1}" -gt 1 ] && [ $# -eq 0 ]; then
    walked=(project)
    dpis=(96 192)
fi
[ -f "$updates/.ready" ] && [ "$updates/.ready" -nt "$image" ] || prepare
[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh"
for tool in Xvfb /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "look-screenshots: $tool is not installed (make deps)"; exit 1; }
done

export WINEPREFIX=$work/prefix
(wineserver -k 2>/dev/null || true)
rm -rf "$work" "$out"
mkdir -p "$work" "$out"
source "$root/scripts/wine-screen.sh"
screen_prefix "$template"
theme='C:\windows\resources\themes\light\light.msstyles'
[ -f "$WINEPREFIX/drive_c/windows/resources/themes/light/light.msstyles" ] ||
    echo "look-screenshots: this Wine has no Light theme; the themed walks show the classic controls"

winpath() { echo "Z:${1//\//\\}"; }
trap 'wineserver -k 2>/dev/null || true; stop_screen' EXIT
status=0
# walk DPI LOOK: each variant's wizard at that scale and look, pictured.
walk() {
    local dpi=$1 look=$2 variant installed shots picture measured
    wineserver -k 2>/dev/null || true
    wineserver -w
    for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
        wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    done
    local manager='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
    if [ "$look" = themed ]; then
        wine reg add "$manager" /v ThemeActive /d 1 /f >/dev/null 2>&1
        wine reg add "$manager" /v DllName /d "$theme" /f >/dev/null 2>&1
        wine reg add "$manager" /v ColorName /d Blue /f >/dev/null 2>&1
        wine reg add "$manager" /v SizeName /d NormalSize /f >/dev/null 2>&1
    else
        wine reg add "$manager" /v ThemeActive /d 0 /f >/dev/null 2>&1
    fi
    wineserver -w
    start_screen "$((800 * dpi / 96))x$((600 * dpi / 96))x24" "$dpi"
    for variant in "${walked[@]}"; do
        installed=$work/installed-$variant-$look-$dpi
        cp -r "$updates/v1" "$installed"
        shots=$out/$variant-$look-$dpi
        mkdir -p "$shots"
        if ! measured=$(wine "$driver" "$(winpath "$updates/$variant-$look.exe")" "$(winpath "$installed")" \
                "$(winpath "$shots")" </dev/null 2>"$shots/driver.log" | tr -d '\r'); then
            echo "FAIL: $variant, $look, $dpi DPI: the walk did not end with the update done"
            cat "$shots/driver.log"
            status=1
        fi
        echo "$measured" > "$shots/measured.txt"
        for picture in "$shots"/*.bmp; do
            [ -e "$picture" ] || continue
            /usr/bin/convert "$picture" "${picture%.bmp}.png" && rm "$picture"
        done
        for page in 01-welcome 02-folder 03-ready 04-updating 05-finished; do
            [ -s "$shots/$page.png" ] || { echo "FAIL: $variant, $look, $dpi DPI: no picture of $page"; status=1; }
        done
        check_measured "$variant" "$look" "$dpi" "$measured"
    done
    wineserver -k 2>/dev/null || true
    stop_screen
}
# check_measured VARIANT LOOK DPI LINES: demo_driver's "billboard" line
# (what is drawn in the billboard's control, and the control's size): the
# demo's billboards are 120 x 272 pixels, so the picture with its edge is
# that times DPI / 96, or less where the control is smaller (the largest
# size of its proportions that fits), within a pixel, and inside its
# control.
check_measured() {
    local variant=$1 look=$2 dpi=$3 lines=$4
    echo "$lines" | awk -v dpi="$dpi" -v what="$variant, $look, $dpi DPI" '
        function off(got, want) { return got < want - 1 || got > want + 1 }
        $1 == "billboard" {
            seen = 1
            split($2, drawn, "x"); split($4, control, "x")
            scale = dpi / 96
            if (control[1] / 120 < scale) scale = control[1] / 120
            if (control[2] / 272 < scale) scale = control[2] / 272
            if (scale < 1) scale = 1
            if (off(drawn[1], 120 * scale) || off(drawn[2], 272 * scale))
                { print "FAIL: " what ": the billboard is drawn " $2 ", not 120x272 times " scale; bad = 1 }
            if (drawn[1] > control[1] || drawn[2] > control[2])
                { print "FAIL: " what ": the billboard " $2 " does not fit its control " $4; bad = 1 }
        }
        END {
            if (!seen) { print "FAIL: " what ": the billboard was not measured"; bad = 1 }
            exit bad
        }' || status=1
}
for dpi in "${dpis[@]}"; do
    for look in themed classic; do walk "$dpi" "$look"; done
done
[ $status -eq 0 ] && echo "look-screenshots: every walk done, every page pictured in $out"
exit $status
