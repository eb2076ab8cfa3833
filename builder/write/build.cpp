#include "builder/write/build.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "builder/host.h"
#include "builder/look/appearance.h"
#include "builder/write/cataloguewriter.h"
#include "builder/look/codepage.h"
#include "builder/compress/compressor.h"
#include "builder/look/defaulttexts.h"
#include "builder/diff/differ.h"
#include "builder/write/files.h"
#include "builder/write/folders.h"
#include "builder/write/imageresources.h"
#include "builder/write/signing.h"
#include "builder/packagereader.h"
#include "builder/look/pictures.h"
#include "builder/write/volumewriter.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "package/catalogue.h"
#include "package/format.h"

namespace fs = std::filesystem;

namespace {

// The smallest part a volume may carry: an item's header (a patch stream's
// flags and two u32 lengths) must fit in one part.
constexpr uint64_t MIN_PART = 16;

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// A relative path (UTF-8, backslashes) as the package carries it: in the
// users' code page, and walked as the updater will walk it there, a
// character at a time (platform/paths.h; the build runs with that code
// page active). Each part is converted on its own and must stay one part:
// a character that the code page writes as 5C (the yen sign in 932) is a
// backslash to Windows and would put the file into a folder of that name.
// Throws naming what the path is (its setting, or "the path") and the code
// page.
std::string packagePath(const std::string& relative, uint32_t codePage, const std::string& what = "the path") {
    std::string where = what + " \"" + relative + "\" (in code page " + std::to_string(codePage) + ")";
    std::string path;
    for (size_t start = 0;;) {
        size_t end = relative.find('\\', start);
        std::string part = ansiText(relative.substr(start, end - start), codePage, where);
        if (nameStart(part.c_str()) != 0)
            refuse(where + ": the part \"" + relative.substr(start, end - start) +
                   "\" has a character that code page writes as a backslash, which Windows takes for a folder");
        path += part;
        if (end == std::string::npos) break;
        path += '\\';
        start = end + 1;
    }
    if (!isSafeRelativePath(path.c_str(), false))
        refuse(where + " cannot be installed: a part is \".\", \"..\" or only dots and blanks, or it holds \":\"");
    if (path.size() > MAX_RELATIVE_PATH)
        refuse(where + " is longer than the updater's paths allow (" + std::to_string(MAX_RELATIVE_PATH) +
               " bytes)");
    return path;
}

// The files below a version folder (builder/write/folders.h), each path
// held to the name the updater accepts in the users' code page.
std::map<std::string, fs::path> walkFolder(const std::string& folder, uint32_t codePage) {
    auto files = walkVersionFolder(folder);
    for (const auto& file : files) {
        try {
            packagePath(file.first, codePage);
        } catch (const std::runtime_error& e) {
            refuse(folder + ": " + e.what());
        }
    }
    return files;
}

// The new file's last write time for all three times the updater stamps.
std::array<uint64_t, 3> fileTimesOf(const fs::path& path) {
    uint64_t ticks = lastWriteTime(path);
    return {ticks, ticks, ticks};
}

const FileRule* ruleFor(const Project& project, const std::string& path) {
    for (const FileRule& rule : project.rules)
        if (globMatches(rule.pattern, path)) return &rule;
    return nullptr;
}

// One file's plan before its payload is placed: the entry and its items.
struct FilePlan {
    std::string path;
    std::optional<Bytes> newContents;
    fs::path newPath;
    std::vector<Bytes> oldContents;   // distinct old contents not equal to the new one
    bool missingSomewhere = false;    // an old folder lacks it
    bool unchanged = false;
    EntryPlan entry;
    std::vector<Bytes> items;         // per known version, or one shared item
    bool sharedItem = false;          // one whole stream for every known version
    std::string action;               // "patch", "whole", "add", "delete", or "keep": no entry
    std::string note;
};

void planContents(const Project& project, FilePlan& plan) {
    const FileRule* rule = ruleFor(project, plan.path);
    EntryPlan& e = plan.entry;
    e.relativePath = packagePath(plan.path, project.codePage);
    if (rule) {
        e.regions = rule->regions;
        e.alternateSubfolder = rule->alternateSubfolder;
        if (rule->destinationKind) e.destinationKind = *rule->destinationKind;
    }
    if (!plan.newContents) {   // only old versions have it
        if (rule && rule->deletePolicy == DELETE_NEVER) {
            plan.action = "keep";
            return;
        }
        plan.action = "delete";
        e.deleteAction = DELETE_FILE;
        e.unmatchedAction = UNMATCHED_SKIP;
        for (const Bytes& old : plan.oldContents)
            e.knownVersions.push_back({checksumBytes(old, e.regions), static_cast<uint32_t>(old.size()), 0, 0});
        if (rule && rule->unmatchedAction) e.unmatchedAction = *rule->unmatchedAction;
        if (rule && rule->deletePolicy)
            e.unmatchedAction = *rule->deletePolicy == DELETE_IF_KNOWN ? UNMATCHED_FAIL : UNMATCHED_SKIP;
        plan.note = deleteNote(e.unmatchedAction);
        return;
    }
    const Bytes& now = *plan.newContents;
    if (now.size() > 0xFFFFFFFFu) refuse(plan.path + " is 4 GiB or larger");
    e.newSize = static_cast<uint32_t>(now.size());
    e.newChecksum = checksumBytes(now, e.regions);
    e.fileTimes = fileTimesOf(plan.newPath);
    std::array<uint32_t, 4> version;
    if (readVersionNumbers(now, version)) e.versionBlock = version;

    bool added = plan.oldContents.empty() && plan.missingSomewhere;
    e.missingAction = plan.missingSomewhere ? MISSING_INSTALL : MISSING_SKIP;
    e.unmatchedAction = added ? UNMATCHED_SKIP : UNMATCHED_FAIL;
    if (rule && rule->missingAction) e.missingAction = *rule->missingAction;
    if (rule && rule->unmatchedAction) e.unmatchedAction = *rule->unmatchedAction;

    Bytes whole = compressStream(now, project.level);
    std::vector<Bytes> patches;
    uint64_t patchBytes = 0;
    // A file installed when missing is written whole: there is no old file
    // to patch.
    bool mayPatch = e.missingAction != MISSING_INSTALL && !plan.oldContents.empty();
    if (mayPatch) {
        DiffOptions options;
        options.level = project.level;
        for (const Bytes& old : plan.oldContents) {
            // The updater reads the old file with its regions zero-filled,
            // and makes the real new file, whose regions it then finds.
            patches.push_back(makePatchItem(maskedContents(old, e.regions), now, options));
            patchBytes += patches.back().size();
        }
    }
    for (const Bytes& old : plan.oldContents)
        e.knownVersions.push_back({checksumBytes(old, e.regions), static_cast<uint32_t>(old.size()), 0, 0});
    if (mayPatch && patchBytes < whole.size()) {
        plan.items = std::move(patches);
        plan.action = "patch";
    } else {
        e.fullContents = true;
        if (e.knownVersions.empty()) e.knownVersions.push_back({0, 0, 0, 0});   // where a missing file's contents lie
        plan.items = {std::move(whole)};
        plan.sharedItem = true;
        plan.action = added ? "add" : "whole";
    }
}

// The report's lines on what the update shows.
void describeAppearance(const Appearance& look, BuildResult& result) {
    std::map<std::string, std::string> numbersByOrigin;
    for (uint32_t number = 0; number < TEMPLATE_COUNT; ++number)
        if (number != 8) {
            std::string& numbers = numbersByOrigin[look.templateOrigins[number]];
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
        }
    std::string templates = "dialog templates (" + std::to_string(look.templateSet.size()) + " bytes):";
    for (const auto& [origin, numbers] : numbersByOrigin) templates += " " + numbers + " from " + origin + ";";
    templates.pop_back();
    result.look.push_back(templates);
    auto picture = [](const char* name, const Bytes& image) {
        if (image.empty()) return std::string(name) + ": none";
        PictureSummary s = summarizeBmpImage(image);
        return std::string(name) + ": " + std::to_string(s.width) + " x " + std::to_string(s.height) + ", " +
               std::to_string(s.bitsPerPixel) + " bits per pixel";
    };
    result.look.push_back(picture("billboard", look.billboard));
    if (look.hasBanner) {
        result.look.push_back(picture("background", look.background));
        result.look.push_back("banner: \"" + look.bannerText + "\"");
    }
    result.warnings.insert(result.warnings.end(), look.warnings.begin(), look.warnings.end());
}

// The users' code page made the active one for the updater's code that the
// build runs (its name rule and path walk), and the earlier one restored.
struct ActiveCodePage {
    uint32_t saved = pathWalkCodePage();
    explicit ActiveCodePage(uint32_t codePage) { setPathWalkCodePage(codePage); }
    ~ActiveCodePage() { setPathWalkCodePage(saved); }
};

// A folder of this process's own below the system's temporary folder,
// taken away with what is in it.
struct SigningFolder {
    std::string path;
    SigningFolder() : path(makePrivateFolder("zorvat-sign-").string()) {}
    ~SigningFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    SigningFolder(const SigningFolder&) = delete;
    SigningFolder& operator=(const SigningFolder&) = delete;
};

// Signs the update in a private folder and only then puts it under its
// name, so a failed signing leaves no unsigned file where the signed one
// was meant to be (and an earlier file of that name as it was). The signed
// file must still be a whole update to the updater's rule.
void writeSignedUpdate(const Project& project, const Bytes& update, const std::string& description) {
    SigningFolder folder;
    std::string unsignedPath = folder.path + "/unsigned.exe", signedPath = folder.path + "/signed.exe";
    writeWholeFile(unsignedPath, update);
    signProgram(unsignedPath, signedPath, project.signing, description);
    SignatureView signature = readSignature(signedPath);
    PackageView package = readPackage(signedPath);
    if (!signature.present || !signature.endsTheFile || !package.complete || !package.problems.empty())
        refuse("the signed update is not one the updater accepts: " +
               (package.problems.empty() ? std::string("its certificate table does not end the file")
                                         : package.problems.front()));
    writeWholeFile(project.output, readWholeFile(signedPath));
}

}  // namespace

