// zorvat: the builder's command-line tool.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "builder/apply.h"
#include "builder/write/build.h"
#include "builder/compress/compressor.h"
#include "builder/write/files.h"
#include "builder/diff/differ.h"
#include "builder/inspect.h"
#include "builder/look/codepage.h"
#include "builder/write/packagewriter.h"
#include "builder/diff/patchwriter.h"
#include "builder/host.h"
#include "builder/terminal.h"

namespace {

#ifndef ZORVAT_VERSION
// When the build does not define ZORVAT_VERSION, every spelling of the version command prints
// "zorvat unknown".
#define ZORVAT_VERSION "unknown"
#endif

// One line per command for `zorvat help`; the details for `zorvat help
// COMMAND` and `zorvat COMMAND --help`.
struct CommandHelp {
    // The command word as typed; findCommand compares it exactly, case included.
    const char* name;
    // Printed after "  zorvat " in the usage list, so it starts with the command name and its
    // arguments, aligned with the other entries.
    const char* synopsis;
    // Printed as it stands, for help requests and after a usage error, so each one ends with a
    // newline.
    const char* details;
};

// printUsage lists the commands in this order. main refuses any command not found here before it
// dispatches, so a new command needs an entry here as well as a branch in main.
const CommandHelp COMMANDS[] = {
    {"build", "build PROJECT.toml [options]     make an update from old and new version folders",
     "usage: zorvat build PROJECT.toml [options]\n"
     "       zorvat build --new DIR --old DIR [--old DIR ...] -o UPDATE.EXE [options]\n"
     "\n"
     "Makes an update executable that brings every old folder to the new one, and\n"
     "its volume files when a volume size is set. The project file (TOML) sets the\n"
     "folders, texts, rules, dialogs, pictures and banner; see README.md. Options\n"
     "override it:\n"
     "  --new DIR            the new version's folder\n"
     "  --old DIR            an old version's folder (repeat for each)\n"
     "  -o, --output FILE    the update executable to write\n"
     "  --level N            compression, 1-12 (default 12)\n"
     "  --volume-size BYTES  bytes per file; 0 = one file\n"
     "  --title TEXT         the program's title\n"
     "  --image STUB.EXE     the updater image (default: stub.exe beside zorvat,\n"
     "                       else in ../lib/zorvat from zorvat's folder)\n"
     "  --sign CERTIFICATE   sign the update (Authenticode, SHA-256, with osslsigncode):\n"
     "                       a PKCS#12 file (.p12, .pfx) or a PEM certificate\n"
     "  --sign-key KEY       the PEM certificate's private key (default: in the\n"
     "                       certificate's file)\n"
     "  --timestamp URL      an RFC 3161 timestamp server for the signature\n"
     "The password of the key or PKCS#12 file comes from the environment variable\n"
     "ZORVAT_SIGN_PASSWORD, never from the command line. Volume files are not signed.\n"},
    {"inspect", "inspect UPDATE.EXE [options]     list what an update holds",
     "usage: zorvat inspect UPDATE.EXE [--code-page N]\n"
     "\n"
     "Lists the package behind the updater image: its records, texts, dialog\n"
     "templates (every control), pictures, banner, catalogue and payload. Exits 1\n"
     "and says what is wrong when the package is damaged.\n"
     "  --code-page N    the users' code page the update was built for (its\n"
     "                   code_page, default 1252): file names are read in it\n"},
    {"apply", "apply UPDATE.EXE DIR [options]   run an update on an installed folder, natively",
     "usage: zorvat apply UPDATE.EXE DIR [--alternate DIR] [--yes|--no] [--volumes DIR] [--code-page N]\n"
     "\n"
     "Runs the update's engine on the installed folder DIR and prints one row per\n"
     "file. Exits 0 when the update succeeded or there was nothing to do.\n"
     "  --alternate DIR  where files not found in DIR are looked for\n"
     "  --yes, --no      the answer to every question (default: ask on a terminal)\n"
     "  --volumes DIR    where the update's volume files are\n"
     "  --code-page N    the users' code page the update was built for (its\n"
     "                   code_page, default 1252): file names are read in it;\n"
     "                   on Windows the system's ANSI code page, the default\n"
     "                   and the only one the update runs in there\n"},
    {"diff", "diff OLD NEW PATCH [--level N]   make the patch item that turns OLD into NEW",
     "usage: zorvat diff OLD NEW PATCH [--level N]\n"
     "\n"
     "Writes the patch item that turns OLD into NEW (its streams at level 0-12,\n"
     "default 12; 0 stores them), checked with the updater's own patch code.\n"},
    {"patch", "patch OLD PATCH NEW              apply a patch item made by diff",
     "usage: zorvat patch OLD PATCH NEW\n"
     "\n"
     "Applies a patch item to OLD with the updater's own patch code and writes NEW.\n"},
    {"compress", "compress IN OUT [--level N]      pack IN into one stream of the updater's format",
     "usage: zorvat compress IN OUT [--level N]\n"
     "\n"
     "Writes the unpacked size (u32) and one compressed stream (level 1-12,\n"
     "default 12).\n"},
    {"decompress", "decompress IN OUT                unpack a stream made by compress",
     "usage: zorvat decompress IN OUT\n"
     "\n"
     "Unpacks a file made by compress with the updater's own decompressor.\n"},
};

// A linear search by exact name. The nullptr for no match makes main exit with status 2.
const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

// main sends this to stderr when no command is given (status 2) and to stdout when help is asked
// for (status 0).
void printUsage(std::ostream& out) {
    out << "usage: zorvat COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const CommandHelp& command : COMMANDS) out << "  zorvat " << command.synopsis << "\n";
    out << "\n  zorvat help [COMMAND]   this list, or a command's details (also COMMAND --help)\n"
           "  zorvat --version        the builder's version\n";
}

// "12.34%" of part in whole (100% of nothing).
std::string percentOf(size_t part, size_t whole) {
    // Example: part 25 of whole 200 gives 100 * 25 / 200 = 12.5, written "12.50%". A whole of 0
    // yields 100.00% rather than dividing by zero.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole == 0 ? 100.0 : 100.0 * double(part) / double(whole));
    return text;
}

// Any position counts. An argument spelled "-h" or "--help" anywhere after the command shows that
// command's details, and the command does not run.
bool asksForHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// Marks a bad command line. main catches it before std::exception and prints the message with the
// command's details, exit 2. Other failures print only the message and exit 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int parseLevel(const std::string& text, int lowest = 1) {
    char* end = nullptr;
    long level = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || level < lowest || level > 12)
        throw UsageError("--level takes a number from " + std::to_string(lowest) + " to 12");
    return static_cast<int>(level);
}

