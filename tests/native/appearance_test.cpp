// What an update shows, from the project to the records: the default
// dialogs replaced by a vendor's .rc or .res, every template checked, the
// pictures and the banner; and a build that stops on any problem there
// without writing a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <png.h>

#include "builder/look/appearance.h"
#include "builder/look/rescompiler.h"
#include "builder/write/build.h"
#include "builder/look/dialogtemplates.h"
#include "builder/packagereader.h"
#include "builder/look/pictures.h"
#include "package/format.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// A vendor's welcome page and locate dialog, restyled.
const char VENDOR_RC[] = R"(#include <windows.h>
5 DIALOGEX 0, 0, 220, 160
STYLE DS_CONTROL | WS_CHILD | WS_VISIBLE
FONT 8, "Tahoma", 400, 0, 0
BEGIN
    LTEXT "", 1000, 0, 0, 220, 40
    LTEXT "", 1001, 0, 50, 220, 40
END
9 DIALOG 0, 0, 200, 80
STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME
CAPTION "Where are the files?"
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "", 1000, 7, 7, 186, 20
    EDITTEXT 1004, 7, 30, 130, 13
    PUSHBUTTON "Browse...", 1005, 143, 30, 50, 14
    DEFPUSHBUTTON "OK", IDOK, 87, 58, 50, 14
    PUSHBUTTON "Cancel", IDCANCEL, 143, 58, 50, 14
END
)";

struct AppearanceTest : ::testing::Test {
    TempFolder folder;

