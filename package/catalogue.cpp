/*
 * Reads and checks the catalogue body in place. The accessors step through an entry's name
 * strings, optional blocks, known versions and regions using only the lengths and offsets stored
 * in the entry, with no bounds checks of their own. catalogueIsSound, through entryIsSound, walks
 * the same layout once and checks every length and offset against the body, so the accessors are
 * meant only for a body that passed it. resetRunTimeFields then sets each entry's run-time fields
 * to their start values.
 */
#include "package/catalogue.h"

#include "platform/fileio.h"
#include "platform/paths.h"

static uint8_t* bytesOf(void* record) { return static_cast<uint8_t*>(record); }
static const uint8_t* bytesOf(const void* record) { return static_cast<const uint8_t*>(record); }

static uint32_t readU16(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }
static uint32_t readU32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Where the name strings start: after the fixed part and the optional blocks.
static uint32_t namesOffset(uint32_t flags) {
    uint32_t offset = ENTRY_FIXED_SIZE;
    if (flags & FLAG_VERSION_BLOCK) offset += VERSION_BLOCK_SIZE;
    if (flags & FLAG_FILE_TIMES) offset += FILE_TIMES_SIZE;
    return offset;
}

FileEntry* entryAfter(FileEntry* entry) {
    return reinterpret_cast<FileEntry*>(bytesOf(entry) + entry->entryLength);
}

const char* entryName(const FileEntry* entry, int n) {
    const char* name = reinterpret_cast<const char*>(bytesOf(entry) + namesOffset(entry->entryFlags));
    // Each step passes one string and its NUL, so n of 0 or less yields relativePath and 1 yields
    // alternateSubfolder.
    for (; n > 0; --n) name += textLength(name) + 1;
    return name;
}

const VersionBlock* entryVersionBlock(const FileEntry* entry) {
    if (!(entry->entryFlags & FLAG_VERSION_BLOCK)) return 0;
    return reinterpret_cast<const VersionBlock*>(bytesOf(entry) + ENTRY_FIXED_SIZE);
}

const FileTimes* entryFileTimes(const FileEntry* entry) {
    if (!(entry->entryFlags & FLAG_FILE_TIMES)) return 0;
    // FileTimes sit just before the names, after any VersionBlock: with both flags set, 30 + 16 +
    // 24 - 24 = 46.
    uint32_t offset = namesOffset(entry->entryFlags) - FILE_TIMES_SIZE;
    return reinterpret_cast<const FileTimes*>(bytesOf(entry) + offset);
}

KnownVersion* knownVersions(FileEntry* entry) {
    return reinterpret_cast<KnownVersion*>(bytesOf(entry) + entry->knownOffset);
}

PreservedRegion* firstRegion(FileEntry* entry) {
    return reinterpret_cast<PreservedRegion*>(bytesOf(entry) + entry->regionOffset);
}

PreservedRegion* regionAfter(PreservedRegion* region) {
    // The next region starts right after this one's pattern: a patternLength of 5 puts it 17 bytes
    // on.
    return reinterpret_cast<PreservedRegion*>(bytesOf(region) + REGION_FIXED_SIZE + region->patternLength);
}

const PreservedRegion* regionAfter(const PreservedRegion* region) {
    return reinterpret_cast<const PreservedRegion*>(bytesOf(region) + REGION_FIXED_SIZE +
                                                    region->patternLength);
}

const uint8_t* regionPattern(const PreservedRegion* region) { return bytesOf(region) + REGION_FIXED_SIZE; }

