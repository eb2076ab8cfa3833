// The decompressor with each of its sinks. The first byte chooses the sink
// and the input form, the next four the capacity or output limit; the rest
// is the stream:
//   mode % 4 == 0  memory sink of that capacity (an exact buffer, so a
//                  write past it is reported), input read from the file
//   mode % 4 == 1  file sink with that output limit
//   mode % 4 == 2  memory sink, the stream read in the volume mode from a
//                  one-part payload with the packed length the capacity's
//                  upper half gives (the volume target covers many parts)
//   mode % 4 == 3  inflateToFile into NO_FILE (output discarded)
// A successful run is checked against a second run into a file: both
// sinks must give the same bytes.
#include <vector>

#include "platform/state.h"
#include "fuzz/support.h"
#include "package/inflater.h"
#include "package/volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    FuzzReader in{data, size};
    uint8_t mode = in.u8();
    uint32_t capacity = in.u32() % (1u << 20);
    std::vector<uint8_t> stream = in.rest();
    std::string path = writeFuzzFile("stream.bin", stream);
    FileHandle source = openExisting(path.c_str(), 0);
    if (source == NO_FILE) return 0;

    switch (mode % 4) {
    case 0: {
        std::vector<uint8_t> out(capacity ? capacity : 1);
        if (inflateToMemory(capacity ? out.data() : nullptr, capacity, source, 0)) {
            std::string outPath = fuzzFolder() + "/out.bin";
            FileHandle again = createAlways(outPath.c_str());
            seekFileTo(source, 0);
            if (!inflateToFile(again, source, 0, capacity)) __builtin_trap();
            closeFile(again);
            std::vector<uint8_t> written = readFuzzFile(outPath);
            if (written.size() > capacity ||
                !std::equal(written.begin(), written.end(), out.begin()))
                __builtin_trap();
        }
        break;
    }
    case 1: {
        std::string outPath = fuzzFolder() + "/out.bin";
        FileHandle out = createAlways(outPath.c_str());
        inflateToFile(out, source, 0, capacity);
        closeFile(out);
        if (readFuzzFile(outPath).size() > capacity) __builtin_trap();
        break;
    }
    case 2: {
        // A payload of one part: u32 length, then the stream.
        closeFile(source);
        std::vector<uint8_t> part;
        uint32_t length = static_cast<uint32_t>(stream.size());
        for (int i = 0; i < 4; ++i) part.push_back(static_cast<uint8_t>(length >> (8 * i)));
        part.insert(part.end(), stream.begin(), stream.end());
        std::string package = writeFuzzFile("update.exe", part);
        copyText(updater.modulePath, package.c_str(), PATH_CAPACITY);
        updater.payloadStart = 0;
        updater.payloadLength = updater.volumeRemaining = length;
        if (!openPayload()) return 0;
        uint32_t packed = (capacity >> 10) % (length + 2);
        std::vector<uint8_t> out((capacity & 0x3FF) + 1);
        inflateToMemory(out.data(), static_cast<uint32_t>(out.size()), updater.volumeHandle, packed);
        closePayload();
        return 0;
    }
    default:
        inflateToFile(NO_FILE, source, 0, capacity);
        break;
    }
    closeFile(source);
    return 0;
}
