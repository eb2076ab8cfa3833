// `zorvat build`: planning from folders, the project file, refusals, and an
// update that brings every old folder to the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/platform_posix.h"
#include "builder/inspect.h"
#include "builder/look/defaulttexts.h"
#include "builder/write/build.h"
#include "builder/write/files.h"
#include "builder/packagereader.h"
#include "builder/write/project.h"
#include "engine/catalogue.h"
#include "package/catalogue.h"
#include "package/format.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }


struct BuildTest : ::testing::Test {
    TempFolder folder;
    std::string root = folder.path;

    void put(const std::string& relative, const Bytes& contents) {
        fs::path path = fs::path(root) / relative;
        fs::create_directories(path.parent_path());
        writeFile(path.string(), contents);
    }
    Project project() {
        Project p;
        p.newFolder = root + "/new";
        p.oldFolders = {root + "/v1", root + "/v2"};
        p.output = root + "/out/update.exe";
        p.image = root + "/stub.exe";
        p.title = "Sample";
        p.level = 6;
        return p;
    }
    void SetUp() override {
        writeFile(root + "/stub.exe", minimalUpdaterImage());
        fs::create_directories(root + "/out");
        Bytes tool1 = sampleProgram(1, 200000), tool2 = tool1, toolNew = tool1;
        tool2[1000] ^= 1;
        toolNew[5000] ^= 1;
        toolNew.insert(toolNew.begin() + 9000, 100, 7);
        for (const char* v : {"v1", "v2"}) {
            put(std::string(v) + "/same.txt", text("unchanged everywhere\n"));
            put(std::string(v) + "/removed.txt", text("only the old versions have this\n"));
            put(std::string(v) + "/Docs/Readme.txt", text(std::string("read me, version ") + v + "\n"));
        }
        put("v1/tool.exe", tool1);
        put("v2/tool.exe", tool2);
        put("v1/shared.dat", sampleProgram(3, 30000));   // the same old content in both old folders
        put("v2/shared.dat", sampleProgram(3, 30000));
        put("new/shared.dat", sampleProgram(4, 30000));   // wholly different: written whole
        put("new/same.txt", text("unchanged everywhere\n"));
        put("new/tool.exe", toolNew);
        put("new/docs/README.TXT", text("read me, version 3, with more to read\n"));   // other case, same file
        put("new/sub/added.txt", text("new in version 3\n"));
    }
};

TEST_F(BuildTest, PlansEachKindOfFile) {
    BuildResult result = buildUpdate(project());
    std::map<std::string, std::pair<std::string, size_t>> actions;
    for (const BuildRow& row : result.rows) actions[row.path] = {row.action, row.knownVersions};
    EXPECT_EQ(result.unchanged, 1u);   // same.txt
    EXPECT_EQ(actions.count("same.txt"), 0u);
    EXPECT_EQ(actions["tool.exe"], std::make_pair(std::string("patch"), size_t(2)));
    EXPECT_EQ(actions["shared.dat"], std::make_pair(std::string("whole"), size_t(1)));
    EXPECT_EQ(actions["docs\\README.TXT"].second, 2u);   // paired with Docs\Readme.txt of both
    EXPECT_EQ(actions["sub\\added.txt"], std::make_pair(std::string("add"), size_t(0)));
    EXPECT_EQ(actions["removed.txt"], std::make_pair(std::string("delete"), size_t(1)));
    EXPECT_EQ(result.files, std::vector<std::string>{root + "/out/update.exe"});
    Bytes update = readFile(root + "/out/update.exe");
    Bytes image = minimalUpdaterImage();
    EXPECT_EQ(Bytes(update.begin(), update.begin() + 2), text("MZ"));
    EXPECT_EQ(Bytes(update.begin() + image.size(), update.begin() + 65536), Bytes(65536 - image.size(), 0));   // padded
}

