// Started from a floppy disk: the update copies its image to the temporary
// folder and runs from there, asks for the next disk, and the copy is gone
// after the next restart of Windows. Drives A: (removable), D: (CD-ROM) and
// N: (network) are set up by scripts/wine-tests.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>

#include "builder/write/packagewriter.h"
#include "tests/support/testfiles.h"
#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = windowsPathOf(WIZARD_FIXTURES_POSIX_DIR);

std::string temporaryFolder() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return path;
}

std::string windowsFolder() {
    char path[MAX_PATH];
    GetWindowsDirectoryA(path, MAX_PATH);
    return path;
}

// The temporary copies in folder.
std::set<std::string> copiesIn(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (name.rfind("_upd", 0) == 0 && item.path().extension() == ".exe") found.insert(item.path().string());
    }
    return found;
}

// The temporary copies in the temporary folder.
std::set<std::string> copies() { return copiesIn(temporaryFolder()); }

void runAndWait(const std::string& commandLine) {
    RunningProgram program;
    ASSERT_TRUE(startProgram(commandLine, program)) << commandLine;
    ASSERT_EQ(waitForExit(program, 30000), 0u) << commandLine;
}

// Sets TMP and TEMP (GetTempPathA takes TMP first) for the programs this
// process starts, which inherit its environment, until it goes. Wine hands
// a program the folder as set, blanks and all, when it is set this way.
struct TemporaryFolderOfChildren {
    std::string savedTmp = variable("TMP"), savedTemp = variable("TEMP");
    explicit TemporaryFolderOfChildren(const std::string& folder) {
        SetEnvironmentVariableA("TMP", folder.c_str());
        SetEnvironmentVariableA("TEMP", folder.c_str());
    }
    ~TemporaryFolderOfChildren() {
        SetEnvironmentVariableA("TMP", savedTmp.empty() ? nullptr : savedTmp.c_str());
        SetEnvironmentVariableA("TEMP", savedTemp.empty() ? nullptr : savedTemp.c_str());
    }
    static std::string variable(const char* name) {
        char value[MAX_PATH] = {};
        GetEnvironmentVariableA(name, value, MAX_PATH);
        return value;
    }
};

std::string pendingDeletions() {
    HKEY key;
    std::string all;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return all;
    char value[8192] = {};
    DWORD size = sizeof value - 2;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
        ERROR_SUCCESS)
        all.assign(value, size);
    RegCloseKey(key);
    for (char& c : all)
        if (c == 0) c = '|';
    return all;
}