    std::string put(const std::string& name, const std::string& text) {
        std::ofstream(folder.file(name)) << text;
        return folder.file(name);
    }
    // The message makeAppearance refuses the project with.
    std::string refusal(const Project& project) {
        try {
            makeAppearance(project);
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
};

DialogTemplate templateOf(const Appearance& look, uint32_t number) {
    return parseDialogTemplate(templatesInSet(look.templateSet)[number]);
}

TEST_F(AppearanceTest, DefaultsGiveEveryTemplateAndTheDefaultBillboard) {
    Appearance look = makeAppearance(Project());
    for (uint32_t number : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
        EXPECT_EQ(look.templateOrigins[number], "default");
        EXPECT_TRUE(checkDialogTemplate(number, templateOf(look, number)).errors.empty());
    }
    EXPECT_EQ(look.billboard, defaultBillboard());
    EXPECT_TRUE(look.background.empty());
    EXPECT_FALSE(look.hasBanner);   // framed mode shows no banner
    EXPECT_TRUE(look.warnings.empty());
}

TEST_F(AppearanceTest, VendorScriptOrCompiledFileReplacesItsDialogsOnly) {
    Project project;
    project.dialogFiles = {put("vendor.rc", VENDOR_RC)};
    Appearance fromScript = makeAppearance(project);
    EXPECT_EQ(fromScript.templateOrigins[5], folder.file("vendor.rc"));
    EXPECT_EQ(fromScript.templateOrigins[9], folder.file("vendor.rc"));
    EXPECT_EQ(fromScript.templateOrigins[2], "default");
    DialogTemplate welcome = templateOf(fromScript, 5);
    EXPECT_TRUE(welcome.extended);
    EXPECT_EQ(welcome.face, "Tahoma");
    EXPECT_EQ(templateOf(fromScript, 9).caption, "Where are the files?");
    // The welcome page lacks two of its optional texts: warnings, no error.
    ASSERT_EQ(fromScript.warnings.size(), 2u);
    EXPECT_NE(fromScript.warnings[0].find("vendor.rc: template 5"), std::string::npos) << fromScript.warnings[0];
    EXPECT_NE(fromScript.warnings[0].find("1002"), std::string::npos) << fromScript.warnings[0];

    // The same dialogs compiled elsewhere, given as a .res; a later file wins.
    writeFile(folder.file("vendor.res"), compileResourceScript(folder.file("vendor.rc")));
    std::string onlyWelcome = put("welcome.rc", std::string(VENDOR_RC).substr(0, std::string(VENDOR_RC).find("9 DIALOG")));
    project.dialogFiles = {folder.file("vendor.res"), onlyWelcome};
    Appearance fromBoth = makeAppearance(project);
    EXPECT_EQ(fromBoth.templateOrigins[9], folder.file("vendor.res"));
    EXPECT_EQ(fromBoth.templateOrigins[5], onlyWelcome);
    EXPECT_EQ(fromBoth.templateSet, fromScript.templateSet);
}

TEST_F(AppearanceTest, BadDialogFilesAreRefusedNamingTheFile) {
    std::string lacking = R"(#include <windows.h>
2 DIALOG 0, 0, 232, 168
STYLE DS_CONTROL | WS_CHILD | WS_VISIBLE
BEGIN
    LTEXT "", 1000, 0, 0, 232, 26
    PUSHBUTTON "Browse", 1005, 182, 31, 50, 14
END
)";
    std::string huge = "#include <windows.h>\n3 DIALOG 0, 0, 232, 168\nSTYLE DS_CONTROL | WS_CHILD | WS_VISIBLE\nBEGIN\n";
    for (int i = 0; i < 80; ++i) huge += "    LTEXT \"" + std::string(90, 'x') + "\", " + std::to_string(2000 + i) + ", 0, 0, 10, 10\n";
    huge += "END\n";
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> words;
    } cases[] = {
        {"a page without its folder field", put("lacking.rc", lacking),
         {"lacking.rc: template 2 (the application folder page) lacks control 1004, the folder field"}},
        {"a dialog resource that is no template", put("bogus.rc", "5 5\nBEGIN\n  0x0001, 0x0002, 0x0003\nEND\n"),
         {"bogus.rc: dialog 5 is not a dialog template (DLGTEMPLATE or DLGTEMPLATEEX)"}},
        {"a script that does not compile", put("broken.rc", "5 DIALOG 0, 0\nBEGIN\n"),
         {"broken.rc: the resource compiler", "failed"}},
        {"a dialog the updater has no use for", put("extra.rc", "12 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n"),
         {"extra.rc: dialog 12 is not one of the updater's dialogs"}},
        {"no dialog at all", put("empty.rc", "1 VERSIONINFO\nBEGIN\nEND\n"), {"empty.rc: holds no dialog"}},
        {"neither a script nor a compiled file", put("dialogs.txt", "x"), {"dialogs.txt: dialogs come from"}},
        {"a compiled file that is none", put("broken.res", "not a resource file at all, clearly"),
         {"broken.res: not a readable 32-bit resource file"}},
        {"templates past the 16 KiB block", put("huge.rc", huge), {"more than the 16384 bytes"}},
        {"a file that is not there", folder.file("absent.res"), {"absent.res"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.dialogFiles = {c.file};
        std::string message = refusal(project);
        for (const std::string& word : c.words) EXPECT_NE(message.find(word), std::string::npos) << message;
    }
}

// Files named PWNED... where a shell started by the resource compiler would
// have made them: the test's folder, the current folder, the temporary folder.
std::vector<std::string> strayFiles(const std::string& testFolder) {
    std::vector<std::string> found;
    auto look = [&](const fs::path& path) {
        if (path.filename().string().rfind("PWNED", 0) == 0) found.push_back(path.string());
    };
    std::error_code error;
    for (fs::recursive_directory_iterator item(testFolder, error), end; !error && item != end; item.increment(error))
        look(item->path());
    for (const fs::path& shallow : {fs::current_path(), fs::temp_directory_path()})
        for (fs::directory_iterator item(shallow, error), end; !error && item != end; item.increment(error))
            look(item->path());
    return found;
}

// The names a vendor gives a script and its folder reach the resource
// compiler as nothing but the script's contents: quotes, $( ), backquotes,
// semicolons and line breaks neither run a command nor stop the build, and
// the script's includes are still found beside it.
TEST_F(AppearanceTest, AnyScriptNameOrFolderCompilesAndRunsNothing) {
    std::string script = std::string("#include \"ids.h\"\n") + VENDOR_RC;
    script.replace(script.find("5 DIALOGEX"), 1, "WELCOME_PAGE");
    const char* places[] = {
        "x'$(touch PWNED)`.rc",
        "Bob's dialogs/welcome.rc",
        "a;touch PWNED4;b/welcome.rc",
        "$(touch PWNED5)/`touch PWNED6`.rc",
        "say \"hi\" -o PWNED7.rc",
        "two\nlines & more/-I.. -o PWNED8 .rc",
    };
    for (const char* place : places) {
        SCOPED_TRACE(place);
        fs::path file = folder.file(place);
        fs::create_directories(file.parent_path());
        put((file.parent_path() / "ids.h").string().substr(folder.path.size() + 1), "#define WELCOME_PAGE 5\n");
        put(file.string().substr(folder.path.size() + 1), script);
        Project project;
        project.dialogFiles = {file.string()};
        try {
            Appearance look = makeAppearance(project);
            EXPECT_EQ(look.templateOrigins[5], file.string());
            EXPECT_EQ(templateOf(look, 5).face, "Tahoma");
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
        }
        // The compiler's private folder reached the script's folder through a
        // link; taking the private folder away left the vendor's files be.
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(file.parent_path() / "ids.h"));
    }
    EXPECT_EQ(strayFiles(folder.path), std::vector<std::string>{});

    // What the compiler says about a broken script names the vendor's file.
    std::string broken = put("Bob's dialogs/broken.rc", "5 DIALOG 0, 0\nBEGIN\n");
    Project project;
    project.dialogFiles = {broken};
    std::string message = refusal(project);
    EXPECT_EQ(message.rfind(broken + ": the resource compiler", 0), 0u) << message;
    EXPECT_NE(message.find(broken + ":"), message.rfind(broken + ":")) << message;   // also where it went wrong
    EXPECT_EQ(message.find("zorvat-script"), std::string::npos) << message;
}

// The resource compiler installed where the vendor keeps it, in a folder
// whose name holds blanks, a quote, or both, with its preprocessor beside
// it: windres names that preprocessor in a command line it splits at blanks
// and quotes itself, and a quote in the folder's name made it fail
// ("execvp (null)"). The script compiles wherever the compiler lies.
TEST_F(AppearanceTest, ACompilerInAFolderOfAnyNameCompiles) {
    std::string installed = findResourceCompiler(std::getenv("PATH") ? std::getenv("PATH") : "");
    ASSERT_FALSE(installed.empty());
    fs::path real = fs::canonical(installed);
    std::string name = fs::path(installed).filename().string();
    std::string gcc = name.substr(0, name.rfind('-') + 1) + "gcc";
    ASSERT_TRUE(fs::exists(fs::path(installed).parent_path() / gcc)) << gcc;
    const char* places[] = {"cross tools", "say \"hi\"", "Bob's \"mingw\" (old)"};
    std::string script = put("vendor.rc", std::string("#include \"ids.h\"\n") + VENDOR_RC);
    put("ids.h", "#define WELCOME_PAGE 5\n");
    const char* saved = std::getenv("PATH");
    std::string path = saved ? saved : "";
    for (const char* place : places) {
        SCOPED_TRACE(place);
        fs::path tools = folder.file(place);
        fs::create_directories(tools);
        fs::create_symlink(real, tools / name);
        fs::create_symlink(fs::path(installed).parent_path() / gcc, tools / gcc);
        setenv("PATH", tools.c_str(), 1);   // this compiler and nothing else
        Project project;
        project.dialogFiles = {script};
        std::string message = refusal(project);
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(message, "");
    }
}

TEST_F(AppearanceTest, ScriptsNeedTheResourceCompilerAndSaySo) {
    std::string script = put("vendor.rc", VENDOR_RC);
    const char* saved = std::getenv("PATH");
    std::string path = saved ? saved : "";
    setenv("PATH", folder.path.c_str(), 1);   // a folder without any resource compiler
    Project project;
    project.dialogFiles = {script};
    std::string message = refusal(project);
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(message.find("vendor.rc: compiling a resource script needs the mingw-w64 resource compiler "
                           "i686-w64-mingw32-windres, which is not installed"),
              std::string::npos)
        << message;

    EXPECT_EQ(findResourceCompiler(folder.path), "");
    std::string fake = folder.file("windres");
    put("windres", "#!/bin/sh\n");
    fs::permissions(fake, fs::perms::owner_all);
    EXPECT_EQ(findResourceCompiler("/nonexistent:" + folder.path), fake);
}

TEST_F(AppearanceTest, PicturesAndBannerFollowTheProject) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(18, 77);
    ASSERT_TRUE(png_image_write_to_file(&image, folder.file("side.png").c_str(), 0, pixels.data(), 0, nullptr));

