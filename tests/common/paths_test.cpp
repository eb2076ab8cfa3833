// The path rules, on both builds: appending that reports a cut, the
// shortening of a path for the progress page, and the walk by characters
// in a double-byte code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "package/catalogue.h"
#include "tests/common/codepage932.h"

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

// Code page 932 (Japanese): the kanji 表 is 95 5C and the katakana ソ is
// 83 5C, their second byte the backslash's code. A byte walk takes that
// byte for a separator: no backslash is added after C:\...\表, so app.exe
// became 表app.exe in the parent folder, and ソフト\a.txt split into
// parts. Natively the POSIX backend's table of lead bytes answers; under
// Wine the system does, in the suite's run with a Japanese locale.
struct CodePage932Paths : CodePage932Test {};

TEST_F(CodePage932Paths, SeparatorsAreWholeCharacters) {
    const std::string folder = "C:\\Program Files\\" + HYO;   // ends in 5C, not in a separator
    struct Case {
        std::string path;
        std::string withBackslash, stripped;   // addBackslash, stripBackslash
        uint32_t nameStart, extensionStart, lastCharacter;
    } cases[] = {
        {folder, folder + "\\", folder, 17, 19, 17},
        {folder + "\\", folder + "\\", folder, 20, 20, 19},
        {SOFUTO + "\\a.txt", SOFUTO + "\\a.txt\\", SOFUTO + "\\a.txt", 7, 8, 11},
        {"C:\\" + HYO + ".d\\" + SO, "C:\\" + HYO + ".d\\" + SO + "\\", "C:\\" + HYO + ".d\\" + SO, 8, 10, 8},
        {"C:\\readme." + HYO, "C:\\readme." + HYO + "\\", "C:\\readme." + HYO, 3, 9, 10},
        {"C:\\" + HYO, "C:\\" + HYO + "\\", "C:\\" + HYO, 3, 5, 3},   // 5 bytes: longer than a root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char buffer[260];
        copyText(buffer, c.path.c_str(), sizeof buffer);
        EXPECT_TRUE(addBackslash(buffer, sizeof buffer));
        EXPECT_EQ(std::string(buffer), c.withBackslash);
        copyText(buffer, c.path.c_str(), sizeof buffer);
        stripBackslash(buffer);
        EXPECT_EQ(std::string(buffer), c.stripped);
        EXPECT_EQ(nameStart(c.path.c_str()), c.nameStart);
        EXPECT_EQ(extensionStart(c.path.c_str()), c.extensionStart);
        EXPECT_EQ(previousCharacter(c.path.c_str(), static_cast<uint32_t>(c.path.size())), c.lastCharacter);
    }
    char joined[260];
    copyText(joined, folder.c_str(), sizeof joined);
    EXPECT_TRUE(appendPathPart(joined, "app.exe", sizeof joined));
    EXPECT_EQ(std::string(joined), folder + "\\app.exe");
}

TEST_F(CodePage932Paths, NamesKeepTheirParts) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {SOFUTO + "\\a.txt", true},
        {HYO + "\\a.txt", true},
        {"a\\" + HYO, true},            // a byte walk sees an empty last part
        {HYO, true},
        {HYO + "\\\\a.txt", false},    // a separator follows 表, then an empty part
        {"a\\" + HYO + "\\", false},
        {HYO + "\\..\\..\\x", false},
        {HYO + ":x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeRelativePath(c.name.c_str(), false), c.safe);
    }
}

TEST_F(CodePage932Paths, ComparingAndShorteningKeepCharactersWhole) {
    // 83 41 and 83 61 are two katakana, not one letter in two cases.
    EXPECT_FALSE(sameTextIgnoringCase("C:\\\x83" "A.txt", "C:\\\x83" "a.txt"));
    EXPECT_TRUE(sameTextIgnoringCase(("C:\\" + HYO + "\\Setup.EXE").c_str(), ("c:\\" + HYO + "\\setup.exe").c_str()));
    EXPECT_FALSE(sameTextIgnoringCase(HYO.c_str(), "\x95"));

    // The tail is the file name 表.txt, not the ".txt" after its 5C.
    char path[260];
    copyText(path, ("C:\\Program Files\\Company\\" + HYO + ".txt").c_str(), sizeof path);
    abbreviatePath(path, 20);
    EXPECT_EQ(std::string(path), "C:\\...\\" + HYO + ".txt");
}

}  // namespace
