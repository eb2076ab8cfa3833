/*
 * Keeps a per-thread table of named byte blocks that the file calls answer in place of disk files,
 * plus the handles open on them. placeMemoryFiles installs the table and frees every handle.
 * openMemoryFile matches a path exactly and takes a free slot, whose handle counts down from
 * MEMORY_HANDLE_FIRST. The read, write, seek, size and close calls find that slot from the handle
 * and move a position kept per slot, so several handles can share one file, each with its own
 * position. A file whose capacity is 0 can only be read.
 */
#include "platform/memoryfiles.h"

#include <string.h>

namespace {

struct OpenMemoryFile {
    // A null file marks a free slot. position is the offset of the next read or write through that
    // handle.
    MemoryFile* file;   // null: the slot is free
    uint32_t position;
};

// thread_local gives each thread its own table and its own handles.
thread_local MemoryFile* placedFiles;
thread_local uint32_t placedCount;
thread_local OpenMemoryFile openFiles[MOST_MEMORY_HANDLES];

OpenMemoryFile* slotOf(FileHandle file) {
    if (!isMemoryHandle(file)) return 0;
    // Handle MEMORY_HANDLE_FIRST - i maps to slot i, so MEMORY_HANDLE_FIRST - 2 maps to
    // openFiles[2]. A freed slot gives null.
    OpenMemoryFile* slot = openFiles + (MEMORY_HANDLE_FIRST - file);
    return slot->file ? slot : 0;
}

}  // namespace

void placeMemoryFiles(MemoryFile* files, uint32_t count) {
    placedFiles = files;
    // A null table forces the count to 0, which turns memory files off.
    placedCount = files ? count : 0;
    for (OpenMemoryFile& slot : openFiles) slot.file = 0;
}

bool isMemoryHandle(FileHandle file) {
    return file <= MEMORY_HANDLE_FIRST && file > MEMORY_HANDLE_FIRST - MOST_MEMORY_HANDLES;
}

bool openMemoryFile(const char* path, bool writing, FileHandle* handle) {
    if (!placedCount || !path) return false;
    MemoryFile* found = 0;
    for (uint32_t i = 0; i < placedCount && !found; ++i)
        if (strcmp(placedFiles[i].name, path) == 0) found = placedFiles + i;
    if (!found) return false;
    *handle = NO_FILE;
    // Returns true with NO_FILE: the name is answered here, so the caller fails instead of going
    // to the disk. The same happens below when every slot is busy.
    if (writing && found->capacity == 0) return true;   // a file only read cannot be written
    for (int i = 0; i < MOST_MEMORY_HANDLES; ++i) {
        if (openFiles[i].file) continue;
        openFiles[i].file = found;
        openFiles[i].position = 0;
        // Every opening for writing empties the file, whichever open call asked.
        if (writing) found->size = 0;
        *handle = MEMORY_HANDLE_FIRST - i;
        break;
    }
    return true;
}

uint32_t readMemory(FileHandle file, void* buffer, uint32_t count) {
    OpenMemoryFile* slot = slotOf(file);
    if (!slot || slot->position >= slot->file->size) return 0;
    uint32_t left = slot->file->size - slot->position;
    if (count > left) count = left;
    memcpy(buffer, slot->file->bytes + slot->position, count);
    slot->position += count;
    return count;
}

int writeMemory(FileHandle file, const void* buffer, uint32_t count) {
    OpenMemoryFile* slot = slotOf(file);
    if (!slot || slot->file->capacity == 0) return WRITE_FAILED;
    MemoryFile* target = slot->file;
    uint64_t wanted = uint64_t(slot->position) + count;
    // grow is asked only when the write would pass capacity and its end fits in 32 bits. Whatever
    // still does not fit is cut: with capacity 8, position 6 and no grow, a 4-byte write puts 2
    // and returns WRITE_SHORT.
    if (wanted > target->capacity && wanted <= 0xFFFFFFFFu && target->grow)
        target->grow(target, static_cast<uint32_t>(wanted));
    uint32_t room = slot->position < target->capacity ? target->capacity - slot->position : 0;
    uint32_t written = count < room ? count : room;
    // A write past the end leaves zeros between, as a file's would.
    if (slot->position > target->size) memset(target->bytes + target->size, 0, slot->position - target->size);
    // memset first fills any gap between the old size and the position with zeros.
    memcpy(target->bytes + slot->position, buffer, written);
    slot->position += written;
    if (slot->position > target->size) target->size = slot->position;
    if (written == count) return 0;
    return written ? WRITE_SHORT : WRITE_FAILED;
}

uint32_t memoryPosition(FileHandle file) {
    OpenMemoryFile* slot = slotOf(file);
    // An unknown or freed handle gives 0xFFFFFFFF, the same value a failed seek returns.
    return slot ? slot->position : 0xFFFFFFFFu;
}

uint32_t seekMemory(FileHandle file, int64_t offset) {
    OpenMemoryFile* slot = slotOf(file);
    // A writable file can be sought up to its capacity, a read-only one up to its size. Anything
    // past that, or negative, returns 0xFFFFFFFF and keeps the position.
    uint64_t limit = slot ? (slot->file->capacity ? slot->file->capacity : slot->file->size) : 0;
    if (!slot || offset < 0 || static_cast<uint64_t>(offset) > limit) return 0xFFFFFFFFu;
    slot->position = static_cast<uint32_t>(offset);
    return slot->position;
}

uint32_t memorySize(FileHandle file) {
    OpenMemoryFile* slot = slotOf(file);
    return slot ? slot->file->size : 0xFFFFFFFFu;
}

bool closeMemory(FileHandle file) {
    OpenMemoryFile* slot = slotOf(file);
    if (!slot) return false;
    slot->file = 0;
    return true;
}
