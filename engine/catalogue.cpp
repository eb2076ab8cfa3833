#include "engine/catalogue.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/state.h"
#include "platform/userinterface.h"

const uint32_t CHECKSUM_PIECE = 16384;   // a multiple of 4, so the pieces chain exactly
const uint32_t SEARCH_WINDOW = 32768;
const uint32_t SEARCH_STEP = 16384;      // the window moves by this; starts tested per full window
static_assert(SEARCH_WINDOW - SEARCH_STEP >= MAX_PATTERN_LENGTH,
              "a pattern starting at the last tested position must end inside the window");

static uint32_t readU32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t checksumBlock(const void* data, uint32_t length, uint32_t seed) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t a = seed;
    uint32_t groups = length / 4;
    for (uint32_t i = 0; i < groups; ++i, bytes += 4) a = ((a << 1) | (a >> 31)) + readU32(bytes);
    for (uint32_t i = 0; i < (length & 3); ++i) a = ((a << 1) | (a >> 31)) + bytes[i];
    return a;
}

uint32_t findPattern(const uint8_t* data, uint32_t starts, const uint8_t* pattern, uint32_t patternLength) {
    for (uint32_t at = 0; at < starts; ++at) {
        uint32_t i = 0;
        while (i < patternLength && data[at + i] == pattern[i]) ++i;
        if (i == patternLength) return at;
    }
    return NOT_FOUND;
}

// Reads up to count bytes; a short read counts as the end of the file, so
// the caller never waits for bytes that will not come.
static uint32_t readPiece(FileHandle file, uint8_t* buffer, uint32_t count) {
    return count ? readSome(file, buffer, count) : 0;
}

// The first occurrence of the region's pattern in the file, or NOT_FOUND.
// *outcome becomes REGIONS_NO_MEMORY or REGIONS_UNREAD when the file could
// not be searched to its end (no buffer; a failed seek, a read that came
// short of the file's size): a pattern that is there could then go unseen.
static uint32_t searchFile(const PreservedRegion* region, FileHandle file, int* outcome) {
    uint32_t patternLength = region->patternLength;
    if (seekFileTo(file, 0) != 0) {
        *outcome = REGIONS_UNREAD;
        return NOT_FOUND;
    }
    uint32_t size = fileSize(file);
    if (size < patternLength) return NOT_FOUND;
    uint32_t capacity = size < SEARCH_WINDOW ? size : SEARCH_WINDOW;
    uint8_t* window;
    if (!allocateBuffer(capacity, window)) {
        *outcome = REGIONS_NO_MEMORY;
        return NOT_FOUND;
    }

    uint32_t found = NOT_FOUND;
    uint32_t base = 0;                                  // file offset of window[0]
    uint32_t filled = readPiece(file, window, capacity);
    if (filled != capacity) *outcome = REGIONS_UNREAD;
    uint32_t unread = filled == capacity ? size - filled : 0;
    for (;;) {
        if (unread != 0) {
            // A full window: every start below SEARCH_STEP has the whole
            // pattern inside it.
            found = findPattern(window, SEARCH_STEP, regionPattern(region), patternLength);
        } else {
            if (filled >= patternLength)
                found = findPattern(window, filled - patternLength + 1, regionPattern(region), patternLength);
        }
        if (found != NOT_FOUND) {
            found += base;
            break;
        }
        if (unread == 0) break;
        copyBytes(window, window + SEARCH_STEP, SEARCH_WINDOW - SEARCH_STEP);
        base += SEARCH_STEP;
        uint32_t wanted = unread < SEARCH_STEP ? unread : SEARCH_STEP;
        uint32_t got = readPiece(file, window + (SEARCH_WINDOW - SEARCH_STEP), wanted);
        if (got != wanted) *outcome = REGIONS_UNREAD;
        filled = SEARCH_WINDOW - SEARCH_STEP + got;
        unread = got == wanted ? unread - got : 0;
    }
    releaseBuffer(window);
    return found;
}

int locateRegions(uint32_t count, PreservedRegion* regions, FileHandle file) {
    int outcome = REGIONS_LOCATED;
    PreservedRegion* region = regions;
    for (uint32_t i = 0; i < count; ++i, region = regionAfter(region)) {
        if (region->patternLength != 0) region->foundOffset = searchFile(region, file, &outcome);
    }
    if (seekFileTo(file, 0) != 0) outcome = REGIONS_UNREAD;
    return outcome;
}

void maskRegions(uint32_t count, const PreservedRegion* regions, uint8_t* buffer, uint32_t position,
                 uint32_t length) {
    uint32_t pieceEnd = position + length;
    if (pieceEnd < position) pieceEnd = 0xFFFFFFFFu;
    const PreservedRegion* region = regions;
    for (uint32_t i = 0; i < count; ++i, region = regionAfter(region)) {
        uint32_t start = region->foundOffset;
        if (start == NOT_FOUND) continue;
        uint32_t end = start + region->regionLength;
        if (end < start) end = 0xFFFFFFFFu;
        if (position < end && pieceEnd > start) {
            uint32_t from = (start > position ? start : position) - position;
            uint32_t to = (pieceEnd < end ? pieceEnd : end) - position;
            fillBytes(buffer + from, 0, to - from);
        }
    }
}

