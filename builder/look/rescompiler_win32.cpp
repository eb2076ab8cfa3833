#include "builder/look/rescompiler.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "builder/host.h"
#include "builder/host_win32.h"
#include "builder/write/files.h"

namespace fs = std::filesystem;

namespace {

// The names the compiler sees for the script's copy and what it writes,
// relative to the private folder it runs in (rescompiler.h).
const char SCRIPT_COPY[] = "zorvat-script.rc";
const char COMPILED[] = "zorvat-compiled.res";

struct PrivateFolder {
    fs::path path = makePrivateFolder("zorvat-dialogs");
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Characters that pass every command line the compilers make and read:
// ASCII letters and digits and a few marks, no blank, quote or anything a
// shell or the ANSI code page would change.
bool isPlain(const std::wstring& path) {
    for (wchar_t c : path)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              wcschr(L"\\:._-~+", c)))
            return false;
    return !path.empty();
}

// The script's folder by a plain name: its own path, else its short name.
std::string plainFolderName(const fs::path& folder) {
    std::wstring path = wideText(shownPath(folder));
    if (isPlain(path)) return utf8FromWide(path);
    DWORD length = GetShortPathNameW(folder.c_str(), nullptr, 0);
    if (length) {
        std::wstring shortened(length, L'\0');
        length = GetShortPathNameW(folder.c_str(), shortened.data(), length);
        shortened.resize(length);
        std::wstring plain = wideText(shownPath(fs::path(shortened)));
        if (isPlain(plain)) return utf8FromWide(plain);
    }
    return "";
}

bool isRc(const std::string& tool) {
    std::string name = fs::u8path(tool).filename().u8string();
    return CompareStringOrdinal(wideText(name).c_str(), -1, L"rc.exe", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::string findResourceCompiler(const std::string& searchPath) {
    return findProgram({"windres.exe", "rc.exe"}, searchPath);
}

Bytes compileResourceScript(const std::string& script) {
    std::string tool = findResourceCompiler(environmentText("PATH"));
    if (tool.empty())
        throw std::runtime_error(script + ": compiling a resource script needs a resource compiler on the PATH, "
                                 "windres.exe (mingw-w64) or rc.exe (the Windows SDK, as a Visual Studio developer "
                                 "prompt sets it up), and there is none; or give a .res file made by any resource "
                                 "compiler");
    Bytes source = readWholeFile(script);
    fs::path folder = hostPath(script).parent_path();
    std::string includes = plainFolderName(folder);
    if (includes.empty())
        throw std::runtime_error(script + ": the resource compiler cannot be given the name of its folder " +
                                 shownPath(folder) +
                                 ", which holds blanks or characters beyond plain ASCII and has no short name; "
                                 "move the script to a folder with a plain name, or give a .res file");
    PrivateFolder work;
    writeWholeFile((work.path / SCRIPT_COPY).string(), source);
    std::vector<std::string> arguments;
    if (isRc(tool))
        arguments = {tool, "/i", includes, "/fo", COMPILED, SCRIPT_COPY};
    else   // --use-temp-file: windres starts the preprocessor itself, not through cmd.exe
        arguments = {tool, "--use-temp-file", "--input-format=rc", "--output-format=res",
                     "-I", includes, "-i", SCRIPT_COPY, "-o", COMPILED};
    ProgramRun run = runProgram(arguments, work.path);
    fs::path compiled = work.path / COMPILED;
    std::error_code error;
    if (run.status != 0 || !fs::exists(compiled, error) || fs::file_size(compiled, error) == 0) {
        std::string said = run.said;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        // The compiler knows the script and its folder by the names it was
        // given; the vendor knows them by theirs.
        said = replacedAll(said, SCRIPT_COPY, script);
        said = replacedAll(said, includes + "\\", shownPath(folder) + "\\");
        throw std::runtime_error(script + ": the resource compiler " + tool + " failed" +
                                 (said.empty() ? std::string() : ":\n" + said));
    }
    return readWholeFile(compiled.string());
}
