// `zorvat apply` as a vendor runs it: the rows as they come, the outcome,
// and the exit code.
#include <gtest/gtest.h>

#include <filesystem>

#include "builder/compress/compressor.h"
#include "builder/diff/patchwriter.h"
#include "builder/write/build.h"
#include "builder/write/volumewriter.h"
#include "tests/support/scenario.h"
#include "tests/support/testfiles.h"

namespace {

struct ApplyCliTest : ::testing::Test {
    TempFolder folder;
    Scenario s = makeScenario([](const Bytes& script, const Bytes& inserts) {
        return writePatchItem(script, inserts, 9);
    });
    std::string update = folder.file("update.exe");
    std::string app = folder.file("App");
    std::string moved = folder.file("Moved");

    void SetUp() override {
        writeFile(update, s.package);
        for (size_t k = 0; k < s.volumes.size(); ++k)
            writeFile(volumeFileName(update, static_cast<uint32_t>(k + 1)), s.volumes[k]);
        installOldVersion(s, app, moved);
    }
    std::string zorvat(const std::string& arguments) {
        return std::string(ZORVAT_PATH) + " apply " + update + " " + app + " " + arguments;
    }
};

TEST_F(ApplyCliTest, AppliesAnUpdateAndPrintsItsRows) {
    CommandRun first = runCommand(zorvat("--alternate " + moved));
    EXPECT_EQ(first.exitCode, 0) << first.output;
    for (const char* row : {"Replaced  app.exe\n", "Replaced  data\\readme.txt\n", "Created  plugins\\new\\extra.dll\n",
                            "Deleted  obsolete.txt\n", "Replaced  config.bin\n", "Replaced  moved.dll\n"})
        EXPECT_NE(first.output.find(row), std::string::npos) << row << first.output;
    EXPECT_EQ(readFile(app + "/app.exe"), s.newFiles.at("app.exe"));

    CommandRun second = runCommand(zorvat("--alternate " + moved));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.output.find("Your files are up to date already."), std::string::npos) << second.output;
}

TEST_F(ApplyCliTest, UnrecognisedFileIsNamedAndFails) {
    writeFile(app + "/app.exe", Bytes(77, 'x'));
    CommandRun result = runCommand(zorvat(""));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("The update cannot go on."), std::string::npos) << result.output;
    std::string named = "The file " + app + "\\app.exe is not a version this update knows.";
    for (char& c : named)
        if (c == '/') c = '\\';
    EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
    EXPECT_EQ(readFile(app + "/app.exe"), Bytes(77, 'x'));
}

TEST_F(ApplyCliTest, MovedFilesNeedAnAnswerAndBadArgumentsAreRefused) {
    CommandRun unanswered = runCommand(zorvat(""));   // no terminal, no --alternate: the question is cancelled
    EXPECT_NE(unanswered.exitCode, 0);
    EXPECT_NE(unanswered.output.find("moved.dll is not a version this update knows."), std::string::npos)
        << unanswered.output;
    EXPECT_EQ(runCommand(std::string(ZORVAT_PATH) + " apply " + update).exitCode, 2);
    EXPECT_EQ(runCommand(zorvat("--frobnicate")).exitCode, 2);
    EXPECT_NE(runCommand(std::string(ZORVAT_PATH) + " apply " + folder.file("absent.exe") + " " + app).exitCode, 0);
}

// A catalogue entry named ..\\escaped.txt would be installed beside the
// application's folder: the updater refuses the whole package and says why.
TEST_F(ApplyCliTest, APackageNamingAPathOutsideTheFolderIsRefused) {
    std::string escapingUpdate = folder.file("escaping.exe");
    writeFile(escapingUpdate, escapingPackage([](const Bytes& data) { return compressStream(data, 6); }));
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(folder.path),
                                      std::filesystem::recursive_directory_iterator());

    CommandRun result = runCommand(std::string(ZORVAT_PATH) + " apply " + escapingUpdate + " " + app);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("the package cannot be loaded"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("its path \"..\\escaped.txt\" is empty or leads outside the folder"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder.file("escaped.txt")));
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(folder.path),
                            std::filesystem::recursive_directory_iterator()),
              before);
}

// An update built in the users' code page from folders whose names go
// beyond ASCII, applied to an installation whose folder's name does too:
// the package names its files in the code page (95 5C for 表 in 932), this
// system in UTF-8, and apply meets each file by the name the system gives
// it, as a Windows set to that code page does. (It looked for the code
// page's bytes as names, found nothing, and installed files under them.)
TEST(ApplyNames, BeyondAsciiAreTheSystemsNames) {
    struct Case {
        uint32_t codePage;
        std::string installation, changed, added, removed;
    } cases[] = {
        {1252, "Müller Büro", "Übersicht/café.txt", "Neu/Grüße.txt", "Ärger.txt"},
        {1251, "Программа", "Документы/отчёт.txt", "Новое/файл.txt", "старое.txt"},
        {932, "アプリ表", "ソフト/表.txt", "新しい/データ.txt", "古い表.txt"},
    };
    auto put = [](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, Bytes(text.begin(), text.end()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        TempFolder folder;
        put(folder.file("old/" + c.changed), "version 1\n");
        put(folder.file("old/" + c.removed), "gone in version 2\n");
        put(folder.file("new/" + c.changed), "version 2, with more in it\n");
        put(folder.file("new/" + c.added), "new in version 2\n");
        writeFile(folder.file("stub.exe"), minimalUpdaterImage());
        Project project;
        project.newFolder = folder.file("new");
        project.oldFolders = {folder.file("old")};
        project.output = folder.file("update.exe");
        project.image = folder.file("stub.exe");
        project.title = "Sample";
        project.codePage = c.codePage;
        buildUpdate(project);

        std::string installed = folder.file(c.installation);
        std::filesystem::copy(folder.file("old"), installed, std::filesystem::copy_options::recursive);
        CommandRun applied = runCommand(std::string(ZORVAT_PATH) + " apply --code-page " + std::to_string(c.codePage) +
                                        " " + project.output + " '" + installed + "'");
        EXPECT_EQ(applied.exitCode, 0) << applied.output;
        EXPECT_EQ(readFile(installed + "/" + c.changed), readFile(folder.file("new/" + c.changed)));
        EXPECT_EQ(readFile(installed + "/" + c.added), readFile(folder.file("new/" + c.added)));
        EXPECT_FALSE(std::filesystem::exists(installed + "/" + c.removed));
        std::string shown = c.changed;
        shown.replace(shown.find('/'), 1, "\\");
        EXPECT_NE(applied.output.find("Updated  " + shown + "\n"), std::string::npos) << applied.output;
        // Nothing was made under the code page's bytes beside the names.
        size_t entries = std::distance(std::filesystem::recursive_directory_iterator(installed),
                                       std::filesystem::recursive_directory_iterator());
        EXPECT_EQ(entries, 4u) << applied.output;   // two folders, two files
    }

    // A folder the code page cannot name is refused, and left as it was.
    TempFolder folder;
    std::string foreign = folder.file("日本");
    std::filesystem::create_directories(foreign);
    writeFile(folder.file("update.exe"), Bytes(10, 0));
    CommandRun refused = runCommand(std::string(ZORVAT_PATH) + " apply " + folder.file("update.exe") + " " + foreign);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(foreign + " cannot be named in code page 1252"), std::string::npos) << refused.output;
}

}  // namespace
