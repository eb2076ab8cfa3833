/*
 * Gives the terminal interface a Windows side that speaks UTF-8 to the program and wide or
 * code-page text to the system. Arguments are rebuilt from the wide command line. setUpConsole
 * swaps the buffers of std::cout and std::cerr for ConsoleBuffers. These gather bytes, hold back
 * an unfinished UTF-8 sequence, and on each flush write the rest as wide text to a console, or as
 * code-page bytes with CR LF to a file or pipe. readTerminalLine reads wide characters from a
 * console, or code-page bytes otherwise, and returns UTF-8.
 */
#include "builder/terminal.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <streambuf>

#include "builder/host_win32.h"

namespace {

// Any stream number other than 0 or 1 is taken as standard error.
HANDLE standardHandle(int stream) {
    return GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only on a console handle, so a redirected file or pipe, a null handle
// and an invalid one all count as no console.
bool isConsole(HANDLE handle) {
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The bytes at the end of text that begin a UTF-8 sequence it does not
// finish: they wait for the next write, so a character is never split.
size_t unfinishedTail(const std::string& text) {
    // Example: text ending E2 82 gives 0x82 at back 1, a continuation byte, then lead 0xE2 at back
    // 2 with length 3 > 2, so 2 bytes wait; a finished sequence gives 0.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        unsigned char byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;   // a continuation byte: look further back
        size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// std::cout or std::cerr on Windows: UTF-8 in, what the handle behind the
// stream reads out (terminal.h).
class ConsoleBuffer : public std::streambuf {
public:
    // The put area is the whole 4096-byte buffer; overflow and sync empty it through flush.
    explicit ConsoleBuffer(int stream) : handle_(standardHandle(stream)) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override {
        // The buffer is emptied first so the put area has room for c; after flush it holds at most
        // three held-back bytes.
        if (!flush()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    // The held-back tail is copied to the start of the fresh put area, so it is written with the
    // bytes that finish it.
    bool flush() {
        std::string text(pbase(), pptr());
        size_t keep = unfinishedTail(text);
        std::string unfinished = text.substr(text.size() - keep);
        text.resize(text.size() - keep);
        setp(buffer_, buffer_ + sizeof buffer_);
        for (char c : unfinished) {
            *pptr() = c;
            pbump(1);
        }
        return write(text);
    }

    bool write(const std::string& text) {
        if (text.empty()) return true;
        // Not wideText: a stray byte is shown as U+FFFD rather than lost.
        int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
        // A console takes wide characters directly, in pieces of at most 8192, until all are
        // written; a write of none counts as failure.
        if (isConsole(handle_)) {
            for (size_t at = 0; at < wide.size();) {
                DWORD written = 0;
                DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
                if (!WriteConsoleW(handle_, wide.data() + at, piece, &written, nullptr) || written == 0) return false;
                at += written;
            }
            return true;
        }
        std::wstring lines;
        for (wchar_t c : wide) {
            if (c == L'\n') lines += L'\r';
            lines += c;
        }
        UINT codePage = GetConsoleOutputCP();
        // GetConsoleOutputCP gives 0 when the process has no console, and UTF-8 is used then.
        if (codePage == 0) codePage = CP_UTF8;
        int size = WideCharToMultiByte(codePage, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0, nullptr, nullptr);
        std::string bytes(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(codePage, 0, lines.data(), static_cast<int>(lines.size()), bytes.data(), size, nullptr, nullptr);
        // WriteFile may write fewer bytes than asked, so it is called again from where it stopped.
        for (size_t at = 0; at < bytes.size();) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) ||
                written == 0)
                return false;
            at += written;
        }
        return true;
    }

    HANDLE handle_;
    char buffer_[4096];
};

}  // namespace

std::vector<std::string> commandArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the wide command line cannot be split, the narrow argv is returned as it is.
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

void setUpConsole() {
    // Never freed: the streams are flushed once more after main returns.
    std::cout.rdbuf(new ConsoleBuffer(1));
    std::cerr.rdbuf(new ConsoleBuffer(2));
}

bool isTerminal(int stream) { return isConsole(standardHandle(stream)); }

bool readTerminalLine(std::string& line) {
    HANDLE input = standardHandle(0);
    std::wstring wide;
    if (isConsole(input)) {
        wchar_t c;
        DWORD got;
        for (;;) {
            // A failed or empty read ends input: false when no character came, otherwise the
            // partial line is returned.
            if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) {
                if (wide.empty()) return false;
                break;
            }
            if (c == L'\n') break;
            // CR is dropped, so a console's CR LF line end leaves nothing behind.
            if (c != L'\r') wide += c;
        }
    } else {
        std::string bytes;
        if (!std::getline(std::cin, bytes)) return false;
        // A CR left by a CR LF line end is removed before the bytes are converted from the
        // console's input code page.
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        UINT codePage = GetConsoleCP();
        if (codePage == 0) codePage = CP_UTF8;
        int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        wide.assign(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    }
    line = utf8FromWide(wide);
    return true;
}
