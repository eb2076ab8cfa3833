// The relaunch's portable parts: the copy's command line, which is never
// cut and which the copy reads back whole, where the copy may be made and
// under which name, and the search for our own line in WININIT.INI.
#include <gtest/gtest.h>

#include <string>

#include "app/commandline.h"
#include "app/relaunch.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "builder/write/packagewriter.h"
#include "tests/common/codepage932.h"
#include "tests/support/testfiles.h"

namespace {

TEST(Relaunch, CommandLineFitsWholeOrNotAtAll) {
    char command[260];
    ASSERT_TRUE(composeRelaunchCommand(command, sizeof command, "C:\\TEMP\\_upd1.exe", "A:\\SETUP.EXE", nullptr, ""));
    EXPECT_STREQ(command, "\"C:\\TEMP\\_upd1.exe\" /S \"A:\\SETUP.EXE\" /DEL");

    // 1 + 17 + 6 + package + 6 characters and the terminator: the quotes
    // count too.
    const std::string copy = "C:\\TEMP\\_upd1.exe";
    for (size_t packageLength : {size_t(229), size_t(230), size_t(300)}) {
        SCOPED_TRACE(packageLength);
        const std::string package = "A:\\" + std::string(packageLength - 3, 'p');
        bool fits = 1 + copy.size() + 6 + packageLength + 6 < sizeof command;
        EXPECT_EQ(fits, packageLength == 229);
        EXPECT_EQ(composeRelaunchCommand(command, sizeof command, copy.c_str(), package.c_str(), nullptr, nullptr), fits);
        EXPECT_EQ(std::string(command), fits ? "\"" + copy + "\" /S \"" + package + "\" /DEL" : "");
    }
    EXPECT_FALSE(composeRelaunchCommand(command, sizeof command, std::string(300, 'c').c_str(), "A:\\X.EXE", nullptr,
                                        nullptr));
    EXPECT_STREQ(command, "");

    // The wizard's folder and log go along, quoted; together they must fit
    // too, or nothing is started.
    ASSERT_TRUE(composeRelaunchCommand(command, sizeof command, "C:\\T\\_upd0.exe", "A:\\U.EXE", "C:\\My App",
                                       "C:\\u.log"));
    EXPECT_STREQ(command, "\"C:\\T\\_upd0.exe\" /S \"A:\\U.EXE\" /DEL /DIR=\"C:\\My App\" /LOG=\"C:\\u.log\"");
    // 38 characters as above (the package's name is 8), 8 more for each
    // switch and its quotes: 103 and 102 fill the 259, one more does not fit.
    const std::string folder(103, 'f');
    for (size_t logLength : {size_t(102), size_t(103)}) {
        SCOPED_TRACE(logLength);
        const std::string log(logLength, 'l');
        bool fits = logLength == 102;
        EXPECT_EQ(composeRelaunchCommand(command, sizeof command, copy.c_str(), "A:\\U.EXE", folder.c_str(), log.c_str()),
                  fits);
        EXPECT_EQ(textLength(command), fits ? 259u : 0u);
    }
    // A folder's last backslash is doubled, and counts.
    const std::string endsWithBackslash = std::string(102, 'f') + "\\";
    for (size_t logLength : {size_t(101), size_t(102)}) {
        SCOPED_TRACE(logLength);
        const std::string log(logLength, 'l');
        bool fits = logLength == 101;
        EXPECT_EQ(composeRelaunchCommand(command, sizeof command, copy.c_str(), "A:\\U.EXE", endsWithBackslash.c_str(),
                                         log.c_str()),
                  fits);
        EXPECT_EQ(textLength(command), fits ? 259u : 0u);
    }
}

// The line the first process composes, read back as the copy reads its own
// command line: past the program name as the C runtime skips it, then the
// switches. A temporary folder with blanks (a TEMP of the user's, a volume
// without short names) once ended the copy's name at its first blank; the
// copy then took its own 64 KiB file for the package and ended with -1.
TEST(Relaunch, TheCopyReadsItsCommandLineBack) {
    struct Case {
        std::string copy, package, folder = "", log = "";
    } cases[] = {
        {"C:\\TEMP\\_upd0.exe", "A:\\SETUP.EXE"},
        {"C:\\Temp Folder\\_upd0.exe", "A:\\SETUP.EXE"},
        {"C:\\Documents and Settings\\Maria Keller\\Local Settings\\Temp\\_upd12.exe", "A:\\My Update\\setup.exe"},
        {"D:\\ - copy - \\/Temp\\_upd998.exe", "A:\\-S \\/DEL.exe"},   // switch characters after blanks
        {"C:\\\xC4nderungen \x95\x5C\\_upd1.exe", "A:\\\xDC" "bersicht.exe"},   // bytes of 0x80 and above
        // The wizard's /DIR and /LOG, with blanks and switch characters.
        {"C:\\Temp Folder\\_upd0.exe", "A:\\SETUP.EXE", "C:\\Program Files\\My -App", "C:\\Logs /Q\\u.log"},
        {"C:\\TEMP\\_upd0.exe", "A:\\SETUP.EXE", "", "D:\\update.log"},
        // Values that end with backslashes: doubled before the closing quote.
        {"C:\\TEMP\\_upd0.exe", "A:\\SETUP.EXE", "D:\\", "C:\\Logs\\\\u.log"},
        {"C:\\TEMP\\_upd0.exe", "A:\\SETUP.EXE", "C:\\Program Files\\App\\", ""},
        {"C:\\TEMP\\_upd0.exe", "A:\\SETUP.EXE", "\\\\server\\share\\\\", "\\\\server\\logs\\u.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        char command[260];
        ASSERT_TRUE(composeRelaunchCommand(command, sizeof command, c.copy.c_str(), c.package.c_str(), c.folder.c_str(),
                                           c.log.c_str()));
        // What WinExec starts: the first argument, quotes removed.
        char program[260];
        readArgument(command, program, sizeof program);
        EXPECT_EQ(std::string(program), c.copy);

        resetUpdaterState();
        copyText(updater.modulePath, c.copy.c_str(), PATH_CAPACITY);   // the copy's own file, until /S
        parseCommandLine(skipProgramName(command));
        EXPECT_EQ(std::string(updater.modulePath), c.package);
        EXPECT_EQ(updater.deleteSelf, 1u);
        EXPECT_EQ(std::string(updater.folderArgument), c.folder);
        EXPECT_EQ(std::string(updater.logPath), c.log);
        EXPECT_EQ(updater.quiet, 0u);
        EXPECT_EQ(updater.commandLineFault, 0u);
    }
}

// In code page 932 a folder may end with a character whose second byte is
// 5C: that is no backslash to double, and the copy reads the folder back
// whole; a backslash behind it is doubled.
struct RelaunchIn932 : CodePage932Test {};
TEST_F(RelaunchIn932, ASecondByteIsNoBackslashToDouble) {
    for (const std::string& folder : {"C:\\" + HYO, "C:\\" + SOFUTO + "\\" + HYO + "\\"}) {
        SCOPED_TRACE(folder);
        char command[260];
        ASSERT_TRUE(composeRelaunchCommand(command, sizeof command, "C:\\T\\_upd0.exe", "A:\\U.EXE", folder.c_str(),
                                           "C:\\u.log"));
        resetUpdaterState();
        parseCommandLine(skipProgramName(command));
        EXPECT_EQ(std::string(updater.folderArgument), folder);
        EXPECT_STREQ(updater.logPath, "C:\\u.log");
        EXPECT_EQ(updater.commandLineFault, 0u);
    }
}

// The program name as the C runtime skips it: quoted, or up to the first
// blank or tab, then the blanks and tabs behind it.
TEST(Relaunch, TheProgramNameIsSkippedAsTheRuntimeSkipsIt) {
    struct Case {
        std::string line, arguments;
    } cases[] = {
        {"\"C:\\Temp Folder\\_upd0.exe\" /S \"A:\\x\" /DEL", "/S \"A:\\x\" /DEL"},
        {"C:\\TEMP\\_upd0.exe /DEL", "/DEL"},
        {"C:\\Temp Folder\\_upd0.exe /DEL", "Folder\\_upd0.exe /DEL"},   // unquoted: the first blank ends it
        {"A:\\\xC4nderung.exe /DEL", "/DEL"},                         // a byte of 0x80 and above is part of it
        {"prog.exe\t \t/DEL", "/DEL"},
        {"\"unterminated /DEL", ""},
        {"prog.exe", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(std::string(skipProgramName(c.line.c_str())), c.arguments);
    }
}

// The copy is never made on the disk it would save the user from needing:
// the temporary folder must name another drive (or a network share).
TEST(Relaunch, TheTemporaryFolderMustBeOnAnotherDrive) {
    struct Case {
        const char* folder;
        bool onTheDisk;
    } cases[] = {
        {"C:\\WINDOWS\\TEMP\\", false},
        {"A:\\", true},
        {"a:\\TEMP\\", true},
        {"A:\\SETUP\\", true},   // Windows 95 without TMP and TEMP: the current folder
        {"B:\\", false},
        {"\\\\server\\temp\\", false},
        {"\\TEMP\\", true},        // the current drive, which may be this one
        {"TEMP\\", true},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(isOnDriveOf(c.folder, "A:\\SETUP.EXE"), c.onTheDisk);
    }
}

// Each copy's name is created new: a taken name passes to the next number
// and its file stays as it was.
TEST(Relaunch, TheCopyTakesTheFirstNameThatCanBeCreatedNew) {
    TempFolder folder;
    writeFile(folder.file("_upd0.exe"), Bytes(10, 'x'));
    writeFile(folder.file("_upd1.exe"), Bytes());
    char copyPath[PATH_CAPACITY];
    FileHandle copy = createCopyFile(folder.path.c_str(), copyPath);
    ASSERT_NE(copy, NO_FILE);
    EXPECT_EQ(writeAll(copy, "image", 5), 0);
    closeFile(copy);
    EXPECT_EQ(std::string(copyPath), folder.path + "\\_upd2.exe");
    EXPECT_EQ(readFile(folder.file("_upd2.exe")), Bytes({'i', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(readFile(folder.file("_upd0.exe")), Bytes(10, 'x'));
    EXPECT_EQ(readFile(folder.file("_upd1.exe")), Bytes());

    // A folder whose names do not fit the path buffer gives none.
    std::string deep = folder.path + "\\" + std::string(250 - folder.path.size(), 'd');
    EXPECT_EQ(createCopyFile(deep.c_str(), copyPath), NO_FILE);
    EXPECT_STREQ(copyPath, "");
}

TEST(Relaunch, OurRenameLineIsFoundOnlyWhole) {
    const char* path = "C:\\WINDOWS\\TEMP\\_UPD1.EXE";
    struct Case {
        const char* what;
        std::string text;
        int32_t expected;
    } cases[] = {
        {"our line", "[Rename]\r\nxyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE\r\n", 10},
        {"at the end without a break", "[Rename]\r\nNUL=C:\\OLD.EXE\r\nxyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE", 26},
        {"first of two", "xyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE\nxyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE\n", 0},
        {"a longer path is another file", "[Rename]\r\nxyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE2\r\n", -1},
        {"not at a line's start", "[Rename]\r\naxyz=C:\\WINDOWS\\TEMP\\_UPD1.EXE\r\n", -1},
        {"already renamed", "[Rename]\r\nNUL=C:\\WINDOWS\\TEMP\\_UPD1.EXE\r\n", -1},
        {"cut short", "[Rename]\r\nxyz=C:\\WINDOWS\\TEMP\\_UPD", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findRenameLine(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<uint32_t>(c.text.size()),
                                 path),
                  c.expected);
    }
}

}  // namespace
