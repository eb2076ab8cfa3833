// Runs an update's engine with the Win32 backend, as the updater does, and
// stops dead between deleting the installed file and renaming its new
// version into place: the one moment of a replacement on Windows 9x when
// the file's name is empty. The script that started it kills it there
// (tests/win32/crash/kill-test.sh), leaving what a power cut would.
//
// Usage: interrupt_driver UPDATE.EXE FOLDER N MARKER
// Loads the package of UPDATE.EXE, scans FOLDER (a Windows path) and runs
// the update; at the Nth replacement that deletes and renames, writes the
// temporary file's path into MARKER and waits forever. Exit codes: 0 the
// update ran to its end without that moment coming (Windows NT replaces in
// one step), 2 the package or the scan failed, 3 the update failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "engine/scan.h"
#include "engine/update.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "platform/fileio.h"
#include "platform/state.h"
#include "tests/support/scripted_ui.h"

static int stopAt;
static const char* markerPath;

static void stopHere(const char* temporaryPath) {
    if (--stopAt > 0) return;
    FILE* marker = std::fopen(markerPath, "w");
    if (marker) {
        std::fprintf(marker, "%s\n", temporaryPath);
        std::fclose(marker);
    }
    for (;;) Sleep(INFINITE);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: interrupt_driver UPDATE.EXE FOLDER N MARKER\n");
        return 2;
    }
    stopAt = std::atoi(argv[3]);
    markerPath = argv[4];
    resetScriptedUi();
    resetUpdaterState();
    copyText(updater.modulePath, argv[1], PATH_CAPACITY);
    if (!loadPackage()) {
        std::fprintf(stderr, "interrupt_driver: the package cannot be loaded\n");
        return 2;
    }
    copyText(updater.targetDir, argv[2], PATH_CAPACITY);
    uint32_t scan = scanInstalledFiles();
    if (scan != SCAN_WORK_TO_DO || !openPayload()) {
        std::fprintf(stderr, "interrupt_driver: scan outcome %u, message %d\n", scan, updater.resultMessage);
        return 2;
    }
    betweenMoveAndRename = stopHere;
    while (runUpdateStep(0)) {
    }
    closePayload();
    if (updater.resultMessage) {
        std::fprintf(stderr, "interrupt_driver: update failed, message %d (%s)\n", updater.resultMessage,
                     updater.messageArg);
        return 3;
    }
    return 0;
}
