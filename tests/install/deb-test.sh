#!/usr/bin/env bash
# The Debian package, made by CPack as `make deb` makes it, into a fresh
# folder:
#   - its control fields: package zorvat, the program's own version, this
#     machine's architecture, a maintainer, and dependencies computed from
#     the program's shared libraries (libc6, libstdc++6, libdeflate0,
#     libpng16-16 among them);
#   - its files: the program, the image, the manual page and the completion
#     under /usr, owned by root, and nothing else; the image the build's;
#   - unpacked with dpkg -x, its zorvat builds both of the demo's updates
#     (scripts/demo-layout.sh, as make demo lays it out) with its image
#     from the unpacked usr/lib/zorvat, byte for byte as the build tree's
#     zorvat builds them.
#   deb-test.sh NATIVE-TREE BUILD-TREE-ZORVAT
set -uo pipefail
tree=$(realpath "$1") zorvat=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

cpack --config "$tree/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAILED: cpack made ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
version=$("$zorvat" --version | sed 's/^zorvat //')
[ "$(field Package)" = zorvat ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
echo "depends: $depends"
for library in libc6 libstdc++6 libdeflate0 libpng16-16; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends does not name $library: $depends"
done

# The files.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
expected="./usr/bin/zorvat
./usr/lib/zorvat/stub.exe
./usr/share/bash-completion/completions/zorvat
./usr/share/man/man1/zorvat.1"
[ "$files" = "$expected" ] || fail "the package holds $(echo $files), expected $(echo $expected)"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "owners in the package: $(echo $owners)"

unpacked=$work/unpacked
dpkg -x "$deb" "$unpacked" || { echo "FAILED: dpkg -x"; exit 1; }
cmp -s "$unpacked/usr/lib/zorvat/stub.exe" "$root/build/bin/stub.exe" || fail "usr/lib/zorvat/stub.exe is not build/bin/stub.exe"
cmp -s "$unpacked/usr/share/man/man1/zorvat.1" "$tree/help-files/zorvat.1" ||
    fail "the package's manual page is not the one the build made"
cmp -s "$unpacked/usr/share/bash-completion/completions/zorvat" "$tree/help-files/completion/zorvat" ||
    fail "the package's completion is not the one the build made"

# The demo, built by both.
demo=$work/demo
"$root/scripts/demo-layout.sh" "$demo" >"$work/layout.log" 2>&1 ||
    { cat "$work/layout.log"; echo "FAILED: laying out the demo"; exit 1; }
cd "$demo" || exit 1
for variant in project fullscreen; do
    output=$(sed -n 's/^output = "\(.*\)"/\1/p' "$variant.toml")
    "$zorvat" build "$variant.toml" >"$work/tree.out" 2>&1 ||
        { fail "the build tree's zorvat build $variant.toml: $(tail -n 5 "$work/tree.out")"; continue; }
    mv "$output" "$output.tree"
    "$unpacked/usr/bin/zorvat" build "$variant.toml" >"$work/unpacked.out" 2>&1 ||
        { fail "the package's zorvat build $variant.toml: $(tail -n 5 "$work/unpacked.out")"; continue; }
    if cmp -s "$output.tree" "$output"; then
        echo "$variant.toml: $output ($(stat -c %s "$output") bytes) the same from both"
    else
        fail "$variant.toml: the package's zorvat built another $output than the build tree's"
    fi
done

exit $((failures > 0))
