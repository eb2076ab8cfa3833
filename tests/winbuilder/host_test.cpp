// The Windows builder's dealings with the machine (builder/host.h,
// builder/terminal.h), under 64-bit Wine: paths in every script and past
// 260 characters, the updater's narrow paths, the walk of a version
// folder, where outputs may go when letter case does not count, programs
// and their arguments, and what the console shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/host.h"
#include "builder/host_win32.h"
#include "builder/write/files.h"
#include "builder/write/folders.h"
#include "builder/write/project.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for one test, taken away afterwards.
struct Scratch {
    fs::path path = makePrivateFolder("zorvat-host-test");
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string at(const std::string& relative) const { return shownPath(path) + "\\" + relative; }
    void put(const std::string& relative, const std::string& text) const {
        fs::create_directories(hostPath(at(relative)).parent_path());
        writeWholeFile(at(relative), Bytes(text.begin(), text.end()));
    }
};

// A path of this machine as Wine shows it (the build passes POSIX paths).
std::string windowsPath(std::string posix) {
    for (char& c : posix)
        if (c == '/') c = '\\';
    return "Z:" + posix;
}

// The updater image the builder pads: a real one, since the builder fills
// its resource room and refuses a file that is not a Windows program.
std::string imageBytes() {
    Bytes image = readWholeFile(windowsPath(STUB_IMAGE_POSIX_PATH));
    return std::string(image.begin(), image.end());
}

std::string message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

const std::string CAFE = "caf\xC3\xA9";          // café
const std::string KANJI = "\xE8\xA1\xA8";        // 表, not in code page 1252
const std::string DATA = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";   // データ

TEST(HostPaths, AreAbsoluteWithTheLongPrefixAndShownPlain) {
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::string here = utf8FromWide(current);
    if (here.back() == '\\') here.pop_back();
    struct Case {
        std::string given, host;
    } cases[] = {
        {"C:\\Vendor\\v3\\a.txt", "\\\\?\\C:\\Vendor\\v3\\a.txt"},
        {"C:/Vendor/v3/a.txt", "\\\\?\\C:\\Vendor\\v3\\a.txt"},
        {"C:\\Vendor\\v1\\..\\v3\\.\\a.txt", "\\\\?\\C:\\Vendor\\v3\\a.txt"},
        {"\\\\server\\share\\v3", "\\\\?\\UNC\\server\\share\\v3"},
        {"\\\\?\\C:\\Vendor\\v3", "\\\\?\\C:\\Vendor\\v3"},
        {"v3\\a.txt", "\\\\?\\" + here + "\\v3\\a.txt"},
        {"C:\\" + CAFE + "\\" + KANJI + ".txt", "\\\\?\\C:\\" + CAFE + "\\" + KANJI + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(utf8FromWide(hostPath(c.given).wstring()), c.host);
        std::string plain = c.host.rfind("\\\\?\\UNC\\", 0) == 0 ? "\\\\" + c.host.substr(8) : c.host.substr(4);
        EXPECT_EQ(shownPath(hostPath(c.given)), plain);
    }
    EXPECT_THROW(hostPath("C:\\a\xFF"), std::runtime_error);   // not UTF-8: never guessed at
}

TEST(HostFiles, LongAndNonAsciiPathsAreReadAndWrittenWhole) {
    Scratch scratch;
    std::string deep = scratch.at("");
    for (int level = 0; level < 8; ++level) deep += "Ordner-" + CAFE + "-" + std::string(30, 'x') + "\\";
    std::string file = deep + KANJI + ".dat";
    ASSERT_GT(file.size(), 300u);
    ASSERT_TRUE(fs::create_directories(hostPath(deep)));

    Bytes data{1, 2, 3, 0, 255};
    writeWholeFile(file + ".part", Bytes{7});   // the vendor's, named as a temporary file might be
    writeWholeFile(file, data);
    EXPECT_EQ(readWholeFile(file), data);
    writeWholeFile(file, Bytes{9});   // over the file it replaces
    EXPECT_EQ(readWholeFile(file), Bytes{9});
    EXPECT_EQ(readWholeFile(file + ".part"), Bytes{7});
    // Listed by the walk's own call: the C++ library's listing takes no
    // path past 260 characters.
    std::set<std::string> names;
    for (const FolderEntry& entry : folderEntries(hostPath(deep))) names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{KANJI + ".dat", KANJI + ".dat.part"}));   // no temporary file left

    // A folder that is not there: a clear refusal, nothing left behind.
    std::string nowhere = deep + "missing\\" + KANJI + ".dat";
    EXPECT_EQ(message([&] { writeWholeFile(nowhere, data); }), "cannot write " + nowhere);
    EXPECT_EQ(message([&] { readWholeFile(nowhere); }), "cannot read " + nowhere);
    EXPECT_FALSE(fs::exists(hostPath(deep + "missing")));

    // The time the update stamps is the file's own, to the 100 ns.
    FILETIME stamp{0x12345678, 0x01DC0000};
    HANDLE handle = CreateFileW(hostPath(file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &stamp));
    CloseHandle(handle);
    EXPECT_EQ(lastWriteTime(hostPath(file)), 0x01DC000012345678ull);
}

