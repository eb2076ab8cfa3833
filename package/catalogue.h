// The file catalogue's format: what the update touches, read and updated in
// place in the unpacked body of the TAG_CATALOGUE record; its accessors and
// the soundness check the loader runs once. What acts on an installation
// (checksums, regions, destinations) is the engine's (engine/catalogue.h).
//
// Layout (all integers little-endian; the records below are packed and read
// in place, which needs a little-endian host, as both builds are):
//
//   catalogue   u32 entryCount, then entryCount FileEntry records back to back
//   FileEntry   30-byte fixed part (FileEntry below), then
//               VersionBlock (16 bytes)  when FLAG_VERSION_BLOCK is set,
//               FileTimes (24 bytes)     when FLAG_FILE_TIMES is set,
//               relativePath NUL, alternateSubfolder NUL (name strings 0, 1),
//               and somewhere after the names, at knownOffset and
//               regionOffset from the entry's start:
//               knownCount KnownVersion records (16 bytes each) and
//               regionCount PreservedRegion records (12 bytes + pattern each,
//               the next one starting right after the pattern).
//               entryLength covers all of it; the next entry follows.
//
// Invariants, checked once by catalogueIsSound when the loader takes the
// body, so that the accessors need no checks of their own:
//   - the entries end exactly at the end of the body;
//   - every entry is at least 30 bytes; its optional blocks, both name
//     strings with their terminators, the KnownVersion array and every
//     PreservedRegion with its pattern lie inside it;
//   - the KnownVersion array and the region list start after the name
//     strings, so the fields written at run time (entryFlags, entryStatus,
//     matchIndex in the fixed part, foundOffset in the regions) can never
//     change a length, offset, count or terminator that was checked;
//   - patternLength is at most MAX_PATTERN_LENGTH, which keeps the region
//     search's 32 KiB window overlap sufficient;
//   - an entry with MISSING_INSTALL has at least one KnownVersion, because a
//     missing file is installed from KnownVersion 0;
//   - relativePath and alternateSubfolder keep to isSafeRelativePath, so no
//     entry can name a file outside the folder it is joined to.
// entryStatus, matchIndex and FLAG_IN_ALTERNATE are run-time fields: the
// loader resets them (resetRunTimeFields), whatever the package stored.
#ifndef ZORVAT_PACKAGE_CATALOGUE_H
#define ZORVAT_PACKAGE_CATALOGUE_H

#include <stdint.h>


// destinationKind: any value other than these acts as DEST_TARGET.
enum { DEST_TARGET = 0, DEST_WINDOWS = 1, DEST_SHARED = 2 };
// missingAction: any other value acts as MISSING_SKIP.
enum { MISSING_SKIP = 0, MISSING_INSTALL = 1, MISSING_FAIL = 2 };
// unmatchedAction: any other value acts as UNMATCHED_SKIP.
enum { UNMATCHED_FAIL = 0, UNMATCHED_SKIP = 1, UNMATCHED_SEARCH = 2 };
// deleteAction: 1 deletes the file, any other value updates it.
enum { DELETE_FILE = 1 };

// entryFlags bits; the others are unused.
enum {
    FLAG_FULL_CONTENTS = 0x02,   // new version written whole from a compressed stream
    FLAG_IN_ALTERNATE = 0x04,    // run-time: the old version was found below alternateDir
    FLAG_VERSION_BLOCK = 0x10,   // a VersionBlock follows the fixed part
    FLAG_FILE_TIMES = 0x20,      // FileTimes follow; the engine applies them
};

// matchIndex outcomes besides 0 .. knownCount-1. MATCH_UNSCANNED: no scan
// of this run has examined the entry (the loader's start value); such an
// entry is never acted on, and the folder dialog does not ask for it.
// MATCH_HELD: the installed file is there but another program holds it so
// that it cannot be read; the scan then ends with 9.
enum { MATCH_NONE = -1, MATCH_MISSING = -2, MATCH_CURRENT = -3, MATCH_UNSCANNED = -4, MATCH_HELD = -5 };
// Temporary and backup names beside an installed file: ".$$A" to ".$$Z".
enum { TEMPORARY_NAMES = 26 };

const uint32_t NOT_FOUND = 0xFFFFFFFFu;      // foundOffset of a region not located
enum { MAX_PATTERN_LENGTH = 16384 };         // half the search window
enum { ENTRY_FIXED_SIZE = 30, VERSION_BLOCK_SIZE = 16, FILE_TIMES_SIZE = 24 };
enum { KNOWN_VERSION_SIZE = 16, REGION_FIXED_SIZE = 12 };

