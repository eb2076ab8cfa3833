// Names in code page 932 through the whole engine, on both builds (natively
// with the POSIX backend set to 932, under Wine in the suite's Japanese
// run): an update installs app.exe and ソフト\a.txt below an application
// folder whose name ends in 表. Each of these names has a character whose
// second byte is 5C, the backslash's code; walked a byte at a time, the
// folder got no separator (app.exe landed beside it as App表app.exe) and
// ソフト split into a part and a half.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fileio.h"
#include "platform/platform.h"
#include "platform/state.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/packagewriter.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/common/codepage932.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"

namespace {

// Through the updater's own file operations: the test's library would
// convert names with a code page of its own.
Bytes readThrough(const std::string& path) {
    FileHandle file = openExisting(path.c_str(), 0);
    if (file == NO_FILE) return {};
    Bytes bytes(fileSize(file));
    if (!bytes.empty() && readExact(file, bytes.data(), static_cast<uint32_t>(bytes.size())) != READ_OK) bytes.clear();
    closeFile(file);
    return bytes;
}

// An update that installs each file whole when it is missing.
Bytes installingPackage(const std::vector<std::pair<std::string, Bytes>>& files) {
    std::vector<EntryPlan> entries;
    PackageWriter writer;
    writer.encode = storeStream;
    Bytes payload;
    for (const auto& [name, contents] : files) {
        Bytes stream = storeStream(contents);
        EntryPlan plan;
        plan.relativePath = name;
        plan.missingAction = MISSING_INSTALL;
        plan.fullContents = true;
        plan.newSize = static_cast<uint32_t>(contents.size());
        plan.newChecksum = checksumBytes(contents);
        plan.knownVersions = {{0, 0, static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(stream.size())}};
        entries.push_back(plan);
        payload.insert(payload.end(), stream.begin(), stream.end());
    }
    writer.addBody(TAG_CATALOGUE, writeCatalogue(entries), true);
    writer.addPayload(payload);
    return writer.finish({});
}

struct DoubleByteNames : CodePage932Test {
    // The engine enters the folders it makes; Windows removes no folder
    // that is a process's current one.
    std::filesystem::path savedFolder = std::filesystem::current_path();
    TempFolder folder;
    void TearDown() override {
        releasePackage();
        if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
        std::filesystem::current_path(savedFolder);
        CodePage932Test::TearDown();
    }
};

TEST_F(DoubleByteNames, InstallBelowAFolderEndingInAKanji) {
    const std::string app = folder.path + "\\App" + HYO;
    ASSERT_TRUE(createFolder(app.c_str()));
    const Bytes program = {'p', 'r', 'o', 'g'}, text = {'t', 'e', 'x', 't'};
    const std::string update = folder.file("update.exe");
    writeFile(update, installingPackage({{"app.exe", program}, {SOFUTO + "\\a.txt", text}}));

    resetUpdaterState();
    resetScriptedUi();
    copyText(updater.modulePath, update.c_str(), PATH_CAPACITY);
    ASSERT_TRUE(loadPackage());
    copyText(updater.targetDir, app.c_str(), PATH_CAPACITY);
    ASSERT_EQ(scanInstalledFiles(), uint32_t(SCAN_WORK_TO_DO));
    ASSERT_TRUE(openPayload());
    while (runUpdateStep(nullptr)) {
    }
    closePayload();
    EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;

    EXPECT_EQ(readThrough(app + "\\app.exe"), program);
    EXPECT_EQ(readThrough(app + "\\" + SOFUTO + "\\a.txt"), text);
    EXPECT_EQ(fileAttributes((app + "app.exe").c_str()), uint32_t(NO_ATTRIBUTES));
    EXPECT_EQ(fileAttributes((app + SOFUTO).c_str()), uint32_t(NO_ATTRIBUTES));
    ASSERT_EQ(scriptedUi.rows.size(), 2u);
    for (const ResultRow& row : scriptedUi.rows) EXPECT_EQ(row.status, uint32_t(STATUS_CREATED)) << row.path;
}

}  // namespace
