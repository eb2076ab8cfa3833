/*
 * Reads a package file with readPackage and prints a report of it to one stream and every fault to
 * another. inspectPackage calls the list functions in a fixed order: image resources and
 * signature, records, texts, dialog templates, pictures, catalogue, payload. Each list function
 * takes the last record with its tag. They share one damaged flag by reference, which only ever
 * turns true, and a damaged package makes the result 1 rather than 0.
 */
#include "builder/inspect.h"

#include <array>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "builder/host.h"
#include "builder/look/codepage.h"
#include "builder/look/dialogtemplates.h"
#include "builder/packagereader.h"
#include "builder/look/pictures.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/imageresources.h"
#include "builder/write/signing.h"
#include "package/catalogue.h"
#include "package/texts.h"
#include "package/format.h"

namespace {


// Always eight uppercase hex digits after "0x", so 255 prints as "0x000000FF"; the std::hex and
// fill settings stay inside this local stream.
std::string hex32(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

// Quote and backslash get a backslash; newline, return and tab get their letter escapes; any other
// byte below 0x20 becomes two hex digits, so byte 1 becomes \x01. Bytes 0x80 and up pass
// unchanged, so UTF-8 text stays readable.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) {
            std::ostringstream code;
            code << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned(c);
            out += code.str();
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// A text of the package's own (names, string tables, records) is in the
// users' code page; shown, like the templates' UTF-16 texts, as UTF-8.
std::string quotedAnsi(const std::string& text) { return quoted(utf8Text(text, pathWalkCodePage())); }

// Scans every record, so when a tag repeats the last one wins; null when the tag is absent. The
// pointer points into view.records and is valid only while the view lives.
const RecordView* lastRecord(const PackageView& view, uint16_t tag) {
    const RecordView* found = nullptr;
    for (const RecordView& record : view.records)
        if (record.tag == tag) found = &record;
    return found;
}

// The display flags in words; bits the updater does not read are named as
// such, since a builder writes them 0.
std::string displayFlagsText(uint32_t flags) {
    std::string text = std::string("full screen ") + ((flags & DISPLAY_FULL_SCREEN) ? "yes" : "no") +
                       ", all or nothing " + ((flags & DISPLAY_ALL_OR_NOTHING) ? "yes" : "no");
    // Every bit outside the two named masks is gathered and shown in hex after the two yes/no
    // words.
    uint32_t unknown = flags & ~uint32_t(DISPLAY_FULL_SCREEN | DISPLAY_ALL_OR_NOTHING);
    if (unknown) text += ", unused bits " + hex32(unknown);
    return text;
}

// One row per record in file order, with the offset left-aligned and the two sizes right-aligned
// in twelve-wide columns.
void listRecords(const PackageView& view, std::ostream& out) {
    out << "records: " << view.records.size() << "\n";
    out << "  offset      tag                 flags      length    unpacked\n";
    for (const RecordView& r : view.records) {
        out << "  " << std::left << std::setw(10) << r.offset << "  " << std::setw(18) << tagName(r.tag)
            << "  " << ((r.flags & RECORD_COMPRESSED) ? "packed" : "plain ") << std::right << std::setw(12)
            << r.length << std::setw(12) << r.unpackedSize;
        // A value is read only when the body is exactly four bytes, so getU32 never reads past a
        // shorter or longer body.
        if ((r.tag == TAG_DISPLAY_FLAGS || r.tag == TAG_REG_ROOT) && r.body.size() == 4)
            out << "  value " << hex32(getU32(r.body, 0));
        if (r.tag == TAG_DISPLAY_FLAGS && r.body.size() == 4) out << ": " << displayFlagsText(getU32(r.body, 0));
        // The start page is the first 16 bits and needs at least two bytes.
        if (r.tag == TAG_START_PAGE && r.body.size() >= 2) out << "  page " << getU16(r.body, 0);
        out << "\n";
    }
}

void listTexts(const PackageView& view, std::ostream& out) {
    for (uint16_t tag : {TAG_DEFAULT_DIR, TAG_BANNER_TEXT, TAG_REG_SUBKEY, TAG_REG_VALUE, TAG_INI_FILE,
                         TAG_INI_SECTION, TAG_INI_KEY}) {
        const RecordView* r = lastRecord(view, tag);
        // Absent or empty text records are skipped, not printed as empty.
        if (!r || r->body.empty()) continue;
        std::string text(r->body.begin(), r->body.end());
        // Cut at the first NUL, which drops the terminator and anything behind it; with no NUL,
        // find gives npos and the whole body is kept.
        text = text.substr(0, text.find('\0'));
        out << tagName(tag) << ": " << quotedAnsi(text) << "\n";
    }
    out << "string tables: " << view.stringTables.size() << "\n";
    // Tables and their entries are numbered from 0, in the view's order.
    for (size_t t = 0; t < view.stringTables.size(); ++t) {
        const StringTableView& table = view.stringTables[t];
        out << "  table " << t << ": " << table.entries.size() << " entries, " << table.unpackedSize
            << " bytes\n";
        for (size_t e = 0; e < table.entries.size(); ++e)
            out << "    " << std::setw(3) << e << "  " << quotedAnsi(table.entries[e]) << "\n";
    }
}

// A template that fails to parse is reported to err, marks the package damaged and is not listed.
// The exception's text finishes the sentence "is ...".
void listTemplate(uint32_t number, const Bytes& bytes, std::ostream& out, std::ostream& err, bool& damaged) {
    DialogTemplate dialog;
    try {
        dialog = parseDialogTemplate(bytes);
    } catch (const std::exception& e) {
        err << "dialog template " << number << " is " << e.what() << "\n";
        damaged = true;
        return;
    }
    out << "    " << (dialog.extended ? "DLGTEMPLATEEX" : "DLGTEMPLATE") << ", " << dialog.length << " bytes, "
        << dialog.cx << " x " << dialog.cy << " dialog units at (" << dialog.x << ", " << dialog.y << ")\n";
    out << "    style " << hex32(dialog.style) << " " << styleNames(dialog.style, false);
    if (dialog.exStyle) out << ", extended style " << hex32(dialog.exStyle);
    out << "\n    caption " << quoted(dialog.caption);
    if (dialog.hasFont) {
        out << ", font " << dialog.pointSize << " point " << quoted(dialog.face);
        if (dialog.extended && dialog.weight) out << " weight " << dialog.weight;
        if (dialog.italic) out << " italic";
    }
    if (!dialog.menu.empty()) out << ", menu " << quoted(dialog.menu);
    if (!dialog.className.empty()) out << ", class " << quoted(dialog.className);
    out << "\n    " << dialog.controls.size() << " controls:\n";
    for (const DialogControl& c : dialog.controls) {
        // A control's text is either an ordinal, shown as "#" and its number, or a quoted string.
        std::string text = c.textIsNumber ? "#" + std::to_string(c.textNumber) : quoted(c.text);
        std::string role = controlRole(number, c.id);
        out << "      " << std::left << std::setw(16) << controlIdName(c.id) << std::setw(15) << c.className
            << std::setw(15) << text << std::right << "(" << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy
            << ")  " << styleNames(c.style, true) << (role.empty() ? "" : "  [" + role + "]") << "\n";
    }
    // Warnings stay in the listing; errors go to err and mark the package damaged.
    TemplateFindings findings = checkDialogTemplate(number, dialog);
    for (const std::string& warning : findings.warnings) out << "    warning: " << warning << "\n";
    for (const std::string& error : findings.errors) {
        err << error << "\n";
        damaged = true;
    }
}

void listTemplates(const PackageView& view, std::ostream& out, std::ostream& err, bool& damaged) {
    const RecordView* r = lastRecord(view, TAG_DIALOGS);
    if (!r) {
        out << "dialog templates: none\n";
        return;
    }
    out << "dialog templates: " << r->body.size() << " bytes\n";
    // A result of 0 means the offset table has no length the updater knows. Nothing is listed
    // then, because no template offset can be trusted.
    uint32_t count = templatesInTable(r->body.data(), static_cast<uint32_t>(r->body.size()));
    if (!count) {
        err << "the dialog template set's offset table has no length the updater knows\n";
        damaged = true;
        return;
    }
    // The set is split into its TEMPLATE_COUNT byte blocks once, and only the first count of them
    // are used below.
    std::array<Bytes, TEMPLATE_COUNT> templates = templatesInSet(r->body);
    for (uint32_t n = 0; n < count; ++n) {
        // The offset table holds one 32-bit offset per template, at 4 times its number.
        uint32_t offset = getU32(r->body, n * 4);
        out << "  template " << n << "  offset " << offset;
        if (offset < r->body.size()) out << ", " << r->body.size() - offset << " bytes to the end";
        out << "  (" << templateRole(n) << ")\n";
        // Template 8 gets only its offset line: it is neither range-checked nor parsed, just as
        // makeAppearance skips it.
        if (n == 8) continue;
        // The offset must lie past the offset table, inside the body, and leave at most
        // TEMPLATE_BLOCK_SIZE bytes to the end. With count 10 the table takes 40 bytes, so an
        // offset of 36 is rejected.
        if (offset < count * 4 || offset >= r->body.size() || r->body.size() - offset > TEMPLATE_BLOCK_SIZE) {
            err << "dialog template " << n << " at offset " << offset << " lies outside the set or "
                << "exceeds the 16384-byte template block\n";
            damaged = true;
            continue;
        }
        listTemplate(n, templates[n], out, err, damaged);
    }
    // Numbers from count up to TEMPLATE_COUNT have no template in this set and are listed as
    // absent rather than as faults.
    for (uint32_t n = count; n < TEMPLATE_COUNT; ++n)
        out << "  template " << n << "  none: the set is an older package's  (" << templateRole(n) << "; the "
            << "updater asks in a message box)\n";
}

void listPictures(const PackageView& view, std::ostream& out, std::ostream& err, bool& damaged) {
    for (uint16_t tag : {TAG_BILLBOARD, TAG_BACKGROUND}) {
        const char* name = tag == TAG_BILLBOARD ? "billboard" : "background";
        const RecordView* r = lastRecord(view, tag);
        if (!r) {
            out << name << ": none\n";
            continue;
        }
        try {
            PictureSummary s = summarizeBmpImage(r->body);
            out << name << ": " << s.width << " x " << s.height << " pixels, " << s.bitsPerPixel
                << " bits per pixel, ";
            // A colour table exists only at 8 bits per pixel or fewer.
            if (s.bitsPerPixel <= 8) out << "a colour table of " << s.tableColours << ", ";
            out << s.distinctColours << " colours used, " << r->body.size() << " bytes\n";
        } catch (const std::exception& e) {
            err << "the " << name << " picture is not one the updater can draw: " << e.what() << "\n";
            damaged = true;
        }
    }
    // The layout read here is the one encodeLogFont writes: height at 0, weight at 16, italic byte
    // at 20, and a 32-byte face at 28, so 60 bytes in all.
    if (const RecordView* r = lastRecord(view, TAG_BANNER_FONT)) {
        if (r->body.size() < LOGFONT_SIZE) {
            err << "the banner font is shorter than a LOGFONTA (" << int(LOGFONT_SIZE) << " bytes)\n";
            damaged = true;
            return;
        }
        // A negative height means character height and a positive one cell height. Only the size
        // is printed, so -16 shows as "16 pixels character height".
        int32_t height = static_cast<int32_t>(getU32(r->body, 0));
        std::string face(r->body.begin() + 28, r->body.begin() + 60);
        face = face.substr(0, face.find('\0'));
        out << "banner font: " << quotedAnsi(face) << ", " << (height < 0 ? -height : height) << " pixels "
            << (height < 0 ? "character" : "cell") << " height, weight " << getU32(r->body, 16)
            << (r->body[20] ? ", italic" : "") << "\n";
    }
}

// Kind 1 is windows and 2 is shared; every other value, 0 included, shows as target.
const char* destinationName(uint32_t kind) {
    return kind == 1 ? "windows" : kind == 2 ? "shared" : "target";
}
// The missing action is 1 install, 2 fail, and any other value skip.
const char* missingName(uint32_t action) {
    return action == 1 ? "install" : action == 2 ? "fail" : "skip";
}
// The unmatched action is 0 fail, 2 search, and any other value skip.
const char* unmatchedName(uint32_t action) {
    return action == 0 ? "fail" : action == 2 ? "search" : "skip";
}

// A catalogue entry's fixed part is 30 bytes: length, destination kind,
// missing/unmatched/delete actions, flags, new size and checksum, known
// count, status, known offset, match index, region offset and count.
enum { ENTRY_FIXED = 30, KNOWN_SIZE = 16, REGION_FIXED = 12 };
enum { FLAG_FULL_CONTENTS = 0x02, FLAG_VERSION_BLOCK = 0x10, FLAG_FILE_TIMES = 0x20 };

// at is the entry's first byte and length is its size; the caller has already checked that length
// is at least ENTRY_FIXED and fits in c. Returns false after writing exactly one line to err.
bool listEntry(const Bytes& c, size_t at, uint32_t length, uint32_t index, std::ostream& out, std::ostream& err) {
    auto fail = [&](const std::string& what) {
        err << "catalogue entry " << index << " at offset " << at << ": " << what << "\n";
        return false;
    };
    uint32_t flags = getU16(c, at + 8);
    // The two names follow the fixed part plus an optional 16-byte version block and an optional
    // 24-byte times block. With both flags set, the names start at at + 70.
    size_t names = at + ENTRY_FIXED + ((flags & FLAG_VERSION_BLOCK) ? 16 : 0) + ((flags & FLAG_FILE_TIMES) ? 24 : 0);
    size_t end = at + length;
    std::string strings[2];
    size_t position = names;
    for (std::string& s : strings) {
        size_t stop = position;
        while (stop < end && c[stop]) ++stop;
        if (stop >= end) return fail("its name strings are not terminated inside it");
        s.assign(reinterpret_cast<const char*>(c.data() + position), stop - position);
        position = stop + 1;
    }
    // The updater refuses the package for either name.
    // Read in the code page the names are walked by (--code-page): in a
    // double-byte one a character's second byte may be a backslash's code.
    const std::string readIn = " (read in code page " + std::to_string(pathWalkCodePage()) + ")";
    auto shown = [](const std::string& name) { return utf8Text(name, pathWalkCodePage()); };
    // The path check passes false and the alternate-subfolder check passes true. The path message
    // names emptiness, while an empty alternate subfolder is simply left unshown below.
    if (!isSafeRelativePath(strings[0].c_str(), false))
        return fail("its path \"" + shown(strings[0]) + "\" is empty or leads outside the folder it belongs to" + readIn);
    if (!isSafeRelativePath(strings[1].c_str(), true))
        return fail("its alternate subfolder \"" + shown(strings[1]) + "\" leads outside the folder the user names" +
                    readIn);
    out << "  entry " << index << "  " << quotedAnsi(strings[0]) << "\n";
    // Bytes 4 to 7 are single-byte fields: destination, missing action, unmatched action, and a
    // kind whose value 1 marks a delete. deleteNote is given the unmatched byte.
    out << "    destination " << destinationName(c[at + 4]) << ", missing " << missingName(c[at + 5])
        << ", unmatched " << unmatchedName(c[at + 6]) << ", ";
    // A delete entry carries no contents; what matters is which copies go.
    if (c[at + 7] == 1) out << "delete: " << deleteNote(c[at + 6]);
    else out << "update" << ((flags & FLAG_FULL_CONTENTS) ? ", full contents" : ", patches");
    if (!strings[1].empty()) out << ", alternate subfolder " << quotedAnsi(strings[1]);
    // The new size is at +10 and the checksum at +14.
    out << "\n    new size " << getU32(c, at + 10) << ", checksum " << hex32(getU32(c, at + 14)) << "\n";
    if (flags & FLAG_VERSION_BLOCK) {
        // The version block sits right after the fixed part, at +30. Its high and low halves give
        // the four parts, so 0x00010002 and 0x00030004 show as 1.2.3.4.
        uint32_t ms = getU32(c, at + 30), ls = getU32(c, at + 34);
        out << "    file version " << (ms >> 16) << "." << (ms & 0xFFFF) << "." << (ls >> 16) << "." << (ls & 0xFFFF)
            << "\n";
    }
    uint32_t knownCount = getU16(c, at + 18), knownOffset = getU16(c, at + 22);
    // The sum is taken in 64 bits so a large count cannot wrap. When any known versions exist,
    // their offset must also lie past the fixed part. Two of them at offset 40 need a length of at
    // least 72.
    if (uint64_t(knownOffset) + uint64_t(knownCount) * KNOWN_SIZE > length ||
        (knownCount && knownOffset < ENTRY_FIXED))
        return fail("its known versions lie outside it");
    for (uint32_t k = 0; k < knownCount; ++k) {
        size_t p = at + knownOffset + k * KNOWN_SIZE;
        // The checksum is stored XORed with PACKAGE_KEY and is printed with that undone. The
        // packed size is only meaningful for full-contents entries.
        out << "    known " << k << ": checksum " << hex32(getU32(c, p) ^ PACKAGE_KEY) << ", size " << getU32(c, p + 4)
            << ", payload offset " << getU32(c, p + 8);
        if (flags & FLAG_FULL_CONTENTS) out << ", packed " << getU32(c, p + 12);
        out << "\n";
    }
    // The region count is at +28 and the first region's entry-relative offset at +26. Each region
    // has 12 fixed bytes: length at 0, fixed offset at 4, carried-over flag at 8, and pattern
    // length at 10.
    uint32_t regionCount = getU16(c, at + 28);
    size_t region = at + getU16(c, at + 26);
    for (uint32_t r = 0; r < regionCount; ++r) {
        if (region + REGION_FIXED > end) return fail("its preserved regions lie outside it");
        uint32_t patternLength = getU16(c, region + 10);
        // The pattern length is capped at 16384, and the pattern must end inside the entry.
        if (patternLength > 16384 || region + REGION_FIXED + patternLength > end)
            return fail("a preserved region's pattern lies outside it");
        out << "    region " << r << ": length " << getU32(c, region) << ", "
            << (patternLength ? "pattern of " + std::to_string(patternLength) + " bytes"
                              : "fixed offset " + std::to_string(getU32(c, region + 4)))
            << (getU16(c, region + 8) ? ", carried over" : "") << "\n";
        // Regions lie back to back, each its fixed part plus its pattern.
        region += REGION_FIXED + patternLength;
    }
    return true;
}

// The catalogue starts with a 32-bit entry count. Entries follow back to back from offset 4, each
// beginning with its own length. The first bad entry stops the listing and marks the package
// damaged. With no catalogue record, nothing is printed.
void listCatalogue(const PackageView& view, std::ostream& out, std::ostream& err, bool& damaged) {
    const RecordView* r = lastRecord(view, TAG_CATALOGUE);
    if (!r) return;
    const Bytes& c = r->body;
    if (c.size() < 4) {
        err << "the catalogue is shorter than its entry count\n";
        damaged = true;
        return;
    }
    uint32_t count = getU32(c, 0);
    out << "catalogue: " << count << " entries, " << c.size() << " bytes\n";
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + ENTRY_FIXED > c.size()) {
            err << "catalogue entry " << i << " lies outside the catalogue\n";
            damaged = true;
            return;
        }
        uint32_t length = getU32(c, at);
        // c.size() - at cannot underflow here, because the check above already ensured at +
        // ENTRY_FIXED fits.
        if (length < ENTRY_FIXED || length > c.size() - at) {
            err << "catalogue entry " << i << " has length " << length << ", outside the catalogue\n";
            damaged = true;
            return;
        }
        if (!listEntry(c, at, length, i, out, err)) {
            damaged = true;
            return;
        }
        at += length;
    }
}

