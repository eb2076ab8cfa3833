#!/usr/bin/env bash
# Lays out the demo's inputs in FOLDER: its two project files, the pictures
# of the full-screen variant (drawn with ImageMagick) and the three versions
# of Sample, each with its program built with mingw-w64 (a version resource
# of its own) and its files dated in the month of its release. scripts/demo.sh
# builds the demo's updates from them; the Windows builder's tests build
# the same updates with both builders.
#   scripts/demo-layout.sh FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$1
source_dir=$root/examples/demo
mkdir -p "$demo"
cp "$source_dir/project.toml" "$source_dir/fullscreen.toml" "$demo/"
# The second variant's pictures: a billboard of many colours with a soft
# edge, and a small tile for the background.
mkdir -p "$demo/art"
/usr/bin/convert -size 120x272 gradient:'#1d3557'-'#e76f51' \
    \( -size 120x272 xc:none -fill '#ffffff90' -draw 'circle 60,96 60,40' \) -composite \
    -fill white -font DejaVu-Sans-Bold -pointsize 17 -gravity south -annotate +0+24 'Sample 3' \
    "$demo/art/billboard.png"
/usr/bin/convert -size 48x48 xc:'#14213d' -fill '#1d3557' -draw 'polygon 0,48 48,0 48,24 24,48' \
    -define png:color-type=3 "$demo/art/tile.png"
for major in 1 2 3; do
    version=$demo/v$major
    cp -r "$source_dir/v$major" "$version"
    i686-w64-mingw32-windres -DSAMPLE_MAJOR=$major "$source_dir/src/sample.rc" -O coff -o "$demo/sample$major.res"
    i686-w64-mingw32-gcc -Os -s -DSAMPLE_MAJOR=$major "$source_dir/src/sample.c" "$demo/sample$major.res" \
        -o "$version/sample.exe"
    touch -d "2026-0$major-01 12:00:00" "$version"/*
done
