#!/usr/bin/env bash
# Makes the emulated 32-bit PC once per machine: a Debian 12 i386 system
# with 32-bit Wine, Xvfb, ImageMagick, xdotool and CTest, on an ext4 disk
# image; Debian's 686 kernel; a small initramfs; and, made at the guest's
# first boot, a Wine prefix template and the ja_JP.UTF-8 locale.
#   scripts/vm32/make-guest.sh
# The guest is cached in ${ZORVAT_VM32_CACHE:-~/.cache/zorvat/vm32}/KEY,
# KEY a digest of what it is made from (vm_guest_folder in common.sh): a
# second run on the same machine finds it, a change makes a new one (older
# ones are removed).
#
# No package is configured by dpkg in the guest (under full-system emulation
# that alone takes 7 to 12 minutes): debootstrap's first stage resolves and
# fetches the packages, every package's data is unpacked here on the host,
# and the few things their maintainer scripts would do that the tests rely
# on are done below (users, alternatives, the shell, the library cache).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/boot.sh"

started=$(date +%s)
guest=$(vm_guest_folder) ||
    vm_fail "finding Debian's 686 kernel package (apt-cache depends linux-image-686:i386; make deps adds the i386 architecture)"
[ -f "$guest/ready" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    # debootstrap, and the guest's files owned by root as they must be.
    echo "make-guest: making the guest needs root: through sudo" >&2
    exec sudo env ZORVAT_VM32_CACHE="$vm_cache" "$0" "$@"
fi
key=$(basename "$guest")
kernel_package=$(vm_kernel_package)

mirror=$(vm_debian_mirror) || vm_fail "reading the Debian archive's address from apt's sources (/etc/apt/sources.list*)"
mkdir -p "$vm_cache" || vm_fail "making the cache folder $vm_cache"
# Guests made for an earlier key are of no further use.
find "$vm_cache" -mindepth 1 -maxdepth 1 -not -name "$key*" -exec rm -rf {} + 2>/dev/null
work=$vm_cache/$key.partial
rm -rf "$work"
mkdir -p "$work" || vm_fail "making $work"
root=$work/root
log=$work/make-guest.log
step() { echo "make-guest: $1" >&2; step_name=$1; step_started=$(date +%s); }
done_step() { echo "make-guest:   done in $(( $(date +%s) - step_started )) s" >&2; }
failed() {
    echo "make-guest: the step '$step_name' failed: $1" >&2
    [ -s "$log" ] && { echo "make-guest: its last lines ($log):" >&2; tail -n 20 "$log" | sed 's/^/    /' >&2; }
    exit 1
}
need_room() {   # MEGABYTES: fails early with a clear word when the disk is short
    local free
    free=$(df -Pm "$vm_cache" | awk 'NR == 2 { print $4 }')
    [ "$free" -ge "$1" ] || failed "the disk is full: $free MB free in $vm_cache, $1 MB needed"
}
need_room 4000

step "fetching the i386 packages (debootstrap's first stage from $mirror)"
(IFS=,; debootstrap --arch=i386 --foreign --variant=minbase --include="${vm_packages[*]}" \
     bookworm "$root" "$mirror") >"$log" 2>&1 || failed "debootstrap ended with an error"
done_step

step "unpacking every package's data"
# In this kind of container debootstrap makes /proc a link to the host's.
rm -rf "$root/proc" && mkdir -p "$root/proc"
count=0
while read -r _ deb; do
    dpkg-deb --fsys-tarfile "$root/$deb" | tar --keep-directory-symlink -xf - -C "$root" 2>>"$log" ||
        failed "unpacking $deb"
    count=$((count + 1))
done < "$root/debootstrap/debpaths"
rm -rf "$root/var/cache/apt/archives/"*.deb "$root/debootstrap"
# Nobody reads the manuals in there; leaving them out makes the disk smaller.
rm -rf "$root"/usr/share/{doc,man,info}
echo "make-guest:   $count packages, $(du -sm "$root" | cut -f1) MB" >&2
done_step

step "setting up what the packages' scripts would have"
configure_root "$root" >>"$log" 2>&1 || failed "configuring the root file system"
install -m 755 "$here/guest-init.sh" "$root/zorvat/init" || failed "installing the guest's first process"
done_step

step "the kernel ($kernel_package) and the initramfs"
kernel=$work/kernel
mkdir -p "$kernel/debs"
(cd "$kernel/debs" && apt-get download "$kernel_package:i386" busybox-static:i386) >>"$log" 2>&1 ||
    failed "apt-get download $kernel_package:i386 busybox-static:i386"
for deb in "$kernel"/debs/*.deb; do dpkg-deb -x "$deb" "$kernel/files" || failed "unpacking $deb"; done
cp "$kernel"/files/boot/vmlinuz-* "$work/vmlinuz" || failed "no vmlinuz in $kernel_package"
make_initramfs "$kernel/files" "$work/initrd.img" >>"$log" 2>&1 || failed "making the initramfs"
rm -rf "$kernel"
done_step

step "the disk image (ext4, made from the folder by mke2fs -d)"
used=$(du -sm "$root" | cut -f1)
need_room $((used + 1000))
# Room for the Wine prefixes the tests copy (each about 300 MB); the image
# is sparse, and each test boot writes to a throw-away overlay of it.
size=$((used + 6144))
mke2fs -q -t ext4 -L zorvat-i386 -d "$root" "$work/disk.img" "${size}M" >>"$log" 2>&1 ||
    failed "mke2fs -d $root (${size} MB)"
rm -rf "$root"
done_step

step "the first boot: the library cache, the Wine prefix template, the locale"
exchange=$work/exchange
mkdir -p "$exchange"
vm_job_script bash scripts/vm32/guest-setup.sh > "$exchange/job.sh"
vm_boot "$work" "$exchange" persistent 1800 "$vm_root" >&2 || failed "the guest's first boot (console: $exchange/console.log)"
done_step

touch "$work/ready"
rm -rf "$guest"
mv "$work" "$guest" || vm_fail "moving $work to $guest"
echo "make-guest: the guest is ready in $guest ($(du -sm "$guest" | cut -f1) MB on disk), made in $(( $(date +%s) - started )) s" >&2
