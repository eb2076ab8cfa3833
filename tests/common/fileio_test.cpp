// The file and memory operations, on whichever backend this test is built
// with: natively the POSIX one, under Wine the Win32 one.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fileio.h"
#include "platform/memoryfiles.h"
#include "builder/write/packagewriter.h"
#include "tests/support/testfiles.h"

namespace {

struct FileIoTest : ::testing::Test {
    TempFolder folder;
    std::string path = folder.file("data.bin");
    void SetUp() override { writeFile(path, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}); }
};

// The same reads of the same ten bytes from the disk and from a memory
// file (platform/memoryfiles.h), which the builder's checks use as files.
TEST_F(FileIoTest, ReadsTellShortAndExactApart) {
    Bytes bytes = readFile(path);
    MemoryFile memory = {"<memory>\\data.bin", bytes.data(), 10, 0, nullptr, nullptr};
    placeMemoryFiles(&memory, 1);
    for (const char* name : {path.c_str(), memory.name}) {
        SCOPED_TRACE(name);
        FileHandle file = openExisting(name, 0);
        ASSERT_NE(file, NO_FILE);
        EXPECT_EQ(isMemoryHandle(file), name == memory.name);
        char buffer[8] = {};
        EXPECT_EQ(seekFileTo(file, 7), 7u);
        EXPECT_EQ(readExact(file, buffer, 4), READ_FAILED);   // 3 bytes left, asked for 4
        seekFileTo(file, 7);
        EXPECT_EQ(readSome(file, buffer, 4), 3u);
        EXPECT_EQ(std::memcmp(buffer, "789", 3), 0);
        EXPECT_EQ(readSome(file, buffer, 4), 0u);              // at the end
        seekFileTo(file, 2);
        EXPECT_EQ(readExact(file, buffer, 4), READ_OK);
        EXPECT_EQ(std::memcmp(buffer, "2345", 4), 0);
        EXPECT_EQ(tellFile(file), 6u);
        EXPECT_EQ(seekFileBy(file, -3), 3u);
        EXPECT_EQ(fileSize(file), 10u);
        EXPECT_EQ(tellFile(file), 3u);
        EXPECT_TRUE(closeFile(file));
    }
    placeMemoryFiles(nullptr, 0);
}

TEST_F(FileIoTest, FileSizeLeavesThePositionWhereItWas) {
    FileHandle file = openExisting(path.c_str(), 0);
    seekFileTo(file, 4);
    EXPECT_EQ(fileSize(file), 10u);
    EXPECT_EQ(tellFile(file), 4u);
    closeFile(file);
}

TEST_F(FileIoTest, CreateAlwaysTruncatesAndWriteAllWrites) {
    FileHandle file = createAlways(path.c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(fileSize(file), 0u);
    EXPECT_EQ(writeAll(file, "abc", 3), 0);
    closeFile(file);
    EXPECT_EQ(readFile(path), (Bytes{'a', 'b', 'c'}));
}

// CREATE_NEW: a name that is taken is never replaced, whatever its file;
// what is written reads back through the same handle (the update checks
// its new versions so).
TEST_F(FileIoTest, CreateNewNeverReplacesAFileAndReadsBackWhatItWrote) {
    EXPECT_EQ(createNew(path.c_str()), NO_FILE);
    EXPECT_EQ(readFile(path), (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    std::string fresh = folder.file("fresh.bin");
    FileHandle file = createNew(fresh.c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(writeAll(file, "new", 3), 0);
    char back[3] = {};
    EXPECT_EQ(seekFileTo(file, 0), 0u);
    EXPECT_EQ(readExact(file, back, 3), READ_OK);
    EXPECT_EQ(std::string(back, 3), "new");
    closeFile(file);
    EXPECT_EQ(readFile(fresh), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(createNew(fresh.c_str()), NO_FILE);
}

TEST_F(FileIoTest, OpenModesAndMissingFiles) {
    EXPECT_EQ(openExisting(folder.file("absent").c_str(), 0), NO_FILE);
    EXPECT_EQ(openExisting(folder.file("absent").c_str(), 2), NO_FILE);
    EXPECT_EQ(createAlways(folder.file("no-such-folder/x").c_str()), NO_FILE);
    FileHandle readWrite = openExisting(path.c_str(), 2);
    ASSERT_NE(readWrite, NO_FILE);
    EXPECT_EQ(writeAll(readWrite, "XY", 2), 0);
    seekFileTo(readWrite, 0);
    char buffer[3] = {};
    EXPECT_EQ(readExact(readWrite, buffer, 2), READ_OK);
    EXPECT_EQ(std::memcmp(buffer, "XY", 2), 0);
    closeFile(readWrite);
    FileHandle writeOnly = openExisting(path.c_str(), 1);
    ASSERT_NE(writeOnly, NO_FILE);
    EXPECT_EQ(readSome(writeOnly, buffer, 2), 0u);   // not opened for reading
    closeFile(writeOnly);
}

TEST(Memory, AllocationsAndReleaseTwice) {
    uint8_t* zeroed = nullptr;
    ASSERT_TRUE(allocateZeroed(4096, zeroed));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0);
    releaseBuffer(zeroed);
    EXPECT_EQ(zeroed, nullptr);
    releaseBuffer(zeroed);   // a null variable: nothing happens
    char* plain = nullptr;
    ASSERT_TRUE(allocateBuffer(10, plain));
    releaseBuffer(plain);
    EXPECT_EQ(plain, nullptr);
}

TEST(Memory, MoveHandlesOverlapBothWays) {
    char forward[] = "abcdefgh";
    moveBytes(forward + 2, forward, 5);
    EXPECT_STREQ(forward, "ababcdeh");
    char backward[] = "abcdefgh";
    moveBytes(backward, backward + 2, 5);
    EXPECT_STREQ(backward, "cdefgfgh");
    char text[4];
    EXPECT_EQ(copyText(text, "longer", sizeof text), 3u);
    EXPECT_STREQ(text, "lon");
}

// The image's own 64-by-32 division against the compiler's, where the
// product passes 32 bits and where the quotient is at its bounds.
TEST(Memory, ScaleDownDividesTheWholeProduct) {
    struct Case {
        uint32_t value, multiplier, divisor;
    };
    const Case cases[] = {
        {0, 100, 7},           {7, 100, 7},           {6, 100, 7},          {0xFFFFFFFFu, 100, 0xFFFFFFFFu},
        {0xFFFFFFFEu, 100, 0xFFFFFFFFu}, {3999999u, 255, 4000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1, 1, 1},             {5, 1, 2},             {0x80000001u, 2, 3},
    };
    for (const Case& c : cases) {
        uint64_t expected = uint64_t(c.value) * c.multiplier / c.divisor;
        EXPECT_EQ(scaleDown(c.value, c.multiplier, c.divisor), static_cast<uint32_t>(expected))
            << c.value << " * " << c.multiplier << " / " << c.divisor;
    }
}

}  // namespace
