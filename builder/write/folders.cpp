#include "builder/write/folders.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>


namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// True when path is root or lies below it, both resolved the same way.
bool isWithin(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

const char* kindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "neither a file nor a folder";
    }
}

// One version folder's walk. Links are resolved to canonical paths, which
// are what "inside the folder" and "a folder that holds it" are decided on.
struct VersionWalk {
    std::string folder;                         // as the vendor named it, for messages
    fs::path root;                              // its canonical path
    std::map<std::string, fs::path> files;
    std::map<std::string, std::string> byFoldedPath;
    std::vector<fs::path> openFolders;          // canonical paths of the folders being walked, root first

    std::string shown(const std::string& relative) const { return (fs::path(folder) / relative).string(); }

    void addFile(std::string relative, const fs::path& path) {
        if (relative.find('\\') != std::string::npos)
            refuse(folder + ": the name " + relative + " holds a backslash, which Windows reads as a folder");
        std::replace(relative.begin(), relative.end(), '/', '\\');
        auto [other, fresh] = byFoldedPath.emplace(foldCase(relative), relative);
        if (!fresh) refuse(folder + ": " + other->second + " and " + relative + " differ only in letter case");
        files[relative] = path;
    }

    // at: the folder as reached (through links, if so); canonical: where it is.
    void walk(const fs::path& at, const std::string& relativeFolder, const fs::path& canonical) {
        openFolders.push_back(canonical);
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator item(at, error), end; !error && item != end; item.increment(error))
            entries.push_back(*item);
        if (error) refuse("cannot read the folder " + at.string() + ": " + error.message());
        // In name order, so that the same folder is refused for the same reason every time.
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            std::string name = entry.path().filename().string();
            std::string relative = relativeFolder + name;
            fs::file_status status = entry.symlink_status(error);
            if (error) refuse("cannot read " + shown(relative) + ": " + error.message());
            fs::path target = canonical / name;
            if (fs::is_symlink(status)) {
                std::string written = fs::read_symlink(entry.path(), error).string();
                target = fs::canonical(entry.path(), error);
                if (error)
                    refuse(shown(relative) + " is a symbolic link to " + written + ", which leads nowhere (" +
                           error.message() + "); remove it or make it lead to a file or folder inside " + folder);
                if (!isWithin(target, root))
                    refuse(shown(relative) + " is a symbolic link to " + target.string() + ", outside the folder " +
                           folder + ": the update would carry whatever it names; put a copy of it in the folder "
                           "instead (cp -rL)");
                status = fs::status(entry.path(), error);
                if (error) refuse("cannot read " + shown(relative) + ": " + error.message());
            }
            if (fs::is_directory(status)) {
                if (std::find(openFolders.begin(), openFolders.end(), target) != openFolders.end())
                    refuse(shown(relative) + " is a symbolic link back to " + target.string() +
                           ", a folder that holds it: following it would never end");
                walk(entry.path(), relative + "/", target);
            } else if (fs::is_regular_file(status)) {
                addFile(relative, entry.path());
            } else {
                refuse(shown(relative) + " is " + kindOf(status.type()) +
                       ": a version folder may hold only files and folders");
            }
        }
        openFolders.pop_back();
    }
};

// Where a path leads: links and ".." resolved as far as it exists, the
// rest as written.
fs::path placeOf(const std::string& path) {
    std::error_code error;
    fs::path place = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path).lexically_normal() : place;
}

// True when both name one existing file, whatever the names: through
// links, hard links, or a file system that folds letter case.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return placeOf(a) == placeOf(b) || fs::equivalent(a, b, error);
}

// True when path would be written inside folder.
bool liesWithin(const std::string& path, const std::string& folder) {
    fs::path place = placeOf(path);
    if (isWithin(place, placeOf(folder))) return true;
    // The names may differ while the folders are one (letter case on a
    // folding file system, a bind mount): ask the file system about each
    // folder that holds the path.
    std::error_code error;
    for (fs::path up = place.parent_path(); !up.empty(); up = up.parent_path()) {
        if (fs::equivalent(up, folder, error)) return true;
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

std::map<std::string, fs::path> walkVersionFolder(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) refuse("cannot read the folder " + folder);
    VersionWalk walk;
    walk.folder = folder;
    walk.root = fs::canonical(folder, error);
    if (error) refuse("cannot read the folder " + folder + ": " + error.message());
    walk.walk(folder, "", walk.root);
    return walk.files;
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
        // The file is written beside its name first, then renamed into place.
        for (const std::string& written : {output, output + ".part"})
            for (const auto& [what, file] : files)
                if (!file.empty() && sameFile(written, file))
                    refuse(named + (written == output ? "" : " (its temporary file " + written + ")") + " is " +
                           what + " " + file + ": writing the update would overwrite it");
        for (size_t j = 0; j < i; ++j)
            if (foldCase(placeOf(output).string()) == foldCase(placeOf(outputs[j]).string()) ||
                sameFile(output, outputs[j]))
                refuse(named + " and " + (j == 0 ? "the update " : "the volume file ") + outputs[j] +
                       " are one file (as Windows reads names, letter case aside): one would overwrite the other; "
                       "give the update another name or extension");
    }
}
