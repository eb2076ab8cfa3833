#include "builder/write/plan.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "builder/compress/compressor.h"
#include "builder/diff/differ.h"
#include "builder/host.h"
#include "builder/look/codepage.h"
#include "builder/write/files.h"
#include "builder/write/folders.h"
#include "package/catalogue.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// A version folder (builder/write/folders.h), each file's path held to the
// name the updater accepts in the users' code page.
VersionFolder walkFolder(const std::string& folder, uint32_t codePage) {
    VersionFolder found = walkVersionFolder(folder);
    for (const auto& file : found.files) {
        try {
            packagePath(file.first, codePage);
        } catch (const std::runtime_error& e) {
            refuse(folder + ": " + e.what());
        }
    }
    return found;
}

// The new file's last write time for all three times the updater stamps.
std::array<uint64_t, 3> fileTimesOf(const fs::path& path) {
    uint64_t ticks = lastWriteTime(path);
    return {ticks, ticks, ticks};
}

const FileRule* ruleFor(const Project& project, const std::string& path) {
    for (const FileRule& rule : project.rules)
        if (globMatches(rule.pattern, path)) return &rule;
    return nullptr;
}

// One file while it is worked on: what the folders hold of it, and its plan.
struct FileWork {
    FilePlan plan;
    fs::path newPath;                  // empty: only old versions have it
    std::optional<Bytes> newContents;
    std::vector<Bytes> oldContents;    // distinct old contents not equal to the new one
    bool missingSomewhere = false;     // an old folder lacks it
    bool unchanged = false;
};

void planFile(const Project& project, FileWork& work) {
    FilePlan& plan = work.plan;
    const FileRule* rule = ruleFor(project, plan.path);
    EntryPlan& e = plan.entry;
    e.relativePath = packagePath(plan.path, project.codePage);
    if (rule) {
        e.regions = rule->regions;
        e.alternateSubfolder = rule->alternateSubfolder;
        if (rule->destinationKind) e.destinationKind = *rule->destinationKind;
    }
    if (!work.newContents) {   // only old versions have it
        if (rule && rule->deletePolicy == DELETE_NEVER) {
            plan.action = "keep";
            return;
        }
        plan.action = "delete";
        e.deleteAction = DELETE_FILE;
        e.unmatchedAction = UNMATCHED_SKIP;
        for (const Bytes& old : work.oldContents)
            e.knownVersions.push_back({checksumBytes(old, e.regions), static_cast<uint32_t>(old.size()), 0, 0});
        if (rule && rule->unmatchedAction) e.unmatchedAction = *rule->unmatchedAction;
        if (rule && rule->deletePolicy)
            e.unmatchedAction = *rule->deletePolicy == DELETE_IF_KNOWN ? UNMATCHED_FAIL : UNMATCHED_SKIP;
        plan.note = deleteNote(e.unmatchedAction);
        return;
    }
    const Bytes& now = *work.newContents;
    if (now.size() > 0xFFFFFFFFu) refuse(plan.path + " is 4 GiB or larger");
    e.newSize = static_cast<uint32_t>(now.size());
    e.newChecksum = checksumBytes(now, e.regions);
    e.fileTimes = fileTimesOf(work.newPath);
    std::array<uint32_t, 4> version;
    if (readVersionNumbers(now, version)) e.versionBlock = version;

    bool added = work.oldContents.empty() && work.missingSomewhere;
    e.missingAction = work.missingSomewhere ? MISSING_INSTALL : MISSING_SKIP;
    e.unmatchedAction = added ? UNMATCHED_SKIP : UNMATCHED_FAIL;
    if (rule && rule->missingAction) e.missingAction = *rule->missingAction;
    if (rule && rule->unmatchedAction) e.unmatchedAction = *rule->unmatchedAction;

    Bytes whole = compressStream(now, project.level);
    std::vector<Bytes> patches;
    uint64_t patchBytes = 0;
    // A file installed when missing is written whole: there is no old file
    // to patch.
    bool mayPatch = e.missingAction != MISSING_INSTALL && !work.oldContents.empty();
    if (mayPatch) {
        DiffOptions options;
        options.level = project.level;
        for (const Bytes& old : work.oldContents) {
            // The updater reads the old file with its regions zero-filled,
            // and makes the real new file, whose regions it then finds.
            patches.push_back(makePatchItem(maskedContents(old, e.regions), now, options));
            patchBytes += patches.back().size();
        }
    }
    for (const Bytes& old : work.oldContents)
        e.knownVersions.push_back({checksumBytes(old, e.regions), static_cast<uint32_t>(old.size()), 0, 0});
    if (mayPatch && patchBytes < whole.size()) {
        plan.items = std::move(patches);
        plan.action = "patch";
    } else {
        e.fullContents = true;
        if (e.knownVersions.empty()) e.knownVersions.push_back({0, 0, 0, 0});   // where a missing file's contents lie
        plan.items = {std::move(whole)};
        plan.sharedItem = true;
        plan.action = added ? "add" : "whole";
    }
}

