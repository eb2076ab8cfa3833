// The journal and the two ways of committing: what a run cut off at any
// moment leaves, and what the next run makes of it; roll-back in
// all-or-nothing mode; names the journal does not list are never touched.
// The update is installation_fixture.h's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "builder/write/build.h"
#include "engine/journal.h"
#include "engine/patch.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/texts.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"
#include "tests/native/installation_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Journal : InstallationFixture {};

struct CrashPoint {
    FaultCall kind;
    uint32_t ordinal;
    std::string from, to;
    bool taken;
};
CrashPoint crashPoint;

void copyBeforeCall(FaultCall kind, uint32_t ordinal, const char*) {
    if (crashPoint.taken || kind != crashPoint.kind || ordinal != crashPoint.ordinal) return;
    crashPoint.taken = true;
    fs::remove_all(crashPoint.to);
    fs::copy(crashPoint.from, crashPoint.to, fs::copy_options::recursive);
}

// The disk-changing calls of a run, by kind.
const FaultCall CHANGING_CALLS[] = {CALL_WRITE, CALL_CREATE, CALL_RENAME, CALL_DELETE, CALL_ATTRIBUTES, CALL_FLUSH};

// A run killed before each call that changes the disk, on both systems and
// in both modes: the next run recovers and completes. In all-or-nothing
// mode the recovery alone leaves every file old or every file new.
TEST_F(Journal, ARunKilledAtAnyMomentIsSettledByTheNextRun) {
    std::ostringstream problems;
    for (bool windows9x : {false, true}) {
        for (bool allOrNothing : {false, true}) {
            installOld();
            posixFaults = PosixFaults();
            posixSystem.windows9x = windows9x;
            ASSERT_EQ(run(allOrNothing), 0);
            PosixFaults counted = posixFaults;
            int points = 0;
            for (FaultCall kind : CHANGING_CALLS) {
                for (uint32_t at = 1; at <= counted.calls[kind]; ++at) {
                    std::string where = std::string(windows9x ? "9x" : "NT") + (allOrNothing ? " all-or-nothing" : "") +
                                        ", killed before call " + std::to_string(kind) + " #" + std::to_string(at);
                    installOld();
                    crashPoint = {kind, at, app, crashCopy, false};
                    posixFaults = PosixFaults();
                    posixFaults.beforeCall = copyBeforeCall;
                    run(allOrNothing);
                    posixFaults = PosixFaults();
                    if (!crashPoint.taken) continue;
                    ++points;
                    fs::remove_all(app);
                    fs::rename(crashCopy, app);
                    if (allOrNothing) {
                        ASSERT_TRUE(load(true));
                        recoverInterruptedRun();
                        std::string state = installation();
                        if (state != "old" && state != "new") problems << where << ": recovered to " << state << "\n";
                    }
                    int32_t result = run(allOrNothing);
                    if (result != 0) problems << where << ": the next run failed with " << result << "\n";
                    if (installation() != "new") problems << where << ": then " << installation() << "\n";
                    for (const std::string& name : leftovers()) problems << where << ": left " << name << "\n";
                    // The scan's probe clears the attribute and sets it again
                    // (attribute calls 1 and 2), before the run has a journal:
                    // a kill between the two leaves the file writable.
                    bool inTheProbe = kind == CALL_ATTRIBUTES && at == 2;
                    if (!inTheProbe && !readOnly("readme.txt"))
                        problems << where << ": readme.txt lost its read-only attribute\n";
                    if (!foreignIntact()) problems << where << ": " << FOREIGN << " changed\n";
                }
            }
            EXPECT_GT(points, 20) << "9x " << windows9x << ", all or nothing " << allOrNothing;
            std::cout << (windows9x ? "9x" : "NT") << (allOrNothing ? ", all or nothing: " : ", default mode: ")
                      << points << " kill points\n";
        }
    }
    EXPECT_EQ(problems.str(), "");
}

// The state that once lost a file: app.exe's new version waiting under a
// temporary name with the installed file moved away, app.dll's new version
// under the next names of the same series. Both end new.
TEST_F(Journal, SiblingsCutOffBetweenTheirRenamesBothEndNew) {
    for (bool allOrNothing : {false, true}) {
        installOld();
        static int stops;
        stops = 0;
        // A kill right after app.exe (the second file the commit moves
        // aside, after app.dll) was moved: app.dll is committed, app.exe's
        // new version waits under its temporary name.
        betweenMoveAndRename = [](const char*) {
            if (++stops == 2) {
                fs::remove_all(crashPoint.to);
                fs::copy(crashPoint.from, crashPoint.to, fs::copy_options::recursive);
            }
        };
        crashPoint = {CALL_KINDS, 0, app, crashCopy, false};
        ASSERT_EQ(run(allOrNothing), 0);
        betweenMoveAndRename = nullptr;
        fs::remove_all(app);
        fs::rename(crashCopy, app);
        EXPECT_FALSE(fs::exists(app + "/app.exe"));
        int waiting = 0;
        for (const auto& item : fs::directory_iterator(app))
            waiting += item.path().stem() == "app" && item.path().extension().string().rfind(".$$", 0) == 0;
        EXPECT_GE(waiting, 5);   // app.dll's backup; app.exe's backup and new version; app.hlp's two

        EXPECT_EQ(run(allOrNothing), 0);
        EXPECT_EQ(installation(), "new");
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(foreignIntact());
        EXPECT_EQ(scriptedUi.recoveries, std::vector<uint32_t>{RECOVERY_FINISHED});
    }
}

