// The builder's project file parser: the input is a project file, read
// with every key checked; a mistake must come back as the parser's error
// (std::runtime_error naming the line), never as a crash. The glob matcher
// the rules use runs on the first line of the input against the rest.
#include <stdexcept>
#include <string>

#include "builder/write/project.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = writeFuzzFile("project.toml", data, size);
    try {
        readProject(path);
    } catch (const std::runtime_error&) {
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t newline = text.find('\n');
    if (newline != std::string::npos && newline < 64 && size - newline < 256)
        globMatches(text.substr(0, newline), text.substr(newline + 1));
    return 0;
}
