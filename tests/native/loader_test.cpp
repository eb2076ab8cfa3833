// The package walk: every record kind, completeness, and damaged packages.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/state.h"
#include "platform/userinterface.h"
#include "builder/write/cataloguewriter.h"
#include "builder/write/packagewriter.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/texts.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"

namespace {

// Builds eight tables of three strings each. Table 6 is widened to 34 entries, with entry 0 as the
// title and entry 33 as the incomplete-package notice; the completeness test expects these as the
// message's caption and text. Entries 3 to 32 of table 6 stay empty.
std::vector<std::vector<std::string>> sampleTables() {
    std::vector<std::vector<std::string>> tables(8);
    for (int t = 0; t < 8; ++t) tables[t] = {"title " + std::to_string(t), "text one", "text two"};
    tables[6].resize(34);
    tables[6][0] = "Sample Update";
    tables[6][33] = "The update file is not complete.";
    return tables;
}

// Ten templates of 20 to 29 bytes, each filled with its own 1-based index, so every template has a
// different length and content.
Bytes smallTemplateSet() {
    std::vector<Bytes> templates;
    for (int n = 0; n < 10; ++n) templates.push_back(Bytes(20 + n, static_cast<uint8_t>(n + 1)));
    return encodeTemplateSet(templates);
}

// A package with one record of every kind, payload last.
PackageWriter fullPackage(bool compressed) {
    PackageWriter w;
    w.addBody(TAG_DIALOGS, smallTemplateSet(), compressed);
    w.addValue32(TAG_DISPLAY_FLAGS, 1);
    w.addText(TAG_DEFAULT_DIR, "C:\\Program Files\\Sample", compressed);
    w.addText(TAG_BANNER_TEXT, "Sample 2.0", compressed);
    // The face name starts at offset 28 of the LOGFONTA layout. Byte 0 is set so the test can
    // check that the body arrived unchanged.
    Bytes font(LOGFONT_SIZE, 0);
    font[0] = 24;
    std::memcpy(font.data() + 28, "Arial", 5);
    w.addBody(TAG_BANNER_FONT, font, compressed);
    w.addBody(TAG_BILLBOARD, bmpImage(3, 2, 8), compressed);
    w.addBody(TAG_BACKGROUND, bmpImage(5, 1, 24), compressed);
    w.addValue32(TAG_REG_ROOT, 0x80000002u);
    w.addText(TAG_REG_SUBKEY, "Software\\Sample", compressed);
    w.addText(TAG_REG_VALUE, "InstallDir", compressed);
    w.addText(TAG_INI_FILE, "sample.ini", compressed);
    w.addText(TAG_INI_SECTION, "Setup", compressed);
    w.addText(TAG_INI_KEY, "Folder", compressed);
    w.addStringTables(sampleTables());
    EntryPlan a, b;
    a.relativePath = "a.dll";
    b.relativePath = "b.dll";
    // Two catalogue entries, so the test can check both the count and where the first entry
    // starts.
    w.addBody(TAG_CATALOGUE, writeCatalogue({a, b}), compressed);
    return w;
}

// The updater state and the scripted UI are globals. SetUp clears them, and TearDown releases the
// loaded bodies so nothing carries into the next test. Tests that load more than once also reset
// between loads.
struct LoaderTest : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        resetUpdaterState();
        resetScriptedUi();
    }
    void TearDown() override { releasePackage(); }

    // Writes the bytes as update.exe in the temporary folder and points updater.modulePath at it.
    // loadPackage then reads the package from that path, as it would from the running module's own
    // file.
    bool load(const Bytes& file) {
        std::string path = folder.file("update.exe");
        writeFile(path, file);
        copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
        return loadPackage();
    }
    // A writer is finished behind a two-byte "MZ" prefix before it is loaded.
    bool load(const PackageWriter& w) { return load(w.finish(Bytes{'M', 'Z'})); }
};

