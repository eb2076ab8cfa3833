// POSIX backend of the platform services, for native builds. What a POSIX
// system cannot answer (the registry, the Windows folders, VerFindFileA)
// comes from posixSystem, which tests and the builder fill.
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

PosixSystem posixSystem;

void* allocateTemplateBlock(uint32_t size) { return calloc(size, 1); }

void releaseTemplateBlock(void* block) { free(block); }

static void copyOut(const std::string& text, char* out, uint32_t capacity) {
    if (!capacity) return;
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    memcpy(out, text.data(), length);
    out[length] = 0;
}

static std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void toPosixPath(const char* windowsPath, char* out, size_t capacity) {
    // Separators only: the second byte of a two-byte character stays.
    std::string path(windowsPath);
    for (const char* c = windowsPath; *c; c = nextCharacter(c))
        if (*c == '\\') path[c - windowsPath] = '/';
    // The separators are found first: in a double-byte code page a
    // character's second byte may be a backslash's code.
    if (posixSystem.toSystemName) path = posixSystem.toSystemName(path, posixSystem.codePage);
    // Match each component that does not exist as written against its
    // folder's entries without regard to case.
    std::string resolved;
    size_t position = 0;
    if (!path.empty() && path[0] == '/') {
        resolved = "/";
        position = 1;
    }
    bool matching = true;
    while (position <= path.size()) {
        size_t slash = path.find('/', position);
        if (slash == std::string::npos) slash = path.size();
        std::string component = path.substr(position, slash - position);
        std::string candidate = resolved + component;
        struct stat info;
        if (matching && !component.empty() && component != "." && component != ".." &&
            lstat(candidate.c_str(), &info) != 0) {
            matching = false;
            if (DIR* folder = opendir(resolved.empty() ? "." : resolved.c_str())) {
                while (dirent* item = readdir(folder)) {
                    if (strcasecmp(item->d_name, component.c_str()) == 0) {
                        candidate = resolved + item->d_name;
                        matching = true;
                        break;
                    }
                }
                closedir(folder);
            }
        }
        resolved = candidate;
        if (slash < path.size()) resolved += '/';
        position = slash + 1;
    }
    copyOut(resolved, out, static_cast<uint32_t>(capacity));
}

static std::string posixPathOf(const char* windowsPath) {
    char buffer[4096];
    toPosixPath(windowsPath, buffer, sizeof buffer);
    return buffer;
}

int readRegistryText(uint32_t root, const char* subkey, const char* valueName, char* out, uint32_t capacity) {
    if (root > ROOT_USERS) root = ROOT_CURRENT_USER;
    std::string wanted = lowerCase(std::to_string(root) + "\\" + subkey);
    for (const auto& [key, values] : posixSystem.registry) {
        if (lowerCase(key) != wanted) continue;
        std::string name = lowerCase(valueName ? valueName : "");
        for (const auto& [valueKey, text] : values) {
            if (lowerCase(valueKey) == name) {
                copyOut(text, out, capacity);
                return REGISTRY_VALUE_READ;
            }
        }
        return REGISTRY_NO_VALUE;
    }
    return REGISTRY_NO_KEY;
}

// Reads an INI file for real: [section] lines and key=value lines, names
// compared without regard to case, blanks around names and values dropped,
// as GetPrivateProfileStringA does.
void readIniText(const char* file, const char* section, const char* key, const char* fallback, char* out,
                 uint32_t capacity) {
    copyOut(fallback ? fallback : "", out, capacity);
    FILE* ini = fopen(posixPathOf(file).c_str(), "rb");
    if (!ini) return;
    auto trim = [](std::string text) {
        size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::string();
        size_t last = text.find_last_not_of(" \t\r\n");
        return text.substr(first, last - first + 1);
    };
    char line[4096];
    bool inSection = false;
    while (fgets(line, sizeof line, ini)) {
        std::string text = trim(line);
        if (!text.empty() && text[0] == '[') {
            size_t close = text.find(']');
            inSection = close != std::string::npos && strcasecmp(trim(text.substr(1, close - 1)).c_str(), section) == 0;
            continue;
        }
        size_t equals = text.find('=');
        if (inSection && equals != std::string::npos && strcasecmp(trim(text.substr(0, equals)).c_str(), key) == 0) {
            std::string value = trim(text.substr(equals + 1));
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            copyOut(value, out, capacity);
            break;
        }
    }
    fclose(ini);
}