TEST(UpdaterPaths, TakeTheAnsiCodePageOrTheShortName) {
    if (GetACP() != 1252) GTEST_SKIP() << "these names are chosen for code page 1252, not " << GetACP();
    Scratch scratch;
    std::string narrowScratch = scratch.at("");   // below the temporary folder: plain ASCII
    fs::create_directories(hostPath(scratch.at(CAFE)));
    EXPECT_EQ(updaterPath(scratch.at(CAFE)), narrowScratch + "caf\xE9");
    EXPECT_EQ(updaterPath(scratch.at(CAFE) + "\\"), narrowScratch + "caf\xE9");   // no final backslash
    EXPECT_EQ(updaterPath("C:\\"), "C:\\");                                        // but a drive's root keeps it

    // A name code page 1252 has no letters for is reached by its short
    // name, which names the same folder.
    fs::create_directories(hostPath(scratch.at(KANJI)));
    std::string shortened = updaterPath(scratch.at(KANJI));
    for (unsigned char c : shortened) EXPECT_LT(c, 0x80) << shortened;
    EXPECT_TRUE(sameExistingFile(hostPath(shortened), hostPath(scratch.at(KANJI))));

    // A file not there yet has no short name: refused, naming the path.
    std::string missing = scratch.at(KANJI + "\\" + KANJI + ".txt");
    EXPECT_EQ(message([&] { updaterPath(missing); }),
              missing + ": the updater's code takes paths in this Windows' ANSI code page 1252, which cannot "
                        "write this one, and the file system gives it no short name");
    std::string tooLong = "C:\\" + std::string(260, 'a');
    EXPECT_EQ(message([&] { updaterPath(tooLong); }), tooLong + " is longer than the updater's paths allow (259 bytes)");
}

TEST(VersionFolders, NonAsciiNamesAndDeepPathsAreWalked) {
    Scratch scratch;
    std::string deep;
    for (int level = 0; level < 9; ++level) deep += std::string(30, char('a' + level)) + "\\";
    std::map<std::string, std::string> contents = {
        {"readme.txt", "read me"},
        {"B\xC3\xBCro\\\xC3\x9C" "bersicht.txt", "overview"},
        {KANJI + "\\" + DATA + ".txt", "data"},
        {deep + "tief.txt", "deep down"},
    };
    for (const auto& [relative, text] : contents) scratch.put("v3\\" + relative, text);
    ASSERT_GT(scratch.at("v3\\" + deep).size(), 260u);

    std::map<std::string, fs::path> files = walkVersionFolder(scratch.at("v3")).files;
    ASSERT_EQ(files.size(), contents.size());
    for (const auto& [relative, text] : contents) {
        SCOPED_TRACE(relative);
        ASSERT_EQ(files.count(relative), 1u);
        EXPECT_EQ(readWholeFile(files[relative].string()), Bytes(text.begin(), text.end()));
    }
    EXPECT_EQ(message([&] { walkVersionFolder(scratch.at("v9")); }), "cannot read the folder " + scratch.at("v9"));
}

