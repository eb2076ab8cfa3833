#!/usr/bin/env bash
# The zip of the builder for Windows, made by CPack as `make
# windows-builder` makes it, into a fresh folder and unpacked there:
#   - it holds one folder, zorvat-windows-VERSION, with exactly zorvat.exe
#     and stub.exe, the build's own files;
#   - the unpacked zorvat.exe, under 64-bit Wine, builds without --image
#     the update the native zorvat builds on build/bin/stub.exe: it takes
#     the image beside itself;
#   - without that image it refuses, naming where it looked.
# The runner (scripts/windows-builder-tests.sh) sets up Wine.
#   zip-test.sh WINDOWS-BUILDER-TREE NATIVE-ZORVAT WORK-DIR
set -uo pipefail
tree=$1 native=$2 work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
export ZORVAT_WINE_ARCH=win64
source "$root/scripts/wine-env.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

cpack --config "$tree/CPackConfig.cmake" -B "$work/package" >cpack.log 2>&1 ||
    { cat cpack.log; echo "FAILED: cpack"; exit 1; }
version=$("$native" --version | sed 's/^zorvat //')
folder=zorvat-windows-$version
zip=$work/package/$folder.zip
[ -f "$zip" ] || { echo "FAILED: no $folder.zip in $(ls package)"; exit 1; }

# The contents list (folders' own entries aside).
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected="$folder/stub.exe
$folder/zorvat.exe"
[ "$listed" = "$expected" ] || fail "the zip holds $(echo $listed), expected $(echo $expected)"
mkdir unzipped
(cd unzipped && cmake -E tar xf "$zip") || { echo "FAILED: unpacking $zip"; exit 1; }
cmp -s "unzipped/$folder/zorvat.exe" "$root/build/bin/zorvat.exe" || fail "its zorvat.exe is not build/bin/zorvat.exe"
cmp -s "unzipped/$folder/stub.exe" "$root/build/bin/stub.exe" || fail "its stub.exe is not build/bin/stub.exe"

# The unpacked zorvat.exe finds its image.
mkdir old new
printf 'version one\r\n' >old/a.txt
printf 'version two, longer\r\n' >new/a.txt
"$native" build --new new --old old -o native.exe --image "$root/build/bin/stub.exe" >native.out 2>&1 ||
    fail "the native zorvat: $(cat native.out)"
wine "unzipped/$folder/zorvat.exe" build --new new --old old -o windows.exe </dev/null >windows.out 2>&1 ||
    fail "the unpacked zorvat.exe: $(tr -d '\r' <windows.out)"
cmp -s native.exe windows.exe || fail "the unpacked zorvat.exe built another update than the native zorvat"

rm "unzipped/$folder/stub.exe"
wine "unzipped/$folder/zorvat.exe" build --new new --old old -o missing.exe </dev/null >missing.out 2>&1
code=$?
[ $code = 1 ] || fail "without its image, zorvat.exe exited $code"
said=$(tr -d '\r' <missing.out)
[[ $said == *"no updater image: stub.exe is neither beside zorvat ("*"$folder\\stub.exe) nor in "*"lib\\zorvat;"* ]] ||
    fail "without its image, zorvat.exe said: $said"
[ ! -e missing.exe ] || fail "without its image, zorvat.exe wrote an update"

[ $failures -eq 0 ] && echo "$folder.zip: zorvat.exe and stub.exe; zorvat.exe takes the image beside it"
exit $((failures > 0))