// Reads what the folders hold of one file and plans it.
void readAndPlan(const Project& project, const std::vector<std::unordered_map<std::string, const fs::path*>>& oldByFoldedPath,
                 FileWork& work) {
    std::string key = foldCase(work.plan.path);
    if (!work.newPath.empty()) work.newContents = readWholeFile(work.newPath.string());
    std::vector<Bytes> seen;
    for (const auto& folder : oldByFoldedPath) {
        auto found = folder.find(key);
        if (found == folder.end()) {
            work.missingSomewhere = true;
            continue;
        }
        Bytes old = readWholeFile(found->second->string());
        if (work.newContents && old == *work.newContents) continue;
        if (std::find(seen.begin(), seen.end(), old) == seen.end()) seen.push_back(std::move(old));
    }
    work.oldContents = std::move(seen);
    if (work.newContents) work.missingSomewhere = work.missingSomewhere || oldByFoldedPath.empty();
    work.unchanged = work.newContents && work.oldContents.empty() && !work.missingSomewhere;
    work.plan.oldVersions = work.oldContents.size();
    if (!work.unchanged) planFile(project, work);
    // Only the items are needed from here on.
    work.newContents.reset();
    work.oldContents = {};
}

// Runs readAndPlan on every file, on up to 8 threads; the first failure
// stops the build, naming its file.
void planAll(const Project& project, const std::vector<std::unordered_map<std::string, const fs::path*>>& oldByFoldedPath,
             std::vector<FileWork*>& work, const std::function<void(size_t, size_t)>& progress) {
    std::atomic<size_t> next{0}, done{0};
    std::mutex failureLock;
    std::string failure;
    auto worker = [&] {
        for (size_t i; (i = next++) < work.size();) {
            try {
                readAndPlan(project, oldByFoldedPath, *work[i]);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (failure.empty()) failure = work[i]->plan.path + ": " + e.what();
            }
            size_t finished = ++done;
            if (progress) {
                std::lock_guard<std::mutex> hold(failureLock);
                progress(finished, work.size());
            }
        }
    };
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    if (!failure.empty()) refuse(failure);
}

// The new version's empty folders that an installation may lack: the
// update carries files only, so it makes no folder that holds none. One
// that every old version has is there already.
std::vector<std::string> emptyFoldersNotCarried(const VersionFolder& newFolder, const std::vector<VersionFolder>& oldFolders) {
    std::vector<std::string> lacking;
    for (const std::string& empty : newFolder.emptyFolders) {
        bool everywhere = !oldFolders.empty();
        for (const VersionFolder& old : oldFolders) {
            bool has = std::any_of(old.folders.begin(), old.folders.end(),
                                   [&](const std::string& folder) { return foldCase(folder) == foldCase(empty); });
            everywhere = everywhere && has;
        }
        if (!everywhere) lacking.push_back(empty);
    }
    return lacking;
}

}  // namespace