// Built from folders, applied to a copy of each old folder: the new folder.
TEST_F(BuildTest, UpdateBringsEveryOldFolderToTheNewOne) {
    Project p = project();
    p.volumeSize = 65536 + 6000;   // the update file and several volume files
    BuildResult result = buildUpdate(p);
    EXPECT_GE(result.files.size(), 2u);   // the update file and its volumes
    for (const char* v : {"v1", "v2"}) {
        SCOPED_TRACE(v);
        std::string copy = root + "/installed-" + v;
        fs::copy(root + "/" + v, copy, fs::copy_options::recursive);
        std::string apply = std::string(ZORVAT_PATH) + " apply " + p.output + " " + copy;
        CommandRun first = runCommand(apply);
        EXPECT_EQ(first.exitCode, 0) << first.output;
        for (const auto& item : fs::recursive_directory_iterator(root + "/new")) {
            if (!item.is_regular_file()) continue;
            std::string relative = fs::relative(item.path(), root + "/new").string();
            std::string installed = copy + "/" + relative;
            // The replaced file takes the new version's name, in the folder it was in.
            if (relative == "docs/README.TXT") installed = copy + "/Docs/README.TXT";
            EXPECT_EQ(readFile(installed), readFile(item.path().string())) << relative;
        }
        EXPECT_FALSE(fs::exists(copy + "/removed.txt"));
        CommandRun again = runCommand(apply);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_NE(again.output.find("up to date already"), std::string::npos) << again.output;
    }
}

// Texts and names go into the package in the users' ANSI code page: "ü"
// is one byte 0xFC in code page 1252, "Ж" one byte 0xC6 in 1251. A text the
// code page cannot hold is refused, naming where it comes from.
TEST_F(BuildTest, TextsAndNamesAreWrittenInTheCodePage) {
    put("new/Übersicht.txt", text("neu\n"));
    Project p = project();
    p.title = "Müller Buchhaltung";
    p.texts[{0, 1}] = "Willkommen, Grüße!";
    p.bannerText = "Größer";
    buildUpdate(p);
    PackageView view = readPackage(p.output);
    ASSERT_TRUE(view.problems.empty()) << view.problems[0];
    ASSERT_GE(view.stringTables.size(), 7u);
    EXPECT_EQ(view.stringTables[6].entries[0], "M\xFCller Buchhaltung Update");
    EXPECT_EQ(view.stringTables[0].entries[1], "Willkommen, Gr\xFC\xDF" "e!");
    const RecordView* catalogue = nullptr;
    for (const RecordView& record : view.records)
        if (record.tag == TAG_CATALOGUE) catalogue = &record;
    ASSERT_NE(catalogue, nullptr);
    std::string body(catalogue->body.begin(), catalogue->body.end());
    EXPECT_NE(body.find("\xDC" "bersicht.txt"), std::string::npos);

    p.codePage = 1251;
    p.title = "Журнал";
    p.texts.clear();
    p.bannerText.reset();
    fs::remove(root + "/new/Übersicht.txt");
    buildUpdate(p);
    EXPECT_EQ(readPackage(p.output).stringTables[6].entries[0], "\xC6\xF3\xF0\xED\xE0\xEB Update");

    p.codePage = 1252;
    p.title = "Sample";
    p.texts[{6, 9}] = "日本語";
    try {
        buildUpdate(p);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("texts.6.9"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("code page 1252"), std::string::npos) << e.what();
    }
}

// Full screen and all-or-nothing are two bits of one value, each set by its
// own key and neither touching the other.
TEST_F(BuildTest, DisplayFlagsCarryFullScreenAndAllOrNothingApart) {
    struct Case {
        bool fullScreen, allOrNothing;
        uint32_t flags;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Project p = project();
        p.fullScreen = c.fullScreen;
        p.allOrNothing = c.allOrNothing;
        buildUpdate(p);
        PackageView view = readPackage(p.output);
        ASSERT_TRUE(view.problems.empty()) << view.problems[0];
        std::vector<uint32_t> values;
        for (const RecordView& record : view.records)
            if (record.tag == TAG_DISPLAY_FLAGS && record.body.size() == 4) values.push_back(getU32(record.body, 0));
        EXPECT_EQ(values, std::vector<uint32_t>{c.flags});
    }
}

