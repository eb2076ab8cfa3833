#include "engine/journal.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/update.h"
#include "package/format.h"
#include "package/texts.h"

// The journal file: "ZV" and six hex digits of the update's identity, ".JNL",
// in targetDir (an 8.3 name, so that every file system of Windows 9x takes
// it). It is a run of records, each framed as
//   u8 type | u8 0 | u16 body length | body | u32 check
// where check is checksumBlock of the frame's first four bytes and the body,
// seeded with the identity: a record that another update wrote, or that a
// cut-off write left incomplete, does not check, and reading stops there.
//   'H' header, first:  u32 "ZVJ1" | u32 identity | u32 entryCount | u32 mode (bit 0: all or nothing)
//   'C' change:         u32 entry index | u8 action | u8 temporary letter | u8 backup letter | u8 0 |
//                       u32 attributes | u32 old size | u32 old checksum | u32 path check
//   'P' phase:          u32 JournalPhase
// A batch's change records come first, then COMMIT once its new versions
// are on the disk, then DONE once its renames are; ROLLBACK says a run
// began to undo it.
enum { RECORD_HEADER = 'H', RECORD_CHANGE = 'C', RECORD_PHASE = 'P' };
enum { JOURNAL_MAGIC = 0x314A565Au, FRAME_SIZE = 8, HEADER_BODY = 16, CHANGE_BODY = 24, PHASE_BODY = 4 };
enum { PLAIN_FILE = 0x80, ATTRIBUTE_ARCHIVE = 0x20 };

static void putU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
static uint32_t getU32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// The update's identity: what its catalogue installs (each entry's name,
// new size and checksum), which differs between any two updates that could
// meet in one folder. The entries' run-time fields change as the run goes,
// so they are left out. Computed once per loaded package.
static uint32_t journalIdentity() {
    if (updater.journalIdentity) return updater.journalIdentity;
    uint32_t identity = JOURNAL_MAGIC;
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        const char* name = entryName(entry, 0);
        identity = checksumBlock(name, textLength(name), identity);
        identity = checksumBlock(&entry->newSize, sizeof entry->newSize, identity);
        identity = checksumBlock(&entry->newChecksum, sizeof entry->newChecksum, identity);
    }
    updater.journalIdentity = identity ? identity : 1;
    return updater.journalIdentity;
}

static bool journalPathFor(char* out) {
    char name[] = "ZV000000.JNL";
    uint32_t identity = journalIdentity();
    for (int i = 0; i < 6; ++i) name[7 - i] = "0123456789ABCDEF"[(identity >> (4 * i)) & 15];
    copyText(out, updater.targetDir, PATH_CAPACITY);
    return appendPathPart(out, name, PATH_CAPACITY);
}

// FNV-1a over the path with ASCII letters upper-cased, so that the same
// folder typed another way checks the same (double-byte trail bytes fold
// alike on both runs). Unlike the rotate-add checksum, every byte moves
// every bit: the batch's planning hashes names with it too.
uint32_t pathCheckOf(const char* path) {
    uint32_t check = 2166136261u;
    for (const char* c = path; *c; ++c) {
        uint8_t byte = static_cast<uint8_t>(*c);
        if (byte >= 'a' && byte <= 'z') byte = static_cast<uint8_t>(byte - 32);
        check = (check ^ byte) * 16777619u;
    }
    return check;
}

static uint32_t frameCheck(const uint8_t* frame, uint32_t bodyLength) {
    return checksumBlock(frame, 4 + bodyLength, journalIdentity());
}

static bool writeRecord(uint8_t type, const uint8_t* body, uint32_t length) {
    uint8_t frame[FRAME_SIZE + CHANGE_BODY];
    frame[0] = type;
    frame[1] = 0;
    frame[2] = static_cast<uint8_t>(length);
    frame[3] = 0;
    copyBytes(frame + 4, body, length);
    putU32(frame + 4 + length, frameCheck(frame, length));
    return updater.journalHandle != NO_FILE && writeAll(updater.journalHandle, frame, FRAME_SIZE + length) == 0;
}