bool readVersionNumbers(const Bytes& file, std::array<uint32_t, 4>& version) {
    // A version resource starts with the UTF-16 key "VS_VERSION_INFO",
    // padded to 4 bytes, then VS_FIXEDFILEINFO with signature 0xFEEF04BD.
    static const char key[] = "VS_VERSION_INFO";
    Bytes wide;
    for (const char* c = key; *c; ++c) wide.insert(wide.end(), {static_cast<uint8_t>(*c), 0});
    wide.insert(wide.end(), {0, 0});
    auto found = std::search(file.begin(), file.end(), wide.begin(), wide.end());
    if (found == file.end()) return false;
    size_t at = static_cast<size_t>(found - file.begin()) + wide.size();
    at = (at + 3) & ~size_t(3);
    if (at + 24 > file.size() || getU32(file, at) != 0xFEEF04BDu) return false;
    version = {getU32(file, at + 8), getU32(file, at + 12), getU32(file, at + 16), getU32(file, at + 20)};
    return true;
}

// The project with every text that goes into the package in its code page;
// folders and files of this machine stay as they are.
Project withAnsiTexts(Project p) {
    auto convert = [&p](std::string& text, const std::string& what) { text = ansiText(text, p.codePage, what); };
    convert(p.title, "title");
    convert(p.defaultFolder, "default_folder");
    convert(p.registryKey, "registry.key");
    convert(p.registryValue, "registry.value");
    convert(p.iniFile, "ini.file");
    convert(p.iniSection, "ini.section");
    convert(p.iniKey, "ini.key");
    for (auto& [entry, text] : p.texts)
        convert(text, "texts." + std::to_string(entry.first) + "." + std::to_string(entry.second));
    if (p.bannerText) convert(*p.bannerText, "banner_text");
    if (p.bannerFont) convert(p.bannerFont->face, "banner_font.face");
    for (FileRule& rule : p.rules)
        if (!rule.alternateSubfolder.empty())
            rule.alternateSubfolder =
                packagePath(rule.alternateSubfolder, p.codePage, "the alternate subfolder of the rule " + rule.pattern);
    return p;
}