// A vendor's texts replace only the entries they name. Texts written for
// an update before table 6 grew (entries 0-34) keep the later entries'
// defaults, so an all-or-nothing update never shows an empty row or
// sentence; an entry beyond the defaults lengthens the table.
TEST_F(BuildTest, VendorTextsKeepTheDefaultsOfEntriesTheyDoNotName) {
    std::vector<std::string> defaults = defaultTexts("Sample")[6];
    ASSERT_EQ(defaults.size(), 45u);
    EXPECT_EQ(defaults[35], "Restored");
    for (size_t entry = 36; entry <= 44; ++entry) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(defaults[entry].empty());
        EXPECT_EQ(defaults[entry].find('%'), std::string::npos);   // shown as it is, nothing to fill in
    }

    struct Case {
        const char* name;
        std::map<uint32_t, std::string> vendor;   // table 6 entries the project sets
    } cases[] = {
        {"no texts", {}},
        {"a few entries", {{25, "Replaced"}, {36, "All files are as they were."}}},
        {"every entry of the older table", {}},
        {"an entry beyond the defaults", {{41, "Extra"}}},
    };
    for (uint32_t entry = 0; entry < 35; ++entry) cases[2].vendor[entry] = "vendor text " + std::to_string(entry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = project();
        for (const auto& [entry, text] : c.vendor) p.texts[{6, entry}] = text;
        buildUpdate(p);
        PackageView view = readPackage(p.output);
        ASSERT_TRUE(view.problems.empty()) << view.problems[0];
        ASSERT_GE(view.stringTables.size(), 7u);
        std::vector<std::string> expected = defaults;
        for (const auto& [entry, text] : c.vendor) {
            if (expected.size() <= entry) expected.resize(entry + 1);
            expected[entry] = text;
        }
        EXPECT_EQ(view.stringTables[6].entries, expected);
    }
}

// Code page 932: the second byte of 表 (95 5C) and of ソ (83 5C) is the
// backslash's code. Names are held to the updater's rule as it walks them
// there, a character at a time: 表\a.txt was refused with its bytes shown
// garbled, and a name whose character the code page writes as a backslash
// itself (the yen sign) would have put the file into a folder.
TEST_F(BuildTest, NamesInADoubleByteCodePageKeepTheirParts) {
    put("new/表/a.txt", text("below a kanji\n"));
    put("new/ソフト/a.txt", text("below katakana\n"));
    Project p = project();
    p.codePage = 932;
    buildUpdate(p);
    const RecordView* catalogue = nullptr;
    PackageView view = readPackage(p.output);
    for (const RecordView& record : view.records)
        if (record.tag == TAG_CATALOGUE) catalogue = &record;
    ASSERT_NE(catalogue, nullptr);
    std::string body(catalogue->body.begin(), catalogue->body.end());
    EXPECT_NE(body.find(std::string("\x95\x5C\\a.txt") + '\0'), std::string::npos);
    EXPECT_NE(body.find(std::string("\x83\x5C\x83\x74\x83\x67\\a.txt") + '\0'), std::string::npos);
    EXPECT_EQ(posixSystem.codePage, 1252u);   // the build's code page is its own
    posixSystem.codePage = 932;
    EXPECT_TRUE(catalogueIsSound(catalogue->body.data(), static_cast<uint32_t>(catalogue->body.size())));
    posixSystem.codePage = 1252;

    // The update does not say its code page: inspect and apply are told it,
    // and apply installs below the folder 表 (95 5C in the package, UTF-8
    // on this system).
    const std::string zorvat = ZORVAT_PATH;
    CommandRun listed = runCommand(zorvat + " inspect --code-page 932 " + p.output);
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    CommandRun misread = runCommand(zorvat + " inspect " + p.output);
    EXPECT_NE(misread.exitCode, 0);
    EXPECT_NE(misread.output.find("read in code page 1252"), std::string::npos) << misread.output;
    std::string installed = root + "/installed";
    fs::copy(root + "/v1", installed, fs::copy_options::recursive);
    CommandRun applied = runCommand(zorvat + " apply --code-page 932 " + p.output + " " + installed);
    EXPECT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_EQ(readFile(installed + "/表/a.txt"), text("below a kanji\n"));
    EXPECT_EQ(readFile(installed + "/ソフト/a.txt"), text("below katakana\n"));

    put("new/価格¥/b.txt", text("the yen sign is 5C in 932\n"));
    try {
        buildUpdate(p);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"価格¥\\b.txt\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("code page 932"), std::string::npos) << e.what();
    }
}

