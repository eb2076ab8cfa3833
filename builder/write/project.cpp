/*
 * Reads a TOML project file into a Project. The file is parsed, and every key is checked against
 * the PROJECT_KEYS tree for its name, value kind and nested tables before any value is read. Each
 * setting is then range-checked and copied, with paths resolved against the project file's folder.
 * ProjectReader carries the file name, so each refusal becomes a std::runtime_error of the form
 * FILE:LINE: message. An unknown key is answered with the nearest known key by editDistance.
 * globMatches, the case-blind glob for rule patterns, lives here too.
 */
#include "builder/write/project.h"

#include "builder/look/codepage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <toml++/toml.h>

#include "platform/platform.h"
#include "package/catalogue.h"

namespace {

// An absolute path stays as it is and a relative one is joined to base. Both are normalised
// lexically, so with base /work/proj the text ../v3 gives /work/v3. Nothing on disk is consulted,
// so the folder need not exist.
std::string relativeTo(const std::filesystem::path& base, const std::string& path) {
    std::filesystem::path p = std::filesystem::u8path(path);
    return (p.is_absolute() ? p : base / p).lexically_normal().u8string();
}

// What a key's value must be.
enum ValueKind {
    VALUE_TEXT,
    VALUE_INTEGER,
    VALUE_BOOLEAN,
    VALUE_TEXTS,        // a text or a list of texts
    VALUE_TABLE,        // with the keys of members
    VALUE_TABLES,       // a list of tables ([[name]]) with the keys of members
    VALUE_TEXT_TABLE,   // any keys, each a text (the [texts] table)
};

// One allowed key: its exact, case-sensitive name and the kind its value must have. For
// VALUE_TABLE and VALUE_TABLES it also holds the rules for the nested keys. checkKeys dereferences
// members for those two kinds without a null check, so every such rule must set it.
struct KeyRule {
    const char* name;
    ValueKind kind;
    const std::vector<KeyRule>* members = nullptr;
};

// The key trees checkKeys walks. PROJECT_KEYS points at FONT_KEYS, REGISTRY_KEYS, INI_KEYS and
// RULE_KEYS, and RULE_KEYS points on to REGION_KEYS. Each list must be non-empty, because the
// nearest-key search starts at the list's first entry.
const std::vector<KeyRule> REGION_KEYS = {
    {"pattern", VALUE_TEXT}, {"length", VALUE_INTEGER}, {"carry_over", VALUE_BOOLEAN}, {"offset", VALUE_INTEGER}};
const std::vector<KeyRule> RULE_KEYS = {
    {"pattern", VALUE_TEXT},     {"missing", VALUE_TEXT},
    {"unmatched", VALUE_TEXT},   {"destination", VALUE_TEXT},
    {"delete", VALUE_TEXT},      {"alternate_subfolder", VALUE_TEXT},
    {"regions", VALUE_TABLES, &REGION_KEYS}};
const std::vector<KeyRule> REGISTRY_KEYS = {{"root", VALUE_TEXT}, {"key", VALUE_TEXT}, {"value", VALUE_TEXT}};
const std::vector<KeyRule> INI_KEYS = {{"file", VALUE_TEXT}, {"section", VALUE_TEXT}, {"key", VALUE_TEXT}};
const std::vector<KeyRule> FONT_KEYS = {
    {"face", VALUE_TEXT}, {"height", VALUE_INTEGER}, {"bold", VALUE_BOOLEAN}, {"italic", VALUE_BOOLEAN}};
const std::vector<KeyRule> PROJECT_KEYS = {
    {"title", VALUE_TEXT},          {"new", VALUE_TEXT},
    {"old", VALUE_TEXTS},           {"output", VALUE_TEXT},
    {"image", VALUE_TEXT},          {"level", VALUE_INTEGER},
    {"volume_size", VALUE_INTEGER}, {"full_screen", VALUE_BOOLEAN},
    {"start_page", VALUE_INTEGER},  {"code_page", VALUE_INTEGER},
    {"default_folder", VALUE_TEXT}, {"billboard", VALUE_TEXT},
    {"background", VALUE_TEXT},     {"banner_text", VALUE_TEXT},
    {"banner_font", VALUE_TABLE, &FONT_KEYS}, {"dialogs", VALUE_TEXTS},
    {"registry", VALUE_TABLE, &REGISTRY_KEYS}, {"ini", VALUE_TABLE, &INI_KEYS},
    {"texts", VALUE_TEXT_TABLE},    {"rules", VALUE_TABLES, &RULE_KEYS},
    {"version", VALUE_TEXT},        {"company", VALUE_TEXT},
    {"elevation", VALUE_TEXT},      {"all_or_nothing", VALUE_BOOLEAN},
    {"modern_look", VALUE_BOOLEAN},
};

// Gives the expected kind in a type refusal, and nodeText gives the found kind in the same words,
// as in "level must be a whole number, not text".
const char* kindText(ValueKind kind) {
    switch (kind) {
    case VALUE_TEXT: return "text";
    case VALUE_INTEGER: return "a whole number";
    case VALUE_BOOLEAN: return "true or false";
    case VALUE_TEXTS: return "text or a list of texts";
    case VALUE_TABLE: return "a table";
    case VALUE_TABLES: return "a list of tables";
    case VALUE_TEXT_TABLE: return "a table of texts";
    }
    return "";
}

// TOML's date, time and date-time values all fall to the default wording.
const char* nodeText(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
    }
}

