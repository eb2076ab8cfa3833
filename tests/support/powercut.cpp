/*
 * Models what a power cut may leave of one folder. start reads the folder as the durable image.
 * record then follows each reported call: it updates the live names, handles and dirty set, and
 * queues name changes as pending operations. Flushes and syncs fold contents or pending operations
 * into the durable image. cutStates replays chosen subsets of the pending operations, in order, on
 * copies of that image to build candidate states, and layDown writes one back to disk. Files are
 * integer ids rather than names, so a rename carries a file's contents to its new name.
 */
#include "tests/support/powercut.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// What a dirty file holds in a state: every write, the last flushed
// contents, or the present contents cut to half (a file appended to keeps
// its flushed part: a power cut does not take back what a flush made
// durable).
enum Contents { WRITES_KEPT, WRITES_LOST, WRITES_HALF };

// Gives "" for a top-level name, which syncFolder and stateOf treat as the root folder itself;
// "a/b/c" gives "a/b".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isReadOnly(const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::owner_write) == fs::perms::none;
}

}  // namespace

// Backslashes become slashes and trailing slashes are trimmed. The path must then be root plus "/"
// and at least one more character. With root "r", "r\\a\\b\\" gives "a/b", while "r" and "rx/a"
// give "".
std::string PowerCutModel::relative(const char* windowsPath) const {
    if (!windowsPath) return "";
    std::string path(windowsPath);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return "";
    return path.substr(root.size() + 1);
}

void PowerCutModel::start(const std::string& folder) {
    root = folder;
    durable = Image();
    pending.clear();
    handles.clear();
    dirty.clear();
    nextFile = 0;
    // File ids are handed out in iteration order; entries that are neither folders nor regular
    // files are left out.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(item.path(), root).generic_string();
        if (item.is_directory()) {
            durable.folders.insert(path);
        } else if (item.is_regular_file()) {
            int file = nextFile++;
            durable.names[path] = file;
            durable.files[file] = {readFile(item.path().string()), isReadOnly(item.path())};
        }
    }
    liveNames = durable.names;
    liveFolders = durable.folders;
}

// Linear scan for any live name still bound to the file; an unnamed file falls back to its durable
// contents.
Bytes PowerCutModel::presentContents(int file) const {
    for (const auto& [path, bound] : liveNames)
        if (bound == file) return readFile(root + "/" + path);
    return durable.files.at(file).contents;   // no name left: nothing more can be read of it
}

// RENAME and UNBIND erase a name only while it still binds the same file, so replaying an
// operation without an earlier one cannot drop another file's name. RENAME binds the target even
// when the file's BIND was skipped, which carries the file along.
void PowerCutModel::apply(const Operation& operation, Image& image) const {
    switch (operation.kind) {
    case BIND:
        image.names[operation.path] = operation.file;
        break;
    case RENAME: {
        auto from = image.names.find(operation.path);
        if (from != image.names.end() && from->second == operation.file) image.names.erase(from);
        image.names[operation.to] = operation.file;
        break;
    }
    case UNBIND: {
        auto name = image.names.find(operation.path);
        if (name != image.names.end() && name->second == operation.file) image.names.erase(name);
        break;
    }
    case ATTRIBUTES:
        image.files[operation.file].readOnly = operation.readOnly;
        break;
    case FOLDER:
        image.folders.insert(operation.path);
        break;
    }
}

// Rebuilds the durable image from the disk under every live name, so a file that has lost all its
// names drops out of durable.files.
void PowerCutModel::syncAll() {
    Image image;
    image.names = liveNames;
    image.folders = liveFolders;
    for (const auto& [path, file] : liveNames)
        image.files[file] = {readFile(root + "/" + path), isReadOnly(root + "/" + path)};
    durable = image;
    pending.clear();
    dirty.clear();
}

// Applies, in their order, only the operations whose name or rename target lies directly in
// folder; the rest stay pending in their order.
void PowerCutModel::syncFolder(const std::string& folder) {
    std::vector<Operation> left;
    for (const Operation& operation : pending) {
        bool inFolder = parentOf(operation.path) == folder || (operation.kind == RENAME && parentOf(operation.to) == folder);
        if (inFolder) apply(operation, durable);
        else left.push_back(operation);
    }
    pending = left;
}

void PowerCutModel::record(const PosixChange& change) {
    // A flush carrying a path is the volume flush; a flush of one handle carries none.
    if (change.kind == CALL_FLUSH && change.path) {   // flushVolumeWrites: the whole volume
        syncAll();
        return;
    }
    if (change.kind == CALL_WRITE || change.kind == CALL_FLUSH) {
        auto open = handles.find(change.handle);
        if (open == handles.end()) return;
        if (change.kind == CALL_WRITE) {
            dirty.insert(open->second);
        } else {
            // A file flush makes contents durable but not the file's name, which may still be
            // pending.
            durable.files[open->second].contents = presentContents(open->second);
            dirty.erase(open->second);
        }
        return;
    }
    std::string path = relative(change.path);
    if (path.empty()) {
        // Forgetting the handle makes later writes and flushes through it ignored.
        if (change.handle != -1) handles.erase(change.handle);   // a file the model does not follow
        return;
    }
    auto live = liveNames.find(path);
    switch (change.kind) {
    case CALL_CREATE:
        // Replacing an existing name keeps its file id and only marks it dirty, with no pending
        // operation; otherwise a new id starts with empty durable contents and a pending BIND.
        if (change.replacing && live != liveNames.end()) {   // cut to nothing, a write like any other
            handles[change.handle] = live->second;
            dirty.insert(live->second);
        } else {
            int file = nextFile++;
            durable.files[file] = CutFile();
            liveNames[path] = file;
            handles[change.handle] = file;
            pending.push_back({BIND, path, "", file});
        }
        break;
    case CALL_OPEN:
        // Dropping the mapping keeps a reused handle from still pointing at an earlier file.
        if (live != liveNames.end()) handles[change.handle] = live->second;
        else handles.erase(change.handle);
        break;
    case CALL_RENAME: {
        std::string to = relative(change.otherPath);
        if (live == liveNames.end() || to.empty()) break;
        int file = live->second;
        liveNames.erase(live);
        liveNames[to] = file;
        pending.push_back({RENAME, path, to, file});
        // The rename was pushed just above, so this folder sync makes it durable too.
        if (change.replacing) syncFolder(parentOf(to));
        break;
    }
    case CALL_DELETE:
        if (live == liveNames.end()) break;
        pending.push_back({UNBIND, path, "", live->second});
        liveNames.erase(live);
        break;
    case CALL_ATTRIBUTES:
        if (live == liveNames.end()) break;
        // Bit 0 of the attributes is taken as the read-only flag.
        pending.push_back({ATTRIBUTES, path, "", live->second, (change.attributes & 1) != 0});
        break;
    case CALL_FOLDER:
        liveFolders.insert(path);
        // Folders bind no file, hence -1.
        pending.push_back({FOLDER, path, "", -1});
        break;
    default:
        break;
    }
}