bool openJournal() {
    if (!journalPathFor(updater.journalPath)) return false;
    // Made empty, then held open for writing with reading shared: another
    // program (a backup, a test's copy of the folder) may read it meanwhile.
    FileHandle created = createAlways(updater.journalPath);
    if (created == NO_FILE) return false;
    closeFile(created);
    updater.journalHandle = openExisting(updater.journalPath, 2);
    uint8_t body[HEADER_BODY];
    putU32(body, JOURNAL_MAGIC);
    putU32(body + 4, journalIdentity());
    putU32(body + 8, updater.entryCount);
    putU32(body + 12, (updater.displayFlags & DISPLAY_ALL_OR_NOTHING) ? 1 : 0);
    if (writeRecord(RECORD_HEADER, body, HEADER_BODY)) return true;
    removeJournal();
    return false;
}

bool journalChange(const ChangeRecord* change) {
    uint8_t body[CHANGE_BODY];
    putU32(body, change->entryIndex);
    body[4] = change->action;
    body[5] = change->temporaryLetter;
    body[6] = change->backupLetter;
    body[7] = 0;
    putU32(body + 8, change->attributes);
    putU32(body + 12, change->oldSize);
    putU32(body + 16, change->oldChecksum);
    putU32(body + 20, change->pathCheck);
    return writeRecord(RECORD_CHANGE, body, CHANGE_BODY);
}

bool journalPhase(uint32_t phase) {
    uint8_t body[PHASE_BODY];
    putU32(body, phase);
    return writeRecord(RECORD_PHASE, body, PHASE_BODY);
}

void flushJournal() {
    if (updater.journalHandle != NO_FILE) flushFile(updater.journalHandle);
}

static void flushNewJournal(void*) {
    if (!flushVolumeWrites(updater.targetDir)) flushJournal();
}

void makeJournalDurable(bool created) {
    // A new journal's name is on the disk only once its folder is: the
    // volume's flush (else the file's own, which on NTFS commits the log
    // that holds its creation).
    if (created) runWhileServing(flushNewJournal, 0);
    else flushJournal();
}

void removeJournal() {
    if (updater.journalHandle != NO_FILE) closeFile(updater.journalHandle);
    updater.journalHandle = NO_FILE;
    if (updater.journalPath[0]) deleteFile(updater.journalPath);
    updater.journalPath[0] = 0;
}

bool resolveChangePath(const ChangeRecord* change) {
    return resolveDestination(change->entry) != DESTINATION_TOO_LONG && pathCheckOf(updater.destPath) == change->pathCheck;
}

bool changeName(uint8_t letter, char* out) {
    return letter < TEMPORARY_NAMES && temporaryNameFor(updater.destPath, letter, out) &&
           !sameTextIgnoringCase(out, updater.destPath);
}

// Whether the file at path has this size and checksum. An empty expected
// file (size 0) matches only an empty file.
static bool fileMatches(FileEntry* entry, const char* path, uint32_t size, uint32_t checksum) {
    FileHandle file = openExisting(path, 0);
    if (file == NO_FILE) return false;
    bool matches = fileSize(file) == size && checksumFile(entry, file) == checksum;
    closeFile(file);
    return matches;
}

static bool isNewVersion(FileEntry* entry, const char* path) {
    return fileMatches(entry, path, entry->newSize, entry->newChecksum);
}

static bool isOldVersion(const ChangeRecord* change, const char* path) {
    return fileMatches(change->entry, path, change->oldSize, change->oldChecksum);
}

static uint32_t sizeOf(const char* path) {
    FileHandle file = openExisting(path, 0);
    if (file == NO_FILE) return 0xFFFFFFFFu;
    uint32_t size = fileSize(file);
    closeFile(file);
    return size;
}

// Deletes a file of this run, read-only or not.
static bool removeFile(const char* path) {
    uint32_t attributes = fileAttributes(path);
    if (attributes == NO_ATTRIBUTES) return true;
    if (attributes & ATTRIBUTE_READONLY) setFileAttributes(path, attributes & ~ATTRIBUTE_READONLY);
    return deleteFile(path);
}

