#include "engine/update.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/inuse.h"
#include "engine/journal.h"
#include "engine/patch.h"
#include "package/format.h"
#include "package/inflater.h"
#include "package/texts.h"
#include "package/volumes.h"

enum { VERSION_QUESTION_CAPACITY = 2048, TEXT_NEWER_VERSION_QUESTION = 31 };

static uint32_t percentDone() {
    if (updater.totalKiB == 0) return 0;
    return scaleDown(updater.doneKiB, 100, updater.totalKiB);
}

static void fail(uint32_t code, const char* path) {
    updater.resultMessage = static_cast<int32_t>(code);
    if (path) setMessageArg(path);
}

void (*betweenMoveAndRename)(const char* temporaryPath) = 0;

bool temporaryNameFor(const char* path, int k, char* out) {
    copyText(out, path, PATH_CAPACITY);
    uint32_t dot = extensionStart(out);
    // The whole name must fit: a name cut to the buffer could be the
    // installed file's own, which creating the temporary file would wipe.
    if (dot + 5 > PATH_CAPACITY - 1) {
        out[0] = 0;
        return false;
    }
    copyText(out + dot, ".$$A", PATH_CAPACITY - dot);
    out[dot + 3] = static_cast<char>('A' + k);
    return true;
}

FileHandle createTemporaryFile(uint8_t letter, char* name) {
    // Created new: a name another program took since it was chosen is
    // never written over, so every file the journal lists was this run's.
    if (letter >= TEMPORARY_NAMES || !temporaryNameFor(updater.destPath, letter, name)) return NO_FILE;
    return createNew(name);
}

int createFolderChain(const char* path) {
    char folder[PATH_CAPACITY];
    copyText(folder, path, PATH_CAPACITY);
    uint32_t length = nameStart(folder);
    folder[length] = 0;   // the folder part, with its trailing backslash
    uint32_t start = 0;
    if (folder[0] == '\\' && folder[1] == '\\') start = 2;
    else if (folder[0] && folder[1] == ':' && folder[2] == '\\') start = 3;
    else if (folder[0] == '\\') start = 1;   // the current drive's root

    bool sawBackslash = false;
    for (char* c = folder + start; *c; c = nextCharacter(c)) {
        if (*c != '\\') continue;
        sawBackslash = true;
        *c = 0;
        bool exists = enterFolder(folder) || (createFolder(folder) && enterFolder(folder));
        *c = '\\';
        if (!exists) return 1;
    }
    if (!sawBackslash && length > 0) {
        stripBackslash(folder);
        if (!enterFolder(folder) && !(createFolder(folder) && enterFolder(folder))) return 1;
    }
    return 0;
}

// True when the file installed at destPath carries a newer version than
// the entry's and the user does not want it replaced.
static bool userKeepsNewerFile(const FileEntry* entry) {
    const VersionBlock* ours = entryVersionBlock(entry);
    uint32_t installed[4];
    if (!ours || !fileVersion(updater.destPath, installed)) return false;
    // Product version first, then file version, each MS then LS.
    const uint32_t theirs[4] = {installed[2], installed[3], installed[0], installed[1]};
    const uint32_t mine[4] = {ours->productVersionMS, ours->productVersionLS, ours->fileVersionMS,
                              ours->fileVersionLS};
    int order = 0;
    for (int i = 0; i < 4 && order == 0; ++i)
        if (theirs[i] != mine[i]) order = theirs[i] > mine[i] ? 1 : -1;
    if (order <= 0) return false;
    char* question;
    if (!allocateZeroed(VERSION_QUESTION_CAPACITY, question)) return false;
    formatText(question, VERSION_QUESTION_CAPACITY, lookupString(TEXT_GENERAL_TABLE, TEXT_NEWER_VERSION_QUESTION),
               updater.destPath, 0);
    int answer = showMessage(question, BOX_ICON_QUESTION | BOX_YES_NO);
    releaseBuffer(question);
    return answer != ANSWER_YES;
}

// Locates the regions in file; false (resultMessage 14, or failure naming
// path) when the search could not cover it.
static bool regionsLocated(uint32_t count, PreservedRegion* regions, FileHandle file, uint32_t failure,
                           const char* path) {
    int outcome = locateRegions(count, regions, file);
    if (outcome == REGIONS_NO_MEMORY) fail(FAIL_NO_MEMORY, 0);
    else if (outcome != REGIONS_LOCATED) fail(failure, path);
    return outcome == REGIONS_LOCATED;
}

