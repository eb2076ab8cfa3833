#!/usr/bin/env bash
# Two builds of the same sources give the same updater images: each image
# is built again in a fresh tree under a temporary folder (another path
# than the tree's own) and compared byte for byte with the one the tree
# built. A time stamp, a build path or any other trace of the machine or
# the moment in an image would change every update made with it.
# Usage: check-reproducible.sh SOURCE-DIR BIN-DIR
set -u
source_dir=$1 bin_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvat-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
for pair in i686:stub x86_64:stub64; do
    arch=${pair%%:*} image=${pair#*:}
    tree=$work/$arch
    if ! cmake -S "$source_dir" -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake \
            -DCMAKE_BUILD_TYPE=Release -DZORVAT_BIN_DIR="$tree/bin" > "$work/$arch.log" 2>&1 ||
       ! cmake --build "$tree" --target stub -j 2 >> "$work/$arch.log" 2>&1; then
        echo "FAIL: the second build of $image.exe failed:"
        tail -20 "$work/$arch.log"
        failed=1
        continue
    fi
    if cmp "$bin_dir/$image.exe" "$tree/bin/$image.exe"; then
        echo "$image.exe: built twice, byte-identical ($(stat -c %s "$tree/bin/$image.exe") bytes)"
    else
        echo "FAIL: $image.exe differs between two builds of the same sources"
        failed=1
    fi
done
exit $failed