bool changeRefused;

// The installed file to the backup name, in place of the empty file that
// holds that name. A read-only file is made writable first, as replacing
// it on Windows needs: one whose attribute cannot be cleared (another
// user's) is refused as in use, and a system that would rename it all the
// same (Wine) is not asked. On failure the file stays as it was.
static bool moveAside(const ChangeRecord* change) {
    char backup[PATH_CAPACITY];
    if (!changeName(change->backupLetter, backup)) return false;
    bool readOnly = change->attributes != NO_ATTRIBUTES && (change->attributes & ATTRIBUTE_READONLY);
    if (readOnly) {
        setFileAttributes(updater.destPath, change->attributes & ~(ATTRIBUTE_READONLY | ATTRIBUTE_DIRECTORY));
        uint32_t cleared = fileAttributes(updater.destPath);
        if (cleared == NO_ATTRIBUTES || (cleared & ATTRIBUTE_READONLY)) {
            changeRefused = true;
            return false;
        }
    }
    uint32_t size = sizeOf(backup);
    if (size == 0) deleteFile(backup);
    // Anything but the empty placeholder at the backup name is never replaced.
    bool moved = (size == 0 || size == 0xFFFFFFFFu) && renameFile(updater.destPath, backup);
    if (!moved) {
        changeRefused = lastFailureWasDenied();
        if (readOnly) setFileAttributes(updater.destPath, change->attributes & ~ATTRIBUTE_DIRECTORY);
    }
    return moved;
}

static void giveAttributesTo(const ChangeRecord* change, const char* path) {
    uint32_t wanted = change->attributes & ~ATTRIBUTE_DIRECTORY;
    // A file the run made has the archive attribute already, as every new
    // file has: giving it costs an open (several requests under Wine).
    if (change->attributes == NO_ATTRIBUTES || wanted == PLAIN_FILE || wanted == 0 || wanted == ATTRIBUTE_ARCHIVE)
        return;
    setFileAttributes(path, wanted);
}

static void giveAttributes(const ChangeRecord* change) { giveAttributesTo(change, updater.destPath); }

// checked: the state is read from the files (recovery); else it is the
// state this run left (prepared), and nothing is read again.
static bool finish(ChangeRecord* change, bool checked) {
    changeRefused = false;
    if (change->action == CHANGE_DELETE)
        return fileAttributes(updater.destPath) == NO_ATTRIBUTES || moveAside(change);
    char temporary[PATH_CAPACITY];
    if (checked && isNewVersion(change->entry, updater.destPath)) {
        giveAttributes(change);
        return true;
    }
    if (!changeName(change->temporaryLetter, temporary)) return false;
    if (checked && !isNewVersion(change->entry, temporary)) return false;
    bool present = fileAttributes(updater.destPath) != NO_ATTRIBUTES;
    if (present && (change->action != CHANGE_REPLACE || !moveAside(change))) return false;
    if (present && !checked && betweenMoveAndRename) betweenMoveAndRename(temporary);
    if (!renameFile(temporary, updater.destPath)) {
        changeRefused = lastFailureWasDenied();
        char backup[PATH_CAPACITY];
        if (present && changeName(change->backupLetter, backup) && renameFile(backup, updater.destPath))
            giveAttributes(change);
        return false;
    }
    giveAttributes(change);
    return true;
}

bool finishChange(ChangeRecord* change) { return finish(change, true); }
bool commitChange(ChangeRecord* change) { return finish(change, false); }

