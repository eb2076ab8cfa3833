// The builder's dealings with the machine it runs on: Linux
// (host_posix.cpp) or Windows (host_win32.cpp). Inside the builder every
// text and path is UTF-8, as project files and Linux file names are; what
// the machine takes instead is made here:
//
//   - host paths (std::filesystem::path) for the builder's own file calls:
//     on Windows wide, absolute and with the \\?\ prefix, so that names in
//     any script and paths past 260 characters work;
//   - updater paths, the narrow Windows-form paths that the updater's own
//     code (the engine, its file calls, the package loader) takes: on
//     Windows in the system's ANSI code page, as the updater itself will
//     meet them on the users' machines.
#ifndef ZORVAT_BUILDER_HOST_H
#define ZORVAT_BUILDER_HOST_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A UTF-8 path as the builder's file calls take it. A path already in host
// form passes unchanged. Throws std::runtime_error when the text is not
// UTF-8.
std::filesystem::path hostPath(const std::string& utf8);

// A host path as UTF-8 for messages: on Windows without the \\?\ prefix.
std::string shownPath(const std::filesystem::path& path);

// Where a path leads, links and ".." resolved: the canonical path of an
// existing file or folder; error set (and an empty path returned) when it
// does not exist or a link on the way leads nowhere.
std::filesystem::path canonicalPath(const std::filesystem::path& path, std::error_code& error);

// Where a path that may not exist yet would lead: its longest existing
// part resolved as canonicalPath does, the rest as written, normalised.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// True when both paths name one existing file or folder, whatever the
// names: links, hard links, letter case on a file system that folds it.
bool sameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b);

// One entry of a folder, as the walk of a version folder sees it.
enum class EntryKind { FILE, FOLDER, OTHER };
struct FolderEntry {
    std::string name;                 // UTF-8
    std::filesystem::path path;       // host form: the folder's path and the name
    bool isLink = false;              // a symbolic link (on Windows: a reparse point that leads elsewhere)
    std::string linkText;             // a link: what it says, for messages
    std::filesystem::path target;     // a link: canonical path of what it leads to; empty: nowhere
    std::string nowhere;              // a link that leads nowhere: why
    EntryKind kind = EntryKind::OTHER;   // what it is, or for a link what it leads to
    std::string otherKind;            // OTHER: "a named pipe", "a device", ...
    std::string unreadable;           // why what it is could not be read; empty when it could
};
// The entries of a folder (host form), "." and ".." left out, in no
// particular order. Throws std::runtime_error naming the folder.
std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder);

// The file's last write time as a Windows FILETIME (100 ns since 1601).
// Throws std::runtime_error naming the file.
uint64_t lastWriteTime(const std::filesystem::path& path);

// A new empty file in the folder of path, for writing a file whole before
// it is renamed to path: named after it, with this process's number, a
// counter and ".part" behind, and made only where no file is (O_EXCL,
// CREATE_NEW; the next number is tried when one is taken), so nothing
// that was there is written over. An empty path when the folder takes no
// new file (it is missing, not writable, full).
std::filesystem::path newFileBeside(const std::filesystem::path& path);

// A new folder only this process uses, below the system's temporary
// folder, its name starting with prefix. Throws std::runtime_error.
std::filesystem::path makePrivateFolder(const std::string& prefix);

// The folder this program was started from.
std::filesystem::path programFolder();

// A UTF-8 path as the updater's code takes it: absolute, in Windows form,
// without a final backslash, narrow. On Windows in the system's ANSI code
// page (a name that code page cannot hold is reached by its short name if
// the file system gives it one); natively in the path walk's code page
// while convertUpdaterNames is on, else as it is. Throws
// std::runtime_error naming the path when it cannot be given so or is
// longer than the updater's 259 bytes.
std::string updaterPath(const std::string& utf8);

// Whether the updater's code meets this system's files as it will meet
// the users' Windows: its narrow names in the path walk's code page, each
// converted to and from the system's own names at the file call, and
// updaterPath giving paths in that code page. apply turns it on for its
// run. Windows does so always (its narrow calls read the ANSI code page);
// natively, where names are UTF-8, it is off otherwise: the build's own
// checks and the tests pass names as the bytes they are.
void convertUpdaterNames(bool on);

// Narrow text of the updater's code (file names, the package's messages)
// as UTF-8: read in the code page of pathWalkCodePage() natively, in the
// system's ANSI code page on Windows, where that is what its file calls
// and the package's texts are in.
std::string updaterText(const std::string& text);

// The code page whose lead bytes the updater's path walk (platform/paths.h)
// follows in this process: during a build the users' code page, for
// inspect the one named by --code-page. Natively the POSIX backend's
// (posixSystem.codePage); on Windows the Win32 backend's, the system's
// ANSI code page until set.
uint32_t pathWalkCodePage();
void setPathWalkCodePage(uint32_t codePage);

// The code page this system's file calls read narrow names in, which the
// updater's code runs in here: on Windows its ANSI code page; 0 natively,
// where the builder chooses it (setPathWalkCodePage).
uint32_t systemCodePage();

// A program's run: its exit code (-1 when it did not start or did not end
// by itself) and what it wrote to standard output and error together.
struct ProgramRun {
    int status;
    std::string said;
};
// Runs a program (arguments[0] is its path) in folder, standard input
// empty, without a shell: natively by fork and exec, in a session of its
// own (no terminal a prompt could wait on), on Windows by CreateProcessW
// with each argument quoted as the C runtime reads it back. Natively a
// secret (a password) is written into the program's descriptor
// SECRET_DESCRIPTOR, which its command line names as /dev/fd/3: out of
// sight of the process list. Windows takes no secret.
enum { SECRET_DESCRIPTOR = 3 };
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                      const std::string& secret = std::string());

// The first of names found as a program in the folders of searchPath (as
// PATH: separated by ':' natively, ';' on Windows); empty when none is.
std::string findProgram(const std::vector<std::string>& names, const std::string& searchPath);

// The environment variable's value as UTF-8; empty when it is not set.
std::string environmentText(const char* name);

#endif