// Takes the writer by value, so the caller's writer is untouched. The payload goes last; its
// default is 100 bytes of 0xAB, which the state checks expect as payloadLength.
PackageWriter withPayload(PackageWriter w, const Bytes& part = Bytes(100, 0xAB)) {
    w.addPayload(part);
    return w;
}

TEST_F(LoaderTest, EveryRecordKindLandsInTheState) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed bodies" : "plain bodies");
        // SetUp runs once per test, so the second pass clears the first pass's bodies and state
        // itself.
        releasePackage();
        resetUpdaterState();
        ASSERT_TRUE(load(withPayload(fullPackage(compressed))));
        EXPECT_EQ(updater.displayFlags, 1u);
        EXPECT_STREQ(updater.targetDir, "C:\\Program Files\\Sample");
        EXPECT_STREQ(updater.bannerText, "Sample 2.0");
        ASSERT_NE(updater.bannerFont, nullptr);
        EXPECT_EQ(updater.bannerFont[0], 24);
        EXPECT_STREQ(reinterpret_cast<char*>(updater.bannerFont + 28), "Arial");
        EXPECT_EQ(updater.billboardImageSize, bmpImage(3, 2, 8).size());
        EXPECT_EQ(updater.backgroundImageSize, bmpImage(5, 1, 24).size());
        EXPECT_EQ(updater.regRoot, 0x80000002u);
        EXPECT_STREQ(updater.regSubkey, "Software\\Sample");
        EXPECT_STREQ(updater.regValue, "InstallDir");
        EXPECT_STREQ(updater.iniFile, "sample.ini");
        EXPECT_STREQ(updater.iniSection, "Setup");
        EXPECT_STREQ(updater.iniKey, "Folder");
        EXPECT_STREQ(lookupString(6, 0), "Sample Update");
        EXPECT_STREQ(lookupString(3, 2), "text two");
        EXPECT_EQ(updater.dialogTemplatesSize, smallTemplateSet().size());
        EXPECT_EQ(updater.entryCount, 2u);
        // The catalogue body starts with its count, so the first entry lies 4 bytes into the
        // catalogue data.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(updater.firstEntry), updater.catalogueData + 4);
        EXPECT_EQ(updater.packageKey, PACKAGE_KEY);
        EXPECT_EQ(updater.payloadLength, 100u);
        // With a single file, the whole payload remains in the current volume from part offset 0,
        // and the volume path is the module's own path.
        EXPECT_EQ(updater.volumeRemaining, 100u);
        EXPECT_EQ(updater.partOffset, 0u);
        EXPECT_STREQ(updater.volumePath, updater.modulePath);
        EXPECT_TRUE(scriptedUi.messages.empty());
    }
}

TEST_F(LoaderTest, PayloadStartIsTheOffsetOfItsLengthField) {
    PackageWriter w;
    w.addValue32(TAG_DISPLAY_FLAGS, 0);
    w.addPayload(Bytes(7, 1));
    ASSERT_TRUE(load(w));
    // Records start 65536 bytes into the file, as the cut-file cases below also assume. The flags
    // record takes 12 bytes (an 8-byte header and a 4-byte value), and the payload record's 8-byte
    // header follows it. payloadStart therefore lands on the payload body, which begins with its
    // length field.
    EXPECT_EQ(updater.payloadStart, 65536u + 12 + 8);
}

