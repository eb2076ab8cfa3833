#!/usr/bin/env bash
# What `make install` lays out, installed as it installs (cmake --install
# with a prefix, under DESTDIR) into a fresh folder:
#   - exactly bin/zorvat, lib/zorvat/stub.exe (the build's image), the
#     manual page and the bash completion under the prefix, nothing else
#     and nothing outside it;
#   - the installed zorvat, run in place and through a link from another
#     folder, finds its image and builds the update the build tree's
#     zorvat builds;
#   - the manual page: groff reads it without a warning, and the page it
#     renders (and man -l, where man is installed) shows every command and
#     every option the help names;
#   - the completion: sourced by a bare bash, it completes commands, each
#     command's options, and folders, files or nothing for their values.
#   install-test.sh NATIVE-TREE BUILD-TREE-ZORVAT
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

prefix=/opt/zorvat-test
dest=$work/dest
DESTDIR=$dest cmake --install "$tree" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }
top=$dest$prefix

# The files.
expected="$prefix/bin/zorvat
$prefix/lib/zorvat/stub.exe
$prefix/share/bash-completion/completions/zorvat
$prefix/share/man/man1/zorvat.1"
found=$(cd "$dest" && find . ! -type d | sed 's|^\.||' | sort)
[ "$found" = "$expected" ] || fail "installed files: $(echo $found), expected $(echo $expected)"
[ -x "$top/bin/zorvat" ] || fail "bin/zorvat is not executable"
cmp -s "$top/lib/zorvat/stub.exe" "$root/build/bin/stub.exe" || fail "lib/zorvat/stub.exe is not build/bin/stub.exe"

# The installed zorvat and its image, against the build tree's.
mkdir -p "$work/versions/old" "$work/versions/new" "$work/elsewhere"
printf 'version one\n' >"$work/versions/old/a.txt"
printf 'version two, longer\n' >"$work/versions/new/a.txt"
ln -s "$top/bin/zorvat" "$work/elsewhere/zorvat"
cd "$work/versions" || exit 1
"$zorvat" build --new new --old old -o reference.exe --image "$root/build/bin/stub.exe" >/dev/null ||
    fail "the build tree's zorvat could not build"
for program in "$top/bin/zorvat" "$work/elsewhere/zorvat"; do
    rm -f update.exe
    "$program" build --new new --old old -o update.exe >"$work/build.out" 2>&1 ||
        fail "$program build: $(cat "$work/build.out")"
    cmp -s reference.exe update.exe || fail "$program built another update than the build tree's zorvat"
done

# The manual page.
page=$top/share/man/man1/zorvat.1
groff -man -Tascii -ww -z "$page" 2>"$work/groff.err" || fail "groff failed on the manual page"
[ ! -s "$work/groff.err" ] || fail "groff warns: $(head -n 5 "$work/groff.err")"
# No hyphenation and long lines, so that every name is whole.
groff -man -Tascii -rHY=0 -rLL=300n -P-cbou "$page" >"$work/page.txt" 2>/dev/null
renders=("$work/page.txt")
if command -v man >/dev/null; then
    MANWIDTH=300 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | sed 's/.\x08//g' >"$work/man.txt"
    renders+=("$work/man.txt")
fi
commands=$("$zorvat" help | sed -n 's/^  zorvat \([a-z][a-z-]*\) .*/\1/p' | grep -vx help)
for render in "${renders[@]}"; do
    grep -q "^NAME" "$render" || fail "$(basename "$render"): no NAME section"
    for command in $commands; do
        grep -q "zorvat $command" "$render" || fail "$(basename "$render"): no zorvat $command"
        for option in $("$zorvat" help "$command" | grep -oE -- '(^| |\[|\|)--?[a-z][a-z-]*' | sed 's/^[ [|]//' | sort -u); do
            grep -q -- "$option" "$render" || fail "$(basename "$render"): $command's $option is not in the page"
        done
    done
done

# The completion. completes WORDS... :: EXPECTED...: the last word is the
# one being completed (possibly empty); what it offers, in any order, must
# be EXPECTED.
completion=$top/share/bash-completion/completions/zorvat
mkdir -p "$work/paths/folder one" "$work/paths/fold2"
touch "$work/paths/file.txt" "$work/paths/folder-file"
completes() {
    local words=() expected=()
    while [ "$1" != "::" ]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    local offered
    offered=$(bash --norc --noprofile -c '
        source "$1" || exit 1
        handler=$(complete -p zorvat | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        shift
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        "$handler" zorvat "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "${words[@]}" 2>&1 | sed '/^$/d' | sort)
    local want
    want=$(printf '%s\n' "${expected[@]}" | sed '/^$/d' | sort)
    [ "$offered" = "$want" ] || fail "completing '${words[*]}': offered [$(echo $offered)], expected [$(echo $want)]"
}
p=$work/paths
completes zorvat "" :: build inspect apply diff patch compress decompress help --help --version
completes zorvat b :: build
completes zorvat de :: decompress
completes zorvat help in :: inspect
completes zorvat help "" :: build inspect apply diff patch compress decompress help
completes zorvat build --vo :: --volume-size
completes zorvat build --sign :: --sign --sign-key
completes zorvat build - :: --help --new --old -o --output --level --volume-size --title --image --sign \
    --sign-key --timestamp
completes zorvat apply -- :: --help --alternate --yes --no --volumes --code-page
completes zorvat inspect u.exe -- :: --help --code-page
completes zorvat diff -- :: --help --level
completes zorvat decompress -- :: --help
completes zorvat frobnicate -- ::
# Values: folders for DIR, files and folders for a file, nothing typed.
completes zorvat build --new "$p/fo" :: "$p/folder one" "$p/fold2"
completes zorvat apply u.exe d --alternate "$p/f" :: "$p/folder one" "$p/fold2"
completes zorvat build -o "$p/fo" :: "$p/folder one" "$p/fold2" "$p/folder-file"
completes zorvat build --sign-key "$p/fi" :: "$p/file.txt"
completes zorvat build --level "" ::
completes zorvat apply u.exe d --code-page "" ::
completes zorvat inspect "$p/fi" :: "$p/file.txt"

if [ $failures -eq 0 ]; then
    echo "make install's layout, manual page and completion: as they should be"
fi
exit $((failures > 0))