// A new version that does not verify is never renamed into place: the
// next run undoes the interrupted batch (the moved file comes back), then
// writes the update anew.
TEST_F(Journal, ADamagedNewVersionMakesTheNextRunUndoTheBatch) {
    for (bool allOrNothing : {false, true}) {
        installOld();
        static std::string waiting;
        betweenMoveAndRename = [](const char* temporary) {
            if (!waiting.empty()) return;
            waiting = temporary;
            fs::remove_all(crashPoint.to);
            fs::copy(crashPoint.from, crashPoint.to, fs::copy_options::recursive);
        };
        waiting.clear();
        crashPoint = {CALL_KINDS, 0, app, crashCopy, false};
        ASSERT_EQ(run(allOrNothing), 0);
        betweenMoveAndRename = nullptr;
        fs::remove_all(app);
        fs::rename(crashCopy, app);
        // app.dll, the first file moved aside, waits: its new version is damaged.
        std::string temporary = app + "/" + waiting.substr(waiting.rfind('\\') + 1);
        Bytes bytes = readFile(temporary);
        bytes[bytes.size() / 2] ^= 0x40;
        writeFile(temporary, bytes);

        ASSERT_TRUE(load(allOrNothing));
        EXPECT_EQ(recoverInterruptedRun(), int(RECOVERY_UNDONE));
        EXPECT_EQ(installation(), "old");
        EXPECT_EQ(run(allOrNothing), 0);
        EXPECT_EQ(installation(), "new");
        EXPECT_TRUE(leftovers().empty());
    }
}

// A successful run leaves a name of the temporary series that it did not
// make, and the read-only file read-only.
TEST_F(Journal, ASuccessfulRunTouchesNoNameItDidNotMake) {
    for (bool allOrNothing : {false, true}) {
        installOld();
        EXPECT_EQ(run(allOrNothing), 0);
        EXPECT_EQ(installation(), "new");
        EXPECT_TRUE(foreignIntact());
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(readOnly("readme.txt"));
    }
}

// The file is free when the run looks for files in use and taken by
// another program when the first file is put in place.
static std::string heldFromTheCommit;
static void holdAtFirstRename(FaultCall kind, uint32_t, const char*) {
    if (kind == CALL_RENAME && posixFaults.heldFiles.empty()) posixFaults.heldFiles = {heldFromTheCommit};
}

// All-or-nothing: a file that another program takes after the look for
// files in use, met by the commit, puts back every file (the ones
// committed before get a row "restored"); the default mode keeps that one
// file old and updates the rest.
TEST_F(Journal, AHeldFileInTheCommitRollsBackOnlyInAllOrNothingMode) {
    struct Case {
        bool allOrNothing;
        int32_t result;
        std::string installation;
    } cases[] = {{true, FAIL_SOME_IN_USE, "old"}, {false, 0, "mixed"}};
    for (const Case& c : cases) {
        installOld();
        posixFaults = PosixFaults();
        heldFromTheCommit = windowsForm(app) + "\\app.hlp";
        posixFaults.beforeCall = holdAtFirstRename;
        EXPECT_EQ(run(c.allOrNothing), c.result);
        EXPECT_TRUE(scriptedUi.heldQuestions.empty());
        posixFaults = PosixFaults();
        EXPECT_EQ(installation(), c.installation);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(readOnly("readme.txt"));
        std::map<std::string, uint32_t> rows;
        for (const ResultRow& row : scriptedUi.rows) rows[row.path.substr(row.path.rfind('\\') + 1)] = row.status;
        if (c.allOrNothing) {
            EXPECT_TRUE(updater.rolledBack);
            EXPECT_EQ(rows["app.exe"], uint32_t(STATUS_RESTORED));   // committed before app.hlp
            EXPECT_EQ(rows.count("app.hlp"), 0u);
        } else {
            EXPECT_EQ(rows["app.hlp"], uint32_t(STATUS_REPLACE_FAILED));
            EXPECT_EQ(readFile(app + "/app.hlp"), oldFiles["app.hlp"]);
            EXPECT_EQ(readFile(app + "/app.exe"), newFiles["app.exe"]);
        }
    }
}

