// The quiet run (/Q) as an administrator's deployment tool starts it: the
// real update executables of tests/win32/wizard, no window ever created
// (every top-level window of the process enumerated all through the run),
// the installed files checked byte for byte, the exit code and the log
// (/LOG) read back line by line.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "builder/write/cataloguewriter.h"
#include "builder/write/packagewriter.h"
#include "package/format.h"
#include "tests/support/testfiles.h"
#include "tests/win32/cutoff.h"
#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = windowsPathOf(WIZARD_FIXTURES_POSIX_DIR);
const std::string QUIET_UPDATE = FIXTURES + "\\wizard-quiet.exe";
// Where the quiet update's project says the application records its folder.
const char REGISTRY_KEY[] = "HKCU\\Software\\Zorvat Tests\\Quiet";

// Texts of the builder's defaults for the title "Wizard Test".
const char FINISHED[] = "Outcome: The update has finished.";
const char NOTHING_TO_DO[] = "Outcome: Your copy of Wizard Test is up to date already: there was nothing to do.";
const char READ_ONLY_QUESTION[] =
    "Message: Some of the files to update are read-only. Do you want to update them all the same?";
const char INCOMPLETE_NOTICE[] = "Message: This update file is not complete. Please download it again.";
const std::vector<std::string> ROWS = {"File: added.txt: Added", "File: app.txt: Updated", "File: gone.txt: Deleted",
                                       "File: moved.dat: Updated"};

enum { KILLED = 99, BAD_COMMAND_LINE = 64, ALREADY_RUNNING = 65 };

struct WindowWatch {
    DWORD processId;
    std::set<HWND> seen;
};

BOOL CALLBACK noteWindow(HWND window, LPARAM parameter) {
    auto* watch = reinterpret_cast<WindowWatch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == watch->processId) watch->seen.insert(window);
    return TRUE;
}

// Top-level windows of the process now, shown or hidden.
size_t windowsOf(DWORD processId) {
    WindowWatch watch{processId, {}};
    EnumWindows(noteWindow, reinterpret_cast<LPARAM>(&watch));
    return watch.seen.size();
}

struct WatchedRun {
    DWORD exitCode;
    size_t windowsSeen;   // distinct top-level windows of the process, shown or hidden
};

// Starts commandLine and enumerates the windows of its process until it
// ends. onPoll runs between enumerations; when it returns true the
// program is killed (exit code KILLED).
WatchedRun runWatched(const std::string& commandLine, const std::function<bool()>& onPoll = nullptr) {
    RunningProgram program;
    EXPECT_TRUE(startProgram(commandLine, program)) << commandLine;
    if (!program.process) return {STILL_ACTIVE, 0};
    WindowWatch watch{program.processId, {}};
    DWORD start = GetTickCount();
    for (;;) {
        EnumWindows(noteWindow, reinterpret_cast<LPARAM>(&watch));
        if (WaitForSingleObject(program.process, 1) == WAIT_OBJECT_0) break;
        if (onPoll && onPoll()) {
            TerminateProcess(program.process, KILLED);
            WaitForSingleObject(program.process, 5000);
            break;
        }
        if (GetTickCount() - start > scaledTime(60000)) {
            ADD_FAILURE() << "still running: " << commandLine;
            break;
        }
    }
    DWORD code = waitForExit(program, 5000);
    return {code, watch.seen.size()};
}

// reg.exe with arguments; its exit code.
DWORD runReg(const std::string& arguments) {
    RunningProgram reg;
    EXPECT_TRUE(startProgram("reg " + arguments, reg)) << arguments;
    return reg.process ? waitForExit(reg, 20000) : STILL_ACTIVE;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The log's lines; the times of Start and End checked for their form and
// replaced by "<time>", so that lines compare whole.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    if (!fs::exists(path)) return lines;
    Bytes bytes = readFile(path);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0))
        << "the log ends inside a line";
    static const std::regex timed("^(Start|End): \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("Start:", 0) == 0 || line.rfind("End:", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, timed)) << line;
            line = line.substr(0, line.find(':')) + ": <time>";
        }
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// The lines of one whole run: its start, lines, end and exit code.
std::vector<std::string> runLines(const std::string& package, const std::vector<std::string>& lines, int exitCode) {
    std::vector<std::string> all = {"Start: <time>", "Package: " + package};
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("End: <time>");
    all.push_back("Exit code: " + std::to_string(exitCode));
    return all;
}

