#!/bin/bash
# The emulated PC's first boot (scripts/vm32/make-guest.sh), inside the
# guest, from the project's tree: what the packages' scripts would have
# done at run time (the library cache), then the Wine prefix
# template of the 32-bit suite and the ja_JP.UTF-8 locale, both made by the
# suite's own scripts into build/win32/wine, which the job has bound to the
# guest's disk: the image keeps them, and every later boot starts from them.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "guest-setup: $1"; exit 1; }
step() { echo "guest-setup: $1"; started=$(date +%s); }
done_step() { echo "guest-setup:   done in $(( $(date +%s) - started )) s"; }

step "the library cache (ldconfig)"
ldconfig || fail "ldconfig failed"
done_step
step "the Wine prefix template and the locale (scripts/wine-prefix.sh --template)"
ZORVAT_WINE_ARCH=win32 "$root/scripts/wine-prefix.sh" --template || fail "the Wine prefix template could not be made"
done_step
df -h / | tail -n 1 | awk '{ print "guest-setup: the guest disk: " $3 " used, " $4 " free" }'