    Project project;
    project.title = "Sample";
    project.billboard = folder.file("side.png");
    project.fullScreen = true;
    project.background = folder.file("side.png");
    Appearance look = makeAppearance(project);
    EXPECT_EQ(summarizeBmpImage(look.billboard).width, 3u);
    EXPECT_EQ(summarizeBmpImage(look.background).height, 2u);
    EXPECT_TRUE(look.hasBanner);
    EXPECT_EQ(look.bannerText, "Sample");   // the title, when no banner text is set
    EXPECT_EQ(look.bannerFont, encodeLogFont(BannerFont()));

    project.billboard = "";
    project.bannerText = "Sample 3";
    project.bannerFont = BannerFont{"Times New Roman", 20, false, true};
    look = makeAppearance(project);
    EXPECT_TRUE(look.billboard.empty());
    EXPECT_EQ(look.bannerText, "Sample 3");
    EXPECT_EQ(look.bannerFont, encodeLogFont(*project.bannerFont));

    project.fullScreen = false;   // the banner and background have nowhere to show
    look = makeAppearance(project);
    EXPECT_FALSE(look.hasBanner);
    EXPECT_TRUE(look.background.empty());
    ASSERT_EQ(look.warnings.size(), 1u);
    EXPECT_NE(look.warnings[0].find("only in full-screen mode"), std::string::npos);

