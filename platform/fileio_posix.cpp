// POSIX backend of the file and memory operations, for native builds (tests,
// sanitizers, fuzzers and the builder's apply command). Paths arrive in
// Windows form; backslashes become slashes at the system call. Share modes
// have no POSIX counterpart and are not enforced here; the Win32 backend is
// tested under Wine for them.
#include "platform/fileio.h"
#include "platform/memoryfiles.h"
#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Fault injection for tests (platform_posix.h).
PosixFaults posixFaults;

// Counts every call of each kind, so the first open has ordinal 1, the second 2, and so on.
// beforeCall sees each call even when nothing fires. A fault fires only on the one call whose kind
// and ordinal both match: faultCall CALL_READ with faultAt 3 fails the third read alone. faultPath
// is empty for calls that pass no path.
bool injectFault(FaultCall kind, const char* path) {
    uint32_t ordinal = ++posixFaults.calls[kind];
    if (posixFaults.beforeCall) posixFaults.beforeCall(kind, ordinal, path);
    if (posixFaults.faultCall != kind || posixFaults.faultAt != ordinal) return false;
    posixFaults.faultFired = true;
    posixFaults.faultPath = path ? path : "";
    return true;
}

// Only successful changes reach here, and nothing happens without an afterCall. replacing carries
// whether the name existed before the call.
void reportChange(FaultCall kind, const char* path, intptr_t handle, const char* otherPath, uint32_t attributes,
                  bool replacing) {
    if (!posixFaults.afterCall) return;
    PosixChange change = {kind, path, otherPath, handle, attributes, replacing};
    posixFaults.afterCall(change);
}

