// The wizard as a user meets it: the real update executables that the
// builder makes of tests/win32/wizard (framed and full screen), started
// under Wine and driven through their pages by window messages, then the
// installed files checked.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder/write/packagewriter.h"
#include "tests/support/testfiles.h"
#include "tests/win32/cutoff.h"
#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = windowsPathOf(WIZARD_FIXTURES_POSIX_DIR);

// Texts of the builder's defaults for the title "Wizard Test".
const char WELCOME[] = "Welcome";
const char INFORMATION[] = "Information";
const char FOLDER[] = "Application folder";
const char UPDATING[] = "Updating";
const char READY[] = "Ready to update";
const char FINISHED[] = "Finished";

enum { TEXT_1 = 1000, TEXT_2 = 1001, FOLDER_FIELD = 1004, BROWSE = 1005, BACK = 1007, CURRENT_FILE = 1008 };
enum { BROWSER_FOLDER = 101, BROWSER_FOLDER_LIST = 0x461 };   // the picker's folder field and list

struct DialogCount {
    DWORD processId;
    int control, count;
};

BOOL CALLBACK countDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<DialogCount*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->processId && IsWindowVisible(window) && std::string(className) == "#32770" &&
        GetDlgItem(window, search->control) && !GetDlgItem(window, 1006))
        ++search->count;
    return TRUE;
}

// Top-level dialogs of the process that hold control (its frame aside).
int dialogsWith(DWORD processId, int control) {
    DialogCount search{processId, control, 0};
    EnumWindows(countDialog, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

void runReg(const std::string& arguments) {
    RunningProgram reg;
    ASSERT_TRUE(startProgram("reg " + arguments, reg));
    ASSERT_EQ(waitForExit(reg, 20000), 0u) << arguments;
}

struct WizardTest : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "\\App";
    WizardRun wizard;

    void SetUp() override { install("old", app); }
    void TearDown() override {
        SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    static void install(const std::string& version, const std::string& to) {
        installFixtureVersion(FIXTURES, version, to);
    }
    Bytes fixture(const std::string& version, const std::string& name) {
        return readFile(FIXTURES + "\\" + version + "\\" + name);
    }
    void start(const char* variant = "framed") {
        ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\wizard-" + variant + ".exe\""));
        ASSERT_TRUE(wizard.waitForPage(WELCOME)) << wizard.pageTitle();
    }
    // Next from the welcome (or information) page, then the folder page
    // with the installation's folder typed in.
    void goToFolderPage() {
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage(FOLDER)) << wizard.pageTitle();
        wizard.setPageText(FOLDER_FIELD, app);
    }
    // From the welcome page to the update: the folder page with the
    // installation typed in, then the ready page's Update.
    void startTheUpdate() {
        goToFolderPage();
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage(READY)) << wizard.pageTitle();
        wizard.clickFrame(IDOK);
    }
    // Answers the next message box and gives its text.
    std::string answerMessage(int button) {
        HWND box = wizard.waitForMessageBox();
        if (!box) return "(no message)";
        std::string text = messageBoxText(box);
        WizardRun::answer(box, button);
        return text;
    }
    // Framed, the window's client area is the frame; full screen, the frame
    // is centred on the screen.
    void expectPlacement(bool fullScreen) {
        RECT frame, client;
        GetWindowRect(wizard.frame(), &frame);
        if (!fullScreen) {
            GetClientRect(wizard.background, &client);
            EXPECT_EQ(client.right, frame.right - frame.left);
            EXPECT_EQ(client.bottom, frame.bottom - frame.top);
            return;
        }
        int width = frame.right - frame.left, height = frame.bottom - frame.top;
        EXPECT_EQ(frame.left, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2);
        EXPECT_EQ(frame.top, GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2);
    }
    // The large update from the start to its progress page, on a fresh
    // installation of its old version.
    void startTheBigUpdate(const std::string& update = "wizard-big.exe") {
        fs::remove_all(app);
        install("old-big\\data", app + "\\data");
        wizard = WizardRun();
        ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\" + update + "\""));
        ASSERT_TRUE(wizard.waitForPage(WELCOME));
        startTheUpdate();
        ASSERT_TRUE(wizard.waitForPage(UPDATING));
    }
    // Files of the large update that are new: each is old or new (the
    // large one whole or not there) and no temporary file is left.
    int bigUpdateFilesDone() {
        int updated = 0;
        for (const auto& item : fs::directory_iterator(app + "\\data")) {
            std::string name = item.path().filename().string();
            EXPECT_EQ(name.find(".$$"), std::string::npos) << name;
            Bytes now = readFile(item.path().string());
            bool isNew = now == fixture("new-big\\data", name);
            EXPECT_TRUE(isNew || now == fixture("old-big\\data", name)) << name;
            updated += isNew;
        }
        for (const auto& item : fs::directory_iterator(app))
            EXPECT_EQ(item.path().filename().string().find(".$$"), std::string::npos) << item.path();
        if (fs::exists(app + "\\big.txt")) {
            EXPECT_TRUE(readFile(app + "\\big.txt") == fixture("new-big", "big.txt"));
            ++updated;
        }
        return updated;
    }
    bool isNewVersion() {
        return readFile(app + "\\app.txt") == fixture("new", "app.txt") &&
               readFile(app + "\\moved.dat") == fixture("new", "moved.dat") &&
               readFile(app + "\\added.txt") == fixture("new", "added.txt") && !fs::exists(app + "\\gone.txt");
    }
    bool isOldVersion() {
        return readFile(app + "\\app.txt") == fixture("old", "app.txt") && fs::exists(app + "\\gone.txt") &&
               !fs::exists(app + "\\added.txt");
    }
};