// Completeness: the first payload part must end exactly at the end of the
// file, unless a start page was set.
TEST_F(LoaderTest, CompletenessDecidesAndShowsTheNotice) {
    Bytes good = withPayload(fullPackage(false)).finish(Bytes{'M', 'Z'});
    Bytes appended = good;
    appended.push_back(0);
    // Because the payload is the last record, dropping the final byte cuts into it rather than
    // into a header.
    Bytes cut(good.begin(), good.end() - 1);

    PackageWriter startPage = fullPackage(false);
    // A start page record of value 2 lets bytes follow the first payload part, so the appended
    // byte is accepted.
    startPage.addValue16(TAG_START_PAGE, 2);
    Bytes startPageAppended = withPayload(startPage).finish({});
    startPageAppended.push_back(0);

    PackageWriter emptyStartPage = fullPackage(false);
    // A zero-length start page record counts as not set, so the appended byte again makes the
    // package incomplete.
    emptyStartPage.addRaw(TAG_START_PAGE, 0, {});
    Bytes emptyStartPageAppended = withPayload(emptyStartPage).finish({});
    emptyStartPageAppended.push_back(0);

    PackageWriter emptyPayload = fullPackage(false);
    // A zero-length payload record sets no payload, so the package has no first part that could
    // end at the file's end.
    emptyPayload.addRaw(TAG_PAYLOAD, 0, {});

    struct Case {
        const char* name;
        Bytes file;
        bool loads;
        bool notice;
    } cases[] = {
        {"exact end", good, true, false},
        {"one byte appended", appended, false, true},
        {"one byte cut inside the payload", cut, false, true},
        {"start page accepts an appended byte", startPageAppended, true, false},
        {"empty start page record accepts nothing", emptyStartPageAppended, false, true},
        {"empty payload record sets nothing", emptyPayload.finish({}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releasePackage();
        resetUpdaterState();
        resetScriptedUi();
        EXPECT_EQ(load(c.file), c.loads);
        // Only incompleteness shows a notice, exactly once. Its text and caption come from table
        // 6, entries 33 and 0, with the information icon.
        ASSERT_EQ(scriptedUi.messages.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(scriptedUi.messages[0].text, "The update file is not complete.");
            EXPECT_EQ(scriptedUi.messages[0].caption, "Sample Update");
            EXPECT_EQ(scriptedUi.messages[0].type, uint32_t(BOX_ICON_INFORMATION));
        }
    }
}

TEST_F(LoaderTest, StartPageIsStored) {
    PackageWriter w;
    w.addValue16(TAG_START_PAGE, 2);
    ASSERT_TRUE(load(withPayload(w)));
    EXPECT_EQ(updater.startPage, 2);
}

TEST_F(LoaderTest, EmptyNoticeEntryShowsNothing) {
    PackageWriter w;
    // Table 6 has only its title, so entry 33, the notice, is empty. The appended byte still fails
    // the loading, but no box is shown.
    w.addStringTables({{}, {}, {}, {}, {}, {}, {"Title"}});
    Bytes file = withPayload(w).finish({});
    file.push_back(0);
    EXPECT_FALSE(load(file));
    EXPECT_TRUE(scriptedUi.messages.empty());
}

// Structural damage fails silently, unlike an incomplete package, which shows the notice.
TEST_F(LoaderTest, FailuresWithoutMessage) {
    PackageWriter noPayload = fullPackage(false);
    Bytes endsBetweenRecords = noPayload.finish({});
    // 65536 zero bytes, with no record behind the image.
    Bytes onlyImage(65536, 0);

    PackageWriter bodyPastEnd = fullPackage(false);
    bodyPastEnd.addRaw(TAG_BANNER_TEXT, 0, Bytes(10, 'x'));
    Bytes bodyCut = bodyPastEnd.finish({});
    // The last record declares 10 body bytes, and the cut leaves only 6 of them.
    bodyCut.resize(bodyCut.size() - 4);

    Bytes headerCut = withPayload(fullPackage(false)).finish({});
    // Five bytes past the image, the first record's 8-byte header is cut off.
    headerCut.resize(65536 + 5);

    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"file ends between two records", endsBetweenRecords},
        {"nothing behind the image", onlyImage},
        {"a body runs past the end of the file", bodyCut},
        {"a header cut off", headerCut},
        {"shorter than the image", Bytes(100, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releasePackage();
        resetUpdaterState();
        resetScriptedUi();
        EXPECT_FALSE(load(c.file));
        EXPECT_TRUE(scriptedUi.messages.empty());
    }
}

TEST_F(LoaderTest, MissingFileAndZeroImageLengthFail) {
    copyText(updater.modulePath, folder.file("absent.exe").c_str(), PATH_CAPACITY);
    EXPECT_FALSE(loadPackage());
    writeFile(folder.file("present.exe"), withPayload(fullPackage(false)).finish({}));
    copyText(updater.modulePath, folder.file("present.exe").c_str(), PATH_CAPACITY);
    // An image length of zero makes loadPackage fail, even for a file that loads otherwise.
    updater.imageLength = 0;
    EXPECT_FALSE(loadPackage());
    EXPECT_TRUE(scriptedUi.messages.empty());
}

// Only the first eight of nine tables are kept. The record after them is still read, as the
// display flags show.
TEST_F(LoaderTest, NineStringTablesLoadEightAndTheWalkGoesOn) {
    PackageWriter w;
    std::vector<std::vector<std::string>> tables;
    for (int t = 0; t < 9; ++t) tables.push_back({"table " + std::to_string(t)});
    w.addStringTables(tables);
    w.addValue32(TAG_DISPLAY_FLAGS, 7);
    ASSERT_TRUE(load(withPayload(w)));
    for (int t = 0; t < 8; ++t) EXPECT_EQ(lookupString(t, 0), "table " + std::to_string(t));
    EXPECT_EQ(updater.displayFlags, 7u);
}

TEST_F(LoaderTest, UnknownTagsAndZeroLengthRecordsAreSkipped) {
    PackageWriter w;
    // The unknown tag is skipped by its length. The zero-length records leave their defaults:
    // flags 0 and an empty folder.
    w.addRaw(0x123A, 0, Bytes(33, 0xEE));
    w.addRaw(TAG_DISPLAY_FLAGS, 0, {});
    w.addRaw(TAG_DEFAULT_DIR, 0, {});
    w.addText(TAG_BANNER_TEXT, "after");
    ASSERT_TRUE(load(withPayload(w)));
    EXPECT_STREQ(updater.bannerText, "after");
    EXPECT_EQ(updater.displayFlags, 0u);
    EXPECT_STREQ(updater.targetDir, "");
}

TEST_F(LoaderTest, LaterRecordReplacesEarlierOne) {
    PackageWriter w;
    w.addText(TAG_BANNER_TEXT, "first");
    // The second string-table record holds only table 0, so table 1 from the first record is gone.
    w.addStringTables({{"a"}, {"b"}, {"c"}});
    w.addText(TAG_BANNER_TEXT, "second");
    w.addStringTables({{"x"}});
    ASSERT_TRUE(load(withPayload(w)));
    EXPECT_STREQ(updater.bannerText, "second");
    EXPECT_STREQ(lookupString(0, 0), "x");
    EXPECT_STREQ(lookupString(1, 0), "");   // replaced whole, not merged
}

TEST_F(LoaderTest, DefaultFolderIsCutToThePathBuffer) {
    PackageWriter w;
    w.addText(TAG_DEFAULT_DIR, std::string(400, 'd'));
    ASSERT_TRUE(load(withPayload(w)));
    // The 400-character folder is cut to PATH_CAPACITY - 1 characters, leaving room for the
    // terminator.
    EXPECT_EQ(std::strlen(updater.targetDir), size_t(PATH_CAPACITY - 1));
}

// Bodies whose bytes cannot be what their kind needs fail the loading.
TEST_F(LoaderTest, DamagedBodiesFailTheLoading) {
    Bytes set = smallTemplateSet();
    Bytes offsetOutside = set;
    // Overwrites two bytes of the offset table's fourth slot with 0xFF, putting template 3's
    // offset past the set's end.
    offsetOutside[4 * 3] = 0xFF;
    offsetOutside[4 * 3 + 1] = 0xFF;
    Bytes offsetIntoTable = set;
    // Template 2's offset becomes 4, which points into the offset table itself.
    offsetIntoTable[4 * 2] = 4;
    offsetIntoTable[4 * 2 + 1] = 0;
    std::vector<Bytes> large(10, Bytes(8, 1));
    // One full block for template 0, plus nine 8-byte templates, is more than a block, because
    // template 0's copy runs to the set's end.
    large[0] = Bytes(TEMPLATE_BLOCK_SIZE, 1);   // template 0 runs over the rest too
    Bytes tooLong = encodeTemplateSet(large);

    struct Case {
        const char* name;
        uint16_t tag;
        Bytes body;
    } cases[] = {
        {"template offset outside the set", TAG_DIALOGS, offsetOutside},
        {"template offset inside the offset table", TAG_DIALOGS, offsetIntoTable},
        {"template longer than its block", TAG_DIALOGS, tooLong},
        {"template set shorter than its offset table", TAG_DIALOGS, Bytes(12, 0)},
        {"font shorter than a LOGFONTA", TAG_BANNER_FONT, Bytes(59, 1)},
        {"catalogue without its count", TAG_CATALOGUE, Bytes(3, 1)},
        {"plain value shorter than 4 bytes", TAG_DISPLAY_FLAGS, Bytes(2, 1)},
    };
    for (const Case& c : cases) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ""));
            // The plain-value case runs only with an uncompressed body.
            if (compressed && c.tag == TAG_DISPLAY_FLAGS) continue;
            releasePackage();
            resetUpdaterState();
            resetScriptedUi();
            PackageWriter w;
            w.addBody(c.tag, c.body, compressed);
            EXPECT_FALSE(load(withPayload(w)));
            EXPECT_TRUE(scriptedUi.messages.empty());
        }
    }
}