// Options and file names may be mixed in any order, with both "--level N" and "--level=N". Every
// other argument, even one starting with "--", counts as a file, so a stray option fails the
// two-file check.
int compressCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int level = 12;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--level") {
            if (i + 1 >= args.size()) throw UsageError("--level needs a number");
            level = parseLevel(args[++i]);
        } else if (args[i].rfind("--level=", 0) == 0) {
            level = parseLevel(args[i].substr(8));
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) throw UsageError("compress takes IN and OUT");
    Bytes data = readWholeFile(files[0]);
    // The unpacked size goes into a u32 field, so inputs above 0xFFFFFFFF bytes are refused before
    // any compression work.
    if (data.size() > 0xFFFFFFFFu) throw std::runtime_error(files[0] + " is larger than 4 GiB");
    Bytes out;
    // The 4-byte size comes first and the compressed stream follows. decompressCommand reads that
    // size back little-endian.
    appendU32(out, static_cast<uint32_t>(data.size()));
    Bytes stream = compressStream(data, level);
    out.insert(out.end(), stream.begin(), stream.end());
    writeWholeFile(files[1], out);
    // The ratio compares the whole output, its 4-byte header included, with the input.
    std::cout << files[0] << ": " << data.size() << " -> " << out.size() << " bytes ("
              << percentOf(out.size(), data.size()) << "), level " << level << "\n";
    return 0;
}