TEST(Outputs, AreComparedAsWindowsComparesNames) {
    Scratch scratch;
    scratch.put("new\\a.txt", "a");
    scratch.put("stub.exe", imageBytes());
    Project project;
    project.newFolder = scratch.at("new");
    project.image = scratch.at("stub.exe");
    struct Case {
        std::vector<std::string> outputs;
        std::string refusal;   // the start of the message; empty: allowed
    } cases[] = {
        {{scratch.at("update.exe")}, ""},
        {{scratch.at("NEW\\update.exe")}, "the update " + scratch.at("NEW\\update.exe") + " lies inside the new version's folder"},
        {{scratch.at("Stub.EXE")}, "the update " + scratch.at("Stub.EXE") + " is the updater image"},
        {{scratch.at("new\\..\\STUB.exe")}, "the update " + scratch.at("new\\..\\STUB.exe") + " is the updater image"},
        {{scratch.at("u.exe"), scratch.at("U.EXE")}, "the volume file " + scratch.at("U.EXE") + " and the update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs.back());
        std::string said = message([&] { refuseOutputsOverInputs(project, c.outputs); });
        if (c.refusal.empty()) EXPECT_EQ(said, "(no error)");
        else EXPECT_EQ(said.substr(0, c.refusal.size()), c.refusal) << said;
    }
}

TEST(Programs, GetTheirArgumentsAsWritten) {
    Scratch scratch;
    std::string folder = scratch.at("Ordner mit Leerzeichen " + CAFE);
    fs::create_directories(hostPath(folder));
    std::vector<std::string> arguments = {windowsPath(STAND_IN_POSIX_DIR "/echo/echoargs.exe"),
                                          "plain", "two words", "", "a\"quote", "back\\slash", "ends\\",
                                          "blank and end\\", "\\\\server\\share", CAFE + " " + KANJI};
    ProgramRun run = runProgram(arguments, hostPath(folder));
    EXPECT_EQ(run.status, 0);
    auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    std::string expected = hex(folder) + "\r\n";   // the echo writes UTF-8 as digits: no code page between
    for (size_t i = 1; i < arguments.size(); ++i) expected += "[" + hex(arguments[i]) + "]\r\n";
    EXPECT_EQ(run.said, expected);

    ProgramRun missing = runProgram({scratch.at("none.exe")}, hostPath(folder));
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.said.rfind("cannot start " + scratch.at("none.exe") + ": ", 0), 0u) << missing.said;
}

