// What the POSIX backend adds for native builds and their tests.
#ifndef ZORVAT_PLATFORM_PLATFORM_POSIX_H
#define ZORVAT_PLATFORM_PLATFORM_POSIX_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <map>
#include <string>
#include <vector>

// Faults that tests inject to reach the failure paths a real disk or heap
// reaches only rarely. Reset them with `posixFaults = PosixFaults()`.
//
// Every call of the kinds below is counted from the reset; a test names one
// call by its kind and ordinal (faultCall, faultAt: 1 = the first) and that
// call fails as the Win32 call would, or with faultShort comes up short:
//   CALL_READ       readExact (READ_FAILED), readSome (0); short: half the
//                   bytes come, readExact then fails, readSome returns them
//   CALL_WRITE      writeAll (WRITE_FAILED); short: half the bytes are
//                   written and WRITE_SHORT returned, as on a full disk
//   CALL_OPEN       openExisting (NO_FILE)      CALL_CREATE   createAlways, createNew (NO_FILE)
//   CALL_SEEK       seekFileTo, seekFileBy: 0xFFFFFFFF, the position unmoved
//   CALL_RENAME     renameFile, replaceFile     CALL_DELETE   deleteFile
//   CALL_ATTRIBUTES setFileAttributes           CALL_FOLDER   createFolder
//   CALL_ALLOCATE   allocateBuffer, allocateZeroed (null)
//   CALL_FLUSH      flushFile, flushVolumeWrites (false; nothing is synced)
// A refused rename, delete, attribute change or folder is a denied access
// (lastFailureWasDenied), the usual cause on Windows: a scanner or backup
// program holding the file.
enum FaultCall {
    CALL_READ, CALL_WRITE, CALL_OPEN, CALL_CREATE, CALL_SEEK, CALL_RENAME, CALL_DELETE,
    CALL_ATTRIBUTES, CALL_FOLDER, CALL_ALLOCATE, CALL_FLUSH, CALL_KINDS
};

// One call that changed the disk, as afterCall sees it:
//   CALL_CREATE     createAlways, createNew: path, handle; replacing is true
//                   when the name was taken (createAlways: the file cut to 0)
//   CALL_OPEN       openExisting for writing (modes 1 and 2): path, handle
//   CALL_WRITE      writeAll that wrote at least one byte: handle
//   CALL_FLUSH      flushFile: handle; flushVolumeWrites: path, everything
//   CALL_RENAME     renameFile, replaceFile: path to otherPath; replacing is
//                   true for replaceFile, which also syncs the folder
//   CALL_DELETE     deleteFile: path
//   CALL_ATTRIBUTES setFileAttributes: path, attributes
//   CALL_FOLDER     createFolder: path
// Paths are as the engine gave them (Windows form).
struct PosixChange {
    FaultCall kind;
    const char* path;        // null when the call names none
    const char* otherPath;   // a rename's new name; else null
    intptr_t handle;         // the file handle; -1 when the call takes none
    uint32_t attributes;
    bool replacing;
};

struct PosixFaults {
    int64_t writeBudget = -1;     // bytes writable before writes come up short; -1 = unlimited
    bool failNextWrite = false;   // the next writeAll fails outright
    int failAllocations = 0;      // the next N allocations fail
    uint32_t largestRequest = 0;  // record: the largest block asked for since the reset
    bool attributesStuck = false; // setFileAttributes fails (a file another user owns)
    // Paths (Windows form, compared without regard to case) that another
    // program holds open: deleting or renaming them is refused as denied.
    std::vector<std::string> heldFiles;
    bool heldWithoutSharing = false;  // the holders share nothing: held files cannot even be read

    int faultCall = -1;           // the FaultCall kind to fault; -1 = none
    uint32_t faultAt = 0;         // the ordinal of the call of that kind that faults
    bool faultShort = false;      // cut it short instead of failing it (reads, writes)
    uint32_t calls[CALL_KINDS] = {};   // record: calls of each kind since the reset
    bool faultFired = false;      // record: the chosen call came and faulted
    std::string faultPath;        // record: the path it named, if any (Windows form)
    // Called before every counted call with its kind, ordinal and path (null
    // when the call names none): tests copy the folder there to see what a
    // crash at that moment would leave.
    void (*beforeCall)(FaultCall kind, uint32_t ordinal, const char* path) = nullptr;
    // Called after every call that changed the disk and succeeded, with what
    // it did (PosixChange): tests that model what a power cut may lose
    // follow the names and the writes from here. Seen whether or not
    // syncsToDisk lets the flushes reach the disk.
    void (*afterCall)(const PosixChange& change) = nullptr;
};
extern PosixFaults posixFaults;