static bool undo(ChangeRecord* change, bool checked) {
    char backup[PATH_CAPACITY], temporary[PATH_CAPACITY];
    bool haveBackup = changeName(change->backupLetter, backup);
    if (change->action == CHANGE_DELETE || change->action == CHANGE_REPLACE) {
        bool backedUp = haveBackup && (checked ? isOldVersion(change, backup) : change->done != 0);
        if (backedUp) {
            if (fileAttributes(updater.destPath) != NO_ATTRIBUTES) {
                // Only the new version is taken away: anything else there is
                // not this run's to remove, and the old one then waits.
                if (change->action == CHANGE_DELETE || (checked && !isNewVersion(change->entry, updater.destPath)))
                    return false;
                if (!removeFile(updater.destPath)) return false;
            }
            if (!renameFile(backup, updater.destPath)) return false;
            giveAttributes(change);   // read-only again, if it was
        }
    } else if (change->action == CHANGE_CREATE && fileAttributes(updater.destPath) != NO_ATTRIBUTES) {
        if ((checked || !change->done) ? !isNewVersion(change->entry, updater.destPath) : false) return true;
        if (!removeFile(updater.destPath)) return false;
    }
    if (changeName(change->temporaryLetter, temporary)) {
        uint32_t size = sizeOf(temporary);
        // A cut-off write leaves a shorter file that no checksum can
        // confirm; the name was this run's (created new), so it goes too.
        if (size != 0xFFFFFFFFu && size <= change->entry->newSize) removeFile(temporary);
    }
    return true;
}

bool undoChange(ChangeRecord* change) { return undo(change, true); }
bool rollBackChange(ChangeRecord* change) { return undo(change, false); }

void removeChangeLeftovers(const ChangeRecord* change, bool checked) {
    char name[PATH_CAPACITY];
    if (changeName(change->backupLetter, name)) {
        uint32_t size = checked ? sizeOf(name) : 0;
        if (size == 0 || (size != 0xFFFFFFFFu && isOldVersion(change, name))) removeFile(name);
    }
    if (change->action != CHANGE_DELETE && changeName(change->temporaryLetter, name)) {
        uint32_t size = checked ? sizeOf(name) : 0;
        if (size != 0xFFFFFFFFu && size <= change->entry->newSize) removeFile(name);
    }
}

bool changeCanFinish(ChangeRecord* change) {
    if (change->action == CHANGE_DELETE) return true;
    char temporary[PATH_CAPACITY];
    return isNewVersion(change->entry, updater.destPath) ||
           (changeName(change->temporaryLetter, temporary) && isNewVersion(change->entry, temporary));
}

struct FlushWork {
    ChangeRecord* changes;
    uint32_t count;
    bool temporaries;
};

// Whether path lies on targetDir's drive: the same drive letter, or neither
// has one (POSIX paths: the volume flush syncs targetDir's file system).
static bool onTargetVolume(const char* path) {
    bool lettered = path[0] && path[1] == ':', targetLettered = updater.targetDir[0] && updater.targetDir[1] == ':';
    if (lettered != targetLettered) return false;
    return !lettered || ((path[0] ^ updater.targetDir[0]) & ~0x20) == 0;
}

// Runs on a thread of its own where there are windows: it calls nothing of
// the interface, and the windows' side does not use destPath meanwhile.
static void flushInTurn(void* context) {
    FlushWork* work = static_cast<FlushWork*>(context);
    // One flush of the whole volume where the system offers it and every
    // file is on it; else each file the next step relies on.
    bool sameVolume = true;
    for (uint32_t i = 0; i < work->count && sameVolume; ++i) {
        if (work->changes[i].action == CHANGE_NONE) continue;
        resolveDestination(work->changes[i].entry);
        sameVolume = onTargetVolume(updater.destPath);
    }
    if (!(sameVolume && flushVolumeWrites(updater.targetDir))) {
        char path[PATH_CAPACITY];
        for (uint32_t i = 0; i < work->count; ++i) {
            ChangeRecord* change = work->changes + i;
            if (change->action == CHANGE_NONE || change->action == CHANGE_DELETE) continue;
            resolveDestination(change->entry);
            if (work->temporaries && !changeName(change->temporaryLetter, path)) continue;
            FileHandle file = openExisting(work->temporaries ? path : updater.destPath, 2);
            if (file == NO_FILE) continue;
            flushFile(file);
            closeFile(file);
        }
    }
    flushJournal();
}

void flushChanges(ChangeRecord* changes, uint32_t count, bool temporaries) {
    FlushWork work = {changes, count, temporaries};
    runWhileServing(flushInTurn, &work);
}

