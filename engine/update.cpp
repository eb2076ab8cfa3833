#include "engine/update.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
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

void (*betweenDeleteAndRename)(const char* temporaryPath) = 0;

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

bool makeTemporaryName() {
    char* name = updater.tempPath;
    for (int k = 0; k < TEMPORARY_NAMES; ++k) {
        if (!temporaryNameFor(updater.destPath, k, name)) return false;
        // An installed file named x.$$A would be its own temporary file:
        // the verified new version would then be deleted as the old one.
        if (sameTextIgnoringCase(name, updater.destPath)) continue;
        FileHandle taken = openExisting(name, 0);
        if (taken == NO_FILE) return true;
        closeFile(taken);
    }
    name[0] = 0;
    return false;
}

// True when name is, or may be, a file the catalogue installs: some entry
// has the same file name. Such a file is never removed as a leftover.
static bool namedInCatalogue(const char* name) {
    const char* ours = name + nameStart(name);
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        const char* relative = entryName(entry, 0);
        if (sameTextIgnoringCase(relative + nameStart(relative), ours)) return true;
    }
    return false;
}

// How many of path's temporary names, from ".$$A" on, are taken (path's
// own name among them counts as taken).
static int takenTemporaryNames(const char* path) {
    char name[PATH_CAPACITY];
    int count = 0;
    while (count < TEMPORARY_NAMES && temporaryNameFor(path, count, name) &&
           (sameTextIgnoringCase(name, path) || fileAttributes(name) != NO_ATTRIBUTES))
        ++count;
    return count;
}

// Deletes the first count temporary names of path, the last first: a run
// stopped in the middle leaves ".$$A" for the next run to find, and the
// names left still run from ".$$A" without a gap.
static void removeTemporaryNames(const char* path, int count) {
    char name[PATH_CAPACITY];
    for (int k = count - 1; k >= 0; --k)
        if (temporaryNameFor(path, k, name) && !sameTextIgnoringCase(name, path) && !namedInCatalogue(name))
            deleteFile(name);
}

// The end of a successful run: removes the temporary files that earlier
// runs left beside catalogued files (a run killed while writing one, or
// after a failed rename). One attribute query per file in the usual case.
static void removeLeftoverTemporaryFiles() {
    char name[PATH_CAPACITY];
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        keepResponsive();
        if (entry->deleteAction == DELETE_FILE || resolveDestination(entry) == DESTINATION_TOO_LONG) continue;
        if (!temporaryNameFor(updater.destPath, 0, name)) continue;
        if (sameTextIgnoringCase(name, updater.destPath) || fileAttributes(name) != NO_ATTRIBUTES)
            removeTemporaryNames(updater.destPath, takenTemporaryNames(updater.destPath));
    }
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

void deleteInstalledFile(FileEntry* entry) {
    entry->entryStatus = STATUS_DELETE_FAILED;
    uint32_t attributes = fileAttributes(updater.destPath);
    if (attributes == NO_ATTRIBUTES || (attributes & ATTRIBUTE_READONLY))
        setFileAttributes(updater.destPath, attributes == NO_ATTRIBUTES ? 0x80 : attributes & ~ATTRIBUTE_READONLY);
    if (deleteFile(updater.destPath)) {
        entry->entryStatus = STATUS_DELETED;
        return;
    }
    // Gone since the scan: nothing failed, and there is nothing to report.
    if (!lastFailureWasDenied() && fileAttributes(updater.destPath) == NO_ATTRIBUTES) entry->entryStatus = 0;
}

// The installed file is gone and the new one could not take its name: the
// verified new version stays under the temporary name, which the message
// names, and the update stops rather than lose both.
static void keepTemporaryFile(const char* temporaryPath) {
    fail(FAIL_CANNOT_WRITE, temporaryPath);
}

