# Sourced by the scripts that picture Wine programs under Xvfb
# (dialog-screenshots.sh, demo.sh, look-screenshots.sh), after wine-env.sh.
#
# screen_prefix TEMPLATE: makes $WINEPREFIX a fresh copy of the test
#   template that draws with Wine's X11 driver instead of the null one, and
#   holds Wine's own fonts (Debian's fonts-wine: MS Sans Serif as the
#   dialogs ask for it, Marlett for the caption buttons), which Debian's
#   Wine does not look for in their own folder; the Windows fonts folder it
#   does.
# start_screen GEOMETRY [DPI]: an Xvfb display of GEOMETRY (WxHxDEPTH),
#   and DISPLAY set to it; stop_screen ends it (a script's EXIT trap calls
#   it too: it does nothing without a display).

screen_prefix() {
    rm -rf "$WINEPREFIX"
    cp -a "$1" "$WINEPREFIX"
    wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1
    wineserver -w
    cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}

screen_pid=
screen_file=
start_screen() {
    screen_file=$(mktemp)
    exec 3<> "$screen_file"
    Xvfb -displayfd 3 -screen 0 "$1" ${2:+-dpi "$2"} -nolisten tcp >/dev/null 2>&1 &
    screen_pid=$!
    for _ in $(seq 100); do [ -s "$screen_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$screen_file")"
}

stop_screen() {
    [ -z "$screen_pid" ] || kill "$screen_pid" 2>/dev/null || true
    [ -z "$screen_file" ] || rm -f "$screen_file"
    screen_pid= screen_file=
}
