#!/usr/bin/env bash
# zorvat.exe build under 64-bit Wine against the native zorvat build, on
# the same inputs (make bench-windows-builder):
#   demo   the demo's update (scripts/demo-layout.sh, examples/demo)
#   10 MB  one file of 10 MB, half text and half random bytes, and its next
#          version: 200 small edits, 100 KB inserted, 50 KB taken out
# Each build runs RUNS times (default 3) and the median is shown; the Wine
# server is kept running, as a vendor's machine has no Wine to start. Both
# builders must write the same update, or the figures mean nothing.
#   bench/windows-builder-bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
native=$root/build/bin/zorvat exe=$root/build/bin/zorvat.exe
work=$root/build/bench-winbuilder
[ -x "$native" ] && [ -f "$exe" ] || { echo "build both builders first: make native windows-builder" >&2; exit 1; }

export ZORVAT_WINE_ARCH=win64
"$root/scripts/wine-prefix.sh" "$work/wine/prefix" >/dev/null
export WINEPREFIX=$work/wine/prefix
source "$root/scripts/wine-env.sh"
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
wine wineboot </dev/null >/dev/null 2>&1

# The inputs, made once.
if [ ! -f "$work/pair/.ready" ]; then
    rm -rf "$work/demo" "$work/pair"
    "$root/scripts/demo-layout.sh" "$work/demo" >/dev/null
    mkdir -p "$work/pair/old" "$work/pair/new"
    perl -e '
        srand(26);
        my $text = "";
        $text .= sprintf("%08d %s\r\n", $_, join(" ", map { ("update", "file", "version", "patch", "folder")[rand 5] } 1 .. 8))
            while length($text) < 5 << 20 and ++$_;
        my $bytes = pack("C*", map { int(rand 256) } 1 .. (5 << 20));
        print substr($text . $bytes, 0, 10 << 20);' > "$work/pair/old/data.bin"
    perl -e '
        srand(62);
        local $/; my $data = <STDIN>;
        substr($data, int(rand(length $data)), 4) = pack("N", int(rand 2**32)) for 1 .. 200;
        substr($data, 3 << 20, 0) = pack("C*", map { int(rand 256) } 1 .. 100 << 10);
        substr($data, 7 << 20, 50 << 10) = "";
        print $data;' < "$work/pair/old/data.bin" > "$work/pair/new/data.bin"
    touch -d "2026-01-01 12:00:00" "$work/pair/old/data.bin"
    touch -d "2026-02-01 12:00:00" "$work/pair/new/data.bin"
    touch "$work/pair/.ready"
fi

# median SECONDS...
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# seconds COMMAND...: the command's wall-clock time.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}

printf '%-10s %12s %16s %8s\n' "inputs" "native" "zorvat.exe/Wine" "ratio"
for case in demo pair; do
    cd "$work/$case"
    if [ $case = demo ]; then
        args=(build project.toml) label=demo
    else
        args=(build --new new --old old --title Data) label="10 MB"
    fi
    native_times=() wine_times=()
    for ((run = 0; run < runs; run++)); do
        native_times+=("$(seconds "$native" "${args[@]}" -o native.exe)")
        wine_times+=("$(seconds wine "$exe" "${args[@]}" -o windows.exe)")
    done
    cmp -s native.exe windows.exe || { echo "$label: the builders wrote different updates" >&2; exit 1; }
    n=$(median "${native_times[@]}") w=$(median "${wine_times[@]}")
    printf '%-10s %10.2f s %14.2f s %7.1fx\n' "$label" "$n" "$w" "$(awk "BEGIN { print $w / $n }")"
done
echo "(median of $runs runs each; the same update from both; $(nproc) processors)"
