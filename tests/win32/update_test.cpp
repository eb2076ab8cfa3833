// The update engine on real files in the Wine drive: the whole scenario
// across three volumes, a file held open by another program, a read-only
// file (also as an unprivileged user, scripts/wine-unprivileged.sh), a
// volume file that vanishes in the middle of an update, and a disk that
// fills up at several points.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/state.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/packagewriter.h"
#include "builder/write/volumewriter.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scenario.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/win32/driver.h"

namespace {

const Scenario& scenario() {
    static Scenario made = makeScenario(rawPatchItem);
    return made;
}

struct WineUpdateTest : ::testing::Test {
    TempFolder folder;
    std::string root = folder.path;
    Scenario s = scenario();

    void TearDown() override {
        releasePatchBuffers();
        releasePackage();
        if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
        SetCurrentDirectoryA("C:\\");
    }
    std::string app() const { return root + "\\App"; }
    std::string moved() const { return root + "\\Moved"; }
    std::string update() const { return folder.path + "\\update.exe"; }   // always on C:

    void prepare() {
        installOldVersion(s, app(), moved());
        writeFile(update(), s.package);
        for (size_t k = 0; k < s.volumes.size(); ++k)
            writeFile(volumeFileName(update(), static_cast<uint32_t>(k + 1)), s.volumes[k]);
    }
    uint32_t loadAndScan() {
        releasePackage();
        resetUpdaterState();
        resetScriptedUi();
        copyText(updater.modulePath, update().c_str(), PATH_CAPACITY);
        EXPECT_TRUE(loadPackage());
        copyText(updater.targetDir, app().c_str(), PATH_CAPACITY);
        scriptedUi.alternateFolders = {moved()};
        return scanInstalledFiles();
    }
    // Runs every step; beforeStep(n), when given, runs before the n-th call:
    // call 0 plans the batch, call k + 1 writes the k-th entry with work
    // (0: app.exe, 1: readme.txt, 2: extra.dll, 3: obsolete.txt, 4:
    // config.bin, 5: moved.dll), then the batch is flushed and committed.
    void runSteps(const std::function<void(int)>& beforeStep = {}) {
        ASSERT_TRUE(openPayload());
        for (int step = 0;; ++step) {
            if (beforeStep) beforeStep(step);
            if (!runUpdateStep(nullptr)) break;
        }
        closePayload();
    }
    // runSteps while another program holds path open (reading, sharing
    // reading), as a running program holds its own files.
    void runStepsWhileHeld(const std::string& path) {
        RunningProgram holder;
        ASSERT_TRUE(startProgram("\"" + windowsPathOf(HOLDFILE_POSIX_PATH) + "\" \"" + path + "\" 20000", holder));
        for (int i = 0; i < 200 && !std::filesystem::exists(path + ".held"); ++i) Sleep(25);
        ASSERT_TRUE(std::filesystem::exists(path + ".held"));
        runSteps();
        TerminateProcess(holder.process, 0);
        WaitForSingleObject(holder.process, 5000);
        std::filesystem::remove(path + ".held");
    }
    uint32_t rowStatus(const std::string& path) const {
        for (const ResultRow& row : scriptedUi.rows)
            if (_stricmp(row.path.c_str(), path.c_str()) == 0) return row.status;
        return 0;
    }
    // Every file of the installation is its old or its new version, byte for
    // byte, and the one the results list says: new when a row says replaced
    // or created, gone when it says deleted, old (or still missing) without
    // a row. The moved copy is never touched.
    void expectEachFileOldOrNew() {
        std::set<std::string> paths;
        for (const auto& [path, contents] : s.oldFiles) paths.insert(path);
        for (const auto& [path, contents] : s.newFiles) paths.insert(path);
        for (const std::string& relative : paths) {
            std::string path = app() + "\\" + relative;
            uint32_t status = rowStatus(path);
            bool there = std::filesystem::exists(path);
            if (status == STATUS_REPLACED || status == STATUS_CREATED) {
                EXPECT_TRUE(there && installed(relative) == expectedAfterUpdate(s, relative)) << relative;
            } else if (status == STATUS_DELETED) {
                EXPECT_FALSE(there) << relative;
            } else if (s.oldFiles.count(relative)) {
                EXPECT_TRUE(there && installed(relative) == s.oldFiles.at(relative)) << relative;
            } else {
                EXPECT_FALSE(there) << relative;
            }
        }
        EXPECT_EQ(readFile(moved() + "\\Old\\moved.dll"), s.movedFiles.at("moved.dll"));
        EXPECT_FALSE(temporaryFilesLeft());
    }
    Bytes installed(const std::string& relative) { return readFile(app() + "\\" + relative); }
    bool temporaryFilesLeft() {
        for (const auto& item : std::filesystem::recursive_directory_iterator(root))
            if (item.path().filename().string().find(".$$") != std::string::npos ||
                item.path().extension() == ".JNL")
                return true;
        return false;
    }
};

TEST_F(WineUpdateTest, WholeUpdateOnTheWineDriveThenNothingLeftToDo) {
    prepare();
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    runSteps();
    EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;
    for (const auto& [path, contents] : s.newFiles) EXPECT_EQ(installed(path), expectedAfterUpdate(s, path)) << path;
    EXPECT_FALSE(std::filesystem::exists(app() + "\\obsolete.txt"));
    EXPECT_EQ(readFile(moved() + "\\Old\\moved.dll"), s.movedFiles.at("moved.dll"));
    EXPECT_FALSE(temporaryFilesLeft());
    std::vector<uint32_t> statuses;
    for (const ResultRow& row : scriptedUi.rows) statuses.push_back(row.status);
    EXPECT_EQ(statuses, (std::vector<uint32_t>{STATUS_REPLACED, STATUS_REPLACED, STATUS_CREATED, STATUS_DELETED,
                                                 STATUS_REPLACED, STATUS_REPLACED}));

    // app.exe got its stored last write time.
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA((app() + "\\app.exe").c_str(), GetFileExInfoStandard, &data));
    uint64_t written = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, 133000000000000000ull);

    EXPECT_EQ(loadAndScan(), uint32_t(SCAN_NOTHING_TO_DO));
}

