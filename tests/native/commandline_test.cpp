// The command line: /S with its path forms, /DEL, and the quiet run's /Q,
// /DIR and /LOG with the faults quiet mode acts on.
#include <gtest/gtest.h>

#include <cstring>

#include "app/commandline.h"
#include "platform/state.h"

namespace {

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
        {"/S\"C:\\a b\\p.exe\"/DEL", "C:\\a b\\p.exe", true},
        {"  /S \"C:\\x.exe\" /DEL", "C:\\x.exe", true},
        {"/DELETE", "own", true},
        {"/De", "own", false},
        {"/X /DEL", "own", true},
        {"/Xyz-S C:\\x.exe", "C:\\x.exe", false},
        {"word /S C:\\x.exe /DEL", "own", false},
        {"/S C:\\my-app/v2\\x.exe", "C:\\my-app/v2\\x.exe", false},
        {"/S", "", false},
        {"/S \"unterminated path", "unterminated path", false},
        {"/", "own", false},
        {"\t/DEL", "own", false},   // a tab is not a blank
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
    } cases[] = {
        {"/Q", true, "", "", false},
        {"-q", true, "", "", false},
        {"/QUIET", true, "", "", false},   // a longer Q word counts, as /DEL's rule
        {"/Q /DIR=\"C:\\Other Place\" /LOG=\"C:\\logs\\u.log\"", true, "C:\\Other Place", "C:\\logs\\u.log", false},
        {"/dir \"C:\\a b\" /log c:\\u.log /q", true, "C:\\a b", "c:\\u.log", false},
        {"/DIR=C:\\App/Q", false, "C:\\App/Q", "", false},   // an unquoted value ends only at a blank
        {"/DIR= \"C:\\App\"/Q", true, "C:\\App", "", false},
        {"/DIRECTORY=C:\\App /LOGFILE=u.log", false, "C:\\App", "u.log", false},
        {"/DIR=\"-x\" /Q", true, "-x", "", false},
        {"/DEL /DIR=C:\\App", false, "C:\\App", "", false, true},
        {"/S C:\\u.exe /Q", true, "", "", false},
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
        {"\t/Q", false, "", "", true},              // a tab is not a blank: one stray word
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
    }
}

// A value that does not fit 260 bytes would name some other folder or
// file: it is not taken, and it is a fault; the switches behind it still
// count.
TEST(CommandLine, FolderOrLogThatDoesNotFitIsRefused) {
    for (size_t length : {size_t(259), size_t(260), size_t(400)}) {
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
