/*
 * Puts the update's identity into an updater image and reads it back. readLayout maps the PE
 * headers and sections, and findResource uses that map to walk the resource tree to a data entry.
 * writeUpdateIdentity builds the manifest (manifestText) and the version resource
 * (versionResource) and writes each over the image's resource number 1 of that type. It writes in
 * place, so the image must already hold both resources at least as large as the new data. The
 * file's bytes change, so setPeChecksum must run after every other change to the image.
 * readImageResource, readVersionResource, manifestExecutionLevel and manifestAsksModernLook read
 * back what the writers produce.
 */
#include "builder/write/imageresources.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "builder/look/codepage.h"
#include "builder/look/resources.h"
#include "package/peheader.h"

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// The Windows versions the manifest names as supported: Vista, 7, 8, 8.1
// and 10 (which 11 shares).
const char* const SUPPORTED_OS[] = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};

// Macros, not constants, so they join adjacent string literals. manifestText writes these texts
// and manifestAsksModernLook searches for the same texts, so both change together.
#define COMMON_CONTROLS "Microsoft.Windows.Common-Controls"
#define DPI_AWARE_NAMESPACE "http://schemas.microsoft.com/SMI/2005/WindowsSettings"

// RESOURCE_DIRECTORY is the resource table's index among the PE data directories. A target with
// its high bit set leads to a subdirectory, and a name with its high bit set is a string name, not
// a number.
enum { RESOURCE_DIRECTORY = 2, SUBDIRECTORY = 0x80000000u, NAMED = 0x80000000u };
// The VS_FIXEDFILEINFO signature and structure version, the flag mask, and the 32-bit Windows OS
// and application file type values that versionResource writes.
enum { FIXED_SIGNATURE = 0xFEEF04BDu, FIXED_STRUCTURE_VERSION = 0x00010000, FIXED_FLAGS_MASK = 0x3F,
       OS_WINDOWS32 = 0x4, TYPE_APPLICATION = 0x1 };

// Where a PE file's parts lie: the sections map memory addresses to file
// offsets.
struct PeLayout {
    PeFields fields;
    bool x64 = false;
    // Both stay 0 when the image declares no resource directory, and findResource then reports
    // nothing found.
    uint32_t resourceAddress = 0, resourceSize = 0;
    struct Section {
        // VirtualAddress, VirtualSize, PointerToRawData and SizeOfRawData of one section header.
        uint32_t address, virtualSize, offset, rawSize;
    };
    std::vector<Section> sections;

    // The file offset of size bytes at a memory address; false when they do
    // not lie in one section's bytes in the file.
    bool offsetOf(uint32_t address, uint32_t size, const Bytes& file, size_t& offset) const {
        for (const Section& s : sections) {
            // Only the bytes present in the file count; memory beyond the raw data holds zeros
            // that are not in the file. For example, virtualSize 0x1200 with rawSize 0x1000 gives
            // 0x1000.
            uint32_t inFile = std::min(s.virtualSize ? s.virtualSize : s.rawSize, s.rawSize);
            // The tests are ordered so no subtraction wraps. With s.address 0x2000 and inFile
            // 0x1000, address 0x2F00 with size 0x200 fails, because 0x200 > 0x1000 - 0xF00.
            if (address < s.address || address - s.address > inFile || size > inFile - (address - s.address))
                continue;
            offset = size_t(s.offset) + (address - s.address);
            // A section whose raw data runs past the file's end fails here; later sections are not
            // tried.
            return offset + size <= file.size();
        }
        return false;
    }
};

bool readLayout(const Bytes& file, PeLayout& layout) {
    if (!findPeFields(file.data(), static_cast<uint32_t>(std::min<size_t>(file.size(), PE_HEADER_BYTES)),
                      layout.fields))
        return false;
    // e_lfanew sits at 0x3C. The optional header starts 24 bytes after it, past the 4-byte
    // signature and the 20-byte COFF header.
    size_t signature = getU32(file, 0x3C), optional = signature + 24;
    // Magic 0x20B marks PE32+; the data directories then start 16 bytes later (112 instead of 96).
    layout.x64 = getU16(file, optional) == 0x20B;
    size_t directories = optional + (layout.x64 ? 112 : 96);
    // The u32 before the directories is their count. The resource entry is read only when the
    // count exceeds its index and the first three entries lie within the file.
    if (getU32(file, directories - 4) > RESOURCE_DIRECTORY && directories + 24 <= file.size()) {
        layout.resourceAddress = getU32(file, directories + RESOURCE_DIRECTORY * 8);
        layout.resourceSize = getU32(file, directories + RESOURCE_DIRECTORY * 8 + 4);
    }
    uint32_t count = getU16(file, signature + 6);
    // SizeOfOptionalHeader, at signature + 20, places the section table, whose headers are 40
    // bytes each.
    size_t table = optional + getU16(file, signature + 20);
    if (table + size_t(count) * 40 > file.size()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = table + size_t(i) * 40;
        layout.sections.push_back({getU32(file, at + 12), getU32(file, at + 8), getU32(file, at + 20), getU32(file, at + 16)});
    }
    return true;
}

