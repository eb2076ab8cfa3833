// The scenario's whole update (tests/support/scenario.h) run on the POSIX
// backend, as the wizard runs it: the fixture of the matrices that fail,
// stop or cut an update at each of its calls and look at what it leaves.
// The old installation is in <folder>/App, the moved file's old version in
// <folder>/Moved/Old, the update file (and its two volume files) beside them.
#ifndef ZORVAT_TESTS_SCENARIO_RUN_H
#define ZORVAT_TESTS_SCENARIO_RUN_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform_posix.h"
#include "tests/support/scenario.h"
#include "tests/support/testfiles.h"

// What one run of load, scan and update came to.
struct Outcome {
    bool loaded = false;
    uint32_t scan = 0xFFFFFFFF;   // not reached
    int32_t result = 0;
    std::string messageArg;
};

// Backslashes to slashes.
std::string posixForm(std::string path);

// Whether temporary is a temporary name the engine gives the file at path:
// its extension replaced by ".$$" and a letter.
bool isTemporaryNameOf(const std::string& temporary, const std::string& path);

// The call kinds' names, for messages.
extern const char* const CALL_NAMES[CALL_KINDS];

// The file that is read-only in the installation: its attribute is cleared
// and set again by the scan and by the replacement.
extern const char* const READ_ONLY_FILE;

struct ScenarioTest : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "/App";
    std::string moved = folder.path + "/Moved";
    std::string updatePath = folder.path + "/update.exe";
    Scenario s;
    char savedFolder[4096] = {};   // the engine enters the folders it creates

    ScenarioTest();
    void SetUp() override;      // the update's files written; faults and system reset, syncs off
    void TearDown() override;

    // The old installation afresh, READ_ONLY_FILE read-only.
    void installFresh();
    std::string installed(const std::string& relative) { return app + "/" + posixForm(relative); }

    // The wizard's course: load; scan; when there is work, every step.
    // beforeScan, when given, runs between the load and the scan.
    Outcome runUpdate(const std::function<void()>& beforeScan = nullptr);

    // Each file of either version as the folder holds it now.
    struct FileState {
        std::string path;
        bool exists, staysThere, isOld, isNew;
    };
    std::vector<FileState> fileStates();

    // Every file below the test's folder with ".$$" in its name (Windows form).
    std::vector<std::string> temporaryFiles();

    // What is wrong with the folder a stopped run left: each file must be
    // old, new, or missing with its new version whole under one of its
    // temporary names. Empty when nothing is.
    std::string crashProblems();
};

#endif
