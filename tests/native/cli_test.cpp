// The command line as users of command-line tools expect it: --version,
// help and help for each command on standard output with exit code 0;
// mistakes on standard error with exit code 2 and a pointer to the help.
#include <gtest/gtest.h>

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

}  // namespace