struct QuietTest : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "\\App";
    std::string log = folder.path + "\\deploy.log";

    // The registry key may or may not be there: its removal's code is not
    // the test's.
    void SetUp() override { runReg(std::string("delete \"") + REGISTRY_KEY + "\" /f"); }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(folder.path, ignored))
            SetFileAttributesA(item.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        runReg(std::string("delete \"") + REGISTRY_KEY + "\" /f");
    }
    static void install(const std::string& version, const std::string& to) {
        installFixtureVersion(FIXTURES, version, to);
    }
    // Every file of the folder, by name, with its contents.
    static std::map<std::string, Bytes> tree(const std::string& root) {
        std::map<std::string, Bytes> files;
        for (const auto& item : fs::recursive_directory_iterator(root))
            if (item.is_regular_file())
                files[fs::relative(item.path(), root).string()] = readFile(item.path().string());
        return files;
    }
    static Bytes fixture(const std::string& version, const std::string& name) {
        return readFile(FIXTURES + "\\" + version + "\\" + name);
    }
    // Each installed file is its old version (of from) or its new one, or
    // absent where one of them has none; no temporary file is left.
    static void expectEachFileOldOrNew(const std::string& root, const std::string& from, const std::string& to) {
        std::set<std::string> names;
        for (const std::string& version : {from, to})
            for (const auto& item : fs::directory_iterator(FIXTURES + "\\" + version)) names.insert(item.path().filename().string());
        for (const std::string& name : names) {
            std::string path = root + "\\" + name;
            bool inOld = fs::exists(FIXTURES + "\\" + from + "\\" + name),
                 inNew = fs::exists(FIXTURES + "\\" + to + "\\" + name);
            if (!fs::exists(path)) {
                EXPECT_TRUE(!inOld || !inNew) << name << " is gone";
                continue;
            }
            Bytes now = readFile(path);
            EXPECT_TRUE((inOld && now == fixture(from, name)) || (inNew && now == fixture(to, name))) << name;
        }
        for (const auto& item : fs::directory_iterator(root))
            EXPECT_EQ(item.path().filename().string().find(".$$"), std::string::npos) << item.path();
    }
    WatchedRun quietly(const std::string& update, const std::string& arguments) {
        return runWatched(inQuotes(update) + " " + arguments);
    }
};

