// The project file is checked key by key: an unknown key or a value of the
// wrong type names the key, its line and the nearest known key; the new
// settings (pictures, banner, dialogs) are read and their limits enforced.
#include <gtest/gtest.h>

#include <fstream>

#include "builder/write/project.h"
#include "tests/support/testfiles.h"

namespace {

struct ProjectTest : ::testing::Test {
    TempFolder folder;
    std::string file = folder.file("project.toml");

    // The message readProject refuses text with, or "" when it reads it.
    std::string refusal(const std::string& text) {
        // The ofstream is a temporary that is destroyed at the end of this statement, so the text
        // is flushed and the file closed before readProject opens it. Its default mode truncates,
        // so nothing from an earlier case is left in the file.
        std::ofstream(file) << text;
        try {
            // Only std::runtime_error counts as a refusal, and any other exception escapes and
            // fails the test. A project that is accepted comes back as the empty string.
            readProject(file);
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
};

TEST_F(ProjectTest, UnknownKeysNameTheirLineAndTheNearestKnownKey) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"title = \"A\"\nvolume_sise = 100\n", ":2: unknown key volume_sise; the nearest known key is volume_size"},
        {"titel = \"A\"\n", ":1: unknown key titel; the nearest known key is title"},
        {"fullscreen = true\n", ":1: unknown key fullscreen; the nearest known key is full_screen"},
        {"all_or_nothin = true\n", ":1: unknown key all_or_nothin; the nearest known key is all_or_nothing"},
        {"[registry]\nroot = \"HKLM\"\nkye = \"x\"\n", ":3: unknown key registry.kye; the nearest known key is registry.key"},
        {"banner_font = { face = \"Arial\", heigth = 30 }\n",
         ":1: unknown key banner_font.heigth; the nearest known key is banner_font.height"},
        {"[[rules]]\npattern = \"*.dat\"\nmisisng = \"skip\"\n",
         ":3: unknown key rules.misisng; the nearest known key is rules.missing"},
        {"[[rules]]\npattern = \"*.dat\"\n[[rules.regions]]\npattern = \"S\"\nlenght = 4\n",
         ":5: unknown key rules.regions.lenght; the nearest known key is rules.regions.length"},
        {"[ini]\nfile = \"a.ini\"\nsection = \"s\"\nkey = \"k\"\n[extras]\nx = 1\n",
         ":5: unknown key extras; the nearest known key is texts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = refusal(c.text);
        // With position 0, rfind only finds a match starting at index 0, so this checks that the
        // message begins with the project file's path and a colon, ahead of the line number.
        EXPECT_EQ(message.rfind(file + ":", 0), 0u) << message;
        // The expected text is searched for, not compared whole, so it can leave out the path that
        // the previous check covers.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// Besides type mismatches, the table holds range and choice checks. start_page accepts 0 to 6, so
// 7 fails. An unknown delete word is quoted along with the three choices, while delete = false is
// refused as a type error under its dotted name. Cases without a line prefix check only the
// wording.
TEST_F(ProjectTest, ValuesOfTheWrongTypeNameTheKeyAndWhatItMustBe) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"level = \"12\"\n", ":1: level must be a whole number, not text"},
        {"\n\nfull_screen = \"yes\"\n", ":3: full_screen must be true or false, not text"},
        {"\nall_or_nothing = \"yes\"\n", ":2: all_or_nothing must be true or false, not text"},
        {"all_or_nothing = 1\n", ":1: all_or_nothing must be true or false, not a whole number"},
        {"old = [1, 2]\n", ":1: old must be text or a list of texts, not a list"},
        {"title = 3.5\n", ":1: title must be text, not a number with a fraction"},
        {"rules = 3\n", ":1: rules must be a list of tables, not a whole number"},
        {"banner_font = \"Arial\"\n", ":1: banner_font must be a table, not text"},
        {"registry = [\"HKLM\"]\n", ":1: registry must be a table, not a list"},
        {"dialogs = [\"a.rc\", 2]\n", ":1: dialogs must be text or a list of texts, not a list"},
        {"[texts]\n\"6.0\" = 5\n", ":2: texts.6.0 must be text, not a whole number"},
        {"[[rules]]\npattern = \"x\"\n[[rules.regions]]\npattern = \"S\"\nlength = 3\ncarry_over = \"no\"\n",
         ":6: rules.regions.carry_over must be true or false, not text"},
        {"banner_font = { face = \"Arial\", bold = 1 }\n", ":1: banner_font.bold must be true or false, not a whole number"},
        {"start_page = \"4\"\n", ":1: start_page must be a whole number, not text"},
        {"start_page = 7\n", "start_page must be a page number from 0 to 6"},
        {"code_page = 1234\n", "code_page 1234 is not a code page this system knows"},
        {"[[rules]]\npattern = \"*.ini\"\ndelete = \"sometimes\"\n",
         ":3: delete = \"sometimes\": expected one of always, known, never"},
        {"[[rules]]\npattern = \"*.ini\"\ndelete = false\n", ":3: rules.delete must be text, not true or false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = refusal(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// The cases cover both keys absent, one set without the other, and both set in either order. So
// neither flag follows from the other, and the keys' order in the file does not matter.
TEST_F(ProjectTest, AllOrNothingIsReadApartFromFullScreenAndOffWithoutTheKey) {
    struct Case {
        const char* text;
        bool allOrNothing, fullScreen;
    } cases[] = {
        {"title = \"A\"\n", false, false},
        {"all_or_nothing = true\n", true, false},
        {"all_or_nothing = false\nfull_screen = true\n", false, true},
        {"full_screen = true\nall_or_nothing = true\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file) << c.text;
        // An exception here fails the test, so every case in the table must be accepted.
        Project p = readProject(file);
        EXPECT_EQ(p.allOrNothing, c.allOrNothing);
        EXPECT_EQ(p.fullScreen, c.fullScreen);
    }
}

TEST_F(ProjectTest, PicturesBannerAndDialogsAreRead) {
    // Relative picture and dialog paths come back joined to the project file's folder with a
    // slash.
    std::ofstream(file) << R"(
title = "Sample"
full_screen = true
billboard = "art/side.png"
background = "art/tile.bmp"
banner_text = "Sample 3 is here"
banner_font = { face = "Times New Roman", height = 48, italic = true }
dialogs = ["dialogs/main.rc", "dialogs/extra.res"]
)";
    Project p = readProject(file);
    EXPECT_FALSE(p.startPage);   // the whole wizard
    EXPECT_EQ(*p.billboard, folder.path + "/art/side.png");
    EXPECT_EQ(p.background, folder.path + "/art/tile.bmp");
    EXPECT_EQ(*p.bannerText, "Sample 3 is here");
    ASSERT_TRUE(p.bannerFont);
    EXPECT_EQ(p.bannerFont->face, "Times New Roman");
    EXPECT_EQ(p.bannerFont->height, 48);
    EXPECT_TRUE(p.bannerFont->bold);   // not set: the default
    EXPECT_TRUE(p.bannerFont->italic);
    EXPECT_EQ(p.dialogFiles,
              (std::vector<std::string>{folder.path + "/dialogs/main.rc", folder.path + "/dialogs/extra.res"}));

    // The second file replaces the first. An empty billboard is kept as a present but empty value
    // rather than an absent one, and dialogs also accepts a single text instead of a list.
    std::ofstream(file) << "billboard = \"\"\ndialogs = \"one.res\"\n";
    p = readProject(file);
    ASSERT_TRUE(p.billboard);
    EXPECT_EQ(*p.billboard, "");   // no billboard at all
    EXPECT_EQ(p.dialogFiles, std::vector<std::string>{folder.path + "/one.res"});
    // Without banner_text or banner_font in the file, both optionals stay empty, whatever file was
    // read before.
    EXPECT_FALSE(p.bannerText);
    EXPECT_FALSE(readProject(file).bannerFont);
}

TEST_F(ProjectTest, BannerLimitsAreEnforced) {
    // The text is one character over the limit. The expected message gives 256 as its length, so
    // MAX_BANNER_TEXT is 255 here.
    std::string longText(MAX_BANNER_TEXT + 1, 'x');
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"banner_font = { face = \"" + std::string(32, 'F') + "\" }\n", ":1: banner_font.face must be 1 to 31 characters"},
        {"banner_font = { face = \"\" }\n", "banner_font.face must be 1 to 31"},
        {"\nbanner_font = { height = 2 }\n", ":2: banner_font.height must be 6 to 400 pixels"},
        {"banner_font = { height = 100000 }\n", "banner_font.height must be 6 to 400"},
        {"banner_text = \"" + longText + "\"\n", "banner_text is 256 characters long"},
        {"banner_text = \"two\\nlines\"\n", "banner_text holds a line break"},
        {"dialogs = \"\"\n", "dialogs names an empty file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = refusal(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // Every limit is accepted at its edge: a 31-character face, a height of 400 and text exactly
    // MAX_BANNER_TEXT long. So refusal must return the empty string.
    EXPECT_EQ(refusal("banner_font = { face = \"" + std::string(31, 'F') + "\", height = 400 }\nbanner_text = \"" +
                      std::string(MAX_BANNER_TEXT, 'x') + "\"\n"),
              "");
}

TEST_F(ProjectTest, SyntaxErrorsNameTheirLine) {
    EXPECT_NE(refusal("title = \"A\"\nlevel = \n").find(":2: "), std::string::npos);
}

TEST(EditDistance, CountsSingleLetterEdits) {
    // These are plain single-letter edits. Swapping the t and h in heigth costs two substitutions
    // rather than one transposition, and the empty string is three insertions away from abc.
    EXPECT_EQ(editDistance("volume_sise", "volume_size"), 1u);
    EXPECT_EQ(editDistance("", "abc"), 3u);
    EXPECT_EQ(editDistance("heigth", "height"), 2u);
    EXPECT_EQ(editDistance("same", "same"), 0u);
}

}  // namespace