// The journal's records, read back: the change records with their entries,
// and where the batches end.
struct JournalReading {
    ChangeRecord* changes;
    uint32_t count;
    uint32_t doneCount;        // changes before the last DONE: their batches were finished
    bool committed;            // the open batch reached COMMIT
    bool rollingBack;          // a run began to undo the open batch
    bool atRestart;            // the open batch was being left to the next start of Windows
};

// The entry of index, walking on from the last one found (records come in
// entry order; a journal that does not is walked again from the start).
static FileEntry* entryOfIndex(uint32_t index, uint32_t* walkedIndex, FileEntry** walked) {
    if (index >= updater.entryCount) return 0;
    if (!*walked || index < *walkedIndex) {
        *walked = updater.firstEntry;
        *walkedIndex = 0;
    }
    while (*walkedIndex < index) {
        *walked = entryAfter(*walked);
        ++*walkedIndex;
    }
    return *walked;
}

// Parses the journal's bytes up to the first record that does not check.
// False when the header is not this update's: nothing it says is used.
static bool parseJournal(const uint8_t* data, uint32_t size, JournalReading* reading) {
    uint32_t position = 0;
    uint32_t walkedIndex = 0;
    FileEntry* walked = 0;
    bool headerSeen = false;
    while (size - position >= FRAME_SIZE) {
        const uint8_t* frame = data + position;
        uint32_t length = frame[2] | uint32_t(frame[3]) << 8;
        if (length > size - position - FRAME_SIZE || getU32(frame + 4 + length) != frameCheck(frame, length)) break;
        const uint8_t* body = frame + 4;
        position += FRAME_SIZE + length;
        if (!headerSeen) {
            if (frame[0] != RECORD_HEADER || length != HEADER_BODY || getU32(body) != JOURNAL_MAGIC ||
                getU32(body + 4) != journalIdentity() || getU32(body + 8) != updater.entryCount)
                return false;
            headerSeen = true;
        } else if (frame[0] == RECORD_CHANGE && length == CHANGE_BODY) {
            ChangeRecord* change = reading->changes + reading->count;
            change->entry = entryOfIndex(getU32(body), &walkedIndex, &walked);
            if (!change->entry || body[4] < CHANGE_REPLACE || body[4] > CHANGE_DELETE) continue;
            change->entryIndex = getU32(body);
            change->action = body[4];
            change->temporaryLetter = body[5];
            change->backupLetter = body[6];
            change->done = 0;
            change->attributes = getU32(body + 8);
            change->oldSize = getU32(body + 12);
            change->oldChecksum = getU32(body + 16);
            change->pathCheck = getU32(body + 20);
            ++reading->count;
        } else if (frame[0] == RECORD_PHASE && length == PHASE_BODY) {
            uint32_t phase = getU32(body);
            if (phase == JOURNAL_COMMIT) reading->committed = true;
            if (phase == JOURNAL_ROLLBACK) reading->rollingBack = true;
            if (phase == JOURNAL_RESTART) reading->atRestart = true;
            if (phase == JOURNAL_DONE) {
                reading->doneCount = reading->count;
                reading->committed = reading->rollingBack = reading->atRestart = false;
            }
        }
    }
    return headerSeen;
}

bool arrangeAtRestart(ChangeRecord* change, bool checked) {
    if (change->action == CHANGE_DELETE)
        return (!checked || fileAttributes(updater.destPath) != NO_ATTRIBUTES) && replaceAtRestart(updater.destPath, 0);
    char temporary[PATH_CAPACITY];
    if (!changeName(change->temporaryLetter, temporary) || (checked && !isNewVersion(change->entry, temporary)) ||
        !replaceAtRestart(temporary, updater.destPath))
        return false;
    giveAttributesTo(change, temporary);   // a move keeps them
    return true;
}

void removeBackupPlaceholder(const ChangeRecord* change, bool checked) {
    ChangeRecord placeholder = *change;
    placeholder.temporaryLetter = NO_LETTER;
    removeChangeLeftovers(&placeholder, checked);
}