// Deletions registered by earlier tests whose copies are gone already.
void forgetPendingDeletions() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The copy must be the first 64 KiB of the package file as a program of
// its own: the same bytes but for the certificate table's directory entry,
// which is zero (a signed update's names a table past the copy's end), and
// the checksum, which is the copy's own (16-bit words with the carries
// folded in, the field counted as zero, plus the length).
void expectCopyOf(const std::string& copyPath, const std::string& packagePath) {
    Bytes copy = readFile(copyPath), image = readFile(packagePath);
    image.resize(65536);
    ASSERT_EQ(copy.size(), image.size());
    uint32_t optional = getU32(image, 0x3C) + 24;
    uint32_t checksumAt = optional + 64;
    uint32_t entryAt = optional + (getU16(image, optional) == 0x20B ? 112 : 96) + 4 * 8;
    EXPECT_EQ(getU32(copy, entryAt), 0u);
    EXPECT_EQ(getU32(copy, entryAt + 4), 0u);
    Bytes zeroed = copy;
    putU32(zeroed, checksumAt, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < zeroed.size(); i += 2) {
        sum += getU16(zeroed, i);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    EXPECT_EQ(getU32(copy, checksumAt), sum + uint32_t(copy.size()));
    for (Bytes* b : {&copy, &image}) {
        putU32(*b, checksumAt, 0);
        putU32(*b, entryAt, 0);
        putU32(*b, entryAt + 4, 0);
    }
    EXPECT_TRUE(copy == image) << "the copy differs from the image elsewhere";
}

std::string readText(const std::string& path) {
    Bytes bytes = fs::exists(path) ? readFile(path) : Bytes();
    return std::string(bytes.begin(), bytes.end());
}

struct RelaunchTest : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "\\App";
    std::string wininit = windowsFolder() + "\\WININIT.INI";

    // The relaunched copy's wizard, to its folder page, which must show
    // app; there Cancel, confirmed, ends it with 0.
    void cancelTheCopyOnItsFolderPage() {
        WizardRun wizard;
        ASSERT_TRUE(wizard.attach());
        ASSERT_TRUE(wizard.waitForPage("Welcome"));
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage("Application folder"));
        EXPECT_EQ(wizard.pageText(1004), app);
        wizard.clickFrame(IDCANCEL);
        HWND question = wizard.waitForMessageBox();
        ASSERT_NE(question, nullptr);
        WizardRun::answer(question, IDYES);
        HWND notice = wizard.waitForMessageBox();
        ASSERT_NE(notice, nullptr);
        WizardRun::answer(notice, IDOK);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }

    void SetUp() override {
        for (const std::string& copy : copies()) DeleteFileA(copy.c_str());
        forgetPendingDeletions();
        fs::create_directories(app);
        for (const auto& item : fs::directory_iterator(FIXTURES + "\\old"))
            fs::copy_file(item.path(), app + "\\" + item.path().filename().string());
        // What earlier tests put on the drives (a drive's empty root cannot
        // be listed with the library's iterator, so the names are known).
        std::error_code ignored;
        for (const char* path : {"A:\\setup.exe", "A:\\setup.D01", "A:\\setup.D02", "A:\\setup.D02.away",
                                 "A:\\deep", "A:\\TEMP", "A:\\_upd0.exe", "D:\\setup.exe", "N:\\setup.exe"})
            fs::remove_all(path, ignored);
    }
    void TearDown() override {
        for (const std::string& copy : copies()) DeleteFileA(copy.c_str());
    }
    static void putOnDrive(const std::string& fixture, const std::string& to) {
        fs::copy_file(FIXTURES + "\\" + fixture, to, fs::copy_options::overwrite_existing);
    }
    // Welcome, the folder page with the installation typed in, Ready, Update.
    void startTheUpdate(WizardRun& wizard) {
        ASSERT_TRUE(wizard.waitForPage("Welcome"));
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage("Application folder"));
        wizard.setPageText(1004, app);
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage("Ready to update"));
        wizard.clickFrame(IDOK);
    }
    // Walks the copy's wizard to the finish page and closes it.
    void walkCopy(WizardRun& wizard, bool volumePrompt, const char* firstVolume = "wizard-volumes.D01") {
        startTheUpdate(wizard);
        if (volumePrompt) {
            // The payload spans three files; the first volume file is not on
            // the disk yet: disk 2 is asked for, once more after an OK
            // without it, and the update goes on once it is there.
            HWND prompt = wizard.waitForMessageBox();
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(messageBoxText(prompt), "Please insert disk 2 of the update and click OK.");
            WizardRun::answer(prompt, IDOK);
            prompt = wizard.waitForMessageBox();
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(messageBoxText(prompt), "Please insert disk 2 of the update and click OK.");
            putOnDrive(firstVolume, "A:\\setup.D01");
            WizardRun::answer(prompt, IDOK);
        }
        ASSERT_TRUE(wizard.waitForPage("Finished")) << wizard.pageTitle();
        EXPECT_EQ(wizard.pageText(1000), "The update has finished.");
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
};