// A resource's data entry: where its bytes and its size field lie.
struct ResourcePlace {
    size_t entry = 0;    // file offset of the data entry (u32 address, u32 size, u32 code page, u32 reserved)
    size_t data = 0;     // file offset of the bytes
    uint32_t size = 0;
};

// Finds (type, number 1, first language) in the resource tree. Every offset
// is checked: the image may be any file the vendor names.
bool findResource(const Bytes& file, const PeLayout& layout, uint32_t type, ResourcePlace& place) {
    size_t root;
    // A missing or unmappable resource directory counts as "not found", not as damage.
    if (!layout.resourceAddress || !layout.offsetOf(layout.resourceAddress, layout.resourceSize, file, root))
        return false;
    size_t end = root + layout.resourceSize;
    // The entry for id in the directory at offset directory of the tree (the
    // first entry of any id when id is negative); its u32 target.
    auto entryFor = [&](uint32_t directory, int64_t id, uint32_t& target) {
        size_t at = root + directory;
        if (at + 16 > end) refuse("the resource table is damaged");
        // Named entries come first, then numbered ones; both counts sit in the 16-byte directory
        // header.
        uint32_t named = getU16(file, at + 12), numbered = getU16(file, at + 14);
        size_t entries = at + 16;
        if (entries + size_t(named + numbered) * 8 > end) refuse("the resource table is damaged");
        for (uint32_t i = 0; i < named + numbered; ++i) {
            uint32_t name = getU32(file, entries + i * 8);
            // A numbered id matches only a numbered entry; a negative id takes the first entry of
            // either kind.
            if (id < 0 || (!(name & NAMED) && name == id)) {
                target = getU32(file, entries + i * 8 + 4);
                return true;
            }
        }
        return false;
    };
    uint32_t target;
    // Three levels: type, then name number 1, then the first language. The first two must lead to
    // subdirectories and the last to a data entry.
    if (!entryFor(0, type, target)) return false;
    if (!(target & SUBDIRECTORY) || !entryFor(target & ~SUBDIRECTORY, 1, target)) return false;
    if (!(target & SUBDIRECTORY) || !entryFor(target & ~SUBDIRECTORY, -1, target)) return false;
    if (target & SUBDIRECTORY) refuse("the resource table is damaged");
    place.entry = root + target;
    if (place.entry + 16 > end) refuse("the resource table is damaged");
    place.size = getU32(file, place.entry + 4);
    // The data entry holds a memory address, so the bytes are placed through the section map.
    if (!layout.offsetOf(getU32(file, place.entry), place.size, file, place.data))
        refuse("a resource's data lies outside the file");
    return true;
}

// A version resource's node: u16 length, u16 value length, u16 type (1
// text), the key (UTF-16, terminated), padding to 4, the value, padding to
// 4, the children. length counts it all but the padding after the last
// child.
struct VersionNode {
    std::u16string key;
    Bytes value;
    uint16_t valueLength = 0;   // in bytes for binary values, in characters for text
    bool text = false;
    std::vector<VersionNode> children;
};

// Pads relative to the start of out. versionResource starts from an empty buffer, so this
// alignment is alignment within the resource.
void padTo4(Bytes& out) {
    while (out.size() % 4) out.push_back(0);
}

// The length field is written as 0 first and patched once the whole node, children included, is
// written. For example, the Translation node is 6 header bytes, 24 key bytes, 2 padding bytes and
// a 4-byte value: 36.
void writeNode(const VersionNode& node, Bytes& out) {
    size_t start = out.size();
    appendU16(out, 0);
    appendU16(out, node.valueLength);
    appendU16(out, node.text ? 1 : 0);
    for (char16_t c : node.key) appendU16(out, c);
    appendU16(out, 0);
    padTo4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        padTo4(out);
        writeNode(child, out);
    }
    // The length field is 16 bits. The root node's check covers the whole resource.
    if (out.size() - start > 0xFFFF) refuse("the version information is larger than a version resource can be");
    putU16(out, start, static_cast<uint32_t>(out.size() - start));
}