// Size of an entry's region list: each record's fixed part and pattern.
static uint32_t regionListSize(FileEntry* entry) {
    uint32_t size = 0;
    PreservedRegion* region = firstRegion(entry);
    for (uint32_t i = 0; i < entry->regionCount; ++i, region = regionAfter(region))
        size += REGION_FIXED_SIZE + region->patternLength;
    return size;
}

// Copies each carried region's bytes from the old file to where the
// region's pattern occurs in the new one, the temporary file (read and
// written). False on failure (resultMessage set).
static bool carryRegionsOver(FileEntry* entry, FileHandle oldFile, FileHandle temporary) {
    uint8_t* copy = 0;
    bool ok = true;
    PreservedRegion* region = firstRegion(entry);
    PreservedRegion* found = 0;
    for (uint32_t i = 0; ok && i < entry->regionCount; ++i, region = regionAfter(region)) {
        if (found) found = regionAfter(found);
        if (!region->carryOver || region->foundOffset == NOT_FOUND || region->regionLength == 0) continue;
        if (!copy) {
            uint32_t size = regionListSize(entry);
            if (!allocateBuffer(size, copy)) {
                fail(FAIL_NO_MEMORY, 0);
                return false;
            }
            copyBytes(copy, firstRegion(entry), size);
            if (!regionsLocated(entry->regionCount, reinterpret_cast<PreservedRegion*>(copy), temporary,
                                FAIL_CANNOT_WRITE, updater.tempPath)) {
                ok = false;
                break;
            }
            found = reinterpret_cast<PreservedRegion*>(copy);
            for (uint32_t j = 0; j < i; ++j) found = regionAfter(found);
        }
        if (found->foundOffset == NOT_FOUND) continue;
        uint8_t* bytes;
        if (!allocateBuffer(region->regionLength, bytes)) {
            fail(FAIL_NO_MEMORY, 0);
            ok = false;
            break;
        }
        if (seekFileTo(oldFile, region->foundOffset) != region->foundOffset ||
            readExact(oldFile, bytes, region->regionLength) != READ_OK) {
            fail(FAIL_CANNOT_READ, updater.destPath);
            ok = false;
        } else if (seekFileTo(temporary, found->foundOffset) != found->foundOffset) {
            fail(FAIL_CANNOT_WRITE, updater.tempPath);
            ok = false;
        } else {
            int written = writeAll(temporary, bytes, region->regionLength);
            if (written == WRITE_SHORT) fail(FAIL_DISK_FULL, 0);
            else if (written != 0) fail(FAIL_CANNOT_WRITE, updater.tempPath);
            ok = written == 0;
        }
        releaseBuffer(bytes);
    }
    releaseBuffer(copy);
    return ok;
}

// Drops the step's work: its temporary file while it is not yet the
// batch's, and the patch buffers.
static void dropStepWork() {
    if (updater.tempPath[0]) deleteFile(updater.tempPath);
    updater.tempPath[0] = 0;
    releasePatchBuffers();
}

// A failure once files are open: close them, drop the temporary file.
static int failStep(FileHandle oldFile, FileHandle temporary) {
    if (oldFile != NO_FILE) closeFile(oldFile);
    if (temporary != NO_FILE) closeFile(temporary);
    dropStepWork();
    return 0;
}

