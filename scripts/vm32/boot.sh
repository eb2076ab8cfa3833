# Sourced by the emulated PC's host-side scripts after common.sh: how the
# guest is booted with a job. Kept apart from what the guest is made from
# (common.sh is part of the guest's cache key; this file is not: how a
# guest is started does not change what it holds).

# WORK EXCHANGE MODE TIME-LIMIT [TREE]: boots the guest of WORK (vmlinuz,
# initrd.img, disk.img) with EXCHANGE shared as its job folder (job.sh in,
# status and console.log out) and TREE, when given, shared at the same
# path. MODE persistent writes to the disk image; snapshot gives the run a
# throw-away overlay. The console is shown as it comes, each line after
# VM_LABEL when set (several guests at once). Fails, showing the
# console's last lines, when the guest does not come up within 180 s, runs
# over TIME-LIMIT seconds, or ends without its job's status; otherwise
# returns the job's own status.
vm_boot() {
    local work=$1 exchange=$2 mode=$3 limit=$4 tree=${5:-} console drive qemu_pid status tail_pid
    console=$exchange/console.log
    : > "$console"
    rm -f "$exchange/status"
    drive="file=$work/disk.img,if=virtio,format=raw,cache=unsafe"
    [ "$mode" = snapshot ] && drive="$drive,snapshot=on"
    local shares=(-virtfs "local,path=$exchange,mount_tag=job,security_model=none,id=job")
    [ -n "$tree" ] && shares+=(-virtfs "local,path=$tree,mount_tag=tree,security_model=none,id=tree,multidevs=remap")
    command -v qemu-system-i386 >/dev/null || { echo "vm32: qemu-system-i386 is not installed (make deps)" >&2; return 1; }
    # -cpu: Wine's processes are killed on a CPU with SMAP (the guest kernel
    # faults on Wine's iret); core2duo has none. One CPU: on a busy host two
    # emulated ones were slower, on an idle one no faster. mitigations=off:
    # the guest's page-table isolation would flush the emulated TLB at
    # every system call, and Wine makes many.
    TMPDIR=$exchange timeout "$limit" qemu-system-i386 -machine pc -accel tcg \
        -cpu "${ZORVAT_VM32_CPU:-core2duo}" -smp "${ZORVAT_VM32_CPUS:-1}" -m "${ZORVAT_VM32_MEMORY:-2048}" \
        -display none -monitor none -serial "file:$console" -no-reboot -nic none \
        -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3 mitigations=off" \
        -drive "$drive" "${shares[@]}" 2>"$exchange/qemu.log" &
    qemu_pid=$!
    tail -n +1 -f --pid=$qemu_pid "$console" 2>/dev/null | sed -u "s/\r\$//; s/^/${VM_LABEL:+[$VM_LABEL] }/" &
    tail_pid=$!
    local waited=0
    while kill -0 $qemu_pid 2>/dev/null && ! grep -q '^zorvat-guest: up' "$console"; do
        sleep 1
        waited=$((waited + 1))
        if [ $waited -ge 180 ]; then
            kill $qemu_pid 2>/dev/null
            wait $qemu_pid 2>/dev/null
            wait $tail_pid 2>/dev/null
            vm_console_tail "$exchange" "the guest did not come up within 180 s"
            return 1
        fi
    done
    wait $qemu_pid
    status=$?
    wait $tail_pid 2>/dev/null
    if [ $status -eq 124 ]; then
        vm_console_tail "$exchange" "the guest ran over its time limit of $limit s and was stopped"
        return 1
    fi
    if [ $status -ne 0 ]; then
        vm_console_tail "$exchange" "qemu-system-i386 failed with $status: $(tail -n 3 "$exchange/qemu.log")"
        return 1
    fi
    if ! grep -q '^zorvat-guest: up' "$console"; then
        vm_console_tail "$exchange" "the guest stopped before it came up"
        return 1
    fi
    if [ ! -s "$exchange/status" ]; then
        vm_console_tail "$exchange" "the guest ended without its job's status"
        return 1
    fi
    return "$(cat "$exchange/status")"
}

vm_console_tail() {   # EXCHANGE WHY
    echo "vm32: $2" >&2
    echo "vm32: the guest console's last lines ($1/console.log):" >&2
    tail -n 30 "$1/console.log" | sed 's/\r$//; s/^/    /' >&2
}
