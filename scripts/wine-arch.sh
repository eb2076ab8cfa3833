#!/usr/bin/env bash
# Which Wine the Win32 tests can use on this machine, decided by starting a
# real 32-bit program: Wine's own 32-bit server binary (or, without it, the
# 32-bit loader). Some kernels have their 32-bit emulation switched off:
# nothing 32-bit starts there ("Exec format error"), so 32-bit Wine cannot
# run and the tests take the x86-64 build under 64-bit Wine.
# Prints two lines: "win32" or "win64", then the reason in words.
set -uo pipefail
probe=/usr/lib/wine/wineserver32
[ -x "$probe" ] || probe=/lib/ld-linux.so.2
if [ ! -e "$probe" ]; then
    echo win64
    echo "no 32-bit program to start here (neither Wine's 32-bit server nor the 32-bit loader is installed)"
    exit 0
fi
if "$probe" --version >/dev/null 2>&1; then
    echo win32
    echo "32-bit programs run here ($probe started)"
else
    status=$?
    echo win64
    if [ $status -eq 126 ]; then
        echo "32-bit programs cannot run here: $probe fails with \"Exec format error\" (the kernel's 32-bit emulation is switched off)"
    else
        echo "32-bit programs cannot run here: $probe failed with exit code $status"
    fi
fi
