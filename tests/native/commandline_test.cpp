// The command line: its words as Windows programs split them, /S with its
// path forms, /DEL, and the quiet run's /Q, /DIR and /LOG with the faults
// quiet mode acts on; the lines that other programs make of a list of
// arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "platform/state.h"
#include "tests/common/codepage932.h"

namespace {

// The words of a line, one readArgument after another.
std::vector<std::string> wordsOf(const char* line) {
    std::vector<std::string> words;
    for (;;) {
        while (*line == ' ' || *line == '\t') ++line;
        if (!*line) return words;
        char word[600];
        line = readArgument(line, word, sizeof word);
        words.push_back(word);
    }
}

// The rules of CommandLineToArgvW and the C runtime: the examples of their
// documentation first, then paths as they come.
TEST(CommandLine, WordsAreSplitAsWindowsProgramsSplitThem) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"\"a b c\" d e", {"a b c", "d", "e"}},
        {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a\"b\"\" c d", {"ab\" c d"}},   // two quotes inside quotes: one, and the quotes go on
        {"\"/DIR=C:\\Other Place\"", {"/DIR=C:\\Other Place"}},
        {"/DIR=\"C:\\Program Files\"\\App", {"/DIR=C:\\Program Files\\App"}},
        {"/DIR=C:\\\"Program Files\"\\App", {"/DIR=C:\"Program", "Files\\App"}},   // \" is a literal quote
        {"\"/DIR=C:\\Dir With Space\\\\\"", {"/DIR=C:\\Dir With Space\\"}},
        {"\"/DIR=C:\\Dir With Space\\\" /Q", {"/DIR=C:\\Dir With Space\" /Q"}},   // the quote is a literal one
        {"\\\\server\\share\\x", {"\\\\server\\share\\x"}},
        {"\"\\\\server\\App Dir\\\\\"", {"\\\\server\\App Dir\\"}},
        {"a\"\"b \"\" c", {"ab", "", "c"}},
        {" \t a\tb\t", {"a", "b"}},
        {"\"unterminated /Q", {"unterminated /Q"}},
        {"x\\", {"x\\"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(wordsOf(c.line), c.words);
    }
}

// In a double-byte code page a second byte 5C is no backslash: the quote
// behind the character 95 5C closes the word.
struct CommandLineIn932 : CodePage932Test {};
TEST_F(CommandLineIn932, ASecondByteIsNoBackslash) {
    const std::string line = "/Q \"/DIR=C:\\" + HYO + "\" /LOG=u.log";
    EXPECT_EQ(wordsOf(line.c_str()), (std::vector<std::string>{"/Q", "/DIR=C:\\" + HYO, "/LOG=u.log"}));
    resetUpdaterState();
    parseCommandLine(line.c_str());
    EXPECT_EQ(std::string(updater.folderArgument), "C:\\" + HYO);
    EXPECT_STREQ(updater.logPath, "u.log");
    EXPECT_EQ(updater.commandLineFault, 0u);
}

TEST(CommandLine, SwitchForms) {
    struct Case {
        const char* line;
        const char* modulePath;   // what /S leaves; "own" = untouched
        bool deleteSelf;
    } cases[] = {
        {"", "own", false},
        {"/S C:\\upd\\pkg.exe", "C:\\upd\\pkg.exe", false},
        {"/SC:\\upd\\pkg.exe", "C:\\upd\\pkg.exe", false},
        {"-s   \"C:\\My Files\\pkg.exe\" -del", "C:\\My Files\\pkg.exe", true},
        {"/S\"C:\\a b\\p.exe\"/DEL", "C:\\a b\\p.exe/DEL", false},   // quotes inside a word: one word
        {"  /S \"C:\\x.exe\" /DEL", "C:\\x.exe", true},
        {"/DELETE", "own", true},
        {"/De", "own", false},
        {"/X /DEL", "own", true},
        {"/Xyz-S C:\\x.exe", "C:\\x.exe", false},
        {"word /S C:\\x.exe /DEL", "own", false},
        {"/S C:\\my-app/v2\\x.exe", "C:\\my-app/v2\\x.exe", false},
        {"/S", "own", false},   // no value: a fault, the own file kept
        {"/S /DEL", "own", true},
        {"/S \"\" /DEL", "own", true},
        {"/S \"-x.exe\" /DEL", "-x.exe", true},
        {"/S \"unterminated path", "unterminated path", false},
        {"/", "own", false},
        {"\t/DEL", "own", true},   // a tab is a blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetUpdaterState();
        copyText(updater.modulePath, "own", PATH_CAPACITY);
        parseCommandLine(c.line);
        EXPECT_STREQ(updater.modulePath, c.modulePath);
        EXPECT_EQ(updater.deleteSelf != 0, c.deleteSelf);
    }
    resetUpdaterState();
    parseCommandLine(nullptr);
    EXPECT_EQ(updater.deleteSelf, 0u);
}