// Reads one project file: every refusal names the file and the line.
struct ProjectReader {
    // The path as given to readProject, used as the prefix of every message.
    std::string file;

    // Every refusal throws, so code after a refuse call may assume the check passed. The line is
    // where the offending node or key begins, as in "sample.toml:12: ...".
    [[noreturn]] void refuse(const toml::source_region& where, const std::string& what) const {
        throw std::runtime_error(file + ":" + std::to_string(where.begin.line) + ": " + what);
    }
    [[noreturn]] void refuse(const toml::node& node, const std::string& what) const { refuse(node.source(), what); }

    // Only the node's own type is tested here. A list fits VALUE_TEXTS only when all its elements
    // are text, and keys inside tables are left to checkKeys.
    bool fits(const toml::node& node, ValueKind kind) const {
        switch (kind) {
        case VALUE_TEXT: return node.is_string();
        case VALUE_INTEGER: return node.is_integer();
        case VALUE_BOOLEAN: return node.is_boolean();
        case VALUE_TEXTS:
            return node.is_string() ||
                   (node.is_array() && node.as_array()->is_homogeneous(toml::node_type::string));
        case VALUE_TABLE:
        case VALUE_TEXT_TABLE: return node.is_table();
        case VALUE_TABLES: return node.is_array_of_tables();
        }
        return false;
    }

    // Every key of the table must be one of rules, with a value of its kind.
    void checkKeys(const toml::table& table, const std::vector<KeyRule>& rules, const std::string& prefix) const {
        // The first failing key throws, so one run reports one problem.
        for (const auto& [key, node] : table) {
            std::string name(key.str());
            auto rule = std::find_if(rules.begin(), rules.end(), [&](const KeyRule& r) { return name == r.name; });
            // For an unknown key, the nearest rule by edit distance is named. Ties go to the rule
            // listed first, since only a strictly smaller distance replaces it. For example,
            // "levl" is one edit from "level" and is answered with that.
            if (rule == rules.end()) {
                const KeyRule* nearest = &rules.front();
                for (const KeyRule& r : rules)
                    if (editDistance(name, r.name) < editDistance(name, nearest->name)) nearest = &r;
                refuse(key.source(), "unknown key " + prefix + name + "; the nearest known key is " + prefix +
                                         nearest->name);
            }
            if (!fits(node, rule->kind))
                refuse(node, prefix + name + " must be " + kindText(rule->kind) + ", not " + nodeText(node));
            // Nested keys get a dotted prefix, as in banner_font.height. A list of tables uses the
            // list's name with no index, as in rules.regions.length, and the line tells which
            // element it is.
            if (rule->kind == VALUE_TABLE) checkKeys(*node.as_table(), *rule->members, prefix + name + ".");
            if (rule->kind == VALUE_TABLES)
                for (const toml::node& element : *node.as_array())
                    checkKeys(*element.as_table(), *rule->members, prefix + name + ".");
            // [texts] accepts any key name, and here only each value's type is checked.
            // readProject checks the table.entry form of the name.
            if (rule->kind == VALUE_TEXT_TABLE)
                for (const auto& [entryKey, entry] : *node.as_table())
                    if (!entry.is_string())
                        refuse(entry, prefix + name + "." + std::string(entryKey.str()) + " must be text, not " +
                                          nodeText(entry));
        }
    }

