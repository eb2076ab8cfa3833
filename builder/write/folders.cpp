#include "builder/write/folders.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>


#include "builder/host.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// True when path is root or lies below it, both resolved the same way.
bool isWithin(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// One version folder's walk. Links are resolved to canonical paths, which
// are what "inside the folder" and "a folder that holds it" are decided on.
struct VersionWalk {
    std::string folder;                         // as the vendor named it, for messages
    fs::path root;                              // its canonical path
    VersionFolder found;
    std::map<std::string, std::string> byFoldedPath;
    std::vector<fs::path> openFolders;          // canonical paths of the folders being walked, root first

    std::string shown(const std::string& relative) const {
        return (fs::u8path(folder) / fs::u8path(relative)).make_preferred().u8string();
    }

    void addFile(std::string relative, const fs::path& path) {
        if (relative.find('\\') != std::string::npos)
            refuse(folder + ": the name " + relative + " holds a backslash, which Windows reads as a folder");
        std::replace(relative.begin(), relative.end(), '/', '\\');
        auto [other, fresh] = byFoldedPath.emplace(foldCase(relative), relative);
        if (!fresh) refuse(folder + ": " + other->second + " and " + relative + " differ only in letter case");
        found.files[relative] = path;
    }

    // at: the folder as reached (through links, if so, in host form);
    // canonical: where it is.
    void walk(const fs::path& at, const std::string& relativeFolder, const fs::path& canonical) {
        openFolders.push_back(canonical);
        std::vector<FolderEntry> entries = folderEntries(at);
        if (!relativeFolder.empty()) {
            std::string name = relativeFolder.substr(0, relativeFolder.size() - 1);
            std::replace(name.begin(), name.end(), '/', '\\');
            found.folders.push_back(name);
            if (entries.empty()) found.emptyFolders.push_back(name);
        }
        // In name order, so that the same folder is refused for the same reason every time.
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        for (const FolderEntry& entry : entries) {
            std::string relative = relativeFolder + entry.name;
            if (!entry.unreadable.empty()) refuse("cannot read " + shown(relative) + ": " + entry.unreadable);
            fs::path target = canonical / fs::u8path(entry.name);
            if (entry.isLink) {
                if (entry.target.empty())
                    refuse(shown(relative) + " is a symbolic link to " + entry.linkText + ", which leads nowhere (" +
                           entry.nowhere + "); remove it or make it lead to a file or folder inside " + folder);
                target = entry.target;
                if (!isWithin(target, root))
                    refuse(shown(relative) + " is a symbolic link to " + shownPath(target) + ", outside the folder " +
                           folder + ": the update would carry whatever it names; put a copy of it in the folder "
                           "instead (cp -rL)");
            }
            if (entry.kind == EntryKind::FOLDER) {
                if (std::find(openFolders.begin(), openFolders.end(), target) != openFolders.end())
                    refuse(shown(relative) + " is a symbolic link back to " + shownPath(target) +
                           ", a folder that holds it: following it would never end");
                // A character is at most 4 bytes of UTF-8 and at least one
                // in any code page: below here no path can be installed.
                // The walk stops, where a loop it cannot see (a link the
                // system shows as a folder) would take it on for ever.
                if (relative.size() > 4 * MAX_RELATIVE_PATH)
                    refuse(shown(relative) + " lies deeper in " + folder + " than any path the updater installs (" +
                           std::to_string(MAX_RELATIVE_PATH) + " bytes); a link back into a folder that holds it "
                           "would make it so");
                walk(entry.path, relative + "/", target);
            } else if (entry.kind == EntryKind::FILE) {
                addFile(relative, entry.path);
            } else {
                refuse(shown(relative) + " is " + entry.otherKind + ": a version folder may hold only files and folders");
            }
        }
        openFolders.pop_back();
    }
};

// Where a path leads: links and ".." resolved as far as it exists, the
// rest as written.
fs::path placeOf(const std::string& path) { return resolvedPath(hostPath(path)); }

// True when both name one existing file, whatever the names: through
// links, hard links, or a file system that folds letter case.
bool sameFile(const std::string& a, const std::string& b) {
    return placeOf(a) == placeOf(b) || sameExistingFile(hostPath(a), hostPath(b));
}

// True when path would be written inside folder.
bool liesWithin(const std::string& path, const std::string& folder) {
    fs::path place = placeOf(path);
    if (isWithin(place, placeOf(folder))) return true;
    // The names may differ while the folders are one (letter case on a
    // folding file system, a bind mount): ask the file system about each
    // folder that holds the path.
    fs::path folderPath = hostPath(folder);
    for (fs::path up = place.parent_path(); !up.empty(); up = up.parent_path()) {
        if (sameExistingFile(up, folderPath)) return true;
        if (up == up.parent_path()) break;
    }
    return false;
}

}  // namespace

std::string foldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

VersionFolder walkVersionFolder(const std::string& folder) {
    std::error_code error;
    fs::path at = hostPath(folder);
    if (!fs::is_directory(at, error)) refuse("cannot read the folder " + folder);
    VersionWalk walk;
    walk.folder = folder;
    walk.root = canonicalPath(at, error);
    if (error) refuse("cannot read the folder " + folder + ": " + error.message());
    walk.walk(at, "", walk.root);
    return walk.found;
}

void refuseOutputsOverInputs(const Project& project, const std::vector<std::string>& outputs) {
    std::vector<std::pair<std::string, std::string>> folders = {{"the new version's folder", project.newFolder}};
    for (const std::string& old : project.oldFolders) folders.push_back({"an old version's folder", old});
    std::vector<std::pair<std::string, std::string>> files = {{"the updater image", project.image}};
    if (!project.projectFile.empty()) files.push_back({"the project file", project.projectFile});
    if (project.billboard && !project.billboard->empty()) files.push_back({"the billboard", *project.billboard});
    if (!project.background.empty()) files.push_back({"the background", project.background});
    for (const std::string& dialogs : project.dialogFiles) files.push_back({"the dialog file", dialogs});
    if (!project.signing.certificate.empty()) files.push_back({"the signing certificate", project.signing.certificate});
    if (!project.signing.key.empty()) files.push_back({"the signing key", project.signing.key});

    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string& output = outputs[i];
        std::string named = (i == 0 ? "the update " : "the volume file ") + output;
        for (const auto& [what, folder] : folders)
            if (!folder.empty() && liesWithin(output, folder))
                refuse(named + " lies inside " + what + " " + folder +
                       ": writing it there would change that version, and the next build would take it for one "
                       "of the version's files");
        // The file is written under a new name beside it first
        // (newFileBeside), which cannot be anything that was there.
        for (const auto& [what, file] : files)
            if (!file.empty() && sameFile(output, file))
                refuse(named + " is " + what + " " + file + ": writing the update would overwrite it");
        for (size_t j = 0; j < i; ++j)
            if (foldCase(placeOf(output).u8string()) == foldCase(placeOf(outputs[j]).u8string()) ||
                sameFile(output, outputs[j]))
                refuse(named + " and " + (j == 0 ? "the update " : "the volume file ") + outputs[j] +
                       " are one file (as Windows reads names, letter case aside): one would overwrite the other; "
                       "give the update another name or extension");
    }
}