// The key is widened byte by byte, so it must be ASCII. For the value "3.1", valueLength is 4
// characters and the value 8 bytes, counting the terminator.
VersionNode textNode(const std::string& key, const std::u16string& value) {
    VersionNode node;
    node.key = std::u16string(key.begin(), key.end());
    node.text = true;
    for (char16_t c : value) appendU16(node.value, c);
    appendU16(node.value, 0);
    node.valueLength = static_cast<uint16_t>(value.size() + 1);
    return node;
}

// For example, code page 1252 gives "04E4", so the string table's key becomes "000004E4": language
// 0, then the code page.
std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

std::string numbersText(const std::array<uint16_t, 4>& n) {
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." + std::to_string(n[3]);
}

// A version resource nests four deep: the root, StringFileInfo, a table,
// its strings.
enum { DEEPEST_NODE = 4 };

// Reads the node at at, which must end by end, depth levels down; next
// receives the offset behind it.
VersionNode readNode(const Bytes& r, size_t at, size_t end, size_t& next, int depth = 1) {
    // The depth cap bounds the recursion on a resource from any file.
    if (depth > DEEPEST_NODE) refuse("the version resource is damaged: its nodes nest too deep");
    if (at + 6 > end) refuse("the version resource is damaged: a node is cut off");
    size_t length = getU16(r, at), nodeEnd = at + length;
    if (length < 6 || nodeEnd > end) refuse("the version resource is damaged: a node's length is wrong");
    VersionNode node;
    node.valueLength = static_cast<uint16_t>(getU16(r, at + 2));
    node.text = getU16(r, at + 4) == 1;
    size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > nodeEnd) refuse("the version resource is damaged: a key is not terminated");
        char16_t c = static_cast<char16_t>(getU16(r, p));
        if (!c) break;
        node.key.push_back(c);
    }
    // Aligns after the key's terminator, but never past the node's end, when a node ends right
    // after its key.
    p = std::min((p + 2 + 3) & ~size_t(3), nodeEnd);
    size_t valueBytes = node.text ? size_t(node.valueLength) * 2 : node.valueLength;
    // Some compilers count a text value's bytes; what the node holds decides.
    valueBytes = std::min(valueBytes, nodeEnd - p);
    node.value.assign(r.begin() + p, r.begin() + p + valueBytes);
    // Rounding may step past nodeEnd; the child loop then does not run.
    p = (p + valueBytes + 3) & ~size_t(3);
    // Trailing bytes too few for a node header are ignored.
    while (p + 6 <= nodeEnd) {
        size_t childNext;
        node.children.push_back(readNode(r, p, nodeEnd, childNext, depth + 1));
        p = (childNext + 3) & ~size_t(3);
    }
    // The caller continues from the declared length, not from where parsing stopped.
    next = nodeEnd;
    return node;
}

// Reads up to the first NUL or the end of the value; an odd trailing byte is dropped.
std::string utf8Of(const Bytes& value) {
    std::u16string text;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        char16_t c = static_cast<char16_t>(getU16(value, i));
        if (!c) break;
        text.push_back(c);
    }
    return utf8FromUtf16(text);
}

}  // namespace

const char* executionLevelName(Elevation elevation) {
    switch (elevation) {
    case ELEVATION_HIGHEST: return "highestAvailable";
    case ELEVATION_USER: return "asInvoker";
    // Any other value, ELEVATION_HIGHEST and ELEVATION_USER aside, asks for administrator rights.
    default: return "requireAdministrator";
    }
}

// For example, "3.1 beta 2" yields the numbers 3 and 1 and keeps the whole text. "3." fails
// because the second part has no digit, "3.1 " fails because of the trailing blank, and
// "1.2.3.4.5" fails at the fifth part.
ProductVersion parseProductVersion(const std::string& text) {
    ProductVersion version;
    version.text = text;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        size_t start = at;
        uint32_t value = 0;
        // Stops at six digits, so a long run of digits cannot overflow value. A seventh digit is
        // refused on the next line.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + uint32_t(text[at++] - '0');
        if (at == start || value > 65535 || (at < text.size() && text[at] >= '0' && text[at] <= '9'))
            refuse("version \"" + text + "\" must be one to four numbers from 0 to 65535 joined by full stops "
                   "(\"3.1\", \"3.1.0.7\"), optionally followed by a blank and text (\"3.1 beta 2\")");
        version.numbers[part] = static_cast<uint16_t>(value);
        if (at < text.size() && text[at] == '.' && part < 3) {
            ++at;
            continue;
        }
        break;
    }
    if (at < text.size() && (text[at] != ' ' || at + 1 == text.size()))
        refuse("version \"" + text + "\" must be one to four numbers from 0 to 65535 joined by full stops "
               "(\"3.1\", \"3.1.0.7\"), optionally followed by a blank and text (\"3.1 beta 2\")");
    return version;
}