    // Returns the text, or an empty string when the key is absent, so an empty value and a missing
    // key read the same. The value is dereferenced unchecked, so checkKeys must already have
    // confirmed it is text.
    std::string text(const toml::table& table, const char* key) const {
        const toml::node* node = table.get(key);
        return node ? *node->value<std::string>() : std::string();
    }

    // Maps a text setting to its number, and the key must be present. On a miss, the allowed names
    // are listed in the map's sorted order, as in "expected one of administrator, highest, user".
    uint8_t choice(const toml::table& table, const char* key, const std::string& setting,
                   const std::map<std::string, uint8_t>& choices) const {
        const toml::node& node = *table.get(key);
        std::string value = *node.value<std::string>();
        auto found = choices.find(value);
        if (found == choices.end()) {
            std::string allowed;
            for (const auto& [name, number] : choices) allowed += (allowed.empty() ? "" : ", ") + name;
            refuse(node, setting + " = \"" + value + "\": expected one of " + allowed);
        }
        return found->second;
    }
};

}  // namespace

// Matches in one pass. Each * first matches nothing, and on a later mismatch matching restarts
// just after it with the star taking one more path character. Only the latest star is remembered,
// together with whether it is **. Tracing *.dat on a\b.dat: the star takes "a", then meets the
// backslash and fails, so *.dat matches only top-level files. **.dat takes the backslash too and
// matches.
bool globMatches(const std::string& pattern, const std::string& path) {
    // Case folding covers only ASCII A to Z, so other bytes of a UTF-8 path must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    // Iterative matching with one backtrack point for * and one for **.
    size_t p = 0, s = 0, starP = std::string::npos, starS = 0;
    bool starCrossesFolders = false;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starCrossesFolders = p + 1 < pattern.size() && pattern[p + 1] == '*';
            p += starCrossesFolders ? 2 : 1;
            starP = p;
            starS = s;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ? !slash(path[s])
                                      : (slash(pattern[p]) && slash(path[s])) || lower(pattern[p]) == lower(path[s]))) {
            // A ? stands for any one character except a slash. A slash in the pattern matches
            // either slash in the path, so patterns may use / or \.
            ++p;
            ++s;
        } else if (starP != std::string::npos && (starCrossesFolders || !slash(path[starS]))) {
            // Backtrack: the latest star takes one more character. starS still points at that
            // character, which a single * refuses when it is a slash.
            p = starP;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end match the empty rest. So bin\** matches bin\a.dll, and an empty path
    // matches only an empty or all-star pattern.
    return p == pattern.size();
}