void replaceInstalledFile(FileEntry* entry, const char* temporaryPath) {
    entry->entryStatus = STATUS_REPLACE_FAILED;
    // The new file takes the old one's permissions (POSIX: its execute bits).
    keepPermissions(updater.destPath, temporaryPath);
    uint32_t attributes = fileAttributes(updater.destPath);
    bool readOnly = attributes != NO_ATTRIBUTES && (attributes & ATTRIBUTE_READONLY);
    if (readOnly) {
        // A read-only file whose attribute cannot be cleared (another user
        // owns it) is not replaced: Windows refuses to, and a system that
        // would (Wine renames over it) must not be asked.
        setFileAttributes(updater.destPath, attributes & ~ATTRIBUTE_READONLY);
        uint32_t cleared = fileAttributes(updater.destPath);
        if (cleared == NO_ATTRIBUTES || (cleared & ATTRIBUTE_READONLY)) {
            deleteFile(temporaryPath);
            return;
        }
    }
    if (replacesInOneStep()) {
        if (!replaceFile(temporaryPath, updater.destPath)) {
            // Not replaced: the file stays as the user had it, read-only too.
            if (readOnly) setFileAttributes(updater.destPath, attributes);
            deleteFile(temporaryPath);
            return;
        }
        if (readOnly) setFileAttributes(updater.destPath, attributes);
        entry->entryStatus = attributes != NO_ATTRIBUTES ? STATUS_REPLACED : STATUS_CREATED;
        return;
    }
    // Windows 9x: delete, then rename. A stop between the two leaves the
    // new version under the temporary name, which the next scan finds.
    bool deleted = deleteFile(updater.destPath);
    if (!deleted && (readOnly || lastFailureWasDenied())) {
        if (readOnly) setFileAttributes(updater.destPath, attributes);
        deleteFile(temporaryPath);
        return;
    }
    if (deleted && betweenDeleteAndRename) betweenDeleteAndRename(temporaryPath);
    if (!renameFile(temporaryPath, updater.destPath)) {
        if (deleted) return keepTemporaryFile(temporaryPath);
        deleteFile(temporaryPath);   // something else stands at the destination: discarded
        return;
    }
    if (readOnly) setFileAttributes(updater.destPath, attributes);
    entry->entryStatus = deleted ? STATUS_REPLACED : STATUS_CREATED;
}

