#!/bin/bash
# The emulated 32-bit PC's first process (its root file system's
# /zorvat/init, started by the initramfs's /init through switch_root).
# Generic on purpose, so that the cached guest need not change when a test
# does: it mounts the system's file systems and the host's exchange folder
# (9p tag "job"), runs the job the host put there (job.sh) with its output
# on the console, writes the job's exit status beside it, and powers the
# PC off. The host reads the status; a guest that ends without writing one
# failed.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm /zorvat/job /tmp/.X11-unix
# What udev would make: bash's process substitution needs /dev/fd.
ln -sfn /proc/self/fd /dev/fd
ln -sfn /proc/self/fd/0 /dev/stdin
ln -sfn /proc/self/fd/1 /dev/stdout
ln -sfn /proc/self/fd/2 /dev/stderr
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
chmod 1777 /tmp /tmp/.X11-unix
mount -o remount,rw /
hostname zorvat-i386
ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null

power_off() {
    sync
    echo 1 > /proc/sys/kernel/sysrq
    echo o > /proc/sysrq-trigger
    sleep 30
}

if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 job /zorvat/job; then
    echo "zorvat-guest: the host's exchange folder (9p tag job) could not be mounted"
    power_off
fi
echo "zorvat-guest: up ($(uname -r), $(nproc) CPU, $(($(grep MemTotal /proc/meminfo | tr -s ' ' | cut -d' ' -f2) / 1024)) MB)"
rm -f /zorvat/job/status
bash /zorvat/job/job.sh </dev/null > /dev/console 2>&1
echo $? > /zorvat/job/status
echo "zorvat-guest: the job ended with $(cat /zorvat/job/status)"
umount /zorvat/job
power_off