// The lead bytes of the four double-byte code pages, as Windows' GetCPInfo
// gives them; every other code page has none.
bool isLeadByte(uint8_t byte) {
    static const struct {
        uint32_t codePage;
        uint8_t first, last;
    } LEAD_RANGES[] = {{932, 0x81, 0x9F}, {932, 0xE0, 0xFC}, {936, 0x81, 0xFE}, {949, 0x81, 0xFE}, {950, 0x81, 0xFE}};
    for (const auto& range : LEAD_RANGES)
        if (range.codePage == posixSystem.codePage && byte >= range.first && byte <= range.last) return true;
    return false;
}

bool enterFolder(const char* path) {
    if (!*path) return false;
    return chdir(posixPathOf(path).c_str()) == 0;
}

bool findStoredName(const char* path, char* name, uint32_t capacity) {
    std::string posix = posixPathOf(path);
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    struct stat info;
    if (posix.empty() || stat(posix.c_str(), &info) != 0) return false;
    size_t slash = posix.rfind('/');
    std::string stored = slash == std::string::npos ? posix : posix.substr(slash + 1), narrow = stored;
    if (posixSystem.fromSystemName && !posixSystem.fromSystemName(stored, posixSystem.codePage, narrow)) return false;
    copyOut(narrow, name, capacity);
    return true;
}

