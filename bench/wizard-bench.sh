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
# under it.
# The data and the updates are made once under build/bench-wizard.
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
cmake --build "$root/build/$ZORVAT_WINE_ARCH" --target stub wizard_bench_driver -j "$(nproc)" >/dev/null

# CASE FOLDER-NAME: the data, the project and the update, once.
make_case() {
    local case=$1 folder=$2 dir=$out/$1
    [ -f "$dir/.ready" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/old" "$dir/new"
    if [ "$case" = small ]; then
        for n in $(seq -w 1 1000); do
            head -c 750 /dev/urandom | base64 > "$dir/old/file$n.txt"
            { cat "$dir/old/file$n.txt"; echo "version 2"; } > "$dir/new/file$n.txt"
        done
    else
        head -c 225000000 /dev/urandom | base64 -w 76 > "$dir/new/big.txt"
    fi
    cat > "$dir/project.toml" <<TOML
title = "Bench"
new = "new"
old = ["old"]
output = "update.exe"
start_page = 4
default_folder = "C:\\\\$folder"
TOML
    { sed 's/^output = .*/output = "update_aon.exe"/' "$dir/project.toml"; echo "all_or_nothing = true"; } \
        > "$dir/project_aon.toml"
    echo "wizard-bench: building the $case updates (once)"
    "$zorvat" build "$dir/project.toml" --image "$image" >/dev/null
    "$zorvat" build "$dir/project_aon.toml" --image "$image" >/dev/null
    touch "$dir/.ready"
}
make_case small "Bench Small"
make_case big "Bench Big"
# An update made on an older image is made again.
for case in small big; do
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
    cp -r "$dir/old" "$work"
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
for flushes in with without; do
    prefix=
    if [ $flushes = without ]; then
        [ -n "$nosync" ] || { echo "  (eatmydata is not installed: no times without flushes)"; break; }
        prefix=$nosync
    fi
    server "$prefix"
    echo "  $flushes flushes:"
    for case in small big; do
        folder="Bench Small"; rows=1000
        [ "$case" = big ] && folder="Bench Big" rows=1
        label="1,000 small files"; [ "$case" = big ] && label="one file of 300 MB"
        for update in update.exe update_aon.exe; do
            mode="default mode"; [ $update = update_aon.exe ] && mode="all or nothing"
            rm -rf "$WINEPREFIX/drive_c/$folder"
            cp -r "$out/$case/old" "$WINEPREFIX/drive_c/$folder"
            sync
            native_seconds=$(native "$case" "$update" "$prefix")
            wine_result=$($prefix wine "$driver" "$(winpath "$out/$case/$update")" "$rows" </dev/null | tr -d '\r')
            echo "    $label, $mode: zorvat apply $native_seconds s; under Wine: $wine_result"
        done
    done
done
