# Sourced by the emulated PC's host-side scripts: where the guest is kept,
# how the Debian archive is found, how the root file system and the
# initramfs are made, and how the guest is booted with a job.
vm_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vm_root=$(cd "$vm_scripts/../.." && pwd)
# The user's cache folder; without a home, the build folder.
vm_cache=${ZORVAT_VM32_CACHE:-${XDG_CACHE_HOME:-${HOME:-$vm_root/build}/.cache}/zorvat/vm32}

# What the guest runs: Wine's 32-bit half and its fonts, an X server for
# the screenshots, ImageMagick's import and identify, xdotool, CTest,
# localedef's sources, and the tools the test scripts call.
vm_packages=(wine wine32 libwine libz-mingw-w64 fonts-wine xvfb xauth xdotool imagemagick cmake locales
             procps psmisc bsdextrautils)

# Debian's 686 kernel package of the day (linux-image-6.1.0-N-686).
vm_kernel_package() {
    apt-cache depends linux-image-686:i386 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { sub(/:i386$/, "", $2); print $2; exit }'
}

# The guest's folder in the cache: its name is a digest of everything the
# guest is made from (the packages, the kernel, the scripts that make it,
# and the Wine prefix script that its first boot runs), so a change to any
# of them makes a new guest.
vm_guest_folder() {
    local kernel
    kernel=$(vm_kernel_package)
    [ -n "$kernel" ] || return 1
    echo "$vm_cache/$( { printf '%s\n' "${vm_packages[@]}" "$kernel"
                         cat "$vm_scripts"/common.sh "$vm_scripts"/make-guest.sh "$vm_scripts"/guest-init.sh \
                             "$vm_scripts"/initramfs-init.sh "$vm_scripts"/guest-setup.sh \
                             "$vm_root"/scripts/wine-prefix.sh "$vm_root"/scripts/wine-env.sh; } |
                       sha256sum | cut -c1-16)"
}

# COMMAND...: the job.sh that mounts the host's tree at its
# own path in the guest (its Wine folder build/win32/wine on the guest's
# disk, not over 9p: Wine's prefixes want a local file system) and runs
# COMMAND there.
vm_job_script() {
    cat <<JOB
#!/bin/bash
root=$(printf '%q' "$vm_root")
mkdir -p "\$root" /zorvat/wine
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=mmap tree "\$root" ||
    { echo "zorvat-guest: the project's tree (9p tag tree) could not be mounted at \$root"; exit 90; }
mkdir -p "\$root/build/win32/wine"
mount --bind /zorvat/wine "\$root/build/win32/wine" ||
    { echo "zorvat-guest: /zorvat/wine could not be bound over \$root/build/win32/wine"; exit 90; }
cd "\$root"
$(printf '%q ' "$@")
JOB
}

vm_fail() {   # WHAT: says which step failed, then ends
    echo "vm32: $1" >&2
    exit 1
}

