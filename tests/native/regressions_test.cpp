// Damaged inputs that once made the updater or the builder misbehave, kept
// in tests/regressions (see the README there) and replayed here: each must
// end with a clear refusal, no large allocation and no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "builder/write/cataloguewriter.h"
#include "builder/inspect.h"
#include "builder/diff/patchwriter.h"
#include "builder/write/volumewriter.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

namespace fs = std::filesystem;

// No damaged input may make the updater ask for more than this.
const uint32_t SMALL_REQUEST = 1 << 20;

// Collects the files directly inside REGRESSIONS_DIR whose extension, dot included, matches. The
// list is sorted because directory_iterator yields entries in no set order, so the cases replay in
// the same order on every run.
std::vector<fs::path> regressionFiles(const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(REGRESSIONS_DIR))
        if (item.path().extension() == extension) found.push_back(item.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The global updater state, the scripted UI and the fault settings are reset before each test.
// Patch buffers, the package and the volume handle are released after it, so one damaged input
// cannot carry over into the next test.
struct RegressionTest : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        resetUpdaterState();
        resetScriptedUi();
        posixFaults = PosixFaults();
    }
    void TearDown() override {
        releasePatchBuffers();
        releasePackage();
        if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
        // Marking the handle closed keeps a later TearDown or test from closing it a second time.
        updater.volumeHandle = NO_FILE;
        posixFaults = PosixFaults();
    }
};

// A .pkg file holds the bytes behind the 65536-byte program image.
TEST_F(RegressionTest, DamagedPackagesAreRefusedByTheLoaderAndByInspect) {
    std::vector<fs::path> packages = regressionFiles(".pkg");
    // An empty folder would let the loop pass without checking anything.
    ASSERT_FALSE(packages.empty());
    for (const fs::path& package : packages) {
        SCOPED_TRACE(package.filename().string());
        std::string update = folder.file("update.exe");
        // Zero bytes fill the program image, so the damaged bytes sit exactly where the package
        // begins.
        writeFile(update, concat({Bytes(IMAGE_LENGTH, 0), readFile(package.string())}));

        releasePackage();
        resetUpdaterState();
        // Each package is loaded from a clean state, and the largest request is measured from zero
        // for this load alone.
        posixFaults.largestRequest = 0;
        copyText(updater.modulePath, windowsForm(update).c_str(), PATH_CAPACITY);
        EXPECT_FALSE(loadPackage());
        EXPECT_LT(posixFaults.largestRequest, SMALL_REQUEST);

        std::ostringstream out, err;
        // inspectPackage must return 1 and write the refusal to err, the same outcome the
        // command-line run below must give.
        EXPECT_EQ(inspectPackage(update, out, err), 1);
        EXPECT_NE(err.str().find("the package is damaged"), std::string::npos) << err.str();
        // The tool itself, as a vendor runs it: a message and exit 1.
        CommandRun tool = runCommand(std::string(ZORVAT_PATH) + " inspect " + update);
        EXPECT_EQ(tool.exitCode, 1) << tool.output;
        EXPECT_NE(tool.output.find("the package is damaged"), std::string::npos) << tool.output;
    }
}

// An .item file is a patch item as it stands in the payload.
TEST_F(RegressionTest, DamagedPatchItemsAreRefusedBeforeAnyAllocation) {
    std::vector<fs::path> items = regressionFiles(".item");
    ASSERT_FALSE(items.empty());
    for (const fs::path& item : items) {
        // Each item is applied twice: once with a stated new size of 1000 and once with
        // NEW_SIZE_UNKNOWN.
        for (uint32_t newSize : {uint32_t(1000), NEW_SIZE_UNKNOWN}) {
            SCOPED_TRACE(item.filename().string() + " new size " + std::to_string(newSize));
            std::string package = folder.file("update.exe");
            // The 37 bytes of lead keep the payload from starting at offset 0, and payloadStart
            // records that offset.
            const Bytes lead(37, 0x5A);
            const Bytes part = readFile(item.string());
            writeFile(package, concat({lead, volumeFile(part)}));
            resetUpdaterState();
            copyText(updater.modulePath, windowsForm(package).c_str(), PATH_CAPACITY);
            updater.payloadStart = static_cast<uint32_t>(lead.size());
            updater.payloadLength = updater.volumeRemaining = static_cast<uint32_t>(part.size());
            // The volume itself must open, since the damage lies in the item read from it.
            ASSERT_TRUE(openPayload());

            EntryPlan plan;
            plan.relativePath = "file.bin";
            plan.newSize = newSize;
            Bytes catalogue = writeCatalogue({plan});
            // Entries begin 4 bytes into the written catalogue, and the test uses its single entry
            // directly.
            FileEntry* entry = reinterpret_cast<FileEntry*>(catalogue.data() + 4);
            std::string oldPath = folder.file("old.bin"), newPath = folder.file("new.tmp");
            writeFile(oldPath, Bytes(100, 'o'));
            copyText(updater.destPath, windowsForm(oldPath).c_str(), PATH_CAPACITY);
            copyText(updater.tempPath, windowsForm(newPath).c_str(), PATH_CAPACITY);
            FileHandle oldFile = openExisting(updater.destPath, 0);
            FileHandle temporary = createAlways(updater.tempPath);
            posixFaults.largestRequest = 0;
            applyPatch(entry, oldFile, temporary, 0, 0);
            closeFile(oldFile);
            closeFile(temporary);
            // The expected result is message 20 with the package's path as its argument, whatever
            // new size was planned.
            EXPECT_EQ(updater.resultMessage, 20);
            EXPECT_EQ(std::string(updater.messageArg), windowsForm(package));
            EXPECT_LT(posixFaults.largestRequest, SMALL_REQUEST);
            // Buffers and the volume handle are released inside the loop because each item is
            // applied twice.
            releasePatchBuffers();
            closeFile(updater.volumeHandle);
            updater.volumeHandle = NO_FILE;
        }
    }
}

}  // namespace