TEST(CommandLine, LongQuotedPathIsCutAndPassedOver) {
    std::string path(300, 'p');
    std::string line = "/S \"" + path + "\" /DEL";
    resetUpdaterState();
    parseCommandLine(line.c_str());
    EXPECT_EQ(std::string(updater.modulePath), path.substr(0, 259));
    EXPECT_EQ(updater.deleteSelf, 1u);
}

// The quiet run's switches in their forms; "fault" is what quiet mode ends
// with 64 for (the wizard skips it, as it always skipped unknown letters).
TEST(CommandLine, QuietFolderAndLogSwitches) {
    struct Case {
        const char* line;
        bool quiet;
        const char* folder;
        const char* log;
        bool fault;
        bool deleteSelf = false;
        bool noRestartReplace = false;
    } cases[] = {
        {"/Q", true, "", "", false},
        {"-q", true, "", "", false},
        {"/QUIET", true, "", "", false},   // a longer Q word counts, as /DEL's rule
        {"/Q /DIR=\"C:\\Other Place\" /LOG=\"C:\\logs\\u.log\"", true, "C:\\Other Place", "C:\\logs\\u.log", false},
        {"/dir \"C:\\a b\" /log c:\\u.log /q", true, "C:\\a b", "c:\\u.log", false},
        {"/DIR=C:\\App/Q", false, "C:\\App/Q", "", false},   // an unquoted value ends only at a blank
        {"/DIR= \"C:\\App\"/Q", false, "C:\\App/Q", "", false},   // the next word, quotes inside it
        {"/DIRECTORY=C:\\App /LOGFILE=u.log", false, "C:\\App", "u.log", false},
        {"/DIR=\"-x\" /Q", true, "-x", "", false},
        {"/DEL /DIR=C:\\App", false, "C:\\App", "", false, true},
        {"/S C:\\u.exe /Q", true, "", "", false},
        {"/Q /NORESTARTREPLACE", true, "", "", false, false, true},
        {"/nor/q", true, "", "", false, false, true},
        {"/Q /NO", true, "", "", true},                 // N needs O and R behind it
        {"/Q /NX", true, "", "", true},
        // Faults: /?, unknown switches, values missing, empty or not fitting.
        {"/? /Q", true, "", "", true},
        {"/Q /X", true, "", "", true},
        {"/Q /De", true, "", "", true},
        {"/Q /LX=a", true, "", "", true},
        {"/Q /DIR", true, "", "", true},
        {"/Q /DIR=", true, "", "", true},
        {"/Q /DIR=\"\"", true, "", "", true},
        {"/DIR= /Q", true, "", "", true},           // an empty variable: /Q is still the switch
        {"/DIR=-x /Q", true, "", "", true},
        {"/LOG /Q", true, "", "", true},
        {"/", false, "", "", true},
        // A stray word stops the switches, but a /Q behind it still counts.
        {"/DIR=C:\\Other Place /Q", true, "C:\\Other", "", true},
        {"/Q C:\\App", true, "", "", true},
        {"C:\\App /Q /DEL", true, "", "", true},
        {"\t/Q", true, "", "", false},              // a tab is a blank
        {"word", false, "", "", true},
        {"/DIR=\"C:\\x /Qy\" stray", false, "C:\\x /Qy", "", true},   // inside quotes it is no switch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetUpdaterState();
        parseCommandLine(c.line);
        EXPECT_EQ(updater.quiet != 0, c.quiet);
        EXPECT_STREQ(updater.folderArgument, c.folder);
        EXPECT_STREQ(updater.logPath, c.log);
        EXPECT_EQ(updater.commandLineFault != 0, c.fault);
        EXPECT_EQ(updater.deleteSelf != 0, c.deleteSelf);
        EXPECT_EQ(updater.noRestartReplace != 0, c.noRestartReplace);
    }
}