// Writes the new version into the temporary file and checks it. False on
// failure (resultMessage set; files closed).
static bool writeNewVersion(ChangeRecord* change, const KnownVersion* known, uint32_t before, uint32_t after) {
    FileEntry* entry = change->entry;
    FileHandle oldFile = NO_FILE;
    bool full = (entry->entryFlags & FLAG_FULL_CONTENTS) != 0;
    // A file the scan found missing has no old version to read: it is
    // written whole, and has no regions of its own to carry over.
    bool hasOldFile = entry->matchIndex >= 0;
    if (hasOldFile && (!full || entry->regionCount != 0)) {
        oldFile = openExisting(updater.sourcePath, 0);
        if (oldFile == NO_FILE) {
            fail(FAIL_CANNOT_OPEN, updater.sourcePath);
            return failStep(NO_FILE, NO_FILE), false;
        }
        // Offsets from a search that could not cover the file would let the
        // patch copy region bytes it must zero, or leave a region uncarried,
        // and the checksum, which skips the regions, could not tell.
        if (!regionsLocated(entry->regionCount, firstRegion(entry), oldFile, FAIL_CANNOT_READ, updater.destPath))
            return failStep(oldFile, NO_FILE), false;
    }
    FileHandle temporary = createTemporaryFile(change->temporaryLetter, updater.tempPath);
    if (temporary == NO_FILE) {
        change->temporaryLetter = NO_LETTER;   // not this run's file: never removed
        fail(FAIL_CANNOT_CREATE, updater.tempPath);
        updater.tempPath[0] = 0;
        return failStep(oldFile, NO_FILE), false;
    }

    // Full contents: damage is left to the checksum test. The output stops
    // at newSize, so a damaged stream cannot fill the drive first; a packed
    // length of 0 holds nothing (read with no bound, the decompressor would
    // leave the item); a volume that could not be had is reported as such
    // (the user gave up, or the file is missing), not as a wrong checksum.
    if (full) {
        if (known->packedLength != 0 &&
            !inflateToFile(temporary, updater.volumeHandle, known->packedLength, entry->newSize) &&
            updater.volumeHandle == NO_FILE)
            failPayloadRead();
    } else if (oldFile != NO_FILE) {
        applyPatch(entry, oldFile, temporary, before, after);
    } else {
        fail(FAIL_CANNOT_OPEN, updater.sourcePath);   // a patch needs its old file
    }
    if (updater.resultMessage) return failStep(oldFile, temporary), false;
    if (entry->regionCount != 0 && oldFile != NO_FILE && !carryRegionsOver(entry, oldFile, temporary))
        return failStep(oldFile, temporary), false;
    if (oldFile != NO_FILE) closeFile(oldFile);

    // The times go last, after every write. The check then reads back what
    // was written through the same handle (checksumFile starts at the
    // beginning), which saves opening the file again: under Wine each open
    // is several requests to its server. The contents reach the disk with
    // the whole batch, before any rename gives them the installed name
    // (flushChanges).
    const FileTimes* times = entryFileTimes(entry);
    if (times) setFileTimes(temporary, reinterpret_cast<const uint8_t*>(times));
    uint32_t checksum = checksumFile(entry, temporary);
    bool sizeRight = fileSize(temporary) == entry->newSize;
    closeFile(temporary);
    if (checksum != entry->newChecksum || !sizeRight) {
        fail(FAIL_BAD_CHECKSUM, updater.destPath);
        return failStep(NO_FILE, NO_FILE), false;
    }
    // The new file takes the old one's permissions (POSIX: its execute bits).
    if (change->action == CHANGE_REPLACE) keepPermissions(updater.destPath, updater.tempPath);
    updater.tempPath[0] = 0;   // the batch owns it now
    return true;
}

// The known version that brings this entry up to date; null when the
// entry needs none (deleting) or no work at all (*needsWork false).
static KnownVersion* chooseKnownVersion(FileEntry* entry, bool* needsWork) {
    *needsWork = true;
    if (entry->deleteAction == DELETE_FILE) {
        // A file to delete that is not there needs no work (an old version
        // that never had it); it is no failure and gets no row. Nor is a
        // file deleted that no scan has looked at.
        *needsWork = entry->matchIndex != MATCH_MISSING && entry->matchIndex != MATCH_UNSCANNED;
        return 0;
    }
    if (entry->matchIndex >= 0 && entry->matchIndex < entry->knownCount)
        return knownVersions(entry) + entry->matchIndex;
    if (entry->matchIndex == MATCH_MISSING && entry->missingAction == MISSING_INSTALL && entry->knownCount)
        return knownVersions(entry);
    *needsWork = false;
    return 0;
}

static bool entryWorkRemains();

bool entryNeedsWork(FileEntry* entry) {
    bool needsWork;
    chooseKnownVersion(entry, &needsWork);
    return needsWork;
}

// A batch closes at this much new data or this many files (default mode):
// its temporary files must fit beside the installation at once, and each
// batch costs two flushes.

// The batch's change records. Kept from run to run (reused, grown): a run
// that tests stop in the middle leaves nothing to free.
static ChangeRecord* batch;
static uint32_t batchCapacity;

static bool allOrNothing() { return (updater.displayFlags & DISPLAY_ALL_OR_NOTHING) != 0; }

static bool batchHasRoom() {
    if (updater.batchCount < batchCapacity) return true;
    uint32_t capacity = batchCapacity ? batchCapacity * 2 : 64;
    if (capacity > updater.entryCount) capacity = updater.entryCount;
    ChangeRecord* grown;
    if (capacity <= updater.batchCount || !allocateBuffer(capacity * uint32_t(sizeof(ChangeRecord)), grown))
        return false;
    if (batch) copyBytes(grown, batch, updater.batchCount * uint32_t(sizeof(ChangeRecord)));
    releaseBuffer(batch);
    batch = grown;
    batchCapacity = capacity;
    return true;
}