std::string packagePath(const std::string& relative, uint32_t codePage, const std::string& what) {
    // In the users' code page, and walked as the updater will walk it there,
    // a character at a time (platform/paths.h; the build runs with that code
    // page active). Each part is converted on its own and must stay one
    // part: a character that the code page writes as 5C (the yen sign in
    // 932) is a backslash to Windows and would put the file into a folder of
    // that name.
    std::string where = what + " \"" + relative + "\" (in code page " + std::to_string(codePage) + ")";
    std::string path;
    for (size_t start = 0;;) {
        size_t end = relative.find('\\', start);
        std::string part = ansiText(relative.substr(start, end - start), codePage, where);
        if (nameStart(part.c_str()) != 0)
            refuse(where + ": the part \"" + relative.substr(start, end - start) +
                   "\" has a character that code page writes as a backslash, which Windows takes for a folder");
        path += part;
        if (end == std::string::npos) break;
        path += '\\';
        start = end + 1;
    }
    if (!isSafeRelativePath(path.c_str(), false))
        refuse(where + " cannot be installed: a part is \".\", \"..\" or only dots and blanks, or it holds \":\"");
    if (path.size() > MAX_RELATIVE_PATH)
        refuse(where + " is longer than the updater's paths allow (" + std::to_string(MAX_RELATIVE_PATH) +
               " bytes)");
    return path;
}

ContentPlan planContents(const Project& project, const std::function<void(size_t, size_t)>& progress) {
    VersionFolder newFolder = walkFolder(project.newFolder, project.codePage);
    std::vector<VersionFolder> oldFolders;
    for (const std::string& folder : project.oldFolders) oldFolders.push_back(walkFolder(folder, project.codePage));
    // Each old folder's files by their case-folded path, so that pairing a
    // file costs one lookup per old folder rather than a walk through it.
    std::vector<std::unordered_map<std::string, const fs::path*>> oldByFoldedPath(oldFolders.size());
    for (size_t i = 0; i < oldFolders.size(); ++i) {
        oldByFoldedPath[i].reserve(oldFolders[i].files.size());
        for (const auto& [path, full] : oldFolders[i].files) oldByFoldedPath[i].emplace(foldCase(path), &full);
    }

    // Pair by path without regard to case; the new folder's spelling wins.
    // The map's order is the catalogue's.
    std::map<std::string, FileWork> byFoldedPath;
    for (const auto& [path, full] : newFolder.files) {
        FileWork& work = byFoldedPath[foldCase(path)];
        work.plan.path = path;
        work.newPath = full;
    }
    for (const VersionFolder& folder : oldFolders)
        for (const auto& [path, full] : folder.files) {
            FileWork& work = byFoldedPath[foldCase(path)];
            if (work.plan.path.empty()) work.plan.path = path;
        }
    std::vector<FileWork*> work;
    for (auto& [key, file] : byFoldedPath) work.push_back(&file);
    planAll(project, oldByFoldedPath, work, progress);

    ContentPlan contents;
    for (FileWork* file : work) {
        if (file->unchanged) ++contents.unchanged;
        else contents.files.push_back(std::move(file->plan));
    }
    contents.emptyFolders = emptyFoldersNotCarried(newFolder, oldFolders);
    return contents;
}

bool readVersionNumbers(const Bytes& file, std::array<uint32_t, 4>& version) {
    // A version resource starts with the UTF-16 key "VS_VERSION_INFO",
    // padded to 4 bytes, then VS_FIXEDFILEINFO with signature 0xFEEF04BD.
    static const char key[] = "VS_VERSION_INFO";
    Bytes wide;
    for (const char* c = key; *c; ++c) wide.insert(wide.end(), {static_cast<uint8_t>(*c), 0});
    wide.insert(wide.end(), {0, 0});
    auto found = std::search(file.begin(), file.end(), wide.begin(), wide.end());
    if (found == file.end()) return false;
    size_t at = static_cast<size_t>(found - file.begin()) + wide.size();
    at = (at + 3) & ~size_t(3);
    if (at + 24 > file.size() || getU32(file, at) != 0xFEEF04BDu) return false;
    version = {getU32(file, at + 8), getU32(file, at + 12), getU32(file, at + 16), getU32(file, at + 20)};
    return true;
}
