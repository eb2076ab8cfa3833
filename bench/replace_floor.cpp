// The least a Windows program pays to replace files safely: for every file
// of NEW (a folder tree), the installed file of the same path under
// INSTALLED is read whole (what a patch reads), the new contents are
// written under a temporary name beside it, the installed file is renamed
// to a backup name, the temporary file renamed into its place, and the
// backup removed; a file not installed yet is written under its temporary
// name and renamed into place (its folders made first). No checksum, no journal, no flush, no window: only the
// file calls that keep the old file whole until the new one is complete.
// The new contents are read into memory before the clock starts, as an
// update holds them in its package.
//
// Under Wine every one of those calls is at least one round trip to its
// single-threaded server, so this is the floor of any update there, beside
// `xcopy` (which only writes).
//
// Usage: replace_floor INSTALLED NEW
// Prints: "<files> files replaced in <seconds> s", or a reason and exit 2.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct NewFile {
    std::string path;  // relative, backslashes
    std::string data;
};

bool readWhole(const std::string& path, std::string& data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr), got = 0;
    data.resize(size);
    bool ok = size == 0 || (ReadFile(h, &data[0], size, &got, nullptr) && got == size);
    CloseHandle(h);
    return ok;
}

bool collect(const std::string& root, const std::string& relative, std::vector<NewFile>& files) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((root + relative + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = collect(root, relative + name + "\\", files);
        } else {
            files.push_back({relative + name, {}});
            ok = readWhole(root + relative + name, files.back().data);
        }
    } while (ok && FindNextFileA(search, &found));
    FindClose(search);
    return ok;
}

bool replaceOne(const std::string& installed, const NewFile& file) {
    std::string target = installed + file.path, temporary = target + ".$$T", backup = target + ".$$B", old;
    bool present = readWhole(target, old);
    if (!present) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
        for (size_t slash = file.path.find('\\'); slash != std::string::npos; slash = file.path.find('\\', slash + 1))
            CreateDirectoryA((installed + file.path.substr(0, slash)).c_str(), nullptr);
    }
    HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    bool ok = file.data.empty() ||
              (WriteFile(h, file.data.data(), static_cast<DWORD>(file.data.size()), &wrote, nullptr) &&
               wrote == file.data.size());
    CloseHandle(h);
    if (!present) return ok && MoveFileA(temporary.c_str(), target.c_str());
    return ok && MoveFileA(target.c_str(), backup.c_str()) && MoveFileA(temporary.c_str(), target.c_str()) &&
           DeleteFileA(backup.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: replace_floor INSTALLED NEW\n");
        return 2;
    }
    std::string installed = std::string(argv[1]) + "\\", fresh = std::string(argv[2]) + "\\";
    std::vector<NewFile> files;
    if (!collect(fresh, "", files)) {
        std::printf("cannot read %s\n", argv[2]);
        return 2;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (const NewFile& file : files) {
        if (!replaceOne(installed, file)) {
            std::printf("cannot replace %s (error %lu)\n", file.path.c_str(), GetLastError());
            return 2;
        }
    }
    QueryPerformanceCounter(&end);
    std::printf("%u files replaced in %.2f s\n", static_cast<unsigned>(files.size()),
                double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    return 0;
}
