// The path rules, on both builds: appending that reports a cut, and the
// shortening of a path for the progress page.
#include <gtest/gtest.h>

#include <string>

#include "platform/fileio.h"
#include "platform/paths.h"

namespace {

TEST(Paths, AppendingReportsWhetherEverythingFit) {
    struct Case {
        std::string path, part;
        uint32_t capacity;
        bool fits;
        std::string expected;
    } cases[] = {
        {"C:\\App", "a.txt", 260, true, "C:\\App\\a.txt"},
        {"C:\\", "a.txt", 260, true, "C:\\a.txt"},
        {"", "a.txt", 260, true, "a.txt"},
        {"C:\\App", "a.txt", 13, true, "C:\\App\\a.txt"},    // 12 characters and the terminator
        {"C:\\App", "a.txt", 12, false, "C:\\App\\a.tx"},    // cut: some other name
        {"C:\\App", "a.txt", 7, false, "C:\\App"},           // not even the backslash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " + " + c.part + " in " + std::to_string(c.capacity));
        char buffer[260];
        copyText(buffer, c.path.c_str(), sizeof buffer);
        EXPECT_EQ(appendPathPart(buffer, c.part.c_str(), c.capacity), c.fits);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
}

TEST(Paths, AbbreviationKeepsTheHeadAndTheFileName) {
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"C:\\Program Files\\Company\\Application\\Data\\settings.ini", "C:\\Program Files\\...\\settings.ini"},
        {"C:\\Program Files\\App\\Sub\\file.txt", "C:\\Program Files\\App\\...\\file.txt"},   // 33: no shorter
        {"C:\\Short\\path.txt", "C:\\Short\\path.txt"},                                     // within the limit
        {std::string(40, 'x'), std::string(40, 'x')},                                       // no backslash
        {"C:\\" + std::string(40, 'n'), "C:\\" + std::string(40, 'n')},                      // one backslash
        {"C:\\ab\\" + std::string(40, 'n'), "C:\\ab\\" + std::string(40, 'n')},              // 3 apart
        // The first backslash leaves the long tail no room: the head ends after it.
        {"C:\\Folder\\" + std::string(30, 'f') + ".txt", "C:\\...\\" + std::string(30, 'f') + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char buffer[260];
        copyText(buffer, c.path.c_str(), sizeof buffer);
        abbreviatePath(buffer, 30);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_LE(std::string(buffer).size(), std::max<size_t>(c.path.size(), 33));
    }
}

}  // namespace