BuildResult buildUpdate(const Project& original, const std::function<void(size_t, size_t)>& progress) {
    ActiveCodePage activeCodePage(original.codePage);
    const Project project = withAnsiTexts(original);
    if (project.newFolder.empty()) refuse("no new version folder: give --new DIR or new = \"DIR\" in the project");
    // Where the update goes, the dialogs, pictures and banner first: a
    // problem there stops the build before the long work on the files.
    refuseOutputsOverInputs(project, {project.output});
    Appearance appearance = makeAppearance(project);
    // The image with this update's manifest and version information, from
    // the project's own (UTF-8) texts.
    Bytes image = readWholeFile(project.image);
    if (image.size() > IMAGE_LENGTH) refuse(project.image + " is larger than the 65536-byte program image");
    UpdateIdentity identity;
    identity.title = original.title;
    identity.company = original.company;
    identity.version = original.version;
    identity.elevation = original.elevation;
    identity.codePage = original.codePage;
    writeUpdateIdentity(image, identity, project.image);
    if (!project.signing.certificate.empty()) {
        // The files signing needs are there before the long work begins.
        readWholeFile(project.signing.certificate);
        if (!project.signing.key.empty()) readWholeFile(project.signing.key);
    }
    auto newFiles = walkFolder(project.newFolder, project.codePage);
    std::vector<std::map<std::string, fs::path>> oldFiles;
    for (const std::string& folder : project.oldFolders) oldFiles.push_back(walkFolder(folder, project.codePage));
    // Each old folder's files by their case-folded path, so that pairing a
    // file costs one lookup per old folder rather than a walk through it.
    std::vector<std::unordered_map<std::string, const fs::path*>> oldByFoldedPath(oldFiles.size());
    for (size_t i = 0; i < oldFiles.size(); ++i) {
        oldByFoldedPath[i].reserve(oldFiles[i].size());
        for (const auto& [path, full] : oldFiles[i]) oldByFoldedPath[i].emplace(foldCase(path), &full);
    }

    // Pair by path without regard to case; the new folder's spelling wins.
    std::map<std::string, FilePlan> plans;
    for (const auto& [path, full] : newFiles) {
        FilePlan& plan = plans[foldCase(path)];
        plan.path = path;
        plan.newPath = full;
    }
    for (const auto& folder : oldFiles)
        for (const auto& [path, full] : folder) {
            FilePlan& plan = plans[foldCase(path)];
            if (plan.path.empty()) plan.path = path;
        }

    std::vector<FilePlan*> work;
    for (auto& [key, plan] : plans) work.push_back(&plan);
    std::atomic<size_t> next{0}, done{0};
    std::mutex failureLock;
    std::string failure;
    auto worker = [&] {
        for (size_t i; (i = next++) < work.size();) {
            FilePlan& plan = *work[i];
            try {
                std::string key = foldCase(plan.path);
                if (!plan.newPath.empty()) plan.newContents = readWholeFile(plan.newPath.string());
                std::vector<Bytes> seen;
                for (const auto& folder : oldByFoldedPath) {
                    auto found = folder.find(key);
                    if (found == folder.end()) {
                        plan.missingSomewhere = true;
                        continue;
                    }
                    Bytes old = readWholeFile(found->second->string());
                    if (plan.newContents && old == *plan.newContents) continue;
                    if (std::find(seen.begin(), seen.end(), old) == seen.end()) seen.push_back(std::move(old));
                }
                plan.oldContents = std::move(seen);
                if (plan.newContents) plan.missingSomewhere = plan.missingSomewhere || oldFiles.empty();
                plan.unchanged = plan.newContents && plan.oldContents.empty() && !plan.missingSomewhere;
                if (!plan.unchanged) planContents(project, plan);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (failure.empty()) failure = plan.path + ": " + e.what();
            }
            size_t finished = ++done;
            if (progress) {
                std::lock_guard<std::mutex> hold(failureLock);
                progress(finished, work.size());
            }
        }
    };
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    if (!failure.empty()) refuse(failure);

    // The payload in catalogue order.
    BuildResult result;
    Bytes payload;
    std::vector<EntryPlan> entries;
    for (FilePlan* plan : work) {
        if (plan->unchanged) {
            ++result.unchanged;
            continue;
        }
        if (plan->action == "keep") {
            result.kept.push_back(plan->path);
            continue;
        }
        BuildRow row{plan->path, plan->action, plan->oldContents.size(), plan->entry.newSize, 0, plan->note};
        for (size_t i = 0; i < plan->items.size(); ++i) {
            uint32_t offset = static_cast<uint32_t>(payload.size());
            const Bytes& item = plan->items[i];
            if (payload.size() + item.size() > 0xFFFFFFFFu) refuse("the payload would be 4 GiB or larger");
            payload.insert(payload.end(), item.begin(), item.end());
            row.payloadBytes += item.size();
            if (plan->sharedItem) {
                for (KnownVersionPlan& known : plan->entry.knownVersions) {
                    known.payloadOffset = offset;
                    known.packedLength = static_cast<uint32_t>(item.size());
                }
            } else {
                plan->entry.knownVersions[i].payloadOffset = offset;
            }
        }
        result.payloadBytes += row.payloadBytes;
        result.newBytes += row.newSize;
        result.rows.push_back(row);
        entries.push_back(plan->entry);
    }

    // The package's records, then the payload record last.
    PackageWriter writer;
    writer.encode = [&](const Bytes& data) { return compressStream(data, project.level); };
    addAppearanceRecords(writer, appearance);
    describeAppearance(appearance, result);
    writer.addValue32(TAG_DISPLAY_FLAGS, project.fullScreen ? 1 : 0);
    if (project.startPage) writer.addValue16(TAG_START_PAGE, *project.startPage);
    if (!project.defaultFolder.empty()) writer.addText(TAG_DEFAULT_DIR, project.defaultFolder);
    if (project.registryRoot) {
        writer.addValue32(TAG_REG_ROOT, *project.registryRoot);
        writer.addText(TAG_REG_SUBKEY, project.registryKey);
        if (!project.registryValue.empty()) writer.addText(TAG_REG_VALUE, project.registryValue);
    }
    if (!project.iniFile.empty()) {
        writer.addText(TAG_INI_FILE, project.iniFile);
        writer.addText(TAG_INI_SECTION, project.iniSection);
        writer.addText(TAG_INI_KEY, project.iniKey);
    }
    std::vector<std::vector<std::string>> texts = defaultTexts(project.title);
    for (const auto& [where, text] : project.texts) {
        auto& table = texts[where.first];
        if (table.size() <= where.second) table.resize(where.second + 1);
        table[where.second] = text;
    }
    writer.addStringTables(texts);
    writer.addBody(TAG_CATALOGUE, writeCatalogue(entries), true);

    std::vector<Bytes> parts{payload};
    if (project.volumeSize) {
        uint64_t header = IMAGE_LENGTH + writer.records.size() + 8 + 4;
        if (project.volumeSize < header + MIN_PART || project.volumeSize < 4 + MIN_PART)
            refuse("volume size " + std::to_string(project.volumeSize) + " is too small: the update file needs " +
                   std::to_string(header + MIN_PART) + " bytes for the program, its records and an item's header");
        uint64_t later = std::min<uint64_t>(project.volumeSize - 4, 0xFFFFFFFFu);
        parts = splitPayload(payload, static_cast<uint32_t>(std::min<uint64_t>(project.volumeSize - header, 0xFFFFFFFFu)),
                             static_cast<uint32_t>(later));
    }
    writer.addPayload(parts[0]);
    result.files.push_back(project.output);
    for (size_t k = 1; k < parts.size(); ++k)
        result.files.push_back(volumeFileName(project.output, static_cast<uint32_t>(k)));
    refuseOutputsOverInputs(project, result.files);
    Bytes update = writer.finish(image);
    setPeChecksum(update);
    if (project.signing.certificate.empty()) writeWholeFile(project.output, update);
    else writeSignedUpdate(project, update, updateDescription(identity));
    for (size_t k = 1; k < parts.size(); ++k) writeWholeFile(result.files[k], volumeFile(parts[k]));
    return result;
}

