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
// The trees are made once under --dir (default build/bench-scale) and kept.
// Usage: scale_bench [--dir=DIR] [--sizes=1000,10000,100000] [--updater]
//                    [--updater-files=100000]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path dir = takeOption(argc, argv, "dir", "build/bench-scale");
        std::string sizeList = takeOption(argc, argv, "sizes", "1000,10000,100000");
        int updaterFiles = std::stoi(takeOption(argc, argv, "updater-files", "100000"));
        bool updater = argc > 1 && std::string(argv[1]) == "--updater";
        std::vector<int> sizes;
        for (size_t at = 0; at < sizeList.size();) {
            size_t comma = sizeList.find(',', at);
            sizes.push_back(std::stoi(sizeList.substr(at, comma - at)));
            at = comma == std::string::npos ? sizeList.size() : comma + 1;
        }
        pairingScale(dir, sizes);
        if (updater) updaterScale(dir, updaterFiles);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_bench: %s\n", e.what());
        return 1;
    }
}
