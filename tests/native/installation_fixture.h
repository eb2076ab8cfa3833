// An installed application and its update for tests of whole runs: the
// update's files, the old version installed, a run as the wizard and quiet
// mode make it, and what the installation holds afterwards.
//
// The update: app.exe, app.dll and app.hlp share a base name (so their
// temporary and backup names share one series), readme.txt is read-only,
// obsolete.txt is deleted, added.txt is new; lib.dll is unchanged, and a
// file lib.$$A that no run of the update made lies beside it.
#ifndef ZORVAT_TESTS_INSTALLATION_FIXTURE_H
#define ZORVAT_TESTS_INSTALLATION_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "builder/write/build.h"
#include "engine/inuse.h"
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

namespace fs = std::filesystem;

inline Bytes edited(Bytes data, size_t at) {
    data[at] ^= 0x5A;
    data.insert(data.begin() + static_cast<long>(at / 2), 40, 9);
    return data;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr const char* FOREIGN = "lib.$$A";

struct InstallationFixture : ::testing::Test {
    TempFolder folder;
    std::string app = folder.path + "/App";
    std::string crashCopy = folder.path + "/Crash";
    std::string updatePath = folder.path + "/out/update.exe";
    std::map<std::string, Bytes> oldFiles, newFiles;
    char savedFolder[4096] = {};
    // Runs after each load, before the scan: the switches and the script
    // of a run (resetScriptedUi has just cleared it).
    std::function<void()> afterLoad;

    void SetUp() override {
        ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
        oldFiles = {{"app.exe", sampleProgram(1, 60000)},   {"app.dll", sampleProgram(2, 50000)},
                    {"app.hlp", sampleProgram(3, 9000)},    {"readme.txt", text("read me, version 1\n")},
                    {"obsolete.txt", text("gone in 2\n")}, {"lib.dll", sampleProgram(4, 3000)}};
        newFiles = {{"app.exe", edited(oldFiles["app.exe"], 30000)},
                    {"app.dll", edited(oldFiles["app.dll"], 100)},
                    {"app.hlp", sampleProgram(5, 9500)},
                    {"readme.txt", text("read me, version 2, longer\n")},
                    {"added.txt", text("new in 2\n")},
                    {"lib.dll", oldFiles["lib.dll"]}};
        writeFile(folder.path + "/stub.exe", minimalUpdaterImage());
        fs::create_directories(folder.path + "/out");
        buildFromVersions();
        posixSystem = PosixSystem();
        posixSystem.syncsToDisk = false;   // hundreds of runs: the logic, not the disk
        posixFaults = PosixFaults();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(savedFolder), 0);
        posixFaults = PosixFaults();
        betweenMoveAndRename = nullptr;
        releasePatchBuffers();
        releasePackage();
    }

    // The update from oldFiles and newFiles, each written as a folder.
    void buildFromVersions() {
        fs::remove_all(folder.path + "/v1");
        fs::remove_all(folder.path + "/v2");
        for (const auto& [name, contents] : oldFiles) put(folder.path + "/v1/" + name, contents);
        for (const auto& [name, contents] : newFiles) put(folder.path + "/v2/" + name, contents);
        Project project;
        project.newFolder = folder.path + "/v2";
        project.oldFolders = {folder.path + "/v1"};
        project.output = updatePath;
        project.image = folder.path + "/stub.exe";
        project.title = "Sample";
        buildUpdate(project);
    }
    static void put(const std::string& path, const Bytes& contents) {
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, contents);
    }
    void installOld() {
        fs::remove_all(app);
        for (const auto& [name, contents] : oldFiles) put(app + "/" + name, contents);
        put(app + "/" + FOREIGN, text("another program's file\n"));
        if (oldFiles.count("readme.txt"))
            fs::permissions(app + "/readme.txt",
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }

    // Loads the update and sets the mode; true when it loaded.
    bool load(bool allOrNothing) {
        resetScriptedUi();
        releasePackage();
        resetUpdaterState();
        copyText(updater.modulePath, windowsForm(updatePath).c_str(), PATH_CAPACITY);
        if (!loadPackage()) return false;
        if (allOrNothing) updater.displayFlags |= DISPLAY_ALL_OR_NOTHING;
        copyText(updater.targetDir, (windowsForm(app) + "\\").c_str(), PATH_CAPACITY);
        if (afterLoad) afterLoad();
        return true;
    }
    // A whole run as the wizard and quiet mode make it: scan (recovering
    // first), the files in use settled, then every step. The result
    // message, or the scan's outcome when it found no work.
    int32_t run(bool allOrNothing) {
        if (!load(allOrNothing)) return -1;
        uint32_t scan = settleHeldFiles(nullptr, scanInstalledFiles());
        if (scan != SCAN_WORK_TO_DO) return scan == SCAN_NOTHING_TO_DO ? 0 : int32_t(scan);
        if (!openPayload()) return updater.resultMessage;
        while (runUpdateStep(nullptr)) {
        }
        closePayload();
        return updater.resultMessage;
    }

    // "old", "new" or "mixed": what the installation holds; "damaged" when
    // some file is neither version.
    std::string installation() {
        bool allOld = true, allNew = true;
        std::set<std::string> names;
        for (const auto& [name, c] : oldFiles) names.insert(name);
        for (const auto& [name, c] : newFiles) names.insert(name);
        for (const std::string& name : names) {
            std::string path = app + "/" + name;
            bool exists = fs::exists(path);
            Bytes now = exists ? readFile(path) : Bytes();
            bool isOld = oldFiles.count(name) ? exists && now == oldFiles[name] : !exists;
            bool isNew = newFiles.count(name) ? exists && now == newFiles[name] : !exists;
            if (!isOld && !isNew) return "damaged: " + name;
            allOld = allOld && isOld;
            allNew = allNew && isNew;
        }
        return allNew ? "new" : allOld ? "old" : "mixed";
    }
    // The run's own files left behind: temporary and backup names, journals.
    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(app)) {
            std::string name = item.path().filename().string();
            if (name == FOREIGN) continue;
            if (name.find(".$$") != std::string::npos || name.find(".JNL") != std::string::npos) found.push_back(name);
        }
        return found;
    }
    bool readOnly(const std::string& name) {
        struct stat info;
        return stat((app + "/" + name).c_str(), &info) == 0 && !(info.st_mode & S_IWUSR);
    }
    bool foreignIntact() { return readFile(app + "/" + FOREIGN) == text("another program's file\n"); }
};

#endif