TEST_F(BuildTest, RefusesWhatTheUpdaterCannotDo) {
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        const char* message;
    } cases[] = {
        {"unreadable folder", [&](Project& p) { p.oldFolders.push_back(root + "/absent"); }, "cannot read the folder"},
        {"names differing only in case",
         [&](Project&) {
             put("new/Case.txt", text("a"));
             put("new/case.txt", text("b"));
         },
         "differ only in letter case"},
        {"path too long for the updater",
         [&](Project&) { put("new/" + std::string(120, 'd') + "/" + std::string(140, 'f'), text("x")); },
         "longer than the updater's paths allow"},
        {"a name Windows reads as a drive or stream", [&](Project&) { put("new/data:stream.txt", text("x")); },
         "cannot be installed"},
        {"a folder of dots and blanks", [&](Project&) { put("new/. ./x.txt", text("x")); }, "cannot be installed"},
        {"a backslash inside a name", [&](Project&) { put("new/a\\b.txt", text("x")); }, "holds a backslash"},
        {"an alternate subfolder that leads out",
         [&](Project& p) {
             FileRule rule;
             rule.pattern = "**";
             rule.unmatchedAction = UNMATCHED_SEARCH;
             rule.alternateSubfolder = "..\\..";
             p.rules.push_back(rule);
         },
         "alternate subfolder"},
        {"volume too small", [&](Project& p) { p.volumeSize = 66000; }, "is too small"},
        {"image too large", [&](Project&) { writeFile(root + "/stub.exe", Bytes(65537, 1)); },
         "larger than the 65536-byte program image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = project();
        c.change(p);
        try {
            buildUpdate(p);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        fs::remove(root + "/new/Case.txt");
        fs::remove(root + "/new/case.txt");
        fs::remove_all(root + "/new/" + std::string(120, 'd'));
        for (const char* odd : {"/new/data:stream.txt", "/new/. .", "/new/a\\b.txt"}) fs::remove_all(root + odd);
        writeFile(root + "/stub.exe", minimalUpdaterImage());
    }
}

// A symbolic link inside a version folder stands for a copy of what it
// names, on either side: the new version's data folder is a link to its
// shared folder, version 1 has data as a real folder, version 2 as a link
// to a folder beside it. Nothing behind a link is taken for deleted, and
// nothing old behind one for missing.
TEST_F(BuildTest, LinksInsideAVersionFolderAreFollowed) {
    Bytes a1 = sampleProgram(5, 20000), a2 = a1, a3 = a1;
    a2[100] ^= 1;
    a3[7000] ^= 1;
    put("new/shared/a.dat", a3);
    put("new/shared/b.dat", text("the same in every version\n"));
    fs::create_directory_symlink("shared", root + "/new/data");
    put("v1/data/a.dat", a1);
    put("v1/data/b.dat", text("the same in every version\n"));
    put("v2/old-data/a.dat", a2);
    put("v2/old-data/b.dat", text("the same in every version\n"));
    fs::create_directory_symlink(root + "/v2/old-data", root + "/v2/data");

    BuildResult result = buildUpdate(project());
    std::map<std::string, std::pair<std::string, size_t>> actions;
    for (const BuildRow& row : result.rows) actions[row.path] = {row.action, row.knownVersions};
    EXPECT_EQ(actions["data\\a.dat"].second, 2u) << actions["data\\a.dat"].first;   // a1 and a2 are known
    EXPECT_NE(actions["data\\a.dat"].first, "delete");
    EXPECT_EQ(actions.count("data\\b.dat"), 0u);   // the same everywhere
    EXPECT_EQ(actions["shared\\a.dat"].first, "add");
    EXPECT_EQ(actions["old-data\\a.dat"].first, "delete");   // version 2 had it under both names

    for (const char* v : {"v1", "v2"}) {
        SCOPED_TRACE(v);
        std::string copy = root + "/installed-" + v;
        fs::copy(root + "/" + v, copy, fs::copy_options::recursive);   // links copied as what they name
        CommandRun run = runCommand(std::string(ZORVAT_PATH) + " apply " + project().output + " " + copy);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("Deleted  data"), std::string::npos) << run.output;
        EXPECT_EQ(readFile(copy + "/data/a.dat"), a3);
        EXPECT_EQ(readFile(copy + "/shared/a.dat"), a3);
        EXPECT_TRUE(fs::exists(copy + "/data/b.dat"));
    }
}

