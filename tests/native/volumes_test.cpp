// The payload reader over the package file and its volume files, and the
// builder's side of the same layout (splitting, names, volume files).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "builder/compress/compressor.h"
#include "builder/write/packagewriter.h"
#include "builder/write/volumewriter.h"
#include "package/inflater.h"
#include "package/loader.h"
#include "package/texts.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

// Entry 32 of table 6, the disk prompt. Its %d is filled with the disk number, which is the volume
// number plus one: volume 1 gives "Insert disk 2, then press OK.".
const char* const INSERT_DISK = "Insert disk %d, then press OK.";
// Entry 15 of table 6. It is shown as a Yes/No question when the user answers the disk prompt with
// Cancel.
const char* const CONFIRM_CANCEL = "Stop the update?";
// Entry 17 of table 6. It is shown as a notice once the user confirms stopping.
const char* const CANCELLED = "The update was stopped.";

// Eight tables, each holding one placeholder entry. Table 6 is resized to 34 entries so that index
// 32 exists; only entries 0, 15, 17 and 32 get text. The insertDisk parameter lets a case install
// an overlong prompt.
std::vector<std::vector<std::string>> stringTables(const std::string& insertDisk = INSERT_DISK) {
    std::vector<std::vector<std::string>> tables(8, std::vector<std::string>{"unused"});
    tables[6].assign(34, "");
    tables[6][0] = "Disk Update";
    tables[6][15] = CONFIRM_CANCEL;
    tables[6][17] = CANCELLED;
    tables[6][32] = insertDisk;
    return tables;
}

