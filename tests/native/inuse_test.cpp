// Files that another program holds: the question before anything changes,
// its answers, and the changes left to the next start of Windows in both
// modes. The update and the installation are installation_fixture.h's; the
// holds are posixFaults.heldFiles, the programs' names
// posixSystem.holdingPrograms, and what the system would do at its next
// start is posixSystem.pendingAtRestart, carried out by restartWindows().
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/inuse.h"
#include "engine/journal.h"
#include "tests/native/installation_fixture.h"

namespace {

namespace fs = std::filesystem;

struct InUse : InstallationFixture {
    std::string heldPath(const std::string& name) { return windowsForm(app) + "\\" + name; }

    // What Windows does when it starts: each arranged move or delete in
    // order, over whatever is there.
    void restartWindows() {
        for (const auto& [from, to] : posixSystem.pendingAtRestart) {
            std::string source = from;
            for (char& c : source)
                if (c == '\\') c = '/';
            if (to.empty()) {
                fs::remove(source);
                continue;
            }
            std::string target = to;
            for (char& c : target)
                if (c == '\\') c = '/';
            if (fs::exists(source)) fs::rename(source, target);
        }
        posixSystem.pendingAtRestart.clear();
    }

    std::map<std::string, uint32_t> rowsByName() {
        std::map<std::string, uint32_t> rows;
        for (const ResultRow& row : scriptedUi.rows) rows[row.path.substr(row.path.rfind('\\') + 1)] = row.status;
        return rows;
    }
};

// Default mode: a held file the user (or quiet mode) goes on with waits for
// the restart under its temporary name, its row says so, and the rest is
// new at once; after the restart all is new and nothing of the run is left.
// Without the rights to arrange it, or with /NORESTARTREPLACE, the file
// keeps its old version (29) as before. Quiet mode goes on also with a file
// taken after the look (the wizard's user was not asked about it: 29).
TEST_F(InUse, GoingOnLeavesAHeldFileToTheNextStartOfWindows) {
    struct Case {
        const char* name;
        const char* held;
        bool quiet, allowed, noRestartReplace;
        uint32_t status;   // the held file's row
        bool late = false; // taken at the first file written, after the look
    } cases[] = {
        {"the user goes on", "app.hlp", false, true, false, STATUS_REPLACED_AT_RESTART},
        {"quiet", "app.hlp", true, true, false, STATUS_REPLACED_AT_RESTART},
        {"a deleted file", "obsolete.txt", false, true, false, STATUS_DELETED_AT_RESTART},
        {"a read-only file", "readme.txt", false, true, false, STATUS_REPLACED_AT_RESTART},
        {"no rights", "app.hlp", false, false, false, STATUS_REPLACE_FAILED},
        {"/NORESTARTREPLACE", "app.hlp", true, true, true, STATUS_REPLACE_FAILED},
        {"quiet, taken late", "app.hlp", true, true, false, STATUS_REPLACED_AT_RESTART, true},
        {"the wizard, taken late", "app.hlp", false, true, false, STATUS_REPLACE_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installOld();
        posixFaults = PosixFaults();
        static std::string late;
        late = c.late ? heldPath(c.held) : "";
        if (!c.late) posixFaults.heldFiles = {heldPath(c.held)};
        posixFaults.beforeCall = [](FaultCall kind, uint32_t, const char*) {
            if (kind == CALL_WRITE && !late.empty() && posixFaults.heldFiles.empty()) posixFaults.heldFiles = {late};
        };
        posixSystem = PosixSystem();
        posixSystem.syncsToDisk = false;
        posixSystem.restartReplaceAllowed = c.allowed;
        afterLoad = [&] {
            updater.quiet = c.quiet;
            updater.noRestartReplace = c.noRestartReplace;
            scriptedUi.heldAnswers = {HELD_GO_ON};
        };
        EXPECT_EQ(run(false), 0);
        EXPECT_EQ(scriptedUi.heldQuestions.size(), c.quiet || c.late ? 0u : 1u);
        EXPECT_EQ(scriptedUi.heldNoted, c.late ? std::vector<std::string>{} : std::vector<std::string>{heldPath(c.held)});
        EXPECT_EQ(rowsByName()[c.held], c.status);
        EXPECT_EQ(readFile(app + "/" + c.held), oldFiles[c.held]);   // in use: untouched now
        EXPECT_EQ(readFile(app + "/app.exe"), newFiles["app.exe"]);
        EXPECT_TRUE(readOnly("readme.txt"));
        bool waits = c.status == STATUS_REPLACED_AT_RESTART || c.status == STATUS_DELETED_AT_RESTART;
        EXPECT_EQ(updater.restartNeeded != 0, waits);
        ASSERT_EQ(posixSystem.pendingAtRestart.size(), waits ? 1u : 0u);
        // A replacement waits as its new version's temporary file; a delete
        // as the file itself. The backup's placeholder and the journal are
        // gone either way.
        std::vector<std::string> expectedLeft;
        if (waits) {
            const auto& [from, to] = posixSystem.pendingAtRestart[0];
            if (c.status == STATUS_DELETED_AT_RESTART) {
                EXPECT_EQ(from, heldPath(c.held));
                EXPECT_EQ(to, "");
            } else {
                EXPECT_EQ(to, heldPath(c.held));
                expectedLeft.push_back(from.substr(from.rfind('\\') + 1));
            }
        }
        EXPECT_EQ(leftovers(), expectedLeft);

        posixFaults.heldFiles.clear();
        restartWindows();
        EXPECT_EQ(installation(), waits ? "new" : "mixed");
        EXPECT_TRUE(readOnly("readme.txt"));   // also when it waited for the restart
        if (waits) {
            EXPECT_TRUE(leftovers().empty());
        }
        EXPECT_TRUE(foreignIntact());
    }
}

// All-or-nothing: a held file leaves every change to the restart (nothing
// is new until then, everything after it), or none; the answer comes again
// before the commit when the file is taken while the update is prepared.
TEST_F(InUse, AllOrNothingLeavesEveryChangeToTheRestartOrNone) {
    struct Case {
        const char* name;
        bool heldFromTheStart;   // else taken once the look after the scan is over
        uint32_t answer;
        bool allowed;
        int32_t result;
        size_t questions;
    } cases[] = {
        {"go on", true, HELD_GO_ON, true, 0, 1},
        {"held in the prepare, go on", false, HELD_GO_ON, true, 0, 1},
        {"quiet", true, 0, true, 0, 0},
        {"no rights", true, HELD_GO_ON, false, FAIL_SOME_IN_USE, 1},
        {"cancel before the commit", false, HELD_CANCEL, true, FAIL_GAVE_UP, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installOld();
        posixFaults = PosixFaults();
        if (c.heldFromTheStart) posixFaults.heldFiles = {heldPath("app.hlp")};
        posixSystem = PosixSystem();
        posixSystem.syncsToDisk = false;
        posixSystem.restartReplaceAllowed = c.allowed;
        afterLoad = [&] {
            updater.quiet = c.answer == 0;
            scriptedUi.heldAnswers = {c.answer};
        };
        // Taken after the look that follows the scan: at the first file
        // written.
        static std::string late;
        late = c.heldFromTheStart ? "" : heldPath("app.hlp");
        posixFaults.beforeCall = [](FaultCall kind, uint32_t, const char*) {
            if (kind == CALL_WRITE && !late.empty() && posixFaults.heldFiles.empty()) posixFaults.heldFiles = {late};
        };
        EXPECT_EQ(run(true), c.result);
        EXPECT_EQ(scriptedUi.heldQuestions.size(), c.questions);
        EXPECT_EQ(installation(), "old");
        EXPECT_TRUE(readOnly("readme.txt"));
        std::map<std::string, uint32_t> rows = rowsByName();
        if (c.result == 0) {
            EXPECT_TRUE(updater.restartNeeded);
            for (const char* name : {"app.exe", "app.dll", "app.hlp", "readme.txt"})
                EXPECT_EQ(rows[name], uint32_t(STATUS_REPLACED_AT_RESTART)) << name;
            EXPECT_EQ(rows["obsolete.txt"], uint32_t(STATUS_DELETED_AT_RESTART));
            EXPECT_EQ(rows["added.txt"], uint32_t(STATUS_REPLACED_AT_RESTART));
            EXPECT_EQ(posixSystem.pendingAtRestart.size(), 6u);
            posixFaults.heldFiles.clear();
            restartWindows();
            EXPECT_EQ(installation(), "new");
        } else {
            EXPECT_FALSE(updater.restartNeeded);
            EXPECT_TRUE(posixSystem.pendingAtRestart.empty());
            EXPECT_TRUE(updater.rolledBack);
        }
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(foreignIntact());
    }
}

// The answers that change nothing yet: try again (once the program let go,
// the update runs as if nothing had been held), close the programs (the
// list names them; they are closed, the run goes on and they start again
// at its end) and cancel (17, nothing changed, no file of the run left).
// A file so held that the scan cannot read it offers no going on.
TEST_F(InUse, TryAgainCloseProgramsAndCancel) {
    struct Case {
        const char* name;
        bool withoutSharing;
        std::vector<uint32_t> answers;
        bool releasedOnAnswer;   // the program lets go once the user answers
        int32_t result;
        size_t questions;
    } cases[] = {
        {"try again", false, {HELD_TRY_AGAIN}, true, 0, 1},
        {"try again, still held, cancel", false, {HELD_TRY_AGAIN, HELD_CANCEL}, false, FAIL_GAVE_UP, 2},
        {"close programs", false, {HELD_CLOSE_PROGRAMS}, false, 0, 1},
        {"cancel", false, {HELD_CANCEL}, false, FAIL_GAVE_UP, 1},
        {"unreadable, try again", true, {HELD_TRY_AGAIN}, true, 0, 1},
        {"unreadable, going on is not offered", true, {HELD_GO_ON}, false, FAIL_GAVE_UP, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installOld();
        posixFaults = PosixFaults();
        posixFaults.heldFiles = {heldPath("app.dll")};
        posixFaults.heldWithoutSharing = c.withoutSharing;
        posixSystem = PosixSystem();
        posixSystem.syncsToDisk = false;
        posixSystem.restartReplaceAllowed = true;
        posixSystem.holdingPrograms[heldPath("app.dll")] = "Sample App";
        afterLoad = [&] {
            scriptedUi.heldAnswers.assign(c.answers.begin(), c.answers.end());
            if (c.releasedOnAnswer) scriptedUi.onHeldAnswer = [](uint32_t) { posixFaults.heldFiles.clear(); };
        };
        EXPECT_EQ(run(false), c.result);
        ASSERT_EQ(scriptedUi.heldQuestions.size(), c.questions);
        const ScriptedUi::HeldQuestion& first = scriptedUi.heldQuestions[0];
        EXPECT_EQ(first.files, std::vector<std::string>{heldPath("app.dll") + " (Sample App)"});
        EXPECT_EQ(first.mayGoOn, !c.withoutSharing);
        EXPECT_EQ(installation(), c.result == 0 ? "new" : "old");
        EXPECT_TRUE(posixSystem.pendingAtRestart.empty());
        EXPECT_FALSE(updater.restartNeeded);
        EXPECT_TRUE(leftovers().empty());
        bool closed = c.answers[0] == HELD_CLOSE_PROGRAMS;
        EXPECT_EQ(posixSystem.restartedPrograms, closed ? std::vector<std::string>{"Sample App"}
                                                        : std::vector<std::string>{});
    }
}

// Quiet mode with a file it cannot read: nothing asked, the scan's 9.
TEST_F(InUse, QuietModeStopsAtAFileItCannotRead) {
    installOld();
    posixFaults.heldFiles = {heldPath("app.dll")};
    posixFaults.heldWithoutSharing = true;
    posixSystem.restartReplaceAllowed = true;
    afterLoad = [] { updater.quiet = 1; };
    EXPECT_EQ(run(false), int32_t(SCAN_FILE_MISSING));
    EXPECT_TRUE(scriptedUi.heldQuestions.empty());
    EXPECT_EQ(scriptedUi.heldNoted, std::vector<std::string>{heldPath("app.dll")});
    EXPECT_STREQ(updater.messageArg, heldPath("app.dll").c_str());
    EXPECT_EQ(installation(), "old");
    EXPECT_TRUE(leftovers().empty());
}

// All-or-nothing cut off while it arranged the changes for the restart:
// the system kept the arrangements made so far; the next run arranges the
// rest from the journal and changes nothing now, so that after the restart
// the application is all new.
TEST_F(InUse, ARunCutOffWhileArrangingTheRestartIsArrangedByTheNext) {
    static std::string from, to;
    static bool taken;
    from = app;
    to = crashCopy;
    taken = false;
    installOld();
    posixFaults.heldFiles = {heldPath("app.hlp")};
    posixSystem.restartReplaceAllowed = true;
    afterLoad = [] { updater.quiet = 1; };
    // The first placeholder removed comes after the first arrangement.
    posixFaults.beforeCall = [](FaultCall kind, uint32_t, const char*) {
        if (taken || kind != CALL_DELETE || posixSystem.pendingAtRestart.empty()) return;
        taken = true;
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
    };
    ASSERT_EQ(run(true), 0);
    ASSERT_TRUE(taken);
    posixFaults.beforeCall = nullptr;
    // The machine stops there: the copy is the disk, with one change
    // arranged.
    fs::remove_all(app);
    fs::rename(crashCopy, app);
    posixSystem.pendingAtRestart.resize(1);

    ASSERT_TRUE(load(true));
    EXPECT_EQ(recoverInterruptedRun(), int(RECOVERY_NONE));
    EXPECT_TRUE(updater.restartNeeded);
    EXPECT_EQ(installation(), "old");
    posixFaults.heldFiles.clear();
    restartWindows();
    EXPECT_EQ(installation(), "new");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(foreignIntact());
}

}  // namespace