// A link that leaves the version folder would put whatever it names into
// the update; one that leads nowhere or back into a folder that holds it
// means the folder is not what the vendor thinks; a pipe or a device is no
// file. Each stops the build, naming the link, and nothing is written.
TEST_F(BuildTest, LinksLeadingOutOrNowhereAndSpecialFilesAreRefused) {
    struct Case {
        const char* name;
        const char* link;
        std::function<void(const std::string&)> make;
        const char* message;
    } cases[] = {
        {"a file link that leads nowhere", "new/gone.dat",
         [](const std::string& at) { fs::create_symlink("absent.dat", at); }, "which leads nowhere"},
        {"a folder link that leads nowhere in an old folder", "v1/data",
         [&](const std::string& at) { fs::create_directory_symlink(root + "/nowhere", at); }, "which leads nowhere"},
        {"a link that leads to itself", "v2/self", [](const std::string& at) { fs::create_symlink("self", at); },
         "which leads nowhere"},
        {"a folder link that leads outside", "new/data",
         [&](const std::string& at) { fs::create_directory_symlink(root + "/out", at); }, "outside the folder"},
        {"a file link into another version", "v2/tool-v1.exe",
         [&](const std::string& at) { fs::create_symlink("../v1/tool.exe", at); }, "outside the folder"},
        {"a link back to a folder that holds it", "new/sub/up",
         [](const std::string& at) { fs::create_directory_symlink("..", at); }, "a folder that holds it"},
        {"a named pipe", "new/pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "is a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string at = root + "/" + c.link;
        c.make(at);
        Project p = project();
        try {
            buildUpdate(p);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(at), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(p.output));
        fs::remove(at);
    }
}

// A folder deeper than any path the updater installs (four bytes of UTF-8
// a character at most, one byte in the code page at least) stops the walk
// there, naming the folder: a loop the system does not show as a link
// (Wine shows a link to a folder as a folder) would otherwise never end.
TEST_F(BuildTest, FoldersDeeperThanAnyInstallablePathStopTheWalk) {
    std::string deep = root + "/new";
    for (int level = 0; level < 10; ++level) deep += "/" + std::string(100, char('a' + level));
    put(deep.substr(root.size() + 1) + "/file.txt", text("too deep\n"));
    Project p = project();
    try {
        buildUpdate(p);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), deep + " lies deeper in " + root + "/new than any path the updater "
                                          "installs (250 bytes); a link back into a folder that holds it would make it so");
    }
    EXPECT_FALSE(fs::exists(p.output));
}

// The update and its volume files never take the place of anything the
// build reads: a version folder's file or a new file inside one, the image,
// the project file, a picture, or each other. Paths are compared where they
// lead, so ".." and links hide nothing; what the build reads stays as it was.
TEST_F(BuildTest, OutputsNeverOverwriteWhatTheBuildReads) {
    writeFile(root + "/side.bmp", bmpImage(4, 4, 24));
    fs::create_directory_symlink(root + "/v2", root + "/linked-v2");
    std::ofstream(root + "/project.toml") << "new = \"new\"\nold = [\"v1\", \"v2\"]\nimage = \"stub.exe\"\n"
                                          << "output = \"project.toml\"\n";
    struct Case {
        const char* name;
        std::function<Project()> make;
        const char* kept;      // an input that must stay as it was, or a file that must not appear
        const char* message;
    } cases[] = {
        {"the old version's reference file",
         [&] { Project p = project(); p.output = root + "/v1/tool.exe"; return p; }, "v1/tool.exe",
         "lies inside an old version's folder"},
        {"a new file inside the new folder, reached through ..",
         [&] { Project p = project(); p.output = root + "/out/../new/update.exe"; return p; }, "new/update.exe",
         "lies inside the new version's folder"},
        {"an old folder reached through a link",
         [&] { Project p = project(); p.output = root + "/linked-v2/tool.exe"; return p; }, "v2/tool.exe",
         "lies inside an old version's folder"},
        {"the updater image", [&] { Project p = project(); p.output = p.image; return p; }, "stub.exe",
         "is the updater image"},
        {"the billboard",
         [&] { Project p = project(); p.billboard = root + "/side.bmp"; p.output = root + "/out/../side.bmp"; return p; },
         "side.bmp", "is the billboard"},
        {"the project file", [&] { return readProject(root + "/project.toml"); }, "project.toml",
         "is the project file"},
        {"a volume file named as the update",
         [&] { Project p = project(); p.output = root + "/out/pkg.D01"; p.volumeSize = 65536 + 6000; return p; },
         "out/pkg.D02", "are one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kept = root + "/" + c.kept;
        bool existed = fs::exists(kept);
        Bytes before = existed ? readFile(kept) : Bytes();
        Project p = c.make();
        try {
            buildUpdate(p);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::exists(kept), existed);
        if (existed) {
            EXPECT_EQ(readFile(kept), before);
        }
    }
}

// Each output is written under a name made for the write, beside it, and
// renamed into place: a file of the vendor's that happens to be called
// update.exe.part stays as it was (it was once the temporary file, and
// lost), and a write that fails leaves nothing of its own behind.
TEST_F(BuildTest, WritingAnOutputLeavesOtherFilesAsTheyWere) {
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(root + "/out")) found.insert(item.path().filename().string());
        return found;
    };
    writeFile(root + "/out/update.exe.part", text("the vendor's own notes\n"));
    buildUpdate(project());
    EXPECT_EQ(readFile(root + "/out/update.exe.part"), text("the vendor's own notes\n"));
    EXPECT_EQ(names(), (std::set<std::string>{"update.exe", "update.exe.part"}));

    fs::create_directories(root + "/out/taken/by a folder");   // no file can be renamed over it
    EXPECT_THROW(writeWholeFile(root + "/out/taken", text("data")), std::runtime_error);
    EXPECT_EQ(names(), (std::set<std::string>{"update.exe", "update.exe.part", "taken"}));
    EXPECT_THROW(writeWholeFile(root + "/out/missing/update.exe", text("data")), std::runtime_error);
    EXPECT_EQ(names(), (std::set<std::string>{"update.exe", "update.exe.part", "taken"}));
}

