#!/usr/bin/env bash
# zorvat.exe under 64-bit Wine against the native zorvat, on the same
# inputs in the same folder: each command runs with both, and both must
# end with the same exit code, print the same text (lines ended CR LF on
# Windows, taken as LF) and write the same bytes. One group of cases per
# run, each a test of its own (cmake/windows-builder-tests.cmake):
#   demo       the demo's two updates (scripts/demo-layout.sh), listed by
#              inspect; zorvat.exe apply brings copies of versions 1 and 2
#              to version 3, the users' serial numbers kept
#   names      names and texts beyond ASCII, in code pages 1252 and 932;
#              zorvat.exe apply writes the names as the new folder has them
#   commands   diff, patch, compress and decompress, and their refusals
#   dialogs    .res files; .rc files through the resource compiler's
#              stand-ins (windres.exe, rc.exe) on the Windows search path,
#              from a folder whose name no compiler could be given as it
#              is; what either says when the script is wrong or none is there
#   refusals   bad input: both refuse it in the same words, and nothing is
#              written
# The runner (scripts/windows-builder-tests.sh) sets up Wine.
#   compare.sh GROUP NATIVE-ZORVAT ZORVAT-EXE STAND-IN-DIR WORK-DIR
set -uo pipefail
group=$1 native=$2 exe=$3 stand_in=$4 work=$5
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
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# A builder's text with the paths each system writes made alike: the
# current folder's absolute path (/x/y/ or Z:\x\y\) left out, which the
# project file's paths start with, and backslashes as slashes, on both
# sides (the catalogue's own backslashes too, so they still compare).
comparable() {   # FILE PREFIX
    local text
    text=$(tr -d '\r' < "$1")
    text=${text//"$2"/}
    printf '%s\n' "${text//\\//}"
}

# same NAME OUTPUTS -- ARGS...: runs zorvat ARGS, then zorvat.exe ARGS, in
# this folder. OUTPUTS (space-separated, may be empty) are the files the
# command writes: the native ones are moved aside before zorvat.exe runs,
# then compared byte for byte. Exit code, standard output and standard
# error must be the same (comparable). The outputs are left as zorvat.exe
# wrote them (and the native ones as FILE.native).
same() {
    local name=$1 outputs=$2 file
    shift 3
    "$native" "$@" >"$name.native.out" 2>"$name.native.err"
    local native_code=$?
    for file in $outputs; do
        [ -e "$file" ] && mv "$file" "$file.native"
    done
    wine "$exe" "$@" </dev/null >"$name.windows.out" 2>"$name.windows.err"
    local windows_code=$?
    local stream here=$PWD/ there
    there="$(winpath "$PWD")\\"
    [ "$native_code" = "$windows_code" ] || fail "$name: exit code $native_code natively, $windows_code on Windows"
    for stream in out err; do
        diff <(comparable "$name.native.$stream" "$here") <(comparable "$name.windows.$stream" "$there") \
            >"$name.$stream.diff" || fail "$name: the standard $stream differs: $(head -n 10 "$name.$stream.diff")"
    done
    for file in $outputs; do
        if [ ! -e "$file.native" ] && [ ! -e "$file" ]; then continue; fi
        cmp -s "$file.native" "$file" || fail "$name: $file differs between the builders"
    done
    return "$windows_code"
}

# installed_as FOLDER NEW [SERIAL]: FOLDER holds exactly NEW's files (with
# the user's SERIAL in settings.dat when given).
installed_as() {
    local folder=$1 new=$2 serial=${3:-} expected
    if [ -n "$serial" ]; then
        expected=$(mktemp -d)
        cp -r "$new/." "$expected"
        sed -i "s/SERIAL=0000-0000-0000-0000/SERIAL=$serial/" "$expected/settings.dat"
        new=$expected
    fi
    diff -r "$new" "$folder" >/dev/null || fail "$folder is not $new after the update: $(diff -r "$new" "$folder" | head -n 5)"
    [ -z "$serial" ] || rm -rf "$expected"
}

case $group in
demo)
    "$root/scripts/demo-layout.sh" demo >/dev/null || { echo "laying out the demo failed"; exit 1; }
    cd demo || exit 1
    same build sample-update.exe -- build project.toml
    same fullscreen sample-update-fullscreen.exe -- build fullscreen.toml
    for update in sample-update sample-update-fullscreen; do
        same "inspect-$update" "" -- inspect "$update.exe"
    done
    for major in 1 2; do
        cp -r "v$major" "installed-v$major"
        sed -i "s/SERIAL=0000-0000-0000-0000/SERIAL=USER-000$major-ABCD-EFGH/" "installed-v$major/settings.dat"
        wine "$exe" apply sample-update.exe "installed-v$major" </dev/null >"apply-v$major.out" 2>&1 ||
            fail "zorvat.exe apply on version $major: $(cat "apply-v$major.out")"
        installed_as "installed-v$major" v3 "USER-000$major-ABCD-EFGH"
    done
    # A second run finds nothing to do and changes nothing.
    wine "$exe" apply sample-update.exe installed-v1 </dev/null | tr -d '\r' | grep -q "up to date" ||
        fail "a second zorvat.exe apply did not find the files up to date"
    installed_as installed-v1 v3 USER-0001-ABCD-EFGH
    ;;

