# Sourced by the Wine scripts: the environment of every Wine call.
# ZORVAT_WINE_ARCH picks the Wine and the build tree:
#   win32  (the default) 32-bit Wine, build/win32: the product's image
#   win64  64-bit Wine, build/win64: the same sources built for x86-64, for
#          machines that cannot run 32-bit programs
# WINEPREFIX defaults to that tree's test prefix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZORVAT_WINE_ARCH=${ZORVAT_WINE_ARCH:-win32}
case $ZORVAT_WINE_ARCH in
    win32) ;;
    win64) case ":$PATH:" in
               *":$root/scripts/wine64-bin:"*) ;;
               *) export PATH=$root/scripts/wine64-bin:$PATH ;;
           esac
           export WINELOADER=/usr/lib/wine/wine64 ;;
    *) echo "wine-env: ZORVAT_WINE_ARCH is '$ZORVAT_WINE_ARCH', want win32 or win64" >&2; return 1 ;;
esac
wine_tree=$root/build/$ZORVAT_WINE_ARCH
# The updater image that tree's tests run.
case $ZORVAT_WINE_ARCH in
    win32) wine_image=$root/build/bin/stub.exe ;;
    win64) wine_image=$root/build/bin/stub64.exe ;;
esac
export WINEPREFIX=${WINEPREFIX:-$wine_tree/wine/prefix}
export WINEARCH=$ZORVAT_WINE_ARCH WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
