#include "engine/scan.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "package/format.h"
#include "engine/journal.h"
#include "engine/update.h"

// The drive geometry of path: a UNC path as it stands, any other path cut
// to its drive root when it has one.
static bool driveSpace(const char* path, DiskSpace* space) {
    char root[PATH_CAPACITY];
    copyText(root, path, PATH_CAPACITY);
    if (!(path[0] == '\\' && path[1] == '\\') && root[0] && root[1] == ':') {
        root[2] = '\\';
        root[3] = 0;
    }
    return diskSpace(root, space);
}

uint32_t freeSpaceKiB(const char* path) {
    DiskSpace space;
    if (!driveSpace(path, &space)) return SPACE_UNKNOWN;
    // In 64 bits: a large drive's byte count overflows 32 bits, and a
    // wrapped figure would claim too little space or too much. What does
    // not fit is reported as the largest known amount.
    uint64_t kib = ((uint64_t(space.sectorsPerCluster) * space.bytesPerSector) >> 8) * space.freeClusters >> 2;
    return kib >= SPACE_UNKNOWN ? SPACE_UNKNOWN - 1 : static_cast<uint32_t>(kib);
}

uint32_t clusterSizeKiB(const char* path) {
    DiskSpace space;
    if (!driveSpace(path, &space)) return DEFAULT_CLUSTER_KIB;
    return static_cast<uint32_t>((uint64_t(space.sectorsPerCluster) * space.bytesPerSector + 1023) >> 10);
}

// The tallies of one scan. Sizes are 64-bit: many files, or one near
// 4 GiB, must not wrap into a small need.
struct ScanTally {
    uint32_t freeKiB;
    uint64_t clusterMask;
    bool nothingToDo;
    uint64_t spaceForNewFiles;
    uint64_t largestUpdate;
    uint64_t spaceForUpdates;     // every replaced file's new version at once
    bool anyPresent;
    uint32_t ordinaryEntries;
};

static uint64_t roundToCluster(uint64_t size, uint64_t mask) { return (size + mask) & ~mask; }

static uint32_t failWith(uint32_t outcome, const char* path) {
    setMessageArg(path);
    return outcome;
}

// Index of the first known version with this checksum and size, else
// MATCH_CURRENT for the new version, else MATCH_NONE.
static int16_t classify(FileEntry* entry, uint32_t checksum, uint32_t size) {
    KnownVersion* known = knownVersions(entry);
    for (uint32_t i = 0; i < entry->knownCount; ++i)
        if ((known[i].maskedChecksum ^ updater.packageKey) == checksum && known[i].knownSize == size)
            return static_cast<int16_t>(i);
    if (checksum == entry->newChecksum && size == entry->newSize) return MATCH_CURRENT;
    return MATCH_NONE;
}

// Tests that a read-only installed file can be made writable, leaving it
// read-only again. False when it cannot.
static bool canMakeWritable(const char* path) {
    uint32_t attributes = fileAttributes(path);
    if (attributes != NO_ATTRIBUTES && !(attributes & ATTRIBUTE_READONLY)) return true;
    updater.readOnlyFound = 1;
    // Attributes that cannot be read are not written back as if they were
    // some: the second reading then fails, and so does the test.
    if (attributes != NO_ATTRIBUTES) setFileAttributes(path, attributes & ~ATTRIBUTE_READONLY);
    uint32_t cleared = fileAttributes(path);
    if (attributes != NO_ATTRIBUTES) setFileAttributes(path, attributes | ATTRIBUTE_READONLY);
    return cleared != NO_ATTRIBUTES && !(cleared & ATTRIBUTE_READONLY);
}

