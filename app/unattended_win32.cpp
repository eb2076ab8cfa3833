#include "app/unattended.h"

#include "platform/state.h"
#include "engine/inuse.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/texts.h"
#include "package/volumes.h"
#include "ui/pages.h"
#include "ui/runlog.h"

enum { TEXT_BAD_FOLDER = 5, TEXT_READ_ONLY_QUESTION = 7 };

// The Outcome line, and the exit code for it: nothing to do is no failure;
// done with a change waiting for the next start of Windows is 3010.
static int finish(uint32_t outcome) {
    logOutcome(outcome);
    if (outcome == 0 && updater.restartNeeded) return EXIT_RESTART_NEEDED;
    return outcome == SCAN_NOTHING_TO_DO ? EXIT_DONE : static_cast<int>(outcome);
}

int runUnattended() {
    if (updater.startPage != START_PAGE_WIZARD && updater.startPage != PAGE_PROGRESS) return EXIT_DONE;
    if (!enterTargetFolder()) {
        logLine("Folder", updater.targetDir);
        return finish(TEXT_BAD_FOLDER);
    }
    uint32_t scan = settleHeldFiles(0, scanInstalledFiles());
    updater.scanResult = static_cast<int32_t>(scan);
    if (scan != SCAN_WORK_TO_DO) return finish(scan);
    if (updater.readOnlyFound) {
        // The ready page's question, answered Yes.
        logLine("Message", lookupString(TEXT_GENERAL_TABLE, TEXT_READ_ONLY_QUESTION));
        logLine("Answer", "Yes");
    }
    if (!openPayload()) return finish(static_cast<uint32_t>(updater.resultMessage));
    while (runUpdateStep(0)) {
    }
    closePayload();
    return finish(runOutcome());
}