// Every page in turn, in both looks: welcome, information (the full-screen
// update has one), the folder typed in, ready (read-only files: Yes),
// progress, finish with its text and rows read back; and where the frame
// stands.
TEST_F(WizardTest, EveryPageInTurnBringsTheInstallationUpToDate) {
    for (const char* variant : {"framed", "fullscreen"}) {
        SCOPED_TRACE(variant);
        bool fullScreen = std::string(variant) == "fullscreen";
        SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(app);
        install("old", app);
        ASSERT_TRUE(SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        wizard = WizardRun();
        start(variant);
        expectPlacement(fullScreen);
        EXPECT_FALSE(wizard.frameButtonEnabled(BACK));
        wizard.clickFrame(IDOK);
        if (fullScreen) {
            ASSERT_TRUE(wizard.waitForPage(INFORMATION)) << wizard.pageTitle();
            EXPECT_EQ(wizard.pageText(TEXT_1), "Please read this before you go on.");
            wizard.clickFrame(IDOK);
        }
        ASSERT_TRUE(wizard.waitForPage(FOLDER)) << wizard.pageTitle();
        wizard.setPageText(FOLDER_FIELD, app);
        wizard.clickFrame(IDOK);
        ASSERT_TRUE(wizard.waitForPage(READY)) << wizard.pageTitle();
        EXPECT_EQ(windowText(GetDlgItem(wizard.frame(), IDOK)), "Update");
        wizard.clickFrame(IDOK);
        EXPECT_NE(answerMessage(IDYES).find("read-only"), std::string::npos);
        ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
        EXPECT_EQ(wizard.pageText(TEXT_1), "The update has finished.");
        ASSERT_EQ(wizard.resultRows(), 4);
        std::vector<std::string> rows;
        for (int i = 0; i < 4; ++i) rows.push_back(wizard.resultRow(i));
        EXPECT_EQ(rows, (std::vector<std::string>{"added.txt: Added", "app.txt: Updated", "gone.txt: Deleted",
                                                  "moved.dat: Updated"}));
        EXPECT_FALSE(wizard.resultsScrollSideways());
        EXPECT_FALSE(wizard.frameButtonEnabled(IDOK));
        EXPECT_FALSE(wizard.frameButtonEnabled(BACK));
        // The full-screen update leaves the finish button's text empty, as
        // updates made before it had one: they keep Cancel there.
        EXPECT_EQ(windowText(GetDlgItem(wizard.frame(), IDCANCEL)), fullScreen ? "Cancel" : "Finish");
        EXPECT_TRUE(isNewVersion());
        EXPECT_NE(GetFileAttributesA((app + "\\app.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        wizard.clickFrame(IDCANCEL);   // the finish page's button ends the wizard, asking nothing
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
}

// The manifest's look as the running update has it: by default its
// activation context brings the common controls version 6 (the copy of
// comctl32.dll in the side-by-side store, which draws in the visual
// style); with modern_look = false, the system's version 5. Each walks to
// the end. (Whether the windows are DPI-aware cannot be read from outside
// under Wine: it reports every other process's window as per-monitor
// aware.)
TEST_F(WizardTest, TheModernLookLoadsCommonControlsSix) {
    // The path of the comctl32.dll that the update's process has loaded.
    auto loadedCommonControls = [](HWND window) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
        std::string path;
        MODULEENTRY32 module = {};
        module.dwSize = sizeof module;
        for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
            if (_stricmp(module.szModule, "comctl32.dll") == 0) path = module.szExePath;
        CloseHandle(snapshot);
        for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return path;
    };
    struct Case {
        const char* variant;
        bool version6;
    } cases[] = {{"framed", true}, {"classic", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        fs::remove_all(app);
        install("old", app);
        wizard = WizardRun();
        start(c.variant);
        std::string comctl32 = loadedCommonControls(wizard.frame());
        EXPECT_FALSE(comctl32.empty());
        EXPECT_EQ(comctl32.find("common-controls_6595b64144ccf1df_6.") != std::string::npos, c.version6) << comctl32;
        startTheUpdate();
        ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
        EXPECT_TRUE(isNewVersion());
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
}

// The same walk as Windows 95, 98, NT 4.0, XP and 10 report themselves, on
// the signed update: its manifest (asking for administrator rights) and
// version information do not stop it starting as any of them. Wine reads
// the manifest (its activation context) but loads the program as its own
// Windows does, whichever version it reports: what old loaders refuse is
// held off by the manifest's form (builder/write/imageresources.h).
TEST_F(WizardTest, TheSignedWizardRunsAsEveryWindowsVersion) {
    for (const char* version : {"win95", "win98", "nt40", "winxp", "win10"}) {
        SCOPED_TRACE(version);
        runReg(std::string("add \"HKCU\\Software\\Wine\\AppDefaults\\wizard-signed.exe\" /v Version /d ") + version +
               " /f");
        fs::remove_all(app);
        install("old", app);
        wizard = WizardRun();
        start("signed");
        startTheUpdate();
        ASSERT_TRUE(wizard.waitForPage(FINISHED));
        EXPECT_TRUE(isNewVersion());
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
    runReg("delete \"HKCU\\Software\\Wine\\AppDefaults\\wizard-signed.exe\" /f");
}

// A signed update runs its whole wizard and brings the installation up to
// date; its version information is what Windows' version functions read.
// With one byte appended behind the signature it is not complete: the
// notice, then -1, and nothing changed.
TEST_F(WizardTest, ASignedUpdateRunsWholeAndOneByteMoreIsNotComplete) {
    start("signed");
    startTheUpdate();
    ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
    ASSERT_EQ(wizard.resultRows(), 4);
    EXPECT_TRUE(isNewVersion());
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);

    std::string signedUpdate = FIXTURES + "\\wizard-signed.exe";
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(signedUpdate.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(signedUpdate.c_str(), 0, size, info.data()));
    struct {
        const char* key;
        const char* value;
    } strings[] = {{"ProductName", "Wizard Test"},
                   {"CompanyName", "Test Vendor"},
                   {"FileDescription", "Update of Wizard Test to version 2.0"},
                   {"FileVersion", "2.0"}};
    for (const auto& string : strings) {
        char* value = nullptr;
        UINT length = 0;
        std::string query = std::string("\\StringFileInfo\\000004E4\\") + string.key;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << query;
        EXPECT_STREQ(value, string.value);
    }

    fs::remove_all(app);
    install("old", app);
    Bytes longer = readFile(signedUpdate);
    longer.push_back(0);
    std::string path = folder.path + "\\longer.exe";
    writeFile(path, longer);
    RunningProgram program;
    ASSERT_TRUE(startProgram("\"" + path + "\"", program));
    HWND box = waitForWindow(program.processId, "#32770", 20000);
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(messageBoxText(box), "This update file is not complete. Please download it again.");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(waitForExit(program, 20000), DWORD(-1));
    EXPECT_TRUE(isOldVersion());
}

// Back from the folder page skips an empty information page; Browse opens
// the folder picker, and the folder chosen there lands in the field.
TEST_F(WizardTest, BackSkipsAnEmptyInformationPageAndBrowsePicksAFolder) {
    start();
    goToFolderPage();
    wizard.clickFrame(BACK);
    ASSERT_TRUE(wizard.waitForPage(WELCOME)) << wizard.pageTitle();
    goToFolderPage();
    wizard.clickPage(BROWSE);
    HWND picker = wizard.waitForDialogWith(BROWSER_FOLDER_LIST);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(windowText(GetDlgItem(picker, BROWSER_FOLDER)), app);   // it starts where the field was
    SendMessageA(GetDlgItem(picker, BROWSER_FOLDER), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.path.c_str()));
    WizardRun::answer(picker, IDOK);
    EXPECT_EQ(wizard.pageText(FOLDER_FIELD), folder.path);
    wizard.clickFrame(IDCANCEL);
    answerMessage(IDYES);
    answerMessage(IDOK);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// Cancel, or closing the window, while the update runs: Yes stops it
// after the file in work and the finish page says so over the rows done
// so far; every file is its old or its new version (the large one whole
// or not there), and no temporary file is left.
TEST_F(WizardTest, CancelOrCloseDuringTheUpdateStopsBetweenFilesAndSaysSo) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        startTheBigUpdate();
        if (close) PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
        else wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(answerMessage(IDYES), "Do you want to stop the update?");
        ASSERT_TRUE(wizard.waitForPage(FINISHED, 60000)) << wizard.pageTitle();
        EXPECT_EQ(wizard.pageText(TEXT_1), "The update was cancelled.");
        int rows = wizard.resultRows();
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
        int updated = bigUpdateFilesDone();
        EXPECT_LT(updated, 21);   // stopped before the end
        EXPECT_EQ(rows, updated);
    }
}

// All or nothing: Cancel while the update runs, answered Yes, puts every
// file back; the finish page says so, and no file of the run is left.
TEST_F(WizardTest, AllOrNothingCancelDuringTheUpdateLeavesEveryFileOld) {
    startTheBigUpdate("wizard-aonbig.exe");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(answerMessage(IDYES), "Do you want to stop the update?");
    ASSERT_TRUE(wizard.waitForPage(FINISHED, 60000)) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(TEXT_1), "The update was cancelled. Nothing was changed: every file the update had "
                                       "changed was put back as it was.");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_EQ(bigUpdateFilesDone(), 0);
    for (const auto& item : fs::directory_iterator(app))
        EXPECT_NE(item.path().extension(), ".JNL") << item.path();
}

// Cancel pressed while one large file is unpacked: the question comes at
// once (the page serves its windows inside the file); No lets the update
// finish, Yes stops it after that file, which is then whole.
TEST_F(WizardTest, CancelInsideALargeFileAsksAtOnceAndStopsAfterIt) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
        startTheBigUpdate();
        DWORD start = GetTickCount();
        while (wizard.pageText(CURRENT_FILE).find("big.txt") == std::string::npos && GetTickCount() - start < scaledTime(20000))
            pumpMessages(5);
        ASSERT_NE(wizard.pageText(CURRENT_FILE).find("big.txt"), std::string::npos);
        DWORD clicked = GetTickCount();
        wizard.clickFrame(IDCANCEL);
        HWND question = wizard.waitForMessageBox();
        DWORD waited = GetTickCount() - clicked;
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(messageBoxText(question), "Do you want to stop the update?");
        EXPECT_LT(waited, scaledTime(500));
        bool fileStillInWork = !fs::exists(app + "\\big.txt");
        WizardRun::answer(question, answer);
        ASSERT_TRUE(wizard.waitForPage(FINISHED, 60000)) << wizard.pageTitle();
        EXPECT_EQ(wizard.pageText(TEXT_1), answer == IDNO ? "The update has finished." : "The update was cancelled.");
        // More rows than the list is high: a vertical scroll bar, and no
        // sideways one, since every row fits beside it.
        EXPECT_FALSE(wizard.resultsScrollSideways());
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
        int updated = bigUpdateFilesDone();
        if (answer == IDNO) {
            EXPECT_EQ(updated, 21);
        } else {
            EXPECT_TRUE(fs::exists(app + "\\big.txt"));   // the file in work was finished
            EXPECT_LT(updated, 21);
        }
        EXPECT_TRUE(fileStillInWork) << "the question came only after the file";
    }
}

// Cancel confirmed while the last file is unpacked (the question comes at
// once, inside the file): that step completes the update, so the finish
// page tells the run's own outcome, not that it was cancelled, and every
// file is new.
TEST_F(WizardTest, AStopConfirmedDuringTheLastFileLeavesTheUpdateFinished) {
    fs::remove_all(app);
    install("old-big\\data", app + "\\data");
    ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\wizard-lastbig.exe\""));
    ASSERT_TRUE(wizard.waitForPage(WELCOME));
    startTheUpdate();
    ASSERT_TRUE(wizard.waitForPage(UPDATING));
    DWORD start = GetTickCount();
    while (wizard.pageText(CURRENT_FILE).find("zbig.txt") == std::string::npos &&
           GetTickCount() - start < scaledTime(20000))
        pumpMessages(5);
    ASSERT_NE(wizard.pageText(CURRENT_FILE).find("zbig.txt"), std::string::npos);
    wizard.clickFrame(IDCANCEL);
    HWND question = wizard.waitForMessageBox();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(messageBoxText(question), "Do you want to stop the update?");
    bool lastFileInWork = !fs::exists(app + "\\zbig.txt");
    WizardRun::answer(question, IDYES);
    ASSERT_TRUE(wizard.waitForPage(FINISHED, 60000)) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(TEXT_1), "The update has finished.");
    EXPECT_EQ(wizard.resultRows(), 21);
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    for (const auto& item : fs::directory_iterator(FIXTURES + "\\new-lastbig\\data")) {
        std::string name = item.path().filename().string();
        EXPECT_EQ(readFile(app + "\\data\\" + name), readFile(item.path().string())) << name;
    }
    EXPECT_TRUE(readFile(app + "\\zbig.txt") == fixture("new-lastbig", "zbig.txt"));
    EXPECT_TRUE(lastFileInWork) << "the question came only after the last file";
}