// Template 0's copy runs over all the others to the set's end: a set whose
// templates add up to exactly one block is the largest that loads.
TEST_F(LoaderTest, TemplatesMayFillExactlyOneBlock) {
    std::vector<Bytes> templates(10, Bytes(8, 1));
    // Nine 8-byte templates plus one of TEMPLATE_BLOCK_SIZE - 72 bytes add up to exactly one
    // block.
    templates[9] = Bytes(TEMPLATE_BLOCK_SIZE - 9 * 8, 9);
    PackageWriter w;
    w.addBody(TAG_DIALOGS, encodeTemplateSet(templates), true);
    EXPECT_TRUE(load(withPayload(w)));
}

TEST_F(LoaderTest, FontFaceNameIsTerminatedWhateverThePackageSays) {
    PackageWriter w;
    w.addBody(TAG_BANNER_FONT, Bytes(LOGFONT_SIZE, 'A'), false);
    ASSERT_TRUE(load(withPayload(w)));
    // The 32-byte face name from offset 28 is all 'A' bytes. Its last byte is forced to a
    // terminator, which leaves 31 characters.
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(updater.bannerFont + 28)), 31u);
}

// A compressed body that unpacks to more than its stated size is cut at
// the buffer's end (the sanitizers watch the writes) and loading goes on.
TEST_F(LoaderTest, CompressedBodyLongerThanStatedIsCut) {
    Bytes packed;
    // The stated size comes first, then a stored stream of 11 bytes. Only the first 4 bytes,
    // "over", fit the buffer. The flags record after it is still read.
    appendU32(packed, 4);   // says 4, unpacks to 11
    Bytes stream = storeStream(Bytes{'o', 'v', 'e', 'r', 'f', 'l', 'o', 'w', 'i', 'n', 'g'});
    packed.insert(packed.end(), stream.begin(), stream.end());
    PackageWriter w;
    w.addRaw(TAG_BANNER_TEXT, RECORD_COMPRESSED, packed);
    w.addValue32(TAG_DISPLAY_FLAGS, 3);
    ASSERT_TRUE(load(withPayload(w)));
    EXPECT_STREQ(updater.bannerText, "over");
    EXPECT_EQ(updater.displayFlags, 3u);
}