// Computes the Levenshtein distance with two rows. current[j] is the cost of turning a's first i
// characters into b's first j by deletion, insertion or substitution, and substitution is free
// when the characters agree. After the last swap the final row is in previous. With an empty a the
// result is b.size().
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Settings absent from the file keep Project's defaults. Each unchecked value<>() dereference
// below relies on checkKeys having run first.
Project readProject(const std::string& path) {
    ProjectReader in{path};
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        // A syntax error is refused at its own line, in the same FILE:LINE form.
        in.refuse(e.source(), std::string(e.description()));
    }
    in.checkKeys(root, PROJECT_KEYS, "");
    // Relative paths are taken from the project file's folder, not the working directory. The
    // project path is made absolute first, so base is absolute.
    std::filesystem::path base = std::filesystem::absolute(std::filesystem::u8path(path)).parent_path();
    const toml::table& t = root;
    Project project;
    project.projectFile = path;
    if (t.contains("title")) project.title = in.text(t, "title");
    if (t.contains("new")) project.newFolder = relativeTo(base, in.text(t, "new"));
    // old may be one text or a list of texts, and the kind check has already made sure each list
    // element is text.
    if (const toml::array* olds = t["old"].as_array()) {
        for (const toml::node& old : *olds) project.oldFolders.push_back(relativeTo(base, *old.value<std::string>()));
    } else if (t.contains("old")) {
        project.oldFolders.push_back(relativeTo(base, in.text(t, "old")));
    }
    if (t.contains("output")) project.output = relativeTo(base, in.text(t, "output"));
    if (t.contains("image")) project.image = relativeTo(base, in.text(t, "image"));
    if (const toml::node* level = t.get("level")) {
        int64_t value = *level->value<int64_t>();
        // Ranges are checked on the 64-bit value before narrowing, so an out-of-range number is
        // refused instead of wrapping into range.
        if (value < 1 || value > 12) in.refuse(*level, "level must be a number from 1 to 12");
        project.level = static_cast<int>(value);
    }
    if (const toml::node* size = t.get("volume_size")) {
        int64_t value = *size->value<int64_t>();
        if (value < 0) in.refuse(*size, "volume_size must be a number of bytes");
        project.volumeSize = static_cast<uint64_t>(value);
    }
    if (const toml::node* fullScreen = t.get("full_screen")) project.fullScreen = *fullScreen->value<bool>();
    if (const toml::node* allOrNothing = t.get("all_or_nothing")) project.allOrNothing = *allOrNothing->value<bool>();
    if (const toml::node* modernLook = t.get("modern_look")) project.modernLook = *modernLook->value<bool>();
    if (const toml::node* codePage = t.get("code_page")) {
        int64_t value = *codePage->value<int64_t>();
        // The range test runs before the cast. 4294968548, which is 2^32 + 1252, would otherwise
        // narrow to 1252 and pass as a known code page.
        if (value < 1 || value > 65535 || !codePageIsKnown(static_cast<uint32_t>(value)))
            in.refuse(*codePage, "code_page " + std::to_string(value) + " is not a code page this system knows");
        project.codePage = static_cast<uint32_t>(value);
    }
    if (const toml::node* page = t.get("start_page")) {
        int64_t value = *page->value<int64_t>();
        if (value < 0 || value > 6) in.refuse(*page, "start_page must be a page number from 0 to 6");
        project.startPage = static_cast<uint16_t>(value);
    }
    // text returns an empty string when default_folder is absent, so no contains test is needed.
    project.defaultFolder = in.text(t, "default_folder");
    if (const toml::node* version = t.get("version")) {
        try {
            // parseProductVersion's own message is kept and tagged with the key's line.
            project.version = parseProductVersion(*version->value<std::string>());
        } catch (const std::runtime_error& e) {
            in.refuse(*version, e.what());
        }
    }
    project.company = in.text(t, "company");
    if (t.contains("elevation"))
        project.elevation = static_cast<Elevation>(in.choice(
            t, "elevation", "elevation",
            {{"administrator", ELEVATION_ADMINISTRATOR}, {"highest", ELEVATION_HIGHEST}, {"user", ELEVATION_USER}}));

    // An empty billboard is stored empty rather than resolved, since resolving would turn it into
    // the project folder. An absent key leaves billboard unset.
    if (t.contains("billboard")) {
        std::string picture = in.text(t, "billboard");
        project.billboard = picture.empty() ? picture : relativeTo(base, picture);
    }
    if (t.contains("background")) {
        std::string picture = in.text(t, "background");
        // An empty background stays empty, the same as leaving the key out.
        if (!picture.empty()) project.background = relativeTo(base, picture);
    }
    if (const toml::node* banner = t.get("banner_text")) {
        std::string value = *banner->value<std::string>();
        if (value.size() > MAX_BANNER_TEXT)
            in.refuse(*banner, "banner_text is " + std::to_string(value.size()) + " characters long; the banner is "
                               "one line, which holds at most " + std::to_string(int(MAX_BANNER_TEXT)));
        if (value.find_first_of("\r\n\t") != std::string::npos)
            in.refuse(*banner, "banner_text holds a line break or tab; the banner is drawn as one line");
        project.bannerText = value;
    }
    if (const toml::table* font = t["banner_font"].as_table()) {
        // Starts from BannerFont's defaults, so each key left out keeps its default. The table
        // being present is enough to set bannerFont.
        BannerFont banner;
        if (const toml::node* face = font->get("face")) {
            banner.face = *face->value<std::string>();
            // The face must fit a LOGFONT face name: 1 to 31 characters, leaving room for the
            // terminator.
            if (banner.face.empty() || banner.face.size() > MAX_FONT_FACE)
                in.refuse(*face, "banner_font.face must be 1 to " + std::to_string(int(MAX_FONT_FACE)) +
                                     " characters (a LOGFONT's face name); \"" + banner.face + "\" has " +
                                     std::to_string(banner.face.size()));
        }
        if (const toml::node* height = font->get("height")) {
            int64_t value = *height->value<int64_t>();
            if (value < MIN_BANNER_HEIGHT || value > MAX_BANNER_HEIGHT)
                in.refuse(*height, "banner_font.height must be " + std::to_string(int(MIN_BANNER_HEIGHT)) + " to " +
                                       std::to_string(int(MAX_BANNER_HEIGHT)) + " pixels");
            banner.height = static_cast<int>(value);
        }
        if (const toml::node* bold = font->get("bold")) banner.bold = *bold->value<bool>();
        if (const toml::node* italic = font->get("italic")) banner.italic = *italic->value<bool>();
        project.bannerFont = banner;
    }
    if (const toml::node* dialogs = t.get("dialogs")) {
        // Each named file, alone or in a list, must be non-empty and is resolved against the
        // project folder. File order is kept.
        auto add = [&](const toml::node& node) {
            std::string file = *node.value<std::string>();
            if (file.empty()) in.refuse(node, "dialogs names an empty file");
            project.dialogFiles.push_back(relativeTo(base, file));
        };
        if (const toml::array* files = dialogs->as_array()) {
            for (const toml::node& file : *files) add(file);
        } else {
            add(*dialogs);
        }
    }

    if (const toml::table* registry = t["registry"].as_table()) {
        // root defaults to HKLM when the table lacks it. key is required, while value may be
        // empty.
        project.registryRoot = registry->contains("root")
                                   ? in.choice(*registry, "root", "registry.root",
                                               {{"HKCR", ROOT_CLASSES}, {"HKCU", ROOT_CURRENT_USER},
                                                {"HKLM", ROOT_LOCAL_MACHINE}, {"HKU", ROOT_USERS}})
                                   : uint8_t(ROOT_LOCAL_MACHINE);
        project.registryKey = in.text(*registry, "key");
        project.registryValue = in.text(*registry, "value");
        if (project.registryKey.empty()) in.refuse(*registry, "registry.key is missing");
    }
    if (const toml::table* ini = t["ini"].as_table()) {
        project.iniFile = in.text(*ini, "file");
        project.iniSection = in.text(*ini, "section");
        project.iniKey = in.text(*ini, "key");
        // file, section and key must all be given and non-empty.
        if (project.iniFile.empty() || project.iniSection.empty() || project.iniKey.empty())
            in.refuse(*ini, "ini needs file, section and key");
    }
    if (const toml::table* texts = t["texts"].as_table()) {
        for (const auto& [key, value] : *texts) {
            std::string name(key.str());
            unsigned table = 0, entry = 0;
            char rest = 0;
            // sscanf must fill exactly two numbers. "6.10" gives table 6, entry 10, while "6.10x"
            // also fills the %c and returns 3, and "6" returns 1, so both are refused. "6.10" and
            // "06.10" name the same (6, 10) entry, so only one of their texts survives.
            if (std::sscanf(name.c_str(), "%u.%u%c", &table, &entry, &rest) != 2 || table > 7 || entry > 65535)
                in.refuse(key.source(), "texts." + name + ": expected \"table.entry\" = \"text\" with table 0-7");
            project.texts[{table, entry}] = *value.value<std::string>();
        }
    }
    if (const toml::array* rules = t["rules"].as_array()) {
        for (const toml::node& node : *rules) {
            const toml::table& r = *node.as_table();
            FileRule rule;
            rule.pattern = in.text(r, "pattern");
            // A pattern is required, so r.get("pattern") below cannot be null.
            if (rule.pattern.empty()) in.refuse(r, "a rule needs a pattern");
            // Any .. in the pattern is refused, including one inside a name such as a..b.
            if (rule.pattern.find("..") != std::string::npos)
                in.refuse(*r.get("pattern"), "rule pattern " + rule.pattern + " holds ..");
            // missing, unmatched, delete and destination each stay empty when left out, so a rule
            // sets only what it names.
            if (r.contains("missing"))
                rule.missingAction = in.choice(r, "missing", "missing",
                                               {{"skip", MISSING_SKIP}, {"install", MISSING_INSTALL}, {"fail", MISSING_FAIL}});
            if (r.contains("unmatched"))
                rule.unmatchedAction = in.choice(r, "unmatched", "unmatched",
                                                 {{"fail", UNMATCHED_FAIL}, {"skip", UNMATCHED_SKIP}, {"search", UNMATCHED_SEARCH}});
            if (r.contains("delete"))
                rule.deletePolicy = in.choice(r, "delete", "delete",
                                              {{"always", DELETE_ALWAYS}, {"known", DELETE_IF_KNOWN}, {"never", DELETE_NEVER}});
            if (r.contains("destination"))
                rule.destinationKind = in.choice(r, "destination", "destination",
                                                 {{"target", DEST_TARGET}, {"windows", DEST_WINDOWS}, {"shared", DEST_SHARED}});
            rule.alternateSubfolder = in.text(r, "alternate_subfolder");
            if (const toml::array* regions = r["regions"].as_array()) {
                for (const toml::node& regionNode : *regions) {
                    const toml::table& g = *regionNode.as_table();
                    RegionPlan region;
                    std::string pattern = in.text(g, "pattern");
                    // The pattern is copied element by element from its UTF-8 text.
                    region.pattern.assign(pattern.begin(), pattern.end());
                    const toml::node* length = g.get("length");
                    int64_t value = length ? *length->value<int64_t>() : 0;
                    // length must be 1 to 0x7FFFFFFF. When the key is missing, the refusal points
                    // at the region's table instead.
                    if (value <= 0 || value > 0x7FFFFFFF) in.refuse(length ? *length : regionNode, "a region needs a length");
                    region.regionLength = static_cast<uint32_t>(value);
                    const toml::node* carry = g.get("carry_over");   // carried over unless told otherwise
                    // carry_over is 1 unless it is given as false.
                    region.carryOver = !carry || *carry->value<bool>() ? 1 : 0;
                    if (const toml::node* offset = g.get("offset")) {
                        int64_t at = *offset->value<int64_t>();
                        // offset must be 0 to 0xFFFFFFFE before it narrows to 32 bits.
                        if (at < 0 || at >= 0xFFFFFFFF) in.refuse(*offset, "a region's offset must be 0 or more");
                        region.foundOffset = static_cast<uint32_t>(at);
                    }
                    // A region is refused when its pattern is empty and foundOffset still equals
                    // NOT_FOUND, since nothing would then locate it.
                    if (region.pattern.empty() && region.foundOffset == NOT_FOUND)
                        in.refuse(regionNode, "a region needs a pattern or a fixed offset");
                    rule.regions.push_back(region);
                }
            }
            // Rules are appended in the order the file gives them.
            project.rules.push_back(rule);
        }
    }
    return project;
}