#pragma pack(push, 1)
struct FileEntry {
    uint32_t entryLength;       // whole entry, this field included
    uint8_t destinationKind;    // DEST_*
    uint8_t missingAction;      // MISSING_*
    uint8_t unmatchedAction;    // UNMATCHED_*
    uint8_t deleteAction;       // DELETE_FILE or update
    uint16_t entryFlags;        // FLAG_*
    uint32_t newSize;           // size of the new version
    uint32_t newChecksum;       // its checksum, regions zero-filled; stored plain
    uint16_t knownCount;        // KnownVersion records
    uint16_t entryStatus;       // run-time: message number of the last action, 0 = none
    uint16_t knownOffset;       // KnownVersion array, from the entry's start
    int16_t matchIndex;         // run-time: known version index or MATCH_*
    uint16_t regionOffset;      // PreservedRegion list, from the entry's start
    uint16_t regionCount;       // PreservedRegion records
};

// The new version's version resource numbers, as VS_FIXEDFILEINFO orders them.
struct VersionBlock {
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
};

// Three FILETIME values in the order SetFileTime takes them.
struct FileTimes {
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
};

struct KnownVersion {
    uint32_t maskedChecksum;    // checksum of that version XOR packageKey
    uint32_t knownSize;         // its size
    uint32_t payloadOffset;     // item that yields the new version, in the whole payload
    uint32_t packedLength;      // FLAG_FULL_CONTENTS: length of the compressed stream
};

// An area that checksums treat as zeros and an update may carry over.
struct PreservedRegion {
    uint32_t regionLength;      // bytes, from the first byte of the pattern
    uint32_t foundOffset;       // run-time: file offset, NOT_FOUND; fixed when no pattern
    uint16_t carryOver;         // non-zero: copied from the old file into the new one
    uint16_t patternLength;     // 0 = no pattern; at most MAX_PATTERN_LENGTH
    // patternLength pattern bytes follow
};
#pragma pack(pop)

static_assert(sizeof(FileEntry) == ENTRY_FIXED_SIZE, "the fixed part of an entry is 30 bytes");
static_assert(sizeof(VersionBlock) == VERSION_BLOCK_SIZE, "four u32 version numbers");
static_assert(sizeof(FileTimes) == FILE_TIMES_SIZE, "three 8-byte FILETIMEs");
static_assert(sizeof(KnownVersion) == KNOWN_VERSION_SIZE, "a known version is 16 bytes");
static_assert(sizeof(PreservedRegion) == REGION_FIXED_SIZE, "a region's fixed part is 12 bytes");

// Walking: entryCount steps of entryAfter from firstEntry.
FileEntry* entryAfter(FileEntry* entry);
// Name string n: 0 (or less) relativePath, 1 alternateSubfolder. Only 0 and
// 1 are names; the check at load time guarantees those two.
const char* entryName(const FileEntry* entry, int n);
// The optional blocks; null when the entry's flag is clear.
const VersionBlock* entryVersionBlock(const FileEntry* entry);
const FileTimes* entryFileTimes(const FileEntry* entry);
KnownVersion* knownVersions(FileEntry* entry);
PreservedRegion* firstRegion(FileEntry* entry);
PreservedRegion* regionAfter(PreservedRegion* region);
const PreservedRegion* regionAfter(const PreservedRegion* region);
const uint8_t* regionPattern(const PreservedRegion* region);

// The rule every catalogue name keeps, the updater's when it loads a
// package and the builder's when it writes one: parts separated by
// backslashes, none of them empty (so no leading, trailing or doubled
// backslash, and no absolute path), none made only of dots and blanks ("."
// and ".." among them), and no ":" or "/" anywhere (no drive, stream or
// second separator). An empty name passes only when mayBeEmpty is set.
// Names are walked by the characters of the system's code page (paths.h):
// the second byte of a two-byte character is never a separator. The
// builder checks with the users' code page made the active one.
bool isSafeRelativePath(const char* name, bool mayBeEmpty);

// Sets the run-time fields of every entry of a sound catalogue to their
// start: matchIndex MATCH_UNSCANNED, FLAG_IN_ALTERNATE clear, entryStatus
// 0. A package's stored values mean nothing to this run.
void resetRunTimeFields(FileEntry* first, uint32_t count);

// Whether a whole unpacked catalogue body keeps the invariants above; the
// loader refuses a body that does not.
bool catalogueIsSound(const uint8_t* body, uint32_t size);

#endif
