// Memory files through the file calls, on whichever backend this test is
// built with (natively the POSIX one, under Wine the Win32 one): what the
// builder's patch check relies on, that the updater's own calls read and
// write them as files, and that only the thread that placed them sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/fileio.h"
#include "platform/memoryfiles.h"
#include "builder/write/packagewriter.h"
#include "tests/support/testfiles.h"

namespace {

struct MemoryFiles : ::testing::Test {
    Bytes oldBytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes newBytes = Bytes(6, 'x');
    MemoryFile files[2] = {
        {"<memory>\\old", oldBytes.data(), 10, 0, nullptr, nullptr},
        {"<memory>\\new", newBytes.data(), 0, 6, nullptr, nullptr},
    };
    void SetUp() override { placeMemoryFiles(files, 2); }
    void TearDown() override { placeMemoryFiles(nullptr, 0); }
};

// Reads as from a file: tests/common/fileio_test.cpp. What only a memory
// file does: it refuses a position before its start or past its end, and
// writes when it has no room to take them.
TEST_F(MemoryFiles, PositionsStayInsideAndAFileOnlyReadIsNotWritten) {
    FileHandle file = openExisting("<memory>\\old", 0);
    ASSERT_TRUE(isMemoryHandle(file));
    EXPECT_EQ(seekFileTo(file, 6), 6u);
    EXPECT_EQ(seekFileBy(file, -7), 0xFFFFFFFFu);          // before the start: refused, position kept
    EXPECT_EQ(seekFileTo(file, 11), 0xFFFFFFFFu);          // past the end
    EXPECT_EQ(tellFile(file), 6u);
    EXPECT_EQ(writeAll(file, "ab", 2), int(WRITE_FAILED));
    EXPECT_TRUE(closeFile(file));
    EXPECT_FALSE(closeFile(file));
    EXPECT_EQ(openExisting("<memory>\\old", 2), NO_FILE);  // only read: cannot be opened to write
}

TEST_F(MemoryFiles, WrittenUpToTheCapacityLikeAFullDisk) {
    newBytes.assign(6, 'x');
    FileHandle file = createAlways("<memory>\\new");
    ASSERT_TRUE(isMemoryHandle(file));
    EXPECT_EQ(fileSize(file), 0u);
    EXPECT_EQ(writeAll(file, "abcd", 4), 0);
    EXPECT_EQ(writeAll(file, "efgh", 4), int(WRITE_SHORT));   // 2 of 4 fit
    EXPECT_EQ(writeAll(file, "i", 1), int(WRITE_FAILED));
    EXPECT_EQ(files[1].size, 6u);
    EXPECT_EQ(std::string(newBytes.begin(), newBytes.end()), "abcdef");
    EXPECT_TRUE(closeFile(file));
    file = createAlways("<memory>\\new");                      // empty again
    EXPECT_EQ(files[1].size, 0u);
    EXPECT_TRUE(closeFile(file));
}

Bytes grown;
bool growInto(MemoryFile* file, uint32_t wanted) {
    grown.resize(wanted);
    file->bytes = grown.data();
    file->capacity = wanted;
    return true;
}

TEST_F(MemoryFiles, AGrowingFileTakesWhatIsWritten) {
    grown.assign(2, 0);
    MemoryFile growing = {"<memory>\\grows", grown.data(), 0, 2, growInto, nullptr};
    placeMemoryFiles(&growing, 1);
    FileHandle file = createAlways("<memory>\\grows");
    std::string text(100000, 'g');
    EXPECT_EQ(writeAll(file, text.data(), static_cast<uint32_t>(text.size())), 0);
    EXPECT_EQ(growing.size, 100000u);
    EXPECT_EQ(std::string(grown.begin(), grown.begin() + 100000), text);
    closeFile(file);
}

// Other names are the disk's; other threads see none of this thread's
// files, and none are left once they are taken away.
TEST_F(MemoryFiles, OnlyTheirNamesOnTheirThread) {
    TempFolder folder;
    std::string path = folder.file("old");
    writeFile(path, Bytes{'d'});
    FileHandle disk = openExisting(path.c_str(), 0);
    ASSERT_NE(disk, NO_FILE);
    EXPECT_FALSE(isMemoryHandle(disk));
    EXPECT_EQ(fileSize(disk), 1u);
    closeFile(disk);

    FileHandle seen = 0;
    std::thread other([&] { seen = openExisting("<memory>\\old", 0); });
    other.join();
    EXPECT_EQ(seen, NO_FILE);

    placeMemoryFiles(nullptr, 0);
    EXPECT_EQ(openExisting("<memory>\\old", 0), NO_FILE);
}

}  // namespace
