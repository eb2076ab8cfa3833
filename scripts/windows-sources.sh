#!/usr/bin/env bash
# Fetches Debian's source packages of the libraries that the Windows builder
# (zorvat.exe, cmake/windows-builder.cmake) compiles for mingw-w64 itself:
# libdeflate, libdivsufsort and libpng. Each is the upstream release of the
# -dev package the native builder links, so both builders compress, sort
# and decode with the same code: first the very Debian version installed,
# else (an archive may carry only another revision of that release) the
# newest Debian revision of the same release that apt-get source finds.
# zlib comes built (libz-mingw-w64-dev) and toml++ is header-only.
#
#   scripts/windows-sources.sh [FOLDER]     (default build/sources)
#
# Each package is unpacked once into FOLDER/PACKAGE-RELEASE; later runs
# fetch nothing. FOLDER/sources.cmake tells CMake where they are and which
# Debian versions they are. Needs the deb-src lines that scripts/deps.sh
# enables, and dpkg-dev to unpack.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/sources}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# -dev package, CMake name
libraries=("libdeflate-dev LIBDEFLATE" "libdivsufsort-dev LIBDIVSUFSORT" "libpng-dev LIBPNG")

fail() { echo "windows-sources: $*" >&2; exit 1; }

# Debian versions of source package $1 whose upstream release is $2,
# newest first.
revisions_of() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
        while read -r v; do
            upstream=${v#*:}
            [ "${upstream%-*}" = "$2" ] && echo "$v"
        done | sort -r -V
}

cmake_lines=()
for entry in "${libraries[@]}"; do
    read -r dev name <<<"$entry"
    info=$(dpkg-query -W -f='${source:Package} ${source:Version} ${Status}' "$dev" 2>/dev/null) ||
        fail "$dev is not installed (make deps installs it)"
    read -r package version _ <<<"$info"
    release=${version#*:}
    release=${release%-*}
    unpacked=$dest/$package-$release
    if [ ! -f "$unpacked/.debian-version" ]; then
        rm -rf "$unpacked"
        tried=()
        for candidate in "$version" $(revisions_of "$package" "$release"); do
            case " ${tried[*]:-} " in *" $candidate "*) continue ;; esac
            tried+=("$candidate")
            work=$(mktemp -d "$dest/.fetch-XXXXXX")
            if (cd "$work" && apt-get source -qq "$package=$candidate") >"$work.log" 2>&1 &&
               [ -d "$work/$package-$release" ]; then
                mv "$work/$package-$release" "$unpacked"
                echo "$candidate" > "$unpacked/.debian-version"
                rm -rf "$work" "$work.log"
                echo "windows-sources: $package $candidate unpacked into $unpacked"
                break
            fi
            echo "windows-sources: apt-get source $package=$candidate failed; another Debian revision of $release comes next:" >&2
            grep -E '^(E|W):' "$work.log" | grep -v unsandboxed | sed 's/^/    /' >&2 || true
            rm -rf "$work" "$work.log"
        done
        [ -f "$unpacked/.debian-version" ] ||
            fail "no Debian source of $package $release could be fetched (tried ${tried[*]}); make deps enables the deb-src lines that apt-get source needs"
    fi
    cmake_lines+=("set(${name}_SOURCE_DIR \"$unpacked\")"
                  "set(${name}_DEBIAN_VERSION \"$(cat "$unpacked/.debian-version")\")")
done

printf '%s\n' "# Written by scripts/windows-sources.sh." "${cmake_lines[@]}" > "$dest/sources.cmake.new"
if cmp -s "$dest/sources.cmake.new" "$dest/sources.cmake"; then
    rm "$dest/sources.cmake.new"
else
    mv "$dest/sources.cmake.new" "$dest/sources.cmake"
fi