// An open batch that was being left to the next start of Windows: what is
// still there to arrange is arranged again (a second arrangement of one
// change does nothing more at the restart: its file has moved by then);
// nothing is renamed or removed now, so that the application stays as it
// was until then.
static void arrangeOpenBatchAgain(JournalReading* reading) {
    for (uint32_t i = reading->doneCount; i < reading->count; ++i) {
        ChangeRecord* change = reading->changes + i;
        keepResponsive();
        if (!resolveChangePath(change)) continue;
        arrangeAtRestart(change, true);
        removeBackupPlaceholder(change, true);
        updater.restartNeeded = 1;
    }
}

// The open batch: finished when it had reached its commit, was not being
// undone, and every change can finish; else undone, the last change first.
static int settleOpenBatch(JournalReading* reading) {
    ChangeRecord* open = reading->changes + reading->doneCount;
    uint32_t count = reading->count - reading->doneCount;
    bool finishing = reading->committed && !reading->rollingBack;
    for (uint32_t i = 0; i < count && finishing; ++i) {
        keepResponsive();
        finishing = resolveChangePath(open + i) && changeCanFinish(open + i);
    }
    // done marks a change settled: only then are its leftovers removed (a
    // backup that could not go back stays, the one copy of the old file).
    if (finishing) {
        for (uint32_t i = 0; i < count; ++i) open[i].done = resolveChangePath(open + i) && finishChange(open + i);
    } else {
        for (uint32_t i = count; i-- > 0;) {
            keepResponsive();
            open[i].done = resolveChangePath(open + i) && undoChange(open + i);
        }
    }
    return finishing ? RECOVERY_FINISHED : RECOVERY_UNDONE;
}

int recoverInterruptedRun() {
    // Nearly always there is none: asked without opening anything.
    if (!journalPathFor(updater.journalPath) || fileAttributes(updater.journalPath) == NO_ATTRIBUTES) {
        updater.journalPath[0] = 0;
        return RECOVERY_NONE;
    }
    FileHandle file = openExisting(updater.journalPath, 0);
    if (file == NO_FILE) {
        updater.journalPath[0] = 0;
        return RECOVERY_NONE;
    }
    uint32_t size = fileSize(file);
    uint8_t* data = 0;
    JournalReading reading;
    fillBytes(&reading, 0, sizeof reading);
    // A change record per entry and batch marks: anything longer is not
    // this update's journal.
    bool fits = size <= 64 + (uint64_t(updater.entryCount) + 1) * 2 * (FRAME_SIZE + CHANGE_BODY);
    bool read = fits && allocateBuffer(size + 1, data) &&
                allocateBuffer((size / (FRAME_SIZE + CHANGE_BODY) + 1) * sizeof(ChangeRecord), reading.changes) &&
                readExact(file, data, size) == READ_OK;
    closeFile(file);
    int outcome = RECOVERY_NONE;
    bool parsed = read && parseJournal(data, size, &reading);
    if (parsed) {
        bool waiting = reading.atRestart && !reading.rollingBack;
        if (waiting) arrangeOpenBatchAgain(&reading);
        else if (reading.count > reading.doneCount) outcome = settleOpenBatch(&reading);
        // A finished batch may still have its backups: confirmed finished,
        // they go with what is left of the settled open batch, each checked.
        for (uint32_t i = 0; i < reading.doneCount; ++i)
            reading.changes[i].done = resolveChangePath(reading.changes + i) && finishChange(reading.changes + i);
        flushChanges(reading.changes, reading.count, false);
        for (uint32_t i = 0; i < reading.count; ++i) {
            keepResponsive();
            if (reading.changes[i].done && resolveChangePath(reading.changes + i))
                removeChangeLeftovers(reading.changes + i, true);
        }
        flushVolumeWrites(updater.targetDir);
        deleteFile(updater.journalPath);
    }
    releaseBuffer(data);
    releaseBuffer(reading.changes);
    updater.journalPath[0] = 0;
    if (outcome != RECOVERY_NONE) {
        updater.recoveryMessage = static_cast<uint32_t>(outcome);
        noteRecovery(static_cast<uint32_t>(outcome));
    }
    return outcome;
}