uint32_t fileAttributes(const char* path) {
    struct stat info;
    if (stat(posixPathOf(path).c_str(), &info) != 0) return NO_ATTRIBUTES;
    uint32_t attributes = 0;
    if (S_ISDIR(info.st_mode)) attributes |= ATTRIBUTE_DIRECTORY;
    if (!(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= ATTRIBUTE_READONLY;
    return attributes ? attributes : 0x80;   // FILE_ATTRIBUTE_NORMAL
}

// The read-only attribute is the write permission: clearing it gives the
// owner write access back, setting it takes every write bit away.
bool setFileAttributes(const char* path, uint32_t attributes) {
    if (injectFault(CALL_ATTRIBUTES, path) || posixFaults.attributesStuck) return false;
    std::string posix = posixPathOf(path);
    struct stat info;
    if (stat(posix.c_str(), &info) != 0) return false;
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & ATTRIBUTE_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (chmod(posix.c_str(), mode) != 0) return false;
    reportChange(CALL_ATTRIBUTES, path, -1, 0, attributes);
    return true;
}

bool diskSpace(const char* root, DiskSpace* space) {
    if (posixSystem.diskSpaceFails) return false;
    if (posixSystem.fixedDiskSpace) {
        *space = {posixSystem.sectorsPerCluster, posixSystem.bytesPerSector, posixSystem.freeClusters,
                  posixSystem.totalClusters};
        return true;
    }
    struct statvfs info;
    if (statvfs(posixPathOf(root).c_str(), &info) != 0) return false;
    // Report 512-byte sectors per cluster of the block size, and clip the
    // cluster counts to 32 bits as old Windows clips them.
    uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    space->bytesPerSector = 512;
    space->sectorsPerCluster = static_cast<uint32_t>(block >= 512 ? block / 512 : 1);
    space->freeClusters = static_cast<uint32_t>(info.f_bavail > 0xFFFFFFFFu ? 0xFFFFFFFFu : info.f_bavail);
    space->totalClusters = static_cast<uint32_t>(info.f_blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : info.f_blocks);
    return true;
}

void windowsFolder(char* out, uint32_t capacity) { copyOut(posixSystem.windowsDir, out, capacity); }

void systemFolder(char* out, uint32_t capacity) { copyOut(posixSystem.systemDir, out, capacity); }

uint32_t findSharedFile(const char* fileName, const char* windowsDir, const char* appDir, char* currentDir,
                        char* destinationDir, uint32_t capacity) {
    auto found = posixSystem.sharedFiles.find(lowerCase(fileName));
    PosixSharedFile answer;
    if (found != posixSystem.sharedFiles.end()) answer = found->second;
    copyOut(answer.currentDir, currentDir, capacity);
    copyOut(answer.destinationDir, destinationDir, capacity);
    return answer.result;
}

static bool lastDenied = false;

bool heldByAnotherProgram(const char* path) {
    for (const std::string& held : posixFaults.heldFiles)
        if (strcasecmp(held.c_str(), path) == 0) return true;
    return false;
}

static bool refuse(bool denied) {
    lastDenied = denied;
    return false;
}

// DeleteFileA refuses a read-only file or one that another program holds,
// as access denied; POSIX would unlink both, so the backend refuses them.
bool deleteFile(const char* path) {
    if (injectFault(CALL_DELETE, path) || heldByAnotherProgram(path)) return refuse(true);
    std::string posix = posixPathOf(path);
    struct stat info;
    if (lstat(posix.c_str(), &info) != 0) return refuse(false);
    if (S_ISDIR(info.st_mode) || !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return refuse(true);
    if (unlink(posix.c_str()) != 0) return refuse(errno == EACCES || errno == EPERM);
    reportChange(CALL_DELETE, path);
    lastDenied = false;
    return true;
}

// A rename reaches the disk only when its folder is synced; until then a
// power cut may bring back the old name.
static void syncFolderOf(const std::string& posixPath) {
    if (!posixSystem.syncsToDisk) return;
    std::string::size_type slash = posixPath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : posixPath.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// MoveFileA never replaces an existing file, nor waits for the disk.
bool renameFile(const char* from, const char* to) {
    if (injectFault(CALL_RENAME, from) || heldByAnotherProgram(from)) return refuse(true);
    std::string source = posixPathOf(from), target = posixPathOf(to);
    struct stat info;
    if (lstat(target.c_str(), &info) == 0) return refuse(false);
    if (rename(source.c_str(), target.c_str()) != 0) return refuse(errno == EACCES || errno == EPERM);
    reportChange(CALL_RENAME, from, -1, to);
    lastDenied = false;
    return true;
}

bool flushVolumeWrites(const char* path) {
    if (injectFault(CALL_FLUSH, path) || posixSystem.noVolumeFlush) return false;
    if (posixSystem.syncsToDisk) {
        int fd = open(posixPathOf(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool synced = syncfs(fd) == 0;
        close(fd);
        if (!synced) return false;
    }
    reportChange(CALL_FLUSH, path);
    return true;
}

bool replacesInOneStep() { return !posixSystem.windows9x; }

// MoveFileExA refuses to replace a read-only or held file, as DeleteFileA
// does; rename(2) replaces atomically. The file takes the name as written,
// as on Windows: where the file it replaces has the name in other letter
// cases, the new name comes first and the old one goes after, so that the
// file is never without a name.
bool replaceFile(const char* from, const char* to) {
    if (injectFault(CALL_RENAME, from) || heldByAnotherProgram(from) || heldByAnotherProgram(to)) return refuse(true);
    std::string source = posixPathOf(from), existing = posixPathOf(to);
    struct stat info;
    if (lstat(existing.c_str(), &info) == 0 &&
        (S_ISDIR(info.st_mode) || !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))))
        return refuse(true);
    std::string name = to + nameStart(to);
    if (posixSystem.toSystemName) name = posixSystem.toSystemName(name, posixSystem.codePage);
    std::string target = existing.substr(0, existing.rfind('/') + 1) + name;
    if (rename(source.c_str(), target.c_str()) != 0) return refuse(errno == EACCES || errno == EPERM);
    if (target != existing) unlink(existing.c_str());
    syncFolderOf(target);
    reportChange(CALL_RENAME, from, -1, to, 0, true);
    lastDenied = false;
    return true;
}

bool createFolder(const char* path) {
    if (injectFault(CALL_FOLDER, path)) return refuse(true);
    if (mkdir(posixPathOf(path).c_str(), 0755) != 0) return refuse(errno == EACCES || errno == EPERM);
    reportChange(CALL_FOLDER, path);
    lastDenied = false;
    return true;
}

void keepPermissions(const char* from, const char* to) {
    struct stat info;
    if (stat(posixPathOf(from).c_str(), &info) != 0) return;
    chmod(posixPathOf(to).c_str(), (info.st_mode & 07777) | S_IWUSR);
}

bool lastFailureWasDenied() { return lastDenied; }

// FILETIME counts 100 ns since 1601; the Unix epoch is 11644473600 s later.
static timespec timespecOf(const uint8_t* bytes) {
    uint64_t ticks = 0;
    for (int i = 7; i >= 0; --i) ticks = ticks << 8 | bytes[i];
    const uint64_t epoch = 116444736000000000ull;
    timespec time;
    if (ticks < epoch) ticks = epoch;
    time.tv_sec = static_cast<time_t>((ticks - epoch) / 10000000);
    time.tv_nsec = static_cast<long>((ticks - epoch) % 10000000 * 100);
    return time;
}

bool setFileTimes(FileHandle file, const uint8_t* times) {
    timespec both[2] = {timespecOf(times + 8), timespecOf(times + 16)};   // access, write; no creation time
    return futimens(static_cast<int>(file), both) == 0;
}

bool fileVersion(const char* path, uint32_t version[4]) {
    for (const auto& [name, numbers] : posixSystem.fileVersions) {
        if (strcasecmp(name.c_str(), path) == 0) {
            for (int i = 0; i < 4; ++i) version[i] = numbers[i];
            return true;
        }
    }
    return false;
}

bool fileIsHeld(const char* path) { return heldByAnotherProgram(path); }

bool findHoldingPrograms(const char* path, char* names, uint32_t capacity) {
    std::string found;
    for (const auto& [held, programs] : posixSystem.holdingPrograms)
        if (strcasecmp(held.c_str(), path) == 0) found = programs;
    copyOut(found, names, capacity);
    return !found.empty() && capacity > 1;
}

// A program that closes lets go of every file it held.
bool closeHoldingPrograms(const char* const* paths, uint32_t count) {
    bool closed = false;
    for (uint32_t i = 0; i < count; ++i)
        for (auto held = posixSystem.holdingPrograms.begin(); held != posixSystem.holdingPrograms.end(); ++held) {
            if (strcasecmp(held->first.c_str(), paths[i]) != 0) continue;
            posixSystem.closedPrograms.push_back(held->second);
            std::vector<std::string>& files = posixFaults.heldFiles;
            for (size_t f = files.size(); f-- > 0;)
                if (strcasecmp(files[f].c_str(), paths[i]) == 0) files.erase(files.begin() + long(f));
            posixSystem.holdingPrograms.erase(held);
            closed = true;
            break;
        }
    return closed;
}

void restartClosedPrograms() {
    if (posixSystem.closedPrograms.empty()) return;
    posixSystem.restartedPrograms.insert(posixSystem.restartedPrograms.end(), posixSystem.closedPrograms.begin(),
                                         posixSystem.closedPrograms.end());
    posixSystem.closedPrograms.clear();
}

bool replaceAtRestart(const char* from, const char* to) {
    if (!posixSystem.restartReplaceAllowed) return refuse(true);
    posixSystem.pendingAtRestart.emplace_back(from, to ? to : "");
    return true;
}