TEST_F(RelaunchTest, FromAFloppyTheCopyRunsAsksForTheNextDiskAndIsGoneAfterARestart) {
    putOnDrive("wizard-volumes.exe", "A:\\setup.exe");
    putOnDrive("wizard-volumes.D02", "A:\\setup.D02");   // the second volume file only
    const std::string taken = temporaryFolder() + "_upd0.exe";
    writeFile(taken, Bytes(10, 'x'));   // a name in use: the copy takes the next one
    std::string wininitBefore = readText(wininit);

    runAndWait("A:\\setup.exe");   // the first process only starts the copy
    const std::string copy = temporaryFolder() + "_upd1.exe";
    ASSERT_TRUE(fs::exists(copy));
    expectCopyOf(copy, "A:\\setup.exe");
    EXPECT_EQ(readFile(taken), Bytes(10, 'x'));

    WizardRun wizard;
    ASSERT_TRUE(wizard.attach());
    walkCopy(wizard, true);
    EXPECT_EQ(readFile(app + "\\large.bin"), readFile(FIXTURES + "\\new-large\\large.bin"));
    EXPECT_EQ(readFile(app + "\\app.txt"), readFile(FIXTURES + "\\new\\app.txt"));

    // Windows NT: registered for deletion at the next restart; WININIT.INI
    // is not touched.
    EXPECT_NE(lowerCase(pendingDeletions()).find(lowerCase(copy)), std::string::npos) << pendingDeletions();
    EXPECT_EQ(readText(wininit), wininitBefore);
    runAndWait("wineboot -r");
    EXPECT_FALSE(fs::exists(copy));
    DeleteFileA(taken.c_str());
}

// A signed update started from a floppy: the copy holds its image without
// the certificate table's entry (which would name bytes past the copy's
// end), starts, reads the signed package from the disk, asks for the next
// disk and runs the whole wizard.
TEST_F(RelaunchTest, ASignedUpdateFromAFloppyRunsItsCopy) {
    putOnDrive("wizard-signedvolumes.exe", "A:\\setup.exe");
    putOnDrive("wizard-signedvolumes.D02", "A:\\setup.D02");
    runAndWait("A:\\setup.exe");
    const std::string copy = temporaryFolder() + "_upd0.exe";
    ASSERT_TRUE(fs::exists(copy));
    expectCopyOf(copy, "A:\\setup.exe");
    Bytes update = readFile("A:\\setup.exe");
    uint32_t optional = getU32(update, 0x3C) + 24;
    uint32_t entryAt = optional + (getU16(update, optional) == 0x20B ? 112 : 96) + 4 * 8;
    EXPECT_NE(getU32(update, entryAt + 4), 0u) << "the fixture is not signed";

    WizardRun wizard;
    ASSERT_TRUE(wizard.attach());
    walkCopy(wizard, true, "wizard-signedvolumes.D01");
    EXPECT_EQ(readFile(app + "\\large.bin"), readFile(FIXTURES + "\\new-large\\large.bin"));
    EXPECT_EQ(readFile(app + "\\app.txt"), readFile(FIXTURES + "\\new\\app.txt"));
}

// A volume file that vanishes while the update runs: the copy asks for
// disk 2 (the update has read the update file's part, and large.bin's
// temporary file is half written); while it asks, disk 3's file is taken
// away (renamed) and disk 2's put in. The copy then asks for disk 3, again
// after an OK without it, and once the file is back the update completes:
// every file new, no temporary file left.
TEST_F(RelaunchTest, AVolumeThatVanishesMidUpdateIsAskedForUntilItIsBack) {
    putOnDrive("wizard-volumes.exe", "A:\\setup.exe");
    putOnDrive("wizard-volumes.D02", "A:\\setup.D02");
    runAndWait("A:\\setup.exe");
    WizardRun wizard;
    ASSERT_TRUE(wizard.attach());
    startTheUpdate(wizard);
    HWND prompt = wizard.waitForMessageBox();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(messageBoxText(prompt), "Please insert disk 2 of the update and click OK.");
    ASSERT_TRUE(MoveFileA("A:\\setup.D02", "A:\\setup.D02.away"));
    putOnDrive("wizard-volumes.D01", "A:\\setup.D01");
    WizardRun::answer(prompt, IDOK);
    for (int ask = 0; ask < 2; ++ask) {
        prompt = wizard.waitForMessageBox();
        ASSERT_NE(prompt, nullptr) << ask;
        EXPECT_EQ(messageBoxText(prompt), "Please insert disk 3 of the update and click OK.");
        if (ask == 1) {
            ASSERT_TRUE(MoveFileA("A:\\setup.D02.away", "A:\\setup.D02"));
        }
        WizardRun::answer(prompt, IDOK);
    }
    ASSERT_TRUE(wizard.waitForPage("Finished")) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(1000), "The update has finished.");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    for (const auto& item : fs::directory_iterator(FIXTURES + "\\new-large"))
        EXPECT_EQ(readFile(app + "\\" + item.path().filename().string()), readFile(item.path().string()))
            << item.path();
    EXPECT_FALSE(fs::exists(app + "\\gone.txt"));
    for (const auto& item : fs::recursive_directory_iterator(app))
        EXPECT_EQ(item.path().filename().string().find(".$$"), std::string::npos) << item.path();
}

