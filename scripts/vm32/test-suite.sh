#!/usr/bin/env bash
# The Win32 suite of the product's 32-bit image, under 32-bit Wine in an
# emulated 32-bit PC (qemu-system-i386), for machines that cannot run
# 32-bit programs themselves:
#   scripts/vm32/test-suite.sh [CTEST-ARGS...]
# Here: builds build/win32 and the updates its tests drive (the native
# builder cannot run in the guest), and makes the guest once
# (scripts/vm32/make-guest.sh, cached). There: boots it with this tree
# shared at its own path and runs scripts/wine-tests.sh win32 as a machine
# that runs 32-bit programs would; CTest's log and the screenshots come
# back into build/win32.
#
# An emulated CPU is one host core, and the kill test alone takes about as
# long as all the others together, so with two cores or more the suite
# runs in two guests at once: one runs the kill test, the other the rest
# (ZORVAT_VM32_GUESTS=1 runs it in one). CTEST-ARGS pick tests for one guest
# instead (-R update.unprivileged). Fails when a test fails, or when a guest
# does not come up, runs over its time or ends without a status.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/boot.sh"
started=$(date +%s)
limit=${ZORVAT_VM32_TIME_LIMIT:-3600}

# Programs run about ten times slower in the guest: the tests' time limits
# grow, and the work the tests make to last a while shrinks, that much.
export ZORVAT_TEST_TIME_SCALE=${ZORVAT_TEST_TIME_SCALE:-10}
ZORVAT_WINE_STAGE=prepare "$vm_root/scripts/wine-tests.sh" win32 ||
    vm_fail "building build/win32 and the tests' updates failed"
"$here/make-guest.sh" || vm_fail "the emulated PC could not be made (scripts/vm32/make-guest.sh)"
guest=$(vm_guest_folder)
[ -f "$guest/ready" ] || vm_fail "no guest in $guest after make-guest.sh"

# Each run: a name, then its CTest arguments.
kill_test='^update\.killed_and_run_again$'
if [ $# -gt 0 ]; then
    runs=("chosen $*")
elif [ "${ZORVAT_VM32_GUESTS:-$(nproc)}" -ge 2 ]; then
    runs=("kill -R $kill_test" "rest -E $kill_test")
else
    runs=("all")
fi

rm -rf "$vm_root/build/vm32"
pids=()
for run in "${runs[@]}"; do
    read -r name arguments <<<"$run"
    exchange=$vm_root/build/vm32/$name
    mkdir -p "$exchange"
    # shellcheck disable=SC2086  # the arguments are words
    vm_job_script env ZORVAT_TEST_TIME_SCALE="$ZORVAT_TEST_TIME_SCALE" \
        bash scripts/vm32/guest-suite.sh "$name" $arguments > "$exchange/job.sh"
    echo "test-win32-emulated: booting an emulated PC for the tests '$name' ($guest)"
    label=""
    [ ${#runs[@]} -gt 1 ] && label=$name
    VM_LABEL=$label vm_boot "$guest" "$exchange" snapshot "$limit" "$vm_root" &
    pids+=($!)
done

status=0
summary=()
for k in "${!runs[@]}"; do
    read -r name _ <<<"${runs[$k]}"
    wait "${pids[$k]}"
    run_status=$?
    console=$vm_root/build/vm32/$name/console.log
    counts=$(tr -d '\r' < "$console" | sed 's/\x1b\[[0-9;]*m//g' | sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' | tail -n 1)
    if [ -n "$counts" ]; then
        read -r failed total <<<"$counts"
        summary+=("$name: $((total - failed)) of $total passed")
    else
        summary+=("$name: no result")
    fi
    [ $run_status -eq 0 ] || status=1
done
[ $status -eq 0 ] && outcome=passed || outcome=failed
results=$(printf '%s, ' "${summary[@]}")
echo "test-win32-emulated: the win32 suite (build/win32, stub.exe) under 32-bit Wine in" \
     "${#runs[@]} emulated i386 PC(s) (qemu-system-i386 TCG ${ZORVAT_VM32_CPU:-core2duo}, Debian 12," \
     "$(vm_kernel_package | sed 's/^linux-image-//')) $outcome (${results%, }) in $(( $(date +%s) - started )) s"
exit $status