void printReport(const BuildResult& result, std::ostream& out) {
    auto ratio = [](uint64_t part, uint64_t whole) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << (whole ? 100.0 * double(part) / double(whole) : 0.0) << "%";
        return text.str();
    };
    out << std::left << std::setw(40) << "file" << std::setw(8) << "action" << std::right << std::setw(6) << "old"
        << std::setw(12) << "new size" << std::setw(12) << "payload" << std::setw(9) << "ratio" << "\n";
    for (const BuildRow& row : result.rows)
        out << std::left << std::setw(40) << row.path << std::setw(8) << row.action << std::right << std::setw(6)
            << row.knownVersions << std::setw(12) << row.newSize << std::setw(12) << row.payloadBytes << std::setw(9)
            << ratio(row.payloadBytes, row.newSize) << (row.note.empty() ? "" : "  " + row.note) << "\n";
    for (const std::string& path : result.kept)
        out << std::left << std::setw(40) << path << std::setw(8) << "keep"
            << "left as it is: the new version no longer has it, and its rule says delete = \"never\"\n";
    out << result.rows.size() << " files in the update, " << result.unchanged << " unchanged and left out; payload "
        << result.payloadBytes << " bytes for " << result.newBytes << " bytes of new files ("
        << ratio(result.payloadBytes, result.newBytes) << ")\n";
    std::vector<BuildRow> largest = result.rows;
    std::sort(largest.begin(), largest.end(),
              [](const BuildRow& a, const BuildRow& b) { return a.payloadBytes > b.payloadBytes; });
    if (largest.size() > 5) largest.resize(5);
    if (!largest.empty()) {
        out << "largest in the payload:";
        for (const BuildRow& row : largest) out << "  " << row.path << " (" << row.payloadBytes << ")";
        out << "\n";
    }
    for (const std::string& line : result.look) out << line << "\n";
    for (const std::string& warning : result.warnings) out << "warning: " << warning << "\n";
    for (const std::string& file : result.files) out << "wrote " << file << "\n";
}
