#include "builder/write/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "builder/host.h"

Bytes readWholeFile(const std::string& path) {
    std::ifstream in(hostPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Read in one piece at the size the file has, so that a large file
    // takes its size in memory and not up to twice that; a file that
    // changes meanwhile is read to its end all the same.
    Bytes bytes;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    in.clear();
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeWholeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::path target = hostPath(path);
    // A name of its own beside the target, made for this write: a fixed
    // name (NAME.part) would write over a file of the vendor's that has it.
    std::filesystem::path temporary = newFileBeside(target);
    if (temporary.empty()) throw std::runtime_error("cannot write " + path);
    std::error_code ignored;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error("cannot write " + path);
    }
}
