// Files another program holds, under Wine: the real updates of
// tests/win32/wizard with app.txt held open by the holdfile helper (reading,
// sharing reading, as a running program holds its files). The wizard's
// files-in-use dialog read and answered through window messages; the
// replacement left to the next start of Windows read back from the
// registry (PendingFileRenameOperations) and carried out by Wine's own
// restart (wineboot -r); the Restart Manager's calls replaced by fakes,
// because Wine's names no program.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/state.h"
#include "builder/write/packagewriter.h"
#include "engine/inuse.h"
#include "tests/support/testfiles.h"
#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = windowsPathOf(WIZARD_FIXTURES_POSIX_DIR);

// Texts of the builder's defaults for the title "Wizard Test".
const char WELCOME[] = "Welcome";
const char FOLDER[] = "Application folder";
const char READY[] = "Ready to update";
const char FINISHED[] = "Finished";
const char RESTART_NEEDED[] =
    "Restart Windows to finish the update: files that were in use are replaced when Windows starts again.";

enum { TEXT_1 = 1000, FOLDER_FIELD = 1004, HELD_LIST = 1014, CLOSE_PROGRAMS = 1015 };

const char SESSION_MANAGER[] = "System\\CurrentControlSet\\Control\\Session Manager";
const char PENDING_RENAMES[] = "PendingFileRenameOperations";

// The names of the system's list of moves and deletes for its next start,
// as written ("\??\C:\..."; a target that may be replaced begins with '!').
std::vector<std::string> pendingRenames() {
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size) {
        std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, 0);
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size);
        // Each string in turn; an empty one (a delete's target) is kept.
        size_t count = size / sizeof(wchar_t);
        for (size_t at = 0; at < count;) {
            size_t end = at;
            while (end < count && value[end]) ++end;
            if (end == at && end + 1 >= count) break;   // the list's closing terminator
            char narrow[1024] = {};
            std::wstring wide(value.data() + at, value.data() + end);
            WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
            names.push_back(narrow);
            at = end + 1;
        }
    }
    RegCloseKey(key);
    return names;
}

void forgetPendingRenames() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, PENDING_RENAMES);
    RegCloseKey(key);
}

bool endsWithNoCase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && _stricmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// Wine's restart: the moves and deletes the list holds are carried out.
void restartWine() {
    RunningProgram boot;
    ASSERT_TRUE(startProgram("wineboot.exe -r", boot));
    ASSERT_EQ(waitForExit(boot, scaledTime(60000)), 0u);
}

void runReg(const std::string& arguments) {
    RunningProgram reg;
    ASSERT_TRUE(startProgram("reg " + arguments, reg));
    ASSERT_EQ(waitForExit(reg, scaledTime(20000)), 0u) << arguments;
}

// Another program holding a file open until release() (or the end).
struct Holder {
    RunningProgram program;
    std::string path;
    bool hold(const std::string& file) {
        path = file;
        std::string line = "\"" + windowsPathOf(HOLDFILE_POSIX_PATH) + "\" \"" + file + "\" 120000";
        if (!startProgram(line, program)) return false;
        for (int i = 0; i < 400 && !fs::exists(file + ".held"); ++i) Sleep(25);
        return fs::exists(file + ".held");
    }
    void release() {
        if (!program.process) return;
        TerminateProcess(program.process, 0);
        WaitForSingleObject(program.process, 5000);
        CloseHandle(program.process);
        program.process = nullptr;
        fs::remove(path + ".held");
    }
    ~Holder() { release(); }
};

// The lines of a list box of another process. LB_GETTEXT is carried
// across processes for a list that keeps its strings; Wine carries it as
// UTF-16 whichever form was sent, so it is sent as such, into a buffer far
// larger than any line.
std::vector<std::string> listLines(HWND list) {
    std::vector<std::string> lines;
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::vector<wchar_t> wide(4096, 0);
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()));
        char narrow[4096] = {};
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
        lines.push_back(narrow);
    }
    return lines;
}

