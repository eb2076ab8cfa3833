// Files that live in memory, for the builder: it checks every patch it
// writes by running the updater's own patch code, whose file calls
// (fileio.h) find these files by name instead of the disk's. Not part of
// the updater image.
//
// A thread names its memory files (placeMemoryFiles) and takes them away
// again (placeMemoryFiles(0, 0)); the names, the handles and their
// positions belong to that thread alone, so checks on several threads
// never meet. A file is read from its bytes, or written into them up to
// its capacity (which grow may raise): a write past it comes up short, as
// on a full disk. Handles of memory files are MEMORY_HANDLE_FIRST and below, values
// no system gives a file.
#ifndef ZORVAT_PLATFORM_MEMORYFILES_H
#define ZORVAT_PLATFORM_MEMORYFILES_H

#include <stdint.h>

#include "platform/fileio.h"

struct MemoryFile {
    const char* name;    // as the file calls are given it, compared exactly
    uint8_t* bytes;      // read from here, or written to
    uint32_t size;       // what it holds; a written file's grows with each write
    uint32_t capacity;   // how much may be written (0 for a file only read)
    // When set, called for room beyond the capacity: it may move bytes and
    // raise capacity to at least wanted, and says whether it did.
    bool (*grow)(MemoryFile* file, uint32_t wanted);
    void* owner;         // the grow function's own
};

const FileHandle MEMORY_HANDLE_FIRST = -4096;
enum { MOST_MEMORY_HANDLES = 8 };

// Names count files of this thread (none: count 0); they stay the
// caller's and must outlive their handles.
void placeMemoryFiles(MemoryFile* files, uint32_t count);

bool isMemoryHandle(FileHandle file);
// A handle of the memory file named path, positioned at its start; a file
// opened for writing starts empty. False when no memory file has that name.
bool openMemoryFile(const char* path, bool writing, FileHandle* handle);

uint32_t readMemory(FileHandle file, void* buffer, uint32_t count);
int writeMemory(FileHandle file, const void* buffer, uint32_t count);   // as writeAll
uint32_t memoryPosition(FileHandle file);
uint32_t seekMemory(FileHandle file, int64_t offset);   // 0xFFFFFFFF past either end
uint32_t memorySize(FileHandle file);
bool closeMemory(FileHandle file);

#endif