std::string updateDescription(const UpdateIdentity& identity) {
    return "Update of " + identity.title +
           (identity.version.text.empty() ? std::string() : " to version " + identity.version.text);
}

// The assembly version comes from the numbers, never the text. With modernLook, the
// common-controls dependency matches the image's bitness (amd64 or x86).
std::string manifestText(const UpdateIdentity& identity, bool x64) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "<assemblyIdentity type=\"win32\" name=\"Zorvat.Update\" version=\"" +
        numbersText(identity.version.numbers) + "\"/>\n";
    if (identity.modernLook)
        text += std::string(
                    "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
                    "name=\"" COMMON_CONTROLS "\" version=\"6.0.0.0\" processorArchitecture=\"") +
                (x64 ? "amd64" : "x86") + "\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
                "</dependentAssembly></dependency>\n";
    text += std::string(
                "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v2\"><security><requestedPrivileges>\n"
                "<requestedExecutionLevel level=\"") +
            executionLevelName(identity.elevation) +
        "\" uiAccess=\"false\"/>\n"
        "</requestedPrivileges></security></trustInfo>\n"
        "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\n";
    for (const char* id : SUPPORTED_OS) text += std::string("<supportedOS Id=\"") + id + "\"/>\n";
    text += "</application></compatibility>\n";
    if (identity.modernLook)
        text += "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
                "<dpiAware xmlns=\"" DPI_AWARE_NAMESPACE "\">true</dpiAware>"
                "</windowsSettings></application>\n";
    return text + "</assembly>\n";
}

Bytes versionResource(const UpdateIdentity& identity) {
    // Each string must fit the users' code page (ansiText throws otherwise) and is then stored as
    // UTF-16.
    auto checked = [&](const std::string& text, const std::string& what) {
        ansiText(text, identity.codePage, what);   // throws when the code page cannot hold it
        return utf16Text(text, what);
    };
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    const auto& n = identity.version.numbers;
    uint32_t ms = uint32_t(n[0]) << 16 | n[1], ls = uint32_t(n[2]) << 16 | n[3];
    // The 13 u32 fields of the fixed part: signature, structure version, file version, product
    // version, flag mask, flags, OS, type, subtype and date. That is 52 bytes, the minimum
    // readVersionResource demands.
    for (uint32_t field : {uint32_t(FIXED_SIGNATURE), uint32_t(FIXED_STRUCTURE_VERSION), ms, ls, ms, ls,
                           uint32_t(FIXED_FLAGS_MASK), 0u, uint32_t(OS_WINDOWS32), uint32_t(TYPE_APPLICATION), 0u, 0u, 0u})
        appendU32(root.value, field);
    // A binary value, so valueLength counts bytes: 52.
    root.valueLength = static_cast<uint16_t>(root.value.size());

    std::string table = "0000" + hex4(identity.codePage);
    VersionNode strings;
    strings.key = std::u16string(table.begin(), table.end());
    strings.text = true;
    strings.children.push_back(textNode("ProductName", checked(identity.title, "title")));
    if (!identity.company.empty()) strings.children.push_back(textNode("CompanyName", checked(identity.company, "company")));
    strings.children.push_back(textNode("FileDescription", checked(updateDescription(identity), "the description")));
    // FileVersion and ProductVersion both carry the version text, and both are left out when it is
    // empty.
    if (!identity.version.text.empty()) {
        std::u16string version = checked(identity.version.text, "version");
        strings.children.push_back(textNode("FileVersion", version));
        strings.children.push_back(textNode("ProductVersion", version));
    }
    VersionNode stringInfo;
    stringInfo.key = u"StringFileInfo";
    stringInfo.text = true;
    stringInfo.children.push_back(strings);

    VersionNode translation;
    translation.key = u"Translation";
    // Language 0, then the code page, matching the string table's key.
    appendU16(translation.value, 0);
    appendU16(translation.value, identity.codePage);
    translation.valueLength = 4;
    VersionNode varInfo;
    varInfo.key = u"VarFileInfo";
    varInfo.text = true;
    varInfo.children.push_back(translation);

    root.children = {stringInfo, varInfo};
    Bytes out;
    writeNode(root, out);
    return out;
}