struct InUseTest : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "\\App";
    std::string held = app + "\\app.txt";
    Holder holder;
    WizardRun wizard;

    void SetUp() override {
        forgetPendingRenames();
        install("old", app);
        ASSERT_TRUE(holder.hold(held));
    }
    void TearDown() override {
        holder.release();
        forgetPendingRenames();
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(folder.path, ignored))
            SetFileAttributesA(item.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    static void install(const std::string& version, const std::string& to) {
        installFixtureVersion(FIXTURES, version, to);
    }
    static std::map<std::string, Bytes> tree(const std::string& root) {
        std::map<std::string, Bytes> files;
        for (const auto& item : fs::directory_iterator(root))
            if (item.is_regular_file() && item.path().extension() != ".held")
                files[item.path().filename().string()] = readFile(item.path().string());
        return files;
    }
    std::map<std::string, Bytes> version(const std::string& name) { return tree(FIXTURES + "\\" + name); }
    // The installation as it is with the old app.txt: what the update
    // makes of it while app.txt is held.
    std::map<std::string, Bytes> newButTheHeldFile() {
        std::map<std::string, Bytes> files = version("new");
        files["app.txt"] = readFile(FIXTURES + "\\old\\app.txt");
        return files;
    }

    // The wizard from its start to the files-in-use dialog, which comes
    // when the folder page is left; the dialog.
    HWND startToTheQuestion(const char* variant = "framed") {
        if (!wizard.start("\"" + FIXTURES + "\\wizard-" + variant + ".exe\"")) return nullptr;
        if (!wizard.waitForPage(WELCOME)) return nullptr;
        wizard.clickFrame(IDOK);
        if (!wizard.waitForPage(FOLDER)) return nullptr;
        wizard.setPageText(FOLDER_FIELD, app);
        wizard.clickFrame(IDOK);
        return wizard.waitForDialogWith(HELD_LIST);
    }
    // The ready page's Update, then the finish page's rows.
    std::vector<std::string> updateToTheFinish() {
        std::vector<std::string> rows;
        if (!wizard.waitForPage(READY)) return rows;
        wizard.clickFrame(IDOK);
        if (!wizard.waitForPage(FINISHED, scaledTime(60000))) return rows;
        for (int i = 0; i < wizard.resultRows(); ++i) rows.push_back(wizard.resultRow(i));
        return rows;
    }
    void finishTheWizard() {
        wizard.clickFrame(IDCANCEL);
        EXPECT_EQ(wizard.waitForEnd(), 0u);
    }
};

// The dialog names the held file, offers Try Again, Continue and Cancel
// (Close Programs only where Windows names the programs, which Wine does
// not). Try Again while the file is still held asks again; once the
// program has let go, the update replaces every file at once.
TEST_F(InUseTest, TheDialogListsTheFileAndTryAgainReplacesItOnceFree) {
    HWND dialog = startToTheQuestion();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(windowText(dialog), "Files in use");
    EXPECT_NE(windowText(GetDlgItem(dialog, TEXT_1)).find("in use by other programs"), std::string::npos);
    EXPECT_EQ(listLines(GetDlgItem(dialog, HELD_LIST)), std::vector<std::string>{held});
    EXPECT_EQ(windowText(GetDlgItem(dialog, IDRETRY)), "&Try Again");
    EXPECT_EQ(windowText(GetDlgItem(dialog, IDIGNORE)), "&Continue");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDIGNORE)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, CLOSE_PROGRAMS)));

    WizardRun::answer(dialog, IDRETRY);
    HWND again = wizard.waitForDialogWith(HELD_LIST);
    ASSERT_NE(again, nullptr);
    holder.release();
    WizardRun::answer(again, IDRETRY);
    std::vector<std::string> rows = updateToTheFinish();
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(tree(app), version("new"));
    EXPECT_TRUE(pendingRenames().empty());
    finishTheWizard();
}

// Continue: the update goes on; the held file's new version waits for the
// next start of Windows (the system's list names it), its row says so, and
// the finish page asks for a restart. After Wine's restart the file is new
// and nothing of the run is left.
TEST_F(InUseTest, ContinueLeavesTheFileToTheRestartAfterWhichItIsNew) {
    HWND dialog = startToTheQuestion();
    ASSERT_NE(dialog, nullptr);
    WizardRun::answer(dialog, IDIGNORE);
    std::vector<std::string> rows = updateToTheFinish();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "app.txt: Replaced at restart"), rows.end())
        << (rows.empty() ? "" : rows[0]);
    EXPECT_NE(wizard.pageText(TEXT_1).find(RESTART_NEEDED), std::string::npos) << wizard.pageText(TEXT_1);
    finishTheWizard();
    EXPECT_EQ(tree(app).size(), newButTheHeldFile().size() + 1);   // the new app.txt under its temporary name
    std::vector<std::string> pending = pendingRenames();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(endsWithNoCase(pending[1], "!\\??\\" + held) || endsWithNoCase(pending[1], held)) << pending[1];

    holder.release();
    restartWine();
    EXPECT_EQ(tree(app), version("new"));
    EXPECT_TRUE(pendingRenames().empty());
}

