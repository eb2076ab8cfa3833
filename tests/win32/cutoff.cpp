/*
 * Runs the engine's update in this process with a hook on each moment between moving an installed
 * file to its backup name and renaming its new version in; at the counted moment the hook copies
 * the folder aside, and after the run that copy replaces the folder.
 */
#include "tests/win32/cutoff.h"

#include <windows.h>

#include <filesystem>

#include "platform/state.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"

namespace fs = std::filesystem;

namespace {

// The hook takes no context: the moment's folder and copy live here.
std::string from, to;
int movesLeft;

void copyAtTheMoment(const char*) {
    // Only the moveNumber-th call copies; later calls take the count below zero.
    if (--movesLeft == 0) fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

bool cutOffInTheCommit(const std::string& update, const std::string& folder, int moveNumber) {
    from = folder;
    to = folder + " cut";
    movesLeft = moveNumber;
    // A copy left by an earlier call would let the exists check pass without this run's moment.
    fs::remove_all(to);
    resetUpdaterState();
    resetScriptedUi();
    copyText(updater.modulePath, update.c_str(), PATH_CAPACITY);
    if (!loadPackage()) return false;
    copyText(updater.targetDir, folder.c_str(), PATH_CAPACITY);
    bool ran = scanInstalledFiles() == SCAN_WORK_TO_DO && openPayload();
    if (ran) {
        betweenMoveAndRename = copyAtTheMoment;
        while (runUpdateStep(nullptr)) {
        }
        betweenMoveAndRename = nullptr;
        closePayload();
    }
    releasePackage();
    SetCurrentDirectoryA("C:\\");   // the engine enters the folders it makes
    if (!ran || updater.resultMessage != 0 || !fs::exists(to)) return false;
    fs::remove_all(folder);
    fs::rename(to, folder);
    return true;
}
