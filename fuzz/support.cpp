/*
 * Creates one scratch folder per process with mkdtemp, below /dev/shm when that exists or the
 * system temporary folder otherwise, and registers its removal with atexit when it is first made.
 * The file helpers write, read and empty files in that folder. resetEverything closes an open
 * volume handle, frees the patch buffers and package, resets each state table, and changes back to
 * the folder the process started in. FuzzReader hands out fields from the front of the input.
 */
#include "fuzz/support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform_posix.h"
#include "platform/state.h"
#include "engine/patch.h"
#include "package/loader.h"
#include "package/volumes.h"
#include "tests/support/scripted_ui.h"

namespace fs = std::filesystem;

static void removeFolder() {
    std::error_code ignored;
    fs::remove_all(fuzzFolder(), ignored);
}

const std::string& fuzzFolder() {
    // Never destroyed: removeFolder runs at exit, after static objects go.
    static const std::string& folder = *new std::string([] {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/zorvat-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable,
        // zero-terminated buffer; without the folder no target can run, so failure aborts.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) abort();
        atexit(removeFolder);
        return std::string(name.data());
    }());
    return folder;
}

std::string writeFuzzFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = fuzzFolder() + "/" + name;
    // Names with folders, such as "App/sub/d.dat", get their parent folders made first, so targets
    // can lay out a tree by name alone.
    fs::create_directories(fs::path(path).parent_path());
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    // An empty input still leaves an empty file at the path.
    if (size) fwrite(data, 1, size, file);
    fclose(file);
    return path;
}

std::string writeFuzzFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return writeFuzzFile(name, bytes.data(), bytes.size());
}

std::vector<uint8_t> readFuzzFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t piece[65536];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    fclose(file);
    return bytes;
}

void clearFuzzFolder() {
    for (const auto& item : fs::directory_iterator(fuzzFolder())) {
        std::error_code ignored;
        // Owner permissions are added before removal, so that a folder a run left unreadable can
        // still be emptied; errors are ignored so one entry cannot stop the rest.
        fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(item.path(), ignored);
    }
}

// The folder the process started in: libFuzzer reads its corpus by paths
// that may be relative to it.
static const std::string& startFolder() {
    static const std::string& folder = *new std::string(fs::current_path().string());
    return folder;
}

void resetEverything() {
    static bool started = false;   // before the first reset the state is all zeros, handle 0 included
    if (started && updater.volumeHandle != NO_FILE) closeFile(updater.volumeHandle);
    started = true;
    releasePatchBuffers();
    releasePackage();
    resetUpdaterState();
    resetScriptedUi();
    payloadReader = readPayload;
    posixFaults = PosixFaults();
    posixSystem = PosixSystem();
    // The engine enters the folders it creates; a later run must not
    // depend on where an earlier one ended.
    if (chdir(startFolder().c_str()) != 0) abort();
}

uint8_t FuzzReader::u8() {
    if (!size) return 0;
    --size;
    return *data++;
}

uint16_t FuzzReader::u16() { return static_cast<uint16_t>(u8() | u8() << 8); }

uint32_t FuzzReader::u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }

std::vector<uint8_t> FuzzReader::bytes(size_t count) {
    // Asking for 10 bytes with 3 left gives those 3 and leaves the reader empty, so each later
    // field reads as 0.
    if (count > size) count = size;
    std::vector<uint8_t> taken(data, data + count);
    data += count;
    size -= count;
    return taken;
}

std::vector<uint8_t> FuzzReader::rest() { return bytes(size); }