TEST(Programs, AreFoundInTheFoldersOfTheSearchPath) {
    Scratch scratch;
    scratch.put("one\\rc.exe", "MZ");
    scratch.put("two\\windres.exe", "MZ");
    scratch.put("dir\\windres.exe\\x", "a folder by the program's name");
    std::string one = scratch.at("one"), two = scratch.at("two"), dir = scratch.at("dir");
    struct Case {
        std::string searchPath, found;
    } cases[] = {
        {one + ";" + two, two + "\\windres.exe"},                 // windres.exe first, wherever it is
        {one, one + "\\rc.exe"},
        {";;\"" + one + "\";", one + "\\rc.exe"},                  // empty parts and quotes
        {one + "\\", one + "\\rc.exe"},
        {dir, ""},                                                 // a folder is no program
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(findProgram({"windres.exe", "rc.exe"}, c.searchPath), c.found) << c.searchPath;
}

// zorvat.exe started with its standard output and error on given handles.
class Console : public ::testing::Test {
protected:
    // Runs zorvat.exe with these arguments (none holding a blank or quote);
    // its exit code.
    DWORD run(const std::vector<std::string>& arguments, HANDLE output, HANDLE error, DWORD flags) {
        std::wstring program = wideText(windowsPath(ZORVAT_EXE_POSIX_PATH));
        std::wstring line = L"\"" + program + L"\"";
        for (const std::string& argument : arguments) line += L" " + wideText(argument);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = error;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                            &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }
    // What zorvat.exe help NAME writes to a file as its standard error.
    std::string intoFile(const std::string& name, DWORD flags) {
        Scratch scratch;
        std::wstring file = hostPath(scratch.at("said.txt")).wstring();
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
        EXPECT_EQ(run({"help", name}, out, out, flags), 2u);
        CloseHandle(out);
        Bytes said = readWholeFile(scratch.at("said.txt"));
        return std::string(said.begin(), said.end());
    }
};

// A console of this process's own in a code page (children started
// without DETACHED_PROCESS share it), its screen emptied; the standard
// handles, which AllocConsole takes over, given back afterwards.
struct OwnConsole {
    HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    HANDLE screen = INVALID_HANDLE_VALUE;
    explicit OwnConsole(UINT codePage) {
        FreeConsole();
        if (!AllocConsole() || !SetConsoleOutputCP(codePage)) return;
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
        DWORD cleared;
        FillConsoleOutputCharacterW(screen, L' ', 80 * 25, COORD{0, 0}, &cleared);
        SetConsoleCursorPosition(screen, COORD{0, 0});
    }
    ~OwnConsole() {
        if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, saved[0]);
        SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
        SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    }
    // The screen's row as it shows, blanks at its end left out.
    std::string row(SHORT number) const {
        std::wstring shown(80, L'\0');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, shown.data(), 80, COORD{0, number}, &got);
        shown.resize(got);
        while (!shown.empty() && shown.back() == L' ') shown.pop_back();
        return utf8FromWide(shown);
    }
};

TEST_F(Console, ShowsEveryCharacterAndWritesFilesInItsCodePage) {
    // zorvat.exe names an unknown command in its refusal: the name comes
    // from the wide command line and goes out through the console's buffer.
    const std::string name = CAFE + "-" + KANJI;
    auto refusal = [](const std::string& shown) {
        return "zorvat help: there is no command '" + shown + "'; 'zorvat help' lists them";
    };
    // Without a console there is no code page to follow: UTF-8.
    EXPECT_EQ(intoFile(name, DETACHED_PROCESS), refusal(name) + "\r\n");

    // With one, a file gets the console's code page (850: é is 82, and
    // 表 has no byte there) and the console itself every character.
    OwnConsole console(850);
    ASSERT_NE(console.screen, INVALID_HANDLE_VALUE);
    EXPECT_EQ(intoFile(name, 0), refusal("caf\x82-?") + "\r\n");
    EXPECT_EQ(run({"help", name}, console.screen, console.screen, 0), 2u);
    EXPECT_EQ(console.row(0), refusal(name));
}

TEST_F(Console, DrawsTheBuildsProgressBarInPlace) {
    Scratch scratch;
    scratch.put("new\\a.txt", "new a");
    scratch.put("new\\b.txt", "new b");
    scratch.put("old\\a.txt", "old a");
    scratch.put("stub.exe", imageBytes());
    OwnConsole console(437);
    ASSERT_NE(console.screen, INVALID_HANDLE_VALUE);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE report = CreateFileW(hostPath(scratch.at("report.txt")).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                &inheritable, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(run({"build", "--new", scratch.at("new"), "--old", scratch.at("old"), "-o", scratch.at("u.exe"),
                   "--image", scratch.at("stub.exe")},
                  report, console.screen, 0),
              0u);
    CloseHandle(report);
    // Each file's step redraws the one line; the last drawing stays, and
    // the report went to its file, not between the drawings.
    EXPECT_EQ(console.row(0), "[" + std::string(40, '#') + "] 2/2");
    EXPECT_EQ(console.row(1), "");
    Bytes said = readWholeFile(scratch.at("report.txt"));
    EXPECT_NE(std::string(said.begin(), said.end()).find("wrote " + scratch.at("u.exe")), std::string::npos);
}

}  // namespace
