#!/usr/bin/env bash
# Makes the Wine prefix template once per build tree, then a fresh test
# prefix from it: the tree's wine/prefix, or the folder given.
#   scripts/wine-prefix.sh [PREFIX]
#   scripts/wine-prefix.sh --template   the template (and locale) only
# The template has the settings every test prefix needs:
#   - no window manager management (no 2 s wait at each window's end),
#   - no crash dialog (a crash ends with exit code 5),
#   - the null graphics driver (windows and dialogs without a screen).
# ZORVAT_WINE_ARCH (win32 or win64, scripts/wine-env.sh) picks the Wine and
# the tree. Every failure says what failed and its likely cause.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh"
wine_dir=$wine_tree/wine
template=$wine_dir/template
template_only=0
[ "${1:-}" = --template ] && { template_only=1; shift; }
prefix=${1:-$wine_dir/prefix}
log=$wine_dir/wineboot.log
mkdir -p "$wine_dir"

fail() {   # WHAT: says what failed and why it likely did, then ends
    echo "wine-prefix: $1" >&2
    if [ -s "$log" ]; then
        echo "wine-prefix: the last lines Wine wrote ($log):" >&2
        tail -n 15 "$log" | sed 's/^/    /' >&2
    fi
    if [ "$ZORVAT_WINE_ARCH" = win32 ]; then
        { read -r _; read -r why; } < <("$root/scripts/wine-arch.sh")
        echo "wine-prefix: likely cause: $why" >&2
        echo "wine-prefix: where 32-bit programs cannot run, 'make test-win64' runs the Win32 tests on the x86-64 build" >&2
    else
        echo "wine-prefix: likely cause: 64-bit Wine is missing or broken (make deps installs wine64)" >&2
    fi
    exit 1
}

wine_version=$(wine --version 2>>"$log") || fail "'wine --version' failed ($ZORVAT_WINE_ARCH Wine does not start)"

if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    : > "$log"
    (
        export WINEPREFIX=$template
        wineboot -i >>"$log" 2>&1 || exit 1
        for setting in "HKCU\\Software\\Wine\\X11 Driver|Managed|REG_SZ|N" \
                       "HKCU\\Software\\Wine\\WineDbg|ShowCrashDialog|REG_DWORD|0" \
                       "HKCU\\Software\\Wine\\Drivers|Graphics|REG_SZ|null"; do
            IFS='|' read -r key name type data <<<"$setting"
            wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >>"$log" 2>&1 || exit 2
        done
        # Lingering services can keep the server up for long: bounded.
        timeout 120 wineserver -w || wineserver -k || true
    ) || fail "making the prefix template $template with $wine_version failed"
    [ -f "$template/system.reg" ] || fail "wineboot ended without making a registry in $template"
    touch "$template/.ready"
    echo "wine-prefix: made the $ZORVAT_WINE_ARCH template with $wine_version"
fi

# Code page 932 for the tests of double-byte names (the test
# codepage932.double_byte_names): Wine takes a program's ANSI code page from
# its Unix locale, so a ja_JP.UTF-8 locale is compiled into the tree once
# (localedef, with the sources of Debian's locales package). Without it
# those tests skip, saying which code page Wine gave them.
locales=$wine_dir/locale
if [ ! -f "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$locales"
    localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >/dev/null 2>&1 || true
    [ -f "$locales/ja_JP.UTF-8/LC_CTYPE" ] ||
        echo "wine-prefix: no ja_JP.UTF-8 locale could be made (localedef, package locales): the code page 932 tests will skip" >&2
fi
[ $template_only -eq 1 ] && exit 0

(export WINEPREFIX=$prefix; wineserver -k 2>/dev/null || true)
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$template" "$prefix" || fail "copying the template to $prefix failed"
