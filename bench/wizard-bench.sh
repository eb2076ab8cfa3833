#!/usr/bin/env bash
# The wizard at the engine's speed: the same update applied natively with
# `zorvat apply` and run under Wine as its progress page alone
# (start_page = 4), on 1,000 small changed files and on one new file of
# 300 MB, each built in the default mode and with all_or_nothing = true,
# with the longest time the progress page went unanswered (when it could
# neither repaint nor take Cancel) during each run. Where eatmydata is
# installed, each is timed again with every flush made a no-op (the
# programs and Wine's server under it), to show what the flushes cost.
# Wine's own start of a program is timed too, as the floor of any run
# under it, and each case's copy of its new version (`cp -r`), the floor a
# user compares any update with.
# The data and the updates are made once under build/bench-wizard.
# WIZARD_CASES picks the cases (default "small big demo"); "demo" is the
# demo's update from version 1 to 3; "scale-N" is the
# scale benchmark's tree of N files of which every one changed
# (build/bench-scale/all-changed-N, which `make bench-scale` makes first:
# about 100 files a folder), its first old version against its new one.
# Uses the Wine that runs here (scripts/wine-arch.sh; ZORVAT_WINE_ARCH
# chooses): 32-bit on the product's image, else 64-bit on stub64.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench-wizard
zorvat=$root/build/bin/zorvat
if [ -z "${ZORVAT_WINE_ARCH:-}" ]; then
    { read -r ZORVAT_WINE_ARCH; read -r reason; } < <("$root/scripts/wine-arch.sh")
else
    reason="ZORVAT_WINE_ARCH=$ZORVAT_WINE_ARCH"
fi
export ZORVAT_WINE_ARCH
suffix=; [ "$ZORVAT_WINE_ARCH" = win64 ] && suffix=64
image=$root/build/bin/stub$suffix.exe
driver=$root/build/bin/wizard_bench_driver$suffix.exe
replace_floor=$root/build/bin/replace_floor$suffix.exe
cmake --build "$root/build/$ZORVAT_WINE_ARCH" --target stub wizard_bench_driver replace_floor -j "$(nproc)" >/dev/null

# CASE FOLDER-NAME: the data, the project and the update, once.
make_case() {
    local case=$1 folder=$2 dir=$out/$1 old=old new=new
    [ -f "$dir/.ready" ] && return
    rm -rf "$dir"
    mkdir -p "$dir"
    case $case in
    small)
        mkdir -p "$dir/old" "$dir/new"
        for n in $(seq -w 1 1000); do
            head -c 750 /dev/urandom | base64 > "$dir/old/file$n.txt"
            { cat "$dir/old/file$n.txt"; echo "version 2"; } > "$dir/new/file$n.txt"
        done ;;
    big)
        mkdir -p "$dir/old" "$dir/new"
        head -c 225000000 /dev/urandom | base64 -w 76 > "$dir/new/big.txt" ;;
    scale-*)
        local tree=$root/build/bench-scale/all-changed-${case#scale-}
        [ -d "$tree/v1" ] && [ -d "$tree/new" ] ||
            { echo "wizard-bench: $tree is not made (make bench-scale makes it)" >&2; exit 1; }
        old=$tree/v1 new=$tree/new
        ln -s "$old" "$dir/old"
        ln -s "$new" "$dir/new" ;;
    demo)
        # The demo's own project (its regions rule included), version 1
        # to version 3, shown from its progress page.
        "$root/scripts/demo-layout.sh" "$dir/layout" >/dev/null
        ln -s layout/v1 "$dir/old"
        ln -s layout/v3 "$dir/new"
        sed -e 's/^output = .*/output = "update.exe"/' -e 's/^new = .*/new = "new"/' -e 's/^old = .*/old = ["old"]/' \
            -e "s/^default_folder = .*/default_folder = \"C:\\\\\\\\$folder\"/" -e '/^title = /a start_page = 4' \
            "$dir/layout/project.toml" > "$dir/project.toml" ;;
    esac
    [ -f "$dir/project.toml" ] || cat > "$dir/project.toml" <<TOML
title = "Bench"
new = "$new"
old = ["$old"]
output = "update.exe"
start_page = 4
default_folder = "C:\\\\$folder"
TOML
    # The key goes among the top-level ones, before any table.
    sed -e 's/^output = .*/output = "update_aon.exe"/' -e '/^title = /a all_or_nothing = true' "$dir/project.toml" \
        > "$dir/project_aon.toml"
    echo "wizard-bench: building the $case updates (once)"
    "$zorvat" build "$dir/project.toml" --image "$image" >/dev/null
    "$zorvat" build "$dir/project_aon.toml" --image "$image" >/dev/null
    touch "$dir/.ready"
}
# The folder each case's update installs into under Wine.
folder_of() {
    case $1 in
    small) echo "Bench Small" ;;
    big) echo "Bench Big" ;;
    *) echo "Bench $1" ;;
    esac
}
cases=${WIZARD_CASES:-small big demo}
for case in $cases; do make_case "$case" "$(folder_of "$case")"; done
# An update made on an older image is made again.
for case in $cases; do
    [ "$out/$case/update.exe" -nt "$image" ] || "$zorvat" build "$out/$case/project.toml" --image "$image" >/dev/null
    [ "$out/$case/update_aon.exe" -nt "$image" ] ||
        "$zorvat" build "$out/$case/project_aon.toml" --image "$image" >/dev/null