names)
    mkdir -p western/old/Büro western/new/Büro "western/new/données" japanese/old/ソフト japanese/new/ソフト japanese/new/表
    printf 'Übersicht, alt\r\n' > western/old/Büro/Übersicht.txt
    printf 'Übersicht, neu und länger\r\n' > western/new/Büro/Übersicht.txt
    printf 'café\r\n' > "western/new/données/café.dat"
    printf 'même\r\n' | tee western/old/même.txt > western/new/même.txt
    printf 'naïve\r\n' > western/old/naïve.txt
    cat > western/project.toml <<'EOF'
title = "Café Übersicht"
new = "new"
old = ["old"]
output = "update.exe"
default_folder = "#Program Files#\\Café"
[texts]
"0.1" = "Willkommen zur Aktualisierung von Café Übersicht."
[[rules]]
pattern = "données\\*"
alternate_subfolder = "Ältere Daten"
EOF
    printf 'version 1\r\n' > japanese/old/ソフト/説明.txt
    printf 'version 2\r\n' > japanese/new/ソフト/説明.txt
    printf 'データ\r\n' > japanese/new/表/データ.txt
    cat > japanese/project.toml <<'EOF'
title = "ソフト 〜 表"
new = "new"
old = ["old"]
output = "update.exe"
code_page = 932
EOF
    touch -d "2026-03-01 12:00:00" western/*/* western/*/*/* japanese/*/*/*
    # (each in its folder; no subshell, which would lose the failures)
    for set in western japanese; do
        cd "$set" || exit 1
        same build update.exe -- build project.toml
        if [ $set = western ]; then same inspect "" -- inspect update.exe; else same inspect "" -- inspect update.exe --code-page 932; fi
        cd ..
    done
    # The same project below folders that make every path longer than
    # Windows' 260 characters: read and written through \\?\ paths.
    deep=.
    for level in 1 2 3 4 5 6 7; do deep=$deep/level-$level-of-the-vendors-release-folders; done
    mkdir -p "$deep"
    cp -a western "$deep/"
    rm -f "$deep/western/update.exe" "$deep/western/update.exe.native"
    [ ${#PWD} -gt 0 ] && [ $(( ${#PWD} + ${#deep} + 40 )) -gt 260 ] || fail "the deep folder is not deep enough"
    same deep "$deep/western/update.exe" -- build "$deep/western/project.toml"
    cmp -s "$deep/western/update.exe" western/update.exe || fail "the update made in the deep folder differs"
    cp -r western/old western/installed
    wine "$exe" apply western/update.exe western/installed </dev/null >apply.out 2>&1 ||
        fail "zorvat.exe apply: $(cat apply.out)"
    installed_as western/installed western/new
    grep -q "données.café.dat" apply.out || fail "the rows of zorvat.exe apply do not name données\\café.dat: $(cat apply.out)"
    # A name code page 1252 cannot hold, and the yen sign of 932, which it
    # writes as a backslash: refused by both, naming the file and the code page.
    cp -r western/new western/new-kanji
    printf 'x' > western/new-kanji/表.txt
    cd western || exit 1
    same kanji kanji.exe -- build project.toml --new new-kanji -o kanji.exe
    cd ..
    grep -q '"表.txt" (in code page 1252)' western/kanji.windows.err || fail "the kanji's refusal: $(cat western/kanji.windows.err)"
    ;;

commands)
    head -c 300000 /dev/urandom > old.bin
    { head -c 100000 old.bin; head -c 5000 /dev/urandom; tail -c 150000 old.bin; } > new.bin
    seq 1 40000 > text.txt
    same diff patch.item -- diff old.bin new.bin patch.item
    same patch made.bin -- patch old.bin patch.item made.bin
    cmp -s made.bin new.bin || fail "patch did not make the new file"
    same compress text.z -- compress text.txt text.z --level 9
    same decompress text.back -- decompress text.z text.back
    cmp -s text.back text.txt || fail "decompress did not give the text back"
    same patch-wrong-old wrong.bin -- patch new.bin patch.item wrong.bin
    [ ! -e wrong.bin ] || fail "a refused patch left wrong.bin"
    same compress-missing out.z -- compress missing.txt out.z
    same level "" -- compress text.txt out.z --level 13
    same version "" -- --version
    same help "" -- help build
    ;;

dialogs)
    mkdir -p look "Look & Feel/ダイアログ" version/new version/old
    printf 'new\r\n' > version/new/a.txt
    printf 'old\r\n' > version/old/a.txt
    touch -d "2026-03-01 12:00:00" version/*/a.txt
    script='#include <windows.h>