// The image's manifest and version information, and the signature.
void listImage(const std::string& path, std::ostream& out, std::ostream& err, bool& damaged) {
    std::ifstream in(path, std::ios::binary);
    // Only the first 65536 bytes are read for the resources. A shorter file is resized to what was
    // actually read.
    Bytes image(65536);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    image.resize(static_cast<size_t>(in.gcount()));
    try {
        ImageResource manifest = readImageResource(image, RESOURCE_TYPE_MANIFEST);
        std::string text(manifest.data.begin(), manifest.data.end());
        std::string level = manifestExecutionLevel(text);
        // The manifest line has three forms: no manifest, a manifest with no execution level, or
        // the level it names.
        out << "manifest: " << (!manifest.found ? "none" : level.empty() ? "asks for no execution level" : "execution level " + level);
        if (manifest.found)
            out << ", " << (manifestAsksModernLook(text) ? "modern look (visual styles, DPI-aware)" : "classic look")
                << ", " << manifest.data.size() << " bytes";
        out << "\n";
        ImageResource version = readImageResource(image, RESOURCE_TYPE_VERSION);
        if (!version.found) {
            out << "version information: none\n";
        } else {
            VersionFields fields = readVersionResource(version.data);
            auto dotted = [](uint32_t ms, uint32_t ls) {
                return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
                       "." + std::to_string(ls & 0xFFFF);
            };
            out << "version information: file version " << dotted(fields.fixed[0], fields.fixed[1])
                << ", product version " << dotted(fields.fixed[2], fields.fixed[3]) << ", string table "
                << fields.table << "\n";
            for (const auto& [key, value] : fields.strings) out << "  " << key << ": " << quoted(value) << "\n";
        }
    } catch (const std::runtime_error& e) {
        err << "the image's resources: " << e.what() << "\n";
        damaged = true;
    }
    // The signature is read from the file by path, whether or not the resource step failed.
    SignatureView signature = readSignature(path);
    if (!signature.present) {
        out << "signature: none\n";
        return;
    }
    out << "signature: certificate table of " << signature.size << " bytes at offset " << signature.offset
        << (signature.endsTheFile ? "" : " (not at the end of the file)");
    if (!signature.signer.empty()) out << ", signed by " << quoted(signature.signer);
    else out << ", signer not readable";
    out << "\n";
}

}  // namespace

int inspectPackage(const std::string& path, std::ostream& out, std::ostream& err) {
    PackageView view = readPackage(path);
    out << path << ": " << view.fileSize << " bytes, program image " << view.imageLength << " bytes\n";
    // Problems found while reading already count as damage, but they are printed only after the
    // whole listing.
    bool damaged = !view.problems.empty();
    listImage(path, out, err, damaged);
    listRecords(view, out);
    listTexts(view, out);
    listTemplates(view, out, err, damaged);
    listPictures(view, out, err, damaged);
    listCatalogue(view, out, err, damaged);
    if (view.hasPayload) {
        // Part 0 starts 4 bytes past payloadStart. The end is summed in 64 bits, so a start of
        // 1000 and a length of 500 show as offset 1004, ending at 1504.
        out << "payload: part 0 at offset " << view.payloadStart + 4 << ", " << view.payloadLength
            << " bytes, ending at " << uint64_t(view.payloadStart) + 4 + view.payloadLength << " of "
            << view.fileSize << (view.complete ? "" : " (not complete)") << "\n";
    }
    for (const std::string& problem : view.problems) err << problem << "\n";
    if (damaged) err << path << ": the package is damaged\n";
    return damaged ? 1 : 0;
}
