/*
 * Lists the installed files this update would change that another program holds, asks the user
 * what to do about them, and repeats until that is settled. findHeldFiles walks the catalogue
 * entries, resolving each destination into updater.destPath, and noteHeldFile copies that path and
 * its holders into the shared heldFiles list. settleHeldFiles runs the loop: look, ask through
 * answerAboutHeldFiles, and on try again rescan and store the new outcome.
 */
#include "engine/inuse.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/scan.h"
#include "engine/update.h"

HeldFile heldFiles[MOST_HELD_LISTED];
uint32_t heldCount;
bool heldHoldersKnown;

enum { TEXT_GAVE_UP = 17 };

void noteHeldFile(bool unreadable) {
    // heldCount keeps counting once the array is full: 40 held files give heldCount 40 with 32
    // stored.
    if (heldCount < MOST_HELD_LISTED) {
        HeldFile* held = heldFiles + heldCount;
        copyText(held->path, updater.destPath, PATH_CAPACITY);
        held->unreadable = unreadable;
        findHoldingPrograms(held->path, held->programs, HOLDERS_CAPACITY);
        if (held->programs[0]) heldHoldersKnown = true;
    }
    ++heldCount;
}

void forgetHeldFiles() {
    heldCount = 0;
    heldHoldersKnown = false;
}

uint32_t findHeldFiles() {
    forgetHeldFiles();
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        keepResponsive();
        bool unreadable = entry->matchIndex == MATCH_HELD;
        // An entry the scan could not read because it was held is listed even without work; others
        // only when they need work and fileIsHeld confirms it.
        if (!unreadable && !entryNeedsWork(entry)) continue;
        if (resolveDestination(entry) == DESTINATION_TOO_LONG) continue;
        if (unreadable || fileIsHeld(updater.destPath)) noteHeldFile(unreadable);
    }
    return heldCount;
}

static void askHoldersToClose() {
    const char* paths[MOST_HELD_LISTED];
    // Clamped because heldCount can exceed the array.
    uint32_t count = heldCount < MOST_HELD_LISTED ? heldCount : uint32_t(MOST_HELD_LISTED);
    for (uint32_t i = 0; i < count; ++i) paths[i] = heldFiles[i].path;
    closeHoldingPrograms(paths, count);
}

uint32_t answerAboutHeldFiles(WindowHandle owner, bool mayGoOn) {
    noteHeldFiles();
    if (updater.quiet) return HELD_GO_ON;
    uint32_t choice = askAboutHeldFiles(owner, mayGoOn);
    if (choice == HELD_GO_ON && mayGoOn) {
        updater.replaceAtRestart = !updater.noRestartReplace;
        return HELD_GO_ON;
    }
    if (choice == HELD_CLOSE_PROGRAMS) askHoldersToClose();
    // Closing programs also leads to a new look.
    return choice == HELD_TRY_AGAIN || choice == HELD_CLOSE_PROGRAMS ? uint32_t(HELD_TRY_AGAIN) : uint32_t(HELD_CANCEL);
}

uint32_t settleHeldFiles(WindowHandle owner, uint32_t outcome) {
    // Quiet mode continues also with a file taken after this look.
    if (updater.quiet) updater.replaceAtRestart = !updater.noRestartReplace;
    for (;;) {
        // A missing-file outcome counts as held when the scan flagged heldUnreadable, and then
        // going on is not offered.
        bool unreadable = outcome == SCAN_FILE_MISSING && updater.heldUnreadable;
        if (outcome != SCAN_WORK_TO_DO && !unreadable) return outcome;
        if (findHeldFiles() == 0) return outcome;
        // Quiet mode goes on; with a file it cannot read, that is the
        // scan's 9.
        uint32_t choice = answerAboutHeldFiles(owner, !unreadable);
        if (choice == HELD_GO_ON) return outcome;
        if (choice == HELD_CANCEL) {
            // Programs closed earlier are started again before giving up.
            restartClosedPrograms();
            updater.resultMessage = TEXT_GAVE_UP;
            return TEXT_GAVE_UP;
        }
        // The new scan's outcome is checked again at the top of the loop.
        outcome = scanInstalledFiles();
        updater.scanResult = static_cast<int32_t>(outcome);
    }
}
