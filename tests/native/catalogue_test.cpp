// The file catalogue: checksum, region search and masking, accessors,
// destinations, the writer, and the check the loader makes of a catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/state.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/packagewriter.h"
#include "engine/catalogue.h"
#include "package/format.h"
#include "package/loader.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

// The string's characters as bytes with no terminating NUL, so text("MARK") is exactly four bytes
// and a pattern built from it has length 4.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A marker of non-zero bytes, so it never occurs by chance in zero filler.
Bytes marker(uint32_t length) {
    Bytes pattern(length);
    // Each byte is 1 + (i * 7 + i / 251) % 255, so every value lies in 1..255 and none is zero: i
    // = 0 gives 1, i = 1 gives 8, i = 37 gives 1 + 259 % 255 = 5.
    for (uint32_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(1 + (i * 7 + i / 251) % 255);
    return pattern;
}

// Overwrites bytes already in data without growing it, so at + what.size() must not pass
// data.size().
void place(Bytes& data, uint32_t at, const Bytes& what) { std::copy(what.begin(), what.end(), data.begin() + at); }

Bytes zeroed(Bytes data, uint32_t from, uint32_t to) {
    // The end is clamped to the buffer's size, so a region running past the end of the file zeroes
    // only up to the last byte; from must not pass the size, and from == to leaves the copy
    // unchanged.
    std::fill(data.begin() + from, data.begin() + std::min<size_t>(to, data.size()), 0);
    return data;
}

// Packed fields by value: gtest's macros bind references, which a field at an
// odd address must not have.
template <class T> T value(T field) { return field; }


// The catalogue body starts with a 32-bit entry count, and the first entry follows it at byte 4.
// The pointer points into the vector's storage, so anything that reallocates the vector leaves it
// dangling.
FileEntry* firstEntryOf(Bytes& catalogue) { return reinterpret_cast<FileEntry*>(catalogue.data() + 4); }

// An entry using every part of the format.
EntryPlan fullEntry() {
    // The version block and the file times give the entry both optional blocks, and fullContents
    // sets FLAG_FULL_CONTENTS. MISSING_INSTALL is accepted by the writer here only because known
    // versions are listed. In each known version the third field is the payload offset: 321 for
    // the second.
    EntryPlan e;
    e.relativePath = "bin\\app.exe";
    e.alternateSubfolder = "old\\bin";
    e.missingAction = MISSING_INSTALL;
    e.unmatchedAction = UNMATCHED_SEARCH;
    e.fullContents = true;
    e.newSize = 1234;
    e.newChecksum = 0xCAFEF00D;
    e.versionBlock = {{0x00010002, 0x00030004, 0x00050006, 0x00070008}};
    e.fileTimes = {{0x0102030405060708ull, 0x1112131415161718ull, 0x2122232425262728ull}};
    e.knownVersions = {{0x11111111, 1000, 0, 321}, {0x22222222, 2000, 321, 0}};
    // Region fields in order: length, stored offset, carryOver, pattern. The first is searched for
    // by its three-byte pattern, and its mask covers 64 bytes. The second has no pattern, so it is
    // masked at its stored offset 100.
    e.regions = {{64, NOT_FOUND, 1, text("VER")}, {8, 100, 0, {}}};
    return e;
}

// An entry whose names are its last bytes: no blocks, versions or regions.
EntryPlan namesOnlyEntry() {
    // With an empty alternate subfolder, the entry ends with the path's NUL followed by the
    // subfolder's NUL. The damage tests overwrite exactly these last two bytes.
    EntryPlan e;
    e.relativePath = "readme.txt";
    return e;
}

// Each test starts from reset global updater state, a reset scripted UI, a fresh simulated POSIX
// system and no injected faults. TearDown releases any loaded package and clears the simulation
// again, so a fault armed in one test cannot fire in the next.
struct CatalogueTest : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        resetUpdaterState();
        resetScriptedUi();
        posixSystem = PosixSystem();
        posixFaults = PosixFaults();
    }
    void TearDown() override {
        releasePackage();
        posixSystem = PosixSystem();
        posixFaults = PosixFaults();
    }

    // The file written, opened for reading.
    FileHandle openWith(const Bytes& contents, const std::string& name = "file.bin") {
        // The same default name is reused, so each call overwrites file.bin from the previous
        // case; callers check the handle against NO_FILE before using it.
        std::string path = folder.file(name);
        writeFile(path, contents);
        return openExisting(path.c_str(), 0);
    }
};

// --- checksum ---

TEST(CatalogueChecksum, KnownValues) {
    // Each case is checksummed as one block with its own seed. With seed 0, the four bytes "abcd"
    // come back as the little-endian word 0x64636261.
    struct Case {
        std::string data;
        uint32_t seed;
        uint32_t expected;
    } cases[] = {
        {"", 0, 0},
        {"", 0x12345678, 0x12345678},   // an empty block gives the seed back
        {"abc", 0, 0x000002AB},
        {"abcd", 0, 0x64636261},
        {"abcde", 0, 0xC8C6C527},
        {"\x80\x00\x00\x00", 0x80000000u, 0x81},   // the rotation carries the top bit round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(checksumBlock(c.data.data(), static_cast<uint32_t>(c.data.size()), c.seed), c.expected);
    }
}