#include "ids.h"
5 DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | WS_CHILD | WS_VISIBLE
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Willkommen", 1000, 10, 10, 180, 20
    LTEXT "", IDC_SECOND, 10, 40, 180, 20
END
'
    for folder in look "Look & Feel/ダイアログ"; do
        printf '%s' "$script" > "$folder/dialogs.rc"
        printf '#define IDC_SECOND 1001\n' > "$folder/ids.h"
    done
    # What the real compiler makes of the script, for the stand-ins and
    # as the .res case.
    i686-w64-mingw32-windres --input-format=rc --output-format=res -I look -i look/dialogs.rc -o look/dialogs.res ||
        { echo "windres failed"; exit 1; }
    export ZORVAT_STAND_IN_SCRIPT ZORVAT_STAND_IN_RES
    ZORVAT_STAND_IN_SCRIPT=$(winpath look/dialogs.rc) ZORVAT_STAND_IN_RES=$(winpath look/dialogs.res)
    for dialogs in look/dialogs.res look/dialogs.rc "Look & Feel/ダイアログ/dialogs.rc"; do
        for compiler in windres rc; do
            case=$compiler-$(echo "$dialogs" | tr -c 'a-z\n' '_')
            cat > "$case.toml" <<EOF
new = "version/new"
old = ["version/old"]
output = "$case.exe"
dialogs = ["$dialogs"]
EOF
            # The native builder compiles with the real windres; zorvat.exe
            # finds the stand-in on its search path.
            WINEPATH=$(winpath "$stand_in/$compiler") same "$case" "$case.exe" -- build "$case.toml"
            [ "$dialogs" != look/dialogs.res ] || break   # a .res needs no compiler
        done
    done
    grep -q "5 from .*look.dialogs.rc" windres-look_dialogs_rc.windows.out ||
        fail "the report does not say where dialog 5 came from: $(cat windres-look_dialogs_rc.windows.out)"

    # A script the compiler refuses: its message in the vendor's names.
    printf '%s\n#error the look is not finished\n' "$script" > look/broken.rc
    printf 'new = "version/new"\nold = ["version/old"]\noutput = "broken.exe"\ndialogs = ["look/broken.rc"]\n' > broken.toml
    ZORVAT_STAND_IN_SCRIPT=$(winpath look/broken.rc)
    WINEPATH=$(winpath "$stand_in/rc") wine "$exe" build broken.toml </dev/null >broken.out 2>&1 && fail "a broken script was taken"
    grep -q "look.broken.rc:11: error: #error the look is not finished" broken.out ||
        fail "the compiler's message does not name look/broken.rc: $(cat broken.out)"
    grep -q "zorvat-script" broken.out && fail "the message names the private copy: $(cat broken.out)"
    # No compiler at all: say which to get, write nothing.
    wine "$exe" build windres-look_dialogs_rc.toml -o nothing.exe </dev/null >none.out 2>&1 && fail "built without a compiler"
    tr -d '\r' < none.out | grep -q "look.dialogs.rc: compiling a resource script needs a resource compiler on the PATH, windres.exe (mingw-w64) or rc.exe" ||
        fail "no compiler, no clear message: $(cat none.out)"
    [ ! -e nothing.exe ] || fail "a build without a compiler wrote nothing.exe"
    ;;