// Cancel: the finish page says the update was cancelled; nothing changed.
TEST_F(InUseTest, CancelChangesNothing) {
    HWND dialog = startToTheQuestion();
    ASSERT_NE(dialog, nullptr);
    WizardRun::answer(dialog, IDCANCEL);
    ASSERT_TRUE(wizard.waitForPage(FINISHED));
    EXPECT_NE(wizard.pageText(TEXT_1).find("The update was cancelled."), std::string::npos) << wizard.pageText(TEXT_1);
    finishTheWizard();
    EXPECT_EQ(tree(app), version("old"));
    EXPECT_TRUE(pendingRenames().empty());
}

// Quietly: nothing is asked. Default mode replaces the other files now and
// app.txt at the restart; all-or-nothing leaves every change to the
// restart, so that the application is all old until then and all new
// after. The exit code is 3010; with /NORESTARTREPLACE nothing is left to
// the restart and the run ends as before, with 24 (all-or-nothing: every
// file put back). As Windows 98 the schedule is WININIT.INI's [Rename]
// section, which Wine's restart carries out too.
TEST_F(InUseTest, QuietRunsExit3010AndTheFilesAreNewAfterTheRestart) {
    struct Case {
        const char* update;
        const char* switches;
        DWORD exitCode;
        bool allOrNothing;
        const char* windows = nullptr;   // the version Wine reports to the update; null: its own
    } cases[] = {
        {"wizard-quiet.exe", "", 3010, false},
        {"wizard-aon.exe", "", 3010, true},
        {"wizard-quiet.exe", " /NORESTARTREPLACE", 24, false},
        {"wizard-aon.exe", " /NOR", 24, true},
        {"wizard-quiet.exe", "", 3010, false, "win98"},
        {"wizard-aon.exe", "", 3010, true, "win98"},
    };
    const std::string log = folder.path + "\\deploy.log";
    char windowsFolder[MAX_PATH];
    GetWindowsDirectoryA(windowsFolder, MAX_PATH);
    const std::string wininit = std::string(windowsFolder) + "\\WININIT.INI";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.update) + c.switches + (c.windows ? c.windows : ""));
        const std::string appDefaults = std::string("HKCU\\Software\\Wine\\AppDefaults\\") + c.update;
        if (c.windows) runReg("add \"" + appDefaults + "\" /v Version /d " + c.windows + " /f");
        fs::remove(wininit);
        holder.release();
        SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(app);
        fs::remove(log);
        install("old", app);
        ASSERT_TRUE(holder.hold(held));
        RunningProgram run;
        ASSERT_TRUE(startProgram("\"" + FIXTURES + "\\" + c.update + "\" /Q /DIR=\"" + app + "\" /LOG=\"" + log + "\"" +
                                     c.switches,
                                 run));
        EXPECT_EQ(waitForExit(run, scaledTime(60000)), c.exitCode);
        Bytes logBytes = readFile(log);
        std::string logText(logBytes.begin(), logBytes.end());
        EXPECT_NE(logText.find("In use: " + held + "\r\n"), std::string::npos) << logText;
        bool waits = c.exitCode == 3010;
        EXPECT_EQ(logText.find(std::string("Outcome: ") + RESTART_NEEDED) != std::string::npos, waits) << logText;
        EXPECT_EQ(logText.find("File: app.txt: Replaced at restart") != std::string::npos, waits) << logText;
        std::map<std::string, Bytes> now = tree(app);
        for (auto item = now.begin(); item != now.end();)
            item = item->first.find(".$$") != std::string::npos ? now.erase(item) : std::next(item);
        std::map<std::string, Bytes> expected = c.allOrNothing ? version("old") : newButTheHeldFile();
        // WININIT.INI names files by short names, which a file gets only
        // once it exists: a new file waits as an empty one.
        if (c.allOrNothing && c.windows) expected["added.txt"] = Bytes();
        EXPECT_EQ(now, expected);
        EXPECT_EQ(pendingRenames().empty(), !waits || c.windows);
        if (c.windows) {
            Bytes lines = readFile(wininit);
            EXPECT_NE(std::string(lines.begin(), lines.end()).find("[Rename]"), std::string::npos);
            runReg("delete \"" + appDefaults + "\" /f");
        }

        holder.release();
        restartWine();
        EXPECT_EQ(tree(app), waits ? version("new") : c.allOrNothing ? version("old") : newButTheHeldFile());
    }
}