// A Cancel at each step of an all-or-nothing run, in the prepare and in
// the commit, leaves every file old and nothing of the run behind.
TEST_F(Journal, ACancelAtAnyStepOfAnAllOrNothingRunLeavesEveryFileOld) {
    for (int stopAt = 0;; ++stopAt) {
        installOld();
        ASSERT_TRUE(load(true));
        ASSERT_EQ(scanInstalledFiles(), uint32_t(SCAN_WORK_TO_DO));
        ASSERT_TRUE(openPayload());
        int steps = 0;
        bool more = true;
        while (steps < stopAt && (more = runUpdateStep(nullptr) != 0)) ++steps;
        if (!more) {
            closePayload();
            EXPECT_GT(stopAt, 8);   // prepare and commit steps were all tried
            break;
        }
        stopUpdate(nullptr);
        closePayload();
        EXPECT_EQ(updater.resultMessage, FAIL_GAVE_UP);
        EXPECT_TRUE(updater.rolledBack);
        EXPECT_EQ(installation(), "old") << "stopped after " << stopAt << " steps";
        EXPECT_TRUE(leftovers().empty()) << "stopped after " << stopAt << " steps";
        EXPECT_TRUE(readOnly("readme.txt"));
    }
}

// A failure while preparing: all-or-nothing changes nothing; the default
// mode commits what it had prepared before the failing file, then stops.
TEST_F(Journal, AFailureWhilePreparingChangesNothingInAllOrNothingMode) {
    for (bool allOrNothing : {true, false}) {
        installOld();
        ASSERT_TRUE(load(allOrNothing));
        ASSERT_EQ(scanInstalledFiles(), uint32_t(SCAN_WORK_TO_DO));
        ASSERT_TRUE(openPayload());
        posixFaults = PosixFaults();
        int steps = 0;
        while (runUpdateStep(nullptr)) {
            // After the batch is planned and added.txt and app.dll are
            // prepared, app.exe's first new file (its backup name) cannot
            // be created.
            if (++steps == 3) {
                posixFaults.faultCall = CALL_CREATE;
                posixFaults.faultAt = posixFaults.calls[CALL_CREATE] + 1;
            }
        }
        closePayload();
        posixFaults = PosixFaults();
        EXPECT_EQ(updater.resultMessage, FAIL_CANNOT_CREATE);
        EXPECT_TRUE(leftovers().empty());
        if (allOrNothing) {
            EXPECT_EQ(installation(), "old");
        } else {
            EXPECT_EQ(installation(), "mixed");
            EXPECT_EQ(readFile(app + "/app.dll"), newFiles["app.dll"]);
        }
    }
}

// More files than a batch holds (256): the default mode commits them in
// batches, all-or-nothing in one. Either way every file ends new; killed
// in the middle of the second batch's commit, the next run finishes it.
TEST_F(Journal, ManyFilesSpanSeveralBatches) {
    oldFiles.clear();
    newFiles.clear();
    for (int n = 0; n < 600; ++n) {
        std::string name = "file" + std::to_string(1000 + n) + ".txt";
        oldFiles[name] = text(name + ", version 1\n");
        newFiles[name] = text(name + ", version 2, longer\n");
    }
    buildFromVersions();
    for (bool allOrNothing : {false, true}) {
        SCOPED_TRACE(allOrNothing ? "all or nothing" : "default mode");
        installOld();
        EXPECT_EQ(run(allOrNothing), 0);
        EXPECT_EQ(installation(), "new");
        EXPECT_TRUE(leftovers().empty());

        installOld();
        crashPoint = {CALL_RENAME, 2 * 300, app, crashCopy, false};   // the 300th file's second rename
        posixFaults = PosixFaults();
        posixFaults.beforeCall = copyBeforeCall;
        EXPECT_EQ(run(allOrNothing), 0);
        posixFaults = PosixFaults();
        ASSERT_TRUE(crashPoint.taken);
        fs::remove_all(app);
        fs::rename(crashCopy, app);
        EXPECT_EQ(run(allOrNothing), 0);
        EXPECT_EQ(installation(), "new");
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(foreignIntact());
    }
}

// A journal that does not check (another update's, or damaged from its
// first record) makes the next run act on nothing it names.
TEST_F(Journal, AJournalThatDoesNotCheckIsNotActedOn) {
    installOld();
    static int stops;
    stops = 0;
    betweenMoveAndRename = [](const char*) {
        if (++stops == 1) fs::copy(crashPoint.from, crashPoint.to, fs::copy_options::recursive);
    };
    crashPoint = {CALL_KINDS, 0, app, crashCopy, false};
    fs::remove_all(crashCopy);
    ASSERT_EQ(run(true), 0);
    betweenMoveAndRename = nullptr;
    fs::remove_all(app);
    fs::rename(crashCopy, app);
    std::string journal;
    for (const auto& item : fs::directory_iterator(app))
        if (item.path().extension() == ".JNL") journal = item.path().string();
    ASSERT_FALSE(journal.empty());
    Bytes damaged = readFile(journal);
    damaged[6] ^= 1;   // the header's magic
    writeFile(journal, damaged);
    std::vector<std::string> before = leftovers();
    ASSERT_TRUE(load(true));
    EXPECT_EQ(recoverInterruptedRun(), int(RECOVERY_NONE));
    EXPECT_EQ(leftovers(), before);
    EXPECT_TRUE(scriptedUi.recoveries.empty());
}

}  // namespace
