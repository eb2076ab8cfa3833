// Win32 backend of the file and memory operations: one system call each,
// with the access and sharing that every caller relies on (see fileio.h).
#include <windows.h>

#include "platform/fileio.h"

// Outside the image (the builder and the tests), memory files
// (memoryfiles.h) are answered before the system's.
#ifdef ZORVAT_IMAGE
#define OUTSIDE_THE_IMAGE(statement)
#else
#include "platform/memoryfiles.h"
// In the image build, the wrapped statement expands to nothing, so neither memoryfiles.h nor any
// memory-file check is compiled in.
#define OUTSIDE_THE_IMAGE(statement) statement
#endif

// Passes no security attributes and no template file. INVALID_HANDLE_VALUE becomes NO_FILE. A
// valid HANDLE travels inside FileHandle and systemHandle casts it back.
static FileHandle openFile(const char* path, DWORD access, DWORD sharing, DWORD disposition) {
    HANDLE file = CreateFileA(path, access, sharing, 0, disposition, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        GetLastError();   // fetched and dropped: callers learn only that it failed
        return NO_FILE;
    }
    return reinterpret_cast<FileHandle>(file);
}

// Mode 1 shares nothing, so it fails while any other handle has the file open, and it keeps others
// out while held.
FileHandle openExisting(const char* path, int mode) {
    OUTSIDE_THE_IMAGE(FileHandle memory; if (openMemoryFile(path, mode == 1 || mode == 2, &memory)) return memory;)
    if (mode == 1) return openFile(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    if (mode == 2) return openFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    return openFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

FileHandle createAlways(const char* path) {
    OUTSIDE_THE_IMAGE(FileHandle memory; if (openMemoryFile(path, true, &memory)) return memory;)
    return openFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
}

// No memory-file check, so this never returns a memory handle. CREATE_NEW fails when the name
// exists.
FileHandle createNew(const char* path) { return openFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW); }

static HANDLE systemHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int readExact(FileHandle file, void* buffer, uint32_t count) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return readMemory(file, buffer, count) == count ? READ_OK : READ_FAILED;)
    DWORD got = 0;
    // At end of file, ReadFile succeeds with got 0, so the got != count test is what turns an end
    // of file into READ_FAILED.
    if (!ReadFile(systemHandle(file), buffer, count, &got, 0) || got != count) return READ_FAILED;
    return READ_OK;
}

uint32_t readSome(FileHandle file, void* buffer, uint32_t count) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return readMemory(file, buffer, count);)
    DWORD got = 0;
    // End of file is a successful call with got 0, so end and failure both return 0.
    if (!ReadFile(systemHandle(file), buffer, count, &got, 0)) return 0;
    return got;
}

int writeAll(FileHandle file, const void* buffer, uint32_t count) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return writeMemory(file, buffer, count);)
    DWORD written = 0;
    if (!WriteFile(systemHandle(file), buffer, count, &written, 0)) return WRITE_FAILED;
    return written == count ? 0 : WRITE_SHORT;
}

// SetFilePointer without a high part returns the low 32 bits, or 0xFFFFFFFF on failure.
uint32_t tellFile(FileHandle file) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return memoryPosition(file);)
    return SetFilePointer(systemHandle(file), 0, 0, FILE_CURRENT);
}

// Returns the new position, or SetFilePointer's failure value 0xFFFFFFFF.
uint32_t seekFileTo(FileHandle file, uint32_t offset) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return seekMemory(file, offset);)
    return SetFilePointer(systemHandle(file), static_cast<LONG>(offset), 0, FILE_BEGIN);
}

uint32_t seekFileBy(FileHandle file, int32_t distance) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return seekMemory(file, int64_t(memoryPosition(file)) + distance);)
    return SetFilePointer(systemHandle(file), distance, 0, FILE_CURRENT);
}

uint32_t fileSize(FileHandle file) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return memorySize(file);)
    DWORD saved = SetFilePointer(systemHandle(file), 0, 0, FILE_CURRENT);
    // Moving by 0 from the end returns the size.
    DWORD end = SetFilePointer(systemHandle(file), 0, 0, FILE_END);
    // Puts the position back, so finding the size leaves the file where it was.
    SetFilePointer(systemHandle(file), static_cast<LONG>(saved), 0, FILE_BEGIN);
    return end;
}

// FlushFileBuffers returns 0 on failure.
bool flushFile(FileHandle file) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return true;)
    return FlushFileBuffers(systemHandle(file)) != 0;
}

bool closeFile(FileHandle file) {
    OUTSIDE_THE_IMAGE(if (isMemoryHandle(file)) return closeMemory(file);)
    return CloseHandle(systemHandle(file)) != 0;
}

// Every allocation retries once after giving the heap's free memory back.
static bool allocate(uint32_t size, DWORD flags, void** buffer) {
    // Both raw allocators share this path and differ only in HEAP_ZERO_MEMORY. A second failure
    // leaves null in the out variable.
    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, flags, size);
    if (!block) {
        HeapCompact(heap, 0);
        block = HeapAlloc(heap, flags, size);
    }
    *buffer = block;
    return block != 0;
}

bool allocateBufferRaw(uint32_t size, void** buffer) { return allocate(size, 0, buffer); }
bool allocateZeroedRaw(uint32_t size, void** buffer) { return allocate(size, HEAP_ZERO_MEMORY, buffer); }

void releaseBufferRaw(void** buffer) {
    // HeapFree is called only for a non-null block.
    if (*buffer) HeapFree(GetProcessHeap(), 0, *buffer);
    *buffer = 0;
}