# The Debian archive apt is configured with (its bookworm suite, main), read
# from apt's own sources on every run: one-line and deb822 files alike.
vm_debian_mirror() {
    local file uri
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        uri=$(awk '$1 == "deb" && $0 ~ / bookworm / && $0 ~ / main/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$file")
        [ -n "$uri" ] && { echo "$uri"; return 0; }
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Paragraphs: the first whose Suites name bookworm itself.
        uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
                   { uris = ""; suites = ""
                     for (i = 1; i <= NF; i++) {
                         if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
                         if ($i ~ /^Suites:/) suites = " " $i " " }
                     if (suites ~ /[ \t]bookworm[ \t]/ && uris != "") { split(uris, u, /[ \t]+/); print u[1]; exit } }' "$file")
        [ -n "$uri" ] && { echo "$uri"; return 0; }
    done
    return 1
}

# ROOT: what the packages' maintainer scripts would have done that the
# tests need, on a tree of unpacked packages: the users and groups, the
# shell, the alternatives the scripts call by their plain names, the name
# service and host files, the library search folders.
configure_root() {
    local root=$1 name target
    for name in passwd group; do
        cp "$root/usr/share/base-passwd/$name.master" "$root/etc/$name" || return 1
    done
    awk -F: '{ print $1 ":*:19000:0:99999:7:::" }' "$root/etc/passwd" > "$root/etc/shadow"
    awk -F: '{ print $1 ":*::" }' "$root/etc/group" > "$root/etc/gshadow"
    chmod 640 "$root/etc/shadow" "$root/etc/gshadow"
    for name in nsswitch.conf profile; do
        [ -e "$root/etc/$name" ] || cp "$root/usr/share/base-files/$name" "$root/etc/$name" 2>/dev/null
    done
    [ -e "$root/usr/bin/sh" ] || ln -s dash "$root/usr/bin/sh"
    [ -e "$root/usr/bin/awk" ] || ln -s mawk "$root/usr/bin/awk"
    [ -e "$root/usr/bin/which" ] || ln -s which.debianutils "$root/usr/bin/which"
    # Wine's and ImageMagick's programs carry their version's suffix; their
    # scripts would link the plain names.
    for target in "$root"/usr/bin/*-stable "$root"/usr/bin/*-im6.q16; do
        name=$(basename "$target")
        name=${name%-stable}
        name=${name%-im6.q16}
        [ -e "$root/usr/bin/$name" ] || ln -s "$(basename "$target")" "$root/usr/bin/$name"
    done
    # Wine's zlib1.dll is made at install time from MinGW's, marked as one
    # of Wine's own (libwine's maintainer script, done here alike).
    local in out
    in=$(echo "$root"/usr/i686-w64-mingw32/lib/zlib*.dll)
    out=$root/usr/lib/i386-linux-gnu/wine/i386-windows/$(basename "$in")
    [ -f "$in" ] || { echo "configure_root: no MinGW zlib DLL (package libz-mingw-w64)"; return 1; }
    { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } > "$out"
    echo zorvat-i386 > "$root/etc/hostname"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tzorvat-i386\n' > "$root/etc/hosts"
    mkdir -p "$root/zorvat" "$root/root"
    chmod 755 "$root/root"
    for name in usr/bin/sh usr/bin/awk usr/bin/import usr/bin/identify usr/bin/wine usr/bin/wineserver usr/lib/wine/wine \
                usr/bin/Xvfb usr/bin/ctest usr/bin/localedef usr/bin/setpriv usr/bin/xdotool; do
        [ -e "$root/$name" ] || { echo "configure_root: $name is missing from the guest"; return 1; }
    done
}

# FILES OUT: the initramfs from the unpacked kernel and busybox packages:
# busybox, the modules for the virtio disk, ext4 and 9p with everything
# they depend on (read from each module's own depends= field), in the
# order they load, and scripts/vm32/initramfs-init.sh as /init.
make_initramfs() {
    local files=$1 out=$2 tree module
    tree=$(mktemp -d) || return 1
    mkdir -p "$tree/bin" "$tree/modules"
    cp "$files/bin/busybox" "$tree/bin/busybox" || return 1
    install -m 755 "$(dirname "${BASH_SOURCE[0]}")/initramfs-init.sh" "$tree/init"
    declare -A loaded=()
    local order=()
    add_module() {
        local name=$1 path dep
        [ -n "${loaded[$name]:-}" ] && return 0
        loaded[$name]=1
        path=$(find "$files/lib/modules" -name "$name.ko" -print -quit)
        [ -n "$path" ] || path=$(find "$files/lib/modules" -name "${name//_/-}.ko" -print -quit)
        [ -n "$path" ] || { echo "make_initramfs: no module $name"; return 1; }
        for dep in $(strings -a "$path" | sed -n 's/^depends=//p' | tr ',' ' '); do
            add_module "$dep" || return 1
        done
        cp "$path" "$tree/modules/$name.ko"
        order+=("$name")
    }
    for module in virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p; do
        add_module "$module" || return 1
    done
    printf '%s\n' "${order[@]}" > "$tree/modules.order"
    echo "make_initramfs: modules ${order[*]}"
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) > "$out" || return 1
    rm -rf "$tree"
}