// A file another program holds open is not replaced (row 29) and the
// update goes on. Read-only too, its attribute is cleared for the delete,
// which fails: it keeps its contents and gets its attribute back.
TEST_F(WineUpdateTest, AFileHeldByAnotherProgramIsNotReplaced) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        SetCurrentDirectoryA("C:\\");   // the update leaves it in a folder it made
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        prepare();
        std::string held = app() + "\\app.exe";
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
        runStepsWhileHeld(held);
        EXPECT_EQ(updater.resultMessage, 0);
        ASSERT_FALSE(scriptedUi.rows.empty());
        EXPECT_EQ(scriptedUi.rows[0].status, uint32_t(STATUS_REPLACE_FAILED));
        EXPECT_EQ(installed("app.exe"), s.oldFiles.at("app.exe"));
        EXPECT_EQ(installed("moved.dll"), s.newFiles.at("moved.dll"));   // the update went on
        expectEachFileOldOrNew();
        EXPECT_EQ((GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
        SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// All or nothing: a file that another program holds, met by the commit
// (not left to the next start of Windows: /NORESTARTREPLACE), puts every
// file back (those committed before it get the row "restored") and the run
// ends with 24; nothing of the run is left.
TEST_F(WineUpdateTest, AllOrNothingAHeldFileInTheCommitPutsEveryFileBack) {
    SetCurrentDirectoryA("C:\\");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    prepare();
    std::string held = app() + "\\config.bin";   // committed after app.exe and readme.txt
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    updater.displayFlags |= DISPLAY_ALL_OR_NOTHING;
    updater.noRestartReplace = 1;
    runStepsWhileHeld(held);
    EXPECT_EQ(updater.resultMessage, FAIL_SOME_IN_USE);
    EXPECT_EQ(std::string(updater.messageArg), held);
    EXPECT_TRUE(updater.rolledBack);
    EXPECT_EQ(rowStatus(app() + "\\app.exe"), uint32_t(STATUS_RESTORED));
    for (const auto& [path, contents] : s.oldFiles) EXPECT_EQ(installed(path), contents) << path;
    EXPECT_FALSE(std::filesystem::exists(app() + "\\plugins\\new\\extra.dll"));
    EXPECT_FALSE(temporaryFilesLeft());
}

// All or nothing: a stop after any step (what the progress page does on a
// confirmed Cancel), in the prepare or in the commit, leaves every file
// old and nothing of the run behind, on Windows' own file calls.
TEST_F(WineUpdateTest, AllOrNothingAStopAfterAnyStepLeavesEveryFileOld) {
    int stops = 0;
    for (int stopAt = 1;; ++stopAt) {
        SetCurrentDirectoryA("C:\\");
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        prepare();
        ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
        updater.displayFlags |= DISPLAY_ALL_OR_NOTHING;
        ASSERT_TRUE(openPayload());
        bool more = true;
        for (int step = 0; step < stopAt && more; ++step) more = runUpdateStep(nullptr) != 0;
        if (more) stopUpdate(nullptr);
        closePayload();
        if (!more) break;
        ++stops;
        SCOPED_TRACE("stopped after " + std::to_string(stopAt) + " steps");
        EXPECT_EQ(updater.resultMessage, FAIL_GAVE_UP);
        EXPECT_TRUE(updater.rolledBack);
        for (const auto& [path, contents] : s.oldFiles) EXPECT_EQ(installed(path), contents) << path;
        EXPECT_FALSE(std::filesystem::exists(app() + "\\plugins\\new\\extra.dll"));
        EXPECT_FALSE(temporaryFilesLeft());
    }
    EXPECT_GT(stops, 12);   // the plan, six files prepared, the flush, commits
}

TEST_F(WineUpdateTest, ReadOnlyFileIsReplacedAndStaysReadOnly) {
    prepare();
    std::string path = app() + "\\config.bin";
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    EXPECT_EQ(updater.readOnlyFound, 1u);
    runSteps();
    EXPECT_EQ(updater.resultMessage, 0);
    EXPECT_EQ(installed("config.bin"), expectedAfterUpdate(s, "config.bin"));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A scan that looked for moved.dll below a folder the user named must not
// make a later scan of another installation read its old version there.
TEST_F(WineUpdateTest, AMovedCopySeenByAnEarlierScanIsNotUsedLater) {
    prepare();
    std::string other = root + "\\Other";
    std::filesystem::create_directories(other + "\\Old");
    const Bytes stranger(s.movedFiles.at("moved.dll").size(), 'x');
    writeFile(other + "\\Old\\moved.dll", stranger);
    releasePackage();
    resetUpdaterState();
    resetScriptedUi();
    copyText(updater.modulePath, update().c_str(), PATH_CAPACITY);
    ASSERT_TRUE(loadPackage());
    copyText(updater.targetDir, app().c_str(), PATH_CAPACITY);
    scriptedUi.alternateFolders = {other};
    ASSERT_EQ(scanInstalledFiles(), uint32_t(SCAN_NOT_RECOGNISED));

    std::string second = root + "\\Second";
    installOldVersion(s, second, moved());
    writeFile(second + "\\moved.dll", s.movedFiles.at("moved.dll"));
    copyText(updater.targetDir, second.c_str(), PATH_CAPACITY);
    ASSERT_EQ(scanInstalledFiles(), uint32_t(SCAN_WORK_TO_DO));
    runSteps();
    EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;
    EXPECT_EQ(readFile(second + "\\moved.dll"), s.newFiles.at("moved.dll"));
    EXPECT_EQ(readFile(other + "\\Old\\moved.dll"), stranger);
    EXPECT_FALSE(temporaryFilesLeft());
}

// With a 248-character folder (the longest CreateDirectoryA makes) holding
// keep.ini, a delete entry for keep.ini.old names a path of 261 characters;
// cut to fit, it would be keep.ini. Neither the scan nor an update step run
// without a scan touches anything.
TEST_F(WineUpdateTest, ADestinationThatDoesNotFitIsNeverTouched) {
    std::string deep = root;
    while (deep.size() < 248) {
        deep += "\\" + std::string(std::min<size_t>(100, 248 - deep.size() - 1), 'd');
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr)) << deep;
    }
    ASSERT_EQ(deep.size(), 248u);
    writeFile(deep + "\\keep.ini", Bytes(10, 'k'));
    EntryPlan obsolete;
    obsolete.relativePath = "keep.ini.old";
    obsolete.deleteAction = DELETE_FILE;
    obsolete.unmatchedAction = UNMATCHED_SKIP;
    Bytes catalogue = writeCatalogue({obsolete});
    resetUpdaterState();
    resetScriptedUi();
    updater.firstEntry = reinterpret_cast<FileEntry*>(catalogue.data() + 4);
    updater.entryCount = 1;
    copyText(updater.targetDir, deep.c_str(), PATH_CAPACITY);

    EXPECT_EQ(scanInstalledFiles(), uint32_t(SCAN_PATH_TOO_LONG));
    EXPECT_STREQ(updater.messageArg, "keep.ini.old");
    updater.nextEntry = updater.firstEntry;
    updater.entriesDone = -1;
    int steps = 0;
    while (runUpdateStep(nullptr)) ++steps;
    EXPECT_LE(steps, 1);   // the batch's plan, then the entry's step stops the run
    EXPECT_EQ(updater.resultMessage, FAIL_PATH_TOO_LONG);
    EXPECT_TRUE(scriptedUi.rows.empty());
    EXPECT_EQ(readFile(deep + "\\keep.ini"), Bytes(10, 'k'));
    updater.firstEntry = nullptr;
    updater.entryCount = 0;
}

// An entry named ..\escaped.txt would be installed beside the application's
// folder: the loader refuses the whole package, and nothing is written.
TEST_F(WineUpdateTest, APackageNamingAPathOutsideTheFolderIsRefused) {
    writeFile(update(), escapingPackage(storeStream));
    std::filesystem::create_directories(app());

    resetUpdaterState();
    copyText(updater.modulePath, update().c_str(), PATH_CAPACITY);
    EXPECT_FALSE(loadPackage());
    EXPECT_EQ(updater.catalogueData, nullptr);
    EXPECT_FALSE(std::filesystem::exists(root + "\\escaped.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(app()));
}

// A volume file that vanishes once the update has read part of the payload
// (renamed away, as a disk taken out of its drive): a run that was not
// started from removable media stops with message 20 naming it, with the
// files before it new and the rest old; once the file is back, the update
// run again completes. A volume the reader has left already may go.
TEST_F(WineUpdateTest, AVolumeThatVanishesInTheMiddleOfTheUpdate) {
    // app.exe's item lies in the update file's own part; readme.txt's, and
    // everything after it, in volume 2, which the reader reaches through 1.
    struct Case {
        const char* what;
        uint32_t volume;
        int beforeStep;
        int message;
    } cases[] = {
        {"volume 1, before the reader reaches it", 1, 1, 20},
        {"volume 2, before the reader reaches it", 2, 1, 20},
        {"volume 1, once the reader has left it", 1, 2, 0},
    };
    const std::string base = root;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root = base + "\\" + std::to_string(n++);
        prepare();
        ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
        const std::string volume = volumeFileName(update(), c.volume), away = volume + ".away";
        // Step 0 plans the batch; step k + 1 writes the k-th file.
        runSteps([&](int step) {
            if (step == c.beforeStep + 1) {
                ASSERT_TRUE(MoveFileA(volume.c_str(), away.c_str())) << GetLastError();
            }
        });
        EXPECT_EQ(updater.resultMessage, c.message);
        if (c.message) {
            EXPECT_STREQ(updater.messageArg, volume.c_str());
            std::string rows;
            for (const ResultRow& row : scriptedUi.rows) rows += std::to_string(row.status) + " " + row.path + "; ";
            EXPECT_EQ(scriptedUi.rows.size(), size_t(c.beforeStep)) << rows;
        }
        expectEachFileOldOrNew();

        ASSERT_TRUE(MoveFileA(away.c_str(), volume.c_str()));
        if (c.message) {
            ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
            runSteps();
            EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;
        }
        for (const auto& [path, contents] : s.newFiles) EXPECT_EQ(installed(path), expectedAfterUpdate(s, path)) << path;
        EXPECT_FALSE(temporaryFilesLeft());
    }
}

// The temporary copy started from removable media asks for a vanished
// volume instead: OK without the disk asks again, and once the file is
// back the update goes on and completes.
TEST_F(WineUpdateTest, InTheCopyFromRemovableMediaAVanishedVolumeIsAskedFor) {
    prepare();
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    updater.deleteSelf = 1;
    const std::string volume = volumeFileName(update(), 2), away = volume + ".away";
    int prompts = 0;
    scriptedUi.onMessage = [&] {
        if (++prompts == 2) MoveFileA(away.c_str(), volume.c_str());
    };
    runSteps([&](int step) {
        if (step == 1) {
            ASSERT_TRUE(MoveFileA(volume.c_str(), away.c_str()));
        }
    });
    scriptedUi.onMessage = nullptr;
    EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(scriptedUi.rows.size(), 6u);
    expectEachFileOldOrNew();
    for (const auto& [path, contents] : s.newFiles) EXPECT_EQ(installed(path), expectedAfterUpdate(s, path)) << path;
}

// Run as an unprivileged user (scripts/wine-unprivileged.sh), where Wine
// refuses a write to a read-only file as Windows does; as root such a write
// succeeds, so these tests skip themselves there.
struct UnprivilegedTest : WineUpdateTest {
    void SetUp() override {
        if (readOnlyFilesAreWritable(folder.path))
            GTEST_SKIP() << "a read-only file is writable here (root): scripts/wine-unprivileged.sh runs this";
    }
    void TearDown() override {
        WineUpdateTest::TearDown();
        // Read-only files cannot be deleted: the folder's removal needs them writable.
        std::error_code ignored;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path, ignored))
            SetFileAttributesA(item.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
};

// Every installed file read-only, the moved copy too: the scan finds the
// attribute can be cleared, and each file is replaced (or deleted) and
// keeps it.
TEST_F(UnprivilegedTest, ReadOnlyFilesAreReplacedAndStayReadOnly) {
    prepare();
    for (const auto& [path, contents] : s.oldFiles)
        ASSERT_TRUE(SetFileAttributesA((app() + "\\" + path).c_str(), FILE_ATTRIBUTE_READONLY)) << path;
    ASSERT_TRUE(SetFileAttributesA((moved() + "\\Old\\moved.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE denied = CreateFileA((app() + "\\app.exe").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(denied, INVALID_HANDLE_VALUE);   // the attribute holds for real
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    EXPECT_EQ(updater.readOnlyFound, 1u);
    runSteps();
    EXPECT_EQ(updater.resultMessage, 0) << updater.messageArg;
    EXPECT_EQ(scriptedUi.rows.size(), 6u);
    expectEachFileOldOrNew();
    for (const auto& [path, contents] : s.newFiles) {
        EXPECT_EQ(installed(path), expectedAfterUpdate(s, path)) << path;
        bool wasReadOnly = s.oldFiles.count(path) != 0;
        EXPECT_EQ((GetFileAttributesA((app() + "\\" + path).c_str()) & FILE_ATTRIBUTE_READONLY) != 0, wasReadOnly)
            << path;
    }
    EXPECT_FALSE(std::filesystem::exists(app() + "\\obsolete.txt"));
}

// A read-only file of another user (made by scripts/wine-unprivileged.sh:
// owned by root, in a folder of ours): its attribute cannot be cleared, so
// the scan stops with message 11 naming it. Were the step run anyway (the
// attribute set after the scan), the file is not replaced and its row says
// so; it is never lost.
TEST_F(UnprivilegedTest, AReadOnlyFileOfAnotherUserStopsTheScan) {
    const std::string folderOfOurs = "C:\\zorvat-foreign", held = folderOfOurs + "\\foreign.txt";
    ASSERT_NE(GetFileAttributesA(held.c_str()), INVALID_FILE_ATTRIBUTES) << "made by scripts/wine-unprivileged.sh";
    const Bytes old = readFile(held);
    ASSERT_FALSE(SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_NE(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    const Bytes contents(500, 'n');
    const Bytes stream = storeStream(contents);
    EntryPlan plan;
    plan.relativePath = "foreign.txt";
    plan.fullContents = true;
    plan.newSize = static_cast<uint32_t>(contents.size());
    plan.newChecksum = checksumBytes(contents);
    plan.knownVersions = {{checksumBytes(old), static_cast<uint32_t>(old.size()), 0, static_cast<uint32_t>(stream.size())}};
    PackageWriter w;
    w.addBody(TAG_CATALOGUE, writeCatalogue({plan}), true);
    w.addPayload(stream);
    writeFile(update(), w.finish({}));

    releasePackage();
    resetUpdaterState();
    resetScriptedUi();
    copyText(updater.modulePath, update().c_str(), PATH_CAPACITY);
    ASSERT_TRUE(loadPackage());
    copyText(updater.targetDir, folderOfOurs.c_str(), PATH_CAPACITY);
    EXPECT_EQ(scanInstalledFiles(), uint32_t(SCAN_READ_ONLY));
    EXPECT_STREQ(updater.messageArg, held.c_str());
    EXPECT_EQ(readFile(held), old);

    ASSERT_TRUE(openPayload());
    while (runUpdateStep(nullptr)) {
    }
    closePayload();
    EXPECT_EQ(updater.resultMessage, 0);
    ASSERT_EQ(scriptedUi.rows.size(), 1u);
    EXPECT_EQ(scriptedUi.rows[0].status, uint32_t(STATUS_REPLACE_FAILED));
    EXPECT_EQ(readFile(held), old);
    EXPECT_NE(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    for (const auto& item : std::filesystem::directory_iterator(folderOfOurs))
        EXPECT_EQ(item.path().filename().string().find(".$$"), std::string::npos) << item.path();
}

// Drive S: is a small tmpfs (scripts/wine-tests.sh). The scan runs while
// the disk has room; a filler then leaves too little for the new file.
struct SmallDiskTest : WineUpdateTest {
    void SetUp() override {
        if (GetFileAttributesA("S:\\") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no small drive S: here";
        root = "S:\\zorvat";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override {
        WineUpdateTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all("S:\\zorvat", ignored);
        std::filesystem::remove("S:\\filler", ignored);
        std::filesystem::remove_all("S:\\names", ignored);
    }
    // Takes every name the drive has left (scripts/wine-tests.sh mounts it
    // with few inodes), as a full directory would on a small disk.
    void useUpNames() {
        ASSERT_TRUE(CreateDirectoryA("S:\\names", nullptr));
        int made = 0;
        for (; made < 20000; ++made) {
            std::string name = "S:\\names\\" + std::to_string(made);
            HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) break;
            CloseHandle(file);
        }
        ASSERT_LT(made, 20000) << "the names of S: do not run out";
    }
    // Fills the drive until about `left` bytes remain.
    void fillLeaving(uint64_t left) {
        ULARGE_INTEGER available, total, free;
        ASSERT_TRUE(GetDiskFreeSpaceExA("S:\\", &available, &total, &free));
        uint64_t size = available.QuadPart > left ? available.QuadPart - left : 0;
        HANDLE filler = CreateFileA("S:\\filler", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(filler, INVALID_HANDLE_VALUE);
        std::vector<char> block(4096, 0);
        for (uint64_t done = 0; done + block.size() <= size; done += block.size()) {
            DWORD put = 0;
            if (!WriteFile(filler, block.data(), static_cast<DWORD>(block.size()), &put, nullptr) || put == 0) break;
        }
        CloseHandle(filler);
    }
};

TEST_F(SmallDiskTest, DiskFullDuringAPatch) {
    prepare();
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    fillLeaving(40 * 1024);   // app.exe's new version is about 158 KB
    runSteps();
    EXPECT_EQ(updater.resultMessage, 22);
    EXPECT_EQ(installed("app.exe"), s.oldFiles.at("app.exe"));
    EXPECT_FALSE(temporaryFilesLeft());
}

TEST_F(SmallDiskTest, DiskFullDuringAWholeWrite) {
    s.oldFiles["app.exe"] = s.newFiles["app.exe"];   // nothing to do for app.exe: readme.txt comes first
    prepare();
    ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
    // Once the batch is planned (its journal written), readme.txt's new
    // version, 4000 bytes, finds no room at all.
    runSteps([&](int step) {
        if (step == 1) fillLeaving(0);
    });
    EXPECT_EQ(updater.resultMessage, 23);
    EXPECT_EQ(std::string(updater.messageArg), app() + "\\data\\readme.txt");
    EXPECT_EQ(installed("data\\readme.txt"), s.oldFiles.at("data\\readme.txt"));
    EXPECT_FALSE(temporaryFilesLeft());
}

// The drive fills at other points of the update: before a patch with a
// carried region, before a patch read from the folder the user named,
// before a file installed whole into new folders; or its names run out
// before a temporary file or a new folder is made. A write that stores
// nothing fails (21 naming the temporary file: config.bin's backup name
// holds .$$A, its new version .$$B), one that stores part is a
// full disk (22), a whole write is left to the checksum (23 naming the
// file), a temporary file that cannot be made is 19 naming it. Each time
// the files before are new, the rest old, and no temporary file is left.
// (A rename, and the carried region's bytes written into pages the patch
// has already taken, need no room: the drive cannot fill there.)
TEST_F(SmallDiskTest, TheDiskFillsAtEachPointOfTheUpdate) {
    enum Fill { NO_ROOM, FOUR_KIB_LEFT, NO_NAMES };
    struct Case {
        const char* what;
        int beforeStep;
        Fill fill;
        int message;
        const char* named;   // below the installation; "" for none
    } cases[] = {
        {"config.bin, a patch whose region is carried over", 4, NO_ROOM, 21, "config.$$B"},
        {"moved.dll, a patch from the folder the user named", 5, FOUR_KIB_LEFT, 22, ""},
        {"extra.dll, installed whole into new folders", 2, NO_ROOM, 23, "plugins\\new\\extra.dll"},
        {"extra.dll, no name left for its new folders", 2, NO_NAMES, 19, "plugins\\new\\extra.$$A"},
        {"readme.txt, no name left for its temporary file", 1, NO_NAMES, 19, "data\\readme.$$A"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root = "S:\\zorvat\\" + std::to_string(n++);
        prepare();
        ASSERT_EQ(loadAndScan(), uint32_t(SCAN_WORK_TO_DO));
        // Step 0 plans the batch; step k + 1 writes the k-th file.
        runSteps([&](int step) {
            if (step != c.beforeStep + 1) return;
            if (c.fill == NO_NAMES) useUpNames();
            else fillLeaving(c.fill == NO_ROOM ? 0 : 4096);
        });
        EXPECT_EQ(updater.resultMessage, c.message);
        if (*c.named) {
            EXPECT_STREQ(updater.messageArg, (app() + "\\" + c.named).c_str());
        }
        EXPECT_EQ(scriptedUi.rows.size(), size_t(c.beforeStep));
        expectEachFileOldOrNew();

        std::error_code ignored;
        std::filesystem::remove("S:\\filler", ignored);
        std::filesystem::remove_all("S:\\names", ignored);
        std::filesystem::remove_all(root, ignored);
    }
}

}  // namespace
