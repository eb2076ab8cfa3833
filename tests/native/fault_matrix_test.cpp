// The fault matrix: the whole update of a realistic package (patched and
// whole entries, a carried region, an install into new folders, a delete, a
// read-only file, a moved file, three volumes), run once with a fault at each
// file and memory call in turn (and once more with each read and each write
// cut short). After every run each installed file is its old version or its
// new one, never a mix or a cut file; no temporary file is left; and the
// outcome is one the messages table gives for such a failure.
//
// The crash matrix: the same update stopped dead before each call that
// changes the disk (the folder as a kill at that moment would leave it:
// everything done so far is on the disk; power cuts, which keep only what
// was flushed, are powercut_test.cpp's), on a system that replaces files
// in one step and on one that deletes and renames. Every file must then be
// old, new, or missing with its verified new version under a temporary
// name; and a second run, recovering from the journal, must end with every
// file new and no temporary file left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "builder/diff/patchwriter.h"
#include "builder/write/volumewriter.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scenario.h"
#include "tests/support/scenario_run.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

namespace fs = std::filesystem;

struct FaultMatrix : ScenarioTest {
    // Everything wrong with the folder after a run, one line each; empty
    // when the run kept every promise.
    std::string problemsAfter(const Outcome& outcome) {
        std::ostringstream problems;
        static const std::set<int32_t> scanOutcomes = {SCAN_FILE_MISSING, SCAN_NOT_RECOGNISED, SCAN_READ_ONLY,
                                                       SCAN_NO_SPACE};
        static const std::set<int32_t> updateFailures = {FAIL_NO_MEMORY,   FAIL_CANNOT_OPEN, FAIL_CANNOT_CREATE,
                                                         FAIL_CANNOT_READ, FAIL_CANNOT_WRITE, FAIL_DISK_FULL,
                                                         FAIL_BAD_CHECKSUM};
        bool updating = outcome.loaded && outcome.scan == SCAN_WORK_TO_DO;
        if (outcome.loaded && !updating && !scanOutcomes.count(outcome.result))
            problems << "scan outcome " << outcome.result << "\n";
        if (updating && outcome.result != 0 && !updateFailures.count(outcome.result))
            problems << "update outcome " << outcome.result << "\n";

        // The one file the engine keeps under its temporary name on purpose:
        // the installed file was deleted and the new one could not take its
        // name; message 21 names it.
        std::string kept;
        if (updating && outcome.result == FAIL_CANNOT_WRITE && outcome.messageArg.find(".$$") != std::string::npos)
            kept = outcome.messageArg;
        for (const std::string& temporary : temporaryFiles()) {
            if (temporary == kept) continue;
            // A temporary or backup file whose own deletion (or the clearing
            // of its read-only attribute, which that needs) was the injected
            // fault cannot go; anything else must.
            if (posixFaults.faultPath == temporary &&
                (posixFaults.faultCall == CALL_DELETE || posixFaults.faultCall == CALL_ATTRIBUTES))
                continue;
            problems << "temporary file left: " << temporary << "\n";
        }

        std::map<std::string, uint32_t> rows;
        for (const ResultRow& row : scriptedUi.rows) rows[row.path] = row.status;
        for (const FileState& f : fileStates()) {
            const std::string& path = f.path;
            bool exists = f.exists, staysThere = f.staysThere, isOld = f.isOld, isNew = f.isNew;
            if (!exists && staysThere && isTemporaryNameOf(kept, windowsForm(app) + "\\" + path)) {
                if (readFile(posixForm(kept)) != expectedAfterUpdate(s, path))
                    problems << path << ": the kept temporary file is not the new version\n";
                continue;
            }
            if (!isOld && !isNew) problems << path << ": neither its old nor its new version\n";
            auto row = rows.find(windowsForm(app) + "\\" + path);
            uint32_t status = row == rows.end() ? 0 : row->second;
            if ((status == STATUS_REPLACED || status == STATUS_CREATED || status == STATUS_DELETED) && !isNew)
                problems << path << ": reported done (" << status << ") but not new\n";
            if ((status == STATUS_REPLACE_FAILED || status == STATUS_DELETE_FAILED) && !isOld)
                problems << path << ": reported not done (" << status << ") but changed\n";
            if (updating && outcome.result == 0 && status == 0 && !isNew)
                problems << path << ": the update succeeded without a row for it, and it is not new\n";
            if (!updating && !isOld) problems << path << ": changed without an update\n";
        }
        if (readFile(moved + "/Old/moved.dll") != s.movedFiles.at("moved.dll"))
            problems << "the moved copy changed\n";
        return problems.str();
    }
};

// The crash matrix's snapshot: taken once, just before the chosen call.
struct CrashPoint {
    FaultCall call;
    uint32_t ordinal;
    std::string app, snapshot;
    bool taken;
};
CrashPoint crashPoint;

void snapshotBeforeCall(FaultCall kind, uint32_t ordinal, const char*) {
    if (crashPoint.taken || kind != crashPoint.call || ordinal != crashPoint.ordinal) return;
    crashPoint.taken = true;
    fs::remove_all(crashPoint.snapshot);
    fs::copy(crashPoint.app, crashPoint.snapshot, fs::copy_options::recursive);
}