// Commands that arrive where no button is enabled must not act: a Next
// (Enter on a vendor's plain push button, or any late IDOK) and a Back
// posted to the frame mid-update (served inside the large file), and a
// focus notification of Cancel (a BS_NOTIFY button) are ignored; the
// update runs to its end.
TEST_F(WizardTest, DisabledButtonsAndNotificationsDoNothingMidUpdate) {
    startTheBigUpdate();
    HWND frame = wizard.frame();
    PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PostMessageA(frame, WM_COMMAND, MAKEWPARAM(BACK, BN_CLICKED), 0);
    PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_SETFOCUS),
                 reinterpret_cast<LPARAM>(GetDlgItem(frame, IDCANCEL)));
    EXPECT_EQ(wizard.waitForMessageBox(300), nullptr);
    ASSERT_TRUE(wizard.waitForPage(FINISHED, 60000)) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(TEXT_1), "The update has finished.");
    EXPECT_EQ(wizard.resultRows(), 21);
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_EQ(bigUpdateFilesDone(), 21);
}

// Full screen, the frame is a pop-up owned by the background: while the
// dialog for moved files is open, a second Next and the page's Browse do
// nothing (no second scan, no second dialog, no picker under the dialog),
// the dialog's own Browse works, and its Cancel keeps the folder page.
TEST_F(WizardTest, FullScreenTheMovedFilesDialogHoldsTheWizardStill) {
    writeFile(app + "\\moved.dat", Bytes(20, 'm'));
    start("fullscreen");
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(INFORMATION)) << wizard.pageTitle();
    goToFolderPage();
    wizard.clickFrame(IDOK);
    HWND locate = wizard.waitForDialogWith(BROWSE);
    ASSERT_NE(locate, nullptr);
    EXPECT_FALSE(IsWindowEnabled(wizard.frame()));
    EXPECT_FALSE(IsWindowEnabled(wizard.background));
    wizard.clickFrame(IDOK);
    wizard.clickPage(BROWSE);
    pumpMessages(500);
    EXPECT_EQ(dialogsWith(wizard.program.processId, BROWSE), 1);
    EXPECT_EQ(dialogsWith(wizard.program.processId, BROWSER_FOLDER_LIST), 0);

    PostMessageA(GetDlgItem(locate, BROWSE), BM_CLICK, 0, 0);
    HWND picker = wizard.waitForDialogWith(BROWSER_FOLDER_LIST);
    ASSERT_NE(picker, nullptr);
    WizardRun::answer(picker, IDCANCEL);
    WizardRun::answer(locate, IDCANCEL);
    std::string problem = answerMessage(IDOK);   // the scan stopped: moved.dat is not recognised
    EXPECT_NE(problem.find("moved.dat"), std::string::npos) << problem;
    ASSERT_TRUE(wizard.waitForPage(FOLDER)) << wizard.pageTitle();
    EXPECT_EQ(wizard.waitForMessageBox(500), nullptr);   // nothing else was started meanwhile
    EXPECT_TRUE(IsWindowEnabled(wizard.frame()));
    EXPECT_TRUE(IsWindowEnabled(wizard.background));
    PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

