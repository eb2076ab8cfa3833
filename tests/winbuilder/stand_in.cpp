// A stand-in for the programs zorvat.exe starts, which do not run on this
// machine (Windows builds of windres and of the SDK's rc.exe): what it is
// depends on the name it is started by.
//
//   windres.exe, rc.exe  takes exactly the command line zorvat.exe gives
//       that compiler (builder/look/rescompiler_win32.cpp) and checks what
//       the compiler would rely on: the script copy in the current folder,
//       byte for byte the vendor's script (ZORVAT_STAND_IN_SCRIPT); the
//       include folder a plain name that leads to the script's folder,
//       where every #include "..." of the script is found. It then writes
//       the resources the real compiler made of the same script on Linux
//       (ZORVAT_STAND_IN_RES) under the output name. A script with an
//       #error line fails as a compiler does, naming the script and line.
//   echoargs.exe  prints its current folder, then each argument as it
//       arrived, one a line, as the hexadecimal of their UTF-8 (so that no
//       code page comes between).
//
// Any other command line is refused with exit code 2, so a change in what
// zorvat.exe gives either compiler fails the tests.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[2048];
    DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length && length < 2048 ? std::wstring(value, length) : L"";
}

std::string readAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string("\x01missing");
}

int refuse(const std::string& why) {
    std::printf("stand-in: %s\n", why.c_str());
    return 2;
}

bool isPlain(const std::wstring& path) {
    for (wchar_t c : path)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || wcschr(L"\\:._-~+", c)))
            return false;
    return !path.empty();
}

// What the compiler would do with the script, given the include folder.
int compile(const std::wstring& includes, const std::wstring& script, const std::wstring& output) {
    if (!isPlain(includes)) return refuse("the include folder " + utf8(includes) + " is not a plain name");
    if (script.find(L'\\') != std::wstring::npos || script.find(L':') != std::wstring::npos)
        return refuse("the script is not named relative to the current folder: " + utf8(script));
    std::string source = readAll(script);
    if (source != readAll(environment(L"ZORVAT_STAND_IN_SCRIPT")))
        return refuse("the script copy differs from the vendor's script");
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.rfind("#error", 0) == 0) {
            std::printf("%s:%d: error: %s\n", utf8(script).c_str(), number, line.c_str());
            return 1;
        }
        if (line.rfind("#include \"", 0) == 0) {
            std::string name = line.substr(10, line.find('"', 10) - 10);
            std::wstring wide(name.begin(), name.end());
            if (readAll(includes + L"\\" + wide) == "\x01missing") {
                std::printf("%s:%d: fatal error: %s: No such file or directory\n", utf8(script).c_str(), number,
                            name.c_str());
                return 1;
            }
        }
    }
    std::string resources = readAll(environment(L"ZORVAT_STAND_IN_RES"));
    std::ofstream out(output.c_str(), std::ios::binary);
    out << resources;
    return out ? 0 : 1;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(wide, wide + count);
    LocalFree(wide);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name = wcsrchr(self, L'\\') + 1;
    CharLowerW(name.data());

    if (name == L"echoargs.exe") {
        wchar_t folder[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, folder);
        auto hex = [](const std::string& text) {
            std::string out;
            for (unsigned char c : text) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", c);
                out += digits;
            }
            return out;
        };
        std::printf("%s\n", hex(utf8(folder)).c_str());
        for (size_t i = 1; i < args.size(); ++i) std::printf("[%s]\n", hex(utf8(args[i])).c_str());
        return 0;
    }
    if (name == L"windres.exe") {
        if (args.size() != 10 || args[1] != L"--use-temp-file" || args[2] != L"--input-format=rc" ||
            args[3] != L"--output-format=res" || args[4] != L"-I" || args[6] != L"-i" || args[8] != L"-o")
            return refuse("not the command line of windres");
        return compile(args[5], args[7], args[9]);
    }
    if (name == L"rc.exe") {
        if (args.size() != 6 || args[1] != L"/i" || args[3] != L"/fo") return refuse("not the command line of rc");
        return compile(args[2], args[5], args[4]);
    }
    return refuse("started under an unknown name");
}