uint32_t checksumFile(FileEntry* entry, FileHandle file) {
    uint32_t size = fileSize(file);
    uint32_t count = entry->regionCount;
    PreservedRegion* regions = firstRegion(entry);
    locateRegions(count, regions, file);
    uint8_t* piece;
    if (!allocateBuffer(CHECKSUM_PIECE, piece)) return 0;
    uint32_t checksum = 0;
    for (uint32_t position = 0; position < size;) {
        uint32_t remaining = size - position;
        uint32_t length = remaining < CHECKSUM_PIECE ? remaining : CHECKSUM_PIECE;
        readExact(file, piece, length);   // a failed read only spoils the value
        if (count != 0) maskRegions(count, regions, piece, position, length);
        checksum = checksumBlock(piece, length, checksum);
        position += length;
        keepResponsive();
    }
    releaseBuffer(piece);
    return checksum;
}

// folder, the add-backslash rule, name. False when that does not fit the
// path buffer (the path is then cut and names nothing of ours).
static bool joinPath(char* path, const char* folder, const char* name) {
    copyText(path, folder, PATH_CAPACITY);
    return appendPathPart(path, name, PATH_CAPACITY);
}

static bool canOpen(const char* path) {
    FileHandle file = openExisting(path, 0);
    if (file == NO_FILE) return false;
    closeFile(file);
    return true;
}

enum { SHARED_DECIDED, SHARED_BELOW_TARGET, SHARED_TOO_LONG };

// The shared-file rule, with destPath holding targetDir on entry. Either
// decides destPath (the file where it is, else where it belongs) or leaves
// the choice to the caller (SHARED_BELOW_TARGET, destPath = targetDir).
// *inUse tells whether the file was reported in use; it gets the same
// choice of folder, because the callers open destPath to report the file
// in use and must find the file there. A folder whose joined path does not
// fit is never tested or used: the outcome is SHARED_TOO_LONG as soon as
// the rule would need it.
static int resolveShared(const char* relativePath, bool* inUse) {
    *inUse = false;
    char* folders;
    if (!allocateBuffer(3 * PATH_CAPACITY, folders)) return SHARED_BELOW_TARGET;
    char* windowsDir = folders;
    char* currentDir = folders + PATH_CAPACITY;
    char* destinationDir = folders + 2 * PATH_CAPACITY;
    currentDir[0] = destinationDir[0] = 0;

    char* appDir = updater.destPath;
    if (endsWithBackslash(appDir)) appDir[textLength(appDir) - 1] = 0;
    const char* fileName = relativePath + nameStart(relativePath);
    windowsFolder(windowsDir, PATH_CAPACITY);
    uint32_t flags = findSharedFile(fileName, windowsDir, appDir, currentDir, destinationDir, PATH_CAPACITY);
    // Terminated inside their buffers whatever the answer was.
    currentDir[PATH_CAPACITY - 1] = destinationDir[PATH_CAPACITY - 1] = 0;
    *inUse = (flags & SHARED_FILE_IN_USE) != 0;

    // The file where it is (destination folder, then current folder), else
    // where it belongs, else below targetDir. windowsDir serves as scratch.
    char* path = updater.destPath;
    int outcome = SHARED_DECIDED;
    bool destinationFits = destinationDir[0] && joinPath(path, destinationDir, fileName);
    if (!(destinationFits && canOpen(path))) {
        bool currentFits = currentDir[0] && joinPath(windowsDir, currentDir, fileName);
        if (currentDir[0] && !currentFits) outcome = SHARED_TOO_LONG;
        else if (currentFits && canOpen(windowsDir)) copyText(path, windowsDir, PATH_CAPACITY);
        else if (destinationDir[0]) outcome = destinationFits ? SHARED_DECIDED : SHARED_TOO_LONG;
        else outcome = SHARED_BELOW_TARGET;
    }
    releaseBuffer(folders);
    if (outcome == SHARED_BELOW_TARGET) copyText(updater.destPath, updater.targetDir, PATH_CAPACITY);
    return outcome;
}

int resolveDestination(FileEntry* entry) {
    const char* relativePath = entryName(entry, 0);
    int verdict = DESTINATION_OK;
    copyText(updater.destPath, updater.targetDir, PATH_CAPACITY);
    if (entry->destinationKind == DEST_WINDOWS) {
        windowsFolder(updater.destPath, PATH_CAPACITY);
        updater.destPath[PATH_CAPACITY - 1] = 0;
    } else if (entry->destinationKind == DEST_SHARED) {
        bool inUse;
        int outcome = resolveShared(relativePath, &inUse);
        if (inUse) verdict = DESTINATION_IN_USE;
        if (outcome == SHARED_DECIDED) return verdict;
        if (outcome == SHARED_TOO_LONG) verdict = DESTINATION_TOO_LONG;
    }
    if (verdict == DESTINATION_TOO_LONG || !appendPathPart(updater.destPath, relativePath, PATH_CAPACITY)) {
        updater.destPath[0] = 0;
        return DESTINATION_TOO_LONG;
    }
    return verdict;
}

bool resolveAlternateSource(const FileEntry* entry) {
    char* path = updater.sourcePath;
    copyText(path, updater.alternateDir, PATH_CAPACITY);
    if (appendPathPart(path, entryName(entry, 1), PATH_CAPACITY) &&
        appendPathPart(path, entryName(entry, 0), PATH_CAPACITY))
        return true;
    path[0] = 0;
    return false;
}

