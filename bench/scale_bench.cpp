// How zorvat build and the updater scale with the number of files.
//
// Pairing: for 1,000, 10,000 and 100,000 files, an application tree in two
// old versions and a new one (about 100 files a folder, every other top
// folder spelled in other letter case in the new version, so pairing folds
// case): a few files changed, added and deleted. `zorvat build` runs on
// each (in this process, level 12, an image of two bytes); its time should
// grow with the number of files, not with its square. Printed: time, time
// per file, and the time per file against the smallest tree's.
//
// Updater (--updater): a new version in which every one of 100,000 files
// changed, so the catalogue has 100,000 entries. The update is built, then
// the updater's own code runs on a copy of the old version as `zorvat
// apply` does: loadPackage (time, and the catalogue it keeps in memory),
// the pre-update scan (time), the update steps (time).
//
// Every file changed (--changed=10000,100000, `make bench-scale`): for
// each size, each stage in a child process of its own, so that its peak
// memory is its own: zorvat build, the scan and the update's steps
// natively (with the flushes the product makes, and without any), each
// beside the floor a user compares with, `cp -r` of the new version.
//
// The trees are made once under --dir (default build/bench-scale) and kept.
// Usage: scale_bench [--dir=DIR] [--sizes=1000,10000,100000] [--updater]
//                    [--updater-files=100000] [--changed=N,N...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "bench/corpus.h"
#include "builder/write/build.h"
#include "tests/support/testfiles.h"
#include "builder/console.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/loader.h"
#include "package/volumes.h"

namespace fs = std::filesystem;