// Examines one entry. Returns SCAN_WORK_TO_DO to go on with the next entry,
// or the outcome that ends the scan.
static uint32_t scanEntry(FileEntry* entry, ScanTally& tally) {
    // What an earlier scan found below alternateDir says nothing about this
    // folder: an old flag would make the update read some other file.
    entry->entryFlags &= ~FLAG_IN_ALTERNATE;
    int destination = resolveDestination(entry);
    if (destination == DESTINATION_TOO_LONG) return failWith(SCAN_PATH_TOO_LONG, entryName(entry, 0));
    bool sharedInUse = destination == DESTINATION_IN_USE;
    copyText(updater.sourcePath, updater.destPath, PATH_CAPACITY);
    updater.totalKiB += static_cast<uint32_t>((uint64_t(entry->newSize) + 1024) >> 10);
    if (entry->missingAction != MISSING_INSTALL && entry->deleteAction != DELETE_FILE) ++tally.ordinaryEntries;

    FileHandle file = openExisting(updater.sourcePath, 0);
    if (file == NO_FILE) {
        // A file that is there but cannot be opened (a program holds it
        // without sharing) is not missing: skipped, or installed over, it
        // would leave the application half updated under a report of
        // success.
        if (fileAttributes(updater.sourcePath) != NO_ATTRIBUTES) {
            // Held by another program: the scan goes on, so that the user
            // learns of every such file at once (engine/inuse.h), and ends
            // with 9 naming the first.
            if (!fileIsHeld(updater.sourcePath)) return failWith(SCAN_FILE_MISSING, updater.sourcePath);
            if (updater.heldUnreadable++ == 0) setMessageArg(updater.sourcePath);
            entry->matchIndex = MATCH_HELD;
            tally.anyPresent = true;
            return SCAN_WORK_TO_DO;
        }
        if (entry->missingAction == MISSING_FAIL) return failWith(SCAN_FILE_MISSING, updater.sourcePath);
        if (entry->missingAction == MISSING_INSTALL) {
            tally.nothingToDo = false;
            tally.spaceForNewFiles += roundToCluster(entry->newSize, tally.clusterMask);
        }
        entry->matchIndex = MATCH_MISSING;
        return SCAN_WORK_TO_DO;
    }
    tally.anyPresent = true;
    if (sharedInUse) {
        closeFile(file);
        return failWith(SCAN_SHARED_IN_USE, updater.sourcePath);
    }

    for (bool inAlternate = false;; inAlternate = true) {
        uint32_t size = fileSize(file);
        uint32_t checksum = checksumFile(entry, file);
        closeFile(file);
        entry->matchIndex = classify(entry, checksum, size);
        if (entry->matchIndex == MATCH_CURRENT) return SCAN_WORK_TO_DO;
        if (entry->matchIndex >= 0) {
            if (inAlternate) entry->entryFlags |= FLAG_IN_ALTERNATE;
            tally.nothingToDo = false;
            if (entry->newSize > tally.largestUpdate) tally.largestUpdate = entry->newSize;
            tally.spaceForUpdates += roundToCluster(entry->newSize, tally.clusterMask);
            break;
        }
        if (entry->unmatchedAction == UNMATCHED_FAIL) return failWith(SCAN_NOT_RECOGNISED, updater.sourcePath);
        if (entry->unmatchedAction != UNMATCHED_SEARCH) {
            if (entry->deleteAction == DELETE_FILE) break;
            return SCAN_WORK_TO_DO;
        }
        // Look for the old version where the user moved the application.
        if (!sameTextIgnoringCase(updater.sourcePath, updater.destPath))
            return failWith(SCAN_NOT_RECOGNISED, updater.sourcePath);   // the moved copy is not known either
        if (!updater.alternateDir[0] && !askForAlternateFolder(updater.hwndBackground))
            return failWith(SCAN_NOT_RECOGNISED, updater.sourcePath);
        if (!resolveAlternateSource(entry)) return failWith(SCAN_PATH_TOO_LONG, entryName(entry, 0));
        if (sameTextIgnoringCase(updater.sourcePath, updater.destPath))
            return failWith(SCAN_NOT_RECOGNISED, updater.sourcePath);
        file = openExisting(updater.sourcePath, 0);
        if (file == NO_FILE) return failWith(SCAN_FILE_MISSING, updater.sourcePath);
    }

    if (!canMakeWritable(updater.destPath)) return failWith(SCAN_READ_ONLY, updater.destPath);
    return SCAN_WORK_TO_DO;
}

uint32_t scanInstalledFiles() {
    ScanTally tally;
    tally.freeKiB = freeSpaceKiB(updater.targetDir);
    tally.clusterMask = uint64_t(clusterSizeKiB(updater.targetDir)) * 1024 - 1;
    tally.nothingToDo = true;
    tally.spaceForNewFiles = 0;
    tally.largestUpdate = 0;
    tally.spaceForUpdates = 0;
    tally.anyPresent = false;
    tally.ordinaryEntries = 0;
    updater.readOnlyFound = 0;
    updater.heldUnreadable = 0;
    updater.totalKiB = 0;

    // An earlier run of this update cut off: its files all old or all new
    // again before anything is looked at.
    recoverInterruptedRun();

    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        uint32_t outcome = scanEntry(entry, tally);
        if (outcome != SCAN_WORK_TO_DO) return outcome;
    }

    if (updater.heldUnreadable) return SCAN_FILE_MISSING;

    // The new versions of one batch at a time (all-or-nothing: of all the
    // replaced files at once), plus every new file. The installed files
    // move to their backup names, which takes no space.
    uint64_t batchSpace = roundToCluster(tally.largestUpdate, tally.clusterMask) + (uint64_t(BATCH_KIB) << 10);
    if ((updater.displayFlags & DISPLAY_ALL_OR_NOTHING) || tally.spaceForUpdates < batchSpace)
        batchSpace = tally.spaceForUpdates;
    uint64_t neededKiB = (batchSpace + tally.spaceForNewFiles) >> 10;
    if (tally.freeKiB != SPACE_UNKNOWN && neededKiB >= tally.freeKiB) return SCAN_NO_SPACE;
    if (!tally.anyPresent && tally.ordinaryEntries != 0) return SCAN_NONE_PRESENT;
    return tally.nothingToDo ? SCAN_NOTHING_TO_DO : SCAN_WORK_TO_DO;
}
