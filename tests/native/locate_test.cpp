// Locating the installed application from the registry, an INI entry or
// the default folder's macro (POSIX backend, registry from its table).
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "engine/locate.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

// Returns a malloc'd copy, terminator included, because TearDown and the tests release the
// updater's string fields with free.
char* owned(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Each test gets a fresh temporary folder, and base is its Windows-form path. SetUp records the
// working directory because some tests chdir into the folder, and TearDown restores it and frees
// the strings that useRegistry and useIni gave the updater.
struct LocateTest : ::testing::Test {
    TempFolder folder;
    std::string base = windowsForm(folder.path);
    char savedCwd[PATH_MAX];

    void SetUp() override {
        ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
        resetUpdaterState();
        // Starts from an empty registry table and default directories, so nothing one test sets
        // can be seen by the next.
        posixSystem = PosixSystem();
        // These are the only real folders, so canonicalizing can only end at base, base\Program
        // Files, base\Program Files\App or base\Windows.
        std::filesystem::create_directories(folder.path + "/Program Files/App");
        std::filesystem::create_directories(folder.path + "/Windows");
    }
    void TearDown() override {
        // Each pointer is nulled after free, so a later free of the same field, as in the loop at
        // the registry test, frees nothing twice.
        for (char** text : {&updater.regSubkey, &updater.regValue, &updater.iniFile, &updater.iniSection,
                            &updater.iniKey}) {
            free(*text);
            *text = nullptr;
        }
        posixSystem = PosixSystem();
        EXPECT_EQ(chdir(savedCwd), 0);
    }
    // A null value leaves regValue unset, which makes locate read the key's default value, stored
    // under "" in the table. The table is keyed by root number, a backslash and the subkey.
    void useRegistry(uint32_t root, const char* subkey, const char* value) {
        updater.regRoot = root;
        updater.regSubkey = owned(subkey);
        if (value) updater.regValue = owned(value);
    }
    void useIni(const std::string& file, const char* section, const char* key) {
        updater.iniFile = owned(file);
        updater.iniSection = owned(section);
        updater.iniKey = owned(key);
    }
    // The default text is copied into targetDir, capped at PATH_CAPACITY, and locate works on it
    // when no other source gives a folder.
    void setDefault(const std::string& text) { copyText(updater.targetDir, text.c_str(), PATH_CAPACITY); }
};

// What the registry value says, and the folder it leads to.
TEST_F(LocateTest, RegistryValueBecomesTheExistingFolderWithItsStoredNames) {
    std::string app = base + "\\Program Files\\App";
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"other letter case", base + "\\program files\\APP", app},
        {"a subfolder that does not exist", app + "\\bin", app},
        {"shortened a character at a time", base + "\\Program Files\\Apps", app},
        {"trailing backslash", app + "\\", app},
        {"nothing of it exists", "no-such-folder\\x", ""},   // relative to a folder without it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's strings are freed first, because useRegistry overwrites the
        // pointers.
        free(updater.regSubkey);
        free(updater.regValue);
        resetUpdaterState();
        posixSystem.registry["2\\Software\\Vendor\\App"]["InstallDir"] = c.value;
        useRegistry(2, "Software\\Vendor\\App", "InstallDir");
        // The cases expect the value's result even when nothing of it exists, so this default is
        // never used once the value is read.
        setDefault("#Program Files#\\Ignored");
        // The relative value in the last case then resolves inside the temporary folder, where no
        // such folder exists.
        ASSERT_EQ(chdir(folder.path.c_str()), 0);
        locateInstalledApplication();
        EXPECT_EQ(std::string(updater.targetDir), c.expected);
    }
}

TEST_F(LocateTest, DefaultValueAndRootSelectors) {
    std::string app = base + "\\Program Files\\App";
    posixSystem.registry["1\\Software\\Vendor"][""] = app;   // current user, default value
    useRegistry(7, "Software\\Vendor", nullptr);             // any other root is the current user's
    locateInstalledApplication();
    EXPECT_EQ(std::string(updater.targetDir), app);
}

TEST_F(LocateTest, KeyWithoutTheValueKeepsTheDefaultUnexpanded) {
    posixSystem.registry["2\\Software\\Microsoft\\Windows\\CurrentVersion"]["ProgramFilesDir"] =
        base + "\\Program Files";
    // The key exists but has no InstallDir, and the expected "" shows that the default is tested
    // as a path without expanding its macro.
    posixSystem.registry["2\\Software\\Vendor"]["Other"] = "x";
    useRegistry(2, "Software\\Vendor", "InstallDir");
    setDefault("#Program Files#\\App");
    ASSERT_EQ(chdir(folder.path.c_str()), 0);   // nothing of the text names a folder here
    locateInstalledApplication();
    EXPECT_EQ(std::string(updater.targetDir), "");
}