namespace {

const int CHANGED = 10, ADDED = 5, DELETED = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The relative path of file i of a tree of count files; upper case for
// every other top folder when spelled as the new version spells it.
std::string fileName(int i, bool newSpelling) {
    int folder = i / 100;
    char top[16], name[64];
    std::snprintf(top, sizeof top, (newSpelling && (folder / 10) % 2) ? "Module%03d" : "module%03d", folder / 10);
    std::snprintf(name, sizeof name, "/part%d/file%06d.dat", folder % 10, i);
    return top + std::string(name);
}

std::string contents(int i, int version) {
    std::string text = "file " + std::to_string(i) + " of the application, version " + std::to_string(version) + "\n";
    while (text.size() < 120) text += "data " + std::to_string(i * 7 % 1000) + ";";
    return text + "\n";
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Makes root/{v1,v2,new} for count files unless a finished copy is there.
// changeAll: every file of the new version differs from both old ones.
void makeTrees(const fs::path& root, int count, bool changeAll) {
    if (fs::exists(root / ".complete")) return;
    fs::remove_all(root);
    std::printf("making %d files in %s ...\n", count, root.c_str());
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        bool deleted = !changeAll && i >= count - DELETED;
        bool added = !changeAll && i >= count - DELETED - ADDED && !deleted;
        bool changed = changeAll || (i % (count / CHANGED) == 7);
        if (!added) {
            writeText(root / "v1" / fileName(i, false), contents(i, 1));
            writeText(root / "v2" / fileName(i, false), contents(i, 1));
        }
        if (!deleted) writeText(root / "new" / fileName(i, true), contents(i, changed ? 3 : 1));
    }
    std::ofstream(root / ".complete") << "done\n";
}

Project projectFor(const fs::path& root) {
    Project project;
    project.title = "Scale";
    project.newFolder = (root / "new").string();
    project.oldFolders = {(root / "v1").string(), (root / "v2").string()};
    project.output = (root / "update.exe").string();
    project.image = (root / "stub.exe").string();
    project.level = 12;
    writeFile(project.image, minimalUpdaterImage());
    return project;
}

void pairingScale(const fs::path& dir, const std::vector<int>& sizes) {
    std::printf("zorvat build by number of files (%d changed, %d added, %d deleted)\n", CHANGED, ADDED, DELETED);
    std::printf("%10s %12s %14s %16s %10s\n", "files", "seconds", "us per file", "vs smallest", "entries");
    double firstPerFile = 0;
    for (int count : sizes) {
        fs::path root = dir / ("files-" + std::to_string(count));
        makeTrees(root, count, false);
        auto start = std::chrono::steady_clock::now();
        BuildResult result = buildUpdate(projectFor(root));
        double seconds = secondsSince(start);
        double perFile = seconds * 1e6 / count;
        if (firstPerFile == 0) firstPerFile = perFile;
        std::printf("%10d %12.2f %14.1f %15.2fx %10zu\n", count, seconds, perFile, perFile / firstPerFile,
                    result.rows.size());
    }
}

void updaterScale(const fs::path& dir, int count) {
    fs::path root = dir / ("all-changed-" + std::to_string(count));
    makeTrees(root, count, true);
    auto start = std::chrono::steady_clock::now();
    Project project = projectFor(root);
    BuildResult result = buildUpdate(project);
    std::printf("\nthe updater on a catalogue of %zu entries (every file changed)\n", result.rows.size());
    std::printf("  build: %.1f s, update file %ju bytes\n", secondsSince(start),
                static_cast<uintmax_t>(fs::file_size(project.output)));

    fs::path installed = root / "installed";
    fs::remove_all(installed);
    fs::copy(root / "v1", installed, fs::copy_options::recursive);

    resetUpdaterState();
    copyText(updater.modulePath, fs::absolute(project.output).c_str(), PATH_CAPACITY);
    start = std::chrono::steady_clock::now();
    bool loaded = loadPackage();
    double loadSeconds = secondsSince(start);
    if (!loaded) throw std::runtime_error("the updater could not load " + project.output);
    // The loader keeps the unpacked catalogue as one block: what the
    // updater's memory grows by with the number of files.
    std::printf("  loadPackage: %.3f s; the catalogue it keeps: %u bytes for %u entries (%.0f bytes each)\n",
                loadSeconds, updater.catalogueSize, updater.entryCount,
                double(updater.catalogueSize) / updater.entryCount);

    std::string folder = fs::absolute(installed).string();   // in Windows form, as zorvat apply gives it
    for (char& c : folder)
        if (c == '/') c = '\\';
    copyText(updater.targetDir, folder.c_str(), PATH_CAPACITY);
    consoleAnswers.yes = true;
    start = std::chrono::steady_clock::now();
    uint32_t scan = scanInstalledFiles();
    std::printf("  scan: %.2f s, outcome %u\n", secondsSince(start), scan);
    if (scan == SCAN_WORK_TO_DO && openPayload()) {
        start = std::chrono::steady_clock::now();
        int steps = 0;
        while (runUpdateStep(nullptr)) ++steps;
        closePayload();
        std::printf("  update: %.2f s for %d steps, result message %d\n", secondsSince(start), steps + 1,
                    updater.resultMessage);
    }
    releasePackage();
}

// "1000,10000" as numbers.
std::vector<int> numbersIn(const std::string& list) {
    std::vector<int> numbers;
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        numbers.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return numbers;
}

// What a stage cost: its own time, and the peak memory of the child
// process it ran in.
struct StageCost {
    double seconds;
    double peakMiB;
};

// Runs work in a child process; work returns the seconds it counts (the
// stage's own part of what it does).
StageCost inChild(const std::function<double()>& work) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("no pipe");
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child process");
    if (child == 0) {
        close(channel[0]);
        double seconds = -1;
        try {
            seconds = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "scale_bench: %s\n", e.what());
        }
        ssize_t written = write(channel[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
    }
    close(channel[1]);
    double seconds = -1;
    if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(channel[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds < 0) throw std::runtime_error("a stage failed");
    return {seconds, usage.ru_maxrss / 1024.0};
}

// The floor: cp -r of a folder, timed from outside.
double copySeconds(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    auto start = std::chrono::steady_clock::now();
    std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cp -r failed");
    double seconds = secondsSince(start);
    fs::remove_all(to);
    return seconds;
}

// Loads the update and points it at a fresh copy of the old version.
void loadOnto(const Project& project, const fs::path& installed, const fs::path& oldVersion) {
    fs::remove_all(installed);
    fs::copy(oldVersion, installed, fs::copy_options::recursive);
    resetUpdaterState();
    copyText(updater.modulePath, fs::absolute(project.output).c_str(), PATH_CAPACITY);
    if (!loadPackage()) throw std::runtime_error("the updater could not load " + project.output);
    std::string folder = fs::absolute(installed).string();
    for (char& c : folder)
        if (c == '/') c = '\\';
    copyText(updater.targetDir, folder.c_str(), PATH_CAPACITY);
    consoleAnswers.yes = true;
}

double scanSeconds(const Project& project, const fs::path& root) {
    loadOnto(project, root / "installed", root / "v1");
    auto start = std::chrono::steady_clock::now();
    if (scanInstalledFiles() != SCAN_WORK_TO_DO) throw std::runtime_error("the scan found no work");
    return secondsSince(start);
}

double updateSeconds(const Project& project, const fs::path& root, bool flushes) {
    loadOnto(project, root / "installed", root / "v1");
    posixSystem.syncsToDisk = flushes;
    if (scanInstalledFiles() != SCAN_WORK_TO_DO || !openPayload()) throw std::runtime_error("no update to run");
    auto start = std::chrono::steady_clock::now();
    while (runUpdateStep(nullptr)) {
    }
    double seconds = secondsSince(start);
    closePayload();
    if (updater.resultMessage != 0) throw std::runtime_error("the update failed: " + std::to_string(updater.resultMessage));
    return seconds;
}

void changedScale(const fs::path& dir, const std::vector<int>& sizes) {
    for (int count : sizes) {
        fs::path root = dir / ("all-changed-" + std::to_string(count));
        makeTrees(root, count, true);
        Project project = projectFor(root);
        double floor = copySeconds(root / "new", root / "copy");
        std::printf("\nevery file changed: %d files; the floor, cp -r of the new version: %.2f s\n", count, floor);
        std::printf("  %-28s %10s %10s %12s\n", "stage", "seconds", "peak MiB", "x the floor");
        auto show = [&](const char* stage, StageCost cost) {
            std::printf("  %-28s %10.2f %10.0f %12.1f\n", stage, cost.seconds, cost.peakMiB, cost.seconds / floor);
            std::fflush(stdout);
        };
        show("zorvat build", inChild([&] {
                 auto start = std::chrono::steady_clock::now();
                 buildUpdate(project);
                 return secondsSince(start);
             }));
        show("scan", inChild([&] { return scanSeconds(project, root); }));
        show("update steps", inChild([&] { return updateSeconds(project, root, true); }));
        show("update steps, no flushes", inChild([&] { return updateSeconds(project, root, false); }));
        fs::remove_all(root / "installed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path dir = takeOption(argc, argv, "dir", "build/bench-scale");
        std::string sizeList = takeOption(argc, argv, "sizes", "1000,10000,100000");
        int updaterFiles = std::stoi(takeOption(argc, argv, "updater-files", "100000"));
        std::string changedList = takeOption(argc, argv, "changed", "");
        bool updater = argc > 1 && std::string(argv[1]) == "--updater";
        if (!changedList.empty()) {
            changedScale(dir, numbersIn(changedList));
            return 0;
        }
        pairingScale(dir, numbersIn(sizeList));
        if (updater) updaterScale(dir, updaterFiles);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_bench: %s\n", e.what());
        return 1;
    }
}