// 40003 is not a multiple of four, so with each piece size the last piece is short: 16384 leaves
// 7235 bytes, and 12 leaves 7. Only that final piece may have a length that is not a multiple of
// four, which is why chaining the running value through as the next seed must equal one pass.
TEST(CatalogueChecksum, PiecesOfMultiplesOfFourChainToOnePass) {
    Bytes data(40003);
    // The i >> 9 term shifts the bytes every 512 positions, so the data does not simply repeat
    // every 256 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    uint32_t whole = checksumBlock(data.data(), static_cast<uint32_t>(data.size()), 0);
    for (uint32_t piece : {4u, 12u, 16384u}) {
        SCOPED_TRACE(piece);
        uint32_t chained = 0;
        for (uint32_t at = 0; at < data.size(); at += piece) {
            uint32_t length = std::min<uint32_t>(piece, static_cast<uint32_t>(data.size()) - at);
            chained = checksumBlock(data.data() + at, length, chained);
        }
        EXPECT_EQ(chained, whole);
    }
}

// The sizes cover an empty file, a short one, exactly one 16 KiB piece, one byte into a second
// piece, and several pieces with a short tail. The entry has no regions, so nothing is masked and
// the result must equal a plain seed-0 checksum.
TEST_F(CatalogueTest, FileChecksumIsOnePassAndLeavesTheFileAtItsEnd) {
    EntryPlan planned = namesOnlyEntry();
    Bytes catalogue = writeCatalogue({planned});
    for (uint32_t size : {0u, 5u, 16384u, 16385u, 40003u}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
        FileHandle file = openWith(data);
        ASSERT_NE(file, NO_FILE);
        EXPECT_EQ(checksumFile(firstEntryOf(catalogue), file), checksumBlock(data.data(), size, 0));
        // After checksumFile the position is left at the end of the file; it is not rewound.
        EXPECT_EQ(tellFile(file), size);
        closeFile(file);
    }
}

// failAllocations counts which allocation fails: 1 fails the first, the search window. The stale
// offset 7 set just before shows that the search clears foundOffset to NOT_FOUND even when it
// cannot run.
TEST_F(CatalogueTest, FailedAllocationsGiveZeroAndNotFound) {
    EntryPlan planned = namesOnlyEntry();
    planned.regions = {{4, NOT_FOUND, 0, text("MARK")}};
    Bytes catalogue = writeCatalogue({planned});
    FileEntry* entry = firstEntryOf(catalogue);
    FileHandle file = openWith(text("xxMARKxx"));
    firstRegion(entry)->foundOffset = 7;
    posixFaults.failAllocations = 1;   // the search window
    EXPECT_EQ(locateRegions(1, firstRegion(entry), file), int(REGIONS_NO_MEMORY));
    EXPECT_EQ(value(firstRegion(entry)->foundOffset), NOT_FOUND);
    posixFaults.failAllocations = 2;   // the search window and the checksum piece
    // A zero result is indistinguishable from the checksum of an empty file with seed 0, so a
    // caller cannot tell a failure apart from it by the value alone.
    EXPECT_EQ(checksumFile(entry, file), 0u);
    closeFile(file);
}

// A search that could not read the whole file says so: its NOT_FOUND
// proves nothing, and the update must not act on it.
TEST_F(CatalogueTest, ASearchThatCouldNotReadTheFileSaysSo) {
    // The marker sits at 60000 in a 70000-byte file, so the search must read several windows
    // before reaching it. A failed first read, a short second read and a failed first seek must
    // each give REGIONS_UNREAD rather than a NOT_FOUND.
    EntryPlan planned = namesOnlyEntry();
    planned.regions = {{4, NOT_FOUND, 0, text("MARK")}};
    Bytes catalogue = writeCatalogue({planned});
    FileEntry* entry = firstEntryOf(catalogue);
    Bytes data(70000, 'x');
    std::copy_n(text("MARK").begin(), 4, data.begin() + 60000);
    FileHandle file = openWith(data);
    struct Case {
        FaultCall call;
        uint32_t at;
        bool cutShort;
    } cases[] = {{CALL_READ, 1, false}, {CALL_READ, 2, true}, {CALL_SEEK, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " #" << c.at);
        // The faults are cleared before each case, so only one fault is armed per search.
        posixFaults = PosixFaults();
        posixFaults.faultCall = c.call;
        posixFaults.faultAt = c.at;
        posixFaults.faultShort = c.cutShort;
        EXPECT_EQ(locateRegions(1, firstRegion(entry), file), int(REGIONS_UNREAD));
    }
    posixFaults = PosixFaults();
    // Once the faults are cleared, the same handle still yields the marker, so a failed search
    // leaves nothing behind that spoils the next one.
    EXPECT_EQ(locateRegions(1, firstRegion(entry), file), int(REGIONS_LOCATED));
    EXPECT_EQ(value(firstRegion(entry)->foundOffset), 60000u);
    closeFile(file);
}

// --- region search ---

