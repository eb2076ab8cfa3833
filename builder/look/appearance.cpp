#include "builder/look/appearance.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "builder/look/defaultdialogs.h"
#include "builder/look/dialogtemplates.h"
#include "builder/write/files.h"
#include "builder/look/pictures.h"
#include "builder/look/resources.h"

namespace fs = std::filesystem;

namespace {

enum { WEIGHT_NORMAL = 400, WEIGHT_BOLD = 700, DEFAULT_CHARSET = 1, VARIABLE_PITCH_SWISS = 0x22 };

// The resource compiler sees only these names, never the vendor's: it
// hands the script's name and its include folders to the preprocessor in
// a command line of its own making, which quotes them barely if at all.
// The script is copied to SCRIPT_COPY in a private folder, and its own
// folder is reached through the link SCRIPT_FOLDER beside it; the
// compiler runs in the private folder, so no path on its command line
// holds anything but these names.
const char SCRIPT_COPY[] = "zorvat-script.rc";
const char SCRIPT_FOLDER[] = "zorvat-script-folder";
const char COMPILED[] = "zorvat-compiled.res";

// A new folder only this process uses, below the system's temporary
// folder; taken away with what is in it when the object goes. The link to
// the vendor's folder inside it is removed as a link: nothing behind it is
// touched.
struct PrivateFolder {
    std::string path;
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "zorvat-dialogs-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder for the resource compiler");
        path = name.data();
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove(path + "/" + SCRIPT_FOLDER, ignored);
        fs::remove_all(path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
};

struct ProgramRun {
    int status;         // the exit code; -1 when it did not start or did not end by itself
    std::string said;   // standard output and standard error together
};

// Runs a program with these arguments (the first is its path) in folder,
// without a shell, standard input empty.
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return {-1, "cannot make a pipe: " + std::string(std::strerror(errno))};
    pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        static const char failed[] = "the program could not be started\n";
        ssize_t ignored = write(2, failed, sizeof failed - 1);
        (void)ignored;
        _exit(127);
    }
    close(output[1]);
    ProgramRun run{-1, ""};
    if (child < 0) {
        close(output[0]);
        run.said = "cannot start " + arguments[0] + ": " + std::strerror(errno);
        return run;
    }
    char buffer[512];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) run.said.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    close(output[0]);
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    run.status = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string lowerExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The dialogs of a vendor's file by template number.
std::map<uint32_t, Bytes> vendorDialogs(const std::string& path) {
    std::string extension = lowerExtension(path);
    Bytes resources;
    if (extension == ".rc") resources = compileResourceScript(path);
    else if (extension == ".res") resources = readWholeFile(path);
    else throw std::runtime_error(path + ": dialogs come from a resource script (.rc) or a compiled resource file (.res)");
    std::map<uint32_t, Bytes> dialogs = dialogsInResources(readResourceFile(resources, path), path);
    if (dialogs.empty())
        throw std::runtime_error(path + ": holds no dialog numbered 0-7 or 9, so it replaces nothing");
    return dialogs;
}

}  // namespace

