// The builder on Windows: UTF-8 inside, wide calls outside, and the
// updater's code on the Win32 backend as the update runs it.
//
// Host paths are absolute with the \\?\ prefix (\\?\UNC\ for a share): the
// wide calls then take paths of up to 32767 characters and every name as
// it stands, where the plain form stops at 260. GetFullPathNameW makes a
// path absolute first (drive letters, forward slashes, "." and "..",
// relative to the current folder), since the prefixed form is taken
// literally.
//
// Links: a reparse point that leads elsewhere (a symbolic link or a
// junction) is told from a file or folder by where it leads: an entry
// whose final path (GetFinalPathNameByHandleW) is not its own is a link.
// That also catches what the reparse attribute does not say, such as a
// Unix symbolic link to a file that Wine shows as a plain file. Every
// entry is opened for it, and asked whether it is a disk file at all (Wine
// lists a named pipe as a file, whose reading would wait for ever); its
// attributes come from the listing (GetFileInformationByHandle asks the
// volume too, which costs Wine a millisecond a file).
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600   // GetFinalPathNameByHandleW, FindExInfoBasic
#include <windows.h>

#include <stdexcept>

#include "builder/host.h"
#include "builder/host_win32.h"
#include "builder/look/codepage.h"
#include "platform/platform_win32.h"

namespace fs = std::filesystem;

namespace {

const wchar_t LONG_PREFIX[] = L"\\\\?\\";
const wchar_t UNC_PREFIX[] = L"\\\\?\\UNC\\";
const wchar_t DEVICE_PREFIX[] = L"\\\\.\\";

bool startsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

// The system's words for an error code, as UTF-8.
std::string systemMessage(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()).message(); }

// A wide path without the \\?\ prefix, as people write it.
std::wstring plainForm(const std::wstring& path) {
    if (startsWith(path, UNC_PREFIX)) return L"\\\\" + path.substr(8);
    if (startsWith(path, LONG_PREFIX)) return path.substr(4);
    return path;
}

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// A handle for asking about a file or folder (not for reading it); what a
// link leads to, not the link.
HANDLE openForQuestions(const fs::path& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct Handle {
    HANDLE value;
    explicit Handle(HANDLE handle) : value(handle) {}
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE && value) CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return value != INVALID_HANDLE_VALUE && value; }
};

// The handle's path after every link, in \\?\ form; empty when the system
// cannot tell.
std::wstring finalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return L"";
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

bool sameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The path with as much of it as exists in its short (8.3) form, which is
// plain ASCII where the file system makes short names; empty when none of
// it does.
std::wstring shortForm(const fs::path& path) {
    fs::path rest;
    for (fs::path at = path;; at = at.parent_path()) {
        DWORD length = GetShortPathNameW(at.c_str(), nullptr, 0);
        if (length) {
            std::wstring shortened(length, L'\0');
            length = GetShortPathNameW(at.c_str(), shortened.data(), length);
            shortened.resize(length);
            return (fs::path(shortened) / rest).wstring();
        }
        if (!at.has_relative_path() || at.parent_path() == at) return L"";
        rest = rest.empty() ? at.filename() : at.filename() / rest;
    }
}

}  // namespace

Utf8Check checkUtf8(const std::string& text) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    for (size_t i = 0; i < size;) {
        unsigned char lead = bytes[i];
        size_t length;
        unsigned lowest;   // the smallest second byte (no overlong forms, no surrogates)
        unsigned highest;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, lowest = 0x80, highest = 0xBF;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, lowest = lead == 0xE0 ? 0xA0 : 0x80, highest = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, lowest = lead == 0xF0 ? 0x90 : 0x80, highest = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return Utf8Check::INVALID;
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= size) return Utf8Check::CUT_SHORT;
            unsigned byte = bytes[i + k];
            if (k == 1 ? byte < lowest || byte > highest : byte < 0x80 || byte > 0xBF) return Utf8Check::INVALID;
        }
        i += length;
    }
    return Utf8Check::VALID;
}

std::wstring wideText(const std::string& utf8) {
    if (utf8.empty()) return L"";
    if (checkUtf8(utf8) != Utf8Check::VALID) throw std::runtime_error("the text \"" + utf8 + "\" is not UTF-8");
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return "";
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool narrowText(const std::wstring& wide, unsigned codePage, std::string& out) {
    out.clear();
    if (wide.empty()) return true;
    if (codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8)) {   // takes no replacement flags
        out = utf8FromWide(wide);
        return true;
    }
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    out.resize(static_cast<size_t>(length));
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), length,
                        nullptr, &usedDefault);
    // Read back: a character the code page holds comes back as itself.
    int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out.data(), length, nullptr, 0);
    std::wstring again(static_cast<size_t>(back > 0 ? back : 0), L'\0');
    if (back > 0) MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out.data(), length, again.data(), back);
    return !usedDefault && again == wide;
}