// Hands the change to posixFaults.afterCall when one is set.
void reportChange(FaultCall kind, const char* path, intptr_t handle = -1, const char* otherPath = 0,
                  uint32_t attributes = 0, bool replacing = false);

// Whether path is one of posixFaults.heldFiles.
bool heldByAnotherProgram(const char* path);

// Counts a call of that kind; true when it is the one chosen to fault
// (faultFired and faultPath are then set; path may be null).
bool injectFault(FaultCall kind, const char* path = 0);

// What a Windows machine would answer and a POSIX one cannot: the registry,
// the Windows and system folders, VerFindFileA's verdicts, and the disk's
// geometry when a test wants a particular one. Reset with
// `posixSystem = PosixSystem()`.
struct PosixSharedFile {
    uint32_t result = 0;          // flags findSharedFile returns
    std::string currentDir;       // where the file is now
    std::string destinationDir;   // where it belongs
};
struct PosixSystem {
    // Version resources by path (Windows form, compared without regard to
    // case): FileVersionMS, FileVersionLS, ProductVersionMS, ProductVersionLS.
    std::map<std::string, std::array<uint32_t, 4>> fileVersions;
    // "root\subkey" (root as its number, subkey as written, compared without
    // regard to case) -> value name ("" = default value) -> text.
    std::map<std::string, std::map<std::string, std::string>> registry;
    uint32_t codePage = 1252;     // the ANSI code page whose lead bytes isLeadByte knows
    // How the updater's narrow names, in codePage, meet the file system's
    // at the system call: null passes the bytes as they are (as tests make
    // their names). The builder's apply sets a conversion to this system's
    // UTF-8 names and back; fromSystemName is false for a name the code
    // page cannot hold.
    std::string (*toSystemName)(const std::string& name, uint32_t codePage) = nullptr;
    bool (*fromSystemName)(const std::string& name, uint32_t codePage, std::string& out) = nullptr;
    std::string windowsDir = "\\windows";
    std::string systemDir = "\\windows\\system";
    std::map<std::string, PosixSharedFile> sharedFiles;   // by file name, lower case
    bool fixedDiskSpace = false;  // answer diskSpace from disk below instead of statvfs
    bool diskSpaceFails = false;
    // Answer replacesInOneStep false, as Windows 9x does: the engine then
    // replaces a file by deleting it and renaming the new one.
    bool windows9x = false;
    // flushFile, flushVolumeWrites and replaceFile sync to the disk (fsync,
    // syncfs), as the product must. Tests that run an update hundreds of times on a real disk turn
    // it off: each sync costs milliseconds, and they test the logic.
    bool syncsToDisk = true;
    // flushVolumeWrites answers false, as for a user who may not open the
    // volume on Windows NT, and on Windows 9x: the engine flushes file by file.
    bool noVolumeFlush = false;
    // The programs findHoldingPrograms names for a held file (Windows form,
    // compared without regard to case); a file not listed: none known.
    // closeHoldingPrograms closes them as a Restart Manager would: their
    // files are free then (out of posixFaults.heldFiles), their names move
    // to closedPrograms, and restartClosedPrograms moves those to
    // restartedPrograms.
    std::map<std::string, std::string> holdingPrograms;
    std::vector<std::string> closedPrograms, restartedPrograms;
    // What replaceAtRestart arranged, in order: (from, to; "" for a delete).
    // A POSIX system has no such schedule: it is refused unless a test
    // allows it, as Windows refuses it to a user who is no administrator.
    bool restartReplaceAllowed = false;
    std::vector<std::pair<std::string, std::string>> pendingAtRestart;
    uint32_t sectorsPerCluster = 8, bytesPerSector = 512, freeClusters = 0, totalClusters = 0;
};
extern PosixSystem posixSystem;

// A path in Windows form as the system call takes it: backslashes become
// slashes, the name is the system's (posixSystem.toSystemName), and each
// component that does not exist with its own letter case is matched
// without regard to case, as Windows' file systems do.
void toPosixPath(const char* windowsPath, char* out, size_t capacity);

#endif