// What the installed file is before the change: from the known version the
// scan matched, else (a moved installation's stand-in, a file to delete
// that matched nothing) read from the file itself.
static void recordInstalledFile(ChangeRecord* change) {
    FileEntry* entry = change->entry;
    change->attributes = fileAttributes(updater.destPath);
    change->oldSize = change->oldChecksum = 0;
    if (change->attributes == NO_ATTRIBUTES) return;
    if (entry->matchIndex >= 0 && entry->matchIndex < entry->knownCount && !(entry->entryFlags & FLAG_IN_ALTERNATE)) {
        const KnownVersion* known = knownVersions(entry) + entry->matchIndex;
        change->oldSize = known->knownSize;
        change->oldChecksum = known->maskedChecksum ^ updater.packageKey;
        return;
    }
    FileHandle file = openExisting(updater.destPath, 0);
    if (file == NO_FILE) return;
    change->oldSize = fileSize(file);
    change->oldChecksum = checksumFile(entry, file);
    closeFile(file);
}

// Reserves the backup name with an empty file of the run's own, so that
// the commit never meets another file there.
static bool reserveBackupName(ChangeRecord* change) {
    char name[PATH_CAPACITY];
    name[0] = 0;
    FileHandle placeholder = createTemporaryFile(change->backupLetter, name);
    if (placeholder == NO_FILE) {
        change->backupLetter = NO_LETTER;   // not this run's file: never removed
        fail(FAIL_CANNOT_CREATE, name[0] ? name : updater.destPath);
        return false;
    }
    closeFile(placeholder);
    return true;
}

// Names chosen for this batch's changes, by a hash of the name: files that
// share a base name (app.exe, app.dll) share one series of names, and
// none of them exists yet when the batch is planned. A hash that two names
// share only makes one of them take the next letter.
static uint32_t* chosenNames;
static uint32_t chosenMask;   // bits in chosenNames, less one

static bool startChoosingNames(uint32_t changes) {
    uint32_t bits = 1u << 13;
    while (bits < changes * 32u && bits < (1u << 28)) bits <<= 1;
    releaseBuffer(chosenNames);
    chosenMask = bits - 1;
    return allocateZeroed(bits / 8, chosenNames);
}

uint8_t chooseTemporaryLetter(uint8_t taken) {
    char name[PATH_CAPACITY];
    for (int k = 0; k < TEMPORARY_NAMES; ++k) {
        if (!temporaryNameFor(updater.destPath, k, name)) break;
        // An installed file named x.$$A would be its own temporary file.
        if (k == taken || sameTextIgnoringCase(name, updater.destPath)) continue;
        uint32_t bit = (pathCheckOf(name) * 2654435761u >> 4) & chosenMask;
        if (chosenNames && ((chosenNames[bit >> 5] >> (bit & 31)) & 1)) continue;
        if (fileAttributes(name) != NO_ATTRIBUTES) continue;
        if (chosenNames) chosenNames[bit >> 5] |= 1u << (bit & 31);
        return static_cast<uint8_t>(k);
    }
    return NO_LETTER;
}

// Plans one entry's change (destPath resolved): what the installed file is,
// the action, the names; the journal is told. False when no name is free.
static bool planChange(ChangeRecord* change) {
    FileEntry* entry = change->entry;
    change->done = 0;
    change->pathCheck = pathCheckOf(updater.destPath);
    change->temporaryLetter = change->backupLetter = NO_LETTER;
    recordInstalledFile(change);
    bool present = change->attributes != NO_ATTRIBUTES;
    // Gone since the scan: nothing to delete, and no row for it.
    if (entry->deleteAction == DELETE_FILE && !present) {
        change->action = CHANGE_NONE;
        return true;
    }
    if (entry->deleteAction == DELETE_FILE) change->action = CHANGE_DELETE;
    else change->action = present ? CHANGE_REPLACE : CHANGE_CREATE;
    if (present) change->backupLetter = chooseTemporaryLetter(NO_LETTER);
    if (change->action != CHANGE_DELETE) change->temporaryLetter = chooseTemporaryLetter(change->backupLetter);
    if ((present && change->backupLetter == NO_LETTER) ||
        (change->action != CHANGE_DELETE && change->temporaryLetter == NO_LETTER)) {
        change->backupLetter = change->temporaryLetter = NO_LETTER;
        change->action = CHANGE_NONE;
        fail(FAIL_CANNOT_CREATE, updater.destPath);
        return false;
    }
    // The journal is made with the first change it has to hold.
    if (updater.journalHandle == NO_FILE && !openJournal()) {
        change->backupLetter = change->temporaryLetter = NO_LETTER;
        change->action = CHANGE_NONE;
        fail(FAIL_CANNOT_CREATE, updater.journalPath);
        return false;
    }
    if (journalChange(change)) return true;
    fail(FAIL_CANNOT_WRITE, updater.journalPath);
    return false;
}

