// The patch script: applyPatch of the input as a patch item, over a fixed
// old file of 6000 bytes with preserved regions (one found by its pattern
// and carried over, one at a fixed offset), into a temporary file.
//
// Input: u8 setup (bits 0-1 the entry's regions: none, the pattern one,
// the fixed one, both; bit 2 the new size is unknown; bit 3 the item is
// split over part 0 and a volume file at the point the next u16 gives) |
// u32 new size | u16 split point | the patch item to the end.
#include <vector>

#include "platform/state.h"
#include "builder/write/cataloguewriter.h"
#include "builder/diff/patchwriter.h"
#include "builder/write/volumewriter.h"
#include "engine/catalogue.h"
#include "engine/patch.h"
#include "fuzz/support.h"
#include "package/volumes.h"

namespace {

const Bytes& oldFile() {
    static Bytes made = [] {
        Bytes bytes(6000);
        uint32_t seed = 7;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        const char key[] = "KEY:";
        std::copy(key, key + 4, bytes.begin() + 1000);
        return bytes;
    }();
    return made;
}

// The catalogue of one entry with the regions the setup chooses.
Bytes catalogueFor(uint8_t regions, uint32_t newSize) {
    EntryPlan plan;
    plan.relativePath = "file.bin";
    plan.newSize = newSize;
    if (regions & 1) plan.regions.push_back({24, NOT_FOUND, 1, Bytes{'K', 'E', 'Y', ':'}});
    if (regions & 2) plan.regions.push_back({100, 3000, 0, Bytes()});
    return writeCatalogue({plan});
}

Bytes partFile(const Bytes& bytes) { return volumeFile(bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    FuzzReader in{data, size};
    uint8_t setup = in.u8();
    uint32_t newSize = (setup & 4) ? NEW_SIZE_UNKNOWN : in.u32() % (1u << 20);
    if (setup & 4) in.u32();
    uint16_t split = in.u16();
    Bytes item = in.rest();

    Bytes first = item, second;
    if ((setup & 8) && split < item.size()) {
        first.assign(item.begin(), item.begin() + split);
        second.assign(item.begin() + split, item.end());
    }
    std::string package = writeFuzzFile("update.exe", partFile(first));
    if (!second.empty()) writeFuzzFile("update.D01", partFile(second));
    copyText(updater.modulePath, package.c_str(), PATH_CAPACITY);
    updater.payloadStart = 0;
    updater.payloadLength = updater.volumeRemaining = static_cast<uint32_t>(first.size());
    if (!openPayload()) return 0;

    Bytes catalogue = catalogueFor(setup & 3, newSize);
    FileEntry* entry = reinterpret_cast<FileEntry*>(catalogue.data() + 4);
    std::string oldPath = writeFuzzFile("old.bin", oldFile());
    std::string newPath = fuzzFolder() + "/new.$$A";
    copyText(updater.destPath, oldPath.c_str(), PATH_CAPACITY);
    copyText(updater.tempPath, newPath.c_str(), PATH_CAPACITY);
    FileHandle old = openExisting(oldPath.c_str(), 0);
    FileHandle temporary = createAlways(newPath.c_str());
    locateRegions(entry->regionCount, firstRegion(entry), old);
    applyPatch(entry, old, temporary, 0, 100);
    closeFile(old);
    closeFile(temporary);
    releasePatchBuffers();
    closePayload();
    return 0;
}