fs::path hostPath(const std::string& utf8) {
    if (utf8.empty()) return fs::path();
    std::wstring wide = wideText(utf8);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (startsWith(wide, LONG_PREFIX) || startsWith(wide, DEVICE_PREFIX)) return fs::path(wide);
    std::wstring full = fullPath(wide);
    if (startsWith(full, LONG_PREFIX) || startsWith(full, DEVICE_PREFIX)) return fs::path(full);   // NUL, CON, ...
    if (startsWith(full, L"\\\\")) return fs::path(UNC_PREFIX + full.substr(2));
    return fs::path(LONG_PREFIX + full);
}

std::string shownPath(const fs::path& path) { return utf8FromWide(plainForm(path.wstring())); }

fs::path canonicalPath(const fs::path& path, std::error_code& error) {
    error.clear();
    Handle handle(openForQuestions(path));
    std::wstring final = handle.valid() ? finalPath(handle.value) : L"";
    if (!final.empty()) return fs::path(final);
    DWORD code = GetLastError();
    // Wine tells no final path past 260 characters (ERROR_MORE_DATA
    // whatever the buffer): the path, which exists, is where it is.
    if (handle.valid() && code == ERROR_MORE_DATA) return hostPath(shownPath(path));
    error = std::error_code(static_cast<int>(code ? code : ERROR_PATH_NOT_FOUND), std::system_category());
    return fs::path();
}

fs::path resolvedPath(const fs::path& path) {
    fs::path rest;
    for (fs::path at = path;; at = at.parent_path()) {
        std::error_code error;
        fs::path place = canonicalPath(at, error);
        if (!error) return rest.empty() ? place : (place / rest).lexically_normal();
        if (!at.has_relative_path() || at.parent_path() == at) return path;
        rest = rest.empty() ? at.filename() : at.filename() / rest;
    }
}

bool sameExistingFile(const fs::path& a, const fs::path& b) {
    Handle first(openForQuestions(a)), second(openForQuestions(b));
    BY_HANDLE_FILE_INFORMATION one, other;
    return first.valid() && second.valid() && GetFileInformationByHandle(first.value, &one) &&
           GetFileInformationByHandle(second.value, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

std::vector<FolderEntry> folderEntries(const fs::path& folder) {
    std::error_code error;
    std::wstring where = canonicalPath(folder, error).wstring();
    if (error) throw std::runtime_error("cannot read the folder " + shownPath(folder) + ": " + error.message());
    if (!where.empty() && where.back() != L'\\') where += L'\\';
    std::wstring base = folder.wstring();
    if (!base.empty() && base.back() != L'\\') base += L'\\';

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot read the folder " + shownPath(folder) + ": " + systemMessage(GetLastError()));
    std::vector<FolderEntry> entries;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.name = utf8FromWide(name);
        entry.path = fs::path(base + name);
        Handle handle(openForQuestions(entry.path));
        if (!handle.valid()) {
            DWORD code = GetLastError();
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                entry.isLink = true;
                entry.linkText = "a place that cannot be opened";
                entry.nowhere = systemMessage(code);
            } else {
                entry.unreadable = systemMessage(code);
            }
            entries.push_back(entry);
            continue;
        }
        std::wstring final = finalPath(handle.value);
        DWORD attributes = found.dwFileAttributes;
        if (!final.empty() && !sameTextIgnoringCase(final, where + name)) {
            entry.isLink = true;
            entry.target = fs::path(final);
            entry.linkText = shownPath(entry.target);
            // What it leads to is a file or a folder: the handle's, not
            // the listing's, which describes the link.
            FILE_BASIC_INFO basic;
            if (!GetFileInformationByHandleEx(handle.value, FileBasicInfo, &basic, sizeof basic)) {
                entry.unreadable = systemMessage(GetLastError());
                entries.push_back(entry);
                continue;
            }
            attributes = basic.FileAttributes;
        }
        if (GetFileType(handle.value) != FILE_TYPE_DISK) entry.otherKind = "a named pipe or a device";
        else entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::FOLDER : EntryKind::FILE;
        entries.push_back(entry);
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES)
        throw std::runtime_error("cannot read the folder " + shownPath(folder) + ": " + systemMessage(code));
    return entries;
}