// Bytes without a period, so that a byte read twice or skipped shows.
Bytes payloadBytes(size_t size) {
    // A linear congruential generator with a fixed seed. Every call therefore yields the same
    // sequence, so payloadBytes(60) called twice gives equal bytes, and a later check can rebuild
    // the expected data.
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state rather than the low byte, whose period is short.
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Requires from + count <= bytes.size(); nothing checks it.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// parts[0] is written into the package itself; parts[k] for k >= 1 goes into volume file k.
struct VolumeTest : ::testing::Test {
    TempFolder folder;
    std::string packageFile;          // the package's path for the test's own file calls
    std::string packagePath;          // the same in Windows form, as the updater holds it
    std::vector<Bytes> parts;

    // Clears whatever updater and UI state an earlier test left behind.
    void SetUp() override { restart(); }
    void TearDown() override {
        restart();
        payloadReader = readPayload;   // as every program has it: later tests decompress through it
    }

    // Back to the start between the cases of a table.
    void restart() {
        // The open volume is closed before the state is reset, so no file stays open across cases.
        if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
        releasePackage();
        resetUpdaterState();
        resetScriptedUi();
        // Reinstalls the default handler, which keeps the runaway guard but does nothing else.
        whenAsked([] {});
    }

    // Runs action at every message box. A reader that asks again and again
    // whatever the answer ends the test instead of hanging it.
    void whenAsked(std::function<void()> action) {
        scriptedUi.onMessage = [action] {
            // The exception leaves readPayload and fails the running test. It stops a reader that
            // loops on the prompt forever.
            if (scriptedUi.messages.size() > 10) throw std::runtime_error("the reader keeps asking");
            action();
        };
    }

    // Writes the package (part 0 and the texts) and one volume file per
    // further part, then loads the package.
    void makeSet(const Bytes& payload, uint32_t firstPart, uint32_t volumePart,
                 const std::string& name = "DISK.EXE", const std::string& insertDisk = INSERT_DISK) {
        // Part 0 holds up to firstPart bytes, and each later part holds up to volumePart bytes.
        // For example, 100 bytes with 40 and 20 give parts of 40, 20, 20 and 20.
        parts = splitPayload(payload, firstPart, volumePart);
        packageFile = folder.file(name);
        packagePath = windowsForm(packageFile);
        PackageWriter w;
        w.addStringTables(stringTables(insertDisk));
        w.addPayload(parts[0]);
        writeFile(packageFile, w.finish({}));
        // Volume files start at 1; part 0 has no volume file of its own.
        for (uint32_t k = 1; k < parts.size(); ++k) writeVolume(k);
        copyText(updater.modulePath, packagePath.c_str(), PATH_CAPACITY);
        // An ASSERT inside a helper returns only from the helper, so the calling test goes on
        // after a failed load.
        ASSERT_TRUE(loadPackage());
    }

    // Volume k's path as the updater names it, and as the test opens it.
    std::string volumeName(uint32_t k) const { return volumeFileName(packagePath, k); }
    // The same numbering as volumeName, but applied to the native path so that the test can write
    // and remove the file.
    std::string volumeFileOf(uint32_t k) const { return volumeFileName(packageFile, k); }
    // volumeFile puts a 4-byte little-endian length field before the part's bytes.
    void writeVolume(uint32_t k) { writeFile(volumeFileOf(k), volumeFile(parts[k])); }
    void removeVolume(uint32_t k) { std::filesystem::remove(volumeFileOf(k)); }

    // Reads count bytes from where the payload stands, one readPayload call.
    Bytes read(uint32_t count, int expectedResult = 0) {
        Bytes bytes(count);
        // Starts at a value no case reads, so a reader that never sets the count is caught by the
        // EXPECT_LE check.
        uint32_t got = 12345;
        EXPECT_EQ(readPayload(updater.volumeHandle, bytes.data(), count, &got), expectedResult);
        EXPECT_LE(got, count);
        // When the reported count exceeds the request, the result is emptied rather than grown
        // past the buffer that was read into.
        bytes.resize(got <= count ? got : 0);
        return bytes;
    }

    // Reads count bytes however many calls that takes; stops when a call
    // fails or brings nothing.
    Bytes readAll(uint32_t count, uint32_t chunk) {
        Bytes all;
        while (all.size() < count) {
            Bytes more = read(std::min<uint32_t>(chunk, count - static_cast<uint32_t>(all.size())));
            // A closed or failed reader returns nothing. Without this break the loop would never
            // end.
            if (more.empty()) break;
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // The payload offset just past part k. With parts 40, 20, 20 and 20, partEnd(0) is 40 and
    // partEnd(1) is 60; partEnd(k - 1) is where part k starts.
    uint32_t partEnd(size_t k) const {
        uint32_t end = 0;
        for (size_t i = 0; i <= k; ++i) end += static_cast<uint32_t>(parts[i].size());
        return end;
    }

    // Texts and box types are listed in the order the boxes were shown.
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const ShownMessage& m : scriptedUi.messages) texts.push_back(m.text);
        return texts;
    }
    std::vector<uint32_t> messageTypes() const {
        std::vector<uint32_t> types;
        for (const ShownMessage& m : scriptedUi.messages) types.push_back(m.type);
        return types;
    }
};

// ---------------------------------------------------------------------------
// Opening, the single-file package

TEST_F(VolumeTest, SingleFilePackageServesEveryOffsetFromItself) {
    Bytes payload = payloadBytes(300);
    // With firstPart equal to the size, the whole payload is part 0 and no volume file exists.
    makeSet(payload, 300, 100);
    ASSERT_EQ(parts.size(), 1u);
    // These fields are set to non-zero values so the checks below show that openPayload resets
    // them.
    updater.resultMessage = 20;
    updater.entriesDone = 7;
    updater.doneKiB = 9;

    ASSERT_TRUE(openPayload());
    EXPECT_EQ(updater.payloadOpen, 1u);
    EXPECT_EQ(updater.resultMessage, 0);
    EXPECT_EQ(updater.entriesDone, -1);
    EXPECT_EQ(updater.doneKiB, 0u);
    EXPECT_EQ(updater.nextEntry, updater.firstEntry);
    EXPECT_EQ(read(5), slice(payload, 0, 5)) << "opens at part 0's first data byte";

    // Each seek goes back to an earlier offset. This is allowed because the offset is still in
    // part 0, the part that is open.
    for (uint32_t offset : {0u, 1u, 150u, 299u}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(seekPayload(offset));
        // The bytes left in the part from the offset, for example 300 - 150 = 150.
        EXPECT_EQ(updater.volumeRemaining, 300 - offset);
        EXPECT_EQ(read(300 - offset), slice(payload, offset, 300 - offset));
        EXPECT_EQ(updater.volumeRemaining, 0u);
    }
    // Volume 0 is the package itself, so no volume file was opened.
    EXPECT_EQ(updater.volumeNumber, 0);
    EXPECT_EQ(updater.volumePath, packagePath);
    EXPECT_TRUE(scriptedUi.messages.empty());
}

TEST_F(VolumeTest, PackageThatCannotBeOpenedFailsWithItsPath) {
    makeSet(payloadBytes(10), 10, 10);
    // The package was loaded first; only opening its payload finds the file gone.
    std::filesystem::remove(packageFile);
    EXPECT_FALSE(openPayload());
    // 18 is the result code when the package cannot be opened, and messageArg names the path that
    // failed.
    EXPECT_EQ(updater.resultMessage, 18);
    EXPECT_EQ(updater.messageArg, packagePath);
    EXPECT_EQ(updater.volumeHandle, NO_FILE);
    EXPECT_EQ(updater.payloadOpen, 0u);
}

// ---------------------------------------------------------------------------
// Moving to an offset

TEST_F(VolumeTest, SeekMovesForwardToThePartHoldingTheOffset) {
    // With 40 and 20, the parts are 0..40 in the package, then 40..60, 60..80 and 80..100 in
    // volumes 1 to 3.
    Bytes payload = payloadBytes(100);
    struct Case {
        uint32_t offset;
        int32_t volume;
        uint32_t filePosition;
    } cases[] = {
        {40, 1, 4},         // exactly the end of part 0: volume 1's first data byte
        {45, 1, 9},
        {60, 2, 4},         // two parts ahead of part 0
        {99, 3, 4 + 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        restart();
        makeSet(payload, 40, 20);
        ASSERT_TRUE(openPayload());
        ASSERT_TRUE(seekPayload(c.offset));
        EXPECT_EQ(updater.volumeNumber, c.volume);
        EXPECT_EQ(updater.volumePath, volumeName(c.volume));
        EXPECT_EQ(tellFile(updater.volumeHandle), c.filePosition);
        // partOffset is where the open part starts, for example 40 for volume 1.
        EXPECT_EQ(updater.partOffset, partEnd(c.volume - 1));
        // Bytes left in the open part; offset 45 in volume 1 leaves 60 - 45 = 15.
        EXPECT_EQ(updater.volumeRemaining, partEnd(c.volume) - c.offset);
        EXPECT_EQ(read(1), slice(payload, c.offset, 1));
    }
}

TEST_F(VolumeTest, SeekPastAPartReadsOnlyItsLengthField) {
    Bytes payload = payloadBytes(90);
    // The parts are 0..30, 30..60 and 60..90.
    makeSet(payload, 30, 30);
    // Volume 1 keeps its length field but loses its data: skipping it must
    // not need the data.
    Bytes lengthOnly = volumeFile(parts[1]);
    lengthOnly.resize(4);
    writeFile(volumeFileOf(1), lengthOnly);
    ASSERT_TRUE(openPayload());
    // Offset 65 lies in part 2, five bytes in, so the seek has to pass volume 1 with only its
    // length field.
    ASSERT_TRUE(seekPayload(65));
    EXPECT_EQ(updater.volumeNumber, 2);
    EXPECT_EQ(read(25), slice(payload, 65, 25));
}

TEST_F(VolumeTest, OffsetInAPartAlreadyLeftFailsWithoutGoingBack) {
    // Two parts: 0..30 in the package and 30..60 in volume 1.
    makeSet(payloadBytes(60), 30, 30);
    ASSERT_TRUE(openPayload());
    // Opens volume 1. Part 0's file is no longer the open one after this.
    ASSERT_TRUE(seekPayload(35));
    for (uint32_t offset : {29u, 0u}) {
        SCOPED_TRACE(offset);
        updater.resultMessage = 0;
        EXPECT_FALSE(seekPayload(offset));
        // A backward seek into an earlier part fails with 20 and names the open volume. The volume
        // number stays where it was.
        EXPECT_EQ(updater.resultMessage, 20);
        EXPECT_EQ(updater.messageArg, volumeName(1));
        EXPECT_EQ(updater.volumeNumber, 1);
    }
    // A failed backward seek leaves volume 1 usable for offsets inside it.
    EXPECT_TRUE(seekPayload(59)) << "the part now open is still read";
    EXPECT_EQ(read(1), slice(payloadBytes(60), 59, 1));
}

TEST_F(VolumeTest, PartReachingPast4GiBIsAddressedWithoutWrapping) {
    // The part now open is volume 3, the last of the payload offsets: its
    // end, partOffset + payloadLength, lies past 4 GiB.
    Bytes data = payloadBytes(0x200);
    // BIG.D04 is written but must never be opened, which shows the reader does not move on past
    // the last part.
    writeFile(folder.file("BIG.D03"), volumeFile(data));
    writeFile(folder.file("BIG.D04"), volumeFile(Bytes(16, 0xEE)));
    copyText(updater.volumePath, windowsForm(folder.file("BIG.D03")).c_str(), PATH_CAPACITY);
    updater.volumeNumber = 3;
    updater.volumeHandle = openExisting(updater.volumePath, 0);
    // The part runs from 0xFFFFFF00 for 0x200 bytes, so its end, 0x1_0000_0100, does not fit in 32
    // bits.
    updater.partOffset = 0xFFFFFF00u;
    updater.payloadLength = 0x200;
    updater.volumeRemaining = 0x200;

    ASSERT_TRUE(seekPayload(0xFFFFFFF0u));
    // The offset is 0xF0 bytes into the part, placed behind the 4-byte length field.
    EXPECT_EQ(tellFile(updater.volumeHandle), 4u + 0xF0);
    // 0x200 - 0xF0 = 0x110 bytes are left.
    EXPECT_EQ(updater.volumeRemaining, 0x110u);
    // Running off its end: no payload offset can name a further part.
    EXPECT_EQ(read(0x120, 1), slice(data, 0xF0, 0x110));
    EXPECT_EQ(updater.volumeNumber, 3);
    EXPECT_EQ(updater.volumeHandle, NO_FILE);
}

// ---------------------------------------------------------------------------
// Reading across parts

TEST_F(VolumeTest, ReadRunningIntoThePartEndGoesOnInTheNextVolume) {
    Bytes payload = payloadBytes(100);
    // The parts are 40, 25, 25 and 10 bytes: 0..40, 40..65, 65..90 and 90..100.
    makeSet(payload, 40, 25);
    ASSERT_TRUE(openPayload());
    ASSERT_TRUE(seekPayload(37));
    // The first 3 bytes come from part 0 and the next 7 from volume 1, which leaves 25 - 7 = 18
    // there.
    EXPECT_EQ(read(10), slice(payload, 37, 10));
    EXPECT_EQ(updater.volumeNumber, 1);
    EXPECT_EQ(updater.volumePath, volumeName(1));
    EXPECT_EQ(updater.volumeRemaining, 25u - 7);

    // The rest, in requests that straddle every later boundary.
    EXPECT_EQ(readAll(53, 7), slice(payload, 47, 53));
    EXPECT_EQ(updater.volumeNumber, 3);
    EXPECT_EQ(updater.volumeRemaining, 0u);
}

TEST_F(VolumeTest, VolumeNamesReplaceTheLastExtensionOfTheFileName) {
    struct Case {
        const char* package;        // relative to the test's folder
        int32_t fromVolume;         // the part now open
        const char* fromName;
        const char* expected;
    } cases[] = {
        {"DISK.EXE", 0, "DISK.EXE", "DISK.D01"},
        {"UPD.V2/DISK", 0, "UPD.V2/DISK", "UPD.V2/DISK.D01"},   // full stop in a folder name
        {"DISK.EXE", 9, "DISK.D09", "DISK.D10"},
        {"DISK.EXE", 99, "DISK.D99", "DISK.D100"},
    };
    std::filesystem::create_directory(folder.file("UPD.V2"));
    Bytes data = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        restart();
        writeFile(folder.file(c.expected), volumeFile(data));
        copyText(updater.volumePath, windowsForm(folder.file(c.fromName)).c_str(), PATH_CAPACITY);
        updater.volumeNumber = c.fromVolume;
        // partOffset is set to 1000 and payloadLength to 5. The next part should then start at
        // 1005 and take its length, 3, from the new file's field.
        updater.partOffset = 1000;
        updater.payloadLength = 5;
        // nextVolume is called directly. It opens the file named for volumeNumber + 1 and stores
        // the handle in updater.volumeHandle.
        FileHandle handle = nextVolume();
        ASSERT_NE(handle, NO_FILE);
        EXPECT_EQ(handle, updater.volumeHandle);
        EXPECT_EQ(updater.volumePath, windowsForm(folder.file(c.expected)));
        EXPECT_EQ(updater.volumeNumber, c.fromVolume + 1);
        EXPECT_EQ(updater.partOffset, 1005u);
        EXPECT_EQ(updater.payloadLength, 3u);
        EXPECT_EQ(updater.volumeRemaining, 3u);
        std::filesystem::remove(folder.file(c.expected));
    }
}

TEST_F(VolumeTest, PartFileLengthDifferingFromItsFieldIsReadToTheFileEnd) {
    // Volume 1 says 20 bytes; its file holds `held` of them (or more).
    Bytes payload = payloadBytes(90);
    for (size_t held : {10u, 27u}) {
        SCOPED_TRACE(held);
        restart();
        // The parts are 30, 20, 20 and 20 bytes, and volume 1's length field says 20.
        makeSet(payload, 30, 20);
        Bytes damaged = volumeFile(parts[1]);
        // The file is cut to 10 data bytes, or padded with 0xEE to 27.
        damaged.resize(4 + held, 0xEE);
        writeFile(volumeFileOf(1), damaged);
        ASSERT_TRUE(openPayload());

        Bytes expected = parts[0];
        // The reader takes what volume 1's file holds up to its end, not the 20 bytes its field
        // names.
        expected.insert(expected.end(), damaged.begin() + 4, damaged.end());
        expected.insert(expected.end(), parts[2].begin(), parts[2].end());
        expected.insert(expected.end(), parts[3].begin(), parts[3].end());
        EXPECT_EQ(readAll(static_cast<uint32_t>(expected.size()), 8), expected);
        EXPECT_EQ(updater.volumeNumber, 3);
        // 30 + 20 + 20 = 70: the start of part 3 is counted by the fields, not by what the files
        // held.
        EXPECT_EQ(updater.partOffset, 70u) << "offsets still go by the length fields";
    }
}

// ---------------------------------------------------------------------------
// Missing volumes

TEST_F(VolumeTest, MissingVolumeOutsideTheTemporaryCopyFailsWithoutAsking) {
    Bytes payload = payloadBytes(60);
    // Two parts of 30 bytes, with deleteSelf left at 0.
    makeSet(payload, 30, 30);
    removeVolume(1);
    ASSERT_TRUE(openPayload());
    ASSERT_TRUE(seekPayload(25));
    // Offset 25 leaves 5 bytes in part 0. Those arrive, then the missing volume 1 makes the call
    // return 1.
    EXPECT_EQ(read(10, 1), slice(payload, 25, 5)) << "the bytes before the end still arrive";
    EXPECT_EQ(updater.volumeHandle, NO_FILE);
    EXPECT_EQ(read(10, 1), Bytes()) << "the reader stays closed";

    restart();
    makeSet(payload, 30, 30);
    removeVolume(1);
    ASSERT_TRUE(openPayload());
    // A seek straight into the missing part fails with 20 and shows no prompt.
    EXPECT_FALSE(seekPayload(30));
    EXPECT_EQ(updater.resultMessage, 20);
    EXPECT_EQ(updater.messageArg, volumeName(1));
    EXPECT_TRUE(scriptedUi.messages.empty());
}

TEST_F(VolumeTest, MissingVolumeInTheTemporaryCopyAsksUntilItComesOrTheUserGivesUp) {
    const std::string insert = "Insert disk 2, then press OK.";   // volume 1 is on disk 2
    const uint32_t ASK = BOX_OK_CANCEL | BOX_ICON_INFORMATION;
    const uint32_t CONFIRM = BOX_YES_NO | BOX_ICON_QUESTION;
    const uint32_t NOTICE = BOX_ICON_INFORMATION;
    struct Case {
        const char* name;
        std::vector<int> answers;
        // The handler writes volume 1 back when the message count equals this number, so a retry
        // after that message finds the file. The value 0 never matches, because a message is
        // always counted by then.
        size_t appearsAtMessage;    // the volume is back when this message shows; 0 = never
        std::vector<std::string> texts;
        std::vector<uint32_t> types;
        bool found;
    } cases[] = {
        {"OK tries again", {ANSWER_OK, ANSWER_OK}, 2, {insert, insert}, {ASK, ASK}, true},
        {"Cancel then No tries again", {ANSWER_CANCEL, ANSWER_NO}, 2, {insert, CONFIRM_CANCEL}, {ASK, CONFIRM}, true},
        {"Cancel then Yes gives up", {ANSWER_CANCEL, ANSWER_YES}, 0, {insert, CONFIRM_CANCEL, CANCELLED},
         {ASK, CONFIRM, NOTICE}, false},
    };
    Bytes payload = payloadBytes(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        makeSet(payload, 30, 30);
        removeVolume(1);
        // deleteSelf set to 1 is what makes a missing volume bring up the disk prompt instead of
        // failing at once.
        updater.deleteSelf = 1;
        scriptedUi.answers.assign(c.answers.begin(), c.answers.end());
        whenAsked([&] {
            if (scriptedUi.messages.size() == c.appearsAtMessage) writeVolume(1);
        });
        ASSERT_TRUE(openPayload());

        // Offset 40 lies 10 bytes into volume 1, the missing one.
        EXPECT_EQ(seekPayload(40), c.found);
        EXPECT_EQ(messageTexts(), c.texts);
        EXPECT_EQ(messageTypes(), c.types);
        if (c.found) {
            EXPECT_EQ(read(20), slice(payload, 40, 20));
            EXPECT_EQ(updater.diskRefused, 0u);
        } else {
            EXPECT_EQ(updater.resultMessage, 17);
            EXPECT_EQ(updater.diskRefused, 1u);
            EXPECT_EQ(updater.volumeHandle, NO_FILE);
        }
    }
}

TEST_F(VolumeTest, DiskPromptIsCutToItsBuffer) {
    // The prompt formats to 190 + 18 = 208 characters.
    makeSet(payloadBytes(60), 30, 30, "DISK.EXE", std::string(190, 'x') + " disk %d of the set");
    removeVolume(1);
    updater.deleteSelf = 1;
    scriptedUi.answers = {ANSWER_CANCEL, ANSWER_YES};
    ASSERT_TRUE(openPayload());
    EXPECT_FALSE(seekPayload(30));
    ASSERT_FALSE(scriptedUi.messages.empty());
    std::string whole = std::string(190, 'x') + " disk 2 of the set";
    // Only the first 199 characters reach the message box.
    EXPECT_EQ(scriptedUi.messages[0].text, whole.substr(0, 199));
}

TEST_F(VolumeTest, UnreadableLengthFieldCountsAsAMissingVolume) {
    Bytes payload = payloadBytes(60);
    for (uint32_t deleteSelf : {0u, 1u}) {
        SCOPED_TRACE(deleteSelf);
        restart();
        makeSet(payload, 30, 30);
        // Two bytes cannot hold the 4-byte length field.
        writeFile(volumeFileOf(1), Bytes{30, 0});
        updater.deleteSelf = deleteSelf;
        // The first prompt writes the complete volume, so a retry succeeds when prompts are
        // allowed.
        whenAsked([&] { writeVolume(1); });
        ASSERT_TRUE(openPayload());
        if (deleteSelf) {
            ASSERT_TRUE(seekPayload(30));
            EXPECT_EQ(messageTexts(), std::vector<std::string>{"Insert disk 2, then press OK."});
            EXPECT_EQ(read(30), slice(payload, 30, 30));
        } else {
            EXPECT_FALSE(seekPayload(30));
            EXPECT_EQ(updater.resultMessage, 20);
            EXPECT_EQ(updater.messageArg, volumeName(1));
            EXPECT_TRUE(scriptedUi.messages.empty());
        }
    }
}

TEST_F(VolumeTest, ReadStoppedInsideAPartGoesOnAtTheSameByteOnceTheDiskIsBack) {
    // The disk is taken out while part k is being read: the open file ends
    // early (cut in place, then gone from its folder). The prompt asks for
    // disk k + 1; the file returns before OK.
    Bytes payload = payloadBytes(120);
    for (uint32_t k : {0u, 1u}) {
        SCOPED_TRACE(k);
        restart();
        // Three parts of 40 bytes each.
        makeSet(payload, 40, 40);
        // Part 0 lives in the package, so k = 0 cuts the package file itself.
        std::string path = k == 0 ? packageFile : volumeFileOf(k);
        Bytes whole = readFile(path);
        updater.deleteSelf = 1;
        ASSERT_TRUE(openPayload());
        // The offset 5 bytes into part k.
        uint32_t start = partEnd(k) - 40 + 5;
        ASSERT_TRUE(seekPayload(start));
        ASSERT_EQ(updater.volumeNumber, static_cast<int32_t>(k));

        // The cut assumes the part's 40 bytes are the file's last. Keeping 15 of them leaves 10
        // past the position.
        std::filesystem::resize_file(path, whole.size() - 40 + 15);   // 10 bytes left after the position
        std::filesystem::remove(path);
        whenAsked([&] { writeFile(path, whole); });
        // The call has to deliver all 30 bytes: 10 before the cut, then 20 more once the file is
        // back. Reading resumes at byte 15 of the part.
        EXPECT_EQ(read(30), slice(payload, start, 30));
        EXPECT_EQ(messageTexts(), std::vector<std::string>{"Insert disk " + std::to_string(k + 1) + ", then press OK."});
        EXPECT_EQ(updater.volumeNumber, static_cast<int32_t>(k));
        // 40 - 5 - 30 = 5 bytes are left in part k.
        EXPECT_EQ(updater.volumeRemaining, 40u - 35);
        EXPECT_EQ(read(15), slice(payload, start + 30, 15)) << "and on into the next part";
    }
}

// ---------------------------------------------------------------------------
// The decompressor's volume mode, and closing

TEST_F(VolumeTest, CompressedStreamSpanningThreeVolumesUnpacksThroughTheReader) {
    Bytes data;
    Bytes noise = payloadBytes(15000);
    // Noise slices run up to 199 * 70 + 150 = 14080 bytes, which stays inside the 15000 made.
    for (int i = 0; i < 200; ++i) {
        std::string line = "line " + std::to_string(i * i) + " of the new contents\n";
        data.insert(data.end(), line.begin(), line.end());
        data.insert(data.end(), noise.begin() + i * 70, noise.begin() + i * 70 + 150);
    }
    Bytes stream = compressStream(data, 6);
    // More than two 4096-byte refills, so the decompressor reads more than once through the volume
    // reader.
    ASSERT_GT(stream.size(), 4096u * 2) << "the stream needs several refills";
    Bytes payload = payloadBytes(100);   // another item before the stream
    payload.insert(payload.end(), stream.begin(), stream.end());
    // Part 0 is 100 + third bytes and each volume third + 1. The stream's remaining 2 * third + r
    // bytes, with r below 3, fill exactly two volumes, which gives three parts.
    uint32_t third = static_cast<uint32_t>(stream.size() / 3);

    for (bool diskMissing : {false, true}) {
        SCOPED_TRACE(diskMissing ? "the last disk comes on request" : "every volume present");
        restart();
        makeSet(payload, 100 + third, third + 1);
        ASSERT_EQ(parts.size(), 3u);
        if (diskMissing) {
            removeVolume(2);
            updater.deleteSelf = 1;
            whenAsked([&] { writeVolume(2); });
        }
        // Sends the decompressor's reads through readPayload, so they cross volumes and prompt the
        // way seeks do.
        payloadReader = readPayload;
        ASSERT_TRUE(openPayload());
        // The stream starts after the 100-byte item that comes before it.
        ASSERT_TRUE(seekPayload(100));
        Bytes out(data.size());
        EXPECT_TRUE(inflateToMemory(out.data(), static_cast<uint32_t>(out.size()), updater.volumeHandle,
                                    static_cast<uint32_t>(stream.size())));
        EXPECT_EQ(out, data);
        EXPECT_EQ(updater.volumeNumber, 2);
        // Volume 2 comes back from the first prompt, so exactly one message appears.
        EXPECT_EQ(scriptedUi.messages.size(), diskMissing ? 1u : 0u);
        closePayload();
    }
}

TEST_F(VolumeTest, ClosingGoesToTheFinishPageOnlyInTheWizard) {
    for (uint16_t startPage : {uint16_t(START_PAGE_WIZARD), uint16_t(3)}) {
        SCOPED_TRACE(startPage);
        restart();
        makeSet(payloadBytes(10), 10, 10);
        updater.startPage = startPage;
        ASSERT_TRUE(openPayload());
        closePayload();
        EXPECT_EQ(updater.volumeHandle, NO_FILE);
        EXPECT_EQ(updater.payloadOpen, 0u);
        // Only the wizard start page jumps to page 5 when the payload is closed; start page 3
        // jumps nowhere.
        EXPECT_EQ(scriptedUi.jumpedTo, startPage == START_PAGE_WIZARD ? std::vector<int32_t>{5} : std::vector<int32_t>{});
    }
}

// ---------------------------------------------------------------------------
// The builder's side

TEST(VolumeWriterTest, SplitFillsPartZeroThenWholeVolumes) {
    struct Case {
        size_t size;
        uint32_t first, volume;
        std::vector<size_t> parts;
    } cases[] = {
        {0, 10, 10, {0}},
        {10, 10, 4, {10}},
        {11, 10, 4, {10, 1}},
        {19, 10, 4, {10, 4, 4, 1}},
        {8, 0, 4, {0, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes payload = payloadBytes(c.size);
        std::vector<Bytes> parts = splitPayload(payload, c.first, c.volume);
        std::vector<size_t> sizes;
        Bytes joined;
        for (const Bytes& p : parts) {
            sizes.push_back(p.size());
            joined.insert(joined.end(), p.begin(), p.end());
        }
        EXPECT_EQ(sizes, c.parts);
        EXPECT_EQ(joined, payload);
    }
    // A volume size of 0 is rejected only when bytes would be left over after part 0.
    EXPECT_THROW(splitPayload(Bytes(5), 4, 0), std::invalid_argument);
    // Everything fits in part 0, so a volume size of 0 is never used.
    EXPECT_EQ(splitPayload(Bytes(4), 4, 0).size(), 1u);
}

TEST(VolumeWriterTest, NamesAndFilesMatchWhatTheUpdaterReads) {
    struct Case {
        const char* package;
        uint32_t k;
        const char* expected;
    } cases[] = {
        {"C:\\UPD\\DISK.EXE", 1, "C:\\UPD\\DISK.D01"},
        {"C:\\UPD.V2\\DISK", 1, "C:\\UPD.V2\\DISK.D01"},
        {"/tmp/upd.v2/disk", 2, "/tmp/upd.v2/disk.D02"},
        {"DISK.EXE", 100, "DISK.D100"},
        {"A.B.C", 7, "A.B.D07"},
    };
    for (const Case& c : cases) EXPECT_EQ(volumeFileName(c.package, c.k), c.expected) << c.package;

    EXPECT_EQ(volumeFile(Bytes{9, 8, 7}), (Bytes{3, 0, 0, 0, 9, 8, 7}));
    EXPECT_EQ(volumeFile(Bytes(0x10203, 1)).size(), 4u + 0x10203);
    // The length field is little-endian: 0x10203 is stored as 3, 2, 1, 0.
    EXPECT_EQ(slice(volumeFile(Bytes(0x10203, 1)), 0, 4), (Bytes{3, 2, 1, 0}));
}

}  // namespace
