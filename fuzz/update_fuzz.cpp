// The update step end to end: a fuzzed package (and volume file) applied
// to a small installed folder on the POSIX backend, with an injected fault
// if the input asks for one. After each run:
//   - every installed file is its old version or, where the results list
//     says it was replaced or created, a file the engine verified against
//     its entry (checksum and size of the new version); a file is gone
//     only where the list says it was deleted;
//   - no temporary file remains, but the one message 21 names (the new
//     version kept when its old file was gone and the rename failed);
//   - nothing was written outside the installed folder, the Windows folder
//     and the update's own files.
//
// Input: u8 fault kind (CALL_KINDS or more: none) | u8 its ordinal |
// u16 length of volume file 1 (0: none) | that file | the package behind
// the image, to the end.
#include <filesystem>
#include <map>
#include <vector>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "fuzz/support.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"

namespace fs = std::filesystem;

namespace {

// The installation every run starts from.
const std::map<std::string, std::vector<uint8_t>>& installation() {
    static std::map<std::string, std::vector<uint8_t>> files = [] {
        std::map<std::string, std::vector<uint8_t>> made;
        std::vector<uint8_t> text, keyed(3000), small(500, 'c');
        const char* line = "zorvat update sample text\n";
        while (text.size() < 2000) text.insert(text.end(), line, line + 26);
        uint32_t seed = 3;
        for (uint8_t& b : keyed) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        const char key[] = "SN=0123456789";
        std::copy(key, key + 13, keyed.begin() + 700);
        made["App/a.txt"] = text;
        made["App/b.bin"] = keyed;
        made["App/c.txt"] = small;
        made["App/sub/d.dat"] = std::vector<uint8_t>(100, 'd');
        made["Moved/Old/a.txt"] = text;
        return made;
    }();
    return files;
}

bool isTemporary(const std::string& name) { return name.find(".$$") != std::string::npos; }

std::string posixPath(const std::string& windowsPath) {
    char path[4096];
    toPosixPath(windowsPath.c_str(), path, sizeof path);
    return path;
}

// Whether some entry of the loaded catalogue puts its new version at path
// and the file there is that version (checksum with its regions, size).
bool isVerifiedNewVersion(const std::string& path) {
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        if (resolveDestination(entry) == DESTINATION_TOO_LONG || posixPath(updater.destPath) != path) continue;
        FileHandle file = openExisting(path.c_str(), 0);
        if (file == NO_FILE) continue;
        uint32_t fileBytes = fileSize(file);
        bool same = checksumFile(entry, file) == entry->newChecksum && fileBytes == entry->newSize;
        closeFile(file);
        if (same) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    clearFuzzFolder();
    const std::string root = fuzzFolder();
    FuzzReader in{data, size};
    uint8_t faultKind = in.u8(), faultAt = in.u8();
    std::vector<uint8_t> volume = in.bytes(in.u16());
    std::vector<uint8_t> package(IMAGE_LENGTH, 0);
    std::vector<uint8_t> records = in.rest();
    package.insert(package.end(), records.begin(), records.end());

    for (const auto& [name, contents] : installation()) writeFuzzFile(name, contents);
    fs::create_directories(root + "/Windows/System");
    std::string update = writeFuzzFile("update.exe", package);
    if (!volume.empty()) writeFuzzFile("update.D01", volume);
    posixSystem.windowsDir = root + "/Windows";
    posixSystem.systemDir = root + "/Windows/System";
    posixSystem.fixedDiskSpace = true;
    posixSystem.freeClusters = 1 << 20;
    if (faultKind < CALL_KINDS) {
        posixFaults.faultCall = faultKind;
        posixFaults.faultAt = faultAt;
    }

    copyText(updater.modulePath, update.c_str(), PATH_CAPACITY);
    bool updated = false;
    if (loadPackage()) {
        copyText(updater.targetDir, (root + "/App").c_str(), PATH_CAPACITY);
        scriptedUi.alternateFolders = {root + "/Moved"};
        if (scanInstalledFiles() == SCAN_WORK_TO_DO && openPayload()) {
            updated = true;
            for (int steps = 0; steps < 1000 && runUpdateStep(nullptr); ++steps) {
            }
            closePayload();
        }
    }
    posixFaults = PosixFaults();

    std::map<std::string, uint32_t> rows;   // POSIX path -> last status
    for (const ResultRow& row : scriptedUi.rows) rows[posixPath(row.path)] = row.status;
    std::string kept = updated && updater.resultMessage == FAIL_CANNOT_WRITE ? posixPath(updater.messageArg) : "";

    // The files the run left, and whether each is allowed to be there.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::string path = item.path().string();
        std::string relative = path.substr(root.size() + 1);
        if (relative == "update.exe" || relative == "update.D01") continue;
        if (isTemporary(relative)) {
            if (path == kept) continue;
            __builtin_trap();   // a temporary file left behind
        }
        bool inside = relative.rfind("App/", 0) == 0 || relative.rfind("Windows/", 0) == 0 ||
                      relative.rfind("Moved/", 0) == 0;
        if (!inside) __builtin_trap();   // written outside the folders an update may touch
        auto original = installation().find(relative);
        if (original != installation().end() && readFuzzFile(path) == original->second) continue;
        if (relative.rfind("Moved/", 0) == 0) __builtin_trap();   // the moved copy is only read
        // Changed or new: the results list must say so, and the engine must
        // have checked it against its entry.
        auto row = rows.find(path);
        if (row == rows.end() || (row->second != STATUS_REPLACED && row->second != STATUS_CREATED) ||
            !isVerifiedNewVersion(path))
            __builtin_trap();
    }
    for (const auto& [relative, contents] : installation()) {
        std::string path = root + "/" + relative;
        if (fs::exists(path)) continue;
        auto row = rows.find(path);
        bool deleted = row != rows.end() && row->second == STATUS_DELETED;
        bool keptInstead = !kept.empty();
        if (!deleted && !keptInstead) __builtin_trap();   // a file lost without a word
    }
    releasePackage();
    return 0;
}