int decompressCommand(const std::vector<std::string>& args) {
    // No options are taken: exactly IN and OUT.
    if (args.size() != 2) throw UsageError("decompress takes IN and OUT");
    Bytes packed = readWholeFile(args[0]);
    if (packed.size() < 4) throw std::runtime_error(args[0] + " is too short to hold an unpacked size");
    // A little-endian u32. The cast on the top byte keeps the shift by 24 out of a signed int.
    uint32_t size = packed[0] | packed[1] << 8 | packed[2] << 16 | uint32_t(packed[3]) << 24;
    Bytes stream(packed.begin() + 4, packed.end());
    // Everything after the 4-byte size is the stream. The size tells decompressStream how many
    // bytes to produce.
    writeWholeFile(args[1], decompressStream(stream, size));
    return 0;
}

// A patch item's streams are stored raw at level 0.
int diffCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    DiffOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--level") {
            if (i + 1 >= args.size()) throw UsageError("--level needs a number");
            // Level 0 is allowed here (lowest 0), unlike compress and build.
            options.level = parseLevel(args[++i], 0);
        } else if (args[i].rfind("--level=", 0) == 0) {
            options.level = parseLevel(args[i].substr(8), 0);
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 3) throw UsageError("diff takes OLD, NEW and PATCH");
    Bytes oldFile = readWholeFile(files[0]);
    Bytes newFile = readWholeFile(files[1]);
    Bytes item = makePatchItem(oldFile, newFile, options);
    writeWholeFile(files[2], item);
    // The ratio compares the patch item with NEW, not with OLD.
    std::cout << files[1] << ": " << newFile.size() << " -> " << item.size() << " bytes ("
              << percentOf(item.size(), newFile.size()) << "), level " << options.level << "\n";
    return 0;
}

int patchCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) throw UsageError("patch takes OLD, PATCH and NEW");
    Bytes oldFile = readWholeFile(args[0]);
    Bytes item = readWholeFile(args[1]);
    Bytes newFile;
    // The check runs before the apply. A runtime_error from either is rethrown with both file
    // names. NEW is written only when both succeed, so a bad item leaves no output file.
    try {
        checkPatchItem(oldFile, item);
        newFile = applyPatchItem(oldFile, item);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(args[1] + " is damaged or not made from " + args[0] + ": " + e.what());
    }
    writeWholeFile(args[2], newFile);
    return 0;
}

// --code-page N: the code page of the users an update was built for. The
// updater walks file names by that code page's characters (in 932, 936,
// 949 and 950 a character's second byte may be a backslash's code), and
// so does the updater's code that inspect and apply run here.
uint32_t parseCodePage(const std::string& text) {
    // strtoul in base 10. The > 65535 test comes before the cast to uint32_t, so a larger number
    // cannot wrap into a known code page.
    char* end;
    unsigned long codePage = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || codePage > 65535 || !codePageIsKnown(static_cast<uint32_t>(codePage)))
        throw UsageError("--code-page " + text + " is not a code page this system knows");
    return static_cast<uint32_t>(codePage);
}

// Used by inspect: any code page this system knows is accepted, with no comparison to the system's
// own.
void useCodePage(const std::string& text) { setPathWalkCodePage(parseCodePage(text)); }

// apply runs the updater's code on this system's file calls: on Windows
// they read names in the system's ANSI code page, so that is the code page
// the update runs in, as on a user's machine. Another one is refused: its
// names would be read as other characters, and written so.
void applyInCodePage(const std::string& text) {
    // Parsed first, so an unknown code page is refused even where the system check below would
    // pass.
    uint32_t codePage = parseCodePage(text);
    uint32_t system = systemCodePage();
    // A zero from systemCodePage skips the comparison, so any known code page is then accepted.
    if (system && codePage != system)
        throw UsageError("--code-page " + text + ": this Windows reads file names in its ANSI code page " +
                         std::to_string(system) + ", and apply runs the update as the users' Windows will; an "
                         "update for code page " + text + " runs as built on a Windows set to that code page");
    setPathWalkCodePage(codePage);
}