// Prepares a planned change: the backup name reserved, the new version
// written and verified under its temporary name. False on failure
// (resultMessage set), with nothing of the change left.
static bool prepareChange(ChangeRecord* change, const KnownVersion* known, uint32_t before, uint32_t after) {
    bool prepared = true;
    if (change->action == CHANGE_CREATE) createFolderChain(updater.destPath);
    if (change->backupLetter != NO_LETTER) prepared = reserveBackupName(change);
    if (prepared && change->action != CHANGE_DELETE) prepared = writeNewVersion(change, known, before, after);
    if (!prepared) {
        removeChangeLeftovers(change, false);
        change->action = CHANGE_NONE;
    }
    return prepared;
}

// The table 6 status of a committed change, or of one left to the restart.
static uint32_t committedStatus(const ChangeRecord* change) {
    if (change->done == DONE_AT_RESTART)
        return change->action == CHANGE_DELETE ? STATUS_DELETED_AT_RESTART : STATUS_REPLACED_AT_RESTART;
    if (change->action == CHANGE_DELETE) return STATUS_DELETED;
    return change->action == CHANGE_REPLACE ? STATUS_REPLACED : STATUS_CREATED;
}

static void resetBatch() {
    updater.batchCount = updater.batchCursor = updater.batchKiB = 0;
    updater.runPhase = PHASE_PREPARE;
}

// The end of the run: the journal goes once nothing of the run is left to
// recover. Returns 0.
static int endRun() {
    dropStepWork();
    // The batch's renames are on the disk already; a power cut that brings
    // back a removed backup leaves it as a harmless leftover.
    if (updater.journalHandle != NO_FILE) removeJournal();
    resetBatch();
    restartClosedPrograms();
    return 0;
}

// Leaves a change to the next start of Windows: the new version stays under
// its temporary name and takes the installed file's place then (a delete:
// the file is deleted then), with the installed file's attributes, which a
// move keeps. Only the backup name's placeholder goes. False when the
// system will not arrange it; the change is then as it was.
static bool leaveToRestart(ChangeRecord* change) {
    if (!arrangeAtRestart(change, false)) return false;
    removeBackupPlaceholder(change, false);
    change->done = DONE_AT_RESTART;
    updater.restartNeeded = 1;
    return true;
}

static uint32_t failedStatus(const ChangeRecord* change) {
    return change->action == CHANGE_DELETE ? STATUS_DELETE_FAILED : STATUS_REPLACE_FAILED;
}

// Puts a change back. One this run committed is undone as it stands; any
// other is read from the files, since a failed commit may have left it
// part way. Its leftovers go only once it is back: a backup that could
// not go back is the one copy of the old file. True when it is back.
static bool putBack(ChangeRecord* change) {
    bool wasDone = change->done != 0;
    if (!(wasDone ? rollBackChange(change) : undoChange(change))) return false;
    change->done = 0;
    removeChangeLeftovers(change, !wasDone);
    return true;
}

// Every change of the batch back as it was, the last first; each file a
// commit had changed gets a row saying it is restored. The run then ends.
static int rollBack(WindowHandle page) {
    journalPhase(JOURNAL_ROLLBACK);
    for (uint32_t i = updater.batchCount; i-- > 0;) {
        ChangeRecord* change = batch + i;
        keepResponsive();
        if (change->action == CHANGE_NONE) continue;
        bool wasDone = change->done != 0;
        if (!resolveChangePath(change) || !putBack(change)) {
            change->entry->entryStatus = failedStatus(change);
            addResultRow(page, change->entry->entryStatus, updater.destPath);
        } else if (wasDone) {
            change->entry->entryStatus = STATUS_RESTORED;
            addResultRow(page, STATUS_RESTORED, updater.destPath);
        }
    }
    updater.rolledBack = 1;
    return endRun();
}

