// The relaunch's portable parts: the copy's command line, which is never
// cut, and the search for our own line in WININIT.INI.
#include <gtest/gtest.h>

#include <string>

#include "app/relaunch.h"

namespace {

TEST(Relaunch, CommandLineFitsWholeOrNotAtAll) {
    char command[260];
    ASSERT_TRUE(composeRelaunchCommand(command, sizeof command, "C:\\TEMP\\_upd1.exe", "A:\\SETUP.EXE"));
    EXPECT_STREQ(command, "C:\\TEMP\\_upd1.exe /S \"A:\\SETUP.EXE\" /DEL");

    // 17 + 5 + package + 6 characters and the terminator.
    const std::string copy = "C:\\TEMP\\_upd1.exe";
    for (size_t packageLength : {size_t(231), size_t(232), size_t(300)}) {
        SCOPED_TRACE(packageLength);
        const std::string package = "A:\\" + std::string(packageLength - 3, 'p');
        bool fits = copy.size() + 5 + packageLength + 6 < sizeof command;
        EXPECT_EQ(composeRelaunchCommand(command, sizeof command, copy.c_str(), package.c_str()), fits);
        EXPECT_EQ(std::string(command), fits ? copy + " /S \"" + package + "\" /DEL" : "");
    }
    EXPECT_FALSE(composeRelaunchCommand(command, sizeof command, std::string(300, 'c').c_str(), "A:\\X.EXE"));
    EXPECT_STREQ(command, "");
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