// Giving up at the disk prompt: Cancel asks whether to stop (No asks for
// the disk again), Yes tells that the update was cancelled, and the finish
// page says so; the file that needed the disk is not touched.
TEST_F(RelaunchTest, GivingUpAtTheDiskPromptEndsTheUpdate) {
    putOnDrive("wizard-volumes.exe", "A:\\setup.exe");
    runAndWait("A:\\setup.exe");
    WizardRun wizard;
    ASSERT_TRUE(wizard.attach());
    startTheUpdate(wizard);
    struct Step {
        const char* expected;
        int answer;
    } steps[] = {
        {"Please insert disk 2 of the update and click OK.", IDCANCEL},
        {"Do you want to stop the update?", IDNO},
        {"Please insert disk 2 of the update and click OK.", IDCANCEL},
        {"Do you want to stop the update?", IDYES},
        {"The update was cancelled.", IDOK},
    };
    for (const Step& step : steps) {
        HWND box = wizard.waitForMessageBox();
        ASSERT_NE(box, nullptr) << step.expected;
        EXPECT_EQ(messageBoxText(box), step.expected);
        WizardRun::answer(box, step.answer);
    }
    ASSERT_TRUE(wizard.waitForPage("Finished"));
    EXPECT_EQ(wizard.pageText(1000), "The update was cancelled.");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_FALSE(fs::exists(app + "\\large.bin"));
}