// Closing the window while the ready page asks about read-only files ends
// the wizard: the Yes given afterwards must not start the update.
TEST_F(WizardTest, ACloseDuringAPageQuestionStandsOverTheAnswer) {
    ASSERT_TRUE(SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    start();
    startTheUpdate();
    HWND question = wizard.waitForMessageBox();
    ASSERT_NE(question, nullptr);
    PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
    pumpMessages(200);
    WizardRun::answer(question, IDYES);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

// WM_CLOSE to the background (what the taskbar's Close sends) ends the
// wizard as its close box does, and the program ends.
TEST_F(WizardTest, WmCloseEndsTheProgram) {
    start();
    PostMessageA(wizard.background, WM_CLOSE, 0, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

// The payload cannot be opened when the update starts (the package file
// given with /S is gone by then): the finish page names it.
TEST_F(WizardTest, APayloadThatCannotBeOpenedIsShownOnTheFinishPage) {
    std::string package = folder.path + "\\package.exe";
    fs::copy_file(FIXTURES + "\\wizard-framed.exe", package);
    ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\wizard-framed.exe\" /S \"" + package + "\""));
    ASSERT_TRUE(wizard.waitForPage(WELCOME));
    goToFolderPage();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(READY)) << wizard.pageTitle();
    ASSERT_TRUE(DeleteFileA(package.c_str()));
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(TEXT_1), "The file " + package + " cannot be opened.");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

TEST_F(WizardTest, CancelAsksAndOnlyYesEndsTheWizard) {
    start();
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(answerMessage(IDNO), "Do you want to cancel the update?");
    ASSERT_TRUE(wizard.waitForPage(WELCOME));
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(answerMessage(IDYES), "Do you want to cancel the update?");
    EXPECT_EQ(answerMessage(IDOK), "The update was cancelled.");
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

// The window's close box ends the wizard at once, without a question.
TEST_F(WizardTest, ClosingTheWindowEndsTheWizardWithoutAQuestion) {
    start();
    PostMessageA(wizard.background, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isOldVersion());
}

TEST_F(WizardTest, AFolderThatCannotBeEnteredOrScannedKeepsThePage) {
    start();
    goToFolderPage();
    wizard.setPageText(FOLDER_FIELD, folder.path + "\\Absent");
    wizard.clickFrame(IDOK);
    EXPECT_EQ(answerMessage(IDOK), "That folder cannot be opened. Please check its name.");
    ASSERT_TRUE(wizard.waitForPage(FOLDER));

    writeFile(app + "\\app.txt", Bytes(50, 'x'));   // no version this update knows
    wizard.setPageText(FOLDER_FIELD, app);
    wizard.clickFrame(IDOK);
    std::string message = answerMessage(IDOK);
    EXPECT_EQ(message.rfind("The update cannot go on:\n\nThe file " + app + "\\app.txt is not a version", 0), 0u)
        << message;
    ASSERT_TRUE(wizard.waitForPage(FOLDER));
    EXPECT_EQ(wizard.pageText(TEXT_2), "If it is installed somewhere else, type the folder or click Browse.");
    wizard.clickFrame(IDCANCEL);
    answerMessage(IDYES);
    answerMessage(IDOK);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_EQ(readFile(app + "\\app.txt"), Bytes(50, 'x'));
}

// Nothing to do: straight to the finish page, whose Back leads to the
// folder page again.
TEST_F(WizardTest, AnUpToDateInstallationGoesStraightToTheFinish) {
    fs::remove_all(app);
    install("new", app);
    start();
    goToFolderPage();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_EQ(wizard.pageText(TEXT_1), "Your copy of Wizard Test is up to date already: there was nothing to do.");
    EXPECT_EQ(wizard.resultRows(), 0);
    EXPECT_TRUE(wizard.frameButtonEnabled(BACK));
    wizard.clickFrame(BACK);
    ASSERT_TRUE(wizard.waitForPage(FOLDER));
    wizard.clickFrame(IDCANCEL);
    answerMessage(IDYES);
    answerMessage(IDOK);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// A run of the same update cut off in its commit (as a kill leaves it:
// app.txt moved aside, its new version waiting under its temporary name):
// the wizard's scan finishes that run from its journal, finds nothing left
// to do, and the finish page says both.
TEST_F(WizardTest, AnInterruptedRunIsFinishedAndTheFinishPageSaysSo) {
    fs::remove_all(app);
    install("old", app);
    ASSERT_TRUE(cutOffInTheCommit(FIXTURES + "\\wizard-framed.exe", app, 1));
    ASSERT_FALSE(fs::exists(app + "\\app.txt"));

    start();
    goToFolderPage();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(TEXT_1), "An earlier run of this update was interrupted. It has now been completed. "
                                       "Your copy of Wizard Test is up to date already: there was nothing to do.");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_TRUE(isNewVersion());
    for (const auto& item : fs::directory_iterator(app)) {
        std::string name = item.path().filename().string();
        EXPECT_TRUE(name.find(".$$") == std::string::npos && item.path().extension() != ".JNL") << name;
    }
}

// moved.dat is not the known version where it is; the user names the
// folder that holds the old one (in its Old subfolder).
TEST_F(WizardTest, AMovedFileIsFoundBelowTheFolderTheUserNames) {
    std::string moved = folder.path + "\\Moved";
    fs::create_directories(moved + "\\Old");
    writeFile(moved + "\\Old\\moved.dat", fixture("old", "moved.dat"));
    writeFile(app + "\\moved.dat", Bytes(20, 'm'));
    start();
    goToFolderPage();
    wizard.clickFrame(IDOK);
    HWND locate = wizard.waitForDialogWith(FOLDER_FIELD);
    ASSERT_NE(locate, nullptr);
    // A folder without the file is refused, naming where it was sought.
    SendMessageA(GetDlgItem(locate, FOLDER_FIELD), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.path.c_str()));
    PostMessageA(GetDlgItem(locate, IDOK), BM_CLICK, 0, 0);
    std::string refusal = answerMessage(IDOK);
    EXPECT_NE(refusal.find(folder.path + "\\Old\\moved.dat"), std::string::npos) << refusal;
    SendMessageA(GetDlgItem(locate, FOLDER_FIELD), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(moved.c_str()));
    PostMessageA(GetDlgItem(locate, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(wizard.waitForPage(READY)) << wizard.pageTitle();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_EQ(readFile(app + "\\moved.dat"), fixture("new", "moved.dat"));
    EXPECT_EQ(readFile(moved + "\\Old\\moved.dat"), fixture("old", "moved.dat"));   // the copy stays
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// A volume file that is missing (and this is no copy started from a
// floppy, which would ask for the disk) ends the update; the finish page
// names it, and the files handled before it stay updated.
TEST_F(WizardTest, AMissingVolumeEndsTheUpdateAndTheFinishPageNamesIt) {
    std::string update = folder.path + "\\wizard-volumes.exe";
    fs::copy_file(FIXTURES + "\\wizard-volumes.exe", update);
    ASSERT_TRUE(wizard.start("\"" + update + "\""));
    ASSERT_TRUE(wizard.waitForPage(WELCOME));
    startTheUpdate();
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_EQ(wizard.pageText(TEXT_1), "The file " + folder.path + "\\wizard-volumes.D01 cannot be read.");
    EXPECT_FALSE(fs::exists(app + "\\large.bin"));
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// A package that runs only the progress page: there is no folder page to
// scan, so the page scans by itself, updates the installation in the
// default folder and stays until Cancel, which asks nothing. Rows are
// relative to that folder. Run again, the scan finds nothing to do, says
// so, and nothing is touched.
TEST_F(WizardTest, TheProgressPageAloneScansFirstAndUpdates) {
    const std::string defaultFolder = "C:\\Wizard Test";
    fs::remove_all(defaultFolder);
    install("old", defaultFolder);
    app = defaultFolder;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        wizard = WizardRun();
        ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\wizard-progress.exe\""));
        ASSERT_TRUE(wizard.waitForPage("Updating"));
        if (run == 0) {
            for (DWORD start = GetTickCount(); wizard.resultRows() < 4 && GetTickCount() - start < scaledTime(10000);)
                pumpMessages(20);
            EXPECT_EQ(wizard.resultRows(), 4);
            EXPECT_EQ(wizard.resultRow(0), "added.txt: Added");   // no leading backslash
        } else {
            // Nothing to do: the page says so, as the finish page would.
            EXPECT_EQ(answerMessage(IDOK), "Your copy of Wizard Test is up to date already: there was nothing to do.");
            EXPECT_EQ(wizard.resultRows(), 0);
        }
        EXPECT_TRUE(isNewVersion());
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
    fs::remove_all(defaultFolder);
}

// The progress page alone has no finish page: a run that fails (here on a
// volume file that is not there) shows its message itself, and the page
// stays until Cancel.
TEST_F(WizardTest, TheProgressPageAloneShowsAFailedRun) {
    const std::string defaultFolder = "C:\\Wizard Test";
    fs::remove_all(defaultFolder);
    install("old", defaultFolder);
    std::string update = folder.path + "\\wizard-lonevolumes.exe";
    fs::copy_file(FIXTURES + "\\wizard-lonevolumes.exe", update);
    ASSERT_TRUE(wizard.start("\"" + update + "\""));
    ASSERT_TRUE(wizard.waitForPage(UPDATING));
    EXPECT_EQ(answerMessage(IDOK), "The file " + folder.path + "\\wizard-lonevolumes.D01 cannot be read.");
    EXPECT_EQ(wizard.pageTitle(), UPDATING);
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_FALSE(fs::exists(defaultFolder + "\\large.bin"));
    fs::remove_all(defaultFolder);
}

// Names and texts beyond ASCII: the builder writes them in code page 1252,
// the updater hands them to the system's ANSI functions, and the files
// land under their own names (read here through the wide functions).
TEST_F(WizardTest, NamesAndTextsBeyondAsciiArriveWhole) {
    if (GetACP() != 1252) GTEST_SKIP() << "this Wine's ANSI code page is " << GetACP() << ", not 1252";
    const fs::path fixtures = fs::path(FIXTURES);
    const fs::path target = fs::path(app);
    fs::remove_all(target);
    fs::copy(fixtures / "old-names", target, fs::copy_options::recursive);
    const fs::path greeting = fs::path(L"B\u00FCcher") / fs::path(L"Gr\u00FC\u00DFe.txt");
    const fs::path added = fs::path(L"\u00DCbersicht.txt");
    ASSERT_TRUE(wizard.start("\"" + FIXTURES + "\\wizard-names.exe\""));
    ASSERT_TRUE(wizard.waitForPage(WELCOME));
    EXPECT_EQ(wizard.pageText(TEXT_1), "Willkommen zur Aktualisierung f\xFCr M\xFCller.");
    goToFolderPage();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(READY)) << wizard.pageTitle();
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_EQ(wizard.resultRow(0), "B\xFC" "cher\\Gr\xFC\xDF" "e.txt: Updated");
    // Read by their wide names: narrow ones would go through the code page.
    auto contents = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(contents(target / greeting), "Gr\xC3\xBC\xC3\x9F" "e, Version 2\r\n");   // the file's own bytes: UTF-8
    EXPECT_EQ(contents(target / added), "neu\r\n");
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// A row wider than the results list: the list scrolls sideways and the
// row is whole (the page with short rows has no such bar: above).
TEST_F(WizardTest, TheResultsListScrollsSidewaysOnlyForARowWiderThanIt) {
    start("longname");
    startTheUpdate();
    ASSERT_TRUE(wizard.waitForPage(FINISHED)) << wizard.pageTitle();
    ASSERT_EQ(wizard.resultRows(), 5);
    EXPECT_EQ(wizard.resultRow(0).rfind("a-file-whose-name-is-wider", 0), 0u) << wizard.resultRow(0);
    EXPECT_TRUE(wizard.resultsScrollSideways());
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// Read-only files: the ready page asks; No stays, Yes updates them and
// they stay read-only.
TEST_F(WizardTest, ReadOnlyFilesAreUpdatedOnlyAfterTheQuestion) {
    std::string appFile = app + "\\app.txt";
    ASSERT_TRUE(SetFileAttributesA(appFile.c_str(), FILE_ATTRIBUTE_READONLY));
    start();
    startTheUpdate();
    std::string question = answerMessage(IDNO);
    EXPECT_NE(question.find("read-only"), std::string::npos) << question;
    ASSERT_TRUE(wizard.waitForPage(READY));
    wizard.clickFrame(IDOK);
    answerMessage(IDYES);
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_TRUE(isNewVersion());
    EXPECT_NE(GetFileAttributesA(appFile.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

}  // namespace