TEST_F(CatalogueTest, RegionSearchFindsTheFirstOccurrenceAcrossWindows) {
    // A case writes its pattern at each offset in placed, in that order. In {70000, 20000} the
    // expected offset 20000 is the earlier one in the file, not the first one written. Patterns of
    // 16384 bytes at 16383 and 32767 test the last possible start in a window, and a 15-byte file
    // cannot hold a 16-byte pattern at all.
    struct Case {
        const char* name;
        uint32_t fileSize;
        uint32_t patternLength;
        std::vector<uint32_t> placed;
        uint32_t expected;
    } cases[] = {
        {"starts 16383 bytes into the first window", 100000, 16, {16383}, 16383},
        {"longest pattern at the first window's last start", 100000, 16384, {16383}, 16383},
        {"longest pattern at the second window's last start", 100000, 16384, {32767}, 32767},
        {"straddles the 32 KiB point", 100000, 16, {32760}, 32760},
        {"straddles the 32 KiB point, file ends soon after", 32780, 16, {32760}, 32760},
        {"ends at the last byte of a window-and-a-half file", 49152, 16, {49136}, 49136},
        {"ends at the last byte of a 32 KiB file", 32768, 16, {32752}, 32752},
        {"first of two occurrences windows apart", 100000, 16, {70000, 20000}, 20000},
        {"first of two occurrences in one window", 100000, 16, {300, 100}, 100},
        {"small file read whole", 100, 16, {84}, 84},
        {"file is the pattern", 16, 16, {0}, 0},
        {"file shorter than the pattern", 15, 16, {}, NOT_FOUND},
        {"absent from a large file", 70000, 16, {}, NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pattern = marker(c.patternLength);
        Bytes data(c.fileSize, 0);
        for (uint32_t at : c.placed) place(data, at, pattern);
        EntryPlan planned = namesOnlyEntry();
        // The region is 40 bytes long while its pattern is 16, so the masked area is longer than
        // the pattern that locates it.
        planned.regions = {{40, NOT_FOUND, 0, pattern}};
        Bytes catalogue = writeCatalogue({planned});
        FileEntry* entry = firstEntryOf(catalogue);
        // The stale value must be overwritten in every case, including those that end in
        // NOT_FOUND.
        firstRegion(entry)->foundOffset = 12345;   // a stale answer from another file
        FileHandle file = openWith(data);
        ASSERT_NE(file, NO_FILE);
        // The file is left at 7 before the search, and the search must leave it at 0. The search
        // therefore works from the start of the file and rewinds before returning, whatever
        // position it was handed.
        seekFileTo(file, 7);
        locateRegions(1, firstRegion(entry), file);
        EXPECT_EQ(value(firstRegion(entry)->foundOffset), c.expected);
        EXPECT_EQ(tellFile(file), 0u);
        // The builder's checksum of the same contents agrees with the updater's.
        EXPECT_EQ(checksumFile(entry, file), checksumBytes(data, planned.regions));
        closeFile(file);
    }
}

TEST_F(CatalogueTest, EachRegionOfAListIsLocatedByItself) {
    // The list mixes patterns, a fixed region at 5 and an absent pattern. In "..AAAA..BBBB..",
    // BBBB is at 8 and AAAA is at 2. BBBB comes first in the list yet is found at the later
    // offset, so each region is searched from the start of the file independently of the others.
    EntryPlan planned = namesOnlyEntry();
    planned.regions = {{4, NOT_FOUND, 0, text("BBBB")}, {2, 5, 0, {}}, {4, NOT_FOUND, 0, text("AAAA")},
                    {4, NOT_FOUND, 0, text("none")}};
    Bytes catalogue = writeCatalogue({planned});
    FileHandle file = openWith(text("..AAAA..BBBB.."));
    PreservedRegion* region = firstRegion(firstEntryOf(catalogue));
    locateRegions(4, region, file);
    uint32_t expected[] = {8, 5, 2, NOT_FOUND};
    for (uint32_t offset : expected) {
        EXPECT_EQ(value(region->foundOffset), offset);
        // regionAfter steps over the region's variable-length pattern to reach the next region.
        region = regionAfter(region);
    }
    closeFile(file);
}

// --- masking ---

TEST_F(CatalogueTest, FileChecksumZeroFillsLocatedRegions) {
    const uint32_t size = 40000;
    // 0xAA filler makes every zeroed byte show in the checksum.
    Bytes filler(size, 0xAA);
    struct Case {
        const char* name;
        uint32_t patternAt;   // where "MARK" is written; NOT_FOUND: nowhere
        RegionPlan region;
        uint32_t zeroFrom, zeroTo;
    } cases[] = {
        {"straddles the 16 KiB piece boundary", 16380, {10, NOT_FOUND, 0, text("MARK")}, 16380, 16390},
        {"runs past the end of the file", size - 4, {100, NOT_FOUND, 1, text("MARK")}, size - 4, size},
        {"no pattern: masked at its stored offset", NOT_FOUND, {8, 16383, 0, {}}, 16383, 16391},
        {"pattern absent: nothing masked", NOT_FOUND, {8, NOT_FOUND, 0, text("MARK")}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = filler;
        if (c.patternAt != NOT_FOUND) place(data, c.patternAt, text("MARK"));
        EntryPlan planned = namesOnlyEntry();
        planned.regions = {c.region};
        Bytes catalogue = writeCatalogue({planned});
        FileEntry* entry = firstEntryOf(catalogue);
        FileHandle file = openWith(data);
        Bytes expected = zeroed(data, c.zeroFrom, c.zeroTo);
        EXPECT_EQ(checksumFile(entry, file), checksumBlock(expected.data(), size, 0));
        // After checksumFile, a pattern region holds the offset where it was found, or NOT_FOUND
        // when the pattern is absent, since that case stores NOT_FOUND. A fixed region keeps its
        // stored offset.
        EXPECT_EQ(value(firstRegion(entry)->foundOffset), c.patternAt != NOT_FOUND ? c.patternAt : c.region.foundOffset);
        closeFile(file);
    }
}

// The buffer stands for the file bytes from position to position + length, and only the overlap
// with [foundOffset, foundOffset + regionLength) is zeroed. For example, 110 + 5 against the piece
// 100..150 zeroes buffer bytes 10..15. The last case's area end, 0xFFFFFFF0 + 0x20, overflows 32
// bits, yet the overlap must still run from buffer byte 0xF0 to the piece's end at 0xFF.
TEST(CatalogueMask, ZeroesExactlyTheOverlap) {
    struct Case {
        const char* name;
        uint32_t foundOffset, regionLength, position, length;
        uint32_t zeroFrom, zeroTo;   // within the buffer
    } cases[] = {
        {"area inside the piece", 110, 5, 100, 50, 10, 15},
        {"area begins before the piece", 90, 20, 100, 50, 0, 10},
        {"area ends after the piece", 140, 100, 100, 50, 40, 50},
        {"area covers the piece", 0, 1000, 100, 50, 0, 50},
        {"area ends where the piece begins", 90, 10, 100, 50, 0, 0},
        {"area begins where the piece ends", 150, 10, 100, 50, 0, 0},
        {"empty area", 120, 0, 100, 50, 0, 0},
        {"not found", NOT_FOUND, 10, 100, 50, 0, 0},
        {"area wraps past 4 GiB", 0xFFFFFFF0u, 0x20, 0xFFFFFF00u, 0xFF, 0xF0, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryPlan planned = namesOnlyEntry();
        planned.regions = {{c.regionLength, c.foundOffset, 0, {}}};
        Bytes catalogue = writeCatalogue({planned});
        // 0x5A filler makes the zeroed span visible when the buffers are compared.
        Bytes buffer(c.length, 0x5A);
        maskRegions(1, firstRegion(firstEntryOf(catalogue)), buffer.data(), c.position, c.length);
        EXPECT_EQ(buffer, zeroed(Bytes(c.length, 0x5A), c.zeroFrom, c.zeroTo));
    }
}

// --- layout and accessors ---

TEST(CatalogueLayout, WriterAndAccessorsAgree) {
    // Entry layout as the offsets below show: a 30-byte fixed part, the 16-byte version block, 24
    // bytes of file times, then the two NUL-terminated names, the known versions and the regions.
    std::vector<EntryPlan> planned = {fullEntry(), namesOnlyEntry()};
    Bytes catalogue = writeCatalogue(planned);
    EXPECT_EQ(getU32(catalogue, 0), 2u);
    FileEntry* entry = firstEntryOf(catalogue);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(entry);

    // Both optional blocks: the names start 30 + 16 + 24 bytes in.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(entryName(entry, 0)), base + 70);
    EXPECT_STREQ(entryName(entry, 0), "bin\\app.exe");
    EXPECT_STREQ(entryName(entry, -1), "bin\\app.exe");
    // "bin\\app.exe" is 11 characters plus its NUL, so the subfolder starts 12 bytes after the
    // path.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(entryName(entry, 1)), base + 70 + 12);
    EXPECT_STREQ(entryName(entry, 1), "old\\bin");
    ASSERT_NE(entryVersionBlock(entry), nullptr);
    EXPECT_EQ(value(entryVersionBlock(entry)->productVersionLS), 0x00070008u);
    ASSERT_NE(entryFileTimes(entry), nullptr);
    // 46 is 30 + 16: the version block comes first and the file times follow it.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(entryFileTimes(entry)), base + 46);
    EXPECT_EQ(value(entryFileTimes(entry)->lastWriteTime), 0x2122232425262728ull);

    EXPECT_EQ(value(entry->missingAction), MISSING_INSTALL);
    EXPECT_EQ(value(entry->entryFlags), FLAG_FULL_CONTENTS | FLAG_VERSION_BLOCK | FLAG_FILE_TIMES);
    EXPECT_EQ(value(entry->newChecksum), 0xCAFEF00Du);   // stored plain
    EXPECT_EQ(value(entry->entryStatus), 0);
    EXPECT_EQ(value(entry->matchIndex), 0);
    ASSERT_EQ(value(entry->knownCount), 2);
    // 70 + 12 + 8: the known versions begin right after "old\\bin" and its NUL (8 bytes).
    EXPECT_EQ(value(entry->knownOffset), 70 + 12 + 8);
    // Known-version checksums are stored XORed with PACKAGE_KEY, while newChecksum above is stored
    // plain.
    EXPECT_EQ(value(knownVersions(entry)[1].maskedChecksum), 0x22222222u ^ PACKAGE_KEY);
    EXPECT_EQ(value(knownVersions(entry)[1].payloadOffset), 321u);
    ASSERT_EQ(value(entry->regionCount), 2);
    PreservedRegion* region = firstRegion(entry);
    // The regions follow the two known-version records directly.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(region), reinterpret_cast<uint8_t*>(knownVersions(entry) + 2));
    EXPECT_EQ(Bytes(regionPattern(region), regionPattern(region) + region->patternLength), text("VER"));
    EXPECT_EQ(value(region->carryOver), 1);
    region = regionAfter(region);
    EXPECT_EQ(value(region->foundOffset), 100u);
    // entryLength spans everything through the last region's pattern, so it is the step to the
    // next entry.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(regionAfter(region)), base + entry->entryLength);

    // No optional blocks: names right after the fixed part.
    FileEntry* second = entryAfter(entry);
    // No flags, so the path starts right after the 30-byte fixed part, and an empty subfolder
    // reads as "".
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(entryName(second, 0)), reinterpret_cast<uint8_t*>(second) + 30);
    EXPECT_STREQ(entryName(second, 1), "");
    EXPECT_EQ(entryVersionBlock(second), nullptr);
    EXPECT_EQ(entryFileTimes(second), nullptr);
    // The entry after the last one is exactly the end of the buffer; nothing may trail it.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(entryAfter(second)), catalogue.data() + catalogue.size());
}

// The writer throws std::runtime_error rather than emit any of these. A 70000-character path
// pushes the 16-bit known and region offsets out of range. An embedded NUL would end the C string
// early. MISSING_INSTALL is refused when there is no known version to install.
TEST(CatalogueLayout, WriterRefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        EntryPlan entry;
    };
    std::vector<Case> cases;
    // e is reset from namesOnlyEntry before each case, so each one breaks only a single rule.
    EntryPlan e = namesOnlyEntry();
    e.regions = {{1, NOT_FOUND, 0, Bytes(MAX_PATTERN_LENGTH + 1, 7)}};
    cases.push_back({"pattern longer than 16384 bytes", e});
    e = namesOnlyEntry();
    e.relativePath = std::string(70000, 'a');
    cases.push_back({"names pushing the offsets past 16 bits", e});
    e = namesOnlyEntry();
    e.alternateSubfolder = std::string("a\0b", 3);
    cases.push_back({"NUL inside a name", e});
    e = namesOnlyEntry();
    e.missingAction = MISSING_INSTALL;
    cases.push_back({"installed when missing without known version 0", e});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(writeCatalogue({c.entry}), std::runtime_error);
    }
}

