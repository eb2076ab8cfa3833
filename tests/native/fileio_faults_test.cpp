// The POSIX backend's injected faults give the result codes a full disk and
// a failing disk give on Windows.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fileio.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "tests/support/testfiles.h"

#include <filesystem>

namespace {

TEST(FileIoFaults, ShortAndFailedWritesHaveTheirOwnCodes) {
    TempFolder folder;
    FileHandle file = createAlways(folder.file("out").c_str());
    ASSERT_NE(file, NO_FILE);
    posixFaults.writeBudget = 5;
    EXPECT_EQ(writeAll(file, "0123456789", 10), WRITE_SHORT);
    EXPECT_EQ(writeAll(file, "x", 1), WRITE_SHORT);
    posixFaults = PosixFaults();
    posixFaults.failNextWrite = true;
    EXPECT_EQ(writeAll(file, "abc", 3), WRITE_FAILED);
    EXPECT_EQ(writeAll(file, "abc", 3), 0);
    posixFaults = PosixFaults();
    closeFile(file);
    EXPECT_EQ(readFile(folder.file("out")).size(), 8u);
}

TEST(FileIoFaults, FailedAllocationLeavesNull) {
    posixFaults.failAllocations = 1;
    char* block = reinterpret_cast<char*>(1);
    EXPECT_FALSE(allocateBuffer(16, block));
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(allocateBuffer(16, block));
    releaseBuffer(block);
    posixFaults = PosixFaults();
}

// Each kind of call faults at the chosen ordinal only: the calls before and
// after it work, and the record says which call faulted.
TEST(FileIoFaults, TheChosenCallOfEachKindFailsAndNoOther) {
    TempFolder folder;
    std::string path = folder.file("file.bin"), other = folder.file("other.bin");
    struct Case {
        FaultCall call;
        std::function<bool()> works;   // one call of that kind; true when it succeeded
    } cases[] = {
        {CALL_OPEN, [&] { FileHandle f = openExisting(path.c_str(), 0); return f != NO_FILE && closeFile(f); }},
        {CALL_CREATE, [&] { FileHandle f = createAlways(other.c_str()); return f != NO_FILE && closeFile(f); }},
        {CALL_READ, [&] {
             FileHandle f = openExisting(path.c_str(), 0);
             char bytes[4];
             bool ok = readExact(f, bytes, 4) == READ_OK;
             closeFile(f);
             return ok;
         }},
        {CALL_WRITE, [&] {
             FileHandle f = createAlways(other.c_str());
             bool ok = writeAll(f, "abcd", 4) == 0;
             closeFile(f);
             return ok;
         }},
        {CALL_SEEK, [&] {
             FileHandle f = openExisting(path.c_str(), 0);
             bool ok = seekFileTo(f, 3) == 3 && seekFileBy(f, -1) == 2;
             closeFile(f);
             return ok;
         }},
        {CALL_ATTRIBUTES, [&] { return setFileAttributes(path.c_str(), 0x80); }},
        {CALL_RENAME, [&] {
             std::string renamed = folder.file("renamed.bin");
             return renameFile(path.c_str(), renamed.c_str()) && renameFile(renamed.c_str(), path.c_str());
         }},
        {CALL_FOLDER, [&] { return createFolder(folder.file("sub").c_str()) && std::filesystem::remove(folder.file("sub")); }},
        {CALL_ALLOCATE, [&] {
             char* block;
             bool ok = allocateBuffer(8, block);
             releaseBuffer(block);
             return ok;
         }},
        {CALL_DELETE, [&] { return deleteFile(other.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        writeFile(path, std::vector<uint8_t>(16, 'x'));
        writeFile(other, std::vector<uint8_t>(4, 'y'));
        posixFaults = PosixFaults();
        posixFaults.faultCall = c.call;
        // The seek and rename cases make two calls a run: the second run's
        // first call is the one that faults.
        uint32_t callsPerRun = c.call == CALL_SEEK || c.call == CALL_RENAME ? 2 : 1;
        posixFaults.faultAt = callsPerRun + 1;
        EXPECT_TRUE(c.works());
        if (c.call == CALL_DELETE) writeFile(other, std::vector<uint8_t>(4, 'y'));
        EXPECT_FALSE(c.works());
        if (c.call == CALL_DELETE) {
            EXPECT_TRUE(lastFailureWasDenied());
        }
        EXPECT_TRUE(c.works());
        EXPECT_TRUE(posixFaults.faultFired);
        EXPECT_EQ(posixFaults.calls[c.call], 3 * callsPerRun - (callsPerRun - 1));
    }
    posixFaults = PosixFaults();
}

// Cut short, a read brings half its bytes (readExact then fails) and a
// write puts half of them on the disk, as a full disk does.
TEST(FileIoFaults, ShortReadsAndWritesBringHalf) {
    TempFolder folder;
    std::string path = folder.file("file.bin");
    writeFile(path, std::vector<uint8_t>(16, 'x'));
    posixFaults = PosixFaults();
    posixFaults.faultCall = CALL_READ;
    posixFaults.faultShort = true;
    FileHandle file = openExisting(path.c_str(), 0);
    char bytes[16];
    posixFaults.faultAt = 1;
    EXPECT_EQ(readExact(file, bytes, 8), READ_FAILED);
    EXPECT_EQ(tellFile(file), 4u);
    posixFaults.faultAt = 2;
    EXPECT_EQ(readSome(file, bytes, 8), 4u);
    closeFile(file);

    posixFaults.faultCall = CALL_WRITE;
    posixFaults.faultAt = 1;
    file = createAlways(path.c_str());
    EXPECT_EQ(writeAll(file, "0123456789", 10), WRITE_SHORT);
    closeFile(file);
    EXPECT_EQ(readFile(path).size(), 5u);
    posixFaults = PosixFaults();
}

}  // namespace