// Lines exactly as other programs make them of a list of arguments:
// Python's subprocess.list2cmdline, .NET's ArgumentList and PowerShell 7
// quote an argument with blanks whole and double the backslashes before
// the closing quote; a tool may quote every argument. Windows PowerShell
// 5.1 quotes C:\Dir With Space\ without doubling: its closing quote is a
// literal one and the word runs to the line's end, which is a fault (no
// file name holds a quote), with or without a /Q behind it.
TEST(CommandLine, ArgumentListsAsOtherProgramsQuoteThem) {
    struct Case {
        const char* line;
        bool quiet;
        const char* folder;
        const char* log;
        bool fault;
        const char* modulePath = "own";
    } cases[] = {
        // list2cmdline(["/Q", "/DIR=C:\\Other Place", "/LOG=C:\\logs\\u.log"])
        {"/Q \"/DIR=C:\\Other Place\" /LOG=C:\\logs\\u.log", true, "C:\\Other Place", "C:\\logs\\u.log", false},
        // list2cmdline(["/DIR=C:\\Dir With Space\\", "/Q"]), and PowerShell 7's
        {"\"/DIR=C:\\Dir With Space\\\\\" /Q", true, "C:\\Dir With Space\\", "", false},
        // list2cmdline(["/Q", "/DIR", "C:\\Dir With Space\\"])
        {"/Q /DIR \"C:\\Dir With Space\\\\\"", true, "C:\\Dir With Space\\", "", false},
        // list2cmdline(["/Q", "/DIR=D:\\", "/LOG=\\\\server\\logs\\u.log"])
        {"/Q /DIR=D:\\ /LOG=\\\\server\\logs\\u.log", true, "D:\\", "\\\\server\\logs\\u.log", false},
        // list2cmdline(["/Q", "/DIR=-x y"]): a quoted value may begin with '-'
        {"/Q \"/DIR=-x y\"", true, "-x y", "", false},
        // Every argument quoted.
        {"\"/Q\" \"/DIR=C:\\Other Place\" \"/LOG\" \"C:\\My Logs\\u.log\"", true, "C:\\Other Place", "C:\\My Logs\\u.log",
         false},
        // Quotes around part of the value.
        {"/Q /DIR=\"C:\\Program Files\"\\App", true, "C:\\Program Files\\App", "", false},
        {"/Q /LOG=\"C:\\My Logs\"\\u.log", true, "", "C:\\My Logs\\u.log", false},
        {"/Q /LOG=C:\\\"My Logs\"\\u.log", true, "", "", true},   // \" is a literal quote, then a stray word
        // Windows PowerShell 5.1: the argument /DIR=C:\Dir With Space\ quoted, its
        // last backslash not doubled.
        {"/Q \"/DIR=C:\\Dir With Space\\\" /LOG=u.log", true, "", "", true},
        {"\"/DIR=C:\\Dir With Space\\\" /Q", true, "", "", true},
        {"\"/DIR=C:\\Dir With Space\\\"", false, "", "", true},
        {"/Q /DIR=C:\\a\\\"b", true, "", "", true},   // list2cmdline(["/DIR=C:\\a\"b"])
        // /S needs a value: without one the next switch is not taken for it.
        {"/S /Q", true, "", "", true},
        {"/Q /S", true, "", "", true},
        {"/Q /S \"\"", true, "", "", true},
        {"/Q /S \"C:\\Update Files\\u.exe\"", true, "", "", false, "C:\\Update Files\\u.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetUpdaterState();
        copyText(updater.modulePath, "own", PATH_CAPACITY);
        parseCommandLine(c.line);
        EXPECT_EQ(updater.quiet != 0, c.quiet);
        EXPECT_STREQ(updater.folderArgument, c.folder);
        EXPECT_STREQ(updater.logPath, c.log);
        EXPECT_EQ(updater.commandLineFault != 0, c.fault);
        EXPECT_STREQ(updater.modulePath, c.modulePath);
    }
}

// A value that does not fit 260 bytes would name some other folder or
// file: it is not taken, and it is a fault; the switches behind it still
// count.
TEST(CommandLine, FolderOrLogThatDoesNotFitIsRefused) {
    for (size_t length : {size_t(259), size_t(260), size_t(400), size_t(1000)}) {
        SCOPED_TRACE(length);
        std::string value = "C:\\" + std::string(length - 3, 'v');
        for (const char* form : {"/DIR=\"%s\" /Q", "/DIR=%s /Q", "/LOG=\"%s\" /Q"}) {
            SCOPED_TRACE(form);
            std::string line = form;
            line.replace(line.find("%s"), 2, value);
            resetUpdaterState();
            parseCommandLine(line.c_str());
            bool fits = length <= 259;
            const char* taken = line[1] == 'D' ? updater.folderArgument : updater.logPath;
            EXPECT_EQ(std::string(taken), fits ? value : "");
            EXPECT_EQ(updater.commandLineFault != 0, !fits);
            EXPECT_EQ(updater.quiet, 1u);
        }
    }
}

TEST(CommandLine, ReadArgumentStopsBehindQuoteOrAtBlank) {
    char out[8];
    const char* quoted = " \"a b\" rest";
    EXPECT_EQ(readArgument(quoted, out, sizeof out), quoted + 6);
    EXPECT_STREQ(out, "a b");
    const char* plain = "abc def";
    EXPECT_EQ(readArgument(plain, out, sizeof out), plain + 3);
    EXPECT_STREQ(out, "abc");
    const char* longer = "0123456789 x";
    EXPECT_EQ(readArgument(longer, out, sizeof out), longer + 10);
    EXPECT_STREQ(out, "0123456");
}

}  // namespace
