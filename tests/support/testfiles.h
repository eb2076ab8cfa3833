// Files for native tests: a fresh folder per test, whole-file reads and writes.
#ifndef ZORVAT_TESTS_TESTFILES_H
#define ZORVAT_TESTS_TESTFILES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A new empty folder below the system's temporary folder, removed with its
// contents when the object goes.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Byte strings for fixtures: pieces joined, and a piece of one.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> pieces);
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t length);
std::vector<uint8_t> readFile(const std::string& path);

// Bytes that look like a program: runs of one value with scattered noise,
// the same for the same seed (so that versions made from it patch well).
std::vector<uint8_t> sampleProgram(uint32_t seed, size_t size);

// A BMP file image as the updater draws it: headers, colours colour-table
// entries (0: as many as the bit count implies), rows padded to 4 bytes,
// pixels filled with a pattern.
std::vector<uint8_t> bmpImage(int32_t width, int32_t height, uint16_t bits, uint32_t colours = 0);

// A Windows program of the updater image's kind in miniature: a PE header
// and one resource section with the rooms for the version information
// (type 16) and the manifest (type 24) that the builder fills. For builds
// that need no real image.
std::vector<uint8_t> minimalUpdaterImage(uint32_t versionRoom = 1104, uint32_t manifestRoom = 1280);

// Runs a shell command line; its exit code and what it printed (both
// streams together). Standard input is empty.
struct CommandRun {
    int exitCode;
    std::string output;
};
CommandRun runCommand(const std::string& command);

#endif
