// Files in use. Before the run changes anything (after the scan; in
// all-or-nothing mode before the commit too), the installed files it would
// replace or delete that another program holds, with the programs where
// the system can tell, and what the user wants done about them:
//   try again       the files are looked at anew (the scan runs again)
//   close programs  the system asks the holders to close, then try again;
//                   they start again when the run ends
//   go on           a file still held when its turn comes is replaced (or
//                   deleted) at the next start of Windows, unless
//                   noRestartReplace: then it keeps its old version (29)
//   cancel          nothing is changed (17)
// Quiet mode asks nothing and goes on, also with a file that another
// program takes after the look. A file the scan could not read
// because it is held (its version unknown) cannot be left to the restart:
// with one of those, going on is not offered and quiet mode ends with the
// scan's 9.
#ifndef ZORVAT_ENGINE_INUSE_H
#define ZORVAT_ENGINE_INUSE_H

#include <stdint.h>

#include "platform/state.h"

// The user's answers (the dialog's button IDs, the system's own numbers).
enum HeldChoice { HELD_CANCEL = 2, HELD_TRY_AGAIN = 4, HELD_GO_ON = 5, HELD_CLOSE_PROGRAMS = 1015 };

enum { MOST_HELD_LISTED = 32, HOLDERS_CAPACITY = 128 };

struct HeldFile {
    char path[PATH_CAPACITY];
    char programs[HOLDERS_CAPACITY];   // the holders' names, ", " between; empty = not known
    uint8_t unreadable;                // the scan could not read it
};

// The files of the last look: heldCount of them, the first
// MOST_HELD_LISTED in heldFiles.
extern HeldFile heldFiles[MOST_HELD_LISTED];
extern uint32_t heldCount;
extern bool heldHoldersKnown;          // some holder has a name: closing them may be offered

// Empties the list; adds the file at destPath to it, with its holders'
// names.
void forgetHeldFiles();
void noteHeldFile(bool unreadable);

// The answer about the listed files (noted first: noteHeldFiles):
// HELD_GO_ON (quiet mode's answer; updater.replaceAtRestart set unless
// noRestartReplace), HELD_CANCEL, or HELD_TRY_AGAIN for a new look, also
// after the holders were asked to close (closeHoldingPrograms; they start
// again when the run ends). Going on, when not offered, is no answer:
// HELD_CANCEL.
uint32_t answerAboutHeldFiles(WindowHandle owner, bool mayGoOn);

// Lists the held files among those the update will change; their count.
uint32_t findHeldFiles();

// Settles the files in use after a scan that ended with outcome: asks the
// user (askAboutHeldFiles) until none is held, or the user goes on or
// cancels. Returns the outcome the run goes on with: the scan's (of the
// last scan, when it ran again), or 17 when the user cancelled. Sets
// updater.replaceAtRestart when the user (or quiet mode) goes on.
uint32_t settleHeldFiles(WindowHandle owner, uint32_t outcome);

#endif