// A damaged stream does not fail the loading: the rest of the body is zero.
TEST_F(LoaderTest, UndecodableBodyLoadsPartly) {
    Bytes packed;
    // The stated size is 8, and the stream fails at its first block. The body stays allocated and
    // reads as an empty string, because its bytes stay zero.
    appendU32(packed, 8);
    packed.insert(packed.end(), {0x00, 0xFF, 0xFF});   // block kind 0: invalid
    PackageWriter w;
    w.addRaw(TAG_BANNER_TEXT, RECORD_COMPRESSED, packed);
    ASSERT_TRUE(load(withPayload(w)));
    ASSERT_NE(updater.bannerText, nullptr);
    EXPECT_STREQ(updater.bannerText, "");
}

TEST_F(LoaderTest, HostileSizesNeitherAllocateNorWrap) {
    // An unpacked size of 4 GiB - 1 cannot be allocated with its guard byte.
    Bytes packed;
    // In 32-bit arithmetic, 0xFFFFFFFF plus the guard byte wraps to zero, so the size must be
    // refused before any allocation.
    appendU32(packed, 0xFFFFFFFFu);
    packed.push_back(0x0F);
    PackageWriter huge;
    huge.addRaw(TAG_BANNER_TEXT, RECORD_COMPRESSED, packed);
    EXPECT_FALSE(load(withPayload(huge)));

    // A record length that would wrap the file position back to an earlier
    // record must not make the walk loop.
    Bytes body;
    appendU32(body, 1);
    PackageWriter wrap;
    wrap.addValue32(TAG_DISPLAY_FLAGS, 1);
    Bytes file = wrap.finish({});
    Bytes header;
    appendU16(header, 0x5555);
    header.push_back(0);
    header.push_back(0);
    // The tag 0x5555 header ends 8 bytes after it starts. Adding 0xFFFFFFF0 in 32-bit arithmetic
    // would put the next record 16 bytes before that end, back inside the flags record.
    appendU32(header, 0xFFFFFFF0u);
    file.insert(file.end(), header.begin(), header.end());
    EXPECT_FALSE(load(file));
}