TEST_F(LocateTest, MissingKeyExpandsTheMacroAndIgnoresTheIni) {
    posixSystem.registry["2\\Software\\Microsoft\\Windows\\CurrentVersion"]["ProgramFilesDir"] =
        base + "\\Program Files";
    // This INI names base\Windows, but the expected Program Files result shows that the INI is not
    // read when a registry key is configured, even if the key is absent.
    std::ofstream(folder.path + "/app.ini") << "[Setup]\nFolder=" << base << "\\Windows\n";
    useRegistry(2, "Software\\Absent", "InstallDir");
    useIni(base + "\\app.ini", "Setup", "Folder");
    setDefault("#program files#\\Vendor\\App");
    locateInstalledApplication();
    EXPECT_EQ(std::string(updater.targetDir), base + "\\Program Files\\Vendor\\App");   // no folder test
}

TEST_F(LocateTest, IniEntryOrTheDefaultAsItsFallback) {
    // The file has a comment, a decoy section, and padded section and key names. The result shows
    // that names match without regard to case or spaces, and that the value is trimmed back to the
    // existing App folder with its stored case.
    std::ofstream(folder.path + "/app.ini") << "; settings\n[Other]\nFolder=wrong\n[ setup ]\n folder = "
                                            << base << "\\program files\\app\\bin \n";
    useIni(base + "\\app.ini", "Setup", "Folder");
    setDefault("#Windows#");
    locateInstalledApplication();
    EXPECT_EQ(std::string(updater.targetDir), base + "\\Program Files\\App");

    // A key the file does not hold: the default is the text tested.
    free(updater.iniKey);
    updater.iniKey = owned("Absent");
    // A key the file lacks falls back to this text, and its trailing backslash goes during
    // canonicalizing.
    setDefault(base + "\\Windows\\");
    locateInstalledApplication();
    EXPECT_EQ(std::string(updater.targetDir), base + "\\Windows");
}

TEST_F(LocateTest, MacrosWithoutAnySource) {
    // Macros expand to these directories as written, trailing backslash included. An unknown macro
    // expands to nothing and drops the backslash after it.
    posixSystem.windowsDir = "C:\\WINDOWS";
    posixSystem.systemDir = "C:\\WINDOWS\\SYSTEM\\";
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"#Windows#", "C:\\WINDOWS\\"},
        {"#WINDOWS#Fonts", "C:\\WINDOWS\\Fonts"},
        {"#System#\\Drivers", "C:\\WINDOWS\\SYSTEM\\Drivers"},
        {"#Program Files#\\App", "App"},   // no ProgramFilesDir value: expands to nothing
        {"#Other#\\App", "App"},
        {"#Unclosed\\App", "#Unclosed\\App"},
        {"D:\\Games\\App", "D:\\Games\\App"},   // not a macro: left exactly as it is
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // The reset keeps one case's targetDir from carrying into the next.
        resetUpdaterState();
        setDefault(c.given);
        locateInstalledApplication();
        EXPECT_STREQ(updater.targetDir, c.expected);
    }
}

TEST_F(LocateTest, LongExpansionIsCutToThePathBuffer) {
    // The expansion is 250 characters plus a backslash plus 100 more, 351 in all. It is cut to
    // PATH_CAPACITY - 1, and the expansion itself is checked whole.
    posixSystem.windowsDir = std::string(250, 'w');
    setDefault("#Windows#\\" + std::string(100, 'r'));
    locateInstalledApplication();
    EXPECT_EQ(strlen(updater.targetDir), size_t(PATH_CAPACITY - 1));
    EXPECT_EQ(std::string(updater.targetDir).substr(0, 251), std::string(250, 'w') + "\\");
}

TEST_F(LocateTest, CanonicalizeLeavesUnknownPathsAlone) {
    char path[PATH_CAPACITY];
    std::string missing = base + "\\program files\\absent\\x";
    copyText(path, missing.c_str(), PATH_CAPACITY);
    // A path that does not fully exist is left as given, even the case of its existing prefix.
    canonicalizeFolder(path);
    EXPECT_EQ(std::string(path), missing);
    std::string known = base + "\\PROGRAM FILES\\app\\";
    copyText(path, known.c_str(), PATH_CAPACITY);
    canonicalizeFolder(path);
    EXPECT_EQ(std::string(path), base + "\\Program Files\\App");
}

}  // namespace