// The batch's commit is on the disk: its backups go, its rows are shown,
// and the run goes on with the next batch or ends. A change not committed
// (a Cancel in the default mode) is dropped, its installed file untouched.
static int completeBatch(WindowHandle page) {
    flushChanges(batch, updater.batchCount, false);
    journalPhase(JOURNAL_DONE);
    for (uint32_t i = 0; i < updater.batchCount; ++i) {
        ChangeRecord* change = batch + i;
        keepResponsive();
        if (!resolveChangePath(change)) continue;
        if (change->action != CHANGE_NONE) {
            if (change->done) {
                if (change->done != DONE_AT_RESTART) removeChangeLeftovers(change, false);
                change->entry->entryStatus = committedStatus(change);
            } else {
                putBack(change);
            }
        }
        if (change->entry->entryStatus) addResultRow(page, change->entry->entryStatus, updater.destPath);
    }
    bool more = !updater.endAfterBatch && entryWorkRemains();
    resetBatch();
    if (more) return 1;
    return endRun();
}

// One change of the commit. A change the system refuses (a file in use):
// in all-or-nothing mode every change goes back; in the default mode that
// file keeps its old version (status 28 or 29) and the others go on.
static int commitStep(WindowHandle page) {
    if (updater.batchCursor >= updater.batchCount) return completeBatch(page);
    ChangeRecord* change = batch + updater.batchCursor++;
    if (change->action == CHANGE_NONE) return 1;
    bool resolved = resolveChangePath(change);
    if (resolved) {
        showCurrentFile(updater.destPath);
        if (commitChange(change)) {
            change->done = DONE_COMMITTED;
            return 1;
        }
    }
    if (allOrNothing()) {
        if (!resolved) fail(FAIL_PATH_TOO_LONG, entryName(change->entry, 0));
        else fail(changeRefused ? FAIL_SOME_IN_USE : FAIL_CANNOT_WRITE, updater.destPath);
        return rollBack(page);
    }
    // A file in use, with the user's leave (or quiet mode's) to finish it
    // when Windows starts again: its new version waits for that.
    if (resolved && changeRefused && updater.replaceAtRestart && fileAttributes(updater.destPath) != NO_ATTRIBUTES &&
        leaveToRestart(change))
        return 1;
    change->entry->entryStatus = failedStatus(change);
    if (resolved) putBack(change);
    change->action = CHANGE_NONE;
    return 1;
}

// All-or-nothing, before the commit: whether a file the batch changes is
// held, and what the user wants done (HELD_GO_ON: every change waits for
// the next start of Windows; HELD_CANCEL: none is made). HELD_TRY_AGAIN
// when none is held: the commit goes ahead.
static uint32_t settleHeldBatch(WindowHandle page) {
    for (;;) {
        forgetHeldFiles();
        for (uint32_t i = 0; i < updater.batchCount; ++i) {
            ChangeRecord* change = batch + i;
            keepResponsive();   // an all-or-nothing batch is the whole update
            if ((change->action == CHANGE_REPLACE || change->action == CHANGE_DELETE) && resolveChangePath(change) &&
                fileIsHeld(updater.destPath))
                noteHeldFile(false);
        }
        if (heldCount == 0) return HELD_TRY_AGAIN;
        // The user went on after the scan already: not asked again.
        if (updater.replaceAtRestart) {
            noteHeldFiles();
            return HELD_GO_ON;
        }
        uint32_t choice = answerAboutHeldFiles(page, true);
        if (choice != HELD_TRY_AGAIN) return choice;
    }
}

// All-or-nothing with a file in use: every change of the prepared batch
// waits for the next start of Windows, so that after it the application is
// all new. The journal says so first (a run cut off while arranging it is
// arranged again by the next). When the first cannot be arranged (no
// rights), nothing is, and every change goes back (24).
static int leaveBatchToRestart(WindowHandle page) {
    flushChanges(batch, updater.batchCount, true);
    if (!journalPhase(JOURNAL_RESTART)) {
        fail(FAIL_CANNOT_WRITE, updater.journalPath);
        return rollBack(page);
    }
    flushJournal();
    bool first = true;
    for (uint32_t i = 0; i < updater.batchCount; ++i) {
        ChangeRecord* change = batch + i;
        keepResponsive();
        if (change->action == CHANGE_NONE) continue;
        if (!resolveChangePath(change) || !leaveToRestart(change)) {
            if (first) {
                fail(FAIL_SOME_IN_USE, heldFiles[0].path);
                return rollBack(page);
            }
            // Arranged for some already: the system's list cannot be taken
            // back, so the rest are arranged as far as they go.
            change->entry->entryStatus = failedStatus(change);
            continue;
        }
        first = false;
    }
    updater.endAfterBatch = 1;
    updater.runPhase = PHASE_COMMIT;
    updater.batchCursor = updater.batchCount;
    return completeBatch(page);
}