// Windows 98 (the copies' version set per program): NUL=<short path> lines
// in [Rename] of WININIT.INI, one per run, the file's other lines kept.
TEST_F(RelaunchTest, OnWindows98TheCopyWritesARenameLineForEachRun) {
    for (int n = 0; n < 4; ++n)
        runAndWait("reg add \"HKCU\\Software\\Wine\\AppDefaults\\_upd" + std::to_string(n) +
                   ".exe\" /v Version /d win98 /f");
    const std::string before = "[Other]\r\nkeep=this line\r\n[Rename]\r\nNUL=C:\\zorvat-no-such-file.tmp\r\n";
    writeFile(wininit, Bytes(before.begin(), before.end()));
    putOnDrive("wizard-framed.exe", "A:\\setup.exe");

    std::vector<std::string> made;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::set<std::string> existing = copies();
        runAndWait("A:\\setup.exe");
        WizardRun wizard;
        ASSERT_TRUE(wizard.attach());
        PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
        for (const std::string& copy : copies())
            if (!existing.count(copy)) made.push_back(copy);
        ASSERT_EQ(made.size(), size_t(run + 1));
    }
    std::string text = readText(wininit);
    EXPECT_NE(text.find("[Other]\r\nkeep=this line\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NUL=C:\\zorvat-no-such-file.tmp\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("xyz="), std::string::npos) << text;
    for (const std::string& copy : made) {
        char shortPath[MAX_PATH];
        ASSERT_GT(GetShortPathNameA(copy.c_str(), shortPath, MAX_PATH), 0u);
        EXPECT_NE(text.find(std::string("NUL=") + shortPath + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(lowerCase(pendingDeletions()).find(lowerCase(copy)), std::string::npos);   // not the NT way
    }
    runAndWait("wineboot -r");   // Wine carries out WININIT.INI at the restart
    for (const std::string& copy : made) EXPECT_FALSE(fs::exists(copy)) << copy;
}

// From a fixed disk, a CD-ROM or a network drive the update runs in place;
// so does one whose path would make the copy's command line too long, and
// one whose
// temporary folder is on the floppy disk itself (Windows 95 takes the
// current folder when TMP and TEMP are unset): a copy there would be on
// the disk the user is about to change.
TEST_F(RelaunchTest, OtherDrivesOverlongPathsAndATemporaryFolderOnTheDiskRunInPlace) {
    std::string deep = "A:\\deep";
    while (deep.size() < 236) deep += "\\" + std::string(std::min<size_t>(60, 236 - deep.size() - 1), 'd');
    ASSERT_TRUE(fs::create_directories(deep));
    ASSERT_TRUE(fs::create_directories("A:\\TEMP"));
    struct Case {
        const char* what;
        std::string path;
        std::string temporary;   // the program's temporary folder; "" = the test's
    } cases[] = {
        {"fixed disk", FIXTURES + "\\wizard-framed.exe", ""},
        {"CD-ROM", "D:\\setup.exe", ""},
        {"network drive", "N:\\setup.exe", ""},
        {"command line too long", deep + "\\s.exe", ""},
        {"temporary folder on the floppy disk", "A:\\setup.exe", "A:\\TEMP"},
        {"temporary folder at the floppy disk's root", "A:\\setup.exe", "A:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.rfind(FIXTURES, 0) != 0) putOnDrive("wizard-framed.exe", c.path);
        std::optional<TemporaryFolderOfChildren> temporary;
        if (!c.temporary.empty()) temporary.emplace(c.temporary);
        WizardRun wizard;
        ASSERT_TRUE(wizard.start("\"" + c.path + "\""));   // the wizard of this very process
        temporary.reset();
        ASSERT_TRUE(wizard.waitForPage("Welcome"));
        PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
        EXPECT_TRUE(copies().empty());
        EXPECT_TRUE(copiesIn("A:\\TEMP").empty());
        EXPECT_FALSE(fs::exists("A:\\_upd0.exe"));
    }
}

// A temporary folder whose name has a blank (a TEMP the user set, a volume
// without short names): the copy's own path is quoted on its command line.
// Unquoted, Windows takes the words of the line one by one for the program
// to start: a program named like the folder's first word (here Temp.exe
// beside "Temp Folder", on a real machine C:\Documents.exe) starts instead
// of the copy. Had the copy started, it would have ended its own name at
// the blank and read its 64 KiB file as the package (the native test
// Relaunch.TheCopyReadsItsCommandLineBack); Wine hides that half by quoting
// a name it found with blanks before it hands the line over.
TEST_F(RelaunchTest, ATemporaryFolderWithABlankStillRunsTheCopy) {
    const std::string temporary = folder.path + "\\Temp Folder";
    ASSERT_TRUE(fs::create_directories(temporary));
    fs::copy_file(windowsPathOf(HOLDFILE_POSIX_PATH), folder.path + "\\Temp.exe");   // ends at once with these words
    putOnDrive("wizard-framed.exe", "A:\\setup.exe");
    std::string copy;
    {
        TemporaryFolderOfChildren blank(temporary);
        ASSERT_EQ(temporaryFolder(), temporary + "\\");   // the blank kept, as the program sees it too
        runAndWait("A:\\setup.exe");
        std::set<std::string> made = copiesIn(temporary);
        ASSERT_EQ(made.size(), 1u);
        copy = *made.begin();
    }
    EXPECT_EQ(copy, temporary + "\\_upd0.exe");
    WizardRun wizard;
    ASSERT_TRUE(wizard.attach()) << "the copy " << copy << " shows no wizard";
    ASSERT_TRUE(wizard.waitForPage("Welcome"));
    PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    // It scheduled its own deletion (the NT way, or WININIT.INI where an
    // earlier test made _upd0.exe a Windows 98 program): gone after a restart.
    runAndWait("wineboot -r");
    EXPECT_FALSE(fs::exists(copy));
}

// A quiet run from a floppy runs in place: no copy is made, and its exit
// code is the update's own (the payload's volume files beside it). The
// wizard from a floppy hands its /DIR and /LOG to the copy, whose folder
// page shows that folder and whose log has the run.
TEST_F(RelaunchTest, AQuietRunStaysInPlaceAndTheWizardsCopyKeepsDirAndLog) {
    putOnDrive("wizard-volumes.exe", "A:\\setup.exe");
    putOnDrive("wizard-volumes.D01", "A:\\setup.D01");
    putOnDrive("wizard-volumes.D02", "A:\\setup.D02");
    const std::string quietLog = folder.path + "\\quiet.log", wizardLog = folder.path + "\\wizard log.txt";
    RunningProgram quiet;
    ASSERT_TRUE(startProgram("A:\\setup.exe /Q /DIR=\"" + app + "\" /LOG=\"" + quietLog + "\"", quiet));
    EXPECT_EQ(waitForExit(quiet, 30000), 0u);
    EXPECT_TRUE(copies().empty());
    for (const auto& item : fs::directory_iterator(FIXTURES + "\\new-large"))
        EXPECT_EQ(readFile(app + "\\" + item.path().filename().string()), readFile(item.path().string()))
            << item.path();
    EXPECT_NE(readText(quietLog).find("\r\nPackage: A:\\setup.exe\r\n"), std::string::npos) << readText(quietLog);
    EXPECT_NE(readText(quietLog).find("\r\nExit code: 0\r\n"), std::string::npos) << readText(quietLog);

    runAndWait("A:\\setup.exe /DIR=\"" + app + "\" /LOG=\"" + wizardLog + "\"");
    EXPECT_EQ(copies().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(cancelTheCopyOnItsFolderPage());
    std::string log = readText(wizardLog);
    EXPECT_NE(log.find("\r\nPackage: A:\\setup.exe\r\nMessage: Do you want to cancel the update?\r\nAnswer: Yes\r\n"
                       "Message: The update was cancelled.\r\nEnd: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nExit code: 0\r\n"), std::string::npos) << log;
}

// A relative /DIR and /LOG given to the wizard on a floppy name a folder
// and a file in the folder the user started it in, not in the temporary
// folder the copy runs from: made full before the relaunch, they reach the
// copy whole, the folder's final backslash too. The folder page shows that
// folder, and the log is there.
TEST_F(RelaunchTest, ARelativeDirAndLogAreTakenFromTheFolderTheUserStartedIn) {
    putOnDrive("wizard-framed.exe", "A:\\setup.exe");
    const std::string log = folder.path + "\\wizard log.txt";
    char started[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, started);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path.c_str()));
    RunningProgram first;
    bool begun = startProgram("A:\\setup.exe /DIR=App\\ /LOG=\"wizard log.txt\"", first);
    SetCurrentDirectoryA(started);
    ASSERT_TRUE(begun);
    ASSERT_EQ(waitForExit(first, 30000), 0u);
    ASSERT_EQ(copies().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(cancelTheCopyOnItsFolderPage());
    EXPECT_NE(readText(log).find("\r\nPackage: A:\\setup.exe\r\n"), std::string::npos) << readText(log);
    EXPECT_NE(readText(log).find("\r\nExit code: 0\r\n"), std::string::npos) << readText(log);
    EXPECT_FALSE(fs::exists(temporaryFolder() + "wizard log.txt"));
}

}  // namespace