void writeUpdateIdentity(Bytes& image, const UpdateIdentity& identity, const std::string& imageName) {
    PeLayout layout;
    if (!readLayout(image, layout)) refuse(imageName + " is not a Windows program");
    std::string manifest = manifestText(identity, layout.x64);
    Bytes version = versionResource(identity);
    struct Fill {
        uint32_t type;
        const char* what;
        Bytes data;
    } fills[] = {{RESOURCE_TYPE_MANIFEST, "manifest", Bytes(manifest.begin(), manifest.end())},
                 {RESOURCE_TYPE_VERSION, "version information", version}};
    for (const Fill& fill : fills) {
        ResourcePlace place;
        bool found;
        try {
            found = findResource(image, layout, fill.type, place);
        } catch (const std::runtime_error& e) {
            refuse(imageName + ": " + e.what());
        }
        if (!found)
            refuse(imageName + " has no room for the update's " + fill.what + " (resource " +
                   std::to_string(fill.type) + ", number 1): it is not an updater image of this zorvat");
        if (fill.data.size() > place.size)
            refuse(std::string("the update's ") + fill.what + " needs " + std::to_string(fill.data.size()) +
                   " bytes, and the updater image holds " + std::to_string(place.size) +
                   (fill.type == RESOURCE_TYPE_VERSION ? ": shorten the title, company or version" : ""));
        // The old data is zeroed first so no byte of it survives past the new data. The size field
        // then gives the new length, while the data's place and the section layout stay unchanged.
        std::fill(image.begin() + place.data, image.begin() + place.data + place.size, 0);
        std::copy(fill.data.begin(), fill.data.end(), image.begin() + place.data);
        putU32(image, place.entry + 4, static_cast<uint32_t>(fill.data.size()));
    }
}

// Returns false for a file of 4 GiB or more or one without PE headers, leaving the file unchanged.
bool setPeChecksum(Bytes& file) {
    PeFields fields;
    if (file.size() > 0xFFFFFFFFu ||
        !findPeFields(file.data(), static_cast<uint32_t>(std::min<size_t>(file.size(), PE_HEADER_BYTES)), fields))
        return false;
    putU32(file, fields.checksumAt, peChecksum(file.data(), static_cast<uint32_t>(file.size()), fields.checksumAt));
    return true;
}

ImageResource readImageResource(const Bytes& file, uint32_t type) {
    ImageResource resource;
    PeLayout layout;
    ResourcePlace place;
    // found stays false when the file is not a PE image or lacks the resource, but a damaged
    // resource table throws.
    if (!readLayout(file, layout) || !findResource(file, layout, type, place)) return resource;
    resource.found = true;
    resource.data.assign(file.begin() + place.data, file.begin() + place.data + place.size);
    return resource;
}

VersionFields readVersionResource(const Bytes& resource) {
    size_t next;
    VersionNode root = readNode(resource, 0, resource.size(), next);
    if (root.key != u"VS_VERSION_INFO" || root.value.size() < 52 || getU32(root.value, 0) != FIXED_SIGNATURE)
        refuse("the version resource is damaged: it does not start with VS_VERSION_INFO's fixed part");
    VersionFields fields;
    // Offsets 8 to 20 of the fixed part are the file and product version, in the order
    // versionResource writes them.
    fields.fixed = {getU32(root.value, 8), getU32(root.value, 12), getU32(root.value, 16), getU32(root.value, 20)};
    for (const VersionNode& child : root.children) {
        if (child.key != u"StringFileInfo" || child.children.empty()) continue;
        // Only the first table of a StringFileInfo is read. A second StringFileInfo replaces the
        // table name and adds to the strings.
        const VersionNode& table = child.children.front();
        fields.table = utf8FromUtf16(table.key);
        for (const VersionNode& string : table.children) fields.strings[utf8FromUtf16(string.key)] = utf8Of(string.value);
    }
    return fields;
}

std::string manifestExecutionLevel(const std::string& manifest) {
    size_t element = manifest.find("requestedExecutionLevel");
    if (element == std::string::npos) return "";
    size_t level = manifest.find("level=\"", element);
    size_t close = manifest.find('>', element);
    // level=" must lie before the element's closing '>', so an attribute of a later element is not
    // taken. For manifestText's output this returns, for example, "asInvoker".
    if (level == std::string::npos || level > close) return "";
    level += 7;
    size_t end = manifest.find('"', level);
    return end == std::string::npos ? "" : manifest.substr(level, end - level);
}

// Matches only the exact spelling manifestText writes; both the version 6 dependency and dpiAware
// true must appear.
bool manifestAsksModernLook(const std::string& manifest) {
    return manifest.find(COMMON_CONTROLS "\" version=\"6.") != std::string::npos &&
           manifest.find("<dpiAware xmlns=\"" DPI_AWARE_NAMESPACE "\">true<") != std::string::npos;
}
