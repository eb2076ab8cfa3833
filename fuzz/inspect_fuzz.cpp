// The builder's readers of update files: readPackage and the listing of
// `zorvat inspect`, on the input placed behind a 65536-byte image.
#include <sstream>
#include <stdexcept>

#include "builder/inspect.h"
#include "builder/packagereader.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(65536, 0);
    file.insert(file.end(), data, data + size);
    std::string path = writeFuzzFile("update.exe", file);
    try {
        readPackage(path);
    } catch (const std::runtime_error&) {
    }
    std::ostringstream out, err;
    inspectPackage(path, out, err);
    return 0;
}