uint64_t lastWriteTime(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw std::runtime_error("cannot read " + shownPath(path) + ": " + systemMessage(GetLastError()));
    return uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

fs::path newFileBeside(const fs::path& path) {
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        wchar_t suffix[64];
        wsprintfW(suffix, L".%lu-%lu.part", GetCurrentProcessId(),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)));
        fs::path name = path;
        name += suffix;
        HANDLE made = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            CloseHandle(made);
            return name;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return fs::path();
    }
    return fs::path();
}

fs::path makePrivateFolder(const std::string& prefix) {
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("cannot find the temporary folder");
    fs::path base = hostPath(utf8FromWide(temporary));
    // A name no other process takes: this process's number and a counter,
    // the next one when a folder of that name is left from another run.
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        wchar_t name[64];
        wsprintfW(name, L"-%lx-%lx", GetCurrentProcessId(), static_cast<unsigned long>(InterlockedIncrement(&counter)));
        fs::path folder = base / (wideText(prefix) + name);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make a temporary folder in " + shownPath(base) + ": " +
                                     systemMessage(GetLastError()));
    }
    throw std::runtime_error("cannot make a temporary folder in " + shownPath(base));
}

fs::path programFolder() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return hostPath(utf8FromWide(self)).parent_path();
}

std::string updaterPath(const std::string& utf8) {
    fs::path host = hostPath(utf8);
    auto trimmed = [](std::wstring path) {
        path = plainForm(path);
        while (path.size() > 3 && path.back() == L'\\') path.pop_back();
        return path;
    };
    std::string narrow;
    if (!narrowText(trimmed(host.wstring()), CP_ACP, narrow)) {
        std::wstring shortened = shortForm(host);
        if (shortened.empty() || !narrowText(trimmed(shortened), CP_ACP, narrow))
            throw std::runtime_error(utf8 + ": the updater's code takes paths in this Windows' ANSI code page " +
                                     std::to_string(GetACP()) +
                                     ", which cannot write this one, and the file system gives it no short name");
    }
    if (narrow.size() > 259) throw std::runtime_error(utf8 + " is longer than the updater's paths allow (259 bytes)");
    return narrow;
}

std::string updaterText(const std::string& text) { return utf8Text(text, GetACP()); }

uint32_t pathWalkCodePage() { return leadByteCodePage ? leadByteCodePage : GetACP(); }

void setPathWalkCodePage(uint32_t codePage) { leadByteCodePage = codePage; }

uint32_t systemCodePage() { return GetACP(); }

void convertUpdaterNames(bool) {}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted when it holds a blank, a tab or a quote or is empty; a quote is
// escaped with a backslash, and the backslashes before a quote (or before
// the closing one) are doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') ++i, ++backslashes;
        if (i == argument.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        out += argument[i];
    }
    return out + L"\"";
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, const fs::path& folder, const std::string&) {
    ProgramRun run{-1, ""};
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        run.said = "cannot make a pipe: " + systemMessage(GetLastError());
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring line;
    for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + quoted(wideText(argument));
    // The program's own path and the folder in their plain form: a
    // program's current folder cannot be a \\?\ path.
    std::wstring program = plainForm(hostPath(arguments[0]).wstring());
    std::wstring current = plainForm(folder.wstring());
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  current.c_str(), &startup, &process);
    DWORD startFailure = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!started) {
        CloseHandle(readEnd);
        run.said = "cannot start " + arguments[0] + ": " + systemMessage(startFailure);
        return run;
    }
    char buffer[512];
    DWORD got;
    std::string said;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) said.append(buffer, got);
    CloseHandle(readEnd);
    run.said = utf8Text(said, GetACP());   // what a narrow program writes is in the ANSI code page
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code;
    if (GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

std::string findProgram(const std::vector<std::string>& names, const std::string& searchPath) {
    for (const std::string& name : names) {
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(';', start);
            if (end == std::string::npos) end = searchPath.size();
            std::string folder = searchPath.substr(start, end - start);
            start = end + 1;
            if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
            if (folder.empty()) continue;   // never the current folder: a program left there is not the one meant
            std::string candidate = folder + (folder.back() == '\\' ? "" : "\\") + name;
            DWORD attributes = GetFileAttributesW(hostPath(candidate).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        }
    }
    return "";
}

std::string environmentText(const char* name) {
    std::wstring wideName = wideText(name);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length == 0) return "";
    std::wstring value(length, L'\0');
    length = GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
    value.resize(length);
    return utf8FromWide(value);
}
