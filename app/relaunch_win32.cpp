#include "app/relaunch.h"

#include <windows.h>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/state.h"

// The drive root of a path (A:\), or the path itself when it is a network
// name or has no drive letter.
static void driveRoot(char* path) {
    if (path[0] && path[1] == ':' && !(path[0] == '\\' && path[1] == '\\')) path[3] = 0;
}

// The image (the first imageLength bytes of the package file) into the
// copy, made a program of its own. False unless every byte was read and
// written.
static bool copyImage(FileHandle copy) {
    FileHandle package = openExisting(updater.modulePath, 0);
    if (package == NO_FILE) return false;
    uint8_t* image;
    bool whole = false;
    if (allocateBuffer(updater.imageLength, image)) {
        whole = readExact(package, image, updater.imageLength) == READ_OK;
        if (whole) {
            makeCopyImage(image, updater.imageLength);
            whole = writeAll(copy, image, updater.imageLength) == 0;
        }
        releaseBuffer(image);
    }
    closeFile(package);
    return whole;
}

bool relaunchFromTemp(int showCommand) {
    GetModuleFileNameA(0, updater.destPath, PATH_CAPACITY);
    updater.destPath[PATH_CAPACITY - 1] = 0;
    driveRoot(updater.destPath);
    if (GetDriveTypeA(updater.destPath) != DRIVE_REMOVABLE) return false;

    // The copy goes to the temporary folder unless that is on this very
    // disk, which the user is about to change (Windows 95 takes the current
    // folder when TMP and TEMP are unset): then the program runs in place.
    char folder[PATH_CAPACITY];
    DWORD length = GetTempPathA(PATH_CAPACITY, folder);
    if (length == 0 || length >= PATH_CAPACITY || isOnDriveOf(folder, updater.destPath)) return false;
    FileHandle copy = createCopyFile(folder, updater.tempPath);
    if (copy == NO_FILE) return false;
    // The command line must fit whole before anything is started; the
    // copy's path stays in tempPath until it does.
    char command[PATH_CAPACITY];
    bool fits = composeRelaunchCommand(command, PATH_CAPACITY, updater.tempPath, updater.modulePath,
                                       updater.folderArgument, updater.logPath);
    bool copied = fits && copyImage(copy);
    closeFile(copy);
    if (!copied) {
        DeleteFileA(updater.tempPath);   // never a copy with part of the image
        return false;
    }
    copyText(updater.tempPath, command, PATH_CAPACITY);
    WinExec(updater.tempPath, static_cast<UINT>(showCommand));
    return true;
}

void scheduleSelfDelete() {
    GetModuleFileNameA(0, updater.destPath, PATH_CAPACITY);
    updater.destPath[PATH_CAPACITY - 1] = 0;
    replaceAtRestart(updater.destPath, 0);
}