TEST_F(FaultMatrix, EveryFaultAtEveryCallLeavesOldOrNewFilesOnly) {
    for (bool windows9x : {false, true}) {
        SCOPED_TRACE(windows9x ? "delete, then rename" : "replaced in one step");
        posixSystem.windows9x = windows9x;
        installFresh();
        posixFaults = PosixFaults();
        Outcome clean = runUpdate();
        ASSERT_TRUE(clean.loaded);
        ASSERT_EQ(clean.scan, uint32_t(SCAN_WORK_TO_DO));
        ASSERT_EQ(clean.result, 0) << clean.messageArg;
        ASSERT_EQ(problemsAfter(clean), "");
        PosixFaults counted = posixFaults;

        struct Variant {
            FaultCall call;
            bool cutShort;
        };
        std::vector<Variant> variants;
        for (int call = 0; call < CALL_KINDS; ++call) variants.push_back({FaultCall(call), false});
        variants.push_back({CALL_WRITE, true});
        variants.push_back({CALL_READ, true});

        int runs = 0;
        std::map<int32_t, int> outcomes;
        std::vector<std::string> failures;
        for (const Variant& variant : variants) {
            // One call past the last shows that a fault that never comes
            // changes nothing.
            for (uint32_t at = 1; at <= counted.calls[variant.call] + 1; ++at) {
                installFresh();
                posixFaults = PosixFaults();
                posixFaults.faultCall = variant.call;
                posixFaults.faultAt = at;
                posixFaults.faultShort = variant.cutShort;
                Outcome outcome = runUpdate();
                ++runs;
                ++outcomes[outcome.loaded ? outcome.result : -1];
                std::string problems = problemsAfter(outcome);
                if (!posixFaults.faultFired && (outcome.result != 0 || !outcome.loaded))
                    problems += "no fault came, yet the update failed\n";
                if (!problems.empty()) {
                    std::ostringstream name;
                    name << (variant.cutShort ? "short " : "failed ") << CALL_NAMES[variant.call] << " #" << at
                         << " (loaded " << outcome.loaded << ", scan " << outcome.scan << ", outcome " << outcome.result
                         << " " << outcome.messageArg << "):\n" << problems;
                    failures.push_back(name.str());
                }
                posixFaults = PosixFaults();
            }
        }
        std::ostringstream summary;
        summary << runs << " runs; calls counted in the clean run:";
        for (int call = 0; call < CALL_KINDS; ++call) summary << " " << CALL_NAMES[call] << " " << counted.calls[call];
        summary << "; outcomes (-1 = not loaded):";
        for (const auto& [code, count] : outcomes) summary << " " << code << "x" << count;
        std::cout << summary.str() << "\n";
        RecordProperty("summary", summary.str());
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
}

TEST_F(FaultMatrix, ACrashAtAnyMomentIsFinishedByTheNextRun) {
    const FaultCall changing[] = {CALL_CREATE, CALL_WRITE, CALL_RENAME, CALL_DELETE, CALL_ATTRIBUTES, CALL_FOLDER};
    for (bool windows9x : {false, true}) {
        SCOPED_TRACE(windows9x ? "delete, then rename" : "replaced in one step");
        installFresh();
        posixSystem.windows9x = windows9x;
        posixFaults = PosixFaults();
        Outcome clean = runUpdate();
        ASSERT_EQ(clean.result, 0) << clean.messageArg;
        PosixFaults counted = posixFaults;
        int recoverableStates = 0;
        for (FaultCall call : changing) {
            for (uint32_t at = 1; at <= counted.calls[call]; ++at) {
                std::string where = std::string("crash before ") + CALL_NAMES[call] + " #" + std::to_string(at);
                installFresh();
                posixFaults = PosixFaults();
                crashPoint = {call, at, app, folder.path + "/crashed", false};
                posixFaults.beforeCall = snapshotBeforeCall;
                runUpdate();
                posixFaults = PosixFaults();
                ASSERT_TRUE(crashPoint.taken) << where;
                fs::remove_all(app);
                fs::rename(crashPoint.snapshot, app);

                std::string problems = crashProblems();
                EXPECT_EQ(problems, "") << where;
                for (const auto& [path, contents] : s.newFiles)
                    if (!fs::exists(installed(path)) && s.oldFiles.count(path)) ++recoverableStates;

                // Nothing to do when the recovery alone finished the update.
                Outcome second = runUpdate();
                EXPECT_TRUE(second.result == 0 || second.result == SCAN_NOTHING_TO_DO)
                    << where << ": " << second.result << " " << second.messageArg;
                for (const auto& [path, contents] : s.newFiles)
                    EXPECT_TRUE(fs::exists(installed(path)) && readFile(installed(path)) == expectedAfterUpdate(s, path))
                        << where << ": " << path << " is not new after the second run";
                for (const auto& [path, contents] : s.oldFiles)
                    if (!s.newFiles.count(path)) {
                        EXPECT_FALSE(fs::exists(installed(path))) << where << ": " << path;
                    }
                EXPECT_EQ(temporaryFiles(), std::vector<std::string>()) << where;
            }
        }
        // The commit moves each installed file aside before the new one
        // takes its name, on both systems: a crash can meet that moment.
        EXPECT_GT(recoverableStates, 0);
    }
}

}  // namespace