// An update carries files, not folders. An empty folder of the new version
// that an installation may lack is named in the report's warnings (it was
// dropped without a word); one that every old version has is there
// already, letter case aside, and is not named.
TEST_F(BuildTest, EmptyFoldersTheUpdateDoesNotMakeAreNamed) {
    for (const char* folder : {"new/logs", "new/data/cache", "new/plugins", "v1/Plugins", "v2/plugins/old",
                               "new/spool", "v1/spool"})
        fs::create_directories(root + "/" + folder);
    BuildResult result = buildUpdate(project());
    std::ostringstream report;
    printReport(result, report);
    for (const char* named : {"logs", "data\\cache", "spool"})
        EXPECT_NE(report.str().find(std::string("warning: the new version's folder ") + named + " is empty"),
                  std::string::npos)
            << named << "\n" << report.str();
    for (const char* unnamed : {"folder plugins", "folder data "})
        EXPECT_EQ(report.str().find(unnamed), std::string::npos) << unnamed << "\n" << report.str();

    Project fresh = project();   // no old versions: no installation has any folder yet
    fresh.oldFolders.clear();
    result = buildUpdate(fresh);
    EXPECT_EQ(std::count_if(result.warnings.begin(), result.warnings.end(),
                            [](const std::string& w) { return w.find("is empty") != std::string::npos; }),
              4);
}