TEST_F(LoaderTest, StringTableWithoutTerminatorStaysInside) {
    // Count 3, but the second entry runs to the end of the table unterminated.
    Bytes table{3, 0, 'o', 'n', 'e', 0, 't', 'w', 'o'};
    Bytes body;
    appendU16(body, 1);
    // The body holds the table count (one), the table's unpacked size (9) and the stored stream.
    appendU32(body, static_cast<uint32_t>(table.size()));
    Bytes stream = storeStream(table);
    body.insert(body.end(), stream.begin(), stream.end());
    PackageWriter w;
    w.addRaw(TAG_STRING_TABLES, 0, body);
    ASSERT_TRUE(load(withPayload(w)));
    EXPECT_STREQ(lookupString(0, 0), "one");
    EXPECT_STREQ(lookupString(0, 1), "two");
    // The unterminated "two" is read only up to the table's end, and the third entry, absent,
    // reads as empty.
    EXPECT_STREQ(lookupString(0, 2), "");
}

TEST_F(LoaderTest, ReleaseNullsEveryBody) {
    ASSERT_TRUE(load(withPayload(fullPackage(true))));
    releasePackage();
    for (auto* table : updater.stringTables) EXPECT_EQ(table, nullptr);
    EXPECT_EQ(updater.catalogueData, nullptr);
    EXPECT_EQ(updater.dialogTemplates, nullptr);
    EXPECT_EQ(updater.bannerFont, nullptr);
    EXPECT_EQ(updater.bannerText, nullptr);
    EXPECT_EQ(updater.regSubkey, nullptr);
    EXPECT_EQ(updater.billboardImage, nullptr);
    EXPECT_EQ(updater.firstEntry, nullptr);
    // After release, lookupString still answers, with an empty string.
    EXPECT_STREQ(lookupString(6, 0), "");
}

}  // namespace
