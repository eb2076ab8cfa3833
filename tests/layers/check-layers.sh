#!/usr/bin/env bash
# Checks that no source file includes a folder above its own layer.
# The updater's layers, bottom to top:
#   platform/  the seam and what everything stands on
#   package/   the package's formats and their readers
#   engine/    what acts on an installation
#   ui/        the windows of the updater
#   app/       the program's top
# A file may include its own folder and the folders below it. The builder
# (builder/) stands beside them: it may include platform/, package/,
# engine/ and itself, and no layer may include it. Folders outside these
# (tests/, bench/, fuzz/) are not checked.
# Usage: check-layers.sh SOURCE-ROOT   (prints each offending include; fails on any)
set -uo pipefail
root=${1:?usage: check-layers.sh SOURCE-ROOT}
declare -A rank=([platform]=0 [package]=1 [engine]=2 [ui]=3 [app]=4)
builder_may=" platform package engine builder "
failed=0
for folder in platform package engine ui app builder; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r -d '' file; do
        while IFS=: read -r line target; do
            allowed=1
            if [ "$folder" = builder ]; then
                [[ "$builder_may" == *" $target "* ]] || allowed=0
            elif [ -z "${rank[$target]:-}" ] || [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
                allowed=0
            fi
            if [ $allowed -eq 0 ]; then
                echo "${file#"$root"/}:$line: includes $target/, above the layer of $folder/"
                failed=1
            fi
        done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$file" |
                 sed -E 's/^([0-9]+):.*"([A-Za-z0-9_]+)\/$/\1:\2/')
    done < <(find "$root/$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.rc' \) -print0)
done
[ $failed -eq 0 ] && echo "layers: every include keeps to its layer"
exit $failed
