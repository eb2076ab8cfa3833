#!/usr/bin/env bash
# Screenshots of every default dialog as the wizard will show it, under
# Xvfb (24 bits, 800 x 600) with Wine's X11 driver, kept as PNG files.
#   scripts/dialog-screenshots.sh DIALOGSHOW.EXE OUTPUT_DIR
# Each shot: dialogshow.exe shows the dialog and writes the rectangle to
# capture; ImageMagick's import takes it from the root window; a file tells
# the program to end. A prefix of its own (the test template, with Wine's
# default graphics driver instead of the null one) and a server of its own,
# so the Win32 tests' server is not disturbed. Fails when a shot does not
# come up or its picture is missing or blank.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
out=$2
source "$root/scripts/wine-env.sh"   # ZORVAT_WINE_ARCH: which Wine and tree
template=$wine_tree/wine/template
prefix=$wine_tree/wine/screens
shots=(frame-welcome frame-info frame-destination frame-ready frame-progress frame-finish
       fullscreen-welcome folder-picker locate files-in-use)
IMPORT=/usr/bin/import       # ImageMagick's, not another program of that name
IDENTIFY=/usr/bin/identify

[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh"
for tool in Xvfb "$IMPORT" "$IDENTIFY"; do
    command -v "$tool" >/dev/null || { echo "dialog-screenshots: $tool is not installed (make deps)"; exit 1; }
done

(export WINEPREFIX=$prefix; wineserver -k 2>/dev/null || true)
export WINEPREFIX=$prefix
source "$root/scripts/wine-screen.sh"
screen_prefix "$template"

work=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    stop_screen
    rm -rf "$work"
}
trap cleanup EXIT
start_screen 800x600x24

wineserver -p
wine wineboot </dev/null >/dev/null 2>&1
mkdir -p "$out"
status=0
for shot in "${shots[@]}"; do
    ready=$work/$shot.ready
    done_file=$work/$shot.done
    wine "$program" "$shot" "Z:${ready//\//\\}" "Z:${done_file//\//\\}" </dev/null >"$work/$shot.log" 2>&1 &
    pid=$!
    for _ in $(seq $((300 * ${ZORVAT_TEST_TIME_SCALE:-1}))); do [ -s "$ready" ] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
    if [ ! -s "$ready" ]; then
        echo "dialog-screenshots: $shot did not come up"; cat "$work/$shot.log"; status=1
        kill "$pid" 2>/dev/null || true
        continue
    fi
    read -r x y width height < <(tr -d '\r' < "$ready")
    "$IMPORT" -window root -crop "${width}x${height}+${x}+${y}" +repage "$out/$shot.png"
    touch "$done_file"
    wait "$pid" || { echo "dialog-screenshots: $shot ended with an error"; cat "$work/$shot.log"; status=1; }
    colours=$("$IDENTIFY" -format '%k' "$out/$shot.png")
    if [ "$colours" -lt 8 ]; then
        echo "dialog-screenshots: $shot.png has $colours colours: blank"; status=1
    fi
    echo "$out/$shot.png: ${width} x ${height}, $colours colours"
done
exit $status
