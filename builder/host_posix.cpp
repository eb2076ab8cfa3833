// The builder on Linux: paths are the UTF-8 bytes as they are, and the
// updater's code runs on the POSIX backend (platform/platform_posix.h).
#include "builder/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "builder/look/codepage.h"
#include "platform/platform_posix.h"

namespace fs = std::filesystem;

namespace {

// FILETIME counts 100 ns since 1601; the Unix epoch is this many later.
constexpr uint64_t UNIX_EPOCH_FILETIME = 116444736000000000ull;

const char* kindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "neither a file nor a folder";
    }
}

}  // namespace

fs::path hostPath(const std::string& utf8) { return fs::path(utf8); }

std::string shownPath(const fs::path& path) { return path.string(); }

fs::path canonicalPath(const fs::path& path, std::error_code& error) { return fs::canonical(path, error); }

fs::path resolvedPath(const fs::path& path) {
    std::error_code error;
    fs::path place = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path).lexically_normal() : place;
}

bool sameExistingFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

std::vector<FolderEntry> folderEntries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    std::error_code error;
    for (fs::directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
        FolderEntry entry;
        entry.path = item->path();
        entry.name = entry.path.filename().string();
        std::error_code problem;
        fs::file_status status = item->symlink_status(problem);
        if (!problem && fs::is_symlink(status)) {
            entry.isLink = true;
            entry.linkText = fs::read_symlink(entry.path, problem).string();
            entry.target = fs::canonical(entry.path, problem);
            if (problem) {
                entry.target.clear();
                entry.nowhere = problem.message();
                entries.push_back(entry);
                continue;
            }
            status = fs::status(entry.path, problem);
        }
        if (problem) {
            entry.unreadable = problem.message();
        } else if (fs::is_directory(status)) {
            entry.kind = EntryKind::FOLDER;
        } else if (fs::is_regular_file(status)) {
            entry.kind = EntryKind::FILE;
        } else {
            entry.otherKind = kindOf(status.type());
        }
        entries.push_back(entry);
    }
    if (error) throw std::runtime_error("cannot read the folder " + folder.string() + ": " + error.message());
    return entries;
}

uint64_t lastWriteTime(const fs::path& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot read " + path.string());
    return UNIX_EPOCH_FILETIME + uint64_t(info.st_mtim.tv_sec) * 10000000 + uint64_t(info.st_mtim.tv_nsec) / 100;
}

fs::path newFileBeside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path name = path;
        name += "." + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".part";
        // 0666 as any new file, less the umask: the file becomes the target.
        int made = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made >= 0) {
            close(made);
            return name;
        }
        if (errno != EEXIST) return fs::path();
    }
    return fs::path();
}

fs::path makePrivateFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    return pattern;
}

fs::path programFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

std::string updaterPath(const std::string& utf8) {
    std::string path = fs::absolute(utf8).lexically_normal().string();
    for (char& c : path)
        if (c == '/') c = '\\';
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    if (posixSystem.fromSystemName) {
        // Named in the code page, as the file calls will take it back: a
        // name that does not come back the same (a character the code page
        // lacks, or writes in a form of another) would lead elsewhere.
        std::string narrow;
        if (!textInCodePage(path, posixSystem.codePage, narrow) || utf8Text(narrow, posixSystem.codePage) != path)
            throw std::runtime_error(utf8 + " cannot be named in code page " + std::to_string(posixSystem.codePage) +
                                     ", the update's, as the updater's file calls take names");
        path = narrow;
    }
    if (path.size() > 259) throw std::runtime_error(utf8 + " is longer than the updater's paths allow (259 bytes)");
    return path;
}

void convertUpdaterNames(bool on) {
    posixSystem.toSystemName = on ? utf8Text : nullptr;
    posixSystem.fromSystemName = on ? textInCodePage : nullptr;
}

std::string updaterText(const std::string& text) { return utf8Text(text, posixSystem.codePage); }

uint32_t pathWalkCodePage() { return posixSystem.codePage; }

void setPathWalkCodePage(uint32_t codePage) { posixSystem.codePage = codePage; }

uint32_t systemCodePage() { return 0; }

namespace {

// A descriptor for the child's arranging, numbered above SECRET_DESCRIPTOR
// and closed on exec: a process started with standard input, output or
// error closed (by cron, by a service wrapper) gets those numbers for its
// next pipes, and the child's dup2 onto 0 to 3 would then overwrite one of
// its sources with another, or leave a descriptor dup2-ed onto itself
// closed on exec. -1 stays -1; the original is closed either way.
int aboveStandard(int descriptor) {
    if (descriptor < 0 || descriptor > SECRET_DESCRIPTOR) return descriptor;
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, SECRET_DESCRIPTOR + 1);
    close(descriptor);
    return moved;
}

void closeAll(std::initializer_list<int> descriptors) {
    for (int descriptor : descriptors)
        if (descriptor >= 0) close(descriptor);
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, const fs::path& folder, const std::string& secret) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The child's standard input, its output and error, and its secret,
    // all above the descriptors it is given them on.
    int output[2] = {-1, -1}, hidden[2] = {-1, -1};
    int nothing = aboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (pipe2(output, O_CLOEXEC) == 0) {
        output[0] = aboveStandard(output[0]);
        output[1] = aboveStandard(output[1]);
    }
    if (pipe2(hidden, O_CLOEXEC) == 0) {
        hidden[0] = aboveStandard(hidden[0]);
        hidden[1] = aboveStandard(hidden[1]);
    }
    if (nothing < 0 || output[0] < 0 || output[1] < 0 || hidden[0] < 0 || hidden[1] < 0) {
        std::string why = std::strerror(errno);
        closeAll({nothing, output[0], output[1], hidden[0], hidden[1]});
        return {-1, "cannot make a pipe: " + why};
    }
    pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec. Every source is
        // above 3, so no dup2 lands on another source or on itself, and each
        // leaves its copy open across exec while the sources close there.
        if (setsid() < 0 || dup2(nothing, 0) < 0 || dup2(output[1], 1) < 0 ||
            dup2(output[1], 2) < 0 || dup2(hidden[0], SECRET_DESCRIPTOR) < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        static const char failed[] = "the program could not be started\n";
        ssize_t ignored = write(2, failed, sizeof failed - 1);
        (void)ignored;
        _exit(127);
    }
    closeAll({nothing, output[1], hidden[0]});
    ProgramRun run{-1, ""};
    if (child < 0) {
        close(output[0]);
        close(hidden[1]);
        run.said = "cannot start " + arguments[0] + ": " + std::strerror(errno);
        return run;
    }
    // A secret is far shorter than a pipe holds, so this never waits on
    // the child.
    for (size_t written = 0; written < secret.size();) {
        ssize_t n = write(hidden[1], secret.data() + written, secret.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(hidden[1]);
    char buffer[512];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) run.said.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    close(output[0]);
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    run.status = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string findProgram(const std::vector<std::string>& names, const std::string& searchPath) {
    for (const std::string& name : names) {
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            std::string folder = searchPath.substr(start, end - start);
            std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return "";
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