// With WRITES_LOST, dirty files keep their durable contents because present is never consulted.
// For WRITES_HALF, 10 flushed bytes followed by 30 present bytes that begin with them keep 10 + 10
// = 20. If the 7 present bytes do not begin with the flushed bytes, 3 are kept.
CutState PowerCutModel::stateOf(const std::string& name, const std::vector<bool>& applied, int contents,
                                const std::map<int, Bytes>& present) const {
    Image image = durable;
    for (size_t i = 0; i < pending.size(); ++i)
        if (applied[i]) apply(pending[i], image);
    CutState state;
    state.name = name;
    state.folders = image.folders;
    for (const auto& [path, file] : image.names) {
        bool reachable = true;
        // Climbs every ancestor folder; a missing one hides the name.
        for (std::string folder = parentOf(path); reachable && !folder.empty(); folder = parentOf(folder))
            reachable = image.folders.count(folder) != 0;
        if (!reachable) continue;
        CutFile cut = image.files.at(file);
        auto now = present.find(file);
        if (now != present.end() && contents == WRITES_KEPT) cut.contents = now->second;
        if (now != present.end() && contents == WRITES_HALF) {
            // What was flushed stays: a file appended to (the journal) keeps
            // its flushed part and half of what came after; a file written
            // over keeps half of its present contents.
            const Bytes& flushed = cut.contents;
            const Bytes& written = now->second;
            bool appended = written.size() >= flushed.size() && std::equal(flushed.begin(), flushed.end(), written.begin());
            size_t keep = appended ? flushed.size() + (written.size() - flushed.size()) / 2 : written.size() / 2;
            cut.contents.assign(written.begin(), written.begin() + static_cast<long>(keep));
        }
        state.files[path] = cut;
    }
    return state;
}

// Present contents are read once, before any state is built. Candidate states number n + 1
// prefixes, plus 3 when files are dirty, plus n - 1 single omissions; for n = 3 with dirty files
// that is 9 before duplicates.
std::vector<CutState> PowerCutModel::cutStates() const {
    std::map<int, Bytes> present;
    for (int file : dirty) present[file] = presentContents(file);
    size_t n = pending.size();
    std::string count = std::to_string(n) + " pending operations";
    auto describe = [](const Operation& o) {
        // Indexed by OperationKind, whose order BIND, RENAME, UNBIND, ATTRIBUTES, FOLDER these
        // words follow.
        static const char* const KINDS[] = {"create ", "rename ", "delete ", "attributes of ", "folder "};
        return KINDS[o.kind] + o.path + (o.kind == RENAME ? " to " + o.to : "");
    };

    std::vector<CutState> states;
    auto add = [&](const std::string& name, const std::vector<bool>& applied, int contents) {
        CutState state = stateOf(name, applied, contents, present);
        for (const CutState& known : states)
            if (known.files == state.files && known.folders == state.folders) return;
        states.push_back(state);
    };
    for (size_t k = 0; k <= n; ++k) {
        std::vector<bool> applied(n, false);
        for (size_t i = 0; i < k; ++i) applied[i] = true;
        add(k == 0 ? "none of " + count : k == n ? "all " + count : "the first " + std::to_string(k) + " of " + count,
            applied, WRITES_KEPT);
    }
    if (!dirty.empty()) {
        add("none of " + count + ", unflushed writes lost", std::vector<bool>(n, false), WRITES_LOST);
        add("all " + count + ", unflushed writes lost", std::vector<bool>(n, true), WRITES_LOST);
        add("all " + count + ", unflushed files cut to half", std::vector<bool>(n, true), WRITES_HALF);
    }
    // The last operation is skipped: all but the last equals the prefix of n - 1.
    for (size_t i = 0; i + 1 < n; ++i) {
        std::vector<bool> applied(n, true);
        applied[i] = false;
        add("all " + count + " but #" + std::to_string(i + 1) + " (" + describe(pending[i]) + ")", applied,
            WRITES_KEPT);
    }
    return states;
}

// Everything under root is removed first, so nothing from an earlier state survives. Folders are
// created before files so each file's parent exists. Read-only is expressed by removing every
// write bit.
void layDown(const CutState& state, const std::string& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const std::string& folder : state.folders) fs::create_directories(root + "/" + folder);
    for (const auto& [path, file] : state.files) {
        writeFile(root + "/" + path, file.contents);
        if (file.readOnly)
            fs::permissions(root + "/" + path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }
}
