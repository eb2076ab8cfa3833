// The command line as users of command-line tools expect it: --version,
// help and help for each command on standard output with exit code 0;
// mistakes on standard error with exit code 2 and a pointer to the help.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/support/testfiles.h"

namespace {

const std::string zorvat = ZORVAT_PATH;

TEST(CommandLine, VersionAndHelpGoToStandardOutput) {
    struct Case {
        const char* arguments;
        std::vector<const char*> words;
    } cases[] = {
        {"--version", {"zorvat 0."}},
        {"-V", {"zorvat 0."}},
        {"help", {"usage: zorvat COMMAND", "zorvat build PROJECT.toml", "zorvat inspect UPDATE.EXE", "zorvat --version"}},
        {"--help", {"usage: zorvat COMMAND"}},
        {"help build", {"usage: zorvat build PROJECT.toml", "--volume-size BYTES", "README.md"}},
        {"build --help", {"usage: zorvat build PROJECT.toml"}},
        {"inspect -h", {"usage: zorvat inspect UPDATE.EXE", "dialog", "templates"}},
        {"help apply", {"--alternate DIR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Standard error is thrown away: what is asked for comes on standard output.
        CommandRun run = runCommand("(" + zorvat + " " + c.arguments + " 2>/dev/null)");
        EXPECT_EQ(run.exitCode, 0);
        for (const char* word : c.words) EXPECT_NE(run.output.find(word), std::string::npos) << run.output;
    }
}

TEST(CommandLine, MistakesExitWithTwoAndPointToTheHelp) {
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"", "usage: zorvat COMMAND"},
        {"frobnicate", "unknown command 'frobnicate'; 'zorvat help' lists the commands"},
        {"help frobnicate", "there is no command 'frobnicate'"},
        {"inspect", "zorvat inspect: inspect takes one file"},
        {"build --levle 3", "zorvat build: unknown option --levle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandRun quiet = runCommand("(" + zorvat + " " + c.arguments + " 2>/dev/null)");
        EXPECT_EQ(quiet.exitCode, 2);
        EXPECT_EQ(quiet.output, "") << "nothing on standard output";
        CommandRun run = runCommand(zorvat + " " + c.arguments);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// Without --image, build takes stub.exe beside the program (the build
// tree, the Windows zip), else ../lib/zorvat/stub.exe from the program's
// folder (PREFIX/bin/zorvat as installed); the program's folder is where
// it really is, so a link to it from elsewhere finds the same image. The
// first place that has a file wins, even when that image is refused.
TEST(CommandLine, BuildFindsTheImageBesideZorvatElseInLibZorvat) {
    TempFolder scratch;
    const std::string root = std::filesystem::canonical(scratch.path).string();
    const std::string bin = root + "/prefix/bin", lib = root + "/prefix/lib/zorvat";
    CommandRun setUp = runCommand("cd " + root + " && mkdir -p prefix/bin prefix/lib/zorvat elsewhere old new && cp " +
                                  zorvat + " prefix/bin/zorvat && ln -s ../prefix/bin/zorvat elsewhere/zorvat && "
                                  "echo one > old/a.txt && echo two > new/a.txt");
    ASSERT_EQ(setUp.exitCode, 0) << setUp.output;
    const std::vector<uint8_t> image = minimalUpdaterImage(), tooLarge(65537, 1);
    using Content = std::optional<std::vector<uint8_t>>;
    struct Case {
        const char* name;
        Content beside, installed;
        int exitCode;
        std::string message;
    } cases[] = {
        {"beside only", image, std::nullopt, 0, ""},
        {"installed only", std::nullopt, image, 0, ""},
        {"both: beside first", image, tooLarge, 0, ""},
        {"both: beside first, refused", tooLarge, image, 1, bin + "/stub.exe is larger than the 65536-byte"},
        {"neither", std::nullopt, std::nullopt, 1,
         "zorvat build: no updater image: stub.exe is neither beside zorvat (" + bin + "/stub.exe) nor in " + lib +
             "; name one with --image or image ="},
    };
    for (const Case& c : cases) {
        for (const char* program : {"prefix/bin/zorvat", "elsewhere/zorvat"}) {
            SCOPED_TRACE(std::string(c.name) + ", run as " + program);
            std::filesystem::remove(bin + "/stub.exe");
            std::filesystem::remove(lib + "/stub.exe");
            std::filesystem::remove(root + "/u.exe");
            if (c.beside) writeFile(bin + "/stub.exe", *c.beside);
            if (c.installed) writeFile(lib + "/stub.exe", *c.installed);
            CommandRun run = runCommand("cd " + root + " && " + program + " build --new new --old old -o u.exe");
            EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
            EXPECT_EQ(std::filesystem::exists(root + "/u.exe"), c.exitCode == 0);
            if (c.exitCode == 0) {
                // The update begins with the image it was built on (its
                // resource room filled, so only the start is compared).
                std::vector<uint8_t> update = readFile(root + "/u.exe");
                ASSERT_GE(update.size(), 64u);
                EXPECT_EQ(slice(update, 0, 64), slice(image, 0, 64));
            }
        }
    }
}

}  // namespace