// The batch's new versions reach the disk, and then the journal's COMMIT:
// from here the next run finishes the batch rather than undo it.
static int beginCommit(WindowHandle page) {
    if (allOrNothing() && !updater.noRestartReplace) {
        uint32_t held = settleHeldBatch(page);
        if (held == HELD_CANCEL) {
            if (!updater.resultMessage) updater.resultMessage = FAIL_GAVE_UP;
            return rollBack(page);
        }
        if (held == HELD_GO_ON) return leaveBatchToRestart(page);
    }
    flushChanges(batch, updater.batchCount, true);
    if (!journalPhase(JOURNAL_COMMIT)) {
        if (!updater.resultMessage) fail(FAIL_CANNOT_WRITE, updater.journalPath);
        updater.batchCursor = 0;
        return rollBack(0);
    }
    flushJournal();
    updater.runPhase = PHASE_COMMIT;
    updater.batchCursor = 0;
    return 1;
}

// The batch is prepared: on to its commit, or, when nothing in it is to
// change, to the run's end.
static int closeBatch() {
    bool any = false;
    for (uint32_t i = 0; i < updater.batchCount && !any; ++i) any = batch[i].action != CHANGE_NONE;
    if (!any) {
        bool more = !updater.endAfterBatch && entryWorkRemains();
        resetBatch();
        return more ? 1 : endRun();
    }
    updater.runPhase = PHASE_FLUSH;
    return 1;
}

// A failure while preparing: all-or-nothing drops every prepared change;
// the default mode commits the batch's prepared changes, then ends.
static int failWhilePreparing() {
    dropStepWork();
    if (allOrNothing()) return rollBack(0);
    // The failing change (its files are gone, or were never made) and the
    // ones planned after it have nothing to commit.
    uint32_t failing = updater.batchCursor ? updater.batchCursor - 1 : 0;
    for (uint32_t i = failing; i < updater.batchCount; ++i) batch[i].action = CHANGE_NONE;
    updater.endAfterBatch = 1;
    return closeBatch();
}

// Plans the next batch: the entries that need work, up to the batch's
// bounds, each with its names, all in the journal, which then reaches the
// disk before any of those files is made: a run cut off anywhere after
// leaves no file the journal does not name.
static int planBatch() {
    uint32_t bound = allOrNothing() ? updater.entryCount : uint32_t(BATCH_FILES);
    if (!startChoosingNames(bound)) {
        fail(FAIL_NO_MEMORY, 0);
        return failWhilePreparing();
    }
    uint32_t plannedKiB = 0;
    bool journalExisted = updater.journalHandle != NO_FILE;
    for (;;) {
        keepResponsive();
        if (updater.entriesDone + 1 < 0 || uint32_t(updater.entriesDone + 1) >= updater.entryCount) {
            updater.endAfterBatch = 1;
            break;
        }
        FileEntry* entry = updater.nextEntry;
        uint32_t entryKiB = static_cast<uint32_t>((uint64_t(entry->newSize) + 1023) >> 10);
        bool needsWork;
        chooseKnownVersion(entry, &needsWork);
        // The default mode's batch ends before the file that would take it
        // past its bounds, so that small files before a large one are
        // committed (and shown) before the large one is written.
        if (needsWork && !allOrNothing() && updater.batchCount != 0 &&
            (plannedKiB + entryKiB > BATCH_KIB || updater.batchCount >= BATCH_FILES))
            break;
        ++updater.entriesDone;
        updater.nextEntry = entryAfter(entry);
        entry->entryStatus = 0;
        if (!needsWork) {
            updater.doneKiB += static_cast<uint32_t>((uint64_t(entry->newSize) + 1024) >> 10);
            continue;
        }
        if (!batchHasRoom()) {
            fail(FAIL_NO_MEMORY, 0);
            break;
        }
        ChangeRecord* change = batch + updater.batchCount++;
        fillBytes(change, 0, sizeof *change);
        change->entry = entry;
        change->entryIndex = uint32_t(updater.entriesDone);
        plannedKiB += entryKiB;
        // A path that does not resolve is planned as no change: its step
        // stops the run, before anything of it is touched.
        if (resolveDestination(entry) != DESTINATION_TOO_LONG && !planChange(change)) break;
    }
    releaseBuffer(chosenNames);
    makeJournalDurable(!journalExisted && updater.journalHandle != NO_FILE);
    if (updater.resultMessage) return failWhilePreparing();
    updater.batchCursor = 0;
    return updater.batchCount ? 1 : closeBatch();
}

