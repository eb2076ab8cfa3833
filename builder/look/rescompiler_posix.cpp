#include "builder/look/rescompiler.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "builder/host.h"
#include "builder/write/files.h"

namespace fs = std::filesystem;

namespace {

// The only names the compiler sees (rescompiler.h): the script's copy and
// the link to the script's folder beside it, in the private folder it runs
// in, and what it writes; and its own name and its preprocessor's, links
// there too.
const char SCRIPT_COPY[] = "zorvat-script.rc";
const char SCRIPT_FOLDER[] = "zorvat-script-folder";
const char COMPILED[] = "zorvat-compiled.res";

// The private folder, taken away with what is in it when the object goes.
// The link to the vendor's folder is removed as a link first: nothing
// behind it is touched.
struct PrivateFolder {
    fs::path path = makePrivateFolder("zorvat-dialogs");
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove(path / SCRIPT_FOLDER, ignored);
        fs::remove_all(path, ignored);
    }
};

// The programs windres looks for as its preprocessor, in the order it
// does, by its own name: for a name like i686-w64-mingw32-windres the gcc
// of that prefix beside it, then any gcc beside it (then gcc on the PATH,
// which needs no link).
std::vector<std::string> preprocessorNames(const std::string& compilerName) {
    std::vector<std::string> names;
    size_t dash = compilerName.rfind('-');
    if (dash != std::string::npos) names.push_back(compilerName.substr(0, dash + 1) + "gcc");
    names.push_back("gcc");
    return names;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string findResourceCompiler(const std::string& searchPath) {
    return findProgram({"i686-w64-mingw32-windres", "x86_64-w64-mingw32-windres", "windres"}, searchPath);
}

Bytes compileResourceScript(const std::string& script) {
    std::string tool = findResourceCompiler(environmentText("PATH"));
    if (tool.empty())
        throw std::runtime_error(script + ": compiling a resource script needs the mingw-w64 resource compiler "
                                 "i686-w64-mingw32-windres, which is not installed (Debian package "
                                 "binutils-mingw-w64-i686); or give a .res file made by any resource compiler");
    Bytes source = readWholeFile(script);
    PrivateFolder work;
    writeWholeFile((work.path / SCRIPT_COPY).string(), source);
    std::error_code error;
    fs::create_directory_symlink(fs::absolute(script).parent_path(), work.path / SCRIPT_FOLDER, error);
    if (error)
        throw std::runtime_error(script + ": cannot make a link to its folder for the resource compiler: " +
                                 error.message());
    // windres names its preprocessor in that command line too, by the path
    // it was started by: it is started by a link beside the script's copy,
    // "./NAME", and finds the preprocessor it would have found beside itself
    // there, through links of the same names. So a folder named with a
    // quote (which windres's split cannot take) or blanks holds them as well.
    fs::path compiler = fs::absolute(tool);
    std::string name = compiler.filename().string();
    fs::create_symlink(compiler, work.path / name, error);
    for (const std::string& preprocessor : preprocessorNames(name))
        if (!error && fs::exists(compiler.parent_path() / preprocessor))
            fs::create_symlink(compiler.parent_path() / preprocessor, work.path / preprocessor, error);
    if (error)
        throw std::runtime_error(script + ": cannot make a link to the resource compiler " + tool + ": " +
                                 error.message());
    // --use-temp-file: windres then starts the preprocessor itself rather
    // than through popen and a shell.
    ProgramRun run = runProgram({"./" + name, "--use-temp-file", "--input-format=rc", "--output-format=res", "-I",
                                 SCRIPT_FOLDER, "-i", SCRIPT_COPY, "-o", COMPILED},
                                work.path);
    fs::path compiled = work.path / COMPILED;
    if (run.status != 0 || !fs::exists(compiled) || fs::file_size(compiled) == 0) {
        std::string said = run.said;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        // The compiler knows the script and its folder by their private
        // names; the vendor knows them by theirs.
        said = replacedAll(said, "./" + name, tool);
        said = replacedAll(said, SCRIPT_COPY, script);
        said = replacedAll(said, std::string(SCRIPT_FOLDER) + "/", fs::absolute(script).parent_path().string() + "/");
        throw std::runtime_error(script + ": the resource compiler " + tool + " failed" +
                                 (said.empty() ? std::string() : ":\n" + said));
    }
    return readWholeFile(compiled.string());
}