// Renames the verified new version that an interrupted run left under
// temporary name k into the missing file's place (status 25), and removes
// the other temporary files of that name. The file is checked again first:
// it may have changed since the scan. On failure it stays where it is,
// the only copy of the new version, and the message names it.
static void finishInterruptedReplacement(FileEntry* entry, int k) {
    entry->entryStatus = STATUS_REPLACE_FAILED;
    int taken = takenTemporaryNames(updater.destPath);
    if (!temporaryNameFor(updater.destPath, k, updater.tempPath)) return fail(FAIL_PATH_TOO_LONG, entryName(entry, 0));
    FileHandle file = openExisting(updater.tempPath, 0);
    bool whole = false;
    if (file != NO_FILE) {
        whole = fileSize(file) == entry->newSize && checksumFile(entry, file) == entry->newChecksum;
        closeFile(file);
    }
    if (!whole) fail(FAIL_BAD_CHECKSUM, updater.tempPath);
    else if (!renameFile(updater.tempPath, updater.destPath)) fail(FAIL_CANNOT_WRITE, updater.tempPath);
    updater.tempPath[0] = 0;   // renamed, or kept on purpose: never deleted by the step's end
    if (updater.resultMessage) return;
    entry->entryStatus = STATUS_REPLACED;
    removeTemporaryNames(updater.destPath, taken);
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
// region's pattern occurs in the new one. *reopened receives the
// temporary file when it had to be opened again. False on failure
// (resultMessage set).
static bool carryRegionsOver(FileEntry* entry, FileHandle oldFile, FileHandle* reopened) {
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
            *reopened = openExisting(updater.tempPath, 2);
            if (*reopened == NO_FILE) {
                fail(FAIL_CANNOT_OPEN, updater.tempPath);
                ok = false;
                break;
            }
            if (!regionsLocated(entry->regionCount, reinterpret_cast<PreservedRegion*>(copy), *reopened,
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
        } else if (seekFileTo(*reopened, found->foundOffset) != found->foundOffset) {
            fail(FAIL_CANNOT_WRITE, updater.tempPath);
            ok = false;
        } else {
            int written = writeAll(*reopened, bytes, region->regionLength);
            if (written == WRITE_SHORT) fail(FAIL_DISK_FULL, 0);
            else if (written != 0) fail(FAIL_CANNOT_WRITE, updater.tempPath);
            ok = written == 0;
        }
        releaseBuffer(bytes);
    }
    releaseBuffer(copy);
    return ok;
}

// The end of the run: no entry left, or a failure before a temporary file
// exists. Returns 0.
static int endRun() {
    if (updater.tempPath[0]) deleteFile(updater.tempPath);
    updater.tempPath[0] = 0;
    releasePatchBuffers();
    return 0;
}

// A failure once files are open: close them, drop the temporary file.
static int failStep(FileHandle oldFile, FileHandle temporary) {
    if (oldFile != NO_FILE) closeFile(oldFile);
    if (temporary != NO_FILE) closeFile(temporary);
    return endRun();
}

// Writes the new version into the temporary file and checks it. False on
// failure (resultMessage set; files closed).
static bool writeNewVersion(FileEntry* entry, const KnownVersion* known, uint32_t before, uint32_t after) {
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
    if (!makeTemporaryName()) {
        fail(FAIL_CANNOT_CREATE, updater.destPath);
        return failStep(oldFile, NO_FILE), false;
    }
    if (full) createFolderChain(updater.tempPath);
    FileHandle temporary = createAlways(updater.tempPath);
    if (temporary == NO_FILE) {
        fail(FAIL_CANNOT_CREATE, updater.tempPath);
        updater.tempPath[0] = 0;   // not ours: nothing to delete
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

    const FileTimes* times = entryFileTimes(entry);
    if (times) setFileTimes(temporary, reinterpret_cast<const uint8_t*>(times));
    // On the disk before any rename gives the contents the installed name:
    // else a power cut could leave that name on a file with missing data.
    // A flush the system refuses (some network drives) fails nothing: the
    // checksum test below still decides.
    flushFile(temporary);
    closeFile(temporary);

    FileHandle reopened = NO_FILE;
    if (entry->regionCount != 0 && oldFile != NO_FILE && !carryRegionsOver(entry, oldFile, &reopened))
        return failStep(oldFile, reopened), false;
    if (oldFile != NO_FILE) closeFile(oldFile);
    if (reopened != NO_FILE) {
        if (times) setFileTimes(reopened, reinterpret_cast<const uint8_t*>(times));
        flushFile(reopened);
        closeFile(reopened);
    }

    FileHandle check = openExisting(updater.tempPath, 0);
    if (check == NO_FILE) {
        fail(FAIL_CANNOT_OPEN, updater.tempPath);
        return failStep(NO_FILE, NO_FILE), false;
    }
    uint32_t checksum = checksumFile(entry, check);
    bool sizeRight = fileSize(check) == entry->newSize;
    closeFile(check);
    if (checksum != entry->newChecksum || !sizeRight) {
        fail(FAIL_BAD_CHECKSUM, updater.destPath);
        return failStep(NO_FILE, NO_FILE), false;
    }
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
    if (recoverableLetter(entry->matchIndex) >= 0) return 0;   // renamed into place, nothing read
    if (entry->matchIndex == MATCH_MISSING && entry->missingAction == MISSING_INSTALL && entry->knownCount)
        return knownVersions(entry);
    *needsWork = false;
    return 0;
}

bool updateWorkRemains() {
    FileEntry* entry = updater.nextEntry;
    for (uint32_t i = uint32_t(updater.entriesDone + 1); i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        bool needsWork;
        chooseKnownVersion(entry, &needsWork);
        if (needsWork) return true;
    }
    return false;
}

int runUpdateStep(WindowHandle page) {
    uint32_t before = updater.entryCount ? percentDone() : 0;
    if (updater.entryCount) setProgress(before);

    FileEntry* entry;
    KnownVersion* known;
    for (;;) {
        ++updater.entriesDone;
        if (updater.entriesDone < 0 || uint32_t(updater.entriesDone) >= updater.entryCount) {
            if (updater.entriesDone >= 0 && !updater.resultMessage) removeLeftoverTemporaryFiles();
            return endRun();
        }
        entry = updater.nextEntry;
        updater.nextEntry = entryAfter(entry);
        entry->entryStatus = 0;
        updater.tempPath[0] = 0;
        updater.doneKiB += static_cast<uint32_t>((uint64_t(entry->newSize) + 1024) >> 10);
        bool needsWork;
        known = chooseKnownVersion(entry, &needsWork);
        if (needsWork) break;
    }

    if (known && !seekPayload(known->payloadOffset)) return endRun();
    int destination = resolveDestination(entry);
    // A path cut to fit would name some other file: nothing is touched.
    if (destination == DESTINATION_TOO_LONG ||
        ((entry->entryFlags & FLAG_IN_ALTERNATE) && !resolveAlternateSource(entry))) {
        fail(FAIL_PATH_TOO_LONG, entryName(entry, 0));
        return endRun();
    }
    bool inUse = destination == DESTINATION_IN_USE;
    if (entry->entryFlags & FLAG_IN_ALTERNATE) {
        if (userKeepsNewerFile(entry)) {
            releasePatchBuffers();
            return 1;
        }
    } else {
        copyText(updater.sourcePath, updater.destPath, PATH_CAPACITY);
    }
    uint32_t after = updater.totalKiB ? percentDone() : before;
    showCurrentFile(updater.destPath);

    int recoverable = recoverableLetter(entry->matchIndex);
    if (recoverable >= 0) {
        finishInterruptedReplacement(entry, recoverable);
        if (updater.resultMessage) return endRun();
        addResultRow(page, entry->entryStatus, updater.destPath);
        setProgress(after);
        return 1;
    }
    if (entry->deleteAction == DELETE_FILE) {
        deleteInstalledFile(entry);
        if (entry->entryStatus != 0) addResultRow(page, entry->entryStatus, updater.destPath);
        setProgress(after);
        return 1;
    }
    if (inUse) {
        fail(FAIL_SHARED_IN_USE, updater.destPath);
        return endRun();
    }
    if (!writeNewVersion(entry, known, before, after)) return 0;

    replaceInstalledFile(entry, updater.tempPath);
    updater.tempPath[0] = 0;   // it has the installed name now, or was dropped, or is kept on purpose
    releasePatchBuffers();
    if (updater.resultMessage) return 0;
    addResultRow(page, entry->entryStatus, updater.destPath);
    setProgress(after);
    return 1;
}
