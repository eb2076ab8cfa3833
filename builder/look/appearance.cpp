/*
 * Builds the updater's look from a project, then writes it into a package. makeAppearance starts
 * from the built-in dialogs, lets each vendor dialog file replace templates by number in project
 * order, and parses and checks every template. It then trims each template to its parsed length
 * and packs them into one set. Pictures and the banner are chosen next, the banner only in
 * full-screen mode. addAppearanceRecords turns the resulting Appearance into package records.
 */
#include "builder/look/appearance.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "builder/look/defaultdialogs.h"
#include "builder/look/dialogtemplates.h"
#include "builder/write/files.h"
#include "builder/look/pictures.h"
#include "builder/look/rescompiler.h"
#include "builder/look/resources.h"

namespace fs = std::filesystem;

namespace {

enum { WEIGHT_NORMAL = 400, WEIGHT_BOLD = 700, DEFAULT_CHARSET = 1, VARIABLE_PITCH_SWISS = 0x22 };

// Each byte is lowered with tolower, so ".RC" compares equal to ".rc".
std::string lowerExtension(const std::string& path) {
    std::string extension = fs::u8path(path).extension().u8string();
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

// Produces the 60-byte LOGFONTA layout that inspect reads back. A height of 12 is stored negated,
// as -12.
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
    // At most 31 bytes of the face are copied into the zeroed 32 bytes, so the face always keeps a
    // terminating NUL.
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
    // Vendor files replace templates in project order, so a later file wins for a number that two
    // files share, and its path becomes that template's origin.
    for (const std::string& file : project.dialogFiles)
        for (auto& [number, bytes] : vendorDialogs(file)) {
            templates[number] = bytes;
            look.templateOrigins[number] = file;
        }

    std::map<uint32_t, DialogTemplate> parsed;
    std::string problems;
    for (uint32_t number = 0; number < TEMPLATE_COUNT; ++number) {
        // Template 8 is neither parsed, checked nor trimmed; it enters the set as it stands.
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
    // Errors from all templates are gathered first, so one failed build reports every unusable
    // template at once.
    if (!problems.empty()) throw std::runtime_error("the dialog templates cannot be used:" + problems);
    checkPagesFitFrames(parsed, look.warnings);
    look.templateSet = writeTemplateSet(templates);

    // An unset billboard takes the default; one set to an empty path means no billboard at all.
    if (!project.billboard) look.billboard = defaultBillboard();
    else if (!project.billboard->empty()) look.billboard = loadPicture(*project.billboard);

    bool bannerSet = project.bannerText || project.bannerFont;
    // In full-screen mode the banner is always on, with its text defaulting to the project title
    // and its font to BannerFont(). Outside full screen, any banner or background setting is
    // dropped with a warning.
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

// The template set is always written. Each picture is added only when non-empty, and the banner
// text and font are added together only when hasBanner is set.
void addAppearanceRecords(PackageWriter& writer, const Appearance& look) {
    writer.addBody(TAG_DIALOGS, look.templateSet, true);
    if (!look.billboard.empty()) writer.addBody(TAG_BILLBOARD, look.billboard, true);
    if (!look.background.empty()) writer.addBody(TAG_BACKGROUND, look.background, true);
    if (look.hasBanner) {
        writer.addText(TAG_BANNER_TEXT, look.bannerText);
        writer.addBody(TAG_BANNER_FONT, look.bannerFont, false);
    }
}
