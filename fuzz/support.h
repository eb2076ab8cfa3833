// What every fuzz target shares: files backed by memory for readers that
// take a path or a handle, a reader over the input for targets that split
// it into fields, and the reset of every piece of program-wide state, so
// that each input runs from the same start and a finding replays alone.
//
// Files live in one folder per process below /dev/shm (memory-backed),
// or the system's temporary folder where there is none; it is removed when
// the process ends.
#ifndef ZORVAT_FUZZ_SUPPORT_H
#define ZORVAT_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The process's folder (POSIX form, no trailing slash).
const std::string& fuzzFolder();
// Writes bytes to name inside the folder; its POSIX path.
std::string writeFuzzFile(const std::string& name, const uint8_t* data, size_t size);
std::string writeFuzzFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFuzzFile(const std::string& path);
// Empties the folder (every file and subfolder in it).
void clearFuzzFolder();

// Sets back the updater's state, the loaded package, the patch buffers,
// the payload reader, the scripted interface's record, the injected faults
// and the platform table; closes the payload file if one is open.
void resetEverything();

// Takes fields off the front of the input; past its end every field is 0.
struct FuzzReader {
    const uint8_t* data;
    size_t size;
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // count bytes (fewer when the input ends first).
    std::vector<uint8_t> bytes(size_t count);
    std::vector<uint8_t> rest();
};

#endif
