#!/usr/bin/env bash
# Installs what the builds and the tests need on a fresh Debian 12 machine,
# and the packages named as arguments; enables Debian's source packages,
# from which the Windows builder's libraries are built
# (scripts/windows-sources.sh).
# Idempotent and quiet: does nothing when every package is already present
# and the source lines are on.
set -euo pipefail

packages=(
  cmake make g++ googletest libgtest-dev libbenchmark-dev
  libdeflate-dev zlib1g-dev gzip
  libdivsufsort-dev libtomlplusplus-dev libpng-dev xdelta3 bsdiff zstd
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev
  wine wine32:i386 wine64 fonts-wine xvfb xdotool xauth imagemagick locales
  osslsigncode openssl python3-pefile
  qemu-system-x86 debootstrap cpio e2fsprogs binutils
  file groff-base
)
# file: CPack's Debian packages find their programs with it (make deb);
# groff-base: the test of the installed manual page renders it.
# Further packages a caller needs (the patch benchmark: npm, time; the
# wizard benchmark: eatmydata; the fuzz
# targets: clang, llvm, libclang-rt-14-dev).
packages+=("$@")

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The deb-src twin of every deb source, so that apt-get source finds
# Debian's source packages: in deb822 files a Types line that names deb
# gains deb-src; in one-line files each deb line gains a deb-src line with
# the same address, suite and components. Lines already there stay as
# they are, so a second run changes nothing.
enable_source_lines() {
  local file changed=1
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    if grep -E '^Types:' "$file" | grep -v 'deb-src' | grep -Eq '[[:space:]]deb([[:space:]]|$)'; then
      $sudo sed -i -E '/^Types:/{/deb-src/b;/[[:space:]]deb([[:space:]]|$)/s/[[:space:]]*$/ deb-src/}' "$file"
      changed=0
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    local twins
    twins=$(awk '/^[[:space:]]*deb-src[[:space:]]/ { sub(/^[[:space:]]*deb-src/, ""); have[$0] = 1; next }
                 /^[[:space:]]*deb[[:space:]]/ { line = $0; sub(/^[[:space:]]*deb/, "", line); want[line] = 1 }
                 END { for (l in want) if (!(l in have)) print "deb-src" l }' "$file")
    if [ -n "$twins" ]; then
      printf '%s\n' "$twins" | $sudo tee -a "$file" >/dev/null
      changed=0
    fi
  done
  return $changed
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sources_off=0
if enable_source_lines || [ -z "$(apt-cache showsrc zlib 2>/dev/null | head -n 1)" ]; then
  sources_off=1
fi
[ ${#missing[@]} -eq 0 ] && [ $sources_off -eq 0 ] && exit 0

[ ${#missing[@]} -eq 0 ] || echo "deps: installing ${missing[*]}"
[ $sources_off -eq 0 ] || echo "deps: enabling Debian's source packages (deb-src)"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