bool isSafeRelativePath(const char* name, bool mayBeEmpty) {
    if (name[0] == 0) return mayBeEmpty;
    // Each part, from its first character to the next backslash or the end.
    for (const char* part = name;; ++part) {
        bool onlyDotsAndBlanks = true;
        const char* c = part;
        // nextCharacter steps over a whole character of the code page, so the second byte of a
        // two-byte character is never taken for a backslash.
        for (; *c && *c != '\\'; c = nextCharacter(c)) {
            if (*c == ':' || *c == '/') return false;
            if (*c != '.' && *c != ' ') onlyDotsAndBlanks = false;
        }
        // A part that ends where it began was empty; this rejects a leading, trailing or doubled
        // backslash.
        if (c == part || onlyDotsAndBlanks) return false;   // empty, ".", "..", "...", " "
        if (*c == 0) return true;
        // part stops on the backslash and the loop's ++part steps past it onto the next part.
        part = c;
    }
}

void resetRunTimeFields(FileEntry* first, uint32_t count) {
    FileEntry* entry = first;
    for (uint32_t i = 0; i < count; ++i, entry = entryAfter(entry)) {
        entry->matchIndex = MATCH_UNSCANNED;
        // Only FLAG_IN_ALTERNATE is cleared; the other stored flag bits stay as the package set
        // them.
        entry->entryFlags &= ~FLAG_IN_ALTERNATE;
        entry->entryStatus = 0;
    }
}

// Whether the entry of length bytes (at least the fixed part, all inside
// the body) keeps the catalogue's invariants.
static bool entryIsSound(const uint8_t* entry, uint32_t length) {
    const FileEntry* fixed = reinterpret_cast<const FileEntry*>(entry);
    uint32_t at = namesOffset(fixed->entryFlags);
    // The optional blocks that the flags announce must fit before the names can start.
    if (at > length) return false;
    for (int name = 0; name < 2; ++name) {
        const char* text = reinterpret_cast<const char*>(entry + at);
        while (at < length && entry[at] != 0) ++at;
        // Reaching the entry's end without a NUL means the name has no terminator.
        if (at == length) return false;
        // Both names are joined to folders of the user's: neither may lead out.
        if (!isSafeRelativePath(text, name == 1)) return false;
        ++at;
    }
    uint32_t namesEnd = at;

    uint32_t knownOffset = fixed->knownOffset;
    uint32_t knownCount = fixed->knownCount;
    if (knownOffset < namesEnd || knownOffset > length) return false;
    // knownCount is 16 bits, so the product stays below 1 MiB, and knownOffset <= length keeps the
    // subtraction from wrapping.
    if (knownCount * KNOWN_VERSION_SIZE > length - knownOffset) return false;   // at most 1 MiB: no overflow
    if (fixed->missingAction == MISSING_INSTALL && knownCount == 0) return false;

    uint32_t region = fixed->regionOffset;
    if (region < namesEnd || region > length) return false;
    for (uint32_t i = 0; i < fixed->regionCount; ++i) {
        if (length - region < REGION_FIXED_SIZE) return false;
        // patternLength sits 10 bytes into the region, after regionLength, foundOffset and
        // carryOver; it is read byte by byte because the record is not yet known to lie inside the
        // body.
        uint32_t patternLength = readU16(entry + region + 10);
        if (patternLength > MAX_PATTERN_LENGTH) return false;
        // This cannot wrap, because the check above leaves at least REGION_FIXED_SIZE bytes.
        if (patternLength > length - region - REGION_FIXED_SIZE) return false;
        region += REGION_FIXED_SIZE + patternLength;
    }
    return true;
}

bool catalogueIsSound(const uint8_t* body, uint32_t size) {
    if (size < 4) return false;
    uint32_t count = readU32(body);
    uint32_t at = 4;
    // Every step consumes at least ENTRY_FIXED_SIZE bytes or fails, so a huge
    // count ends the walk at the body's end.
    for (uint32_t i = 0; i < count; ++i) {
        // at never passes size, since each step adds a length no larger than remaining.
        uint32_t remaining = size - at;
        if (remaining < ENTRY_FIXED_SIZE) return false;
        uint32_t length = readU32(body + at);
        if (length < ENTRY_FIXED_SIZE || length > remaining) return false;
        if (!entryIsSound(body + at, length)) return false;
        at += length;
    }
    // Bytes left over after the last entry also make the body unsound.
    return at == size;
}
