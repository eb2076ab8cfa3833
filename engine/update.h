// Applying the update. The run goes in batches of changes, each in phases,
// so that no file the application uses changes until every new version of
// the batch is written, verified and on the disk:
//   plan     one step: the batch's entries, each with its temporary and
//            backup names (".$$A" to ".$$Z" beside the installed file, the
//            first free ones not chosen for a sibling of the batch), all
//            in the journal (engine/journal.h), which reaches the disk
//            before any of those files is made
//   prepare  one entry per step: its backup name reserved with an empty
//            file, the new version written whole from a compressed stream
//            or by a patch of the old file under its temporary name, file
//            times stamped, preserved regions carried over, checksum
//            checked. The installed file is only read.
//   flush    the new versions reach the disk, then the journal's COMMIT
//   commit   one change per step: the installed file renamed to its backup
//            name, the new version renamed into place, its attributes as
//            the old file had them (a delete: the file to its backup name)
//   complete the renames reach the disk, the journal's DONE, backups
//            removed, the batch's rows shown
// In the default mode a batch ends at 4 MiB of new data or 256 files (or
// before the file that would take it past either); a failure while
// preparing, or a stop, commits what is prepared and ends the run; a file
// the commit cannot rename (in use) keeps its old version. In all-or-
// nothing mode (displayFlags bit 1) the batch is the whole update: a
// failure, a stop or a refused rename puts every file back (rolledBack);
// a file held before the commit leaves every change to the next start of
// Windows when the user goes on (engine/inuse.h), else none.
// A run cut off anywhere is finished or undone by the next run's
// recoverInterruptedRun, from the journal.
//
// Status of a handled file (entryStatus; table 6 entry of its row):
//   25 replaced, 26 deleted, 27 created, 28 not deleted, 29 not replaced,
//   35 restored (all-or-nothing: committed, then put back)
//   39 replaced at restart, 40 deleted at restart: the file was in use, and
//      the system puts the new version in place (or deletes the file) when
//      Windows next starts (engine/inuse.h; all-or-nothing: every change)
// The finish page also shows 36 after a roll-back (behind the failure's
// message), and 37 or 38 when the scan finished or undid a cut-off run.
// Failure (resultMessage; table 6 entry the finish page shows):
//   12 shared file in use (destPath)        18 cannot open (the path)
//   14 out of memory                        19 cannot create a temporary file or the journal
//   17 the user gave up (a volume prompt, a Cancel)
//   20 cannot read (volumePath or destPath) 21 cannot write (tempPath, the journal)
//   22 disk full                            23 the written file's checksum is wrong (destPath)
//   24 all-or-nothing: a file in use could not be replaced (destPath)
//   34 a file's full path (destination or moved copy) would not fit 260
//      bytes (relativePath); nothing of that file was touched
#ifndef ZORVAT_ENGINE_UPDATE_H
#define ZORVAT_ENGINE_UPDATE_H

#include <stdint.h>

#include "platform/state.h"

enum EntryStatus {
    STATUS_REPLACED = 25,
    STATUS_DELETED = 26,
    STATUS_CREATED = 27,
    STATUS_DELETE_FAILED = 28,
    STATUS_REPLACE_FAILED = 29,
    STATUS_RESTORED = 35,
    STATUS_REPLACED_AT_RESTART = 39,
    STATUS_DELETED_AT_RESTART = 40,
};

enum UpdateFailure {
    FAIL_SHARED_IN_USE = 12,
    FAIL_NO_MEMORY = 14,
    FAIL_GAVE_UP = 17,
    FAIL_CANNOT_OPEN = 18,
    FAIL_CANNOT_CREATE = 19,
    FAIL_CANNOT_READ = 20,
    FAIL_CANNOT_WRITE = 21,
    FAIL_DISK_FULL = 22,
    FAIL_BAD_CHECKSUM = 23,
    FAIL_SOME_IN_USE = 24,
    FAIL_PATH_TOO_LONG = 34,
};

// The finish page's sentence after a roll-back, and when a change waits
// for the next start of Windows (table 6).
enum { TEXT_UNCHANGED = 36, TEXT_RESTART_NEEDED = 41 };

// A batch closes at this much new data or this many files (default mode):
// its temporary files must fit beside the installation at once (the scan
// counts it), and each batch costs two flushes.
enum { BATCH_KIB = 4096, BATCH_FILES = 256 };

enum RunPhase { PHASE_PREPARE = 0, PHASE_FLUSH = 1, PHASE_COMMIT = 2 };

// Whether the entry's installed file is to change: replaced, patched,
// created or deleted (as the last scan found it).
bool entryNeedsWork(FileEntry* entry);

// Does the next step of the run. Returns 1 when it should be called again;
// 0 when the run is over: done (resultMessage 0) or failed (resultMessage
// set; rolledBack when every file was put back). The payload must be open.
int runUpdateStep(WindowHandle page);

// Whether the run has work left: a batch to commit, or an entry it has
// not reached that needs work. When none, the next step only ends the run.
bool updateWorkRemains();

// A confirmed Cancel: all-or-nothing puts every file back; the default mode
// commits what is prepared and leaves the files not yet written old.
// resultMessage becomes 17 unless a failure came first. The run is then over.
void stopUpdate(WindowHandle page);

// Creates every missing folder of the folder part of a file path. 0 when
// they all exist afterwards, 1 when creating one failed.
int createFolderChain(const char* path);

// The first letter k whose temporary name of destPath is free: not on the
// disk, not destPath's own, not the letter taken, and not chosen already
// for another change of the batch being planned (which it then is);
// NO_LETTER when none is or fits.
uint8_t chooseTemporaryLetter(uint8_t taken);
// Creates destPath's temporary name of that letter as a new file, its path
// into name (PATH_CAPACITY bytes); NO_FILE when the name is taken or does
// not fit.
FileHandle createTemporaryFile(uint8_t letter, char* name);

// path with its extension replaced by ".$$" and the letter 'A' + k, into
// out (PATH_CAPACITY bytes). False (out emptied) when it does not fit whole.
bool temporaryNameFor(const char* path, int k, char* out);

// Called between moving the installed file to its backup name and renaming
// the new version into place, with the temporary file's path; null in the
// product. Tests stop the process there to leave what a crash at that
// moment would.
extern void (*betweenMoveAndRename)(const char* temporaryPath);

#endif