// Converts the Windows-form path into a 4096-byte buffer and retries open while a signal
// interrupts it. O_CLOEXEC keeps the descriptor out of child processes. The 0644 mode matters only
// when O_CREAT makes the file. A folder opens on POSIX, so it is closed and refused here to match
// the Win32 backend.
static FileHandle openPosix(const char* path, int flags) {
    char posixPath[4096];
    toPosixPath(path, posixPath, sizeof posixPath);
    int fd;
    do fd = open(posixPath, flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return NO_FILE;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {   // CreateFileA refuses folders
        close(fd);
        return NO_FILE;
    }
    return fd;
}

// Memory files (memoryfiles.h) are answered first, outside the faults and
// the counts that tests set on the disk's files.
FileHandle openExisting(const char* path, int mode) {
    FileHandle memory;
    if (openMemoryFile(path, mode == 1 || mode == 2, &memory)) return memory;
    // Only disk files reach the fault and held-file checks; memory files were answered above.
    if (injectFault(CALL_OPEN, path)) return NO_FILE;
    // With heldWithoutSharing set, a path that heldByAnotherProgram reports cannot be opened in
    // any mode.
    if (posixFaults.heldWithoutSharing && heldByAnotherProgram(path)) return NO_FILE;
    // Read-only opens are not reported to afterCall. Only write-capable opens are, since only they
    // can change the file.
    if (mode != 1 && mode != 2) return openPosix(path, O_RDONLY);
    FileHandle file = openPosix(path, mode == 1 ? O_WRONLY : O_RDWR);
    if (file != NO_FILE) reportChange(CALL_OPEN, path, file);
    return file;
}

// The name's state before the call, for afterCall only.
static bool nameTaken(const char* path) {
    // Returns false without calling lstat when no afterCall is set, because the answer is used
    // only for reporting. lstat means a dangling symbolic link still counts as taken.
    if (!posixFaults.afterCall) return false;
    char posixPath[4096];
    toPosixPath(path, posixPath, sizeof posixPath);
    struct stat info;
    return lstat(posixPath, &info) == 0;
}

FileHandle createAlways(const char* path) {
    FileHandle memory;
    if (openMemoryFile(path, true, &memory)) return memory;
    if (injectFault(CALL_CREATE, path)) return NO_FILE;
    // Must be sampled before the open, since O_CREAT makes the name exist afterwards.
    bool taken = nameTaken(path);
    FileHandle file = openPosix(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (file != NO_FILE) reportChange(CALL_CREATE, path, file, 0, 0, taken);
    return file;
}

// No memory-file check, so this never returns a memory handle. O_EXCL makes the open fail on any
// existing name.
FileHandle createNew(const char* path) {
    if (injectFault(CALL_CREATE, path)) return NO_FILE;
    FileHandle file = openPosix(path, O_RDWR | O_CREAT | O_EXCL);
    if (file != NO_FILE) reportChange(CALL_CREATE, path, file);
    return file;
}

// Returns 0 alike for NO_FILE, end of file and an error.
static uint32_t readOnce(FileHandle file, void* buffer, uint32_t count) {
    if (file == NO_FILE) return 0;
    ssize_t got;
    do got = read(static_cast<int>(file), buffer, count);
    while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// ReadFile returns what the file holds in one call; loop over partial reads
// so that only a real end or error counts as short.
static uint32_t readAll(FileHandle file, void* buffer, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t got = readOnce(file, to + done, count - done);
        // A 0 stops the loop, so a total below count means end of file or an error.
        if (got == 0) break;
        done += got;
    }
    return done;
}

// An injected fault: 0 bytes, or with faultShort half of them.
static uint32_t readCount(uint32_t count) {
    // With faultShort, a count of 10 allows 5; without it, the read gets nothing.
    if (!injectFault(CALL_READ)) return count;
    return posixFaults.faultShort ? count / 2 : 0;
}

uint32_t readSome(FileHandle file, void* buffer, uint32_t count) {
    if (isMemoryHandle(file)) return readMemory(file, buffer, count);
    uint32_t allowed = readCount(count);
    // An injected full fault reads nothing. A count of 1 with faultShort also allows 0 and lands
    // here.
    if (allowed == 0 && count != 0) return 0;
    return readAll(file, buffer, allowed);
}

int readExact(FileHandle file, void* buffer, uint32_t count) {
    if (isMemoryHandle(file)) return readMemory(file, buffer, count) == count ? READ_OK : READ_FAILED;
    uint32_t allowed = readCount(count);
    if (allowed < count) {
        // The allowed bytes are still consumed, so the position moves as after a real short read,
        // and the result is still a failure.
        readAll(file, buffer, allowed);
        return READ_FAILED;
    }
    return readAll(file, buffer, count) == count ? READ_OK : READ_FAILED;
}

int writeAll(FileHandle file, const void* buffer, uint32_t count) {
    if (file == NO_FILE) return WRITE_FAILED;
    if (isMemoryHandle(file)) return writeMemory(file, buffer, count);
    // Checks run in order: the counted fault, then the one-shot failNextWrite, then writeBudget.
    uint32_t allowed = count;
    if (injectFault(CALL_WRITE)) {
        if (!posixFaults.faultShort) return WRITE_FAILED;
        allowed = count / 2;
    }
    if (posixFaults.failNextWrite) {
        posixFaults.failNextWrite = false;
        return WRITE_FAILED;
    }
    if (posixFaults.writeBudget >= 0) {
        // A negative budget means no limit; otherwise the budget caps the total across writes.
        // With a budget of 100, a 150-byte write puts 100 and returns WRITE_SHORT. A later write
        // then puts nothing and still returns WRITE_SHORT.
        if (static_cast<int64_t>(allowed) > posixFaults.writeBudget)
            allowed = static_cast<uint32_t>(posixFaults.writeBudget);
        posixFaults.writeBudget -= allowed;
    }
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    uint32_t written = 0;
    while (written < allowed) {
        ssize_t put = write(static_cast<int>(file), from + written, allowed - written);
        if (put < 0 && errno == EINTR) continue;
        // Bytes that landed before a failure still changed the file, so afterCall hears of them.
        if (put < 0 && written) reportChange(CALL_WRITE, 0, file);
        if (put < 0) return written == 0 ? WRITE_FAILED : WRITE_SHORT;
        if (put == 0) break;
        written += static_cast<uint32_t>(put);
    }
    if (written) reportChange(CALL_WRITE, 0, file);
    // Returns 0 only when every byte was written; any cap from a fault or the budget gives
    // WRITE_SHORT.
    return written == count ? 0 : WRITE_SHORT;
}

uint32_t tellFile(FileHandle file) {
    if (isMemoryHandle(file)) return memoryPosition(file);
    // A failed lseek returns -1, which the cast turns into 0xFFFFFFFF, the same value as
    // SEEK_FAILED.
    return static_cast<uint32_t>(lseek(static_cast<int>(file), 0, SEEK_CUR));
}

// SetFilePointer's failure value; the position stays where it was.
static const uint32_t SEEK_FAILED = 0xFFFFFFFF;

uint32_t seekFileTo(FileHandle file, uint32_t offset) {
    if (isMemoryHandle(file)) return seekMemory(file, offset);
    // An injected failure returns SEEK_FAILED without moving the position.
    if (injectFault(CALL_SEEK)) return SEEK_FAILED;
    return static_cast<uint32_t>(lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET));
}

uint32_t seekFileBy(FileHandle file, int32_t distance) {
    if (isMemoryHandle(file)) return seekMemory(file, int64_t(memoryPosition(file)) + distance);
    if (injectFault(CALL_SEEK)) return SEEK_FAILED;
    return static_cast<uint32_t>(lseek(static_cast<int>(file), distance, SEEK_CUR));
}

uint32_t fileSize(FileHandle file) {
    if (isMemoryHandle(file)) return memorySize(file);
    // Saves the position, reads the end offset, then restores the position. Sizes get no fault
    // injection.
    off_t saved = lseek(static_cast<int>(file), 0, SEEK_CUR);
    off_t end = lseek(static_cast<int>(file), 0, SEEK_END);
    lseek(static_cast<int>(file), saved, SEEK_SET);
    return static_cast<uint32_t>(end);
}

bool flushFile(FileHandle file) {
    if (isMemoryHandle(file)) return true;
    if (file == NO_FILE || injectFault(CALL_FLUSH)) return false;
    // fsync runs only when posixSystem.syncsToDisk is set; otherwise the flush succeeds without
    // it.
    if (posixSystem.syncsToDisk && fsync(static_cast<int>(file)) != 0) return false;
    reportChange(CALL_FLUSH, 0, file);
    return true;
}

bool closeFile(FileHandle file) {
    if (isMemoryHandle(file)) return closeMemory(file);
    // NO_FILE returns false without a system call.
    return file != NO_FILE && close(static_cast<int>(file)) == 0;
}

// The recorded size, the counted call and the injected failures of an
// allocation: true when it must fail.
static bool allocationRefused(uint32_t size) {
    // largestRequest records refused requests too.
    if (size > posixFaults.largestRequest) posixFaults.largestRequest = size;
    if (injectFault(CALL_ALLOCATE)) return true;
    // failAllocations counts down: a value of 2 refuses the next two allocations that the counted
    // fault did not already refuse.
    if (posixFaults.failAllocations > 0) {
        --posixFaults.failAllocations;
        return true;
    }
    return false;
}

// A size of 0 asks malloc or calloc for 1 byte, so success always comes with a non-null block.
bool allocateBufferRaw(uint32_t size, void** buffer) {
    if (allocationRefused(size)) {
        *buffer = 0;
        return false;
    }
    *buffer = malloc(size ? size : 1);
    return *buffer != 0;
}

bool allocateZeroedRaw(uint32_t size, void** buffer) {
    if (allocationRefused(size)) {
        *buffer = 0;
        return false;
    }
    *buffer = calloc(size ? size : 1, 1);
    return *buffer != 0;
}

void releaseBufferRaw(void** buffer) {
    // free does nothing with null, and the variable is cleared, so a second release frees nothing.
    free(*buffer);
    *buffer = 0;
}
