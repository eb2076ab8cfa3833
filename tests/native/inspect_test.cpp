// `zorvat inspect` on sound, damaged and hostile update files.
#include <gtest/gtest.h>

#include <sstream>

#include "builder/look/appearance.h"
#include "builder/compress/compressor.h"
#include "builder/look/dialogtemplates.h"
#include "builder/inspect.h"
#include "builder/write/packagewriter.h"
#include "package/format.h"
#include "tests/support/testfiles.h"

namespace {

// Builds a catalogue holding one entry. Its 30-byte fixed part is followed by the name strings,
// one 16-byte known-version record and one region. The whole is prefixed by a 32-bit entry count.
Bytes catalogueWithOneEntry() {
    // One entry: fixed part, the name strings, one known version, one region.
    Bytes entry(30, 0);
    // In C++ source this is an 11-character name. With its two terminating zeros, names is 13
    // bytes long.
    std::string name = "bin\\app.exe";
    Bytes names(name.begin(), name.end());
    names.push_back(0);
    names.push_back(0);   // empty alternate subfolder
    // The offsets count from the entry's start. Known version: 30 + 13 = 43. Region: 43 + 16 = 59.
    // Entry length: 59 + 12-byte region header + 3 pattern bytes = 74.
    uint32_t knownOffset = 30 + static_cast<uint32_t>(names.size());
    uint32_t regionOffset = knownOffset + 16;
    Bytes pattern{'V', 'E', 'R'};
    uint32_t length = regionOffset + 12 + static_cast<uint32_t>(pattern.size());
    Bytes e;
    appendU32(e, length);
    e.insert(e.end(), {0, 1, 0, 0});   // target, missing: install, unmatched: fail, update
    appendU16(e, 0x02);                // full contents
    appendU32(e, 1234);                // new size
    appendU32(e, 0xCAFEF00D);          // new checksum
    appendU16(e, 1);                   // one known version
    appendU16(e, 0);
    appendU16(e, knownOffset);
    appendU16(e, 0);
    appendU16(e, regionOffset);
    appendU16(e, 1);                   // one region
    e.insert(e.end(), names.begin(), names.end());
    // The checksum is stored XORed with PACKAGE_KEY. The inspect listing must undo this to show
    // checksum 0x11111111.
    appendU32(e, 0x11111111 ^ PACKAGE_KEY);
    // These are the known version's size, payload offset and packed size. The listing shows them
    // as 1000, 0 and 321.
    appendU32(e, 1000);
    appendU32(e, 0);
    appendU32(e, 321);
    // This is the region header: length 64, an all-ones word, then 1 and the pattern's length. The
    // listing reads this as a three-byte pattern that is carried over.
    appendU32(e, 64);
    appendU32(e, 0xFFFFFFFF);
    appendU16(e, 1);
    appendU16(e, static_cast<uint32_t>(pattern.size()));
    e.insert(e.end(), pattern.begin(), pattern.end());
    Bytes catalogue;
    appendU32(catalogue, 1);
    catalogue.insert(catalogue.end(), e.begin(), e.end());
    return catalogue;
}

// Builds a complete, sound package with each kind of record the listing test looks for. Bodies go
// through level-9 compression, so records show as packed.
Bytes samplePackage() {
    PackageWriter w;
    w.encode = [](const Bytes& data) { return compressStream(data, 9); };
    Project fullScreen;
    fullScreen.fullScreen = true;
    fullScreen.title = "Sample";
    addAppearanceRecords(w, makeAppearance(fullScreen));
    w.addValue32(TAG_DISPLAY_FLAGS, 1);
    w.addText(TAG_DEFAULT_DIR, "#Program Files#\\Sample", true);
    // Only the first and seventh of the seven string tables have entries. The quote and the tab
    // check that the listing escapes text.
    w.addStringTables({{"Welcome", "Line \"one\""}, {}, {}, {}, {}, {}, {"Sample Update", "tab\there"}});
    w.addBody(TAG_CATALOGUE, catalogueWithOneEntry(), true);
    w.addPayload(Bytes(500, 0x42));
    return w.finish({});
}

struct InspectTest : ::testing::Test {
    TempFolder folder;
    std::string out, err;
    // Each call overwrites the same update.exe and replaces out and err. Checks made after a call
    // therefore see only that call's output.
    int inspect(const Bytes& file) {
        std::string path = folder.file("update.exe");
        writeFile(path, file);
        std::ostringstream o, e;
        int code = inspectPackage(path, o, e);
        out = o.str();
        err = e.str();
        return code;
    }
};

TEST_F(InspectTest, ListsEveryPartOfASoundPackage) {
    // Exit code 0 means the listing went through. err is streamed so a failure shows why.
    ASSERT_EQ(inspect(samplePackage()), 0) << err;
    EXPECT_EQ(err, "");
    for (const char* expected : {
             "program image 65536 bytes", "TAG_DIALOGS", "packed", "TAG_DISPLAY_FLAGS",
             "value 0x00000001: full screen yes, all or nothing no",
             "TAG_DEFAULT_DIR: \"#Program Files#\\\\Sample\"", "table 0: 2 entries", "\"Line \\\"one\\\"\"",
             "\"tab\\there\"", "template 9  offset", "catalogue: 1 entries", "\"bin\\\\app.exe\"",
             // every template and its controls with their roles, the pictures and the banner
             "template 0  offset 44", "the frame in framed mode", "template 10  offset", "the dialog listing files in use", "1014            ListBox", "WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_SETFONT",
             "font 8 point \"MS Sans Serif\"", "1006            Static", "(94, 7, 232, 168)", "[page area",
             "1 (IDOK)        Button         \"&Next >\"", "1013            SYSLISTVIEW32", "[results list]",
             "1121 (lst2)     ListBox", "1152 (edt1)     Edit", "caption \"Choose a folder\"",
             "billboard: 120 x 272 pixels, 8 bits per pixel", "background: none",
             "TAG_BANNER_TEXT: \"Sample\"", "banner font: \"Arial\", 36 pixels character height, weight 700",
             "missing install, unmatched fail, update, full contents", "new size 1234, checksum 0xCAFEF00D",
             "known 0: checksum 0x11111111, size 1000, payload offset 0, packed 321",
             "region 0: length 64, pattern of 3 bytes, carried over", "payload: part 0 at offset", "500 bytes"}) {
        // Matching is by substring. Each expected text may appear anywhere in the listing, in any
        // order.
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
}

TEST_F(InspectTest, DamagedFilesAreReportedNotTrusted) {
    Bytes good = samplePackage();
    Bytes appended = good;
    appended.push_back(1);
    Bytes cut(good.begin(), good.end() - 10);
    // Keeps the 65536-byte program image and 20 bytes of the first record. That record then claims
    // more bytes than the file holds.
    Bytes cutInsideRecord(good.begin(), good.begin() + 65536 + 20);
    PackageWriter noPayload;
    noPayload.addValue32(TAG_DISPLAY_FLAGS, 0);
    Bytes catalogueLie = catalogueWithOneEntry();
    // Byte 4 is the first byte of the entry's length field, just after the four-byte count.
    // Changing it makes the entry claim more bytes than the catalogue has.
    catalogueLie[4] = 0xFF;   // entry length beyond the catalogue
    PackageWriter w;
    w.addBody(TAG_CATALOGUE, catalogueLie, false);
    w.addPayload({});
    // Look records the updater could not use.
    auto withRecord = [](uint16_t tag, const Bytes& body) {
        // Each such package holds only the given record and an empty payload. Any damage reported
        // must therefore come from that record.
        PackageWriter p;
        p.addBody(tag, body, false);
        p.addPayload({});
        return p.finish({});
    };
    Appearance look = makeAppearance(Project());
    std::array<Bytes, TEMPLATE_COUNT> templates = templatesInSet(look.templateSet);
    // Trims each template to the length its parser reports. This drops any padding so the set can
    // be written again.
    for (Bytes& t : templates) t.resize(t.empty() ? 0 : parseDialogTemplate(t).length);
    std::array<Bytes, TEMPLATE_COUNT> lacking = templates;
    // Offset 8 of a dialog template header is its control count. Setting it to 1 hides every
    // control after the first.
    putU16(lacking[2], 8, 1);   // only its first control (1000) is counted
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"byte appended", appended, "not complete"},
        {"payload cut", cut, "not complete"},
        {"ends before the payload record", noPayload.finish({}), "before the payload record"},
        {"cut inside a record", cutInsideRecord, "runs past the end of the file"},
        {"catalogue entry longer than the catalogue", w.finish({}), "outside the catalogue"},
        {"no package at all", Bytes(100, 0), "shorter than the 65536-byte program image"},
        {"templates that do not parse", withRecord(TAG_DIALOGS, encodeTemplateSet(std::vector<Bytes>(10, Bytes(24, 7)))),
         "dialog template 0 is not a dialog template"},
        {"a page without its folder field", withRecord(TAG_DIALOGS, writeTemplateSet(lacking)),
         "template 2 (the application folder page) lacks control 1004"},
        {"a billboard that is no picture", withRecord(TAG_BILLBOARD, Bytes(200, 'B')),
         "the billboard picture is not one the updater can draw"},
        {"a banner font cut short", withRecord(TAG_BANNER_FONT, Bytes(30, 0)), "shorter than a LOGFONTA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exit code 1 is the damage outcome. Every case must also carry the shared "the package is
        // damaged" line in err.
        EXPECT_EQ(inspect(c.file), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("the package is damaged"), std::string::npos);
    }
}

// Each display flag in words, whatever the other bits; bits the updater
// does not read are named rather than taken for a setting.
TEST_F(InspectTest, DisplayFlagsAreShownInWords) {
    struct Case {
        uint32_t flags;
        const char* words;
    } cases[] = {
        {0, "value 0x00000000: full screen no, all or nothing no\n"},
        {1, "value 0x00000001: full screen yes, all or nothing no\n"},
        {2, "value 0x00000002: full screen no, all or nothing yes\n"},
        {3, "value 0x00000003: full screen yes, all or nothing yes\n"},
        {0x12, "value 0x00000012: full screen no, all or nothing yes, unused bits 0x00000010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        PackageWriter w;
        w.addValue32(TAG_DISPLAY_FLAGS, c.flags);
        // A catalogue and payload are added so the package is otherwise sound. Only the flags
        // value then varies between cases.
        w.addBody(TAG_CATALOGUE, catalogueWithOneEntry(), false);
        w.addPayload(Bytes(500, 0x42));
        inspect(w.finish({}));
        EXPECT_NE(out.find(c.words), std::string::npos) << out;
        // Unknown bits such as 0x10 are listed as unused bits, not reported as damage.
        EXPECT_EQ(err.find("TAG_DISPLAY_FLAGS"), std::string::npos) << err;   // no bit is a fault
    }
}

// Flipping bits anywhere in the records must give a listing or a damage
// report, never a crash, a hang or a huge allocation (the sanitizers watch).
TEST_F(InspectTest, BitFlipsAnywhereEndCleanly) {
    Bytes good = samplePackage();
    // Only bytes past the program image are flipped, every third one. Bits 0, 5 and 7 cover the
    // low, middle and top of each byte.
    for (size_t at = 65536; at < good.size(); at += 3) {
        for (int bit : {0, 5, 7}) {
            Bytes flipped = good;
            flipped[at] ^= static_cast<uint8_t>(1 << bit);
            int code = inspect(flipped);
            // ASSERT stops at the first bad outcome and reports the offset. Without it, one fault
            // could repeat across thousands of variants.
            ASSERT_TRUE(code == 0 || code == 1) << at;
        }
    }
}

TEST_F(InspectTest, UnreadableFileThrowsAClearError) {
    std::ostringstream o, e;
    // A file that cannot be read at all throws std::runtime_error. It does not return the damage
    // exit code.
    EXPECT_THROW(inspectPackage(folder.file("absent.exe"), o, e), std::runtime_error);
}

}  // namespace
