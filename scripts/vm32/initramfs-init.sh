#!/bin/busybox sh
# The emulated PC's initramfs: Debian's 686 kernel has the disk, ext4 and 9p
# as modules, so this loads them (/modules, in dependency order, listed in
# /modules.order by scripts/vm32/make-guest.sh), mounts the root file system
# from the virtio disk and hands over to its /zorvat/init.
/bin/busybox mkdir -p /proc /sys /dev /newroot
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs devtmpfs /dev
while read -r module; do
    /bin/busybox insmod "/modules/$module.ko" || echo "initramfs: loading $module failed"
done < /modules.order
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vda ] && break
    /bin/busybox sleep 0.2
done
if ! /bin/busybox mount -t ext4 -o rw /dev/vda /newroot; then
    echo "initramfs: the root file system (/dev/vda, ext4) could not be mounted"
    /bin/busybox sh -c 'echo o > /proc/sysrq-trigger'
fi
/bin/busybox umount /proc
/bin/busybox mount --move /dev /newroot/dev 2>/dev/null || /bin/busybox umount /dev
exec /bin/busybox switch_root /newroot /zorvat/init
