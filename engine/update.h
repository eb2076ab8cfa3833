// Applying the update, one catalogue entry per step. Each step writes the
// new version of one file into a temporary file beside it (name: the
// destination with its extension replaced by ".$$A", or ".$$B" ... when
// that name is taken), whole from a compressed stream or by a patch of the
// old file, stamps the file times, carries the preserved regions over from
// the old file, checks the checksum, flushes it to the disk, and only then
// puts it in the place of the installed file: in one step where the system
// can (replaceFile), else by deleting the installed file and renaming. The
// installed file is only ever read until that moment; a failure deletes the
// temporary file and leaves it as it was.
//
// A run stopped between that delete and rename (a crash, a power cut) left
// the file missing and its new version under a temporary name: the next
// scan finds it (MATCH_RECOVERABLE) and the step renames it into place,
// status 25. Temporary names hold the run's leftovers from ".$$A" up to the
// first free name; a successful run ends by removing those of every
// catalogued file (never a file the catalogue itself installs).
//
// Status of a handled file (entryStatus; table 6 entry of its row):
//   25 replaced, 26 deleted, 27 created, 28 not deleted, 29 not replaced,
//   35 restored (all-or-nothing: put back as it was)
// All-or-nothing updates also show 36 (after a rollback, behind the
// failure's message), 37 and 38 (an earlier cut-off run completed / put back).
// Failure (resultMessage; table 6 entry the finish page shows):
//   12 shared file in use (destPath)        18 cannot open (the path)
//   14 out of memory                        19 cannot create the temporary file (tempPath)
//   17 the user gave up at a volume prompt  20 cannot read (volumePath or destPath)
//   21 cannot write (tempPath)              22 disk full
//   23 the written file's checksum is wrong (destPath)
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
    FAIL_PATH_TOO_LONG = 34,
};

// Handles the next entry that needs work. Returns 1 when it handled one and
// should be called again; 0 when nothing is left (resultMessage 0) or the
// update failed (resultMessage set). The payload must be open.
int runUpdateStep(WindowHandle page);

// Whether an entry that runUpdateStep has not reached yet needs work. When
// none does, the update has done all it will do and the next step only
// ends the run (it removes the leftovers of earlier runs and returns 0).
bool updateWorkRemains();

// Deletes destPath: status 26, or 28 when it stays; 0 when it was already
// gone (nothing failed, and the step adds no row for it).
void deleteInstalledFile(FileEntry* entry);
void replaceInstalledFile(FileEntry* entry, const char* temporaryPath);

// Creates every missing folder of the folder part of a file path. 0 when
// they all exist afterwards, 1 when creating one failed.
int createFolderChain(const char* path);

// The temporary name for destPath into tempPath. False when no free name
// fits the path buffer.
bool makeTemporaryName();

// path with its extension replaced by ".$$" and the letter 'A' + k, into
// out (PATH_CAPACITY bytes). False (out emptied) when it does not fit whole.
bool temporaryNameFor(const char* path, int k, char* out);

// Called on the delete-then-rename path between the two calls, with the
// temporary file's path; null in the product. Tests stop the process there
// to leave what a power cut at that moment would.
extern void (*betweenDeleteAndRename)(const char* temporaryPath);

#endif