// Prepares the batch's next planned change; after the last, the batch is
// closed.
static int prepareStep() {
    if (updater.batchCount == 0 && !updater.endAfterBatch) return planBatch();
    if (updater.batchCursor >= updater.batchCount) return closeBatch();
    ChangeRecord* change = batch + updater.batchCursor++;
    FileEntry* entry = change->entry;
    uint32_t before = updater.entryCount ? percentDone() : 0;
    if (updater.entryCount) setProgress(before);
    updater.tempPath[0] = 0;
    updater.doneKiB += static_cast<uint32_t>((uint64_t(entry->newSize) + 1024) >> 10);
    bool needsWork;
    KnownVersion* known = chooseKnownVersion(entry, &needsWork);

    if (known && !seekPayload(known->payloadOffset)) return failWhilePreparing();
    int destination = resolveDestination(entry);
    // A path cut to fit would name some other file: nothing is touched.
    if (destination == DESTINATION_TOO_LONG ||
        ((entry->entryFlags & FLAG_IN_ALTERNATE) && !resolveAlternateSource(entry))) {
        fail(FAIL_PATH_TOO_LONG, entryName(entry, 0));
        return failWhilePreparing();
    }
    if (change->action == CHANGE_NONE) return 1;   // a file to delete that is gone
    if (entry->entryFlags & FLAG_IN_ALTERNATE) {
        if (userKeepsNewerFile(entry)) {
            change->action = CHANGE_NONE;
            releasePatchBuffers();
            return 1;
        }
    } else {
        copyText(updater.sourcePath, updater.destPath, PATH_CAPACITY);
    }
    uint32_t after = updater.totalKiB ? percentDone() : before;
    showCurrentFile(updater.destPath);
    if (destination == DESTINATION_IN_USE && entry->deleteAction != DELETE_FILE) {
        fail(FAIL_SHARED_IN_USE, updater.destPath);
        change->action = CHANGE_NONE;
        return failWhilePreparing();
    }
    if (!prepareChange(change, known, before, after)) return failWhilePreparing();
    releasePatchBuffers();
    setProgress(after);
    return 1;
}

// Whether an entry the run has not reached yet needs work.
static bool entryWorkRemains() {
    FileEntry* entry = updater.nextEntry;
    for (uint32_t i = uint32_t(updater.entriesDone + 1); i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        bool needsWork;
        chooseKnownVersion(entry, &needsWork);
        if (needsWork) return true;
    }
    return false;
}

bool updateWorkRemains() {
    // All-or-nothing: a batch not yet committed can still be put back. The
    // default mode commits what is prepared even when stopped: only files
    // not yet written are work a stop saves.
    if (allOrNothing()) return updater.runPhase != PHASE_PREPARE || updater.batchCount != 0 || entryWorkRemains();
    bool unprepared = updater.runPhase == PHASE_PREPARE && updater.batchCursor < updater.batchCount;
    return unprepared || entryWorkRemains();
}

int runUpdateStep(WindowHandle page) {
    switch (updater.runPhase) {
    case PHASE_FLUSH: return beginCommit(page);
    case PHASE_COMMIT: return commitStep(page);
    default: return prepareStep();
    }
}

void stopUpdate(WindowHandle page) {
    if (updater.resultMessage == 0) updater.resultMessage = FAIL_GAVE_UP;
    dropStepWork();
    if (allOrNothing()) {
        rollBack(page);
        return;
    }
    // Default mode: what is prepared is committed, as it would have been;
    // the files not yet written stay old.
    updater.endAfterBatch = 1;
    if (updater.runPhase == PHASE_PREPARE)
        for (uint32_t i = updater.batchCursor; i < updater.batchCount; ++i) batch[i].action = CHANGE_NONE;
    if (updater.runPhase == PHASE_PREPARE && closeBatch() == 0) return;
    if (updater.runPhase == PHASE_FLUSH && beginCommit(page) == 0) return;
    while (updater.runPhase == PHASE_COMMIT && commitStep(page)) {
    }
}