// A file the new version no longer has is deleted whatever its contents,
// unless its rule says otherwise; the report says which for each, and what
// it says is what the updater does.
TEST_F(BuildTest, ReportSaysWhatEachDeleteDeletes) {
    for (const char* v : {"v1", "v2"}) {
        put(std::string(v) + "/settings.ini", text("[vendor]\nsetting=1\n"));
        put(std::string(v) + "/cache.dat", text("cache\n"));
        put(std::string(v) + "/notes.txt", text("notes\n"));
        put(std::string(v) + "/keep.cfg", text("kept\n"));
    }
    Project p = project();
    auto addRule = [&](const char* pattern, std::optional<uint8_t> deletePolicy, std::optional<uint8_t> unmatched) {
        FileRule rule;
        rule.pattern = pattern;
        rule.deletePolicy = deletePolicy;
        rule.unmatchedAction = unmatched;
        p.rules.push_back(rule);
    };
    addRule("settings.ini", DELETE_IF_KNOWN, std::nullopt);
    addRule("cache.dat", std::nullopt, UNMATCHED_FAIL);
    addRule("notes.txt", std::nullopt, UNMATCHED_SEARCH);
    addRule("keep.cfg", DELETE_NEVER, std::nullopt);
    addRule("removed.txt", DELETE_ALWAYS, UNMATCHED_FAIL);   // the delete key decides
    BuildResult result = buildUpdate(p);
    std::map<std::string, std::string> notes;
    for (const BuildRow& row : result.rows) notes[row.path] = row.note;
    EXPECT_EQ(notes["removed.txt"], "deleted whatever its contents");
    EXPECT_EQ(notes["settings.ini"], "deleted only when it is a known version");
    EXPECT_EQ(notes["cache.dat"], "deleted only when it is a known version");
    EXPECT_EQ(notes["notes.txt"], "deleted only when it, or its copy below the folder the user names, is a known version");
    EXPECT_EQ(notes["tool.exe"], "");
    EXPECT_EQ(notes.count("keep.cfg"), 0u);   // not in the update at all
    EXPECT_EQ(result.kept, std::vector<std::string>{"keep.cfg"});
    std::ostringstream report;
    printReport(result, report);
    EXPECT_NE(report.str().find("deleted whatever its contents\n"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("keep.cfg"), std::string::npos) << report.str();
    // inspect says the same of each delete entry: the line after its name.
    std::ostringstream listing, problems;
    EXPECT_EQ(inspectPackage(p.output, listing, problems), 0) << problems.str();
    for (const BuildRow& row : result.rows) {
        if (row.action != "delete") continue;
        size_t entry = listing.str().find("\"" + row.path + "\"\n");
        ASSERT_NE(entry, std::string::npos) << row.path << "\n" << listing.str();
        size_t lineEnd = listing.str().find('\n', listing.str().find('\n', entry) + 1);
        std::string line = listing.str().substr(0, lineEnd);
        EXPECT_EQ(line.substr(line.size() - row.note.size() - 8), "delete: " + row.note) << listing.str();
    }

    auto apply = [&](const std::string& installed, const std::string& options) {
        return runCommand(std::string(ZORVAT_PATH) + " apply " + p.output + " " + installed + " " + options);
    };
    // Edited by the user: removed.txt is deleted all the same, keep.cfg stays.
    std::string installed = root + "/installed";
    fs::copy(root + "/v1", installed, fs::copy_options::recursive);
    writeFile(installed + "/removed.txt", text("the user's own notes\n"));
    writeFile(installed + "/keep.cfg", text("the user's own settings\n"));
    CommandRun run = apply(installed, "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Deleted  removed.txt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Deleted  settings.ini"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(installed + "/removed.txt"));
    EXPECT_EQ(readFile(installed + "/keep.cfg"), text("the user's own settings\n"));

    // An edited settings.ini is no known version: the update stops before it changes anything.
    std::string edited = root + "/edited";
    fs::copy(root + "/v1", edited, fs::copy_options::recursive);
    writeFile(edited + "/settings.ini", text("[vendor]\nsetting=2\n"));
    run = apply(edited, "");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("settings.ini is not a version that this update knows"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(edited + "/settings.ini"), text("[vendor]\nsetting=2\n"));
    EXPECT_TRUE(fs::exists(edited + "/removed.txt"));

    // An edited notes.txt is deleted once a known copy lies below the folder the user names.
    std::string searched = root + "/searched";
    fs::copy(root + "/v1", searched, fs::copy_options::recursive);
    writeFile(searched + "/notes.txt", text("the user's own notes\n"));
    put("moved/notes.txt", text("notes\n"));
    run = apply(searched, "--alternate " + root + "/moved");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(searched + "/notes.txt"));
    EXPECT_TRUE(fs::exists(root + "/moved/notes.txt"));
}

