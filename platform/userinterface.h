// What the portable updater code asks of the user interface. The Win32
// build implements it with windows (ui/); native builds link a console or a
// scripted implementation (the builder's apply command, the tests).
#ifndef ZORVAT_PLATFORM_USERINTERFACE_H
#define ZORVAT_PLATFORM_USERINTERFACE_H

#include <stdint.h>

#include "platform/state.h"

// Message box types and answers; the values are the system's own.
enum {
    BOX_OK = 0x00,
    BOX_OK_CANCEL = 0x01,
    BOX_YES_NO = 0x04,
    BOX_ICON_QUESTION = 0x20,
    BOX_ICON_INFORMATION = 0x40,
};
enum { ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_YES = 6, ANSWER_NO = 7 };

// Shows text as it is (no replacements) in a message box captioned with the
// program's title (table 6, entry 0), modal over the whole wizard when it
// has windows (nothing of it takes input meanwhile); returns the answer.
int showMessage(const char* text, uint32_t type);

// Progress of the update: the bar's percentage (0-100), the file in work,
// and one row of the results list (status: a table 6 entry, 25-29 or 35).
void setProgress(uint32_t percent);
void showCurrentFile(const char* path);
void addResultRow(WindowHandle page, uint32_t status, const char* path);

// Long work inside one step or scan (decompressing, patching, checksumming
// a large file) calls this between pieces of at most 64 KiB: the windows may
// repaint and take a click on Cancel, about every 50 ms. Nothing of the
// engine starts inside it.
void keepResponsive();

// An earlier run of this update was finished or undone from its journal
// (message: table 6 entry 37 or 38): the log says so at once, and the
// finish page with its outcome. Nothing waits for the user.
void noteRecovery(uint32_t message);

// Runs work(context) and returns when it is done, the windows served
// meanwhile: where there are windows, the work runs on a second thread
// while this one answers their messages (a flush of a whole disk may take
// seconds). work must not call this interface nor touch the windows.
void runWhileServing(void (*work)(void* context), void* context);

// Files another program holds (engine/inuse.h, heldFiles): the log names
// each with its holders (noteHeldFiles); the user chooses what to do,
// modally over owner (askAboutHeldFiles returns a HeldChoice; going on is
// offered only when mayGoOn, closing the programs only when their names
// are known).
void noteHeldFiles();
uint32_t askAboutHeldFiles(WindowHandle owner, bool mayGoOn);

// Ends the running page with Next so that the wizard goes on with page
// (currentPage becomes page - 1, pageResult PAGE_NEXT).
void jumpToPage(int32_t page);

// Asks the user, modally over owner, for the folder that holds the files
// that are not where they were expected. True after the folder (with a
// trailing backslash) has been stored in alternateDir; false on Cancel.
bool askForAlternateFolder(WindowHandle owner);

#endif