// Two old installations, each of another old version: one found through
// the registry as the wizard would find it, one in a folder with a blank
// in its name named by /DIR. Each is brought to the new version byte for
// byte, no window is ever made, the exit code is 0, and the log, appended
// to run by run, says what happened to each file. Run again, there is
// nothing to do: 0 again. The same enumeration sees the wizard's windows.
TEST_F(QuietTest, TwoOldInstallationsAreUpdatedWithoutAWindow) {
    const std::string other = "C:\\Other Place";
    fs::remove_all(other);
    install("old", app);
    install("old-two", other);
    ASSERT_EQ(runReg(std::string("add \"") + REGISTRY_KEY + "\" /v InstallDir /d \"" + app + "\" /f"), 0u);
    const std::map<std::string, Bytes> newVersion = tree(FIXTURES + "\\new");

    WatchedRun located = quietly(QUIET_UPDATE, "/Q /LOG=" + inQuotes(log));
    EXPECT_EQ(located.exitCode, 0u);
    EXPECT_EQ(located.windowsSeen, 0u);
    EXPECT_EQ(tree(app), newVersion);

    WatchedRun named = quietly(QUIET_UPDATE, "-q -dir=" + inQuotes(other) + " /log " + inQuotes(log));
    EXPECT_EQ(named.exitCode, 0u);
    EXPECT_EQ(named.windowsSeen, 0u);
    EXPECT_EQ(tree(other), newVersion);

    WatchedRun again = quietly(QUIET_UPDATE, "/Q /LOG=" + inQuotes(log));
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_EQ(again.windowsSeen, 0u);

    std::vector<std::string> expected, lines;
    for (const auto& run : {std::vector<std::string>{"Folder: " + app + "\\"}, {"Folder: " + other + "\\"}}) {
        lines = run;
        lines.insert(lines.end(), ROWS.begin(), ROWS.end());
        lines.push_back(FINISHED);
        std::vector<std::string> whole = runLines(QUIET_UPDATE, lines, 0);
        expected.insert(expected.end(), whole.begin(), whole.end());
    }
    std::vector<std::string> nothing = runLines(QUIET_UPDATE, {"Folder: " + app + "\\", NOTHING_TO_DO}, 0);
    expected.insert(expected.end(), nothing.begin(), nothing.end());
    EXPECT_EQ(logLines(log), expected);

    // The enumeration does see windows: the wizard's, without /Q.
    WizardRun wizard;
    ASSERT_TRUE(wizard.start(inQuotes(QUIET_UPDATE)));
    EXPECT_GT(windowsOf(wizard.program.processId), 0u);
    PostMessageA(wizard.background, WM_CLOSE, 0, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    fs::remove_all(other);
}

// What stops a quiet run ends it with its documented code and its
// Outcome line (or, for a package that cannot be loaded, -1 and what the
// loader said). A run stopped before the update leaves the folder as it
// was; one stopped midway leaves each file its old or its new version.
TEST_F(QuietTest, EachProblemEndsWithItsCodeAndLogLine) {
    const Bytes update = readFile(QUIET_UPDATE);
    struct Case {
        const char* what;
        std::function<std::string()> prepare;   // installs, makes the update; gives the command line's end
        std::string updateName;
        int exitCode;
        std::vector<std::string> lines;   // between the Package line and the End line
        std::string version = "old";      // the installation's version, and the new one to compare with
        std::string newVersion = "new";
        bool stoppedMidway = false;       // some files new, the others old
    };
    const std::string damaged = folder.path + "\\damaged.exe", cut = folder.path + "\\cut.exe";
    const std::string volumes = folder.path + "\\wizard-volumes.exe";
    const std::string empty = folder.path + "\\Empty", nowhere = folder.path + "\\Nowhere";
    const std::string dirApp = "/DIR=" + inQuotes(app);
    Case cases[] = {
        {"a byte appended to the package",
         [&] {
             Bytes appended = update;
             appended.push_back(0);
             writeFile(damaged, appended);
             return dirApp;
         },
         damaged, -1, {INCOMPLETE_NOTICE}},
        {"a package cut between its records",
         [&] {
             writeFile(cut, slice(update, 0, 65536 + 12));
             return dirApp;
         },
         cut, -1, {}},
        {"a folder without the application",
         [&] {
             fs::create_directories(empty);
             return "/DIR=" + inQuotes(empty);
         },
         QUIET_UPDATE, 6,
         {"Folder: " + empty + "\\",
          "Outcome: None of the files to update was found in this folder. Please choose the folder where Wizard Test "
          "is installed."}},
        {"a folder that does not exist", [&] { return "/DIR=" + inQuotes(nowhere); }, QUIET_UPDATE, 5,
         {"Folder: " + nowhere, "Outcome: That folder cannot be opened. Please check its name."}},
        {"a moved file that is no known version: the folder of moved files is not asked for",
         [&] {
             writeFile(app + "\\moved.dat", Bytes(40, 'm'));
             return dirApp;
         },
         QUIET_UPDATE, 10,
         {"Folder: " + app + "\\",
          "Outcome: The file " + app + "\\moved.dat is not a version that this update knows, so it cannot be updated."}},
        {"a volume missing: not asked for",
         [&] {
             for (const char* name : {"wizard-volumes.exe", "wizard-volumes.D01"})
                 fs::copy_file(FIXTURES + "\\" + name, folder.path + "\\" + name);
             return dirApp;
         },
         volumes, 20,
         {"Folder: " + app + "\\", "File: added.txt: Added", "File: app.txt: Updated", "File: gone.txt: Deleted",
          "Outcome: The file " + folder.path + "\\wizard-volumes.D02 cannot be read."},
         "old", "new-large", true},
        {"a read-only file: replaced after the question, answered Yes",
         [&] {
             SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_READONLY);
             return dirApp;
         },
         QUIET_UPDATE, 0,
         {"Folder: " + app + "\\", READ_ONLY_QUESTION, "Answer: Yes", ROWS[0], ROWS[1], ROWS[2], ROWS[3], FINISHED},
         "old", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& item : fs::directory_iterator(folder.path)) {
            SetFileAttributesA((item.path().string() + "\\app.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
            fs::remove_all(item.path());
        }
        install("old", app);
        std::string arguments = c.prepare();
        const std::map<std::string, Bytes> before = tree(app);
        WatchedRun run = quietly(c.updateName, "/Q /LOG=" + inQuotes(log) + " " + arguments);
        EXPECT_EQ(run.exitCode, DWORD(c.exitCode));
        EXPECT_EQ(run.windowsSeen, 0u);
        EXPECT_EQ(logLines(log), runLines(c.updateName, c.lines, c.exitCode));
        if (c.exitCode == 0) {
            EXPECT_EQ(tree(app), tree(FIXTURES + "\\" + c.newVersion));
            EXPECT_NE(GetFileAttributesA((app + "\\app.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        } else if (c.stoppedMidway) {
            expectEachFileOldOrNew(app, c.version, c.newVersion);
        } else {
            EXPECT_EQ(tree(app), before);   // stopped before anything was written
        }
    }
}

// A command line quiet mode cannot be sure of ends with 64 before anything
// is read or written: /?, an unknown switch, a value missing or empty, a
// stray word (a folder with a blank left unquoted). Without /Q the same
// switches are skipped, as they always were, and the wizard comes.
TEST_F(QuietTest, ACommandLineWithAFaultEndsWithSixtyFourAndChangesNothing) {
    install("old", app);
    struct Case {
        const char* fault;
        bool logTaken;   // behind a stray word no switch counts, /LOG neither
    } cases[] = {
        {"/?", true},    {"/X", true},   {"/DIR", true}, {"/DIR=", true}, {"/LOG= /DIR=C:\\x", true},
        {"/DIR=C:\\Other Place", false}, {"C:\\stray", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove(log);
        WatchedRun run = quietly(QUIET_UPDATE, std::string(c.fault) + " /Q /LOG=" + inQuotes(log));
        EXPECT_EQ(run.exitCode, DWORD(BAD_COMMAND_LINE));
        EXPECT_EQ(run.windowsSeen, 0u);
        EXPECT_EQ(tree(app), tree(FIXTURES + "\\old"));
        EXPECT_EQ(logLines(log), c.logTaken ? runLines(QUIET_UPDATE, {}, BAD_COMMAND_LINE) : std::vector<std::string>{});
    }
    WizardRun wizard;
    ASSERT_TRUE(wizard.start(inQuotes(QUIET_UPDATE) + " /? /X"));
    ASSERT_TRUE(wizard.waitForPage("Welcome")) << wizard.pageTitle();
    PostMessageA(wizard.background, WM_CLOSE, 0, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// A quiet run while another run of the updater is under way (the wizard,
// or another quiet run) would update the same files at the same time: it
// ends with 65 and touches nothing; the other run goes on.
TEST_F(QuietTest, AnotherRunUnderWayEndsAQuietRunWithSixtyFive) {
    install("old", app);
    WizardRun wizard;
    ASSERT_TRUE(wizard.start(inQuotes(QUIET_UPDATE)));
    ASSERT_TRUE(wizard.waitForPage("Welcome"));
    WatchedRun second = quietly(QUIET_UPDATE, "/Q /LOG=" + inQuotes(log) + " /DIR=" + inQuotes(app));
    EXPECT_EQ(second.exitCode, DWORD(ALREADY_RUNNING));
    EXPECT_EQ(second.windowsSeen, 0u);
    EXPECT_EQ(logLines(log), runLines(QUIET_UPDATE, {}, ALREADY_RUNNING));
    EXPECT_EQ(tree(app), tree(FIXTURES + "\\old"));
    EXPECT_NE(wizard.page(), nullptr);   // the wizard was not touched
    PostMessageA(wizard.background, WM_CLOSE, 0, 0);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
}

// Command lines exactly as programs that start the update with a list of
// arguments make them, through CreateProcess as they are: Python's
// subprocess.list2cmdline, .NET's ArgumentList and PowerShell 7 quote an
// argument with blanks whole and double the backslashes before its closing
// quote; a tool may quote every argument; a quote may close inside a
// value. Each run updates the folder it names. Windows PowerShell 5.1
// leaves a folder's last backslash single, which makes the closing quote a
// literal one: 64, nothing touched, the log (swallowed by the folder) not
// taken; so does /S without its path.
TEST_F(QuietTest, ArgumentListsAsOtherProgramsQuoteThemReachTheRun) {
    const std::string target = folder.path + "\\Dir With Space\\App";
    struct Case {
        std::string arguments;
        int exitCode;
        bool logTaken;
    } cases[] = {
        {"/Q " + inQuotes("/DIR=" + target) + " " + inQuotes("/LOG=" + log), 0, true},
        {inQuotes("/Q") + " " + inQuotes("/DIR=" + target + "\\\\") + " " + inQuotes("/LOG=" + log), 0, true},
        {"/Q /DIR " + inQuotes(target + "\\\\") + " /LOG " + inQuotes(log), 0, true},
        {"/Q /DIR=" + inQuotes(folder.path + "\\Dir With Space") + "\\App /LOG=" + inQuotes(log), 0, true},
        {"/Q " + inQuotes("/DIR=" + target + "\\") + " " + inQuotes("/LOG=" + log), BAD_COMMAND_LINE, false},
        {"/Q /LOG=" + inQuotes(log) + " /DIR=" + inQuotes(target) + " /S", BAD_COMMAND_LINE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove_all(folder.path + "\\Dir With Space");
        fs::remove(log);
        install("old", target);
        WatchedRun run = quietly(QUIET_UPDATE, c.arguments);
        EXPECT_EQ(run.exitCode, DWORD(c.exitCode));
        EXPECT_EQ(run.windowsSeen, 0u);
        if (c.exitCode == 0) {
            EXPECT_EQ(tree(target), tree(FIXTURES + "\\new"));
            std::vector<std::string> lines = {"Folder: " + target + "\\"};
            lines.insert(lines.end(), ROWS.begin(), ROWS.end());
            lines.push_back(FINISHED);
            EXPECT_EQ(logLines(log), runLines(QUIET_UPDATE, lines, 0));
        } else {
            EXPECT_EQ(tree(target), tree(FIXTURES + "\\old"));
            EXPECT_EQ(logLines(log), c.logTaken ? runLines(QUIET_UPDATE, {}, c.exitCode) : std::vector<std::string>{});
        }
    }
}

// One run at a time across sessions: where Windows has a global namespace
// (Windows 2000 and later, as Wine is by default) a run is marked by the
// mutex Global\ZorvatUpdateRun, which a run in another session (a
// service's quiet run) holds as well; Windows 9x and NT 4 have no such
// namespace and keep the name ZorvatUpdateRun. A run that finds its name
// held, here by this test's process, ends as a second run does: 65,
// nothing touched; the other name does not stop it. Held with a security
// descriptor that lets nobody open it (another user's run), the name stops
// a run all the same.
TEST_F(QuietTest, TheRunIsMarkedInTheGlobalNamespaceWhereWindowsHasOne) {
    struct Case {
        const char* version;   // as Wine makes the program report itself; "" = its default
        const char* held;
        int exitCode;
        bool nobodyMayOpen = false;
    } cases[] = {
        {"", "Global\\ZorvatUpdateRun", ALREADY_RUNNING},
        {"", "Global\\ZorvatUpdateRun", ALREADY_RUNNING, true},
        {"", "ZorvatUpdateRun", 0},
        {"win2k", "Global\\ZorvatUpdateRun", ALREADY_RUNNING},
        {"nt40", "ZorvatUpdateRun", ALREADY_RUNNING},
        {"nt40", "Global\\ZorvatUpdateRun", 0},
        {"win98", "ZorvatUpdateRun", ALREADY_RUNNING},
        {"win98", "Global\\ZorvatUpdateRun", 0},
    };
    std::set<std::string> versioned;   // keys of Wine's settings per program
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + ", " + c.held + (c.nobodyMayOpen ? ", nobody may open it" : ""));
        std::string update = QUIET_UPDATE;
        if (*c.version) {
            // Wine's version for a program goes by its file name.
            std::string name = std::string("marked-") + c.version + ".exe";
            update = folder.path + "\\" + name;
            fs::copy_file(QUIET_UPDATE, update, fs::copy_options::overwrite_existing);
            std::string key = "Software\\Wine\\AppDefaults\\" + name;
            HKEY settings;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &settings,
                                      nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(settings, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.version),
                           DWORD(strlen(c.version) + 1));
            RegCloseKey(settings);
            versioned.insert(key);
        }
        fs::remove_all(app);
        fs::remove(log);
        install("old", app);
        SECURITY_DESCRIPTOR closed;
        InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
        ACL empty;
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        SetSecurityDescriptorDacl(&closed, TRUE, &empty, FALSE);
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, &closed, FALSE};
        HANDLE mark = CreateMutexA(c.nobodyMayOpen ? &attributes : nullptr, TRUE, c.held);
        ASSERT_NE(mark, nullptr);
        ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        WatchedRun run = quietly(update, "/Q /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(log));
        CloseHandle(mark);
        EXPECT_EQ(run.exitCode, DWORD(c.exitCode));
        EXPECT_EQ(run.windowsSeen, 0u);
        EXPECT_EQ(tree(app), tree(FIXTURES + (c.exitCode == 0 ? "\\new" : "\\old")));
        if (c.exitCode != 0) {
            EXPECT_EQ(logLines(log), runLines(update, {}, c.exitCode));
        }
    }
    for (const std::string& key : versioned) RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

// The log is written as the run goes: while the quiet run is inside the
// large file that comes last, the rows of the small files before it are
// in the log already, and a second quiet run started then ends with 65.
// Killed there, the run leaves its log up to its last file, every line
// whole, and every file the log lists is its new version.
TEST_F(QuietTest, AKilledRunLeavesItsLogUpToItsLastFile) {
    install("old-big\\data", app + "\\data");
    const std::string late = FIXTURES + "\\wizard-late.exe";
    const std::string lastSmall = "File: data\\file20.txt: Updated";
    int secondRun = -1;
    WatchedRun run = runWatched(inQuotes(late) + " /Q /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(log), [&] {
        std::vector<std::string> lines = logLines(log);
        if (lines.empty() || lines.back() != lastSmall) return false;
        secondRun = static_cast<int>(quietly(late, "/Q /DIR=" + inQuotes(app)).exitCode);
        return true;
    });
    ASSERT_EQ(run.exitCode, DWORD(KILLED)) << "the run ended before it was killed inside its last file";
    EXPECT_EQ(run.windowsSeen, 0u);
    EXPECT_EQ(secondRun, ALREADY_RUNNING);
    std::vector<std::string> lines = logLines(log);
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[2], "Folder: " + app + "\\");
    for (int n = 1; n <= 20; ++n) {
        char name[32];
        wsprintfA(name, "file%02d.txt", n);
        EXPECT_EQ(lines[2 + n], std::string("File: data\\") + name + ": Updated");
        EXPECT_EQ(readFile(app + "\\data\\" + name), fixture("new-big\\data", name)) << name;
    }
    EXPECT_EQ(lines.back(), lastSmall);
    if (fs::exists(app + "\\zbig.txt")) {
        EXPECT_EQ(readFile(app + "\\zbig.txt"), fixture("new-late", "zbig.txt"));
    }
}

// A log that cannot be written does not stop the update, with /Q or
// without: a folder that does not exist, a name that is a folder, a file
// another program holds without sharing.
TEST_F(QuietTest, AnUnwritableLogDoesNotStopTheUpdate) {
    const std::string held = folder.path + "\\held.log";
    writeFile(held, Bytes{'k', 'e', 'p', 't'});
    RunningProgram holder;
    ASSERT_TRUE(startProgram(inQuotes(windowsPathOf(HOLDFILE_POSIX_PATH)) + " " + inQuotes(held) + " 60000", holder));
    for (int i = 0; i < 200 && !fs::exists(held + ".held"); ++i) Sleep(25);
    ASSERT_TRUE(fs::exists(held + ".held"));
    for (const std::string& badLog : {folder.path + "\\no such folder\\u.log", folder.path, held}) {
        SCOPED_TRACE(badLog);
        fs::remove_all(app);
        install("old", app);
        WatchedRun run = quietly(QUIET_UPDATE, "/Q /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(badLog));
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.windowsSeen, 0u);
        EXPECT_EQ(tree(app), tree(FIXTURES + "\\new"));
    }
    EXPECT_FALSE(fs::exists(folder.path + "\\no such folder"));
    TerminateProcess(holder.process, 0);
    WaitForSingleObject(holder.process, 5000);
    fs::remove(held + ".held");
    EXPECT_EQ(readFile(held), (Bytes{'k', 'e', 'p', 't'}));
}

// Files that share a base name share their temporary names' series. A run
// cut off right after app.exe was moved aside (app.dll committed before
// it, app.hlp prepared), as a kill leaves it: a quiet run then ends with
// every file new (exit 0), a file of that series that no run made intact,
// and nothing of either run left.
TEST_F(QuietTest, SiblingsCutOffBetweenTheirRenamesEndNewInAQuietRun) {
    const std::string update = FIXTURES + "\\wizard-siblings.exe";
    fs::remove_all(app);
    install("old-siblings", app);
    writeFile(app + "\\lib.$$A", Bytes{'o', 't', 'h', 'e', 'r'});
    ASSERT_TRUE(cutOffInTheCommit(update, app, 2));
    ASSERT_FALSE(fs::exists(app + "\\app.exe"));

    WatchedRun run = quietly(update, "/Q /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(log));
    EXPECT_EQ(run.exitCode, 0u);
    std::map<std::string, Bytes> expected = tree(FIXTURES + "\\new-siblings");
    expected["lib.$$A"] = Bytes{'o', 't', 'h', 'e', 'r'};
    EXPECT_EQ(tree(app), expected);
    std::vector<std::string> lines = logLines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Recovery: An earlier run of this update was interrupted. It has now been completed."),
              lines.end());
}

// All or nothing, quietly, with /NORESTARTREPLACE (nothing left to the
// next start of Windows): a file another program holds when the commit
// comes to it puts every file back; the exit code is the failure's (24),
// the log lists each file restored and says that nothing was changed.
TEST_F(QuietTest, AllOrNothingAHeldFileEndsWithTwentyFourAndEveryFileOld) {
    fs::remove_all(app);
    install("old", app);
    const std::string held = app + "\\moved.dat";   // committed after added.txt, app.txt, gone.txt
    RunningProgram holder;
    ASSERT_TRUE(startProgram(inQuotes(windowsPathOf(HOLDFILE_POSIX_PATH)) + " " + inQuotes(held) + " 60000", holder));
    for (int i = 0; i < 200 && !fs::exists(held + ".held"); ++i) Sleep(25);
    ASSERT_TRUE(fs::exists(held + ".held"));
    WatchedRun run = quietly(FIXTURES + "\\wizard-aon.exe",
                             "/Q /NORESTARTREPLACE /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(log));
    TerminateProcess(holder.process, 0);
    WaitForSingleObject(holder.process, 5000);
    fs::remove(held + ".held");
    EXPECT_EQ(run.exitCode, 24u);
    EXPECT_EQ(tree(app), tree(FIXTURES + "\\old"));
    std::vector<std::string> lines = logLines(log);
    for (const char* restored : {"File: added.txt: Restored", "File: app.txt: Restored", "File: gone.txt: Restored"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), restored), lines.end()) << restored;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Outcome: Nothing was changed: every file the update had changed was put back as it was."),
              lines.end());
}

// /DIR with the wizard: the folder page shows that folder. /LOG with the
// wizard: the folder scanned, each row once (the finish page's list is not
// logged again), the question and its answer, the outcome; exit code 0.
TEST_F(QuietTest, TheWizardShowsTheFolderOfDirAndKeepsALog) {
    install("old", app);
    SetFileAttributesA((app + "\\app.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WizardRun wizard;
    ASSERT_TRUE(wizard.start(inQuotes(QUIET_UPDATE) + " /DIR=" + inQuotes(app) + " /LOG=" + inQuotes(log)));
    ASSERT_TRUE(wizard.waitForPage("Welcome"));
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage("Application folder")) << wizard.pageTitle();
    EXPECT_EQ(wizard.pageText(1004), app);
    wizard.clickFrame(IDOK);
    ASSERT_TRUE(wizard.waitForPage("Ready to update")) << wizard.pageTitle();
    wizard.clickFrame(IDOK);
    HWND box = wizard.waitForMessageBox();
    ASSERT_NE(box, nullptr);
    WizardRun::answer(box, IDYES);
    ASSERT_TRUE(wizard.waitForPage("Finished")) << wizard.pageTitle();
    EXPECT_EQ(wizard.resultRows(), 4);
    wizard.clickFrame(IDCANCEL);
    EXPECT_EQ(wizard.waitForEnd(), 0u);
    EXPECT_EQ(tree(app), tree(FIXTURES + "\\new"));
    std::vector<std::string> lines = {"Folder: " + app + "\\", READ_ONLY_QUESTION, "Answer: Yes"};
    lines.insert(lines.end(), ROWS.begin(), ROWS.end());
    lines.push_back(FINISHED);
    EXPECT_EQ(logLines(log), runLines(QUIET_UPDATE, lines, 0));
}

// Run as an unprivileged user (scripts/wine-unprivileged.sh), where a
// read-only file of another user cannot be made writable: the quiet run
// ends with 11 naming it, and the file stays as it was.
struct UnprivilegedQuietTest : QuietTest {
    void SetUp() override {
        if (readOnlyFilesAreWritable(folder.path))
            GTEST_SKIP() << "a read-only file is writable here (root): scripts/wine-unprivileged.sh runs this";
    }
};

TEST_F(UnprivilegedQuietTest, AReadOnlyFileOfAnotherUserEndsTheRunWithEleven) {
    const std::string foreign = "C:\\zorvat-foreign", held = foreign + "\\foreign.txt";
    ASSERT_NE(GetFileAttributesA(held.c_str()), INVALID_FILE_ATTRIBUTES) << "made by scripts/wine-unprivileged.sh";
    const Bytes old = readFile(held);
    const Bytes contents(500, 'n');
    const Bytes stream = storeStream(contents);
    EntryPlan plan;
    plan.relativePath = "foreign.txt";
    plan.fullContents = true;
    plan.newSize = static_cast<uint32_t>(contents.size());
    plan.newChecksum = checksumBytes(contents);
    plan.knownVersions = {{checksumBytes(old), static_cast<uint32_t>(old.size()), 0, static_cast<uint32_t>(stream.size())}};
    PackageWriter w;
    std::vector<std::vector<std::string>> tables(8, std::vector<std::string>{""});
    tables[6].assign(12, "");
    tables[6][11] = "The read-only file %s cannot be made writable.";
    w.addStringTables(tables);
    w.addBody(TAG_CATALOGUE, writeCatalogue({plan}), true);
    w.addPayload(stream);
    const std::string update = folder.path + "\\foreign-update.exe";
    writeFile(update, w.finish(readFile(stubImagePath())));

    WatchedRun run = quietly(update, "/Q /DIR=" + foreign + " /LOG=" + inQuotes(log));
    EXPECT_EQ(run.exitCode, 11u);
    EXPECT_EQ(run.windowsSeen, 0u);
    EXPECT_EQ(logLines(log), runLines(update, {"Folder: " + foreign + "\\",
                                               "Outcome: The read-only file " + held + " cannot be made writable."},
                                      11));
    EXPECT_EQ(readFile(held), old);
    EXPECT_NE(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

}  // namespace
