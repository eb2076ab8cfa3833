/*
 * Drives the scenario's package through the engine on the POSIX backend and inspects the
 * installation afterwards. SetUp writes the update file and its volumes once per test. A test
 * calls installFresh and then runUpdate, which resets the scripted UI and updater state, loads,
 * scans and runs every step. fileStates, temporaryFiles and crashProblems then judge the folder
 * against the old and new file sets. TearDown returns to the saved folder and releases the
 * engine's buffers and package for the next test.
 */
#include "tests/support/scenario_run.h"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "builder/diff/patchwriter.h"
#include "builder/write/volumewriter.h"
#include "engine/patch.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "platform/platform_posix.h"
#include "platform/state.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/windowspaths.h"

namespace fs = std::filesystem;

// The names are in the order of the call kinds, so CALL_NAMES[kind] labels that kind in a message.
const char* const CALL_NAMES[CALL_KINDS] = {"read",   "write",  "open",       "create", "seek",
                                            "rename", "delete", "attributes", "folder", "allocate", "flush"};

const char* const READ_ONLY_FILE = "data\\readme.txt";

std::string posixForm(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool isTemporaryNameOf(const std::string& temporary, const std::string& path) {
    size_t dot = path.rfind('.');
    // The extension is dropped only when the last dot lies in the file name itself; for
    // "App\\a.b\\file" the whole path is the stem. A temporary matches when it is the stem plus
    // ".$$" plus exactly one more character, so "App\\app.exe" accepts "App\\app.$$A".
    std::string stem = dot == std::string::npos || path.find('\\', dot) != std::string::npos ? path : path.substr(0, dot);
    return temporary.size() == stem.size() + 4 && temporary.compare(0, stem.size(), stem) == 0 &&
           temporary.compare(stem.size(), 3, ".$$") == 0;
}

ScenarioTest::ScenarioTest()
    : s(makeScenario([](const Bytes& script, const Bytes& inserts) { return writePatchItem(script, inserts, 9); })) {}

void ScenarioTest::SetUp() {
    // An earlier test of the same process may have left it in a folder it
    // has removed since (the engine enters the folders it creates).
    if (!getcwd(savedFolder, sizeof savedFolder)) {
        ASSERT_EQ(chdir(fs::temp_directory_path().c_str()), 0);
    }
    ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
    posixSystem = PosixSystem();
    posixSystem.syncsToDisk = false;   // hundreds of runs: the logic, not the disk
    posixFaults = PosixFaults();
    writeFile(updatePath, s.package);
    for (size_t k = 0; k < s.volumes.size(); ++k)
        writeFile(volumeFileName(updatePath, static_cast<uint32_t>(k + 1)), s.volumes[k]);
}

void ScenarioTest::TearDown() {
    EXPECT_EQ(chdir(savedFolder), 0);
    posixFaults = PosixFaults();
    releasePatchBuffers();
    releasePackage();
}

void ScenarioTest::installFresh() {
    fs::remove_all(app);
    fs::remove_all(moved);
    installOldVersion(s, app, moved);
    fs::permissions(installed(READ_ONLY_FILE), fs::perms::owner_write | fs::perms::group_write |
                    fs::perms::others_write, fs::perm_options::remove);
}

Outcome ScenarioTest::runUpdate(const std::function<void()>& beforeScan) {
    Outcome outcome;
    resetScriptedUi();
    releasePackage();
    resetUpdaterState();
    // The updater finds its package through its module path, so the path must name the update
    // file, in Windows form, before loadPackage runs.
    copyText(updater.modulePath, windowsForm(updatePath).c_str(), PATH_CAPACITY);
    outcome.loaded = loadPackage();
    if (outcome.loaded) {
        copyText(updater.targetDir, windowsForm(app).c_str(), PATH_CAPACITY);
        scriptedUi.alternateFolders = {windowsForm(moved)};
        if (beforeScan) beforeScan();
        outcome.scan = scanInstalledFiles();
        // Steps run only when the scan found work and the payload opened. The loop ends when
        // runUpdateStep returns false.
        if (outcome.scan == SCAN_WORK_TO_DO && openPayload()) {
            while (runUpdateStep(nullptr)) {
            }
            closePayload();
        }
        // result holds the updater's message when steps were attempted, and otherwise the scan
        // code, so a test checks one field either way.
        if (outcome.scan == SCAN_WORK_TO_DO) outcome.result = updater.resultMessage;
        else outcome.result = static_cast<int32_t>(outcome.scan);
    }
    outcome.messageArg = updater.messageArg;
    releasePatchBuffers();
    // A volume left open by a stopped run is closed here, before the next run in the same process.
    if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
    updater.volumeHandle = NO_FILE;
    return outcome;
}

std::vector<ScenarioTest::FileState> ScenarioTest::fileStates() {
    std::set<std::string> paths;
    for (const auto& [path, contents] : s.oldFiles) paths.insert(path);
    for (const auto& [path, contents] : s.newFiles) paths.insert(path);
    std::vector<FileState> states;
    for (const std::string& path : paths) {
        std::string file = installed(path);
        bool exists = fs::exists(file);
        Bytes now = exists ? readFile(file) : Bytes();
        bool wasThere = s.oldFiles.count(path) != 0, staysThere = s.newFiles.count(path) != 0;
        // For a path one version lacks, being missing counts as matching that version. For
        // example, obsolete.txt is new only when it is gone, and extra.dll is old only when it is
        // absent.
        bool isOld = wasThere ? exists && now == s.oldFiles.at(path) : !exists;
        bool isNew = staysThere ? exists && now == expectedAfterUpdate(s, path) : !exists;
        states.push_back({path, exists, staysThere, isOld, isNew});
    }
    return states;
}

std::vector<std::string> ScenarioTest::temporaryFiles() {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder.path))
        if (item.path().filename().string().find(".$$") != std::string::npos)
            found.push_back(windowsForm(item.path().string()));
    return found;
}

std::string ScenarioTest::crashProblems() {
    std::ostringstream problems;
    for (const FileState& f : fileStates()) {
        const std::string& path = f.path;
        // A file that is old or new passes. Otherwise it passes only when it is missing, should
        // exist after the update, and some temporary named after it holds its expected new
        // contents.
        if (f.isOld || f.isNew) continue;
        bool recoverable = false;
        for (const std::string& temporary : temporaryFiles())
            recoverable = recoverable || (isTemporaryNameOf(temporary, windowsForm(app) + "\\" + path) &&
                                          readFile(posixForm(temporary)) == expectedAfterUpdate(s, path));
        if (!f.exists && f.staysThere && recoverable) continue;
        problems << path << ": neither old, nor new, nor recoverable\n";
    }
    return problems.str();
}