std::string findResourceCompiler(const std::string& searchPath) {
    for (const char* name : {"i686-w64-mingw32-windres", "x86_64-w64-mingw32-windres", "windres"}) {
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            std::string folder = searchPath.substr(start, end - start);
            std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return "";
}

Bytes compileResourceScript(const std::string& script) {
    const char* path = std::getenv("PATH");
    std::string tool = findResourceCompiler(path ? path : "");
    if (tool.empty())
        throw std::runtime_error(script + ": compiling a resource script needs the mingw-w64 resource compiler "
                                 "i686-w64-mingw32-windres, which is not installed (Debian package "
                                 "binutils-mingw-w64-i686); or give a .res file made by any resource compiler");
    Bytes source = readWholeFile(script);
    PrivateFolder work;
    writeWholeFile(work.path + "/" + SCRIPT_COPY, source);
    std::error_code error;
    fs::create_directory_symlink(fs::absolute(script).parent_path(), work.path + "/" + SCRIPT_FOLDER, error);
    if (error)
        throw std::runtime_error(script + ": cannot make a link to its folder for the resource compiler: " +
                                 error.message());
    // --use-temp-file: windres then starts the preprocessor itself rather
    // than through popen and a shell.
    ProgramRun run = runProgram({fs::absolute(tool).string(), "--use-temp-file", "--input-format=rc",
                                 "--output-format=res", "-I", SCRIPT_FOLDER, "-i", SCRIPT_COPY, "-o", COMPILED},
                                work.path);
    std::string compiled = work.path + "/" + COMPILED;
    if (run.status != 0 || !fs::exists(compiled) || fs::file_size(compiled) == 0) {
        std::string said = run.said;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        // The compiler knows the script and its folder by their private
        // names; the vendor knows them by theirs.
        said = replacedAll(said, SCRIPT_COPY, script);
        said = replacedAll(said, std::string(SCRIPT_FOLDER) + "/", fs::absolute(script).parent_path().string() + "/");
        throw std::runtime_error(script + ": the resource compiler " + tool + " failed" +
                                 (said.empty() ? std::string() : ":\n" + said));
    }
    return readWholeFile(compiled);
}

Bytes encodeLogFont(const BannerFont& font) {
    Bytes out;
    appendU32(out, static_cast<uint32_t>(-font.height));   // negative: the characters' height
    appendU32(out, 0);                                      // width: as the face has it
    appendU32(out, 0);                                      // escapement
    appendU32(out, 0);                                      // orientation
    appendU32(out, font.bold ? WEIGHT_BOLD : WEIGHT_NORMAL);
    out.push_back(font.italic ? 1 : 0);
    out.push_back(0);                                       // underline
    out.push_back(0);                                       // strike-out
    out.push_back(DEFAULT_CHARSET);
    out.push_back(0);                                       // output precision: default
    out.push_back(0);                                       // clipping precision: default
    out.push_back(0);                                       // quality: default
    out.push_back(VARIABLE_PITCH_SWISS);                    // a sans-serif face if this one is missing
    Bytes face(32, 0);
    std::copy(font.face.begin(), font.face.begin() + std::min<size_t>(font.face.size(), 31), face.begin());
    out.insert(out.end(), face.begin(), face.end());
    return out;
}

Appearance makeAppearance(const Project& project) {
    Appearance look;
    std::array<Bytes, TEMPLATE_COUNT> templates;
    std::map<uint32_t, Bytes> defaults =
        dialogsInResources(readResourceFile(defaultDialogResources(), "the default dialogs"), "the default dialogs");
    for (auto& [number, bytes] : defaults) {
        templates[number] = bytes;
        look.templateOrigins[number] = "default";
    }
    for (const std::string& file : project.dialogFiles)
        for (auto& [number, bytes] : vendorDialogs(file)) {
            templates[number] = bytes;
            look.templateOrigins[number] = file;
        }

    std::map<uint32_t, DialogTemplate> parsed;
    std::string problems;
    for (uint32_t number = 0; number < TEMPLATE_COUNT; ++number) {
        if (number == 8) continue;
        const std::string& origin = look.templateOrigins[number];
        std::string from = origin == "default" ? "the default dialogs" : origin;
        DialogTemplate dialog;
        try {
            dialog = parseDialogTemplate(templates[number]);
        } catch (const std::exception& e) {
            throw std::runtime_error(from + ": dialog " + std::to_string(number) + " is " + e.what());
        }
        // The set carries the template itself, without what a compiler
        // padded behind it.
        templates[number].resize(dialog.length);
        TemplateFindings findings = checkDialogTemplate(number, dialog);
        for (const std::string& error : findings.errors) problems += "\n  " + from + ": " + error;
        for (const std::string& warning : findings.warnings) look.warnings.push_back(from + ": " + warning);
        parsed[number] = dialog;
    }
    if (!problems.empty()) throw std::runtime_error("the dialog templates cannot be used:" + problems);
    checkPagesFitFrames(parsed, look.warnings);
    look.templateSet = writeTemplateSet(templates);

    if (!project.billboard) look.billboard = defaultBillboard();
    else if (!project.billboard->empty()) look.billboard = loadPicture(*project.billboard);

    bool bannerSet = project.bannerText || project.bannerFont;
    if (project.fullScreen) {
        if (!project.background.empty()) look.background = loadPicture(project.background);
        look.hasBanner = true;
        look.bannerText = project.bannerText ? *project.bannerText : project.title;
        look.bannerFont = encodeLogFont(project.bannerFont ? *project.bannerFont : BannerFont());
    } else if (bannerSet || !project.background.empty()) {
        look.warnings.push_back("background, banner_text and banner_font show only in full-screen mode "
                                "(full_screen = true); this update leaves them out");
    }
    return look;
}

void addAppearanceRecords(PackageWriter& writer, const Appearance& look) {
    writer.addBody(TAG_DIALOGS, look.templateSet, true);
    if (!look.billboard.empty()) writer.addBody(TAG_BILLBOARD, look.billboard, true);
    if (!look.background.empty()) writer.addBody(TAG_BACKGROUND, look.background, true);
    if (look.hasBanner) {
        writer.addText(TAG_BANNER_TEXT, look.bannerText);
        writer.addBody(TAG_BANNER_FONT, look.bannerFont, false);
    }
}
