// The fault matrix: the whole update of a realistic package (patched and
// whole entries, a carried region, an install into new folders, a delete, a
// read-only file, a moved file, three volumes), run once with a fault at each
// file and memory call in turn (and once more with each read and each write
// cut short). After every run each installed file is its old version or its
// new one, never a mix or a cut file; no temporary file is left; and the
// outcome is one the messages table gives for such a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

namespace fs = std::filesystem;

const char* const CALL_NAMES[CALL_KINDS] = {"read",   "write",  "open",       "create", "seek",
                                            "rename", "delete", "attributes", "folder", "allocate"};

// The file that is read-only in the installation: its attribute is cleared
// and set again by the scan and by the replacement.
const char* const READ_ONLY_FILE = "data\\readme.txt";

// What one run of load, scan and update came to.
struct Outcome {
    bool loaded = false;
    uint32_t scan = 0xFFFFFFFF;   // not reached
    int32_t result = 0;
    std::string messageArg;
};

std::string posixForm(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Whether temporary is a temporary name the engine gives the file at path:
// its extension replaced by ".$$" and a letter.
bool isTemporaryNameOf(const std::string& temporary, const std::string& path) {
    size_t dot = path.rfind('.');
    std::string stem = dot == std::string::npos || path.find('\\', dot) != std::string::npos ? path : path.substr(0, dot);
    return temporary.size() == stem.size() + 4 && temporary.compare(0, stem.size(), stem) == 0 &&
           temporary.compare(stem.size(), 3, ".$$") == 0;
}

struct FaultMatrix : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "/App";
    std::string moved = folder.path + "/Moved";
    std::string updatePath = folder.path + "/update.exe";
    Scenario s = makeScenario([](const Bytes& script, const Bytes& inserts) {
        return writePatchItem(script, inserts, 9);
    });

    char savedFolder[4096] = {};   // the engine enters the folders it creates

    void SetUp() override {
        ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
        posixSystem = PosixSystem();
        posixFaults = PosixFaults();
        writeFile(updatePath, s.package);
        for (size_t k = 0; k < s.volumes.size(); ++k)
            writeFile(volumeFileName(updatePath, static_cast<uint32_t>(k + 1)), s.volumes[k]);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(savedFolder), 0);
        posixFaults = PosixFaults();
        releasePatchBuffers();
        releasePackage();
    }

    void installFresh() {
        fs::remove_all(app);
        fs::remove_all(moved);
        installOldVersion(s, app, moved);
        fs::permissions(installed(READ_ONLY_FILE), fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write, fs::perm_options::remove);
    }
    std::string installed(const std::string& relative) { return app + "/" + posixForm(relative); }

    // The wizard's course: load; scan; when there is work, every step.
    Outcome runUpdate() {
        Outcome outcome;
        resetScriptedUi();
        releasePackage();
        resetUpdaterState();
        copyText(updater.modulePath, windowsForm(updatePath).c_str(), PATH_CAPACITY);
        outcome.loaded = loadPackage();
        if (outcome.loaded) {
            copyText(updater.targetDir, windowsForm(app).c_str(), PATH_CAPACITY);
            scriptedUi.alternateFolders = {windowsForm(moved)};
            outcome.scan = scanInstalledFiles();
            if (outcome.scan == SCAN_WORK_TO_DO && openPayload()) {
                while (runUpdateStep(nullptr)) {
                }
                closePayload();
            }
            if (outcome.scan == SCAN_WORK_TO_DO) outcome.result = updater.resultMessage;
            else outcome.result = static_cast<int32_t>(outcome.scan);
        }
        outcome.messageArg = updater.messageArg;
        releasePatchBuffers();
        if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
        updater.volumeHandle = NO_FILE;
        return outcome;
    }

    std::vector<std::string> temporaryFiles() {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(folder.path))
            if (item.path().filename().string().find(".$$") != std::string::npos)
                found.push_back(windowsForm(item.path().string()));
        return found;
    }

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
            // A temporary file whose own deletion was the injected fault
            // cannot go; anything else must.
            if (posixFaults.faultPath == temporary && posixFaults.faultCall == CALL_DELETE) continue;
            problems << "temporary file left: " << temporary << "\n";
        }

        std::map<std::string, uint32_t> rows;
        for (const ResultRow& row : scriptedUi.rows) rows[row.path] = row.status;
        std::set<std::string> paths;
        for (const auto& [path, contents] : s.oldFiles) paths.insert(path);
        for (const auto& [path, contents] : s.newFiles) paths.insert(path);
        for (const std::string& path : paths) {
            std::string file = installed(path);
            bool exists = fs::exists(file);
            Bytes now = exists ? readFile(file) : Bytes();
            bool wasThere = s.oldFiles.count(path) != 0, staysThere = s.newFiles.count(path) != 0;
            bool isOld = wasThere ? exists && now == s.oldFiles.at(path) : !exists;
            bool isNew = staysThere ? exists && now == expectedAfterUpdate(s, path) : !exists;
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

TEST_F(FaultMatrix, EveryFaultAtEveryCallLeavesOldOrNewFilesOnly) {
    installFresh();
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

}  // namespace