// --- destination ---

TEST_F(CatalogueTest, DestinationByKind) {
    // The simulated Windows folder is what DEST_WINDOWS joins to.
    posixSystem.windowsDir = "C:\\WINDOWS";
    struct Case {
        const char* name;
        uint8_t kind;
        const char* targetDir;
        const char* expected;
    } cases[] = {
        {"below the target folder", DEST_TARGET, "C:\\App", "C:\\App\\bin\\app.exe"},
        {"target folder ending with a backslash", DEST_TARGET, "C:\\", "C:\\bin\\app.exe"},
        {"empty target folder", DEST_TARGET, "", "bin\\app.exe"},
        {"below the Windows folder", DEST_WINDOWS, "C:\\App", "C:\\WINDOWS\\bin\\app.exe"},
        {"kind 3 acts as the target", 3, "C:\\App", "C:\\App\\bin\\app.exe"},
        {"kind 255 acts as the target", 255, "C:\\App", "C:\\App\\bin\\app.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryPlan planned = namesOnlyEntry();
        planned.relativePath = "bin\\app.exe";
        planned.destinationKind = c.kind;
        Bytes catalogue = writeCatalogue({planned});
        copyText(updater.targetDir, c.targetDir, PATH_CAPACITY);
        EXPECT_EQ(resolveDestination(firstEntryOf(catalogue)), 0);
        EXPECT_STREQ(updater.destPath, c.expected);
    }
}

TEST_F(CatalogueTest, SharedFileDestination) {
    std::string target = windowsForm(folder.path + "/app");
    std::string destination = windowsForm(folder.path + "/system");
    std::string current = windowsForm(folder.path + "/elsewhere");
    std::filesystem::create_directories(folder.path + "/system");
    std::filesystem::create_directories(folder.path + "/elsewhere");
    struct Case {
        const char* name;
        uint32_t result;
        bool inDestination, inCurrent;
        // The lookup is simulated per file name: result flags, then the current and destination
        // folders it answers with, where "" stands for no folder.
        bool namesDestination, namesCurrent;   // folders the lookup answers with
        std::string expected;
        int returned;
    } cases[] = {
        {"in the destination folder", 0, true, true, true, true, destination + "\\shared.dll", 0},
        {"only in the current folder", 0, false, true, true, true, current + "\\shared.dll", 0},
        {"in neither folder", 0, false, false, true, true, destination + "\\shared.dll", 0},
        {"both folders empty", 0, false, false, false, false, target + "\\lib\\shared.dll", 0},
        {"current folder only, no destination", 0, false, true, false, true, current + "\\shared.dll", 0},
        {"in use in the current folder", SHARED_FILE_IN_USE | SHARED_CURRENT_NOT_DESTINATION, false, true, true,
         true, current + "\\shared.dll", 1},
        {"in use in the destination folder", SHARED_FILE_IN_USE, true, false, true, true,
         destination + "\\shared.dll", 1},
        {"in use, both folders empty", SHARED_FILE_IN_USE, false, false, false, false,
         target + "\\lib\\shared.dll", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from the previous case are removed first, so each case sees only the copies it
        // writes.
        std::filesystem::remove(folder.path + "/system/shared.dll");
        std::filesystem::remove(folder.path + "/elsewhere/shared.dll");
        if (c.inDestination) writeFile(folder.path + "/system/shared.dll", {1});
        if (c.inCurrent) writeFile(folder.path + "/elsewhere/shared.dll", {2});
        posixSystem.sharedFiles["shared.dll"] = {c.result, c.namesCurrent ? current : "",
                                                 c.namesDestination ? destination : ""};
        EntryPlan planned = namesOnlyEntry();
        planned.relativePath = "lib\\shared.dll";
        planned.destinationKind = DEST_SHARED;
        Bytes catalogue = writeCatalogue({planned});
        // The trailing backslash on the target keeps the join from doubling it.
        copyText(updater.targetDir, (target + "\\").c_str(), PATH_CAPACITY);
        EXPECT_EQ(resolveDestination(firstEntryOf(catalogue)), c.returned);
        EXPECT_EQ(std::string(updater.destPath), c.expected);
    }

    // Without memory for the lookup's folders: below the target folder.
    writeFile(folder.path + "/system/shared.dll", {1});
    posixSystem.sharedFiles["shared.dll"] = {0, current, destination};
    EntryPlan planned = namesOnlyEntry();
    planned.relativePath = "lib\\shared.dll";
    planned.destinationKind = DEST_SHARED;
    Bytes catalogue = writeCatalogue({planned});
    // When the lookup's allocation fails, the destination falls back to below the target folder
    // and the call still returns 0.
    posixFaults.failAllocations = 1;
    EXPECT_EQ(resolveDestination(firstEntryOf(catalogue)), 0);
    EXPECT_EQ(std::string(updater.destPath), target + "\\lib\\shared.dll");
}

// A destination cut to fit the buffer would name some other file (with a
// 250-character folder, keep.ini.old cut is keep.ini): it is never handed
// out. A path of exactly 259 characters still fits.
TEST_F(CatalogueTest, DestinationsThatDoNotFitAreNeverUsed) {
    const char canary[] = "canary";
    // 3 + 247 = 250 characters. Adding "\\keep.ini.old" makes 263, which is too long, while
    // "\\keep.ini" makes exactly 259, which fits.
    const std::string folder250 = "C:\\" + std::string(247, 'd');
    struct Case {
        const char* name;
        uint8_t kind;
        std::string relativePath, targetDir, windowsDir, currentDir, destinationDir;
        int verdict;
        std::string expected;
    } cases[] = {
        {"target plus name one past the buffer", DEST_TARGET, "keep.ini.old", folder250, "", "", "",
         DESTINATION_TOO_LONG, ""},
        {"target plus name exactly 259", DEST_TARGET, "keep.ini", folder250, "", "", "", DESTINATION_OK,
         folder250 + "\\keep.ini"},
        {"target fills the buffer: no room for the backslash", DEST_TARGET, "a", std::string(259, 't'), "", "", "",
         DESTINATION_TOO_LONG, ""},
        {"Windows folder plus name", DEST_WINDOWS, "keep.ini.old", "C:\\App", folder250, "", "",
         DESTINATION_TOO_LONG, ""},
        {"shared destination folder too long", DEST_SHARED, "bin\\keep.ini.old", "C:\\App", "", "", folder250,
         DESTINATION_TOO_LONG, ""},
        {"shared current folder too long", DEST_SHARED, "keep.ini.old", "C:\\App", "", folder250, "",
         DESTINATION_TOO_LONG, ""},
        {"shared, below a target that is too long", DEST_SHARED, "keep.ini.old", folder250, "", "", "",
         DESTINATION_TOO_LONG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posixSystem.windowsDir = c.windowsDir;
        // The lookup is keyed by the file name, so the "bin\\keep.ini.old" case uses this entry
        // too.
        posixSystem.sharedFiles["keep.ini.old"] = {0, c.currentDir, c.destinationDir};
        EntryPlan planned = namesOnlyEntry();
        planned.relativePath = c.relativePath;
        planned.destinationKind = c.kind;
        Bytes catalogue = writeCatalogue({planned});
        copyText(updater.targetDir, c.targetDir.c_str(), PATH_CAPACITY);
        // sourcePath is the buffer after destPath. An unchanged canary shows that an overlong join
        // never wrote past destPath.
        copyText(updater.sourcePath, canary, PATH_CAPACITY);   // the buffer after destPath
        EXPECT_EQ(resolveDestination(firstEntryOf(catalogue)), c.verdict);
        // When a destination is refused, destPath is left empty rather than cut short.
        EXPECT_EQ(std::string(updater.destPath), c.expected);
        EXPECT_STREQ(updater.sourcePath, canary);
    }

    // The moved copy's path follows the same rule.
    EntryPlan moved = namesOnlyEntry();
    moved.relativePath = "keep.ini.old";
    moved.alternateSubfolder = "Old";
    Bytes catalogue = writeCatalogue({moved});
    // The 243 characters, a backslash, "Old\\" and "keep.ini.old" make 260 characters, one past
    // the limit, so the call returns false and sourcePath is left empty.
    copyText(updater.alternateDir, (std::string(243, 'm') + "\\").c_str(), PATH_CAPACITY);
    EXPECT_FALSE(resolveAlternateSource(firstEntryOf(catalogue)));
    EXPECT_STREQ(updater.sourcePath, "");
    copyText(updater.alternateDir, "D:\\Moved\\", PATH_CAPACITY);
    EXPECT_TRUE(resolveAlternateSource(firstEntryOf(catalogue)));
    EXPECT_STREQ(updater.sourcePath, "D:\\Moved\\Old\\keep.ini.old");

    std::string longText(400, 'm');
    setMessageArg(longText.c_str());
    // Unlike a path, message text is cut to 259 characters rather than refused.
    EXPECT_EQ(std::string(updater.messageArg), longText.substr(0, 259));
    setMessageArg("C:\\App\\a.dll");
    EXPECT_STREQ(updater.messageArg, "C:\\App\\a.dll");
}

// --- the check at load time ---

// The bytes alone, in a block of exactly their size, so that the sanitizer
// sees any read past the end.
bool sound(const Bytes& catalogue) {
    // An empty catalogue still gets a one-byte block, but the length passed is 0, so the check
    // must reject it without reading that byte.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[catalogue.size() ? catalogue.size() : 1]);
    std::copy(catalogue.begin(), catalogue.end(), exact.get());
    return catalogueIsSound(exact.get(), static_cast<uint32_t>(catalogue.size()));
}

TEST(CatalogueSoundness, AcceptsWriterOutputAndHarmlessRunTimeValues) {
    // Output for no entries, which is the count alone, is accepted.
    EXPECT_TRUE(sound(writeCatalogue({})));
    Bytes catalogue = writeCatalogue({fullEntry(), namesOnlyEntry(), fullEntry()});
    EXPECT_TRUE(sound(catalogue));
    // Run-time fields as a previous run could have left them.
    FileEntry* entry = firstEntryOf(catalogue);
    // None of these run-time fields is checked at load, so the values a previous run left behind
    // must not make the catalogue fail the check.
    entry->entryStatus = 27;
    entry->matchIndex = MATCH_CURRENT;
    entry->entryFlags |= FLAG_IN_ALTERNATE;
    firstRegion(entry)->foundOffset = 99;
    EXPECT_TRUE(sound(catalogue));
}

TEST(CatalogueSoundness, EveryCutIsRefused) {
    Bytes catalogue = writeCatalogue({fullEntry(), namesOnlyEntry()});
    // Every prefix is refused, from zero bytes (no room even for the count) to one byte short of
    // the whole.
    for (size_t length = 0; length < catalogue.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(sound(Bytes(catalogue.begin(), catalogue.begin() + length)));
    }
}

TEST(CatalogueSoundness, RefusesDamage) {
    // Entry fields, from the entry's start (4 bytes into the body).
    const size_t LENGTH = 4, FLAGS = 4 + 8, KNOWN_COUNT = 4 + 18, KNOWN_OFFSET = 4 + 22;
    const size_t REGION_OFFSET = 4 + 26, REGION_COUNT = 4 + 28;
    const Bytes full = writeCatalogue({fullEntry()});
    const uint32_t fullLength = getU32(full, LENGTH);
    const uint32_t knownAt = getU16(full, KNOWN_OFFSET);
    const uint32_t regionAt = getU16(full, REGION_OFFSET);
    const Bytes names = writeCatalogue({namesOnlyEntry()});
    const uint32_t namesLength = getU32(names, LENGTH);

    // A region whose 16384-byte pattern ends the entry.
    EntryPlan longest = namesOnlyEntry();
    longest.regions = {{1, NOT_FOUND, 0, Bytes(MAX_PATTERN_LENGTH, 7)}};
    const Bytes longPattern = writeCatalogue({longest});
    const uint32_t longRegionAt = getU16(longPattern, REGION_OFFSET);

    struct Case {
        const char* name;
        Bytes catalogue;
    };
    std::vector<Case> cases;
    // change works on a copy, so every case starts from the untouched full, names or longPattern
    // bytes.
    auto damage = [&](const char* name, Bytes c, auto change) {
        change(c);
        cases.push_back({name, c});
    };
    damage("no room for the count", full, [](Bytes& c) { c.resize(3); });
    damage("entry length below 30", names, [](Bytes& c) { putU32(c, LENGTH, 29); });
    damage("entry length past the body", full, [&](Bytes& c) { putU32(c, LENGTH, fullLength + 1); });
    // The names-only entry is 42 bytes: 30 fixed, "readme.txt" with its NUL (11) and one more NUL.
    // A 24-byte times block at 30 would run to 54.
    damage("optional blocks past the entry", names, [](Bytes& c) { putU16(c, FLAGS, FLAG_FILE_TIMES); });
    damage("relative path unterminated", names, [](Bytes& c) {
        c[c.size() - 2] = 'x';
        c[c.size() - 1] = 'y';
    });
    damage("alternate subfolder unterminated", names, [](Bytes& c) { c[c.size() - 1] = 'y'; });
    damage("known versions past the entry", full, [&](Bytes& c) { putU16(c, KNOWN_OFFSET, fullLength - 31); });
    damage("known offset past the entry", names, [&](Bytes& c) { putU16(c, KNOWN_OFFSET, namesLength + 1); });
    damage("known count past the entry", full, [](Bytes& c) { putU16(c, KNOWN_COUNT, 0xFFFF); });
    damage("known versions over the names", full, [](Bytes& c) { putU16(c, KNOWN_OFFSET, 70); });
    damage("regions over the fixed part", full, [](Bytes& c) { putU16(c, REGION_OFFSET, 14); });
    damage("region offset past the entry", full, [&](Bytes& c) { putU16(c, REGION_OFFSET, fullLength + 1); });
    // The pattern length is a 16-bit field 10 bytes into a region, so a region starting 11 bytes
    // before the end cannot hold its own fixed part.
    damage("region fixed part past the entry", full, [&](Bytes& c) { putU16(c, REGION_OFFSET, fullLength - 11); });
    damage("region count past the entry", full, [](Bytes& c) { putU16(c, REGION_COUNT, 3); });
    // A pattern length of 4096 claims far more bytes than the three of "VER" that the entry holds.
    damage("pattern past the entry", full, [&](Bytes& c) { putU16(c, 4 + regionAt + 10, 0x1000); });
    damage("pattern longer than 16384 bytes", longPattern, [&](Bytes& c) {
        // One byte more in the entry, so only the limit is broken.
        putU16(c, 4 + longRegionAt + 10, MAX_PATTERN_LENGTH + 1);
        putU32(c, LENGTH, getU32(c, LENGTH) + 1);
        c.push_back(7);
    });
    damage("installed when missing without known versions", full, [](Bytes& c) { putU16(c, KNOWN_COUNT, 0); });
    damage("count larger than the entries", full, [](Bytes& c) { putU32(c, 0, 2); });
    damage("count huge", full, [](Bytes& c) { putU32(c, 0, 0xFFFFFFFF); });
    damage("count smaller than the entries", writeCatalogue({fullEntry(), namesOnlyEntry()}),
           [](Bytes& c) { putU32(c, 0, 1); });
    damage("no entries but bytes", names, [](Bytes& c) { putU32(c, 0, 0); });
    damage("a byte left over", full, [](Bytes& c) { c.push_back(0); });

    EXPECT_TRUE(sound(full));
    EXPECT_TRUE(sound(names));
    EXPECT_TRUE(sound(longPattern));
    // knownAt of 90 matches the layout test, which is the layout the hard-coded offsets 70 and 14
    // above rely on.
    EXPECT_EQ(knownAt, 90u);   // the damage above aims at this layout
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(sound(c.catalogue));
    }
}

// One rule for every name, held by the updater's check at load and by the
// builder's writer: nothing may lead outside the folder it is joined to.
TEST(CatalogueNames, OneRuleForTheUpdaterAndTheBuilder) {
    // The second argument is true for the alternate subfolder, where "" is accepted, and false for
    // relativePath, where "" is refused. Each refused name must be refused both by the writer and
    // by the load-time check.
    struct Case {
        std::string relativePath, alternateSubfolder;
        bool safe;
    } cases[] = {
        {"readme.txt", "", true},
        {"data\\sub\\file.bin", "Old\\Versions", true},
        {".profile", "..old", true},           // dots inside a name are names
        {"a b\\c. d", "x .", true},
        {"", "", false},                         // relativePath may not be empty
        {"..\\escaped.txt", "", false},
        {"data\\..\\..\\escaped.txt", "", false},
        {".\\file", "", false},
        {"...\\file", "", false},
        {" \\file", "", false},
        {". .", "", false},
        {"\\rooted.txt", "", false},
        {"\\\\server\\share\\file", "", false},
        {"C:\\abs.txt", "", false},
        {"file.txt:stream", "", false},
        {"sub/file.txt", "", false},
        {"trailing\\", "", false},
        {"double\\\\slash", "", false},
        {"file.txt", "..\\..", false},
        {"file.txt", "\\", false},
        {"file.txt", "D:", false},
        {"file.txt", "Old\\.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relativePath + " | " + c.alternateSubfolder);
        EXPECT_EQ(isSafeRelativePath(c.relativePath.c_str(), false) &&
                      isSafeRelativePath(c.alternateSubfolder.c_str(), true),
                  c.safe);
        EntryPlan plan = namesOnlyEntry();
        plan.relativePath = c.relativePath;
        plan.alternateSubfolder = c.alternateSubfolder;
        if (c.safe) {
            EXPECT_TRUE(sound(writeCatalogue({plan})));
            continue;
        }
        EXPECT_THROW(writeCatalogue({plan}), std::runtime_error);
        // The same names put into a catalogue by hand, past the writer:
        // placeholders of the same lengths, overwritten (an empty
        // relativePath: "r" whose one byte becomes a terminator).
        plan.relativePath = c.relativePath.empty() ? "r" : std::string(c.relativePath.size(), 'r');
        plan.alternateSubfolder = std::string(c.alternateSubfolder.size(), 'a');
        Bytes catalogue = writeCatalogue({plan});
        // The names begin right after the fixed part, since namesOnlyEntry sets no optional
        // blocks.
        const size_t names = 4 + ENTRY_FIXED_SIZE;
        catalogue[names] = 0;
        std::copy(c.relativePath.begin(), c.relativePath.end(), catalogue.begin() + names);
        // The subfolder starts after the placeholder path and its NUL: for an empty path, "r" has
        // size 1, so it starts 2 bytes in.
        std::copy(c.alternateSubfolder.begin(), c.alternateSubfolder.end(),
                  catalogue.begin() + names + plan.relativePath.size() + 1);
        EXPECT_FALSE(sound(catalogue));
    }
}

// A package's stored run-time fields mean nothing to this run: a stored
// match of 300 would index past the known versions, a stored flag would
// read the old version from a folder nobody named, a stored status would
// list a row for a file nothing touched.
TEST_F(CatalogueTest, LoaderResetsTheRunTimeFields) {
    // Junk run-time values go into both entries before the bytes are packaged, so the loader sees
    // them exactly as stored.
    Bytes catalogue = writeCatalogue({fullEntry(), namesOnlyEntry()});
    FileEntry* stored = firstEntryOf(catalogue);
    for (int i = 0; i < 2; ++i, stored = entryAfter(stored)) {
        stored->matchIndex = 300;
        stored->entryStatus = 27;
        stored->entryFlags |= FLAG_IN_ALTERNATE;
    }
    PackageWriter w;
    // The catalogue becomes the package body under TAG_CATALOGUE, followed by a 10-byte payload,
    // and modulePath points loadPackage at the written file.
    w.addBody(TAG_CATALOGUE, catalogue, true);
    w.addPayload(Bytes(10, 0));
    std::string path = folder.file("update.exe");
    writeFile(path, w.finish({}));
    copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
    ASSERT_TRUE(loadPackage());
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        // Packed fields are copied out before gtest binds references.
        int matchIndex = entry->matchIndex, status = entry->entryStatus, flags = entry->entryFlags;
        EXPECT_EQ(matchIndex, MATCH_UNSCANNED);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(flags & FLAG_IN_ALTERNATE, 0);
        // Only FLAG_IN_ALTERNATE is cleared. FLAG_FULL_CONTENTS is stored data and stays on the
        // first entry alone.
        EXPECT_EQ(flags & FLAG_FULL_CONTENTS, i == 0 ? FLAG_FULL_CONTENTS : 0);
    }
}

TEST_F(CatalogueTest, LoaderRefusesADamagedCatalogue) {
    Bytes good = writeCatalogue({fullEntry(), namesOnlyEntry()});
    Bytes leftover = good;
    leftover.push_back(0);
    Bytes overlong = good;
    // 0x10000 is added to the first entry's length at body offset 4, which sends the entry past
    // the body's end.
    putU32(overlong, 4, getU32(overlong, 4) + 0x10000);
    struct Case {
        const char* name;
        Bytes catalogue;
        bool loads;
    } cases[] = {
        {"sound", good, true},
        {"a byte left over", leftover, false},
        {"entry length past the body", overlong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a released package and reset state, since a successful load leaves
        // catalogueData and firstEntry set.
        releasePackage();
        resetUpdaterState();
        PackageWriter w;
        w.addBody(TAG_CATALOGUE, c.catalogue, true);
        w.addPayload(Bytes(10, 0));
        std::string path = folder.file("update.exe");
        writeFile(path, w.finish({}));
        copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
        EXPECT_EQ(loadPackage(), c.loads);
        if (c.loads) {
            EXPECT_EQ(updater.entryCount, 2u);
            // firstEntry points 4 bytes into the loaded body, just past the entry count.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(updater.firstEntry), updater.catalogueData + 4);
        } else {
            // A refused catalogue leaves both pointers null, so nothing in the updater can walk
            // the rejected bytes.
            EXPECT_EQ(updater.catalogueData, nullptr);
            EXPECT_EQ(updater.firstEntry, nullptr);
        }
    }
}

}  // namespace