TEST_F(BuildTest, ProjectFileSetsEverythingRelativeToItself) {
    std::ofstream(root + "/project.toml") << R"(
title = "Sample"
new = "new"
old = ["v1", "v2"]
output = "out/sample.exe"
image = "stub.exe"
level = 9
volume_size = 0
full_screen = true
default_folder = "#Program Files#\\Sample"
[registry]
root = "HKCU"
key = "Software\\Vendor\\Sample"
value = "InstallDir"
[texts]
"6.0" = "Sample Setup"
[[rules]]
pattern = "**.dat"
missing = "fail"
unmatched = "search"
delete = "known"
alternate_subfolder = "Old"
[[rules.regions]]
pattern = "SERIAL="
length = 24
)";
    Project p = readProject(root + "/project.toml");
    EXPECT_EQ(p.newFolder, root + "/new");
    EXPECT_EQ(p.oldFolders, (std::vector<std::string>{root + "/v1", root + "/v2"}));
    EXPECT_EQ(p.output, root + "/out/sample.exe");
    EXPECT_EQ(p.level, 9);
    EXPECT_TRUE(p.fullScreen);
    EXPECT_EQ(*p.registryRoot, uint32_t(ROOT_CURRENT_USER));
    EXPECT_EQ(p.texts.at({6, 0}), "Sample Setup");
    ASSERT_EQ(p.rules.size(), 1u);
    EXPECT_EQ(*p.rules[0].unmatchedAction, UNMATCHED_SEARCH);
    EXPECT_EQ(*p.rules[0].deletePolicy, DELETE_IF_KNOWN);
    EXPECT_EQ(p.rules[0].regions[0].regionLength, 24u);
    EXPECT_TRUE(p.rules[0].regions[0].carryOver);

    for (const char* bad : {"level = 13", "[registry]\nroot = \"HKXX\"\nkey = \"x\"", "[texts]\n\"9.1\" = \"x\"",
                            "[[rules]]\npattern = \"..\\\\x\"", "title = ", "[[rules]]\npattern = \"*\"\nmissing = \"maybe\""}) {
        std::ofstream(root + "/bad.toml") << bad << "\n";
        EXPECT_THROW(readProject(root + "/bad.toml"), std::runtime_error) << bad;
    }
}

// The report's columns line up whatever the names: a name is padded by the
// columns a terminal shows it in, not by its bytes (é takes two bytes and
// one column, 表 three bytes and two columns, a combining accent none).
TEST(Report, ColumnsLineUpForNamesBeyondAscii) {
    struct Case {
        std::string path;
        size_t columns;
    } cases[] = {{"readme.txt", 10}, {"café.txt", 8}, {"Ελληνικά.txt", 12}, {"表示\\データ.txt", 15},
                 {"cafe\u0301.txt", 8}, {"ｶﾀｶﾅ.txt", 8}};
    BuildResult result;
    for (const Case& c : cases) result.rows.push_back({c.path, "patch", 1, 100, 10, ""});
    result.kept = {"ソフト.ini"};
    std::ostringstream report;
    printReport(result, report);
    std::istringstream lines(report.str());
    std::string line;
    std::getline(lines, line);   // the heading
    for (const Case& c : cases) {
        std::getline(lines, line);
        EXPECT_EQ(line.substr(0, c.path.size() + 40 - c.columns + 5), c.path + std::string(40 - c.columns, ' ') + "patch")
            << line;
    }
    std::getline(lines, line);
    std::string kept = "ソフト.ini" + std::string(30, ' ') + "keep";
    EXPECT_EQ(line.substr(0, kept.size()), kept) << line;
}

TEST(Glob, MatchesRelativePaths) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.dat", "serial.dat", true},   {"*.dat", "sub\\serial.dat", false}, {"**.dat", "sub\\serial.DAT", true},
        {"sub\\*", "SUB\\x.txt", true},  {"sub/?.txt", "sub\\x.txt", true},   {"?.txt", "xy.txt", false},
        {"**", "a\\b\\c", true},         {"a*b*c", "aXbYc", true},            {"a*b*c", "aXbY", false},
    };
    for (const Case& c : cases) EXPECT_EQ(globMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

}  // namespace

namespace {

TEST(VersionResource, NumbersComeFromTheFixedFileInfo) {
    Bytes file(37, 0xCC);
    for (char c : std::string("VS_VERSION_INFO")) file.insert(file.end(), {static_cast<uint8_t>(c), 0});
    file.insert(file.end(), {0, 0});
    while (file.size() % 4) file.push_back(0);
    for (uint32_t field : {0xFEEF04BDu, 0x00010000u, 0x00030002u, 0x00000001u, 0x00040000u, 0x00000005u})
        appendU32(file, field);
    std::array<uint32_t, 4> version{};
    ASSERT_TRUE(readVersionNumbers(file, version));
    EXPECT_EQ(version, (std::array<uint32_t, 4>{0x00030002u, 0x00000001u, 0x00040000u, 0x00000005u}));
    file[file.size() - 24] ^= 1;   // no signature: no version
    EXPECT_FALSE(readVersionNumbers(file, version));
    EXPECT_FALSE(readVersionNumbers(Bytes(10, 0), version));
}

}  // namespace