// Options may come before, between or after UPDATE.EXE and DIR. The last of --yes and --no wins.
// --code-page takes effect during parsing, and a later one replaces it.
int applyCommand(const std::vector<std::string>& args) {
    ApplyOptions options;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        // Takes the option's value from the next argument and moves i past it. If nothing follows,
        // it throws a UsageError naming the option.
        auto value = [&](const char* option) {
            if (i + 1 >= args.size()) throw UsageError(std::string(option) + " needs a value");
            return args[++i];
        };
        if (args[i] == "--alternate") options.answers.alternateFolder = value("--alternate");
        else if (args[i] == "--volumes") options.volumes = value("--volumes");
        else if (args[i] == "--yes") options.answers.yes = true;
        else if (args[i] == "--no") options.answers.yes = false;
        else if (args[i] == "--code-page") applyInCodePage(value("--code-page"));
        else if (args[i].rfind("--", 0) == 0) throw UsageError("unknown option " + args[i]);
        else files.push_back(args[i]);
    }
    if (files.size() != 2) throw UsageError("apply takes UPDATE.EXE and DIR");
    options.update = files[0];
    options.folder = files[1];
    // Questions are asked only when both stdin (0) and stderr (2) are terminals. Progress needs
    // only stderr.
    options.answers.interactive = isTerminal(0) && isTerminal(2);
    options.answers.showProgress = isTerminal(2);
    // applyUpdate's result is the exit status.
    return applyUpdate(options, std::cout, std::cerr);
}

// The updater image when neither --image nor the project names one:
// stub.exe beside this program, where the build tree (build/bin) and the
// Windows zip keep both; else in ../lib/zorvat, where `make install` and the
// Debian package put it (PREFIX/bin/zorvat, PREFIX/lib/zorvat/stub.exe).
// The program's folder is where it really is, links resolved, so a link to
// zorvat from elsewhere on the path finds the same image.
std::string defaultImage() {
    std::filesystem::path folder = programFolder();
    // The places are tried in order, and the first regular file wins.
    const std::filesystem::path places[] = {folder / "stub.exe", folder.parent_path() / "lib" / "zorvat" / "stub.exe"};
    for (const std::filesystem::path& place : places) {
        // The error_code form makes a place that cannot be examined count as absent instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(place, error)) return shownPath(place);
    }
    // Names both places searched, and how to name an image instead.
    throw std::runtime_error("no updater image: stub.exe is neither beside zorvat (" + shownPath(places[0]) +
                             ") nor in " + shownPath(places[1].parent_path()) + "; name one with --image or image =");
}

int buildCommand(const std::vector<std::string>& args) {
    Project project;
    std::vector<std::string> olds;
    std::string projectFile;
    // Optionals record which options were given, so only those override what the project file
    // sets.
    std::optional<std::string> newFolder, output, image, title;
    std::optional<int> level;
    std::optional<uint64_t> volumeSize;
    SigningSettings signing;
    for (size_t i = 0; i < args.size(); ++i) {
        // Same as in applyCommand: consumes the next argument as the value, or throws naming the
        // option.
        auto value = [&](const char* option) {
            if (i + 1 >= args.size()) throw UsageError(std::string(option) + " needs a value");
            return args[++i];
        };
        if (args[i] == "--new") newFolder = value("--new");
        else if (args[i] == "--old") olds.push_back(value("--old"));
        else if (args[i] == "-o" || args[i] == "--output") output = value("-o");
        else if (args[i] == "--image") image = value("--image");
        else if (args[i] == "--title") title = value("--title");
        else if (args[i] == "--sign") signing.certificate = value("--sign");
        else if (args[i] == "--sign-key") signing.key = value("--sign-key");
        else if (args[i] == "--timestamp") signing.timestamp = value("--timestamp");
        else if (args[i] == "--level") level = parseLevel(value("--level"));
        else if (args[i] == "--volume-size") {
            // strtoull in base 10. Empty text or trailing characters are refused. 0 means one
            // file, per the help text.
            std::string text = value("--volume-size");
            char* end = nullptr;
            unsigned long long size = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || *end) throw UsageError("--volume-size takes a number of bytes");
            volumeSize = size;
        } else if (args[i].rfind("--", 0) == 0) throw UsageError("unknown option " + args[i]);
        else if (projectFile.empty()) projectFile = args[i];
        else throw UsageError("build takes one project file");
    }
    // Checked before the project file is read, so a key or timestamp without a certificate fails
    // fast.
    if (signing.certificate.empty() && (!signing.key.empty() || !signing.timestamp.empty()))
        throw UsageError("--sign-key and --timestamp belong to --sign CERTIFICATE");
    // The project is read first and the command line overrides it field by field afterwards.
    // Reversing the order would let the file undo the options.
    if (!projectFile.empty()) project = readProject(projectFile);
    // Assigned unconditionally, so the signing settings always come from the command line, empty
    // ones included.
    project.signing = signing;
    if (newFolder) project.newFolder = *newFolder;
    if (!olds.empty()) project.oldFolders = olds;
    if (output) project.output = *output;
    if (image) project.image = *image;
    if (title) project.title = *title;
    if (level) project.level = *level;
    if (volumeSize) project.volumeSize = *volumeSize;
    // Tested after the overrides, so --new alone works without a project file.
    if (project.newFolder.empty()) throw UsageError("build needs a project file or --new DIR");
    // Searched only when neither the command line nor the project names an image. defaultImage
    // throws when it finds none, and main reports that with status 1.
    if (project.image.empty()) project.image = defaultImage();

    bool terminal = isTerminal(2);
    // The callback draws a 40-wide bar on stderr, redrawn in place by "\r". Example: 10 of 40 done
    // gives 10 '#' and 30 spaces, then "10/40". A total of 0 fills the bar. The newline comes when
    // done reaches total.
    BuildResult result = buildUpdate(project, [&](size_t done, size_t total) {
        if (!terminal) return;
        int width = 40, filled = total ? static_cast<int>(width * done / total) : width;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] " << done << "/"
                  << total << (done == total ? "\n" : "") << std::flush;
    });
    printReport(result, std::cout);
    return 0;
}

