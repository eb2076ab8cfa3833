/*
 * Provides file and data helpers for tests: a temporary folder that removes itself, whole-file
 * read and write that throw on failure, byte concatenation and slicing, and a shell-command runner
 * on POSIX. It also generates a BMP image, a minimal 32-bit PE image with resource room for two
 * types, and seeded bytes with long runs.
 */
#include "tests/support/testfiles.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempFolder::TempFolder() {
    static std::random_device seed;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // Names come from a random device, and create_directory returns false when the name already
    // exists. Up to 100 names are tried before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("zorvat-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate)) {
            path = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates any existing file; the stream state after the write tells whether it succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t length) {
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + length);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
#include <sys/wait.h>

#include <array>
#include <cstdio>

CommandRun runCommand(const std::string& command) {
    CommandRun result{-1, ""};
    // Standard error is merged into the output, and standard input comes from /dev/null so a
    // command cannot wait for input.
    FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk;
    while (size_t got = fread(chunk.data(), 1, chunk.size(), pipe)) result.output.append(chunk.data(), got);
    int status = pclose(pipe);
    // exitCode stays -1 when popen fails or the command did not exit normally.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
#endif

std::vector<uint8_t> bmpImage(int32_t width, int32_t height, uint16_t bits, uint32_t colours) {
    // The colour table has colours entries when given, else 2^bits entries for up to 8 bits, else
    // none.
    uint32_t tableEntries = colours ? colours : bits <= 8 ? 1u << bits : 0;
    // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
    // bytes.
    uint32_t rowBytes = (uint32_t(width) * bits + 31) / 32 * 4;
    // A negative height marks a top-down image; its absolute value counts the rows.
    uint32_t pixelBytes = rowBytes * uint32_t(height < 0 ? -height : height);
    // Pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per table
    // entry.
    uint32_t offset = 54 + 4 * tableEntries;
    std::vector<uint8_t> out(offset + pixelBytes, 0);
    auto put = [&out](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, uint32_t(out.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, uint32_t(width), 4);
    put(22, uint32_t(height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(34, pixelBytes, 4);
    put(46, colours, 4);
    // The palette is a grey ramp, and the pixel bytes follow i * 7.
    for (uint32_t i = 0; i < tableEntries; ++i) put(54 + 4 * i, i * 0x010101u, 4);
    for (uint32_t i = 0; i < pixelBytes; ++i) out[offset + i] = static_cast<uint8_t>(i * 7);
    return out;
}

std::vector<uint8_t> minimalUpdaterImage(uint32_t versionRoom, uint32_t manifestRoom) {
    enum { SIGNATURE = 0x40, OPTIONAL = SIGNATURE + 24, SECTIONS = OPTIONAL + 224, RAW = 0x200, ADDRESS = 0x1000 };
    // The resource tree: the root lists types 16 and 24; each type's
    // directory lists number 1, whose directory lists language 0, whose
    // entry is the data entry. Then the rooms.
    const uint32_t types[2] = {16, 24}, rooms[2] = {versionRoom, manifestRoom};
    // The tree is a 16-byte root header and two 8-byte entries, plus, per type, a 24-byte number
    // directory, a 24-byte language directory and a 16-byte data entry. That makes 160 bytes,
    // after which the two rooms follow back to back.
    const uint32_t tree = 16 + 2 * 8 + 2 * (24 + 24 + 16);
    uint32_t sectionSize = tree + versionRoom + manifestRoom;
    // The raw size rounds up to the file alignment of 0x200, so a 1660-byte section takes 2048.
    uint32_t rawSize = (sectionSize + 0x1FF) & ~0x1FFu;
    std::vector<uint8_t> out(RAW + rawSize, 0);
    auto put = [&out](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    out[0] = 'M';
    out[1] = 'Z';
    put(0x3C, SIGNATURE, 4);
    out[SIGNATURE] = 'P';
    out[SIGNATURE + 1] = 'E';
    put(SIGNATURE + 4, 0x14C, 2);    // i386
    put(SIGNATURE + 6, 1, 2);        // one section
    put(SIGNATURE + 20, 224, 2);     // optional header size
    put(SIGNATURE + 22, 0x102, 2);   // executable, 32-bit
    put(OPTIONAL, 0x10B, 2);
    put(OPTIONAL + 28, 0x400000, 4);                 // image base
    put(OPTIONAL + 32, ADDRESS, 4);                  // section alignment
    put(OPTIONAL + 36, 0x200, 4);                    // file alignment
    put(OPTIONAL + 56, ADDRESS + ((sectionSize + 0xFFF) & ~0xFFFu), 4);   // image size
    put(OPTIONAL + 60, RAW, 4);                      // headers size
    put(OPTIONAL + 68, 2, 2);                        // Windows GUI
    put(OPTIONAL + 92, 16, 4);                       // data directories
    put(OPTIONAL + 96 + 2 * 8, ADDRESS, 4);          // the resource table
    put(OPTIONAL + 96 + 2 * 8 + 4, sectionSize, 4);
    std::memcpy(out.data() + SECTIONS, ".rsrc", 5);
    put(SECTIONS + 8, sectionSize, 4);
    put(SECTIONS + 12, ADDRESS, 4);
    put(SECTIONS + 16, rawSize, 4);
    put(SECTIONS + 20, RAW, 4);
    put(SECTIONS + 36, 0x40000040, 4);               // initialised data, readable

    put(RAW + 14, 2, 2);   // the root: two numbered entries
    uint32_t data = tree;
    for (int t = 0; t < 2; ++t) {
        // Type 0's directories sit at 32, 56 and 80, and type 1's at 96, 120 and 144, filling the
        // 160-byte tree exactly.
        uint32_t names = 32 + t * 64, languages = names + 24, entry = languages + 24;
        put(RAW + 16 + t * 8, types[t], 4);
        // The high bit marks an offset to a subdirectory. The language entry below has none, so it
        // points at a data entry.
        put(RAW + 20 + t * 8, 0x80000000u | names, 4);
        put(RAW + names + 14, 1, 2);
        put(RAW + names + 16, 1, 4);
        put(RAW + names + 20, 0x80000000u | languages, 4);
        put(RAW + languages + 14, 1, 2);
        put(RAW + languages + 16, 0, 4);
        put(RAW + languages + 20, entry, 4);
        // The data entry holds the room's address in the image, ADDRESS plus its offset in the
        // section, and its size. data then moves past the room for the next type.
        put(RAW + entry, ADDRESS + data, 4);
        put(RAW + entry + 4, rooms[t], 4);
        data += rooms[t];
    }
    return out;
}

std::vector<uint8_t> sampleProgram(uint32_t seed, size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Most bytes are i / 64, giving runs of 64 equal bytes. Where bits 16 up of the state are
        // a multiple of 7, a varying byte from bits 8 up takes the place.
        data[i] = static_cast<uint8_t>((seed >> 16) % 7 == 0 ? seed >> 8 : i / 64);
    }
    return data;
}