    writeFile(folder.file("cut.png"), slice(readFile(folder.file("side.png")), 0, 40));
    project.billboard = folder.file("cut.png");
    EXPECT_THROW(makeAppearance(project), std::runtime_error);
}

TEST(BannerFont, IsASixtyByteLogFont) {
    Bytes font = encodeLogFont(BannerFont{"Arial", 36, true, false});
    ASSERT_EQ(font.size(), size_t(LOGFONT_SIZE));
    EXPECT_EQ(static_cast<int32_t>(getU32(font, 0)), -36);   // the characters' height
    EXPECT_EQ(getU32(font, 4), 0u);
    EXPECT_EQ(getU32(font, 16), 700u);                        // bold
    EXPECT_EQ(font[20], 0);                                   // not italic
    EXPECT_EQ(font[23], 1);                                   // DEFAULT_CHARSET
    EXPECT_EQ(std::string(font.begin() + 28, font.begin() + 33), "Arial");
    EXPECT_EQ(font[33], 0);
    EXPECT_EQ(font[59], 0);
    Bytes longest = encodeLogFont(BannerFont{std::string(31, 'F'), 8, false, true});
    EXPECT_EQ(getU32(longest, 16), 400u);
    EXPECT_EQ(longest[20], 1);
    EXPECT_EQ(longest[58], 'F');
    EXPECT_EQ(longest[59], 0);   // the face always ends inside the record
}

// The whole build: the records are in the update, and a look problem
// stops it before any file is written.
TEST_F(AppearanceTest, BuildWritesTheLookOrNothing) {
    fs::create_directories(folder.file("new"));
    fs::create_directories(folder.file("old"));
    put("new/a.txt", "version 2\n");
    put("old/a.txt", "version 1\n");
    writeFile(folder.file("stub.exe"), minimalUpdaterImage());
    Project project;
    project.newFolder = folder.file("new");
    project.oldFolders = {folder.file("old")};
    project.image = folder.file("stub.exe");
    project.output = folder.file("update.exe");
    project.fullScreen = true;
    BuildResult result = buildUpdate(project);
    PackageView view = readPackage(project.output);
    EXPECT_TRUE(view.problems.empty());
    std::vector<uint16_t> tags;
    for (const RecordView& r : view.records) tags.push_back(r.tag);
    for (uint16_t tag : {TAG_DIALOGS, TAG_BILLBOARD, TAG_BANNER_TEXT, TAG_BANNER_FONT})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tagName(tag);
    EXPECT_EQ(std::find(tags.begin(), tags.end(), TAG_BACKGROUND), tags.end());
    EXPECT_EQ(result.look.size(), 4u);
    EXPECT_NE(result.look[0].find("0, 1, 2, 3, 4, 5, 6, 7, 9, 10 from default"), std::string::npos) << result.look[0];

    // Framed, a banner has nowhere to show: left out, and the report says so.
    project.fullScreen = false;
    project.bannerText = "Sample 2";
    result = buildUpdate(project);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("only in full-screen mode"), std::string::npos) << result.warnings[0];
    std::ostringstream report;
    printReport(result, report);
    EXPECT_NE(report.str().find("warning: background, banner_text and banner_font show only"), std::string::npos);
    EXPECT_EQ(report.str().find("note:"), std::string::npos) << "no note about missing templates";

    fs::remove(project.output);
    project.dialogFiles = {put("broken.rc", "5 DIALOG\n")};
    EXPECT_THROW(buildUpdate(project), std::runtime_error);
    EXPECT_FALSE(fs::exists(project.output));
    project.dialogFiles.clear();
    project.billboard = put("picture.bmp", "BM but nothing more");
    EXPECT_THROW(buildUpdate(project), std::runtime_error);
    EXPECT_FALSE(fs::exists(project.output));
}

}  // namespace
