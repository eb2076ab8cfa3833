#include "builder/write/build.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <map>
#include <ostream>
#include <stdexcept>
#include <sstream>

#include "builder/compress/compressor.h"
#include "builder/host.h"
#include "builder/look/appearance.h"
#include "builder/look/codepage.h"
#include "builder/look/defaulttexts.h"
#include "builder/look/pictures.h"
#include "builder/packagereader.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/files.h"
#include "builder/write/folders.h"
#include "builder/write/imageresources.h"
#include "builder/write/signing.h"
#include "builder/write/volumewriter.h"
#include "package/format.h"
#include "platform/state.h"

namespace fs = std::filesystem;

namespace {

// The smallest part a volume may carry: an item's header (a patch stream's
// flags and two u32 lengths) must fit in one part.
constexpr uint64_t MIN_PART = 16;

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// The users' code page made the active one for the updater's code that the
// build runs (its name rule and path walk), and the earlier one restored.
struct ActiveCodePage {
    uint32_t saved = pathWalkCodePage();
    explicit ActiveCodePage(uint32_t codePage) { setPathWalkCodePage(codePage); }
    ~ActiveCodePage() { setPathWalkCodePage(saved); }
};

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

// The manifest's and version information's texts: the project's own, UTF-8.
UpdateIdentity identityOf(const Project& original) {
    UpdateIdentity identity;
    identity.title = original.title;
    identity.company = original.company;
    identity.version = original.version;
    identity.elevation = original.elevation;
    identity.codePage = original.codePage;
    identity.modernLook = original.modernLook;
    return identity;
}

// The updater image with this update's manifest and version information.
Bytes updaterImage(const std::string& imageFile, const UpdateIdentity& identity) {
    Bytes image = readWholeFile(imageFile);
    if (image.size() > IMAGE_LENGTH) refuse(imageFile + " is larger than the 65536-byte program image");
    writeUpdateIdentity(image, identity, imageFile);
    return image;
}

// The files signing needs are there before the long work begins.
void checkSigningFiles(const SigningSettings& signing) {
    if (signing.certificate.empty()) return;
    readWholeFile(signing.certificate);
    if (!signing.key.empty()) readWholeFile(signing.key);
}

// The payload in catalogue order, the catalogue's entries with their
// items' offsets, and the report's rows.
struct LaidOutPayload {
    Bytes bytes;
    std::vector<EntryPlan> entries;
    std::vector<BuildRow> rows;
    std::vector<std::string> kept;   // files only old versions have, left as they are
};

// Sets each known version's payload offset in the plans as it goes; the
// items stay where they are (the payload is their copy).
LaidOutPayload layOutPayload(ContentPlan& contents) {
    LaidOutPayload payload;
    for (FilePlan& plan : contents.files) {
        if (plan.action == "keep") {
            payload.kept.push_back(plan.path);
            continue;
        }
        BuildRow row{plan.path, plan.action, plan.oldVersions, plan.entry.newSize, 0, plan.note};
        for (size_t i = 0; i < plan.items.size(); ++i) {
            uint32_t offset = static_cast<uint32_t>(payload.bytes.size());
            const Bytes& item = plan.items[i];
            if (payload.bytes.size() + item.size() > 0xFFFFFFFFu) refuse("the payload would be 4 GiB or larger");
            payload.bytes.insert(payload.bytes.end(), item.begin(), item.end());
            row.payloadBytes += item.size();
            if (plan.sharedItem) {
                for (KnownVersionPlan& known : plan.entry.knownVersions) {
                    known.payloadOffset = offset;
                    known.packedLength = static_cast<uint32_t>(item.size());
                }
            } else {
                plan.entry.knownVersions[i].payloadOffset = offset;
            }
        }
        payload.rows.push_back(row);
        payload.entries.push_back(plan.entry);
    }
    return payload;
}

// The package's records but the payload's: what the update shows, its
// settings, its texts and the catalogue.
PackageWriter packageRecords(const Project& project, const Appearance& look, const std::vector<EntryPlan>& entries) {
    PackageWriter writer;
    writer.encode = [level = project.level](const Bytes& data) { return compressStream(data, level); };
    addAppearanceRecords(writer, look);
    writer.addValue32(TAG_DISPLAY_FLAGS,
                      (project.fullScreen ? DISPLAY_FULL_SCREEN : 0) | (project.allOrNothing ? DISPLAY_ALL_OR_NOTHING : 0));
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
    return writer;
}

// The payload's parts and the files they go to: part 0 into the update
// file behind its records, each further part into a volume file.
struct Outputs {
    std::vector<Bytes> parts;
    std::vector<std::string> files;   // the update, then its volume files
};

// Refuses a volume size too small for the update file's own bytes, and
// outputs that would overwrite what the build reads.
Outputs splitIntoFiles(const Project& project, size_t recordsSize, const Bytes& payload) {
    Outputs outputs;
    outputs.parts = {payload};
    if (project.volumeSize) {
        uint64_t header = IMAGE_LENGTH + recordsSize + 8 + 4;
        if (project.volumeSize < header + MIN_PART || project.volumeSize < 4 + MIN_PART)
            refuse("volume size " + std::to_string(project.volumeSize) + " is too small: the update file needs " +
                   std::to_string(header + MIN_PART) + " bytes for the program, its records and an item's header");
        uint64_t later = std::min<uint64_t>(project.volumeSize - 4, 0xFFFFFFFFu);
        outputs.parts = splitPayload(payload, static_cast<uint32_t>(std::min<uint64_t>(project.volumeSize - header, 0xFFFFFFFFu)),
                                     static_cast<uint32_t>(later));
    }
    outputs.files.push_back(project.output);
    for (size_t k = 1; k < outputs.parts.size(); ++k)
        outputs.files.push_back(volumeFileName(project.output, static_cast<uint32_t>(k)));
    refuseOutputsOverInputs(project, outputs.files);
    return outputs;
}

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

// The update file, signed when the project says so, then its volume files.
void writeOutputs(const Project& project, const Bytes& update, const Outputs& outputs, const UpdateIdentity& identity) {
    if (project.signing.certificate.empty()) writeWholeFile(project.output, update);
    else writeSignedUpdate(project, update, updateDescription(identity));
    for (size_t k = 1; k < outputs.parts.size(); ++k) writeWholeFile(outputs.files[k], volumeFile(outputs.parts[k]));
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

// What the report says of the update made.
BuildResult reportOf(const ContentPlan& contents, const LaidOutPayload& payload, const Appearance& look,
                     const Outputs& outputs) {
    BuildResult result;
    result.rows = payload.rows;
    result.unchanged = contents.unchanged;
    result.kept = payload.kept;
    for (const BuildRow& row : result.rows) {
        result.payloadBytes += row.payloadBytes;
        result.newBytes += row.newSize;
    }
    result.files = outputs.files;
    describeAppearance(look, result);
    for (const std::string& folder : contents.emptyFolders)
        result.warnings.push_back("the new version's folder " + folder +
                                  " is empty and not in the update, which carries files only: an installation "
                                  "without it will not get it");
    return result;
}

// Columns a UTF-8 text takes on a terminal: one a character, none for the
// combining diacritical marks, two for the wide characters of East Asian
// scripts (the main blocks of Unicode's East Asian Width W and F).
size_t displayWidth(const std::string& text) {
    static const struct {
        uint32_t first, last;
    } WIDE[] = {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
                {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
                {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        uint8_t lead = static_cast<uint8_t>(text[at]);
        size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && at + k < text.size(); ++k) c = c << 6 | (text[at + k] & 0x3F);
        at += length;
        if (c >= 0x300 && c <= 0x36F) continue;
        width += std::any_of(std::begin(WIDE), std::end(WIDE), [c](const auto& r) { return c >= r.first && c <= r.last; })
                     ? 2 : 1;
    }
    return width;
}

// The text and blanks up to width columns (setw counts bytes, and a name
// beyond ASCII takes more bytes than columns).
std::string padded(const std::string& text, size_t width) {
    size_t shown = displayWidth(text);
    return shown < width ? text + std::string(width - shown, ' ') : text;
}

}  // namespace

// The stages in order. What the update shows and the image come first: a
// problem there stops the build before the long work on the files, and
// nothing is written until the whole update is made.
BuildResult buildUpdate(const Project& original, const std::function<void(size_t, size_t)>& progress) {
    ActiveCodePage activeCodePage(original.codePage);
    const Project project = withAnsiTexts(original);
    if (project.newFolder.empty()) refuse("no new version folder: give --new DIR or new = \"DIR\" in the project");
    refuseOutputsOverInputs(project, {project.output});

    Appearance look = makeAppearance(project);
    UpdateIdentity identity = identityOf(original);
    Bytes image = updaterImage(project.image, identity);
    checkSigningFiles(project.signing);

    ContentPlan contents = planContents(project, progress);
    LaidOutPayload payload = layOutPayload(contents);

    PackageWriter package = packageRecords(project, look, payload.entries);
    Outputs outputs = splitIntoFiles(project, package.records.size(), payload.bytes);
    package.addPayload(outputs.parts[0]);
    Bytes update = package.finish(image);
    setPeChecksum(update);
    writeOutputs(project, update, outputs, identity);
    return reportOf(contents, payload, look, outputs);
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
        out << padded(row.path, 40) << std::left << std::setw(8) << row.action << std::right << std::setw(6)
            << row.knownVersions << std::setw(12) << row.newSize << std::setw(12) << row.payloadBytes << std::setw(9)
            << ratio(row.payloadBytes, row.newSize) << (row.note.empty() ? "" : "  " + row.note) << "\n";
    for (const std::string& path : result.kept)
        out << padded(path, 40) << std::left << std::setw(8) << "keep"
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
