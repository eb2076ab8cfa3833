// The payload reader across volume files, with the layout the input
// chooses: how many volume files follow part 0, each one's length field
// and the bytes that really follow it (shorter, longer or equal), which
// files are missing, which appear or are swapped for a shorter one when the
// disk prompt comes, a length field cut short, and whether the program is
// the temporary copy that asks for disks (with the user's answers). Then a
// list of reads runs against that payload: seekPayload, readPayload, the
// decompressor's volume mode and readPatchStream.
//
// Input: u8 layout (bits 0-1 volume count, bit 2 asks for disks) | u8
// answers (2 bits each, from the last bit pair: OK, Cancel, Yes, No) |
// part 0 | each volume | operations to the end.
// A part: u8 flags (bit 0 missing, bit 1 appears at the prompt, bit 2
// replaced by its first half at the prompt, bit 3 length field of 2 bytes)
// | u16 stated length | u16 bytes present | those bytes.
// An operation: u8 kind | u16 argument.
#include <vector>

#include "platform/state.h"
#include "platform/userinterface.h"
#include "builder/write/volumewriter.h"
#include "engine/patch.h"
#include "fuzz/support.h"
#include "package/inflater.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"

namespace {

struct Part {
    uint8_t flags;
    std::vector<uint8_t> file;   // length field and bytes, as written
    std::string path;
};

Part readPart(FuzzReader& in) {
    Part part;
    part.flags = in.u8();
    uint16_t stated = in.u16();
    std::vector<uint8_t> bytes = in.bytes(in.u16());
    for (int i = 0; i < 4; ++i) part.file.push_back(i < 2 ? static_cast<uint8_t>(stated >> (8 * i)) : 0);
    if (part.flags & 8) part.file.resize(2);
    else part.file.insert(part.file.end(), bytes.begin(), bytes.end());
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    FuzzReader in{data, size};
    uint8_t layout = in.u8();
    uint8_t answers = in.u8();
    std::vector<Part> parts;
    for (uint32_t k = 0; k <= uint32_t(layout & 3); ++k) parts.push_back(readPart(in));

    // Part 0 is the package file's payload record, whatever its flags say.
    std::string package = writeFuzzFile("update.exe", parts[0].file);
    for (uint32_t k = 1; k < parts.size(); ++k) {
        parts[k].path = volumeFileName(package, k);
        if (!(parts[k].flags & 3)) writeFuzzFile(parts[k].path.substr(fuzzFolder().size() + 1), parts[k].file);
    }
    // The disk prompt: volumes that come with the disk appear, and ones
    // swapped for another disk turn shorter.
    scriptedUi.onMessage = [&parts] {
        for (uint32_t k = 1; k < parts.size(); ++k) {
            const std::string name = parts[k].path.substr(fuzzFolder().size() + 1);
            if (parts[k].flags & 2) writeFuzzFile(name, parts[k].file);
            else if (parts[k].flags & 4)
                writeFuzzFile(name, std::vector<uint8_t>(parts[k].file.begin(),
                                                          parts[k].file.begin() + parts[k].file.size() / 2));
        }
    };
    static const int answerOf[4] = {ANSWER_OK, ANSWER_CANCEL, ANSWER_YES, ANSWER_NO};
    for (int i = 0; i < 4; ++i) scriptedUi.answers.push_back(answerOf[(answers >> (2 * i)) & 3]);
    // Then the user gives up: Cancel at the prompt, Yes to stopping. (A
    // user who keeps pressing OK with no disk keeps the prompt up.)
    for (int i = 0; i < 4; ++i) {
        scriptedUi.answers.push_back(ANSWER_CANCEL);
        scriptedUi.answers.push_back(ANSWER_YES);
    }

    copyText(updater.modulePath, package.c_str(), PATH_CAPACITY);
    updater.deleteSelf = (layout & 4) ? 1 : 0;
    updater.payloadStart = 0;
    uint32_t stated = parts[0].file.size() >= 4 ? parts[0].file[0] | parts[0].file[1] << 8 : 0;
    updater.payloadLength = updater.volumeRemaining = stated;
    if (parts[0].file.size() < 4 || !openPayload()) return 0;

    std::vector<uint8_t> buffer(65536);
    for (int operation = 0; operation < 16 && in.size; ++operation) {
        uint8_t kind = in.u8();
        uint16_t argument = in.u16();
        switch (kind % 4) {
        case 0:
            seekPayload(argument);
            break;
        case 1: {
            uint32_t got = 0;
            readPayload(updater.volumeHandle, buffer.data(), argument, &got);
            if (got > argument) __builtin_trap();
            break;
        }
        case 2:
            inflateToMemory(buffer.data(), static_cast<uint32_t>(buffer.size()), updater.volumeHandle,
                            argument ? argument : 1);
            break;
        default: {
            uint8_t* stream = nullptr;
            uint32_t length = 0;
            updater.resultMessage = 0;
            if (readPatchStream(&stream, &length, argument) == 0 && stream) {
                volatile uint8_t last = stream[length - 1];
                (void)last;
            }
            if (stream) releaseBuffer(stream);
            break;
        }
        }
        if (updater.pageResult == PAGE_CANCEL) break;   // the user gave up: the wizard stops reading
    }
    closePayload();
    return 0;
}