refusals)
    mkdir -p new old
    printf 'new\r\n' > new/a.txt
    printf 'old\r\n' > old/a.txt
    printf 'elsewhere\r\n' > outside.txt
    cp "$root/build/bin/stub.exe" stub.exe   # a real image: the builder fills its resource room
    # Each case: the arguments of zorvat build; both refuse, in the same
    # words, and write nothing.
    cases=(
        "missing-new|--new nothing --old old -o u.exe --image stub.exe"
        "output-inside-new|--new new --old old -o new/u.exe --image stub.exe"
        "output-over-image|--new new --old old -o stub.exe --image stub.exe"
        "bad-level|--new new --old old -o u.exe --level 0"
        "unknown-option|--new new --old old -o u.exe --colour"
    )
    for entry in "${cases[@]}"; do
        name=${entry%%|*}
        # shellcheck disable=SC2086
        same "$name" "u.exe new/u.exe" -- build ${entry#*|}
        [ "$(cat "$name.native.err")" != "" ] || fail "$name: no message"
        [ ! -e u.exe ] && [ ! -e new/u.exe ] || fail "$name: an update was written"
    done
    printf 'title = "Sample"\nnew = "new"\nold = ["old"]\noutput = "u.exe"\nvolume_sise = 5\n' > typo.toml
    same typo "u.exe" -- build typo.toml --image stub.exe
    printf 'title = "Ā"\nnew = "new"\nold = ["old"]\noutput = "u.exe"\n' > title.toml
    same title "u.exe" -- build title.toml --image stub.exe
    # A link that leads out of the version folder and one that leads back
    # into a folder that holds it: Wine shows both as folders; both
    # builders refuse them, each naming the link.
    mkdir -p linked/sub
    cp new/a.txt linked/
    ln -s ../../old linked/sub/elsewhere
    wine "$exe" build --new linked --old old -o u.exe --image stub.exe </dev/null >outside.out 2>&1 && fail "a link outside was followed"
    tr -d '\r' < outside.out | grep -q "linked.sub.elsewhere is a symbolic link to .*, outside the folder linked" ||
        fail "the link outside: $(cat outside.out)"
    rm linked/sub/elsewhere
    ln -s .. linked/sub/loop
    wine "$exe" build --new linked --old old -o u.exe --image stub.exe </dev/null >loop.out 2>&1 && fail "a link loop was followed"
    tr -d '\r' < loop.out | grep -q "linked.sub.loop is a symbolic link back to .*, a folder that holds it" ||
        fail "the link loop: $(cat loop.out)"
    # A damaged update: inspect and apply say so.
    head -c 70000 /dev/zero > damaged.exe
    same inspect-damaged "" -- inspect damaged.exe
    mkdir -p installed
    wine "$exe" apply damaged.exe installed </dev/null >damaged.out 2>&1 && fail "apply took a damaged update"
    grep -q "damaged.exe: the package cannot be loaded" damaged.out || fail "apply on a damaged update: $(cat damaged.out)"
    ;;

*)
    echo "compare.sh: no group $group"
    exit 2
    ;;
esac

[ $failures -eq 0 ] && echo "compare.sh $group: both builders agree" || echo "compare.sh $group: $failures failures"
[ $failures -eq 0 ]