done
nosync=; command -v eatmydata >/dev/null && nosync=eatmydata

# Native: zorvat apply (of UPDATE, in CASE's folder; under PREFIX, a
# command such as eatmydata, when given) on a fresh copy of the old version.
native() {
    local dir=$out/$1 update=$2 prefix=${3:-} work=$out/$1/native
    rm -rf "$work"
    cp -rH "$dir/old" "$work"
    sync
    local start end
    start=$(date +%s.%N)
    $prefix "$zorvat" apply "$dir/$update" "$work" >/dev/null
    end=$(date +%s.%N)
    rm -rf "$work"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# Under Wine: a prefix of the bench's own, the old version in the update's
# default folder.
export WINEPREFIX=$out/prefix
template=$root/build/$ZORVAT_WINE_ARCH/wine/template
[ -f "$template/.ready" ] || "$root/scripts/wine-prefix.sh"
source "$root/scripts/wine-env.sh"
(wineserver -k 2>/dev/null || true)
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1
winpath() { echo "Z:${1//\//\\}"; }

start=$(date +%s.%N)
wine "$driver" >/dev/null 2>&1 || true
wine_start=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')

echo "wizard-bench: Wine $ZORVAT_WINE_ARCH ($reason)"
echo "  Wine's own start of a program (server running): $wine_start s"
# Wine's server as the flushes need it: under eatmydata, or not.
server() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    $1 wineserver -p
}
# The floors of each case, timed once: cp -r of its new version, and under
# Wine its own xcopy of it, the least any Windows program pays there for
# writing those files (every file call a round trip to Wine's server), and
# bench/replace_floor.cpp over the old version: the file calls of a bare
# safe replace (read the old file, write a temporary one, rename the old
# away, rename the new in, remove the old), with no checksum, journal or
# flush, so the least any update that keeps the old file whole pays there.
declare -A floor wine_floor replace_floor rows
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
for case in $cases; do
    rm -rf "$out/copy" "$WINEPREFIX/drive_c/copy"
    sync
    start=$(date +%s.%N)
    cp -rH "$out/$case/new" "$out/copy"
    floor[$case]=$(seconds_since "$start")
    rm -rf "$out/copy"
    sync
    start=$(date +%s.%N)
    wine xcopy /E /I /Q "$(winpath "$out/$case/new")" 'C:\copy' </dev/null >/dev/null 2>&1
    wine_floor[$case]=$(seconds_since "$start")
    rm -rf "$WINEPREFIX/drive_c/copy"
    cp -rH "$out/$case/old" "$WINEPREFIX/drive_c/floor"
    sync
    replace_floor[$case]=$(wine "$replace_floor" 'C:\floor' "$(winpath "$out/$case/new")" </dev/null 2>/dev/null |
        tr -d '\r' | awk '/replaced in/ { print $(NF - 1) }')
    rm -rf "$WINEPREFIX/drive_c/floor"
    rows[$case]=$(find -L "$out/$case/new" -type f | wc -l)
done
# Whether two folders hold the same files, names compared without regard
# to letter case as Windows compares them (the scale tree's versions spell
# some folders differently).
same_files() {
    local a b
    a=$(cd "$1" && find -L . -type f -print0 | xargs -0 md5sum | tr '[:upper:]' '[:lower:]' | sort)
    b=$(cd "$2" && find -L . -type f -print0 | xargs -0 md5sum | tr '[:upper:]' '[:lower:]' | sort)
    [ "$a" = "$b" ]
}
for flushes in with without; do
    prefix=
    if [ $flushes = without ]; then
        [ -n "$nosync" ] || { echo "  (eatmydata is not installed: no times without flushes)"; break; }
        prefix=$nosync
    fi
    server "$prefix"
    echo "  $flushes flushes:"
    for case in $cases; do
        folder=$(folder_of "$case")
        case $case in
        small) label="1,000 small files" ;;
        big) label="one file of 300 MB" ;;
        demo) label="the demo, version 1 to 3" ;;
        *) label="${rows[$case]} changed files (the scale tree)" ;;
        esac
        echo "    $label; copying the new version: cp -r ${floor[$case]} s, under Wine xcopy ${wine_floor[$case]} s;" \
            "a bare safe replace under Wine ${replace_floor[$case]:-?} s"
        for update in update.exe update_aon.exe; do
            mode="default mode"; [ $update = update_aon.exe ] && mode="all or nothing"
            rm -rf "$WINEPREFIX/drive_c/$folder"
            cp -rH "$out/$case/old" "$WINEPREFIX/drive_c/$folder"
            sync
            native_seconds=$(native "$case" "$update" "$prefix")
            wine_result=$($prefix wine "$driver" "$(winpath "$out/$case/$update")" "${rows[$case]}" </dev/null | tr -d '\r')
            same_files "$out/$case/new" "$WINEPREFIX/drive_c/$folder" ||
                wine_result="$wine_result (BUT the installation is not the new version: the run did not update it)"
            ratio=$(echo "$wine_result" |
                awk -v n="$native_seconds" -v x="${wine_floor[$case]}" -v r="${replace_floor[$case]:-0}" '
                    $1 == "update" && n > 0 && x > 0 {
                        printf "; %.1fx zorvat apply, %.1fx xcopy", $2 / n, $2 / x
                        if (r > 0) printf ", %.1fx the bare replace", $2 / r
                    }')
            echo "      $mode: zorvat apply $native_seconds s; under Wine: $wine_result$ratio"
        done
    done
done