int inspectCommand(const std::vector<std::string>& args) {
    // Reset before parsing, so a --code-page below replaces this default and the last one given
    // wins.
    setPathWalkCodePage(DEFAULT_CODE_PAGE);   // as the help says, on every system
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--code-page") {
            if (i + 1 >= args.size()) throw UsageError("--code-page needs a value");
            useCodePage(args[++i]);
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    // Exactly one update file. The inspect result is the exit status.
    if (files.size() != 1) throw UsageError("inspect takes one file");
    return inspectPackage(files[0], std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before anything is printed.
    setUpConsole();
    // Arguments come from commandArguments rather than argv directly. The first one is the
    // program's name.
    std::vector<std::string> args = commandArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());   // the program's own name
    // Without a command, the usage goes to stderr with status 2, the usage-error status.
    if (args.empty()) {
        printUsage(std::cerr);
        return 2;
    }
    std::string command = args[0];
    args.erase(args.begin());
    // Three spellings; all print to stdout and exit 0.
    if (command == "--version" || command == "-V" || command == "version") {
        std::cout << "zorvat " << ZORVAT_VERSION << "\n";
        return 0;
    }
    // "help COMMAND" shows COMMAND's details. Arguments after the first are ignored.
    if (command == "help" || command == "--help" || command == "-h") {
        if (args.empty()) {
            printUsage(std::cout);
            return 0;
        }
        const CommandHelp* help = findCommand(args[0]);
        if (!help) {
            std::cerr << "zorvat help: there is no command '" << args[0] << "'; 'zorvat help' lists them\n";
            return 2;
        }
        std::cout << help->details;
        return 0;
    }
    // The command is looked up before its arguments are read, so help->details is there for the
    // usage-error message below.
    const CommandHelp* help = findCommand(command);
    if (!help) {
        std::cerr << "zorvat: unknown command '" << command << "'; 'zorvat help' lists the commands\n";
        return 2;
    }
    // Help wins over running: the arguments are not parsed at all.
    if (asksForHelp(args)) {
        std::cout << help->details;
        return 0;
    }
    try {
        if (command == "compress") return compressCommand(args);
        if (command == "decompress") return decompressCommand(args);
        if (command == "diff") return diffCommand(args);
        if (command == "patch") return patchCommand(args);
        if (command == "inspect") return inspectCommand(args);
        if (command == "apply") return applyCommand(args);
        // Reached only for "build", since findCommand has already refused names outside COMMANDS.
        return buildCommand(args);
    } catch (const UsageError& e) {
        std::cerr << "zorvat " << command << ": " << e.what() << "\n" << help->details;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zorvat " << command << ": " << e.what() << "\n";
        return 1;
    }
}