// The Restart Manager's calls as the fakes below answer them: two programs
// hold the file. Their names reach the list of files in use, closing them
// shuts them down through the session that registered the file, and they
// start again at the end of the run.
struct FakeRestartManager {
    std::vector<std::wstring> registered;
    int shutdowns = 0, restarts = 0, sessionsOpen = 0;
    bool tooMany = false;   // RmGetList answers ERROR_MORE_DATA
};
FakeRestartManager fake;

unsigned long __stdcall fakeStart(unsigned long* session, unsigned long, wchar_t* key) {
    *session = 7;
    key[0] = L'k';
    ++fake.sessionsOpen;
    return 0;
}
unsigned long __stdcall fakeEnd(unsigned long session) {
    EXPECT_EQ(session, 7u);
    --fake.sessionsOpen;
    return 0;
}
unsigned long __stdcall fakeRegister(unsigned long, unsigned files, const wchar_t** names, unsigned, void*, unsigned,
                                     const wchar_t**) {
    for (unsigned i = 0; i < files; ++i) fake.registered.push_back(names[i]);
    return 0;
}
unsigned long __stdcall fakeGetList(unsigned long, unsigned* needed, unsigned* count, void* processes,
                                    unsigned long* reasons) {
    const wchar_t* names[] = {L"Sample Editor", L"Viewer"};
    *needed = 2;
    *reasons = 1;   // RmRebootReasonNone is 0; any value: not read
    if (fake.tooMany || *count < 2) {
        *count = 0;
        return ERROR_MORE_DATA;
    }
    *count = 2;
    // RM_PROCESS_INFO: 668 bytes, the program's name from byte 12.
    for (int i = 0; i < 2; ++i)
        lstrcpyW(reinterpret_cast<wchar_t*>(static_cast<char*>(processes) + i * 668 + 12), names[i]);
    return 0;
}
unsigned long __stdcall fakeShutdown(unsigned long, unsigned long, void*) {
    ++fake.shutdowns;
    return 0;
}
unsigned long __stdcall fakeRestart(unsigned long, unsigned long, void*) {
    ++fake.restarts;
    return 0;
}

TEST_F(InUseTest, TheRestartManagerNamesClosesAndRestartsTheHolders) {
    RestartManagerCalls saved = restartManager;
    restartManager = {true, fakeStart, fakeEnd, fakeRegister, fakeGetList, fakeShutdown, fakeRestart};
    fake = FakeRestartManager();

    char names[HOLDERS_CAPACITY];
    EXPECT_TRUE(findHoldingPrograms(held.c_str(), names, sizeof names));
    EXPECT_STREQ(names, "Sample Editor, Viewer");
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, held.c_str(), -1, wide, MAX_PATH);
    EXPECT_EQ(fake.registered, std::vector<std::wstring>{wide});
    char small[10];
    findHoldingPrograms(held.c_str(), small, sizeof small);   // cut to fit, never past it
    EXPECT_STREQ(small, "Sample Ed");

    fake.tooMany = true;
    EXPECT_FALSE(findHoldingPrograms(held.c_str(), names, sizeof names));
    EXPECT_STREQ(names, "");
    fake.tooMany = false;

    // Through the engine's look at the installation: the file with its
    // holders, so that the dialog offers to close them.
    HeldFile* first = heldFiles;
    heldCount = 0;
    heldHoldersKnown = false;
    copyText(updater.destPath, held.c_str(), PATH_CAPACITY);
    EXPECT_TRUE(fileIsHeld(held.c_str()));
    noteHeldFile(false);
    EXPECT_EQ(heldCount, 1u);
    EXPECT_STREQ(first->programs, "Sample Editor, Viewer");
    EXPECT_TRUE(heldHoldersKnown);

    const char* paths[] = {held.c_str()};
    EXPECT_TRUE(closeHoldingPrograms(paths, 1));
    EXPECT_EQ(fake.shutdowns, 1);
    EXPECT_EQ(fake.restarts, 0);
    restartClosedPrograms();
    EXPECT_EQ(fake.restarts, 1);
    restartClosedPrograms();   // once only
    EXPECT_EQ(fake.restarts, 1);
    EXPECT_EQ(fake.sessionsOpen, 0);

    // Without the library (Windows before Vista): nothing named, nothing closed.
    restartManager = {true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_FALSE(findHoldingPrograms(held.c_str(), names, sizeof names));
    EXPECT_FALSE(closeHoldingPrograms(paths, 1));
    restartManager = saved;

    holder.release();
    EXPECT_FALSE(fileIsHeld(held.c_str()));
}

}  // namespace
