#include "builder/diff/patchwriter.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/fileio.h"
#include "platform/memoryfiles.h"
#include "platform/state.h"
#include "builder/compress/compressor.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "package/volumes.h"

namespace {

void fail(const std::string& what) { throw std::runtime_error("patch: " + what); }

void appendLengthField(Bytes& out, uint32_t value, bool wide) {
    if (wide)
        appendU32(out, value);
    else
        appendU16(out, value);
}

// Restores the updater's state, the decompressor's reader and the patch
// buffers, and takes the memory files away, however applyPatchItem ends.
struct UpdaterSnapshot {
    UpdaterState saved = updater;
    PayloadReadFunction savedReader = payloadReader;
    ~UpdaterSnapshot() {
        releasePatchBuffers();
        updater = saved;
        payloadReader = savedReader;
        placeMemoryFiles(nullptr, 0);
    }
};

// Room for a new file of unknown size: doubled as it is written.
bool growNewFile(MemoryFile* file, uint32_t wanted) {
    Bytes& bytes = *static_cast<Bytes*>(file->owner);
    size_t size = bytes.size();
    while (size < wanted) size = std::min<size_t>(size * 2, 0xFFFFFFFFu);
    bytes.resize(size);
    file->bytes = bytes.data();
    file->capacity = static_cast<uint32_t>(size);
    return true;
}

}  // namespace

Bytes writePatchStream(const Bytes& data, int level) {
    if (data.size() > 0xFFFFFFFFu) fail("a stream of 4 GiB or more");
    uint32_t length = static_cast<uint32_t>(data.size());
    uint8_t lengthFlag = length > 0xFFFF ? STREAM_LONG_LENGTH : 0;

    Bytes raw{lengthFlag};
    appendLengthField(raw, length, lengthFlag != 0);
    raw.insert(raw.end(), data.begin(), data.end());
    if (level == 0 || length == 0) return raw;

    Bytes packed = compressStream(data, level);
    if (packed.size() > 0xFFFFFFFFu) return raw;
    uint8_t packedFlag = packed.size() > 0xFFFF ? STREAM_LONG_PACKED : 0;
    Bytes compressed{static_cast<uint8_t>(STREAM_COMPRESSED | lengthFlag | packedFlag)};
    appendLengthField(compressed, length, lengthFlag != 0);
    appendLengthField(compressed, static_cast<uint32_t>(packed.size()), packedFlag != 0);
    compressed.insert(compressed.end(), packed.begin(), packed.end());
    return compressed.size() < raw.size() ? compressed : raw;
}

Bytes writePatchItem(const Bytes& script, const Bytes& insertData, int level) {
    Bytes item = writePatchStream(script, level);
    Bytes inserts = writePatchStream(insertData, level);
    item.insert(item.end(), inserts.begin(), inserts.end());
    return item;
}

// The updater's patch code works on the one program-wide state, so the
// builder's threads take turns to run it.
static std::mutex updaterInUse;

Bytes applyPatchItem(const Bytes& oldFile, const Bytes& item, const std::vector<RegionPlan>& regions,
                     uint32_t newSize) {
    if (item.size() > 0xFFFFFFFFu - 4) fail("an item of 4 GiB or more");
    if (oldFile.size() > 0xFFFFFFFFu) fail("an old file of 4 GiB or more");
    std::lock_guard<std::mutex> turn(updaterInUse);
    UpdaterSnapshot snapshot;

    // The item as part 0 of a payload that starts at file offset 0, the old
    // file, and room for the new one plus a byte, so that an item making
    // more than newSize bytes is seen: three memory files that the
    // updater's file calls open by these names, never the disk's.
    Bytes part;
    appendU32(part, static_cast<uint32_t>(item.size()));
    part.insert(part.end(), item.begin(), item.end());
    Bytes oldBytes = oldFile;
    Bytes newBytes(newSize == NEW_SIZE_UNKNOWN ? size_t(65536) : size_t(newSize) + 1);
    MemoryFile files[] = {
        {"<memory>\\item.exe", part.data(), static_cast<uint32_t>(part.size()), 0, nullptr, nullptr},
        {"<memory>\\old", oldBytes.data(), static_cast<uint32_t>(oldBytes.size()), 0, nullptr, nullptr},
        {"<memory>\\new", newBytes.data(), 0, static_cast<uint32_t>(newBytes.size()),
         newSize == NEW_SIZE_UNKNOWN ? growNewFile : nullptr, &newBytes},
    };
    placeMemoryFiles(files, 3);

    EntryPlan plan;
    plan.relativePath = "patched";
    plan.regions = regions;
    plan.newSize = newSize;
    Bytes catalogue = writeCatalogue({plan});
    FileEntry* entry = reinterpret_cast<FileEntry*>(catalogue.data() + 4);

    resetUpdaterState();
    payloadReader = readPayload;
    copyText(updater.modulePath, files[0].name, PATH_CAPACITY);
    copyText(updater.destPath, files[1].name, PATH_CAPACITY);
    copyText(updater.tempPath, files[2].name, PATH_CAPACITY);
    updater.payloadStart = 0;
    updater.payloadLength = updater.volumeRemaining = static_cast<uint32_t>(item.size());
    updater.partOffset = 0;
    if (!openPayload()) fail("cannot open the item in memory");

    FileHandle old = openExisting(updater.destPath, 0);
    FileHandle out = createAlways(updater.tempPath);
    if (old != NO_FILE && out != NO_FILE) {
        locateRegions(entry->regionCount, firstRegion(entry), old);
        applyPatch(entry, old, out, 0, 0);
    } else {
        updater.resultMessage = -1;
    }
    if (old != NO_FILE) closeFile(old);
    if (out != NO_FILE) closeFile(out);
    if (updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
    updater.volumeHandle = NO_FILE;

    if (updater.resultMessage == -1) fail("cannot open the files in memory");
    if (updater.resultMessage != 0)
        fail("the updater rejects the item with message " + std::to_string(updater.resultMessage) + " (" +
             updater.messageArg + ")");
    newBytes.resize(files[2].size);
    return newBytes;
}
