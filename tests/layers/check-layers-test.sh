#!/usr/bin/env bash
# The layer check itself: it passes on a small tree that keeps the layers
# and fails, naming the file and line, on each kind of upward include.
# Usage: check-layers-test.sh CHECK-LAYERS.SH
set -uo pipefail
check=${1:?usage: check-layers-test.sh CHECK-LAYERS.SH}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

plant() {   # FOLDER/FILE INCLUDE...: a fresh sound tree with FILE including each INCLUDE
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{platform,package,engine,ui,app,builder}
    printf '#include "platform/fileio.h"\n' > "$work/tree/package/loader.cpp"
    printf '#include "package/loader.h"\n#include "platform/state.h"\n' > "$work/tree/engine/scan.cpp"
    printf '#include "engine/scan.h"\n' > "$work/tree/ui/pages_win32.cpp"
    printf '#include "ui/frame.h"\n#include <windows.h>\n#include "local.h"\n' > "$work/tree/app/main_win32.cpp"
    printf '#include "engine/catalogue.h"\n#include "builder/files.h"\n' > "$work/tree/builder/build.cpp"
    local file=$1
    shift
    for include in "$@"; do printf '#include "%s"\n' "$include" >> "$work/tree/$file"; done
}

expect() {   # PASS|FAIL WHAT FILE INCLUDE...
    local want=$1 what=$2 output status
    shift 2
    plant "$@"
    output=$(bash "$check" "$work/tree" 2>&1)
    status=$?
    if [ "$want" = PASS ] && [ $status -ne 0 ]; then
        echo "FAIL: $what: the check refused a sound tree:"; echo "$output"; failed=1
    elif [ "$want" = FAIL ] && { [ $status -eq 0 ] || ! grep -q "^$1:" <<<"$output"; }; then
        echo "FAIL: $what: the check did not name $1:"; echo "$output"; failed=1
    else
        echo "ok: $what"
    fi
}

expect PASS "a sound tree"                       app/main_win32.cpp "platform/paths.h"
expect FAIL "platform including package"         platform/state.cpp "package/format.h"
expect FAIL "package including engine"           package/volumes.cpp "engine/catalogue.h"
expect FAIL "engine including ui"                engine/update.cpp "ui/progress.h"
expect FAIL "ui including app"                   ui/frame_win32.cpp "app/relaunch.h"
expect FAIL "a layer including the builder"      engine/patch.cpp "builder/files.h"
expect FAIL "the builder including ui"           builder/inspect.cpp "ui/pages.h"
expect FAIL "a layer including tests"            package/loader.cpp "tests/support/scenario.h"
exit $failed
