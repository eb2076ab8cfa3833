// Writes the seed corpus of every fuzz target into OUT/<target>/: updates
// the builder makes from the sample project, packages from the package
// writer with every kind of record (dialogs, fonts, pictures, start page,
// which `zorvat build` alone never writes in every form), the test
// scenario's update, the damaged inputs of tests/regressions, streams,
// patch items, payload layouts, texts, pictures and project files.
// Usage: make_seeds OUT SOURCE_ROOT
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "builder/write/build.h"
#include "builder/write/cataloguewriter.h"
#include "builder/look/defaultdialogs.h"
#include "builder/look/dialogtemplates.h"
#include "builder/diff/patchwriter.h"
#include "builder/look/pictures.h"
#include "builder/write/project.h"
#include "builder/look/resources.h"
#include "builder/write/volumewriter.h"
#include "package/format.h"
#include "tests/support/scenario.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// The folder every seed goes under, taken from the first argument; sampleUpdate also builds its
// work folder beside it, as "../seed-work" relative to it.
std::string out;
// Counts calls to seed, for the closing report line.
int written = 0;

// Creates OUT/target if needed and writes the bytes as the file name there; each seed of a target
// shares that folder.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(out + "/" + target);
    writeFile(out + "/" + target + "/" + name, bytes);
    ++written;
}

// The string's characters as bytes, with no terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Drops the first 65536 bytes, the image in front of the records, so the seed matches what the
// inspect target puts behind its own 65536-byte image; the update must be at least that long.
Bytes behindImage(const Bytes& update) { return Bytes(update.begin() + 65536, update.end()); }
// Little-endian: the low byte first, and only the low 16 bits of v are kept.
Bytes u16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Reads the default dialog resources and puts each dialog's template in the array slot of its
// number; slots with no dialog stay empty before the set is written.
Bytes defaultTemplateSet() {
    std::map<uint32_t, Bytes> dialogs =
        dialogsInResources(readResourceFile(defaultDialogResources(), "defaults"), "defaults");
    std::array<Bytes, TEMPLATE_COUNT> templates;
    for (const auto& [number, bytes] : dialogs) templates[number] = bytes;
    return writeTemplateSet(templates);
}

// A package with every kind of record, compressed and plain.
Bytes everyRecord(bool compressed, const Bytes& catalogue, const Bytes& payload, bool startPage) {
    PackageWriter w;
    // A fixed display-flags value of 1 for every package this writes.
    w.addValue32(TAG_DISPLAY_FLAGS, 1);
    w.addText(TAG_DEFAULT_DIR, "#Program Files#\\Sample", compressed);
    w.addBody(TAG_BILLBOARD, bmpImage(20, 10, 8), compressed);
    w.addBody(TAG_BACKGROUND, bmpImage(4, 4, 24), compressed);
    w.addText(TAG_BANNER_TEXT, "Sample 3", compressed);
    // Eight string tables, of which only table 6, the one the update's statuses and failures
    // index, gets texts: a plain one, one with %s, and ones with %d and a doubled %%, so the
    // formatting paths have input.
    std::vector<std::vector<std::string>> tables(8);
    tables[6] = {"Sample", "Press Next", "%s is here", "100%% done %d"};
    w.addStringTables(tables);
    w.addValue32(TAG_REG_ROOT, 2);
    w.addText(TAG_REG_SUBKEY, "Software\\Vendor\\Sample", compressed);
    w.addText(TAG_REG_VALUE, "InstallDir", compressed);
    w.addText(TAG_INI_FILE, "sample.ini", compressed);
    w.addText(TAG_INI_SECTION, "Setup", compressed);
    w.addText(TAG_INI_KEY, "Folder", compressed);
    w.addBody(TAG_DIALOGS, defaultTemplateSet(), compressed);
    // A zeroed LOGFONT_SIZE buffer; copy_n writes the five letters of "Arial" at offset 28 without
    // a terminator, and the zero after them ends the name.
    Bytes font(LOGFONT_SIZE, 0);
    font[0] = 0xDC;
    std::copy_n("Arial", 5, font.begin() + 28);
    w.addBody(TAG_BANNER_FONT, font, compressed);
    w.addBody(TAG_CATALOGUE, catalogue, compressed);
    // Only the start-page variant carries the 16-bit start page record, so between the two calls
    // the plain package lacks it and the compressed one has it.
    if (startPage) w.addValue16(TAG_START_PAGE, 2);
    w.addPayload(payload);
    // The records alone, with no image in front: the same form behindImage gives for builder
    // output.
    return w.records;
}

// A builder-made update of the sample project, behind its image.
Bytes sampleUpdate(const std::string& sourceRoot, uint64_t volumeSize, std::vector<Bytes>* volumes) {
    // The build's stub image and output live beside OUT rather than in it, so they are not picked
    // up as seeds.
    std::string work = out + "/../seed-work";
    fs::create_directories(work);
    Project p = readProject(sourceRoot + "/examples/demo/project.toml");
    p.image = work + "/stub.exe";
    writeFile(p.image, minimalUpdaterImage());
    p.output = work + "/update.exe";
    // A volume size of 0 builds one file; a non-zero size also splits off volume files, which are
    // all of result.files after the first.
    p.volumeSize = volumeSize;
    p.level = 6;
    BuildResult result = buildUpdate(p);
    if (volumes)
        for (size_t k = 1; k < result.files.size(); ++k) volumes->push_back(readFile(result.files[k]));
    // Only the main output, less its first 65536 bytes, is returned; the volume files go to the
    // caller through volumes when it is not null.
    return behindImage(readFile(p.output));
}

}  // namespace

int main(int argc, char** argv) {
    // Any other argument count prints the usage and exits with 2.
    if (argc != 3) {
        std::cerr << "usage: make_seeds OUT SOURCE_ROOT\n";
        return 2;
    }
    out = argv[1];
    std::string sourceRoot = argv[2];

    // Packages: the scenario's, the builder's, every record kind, regressions.
    Scenario s = makeScenario([](const Bytes& script, const Bytes& inserts) {
        return writePatchItem(script, inserts, 9);
    });
    std::vector<Bytes> packages = {behindImage(s.package)};
    std::vector<Bytes> sampleVolumes;
    packages.push_back(sampleUpdate(sourceRoot, 0, nullptr));
    // The same sample project again, split at 80000-byte volumes, giving a package whose payload
    // continues in volume files.
    packages.push_back(sampleUpdate(sourceRoot, 80000, &sampleVolumes));
    EntryPlan entry;
    entry.relativePath = "a.txt";
    entry.alternateSubfolder = "Old";
    entry.versionBlock = std::array<uint32_t, 4>{1, 2, 3, 4};
    entry.fileTimes = std::array<uint64_t, 3>{1, 2, 3};
    entry.knownVersions.push_back({1, 2, 0, 0});
    entry.regions.push_back({8, NOT_FOUND, 1, text("SN=")});
    // A one-entry catalogue whose entry fills the alternate folder, version block, file times, a
    // known version and a region, so the record reader meets each field.
    Bytes catalogue = writeCatalogue({entry});
    packages.push_back(everyRecord(false, catalogue, text("payload"), false));
    // Compressed records, an empty payload and a start page, against the plain, seven-byte-payload
    // variant above.
    packages.push_back(everyRecord(true, catalogue, {}, true));
    for (const auto& item : fs::directory_iterator(sourceRoot + "/tests/regressions"))
        if (item.path().extension() == ".pkg") packages.push_back(readFile(item.path().string()));
    // Each package seeds both the package and the inspect targets under the same name.
    for (size_t i = 0; i < packages.size(); ++i) {
        seed("package", "package-" + std::to_string(i), packages[i]);
        seed("inspect", "package-" + std::to_string(i), packages[i]);
    }

    // The update target: a package for its installation (a.txt patched,
    // b.bin with its SN= region carried, c.txt deleted, e.txt installed into
    // a new folder), with and without a volume file.
    {
        Bytes oldText;
        const char* line = "zorvat update sample text\n";
        while (oldText.size() < 2000) oldText.insert(oldText.end(), line, line + 26);
        Bytes newText = oldText;
        // newText has 20 'N' bytes at offset 100 (2022 bytes), matching the script below: 100
        // bytes of the old file, then the 20 inserted bytes and the remaining 1902.
        newText.insert(newText.begin() + 100, 20, 'N');
        Bytes keyed(3000);
        uint32_t seedValue = 3;
        // A linear congruential sequence from seed 3, keeping bits 16 to 23 of each value, so the
        // contents are the same on every run.
        for (uint8_t& b : keyed) b = static_cast<uint8_t>((seedValue = seedValue * 1103515245u + 12345u) >> 16);
        std::copy_n("SN=0123456789", 13, keyed.begin() + 700);
        Bytes newKeyed = keyed;
        // Flips the lowest bit of byte 10, a change outside the "SN=" string at offset 700.
        newKeyed[10] ^= 1;
        Bytes payload;
        std::vector<EntryPlan> plans;
        // Appends an item to the payload and returns its offset there, which the known version
        // records.
        auto add = [&](const Bytes& item) {
            uint32_t at = uint32_t(payload.size());
            payload.insert(payload.end(), item.begin(), item.end());
            return at;
        };
        EntryPlan a;
        a.relativePath = "a.txt";
        a.newSize = uint32_t(newText.size());
        a.newChecksum = checksumBytes(newText);
        a.unmatchedAction = UNMATCHED_SEARCH;
        a.alternateSubfolder = "Old";
        Bytes script = encodeScript({{0, 100, 0}, {20, uint32_t(oldText.size() - 100), 0}}, Bytes(20, 'N'));
        a.knownVersions.push_back({checksumBytes(oldText), uint32_t(oldText.size()),
                                   add(writePatchItem(script, Bytes(20, 'N'), 6)), 0});
        plans.push_back(a);
        RegionPlan region{13, NOT_FOUND, 1, text("SN=")};
        EntryPlan b;
        b.relativePath = "b.bin";
        b.fullContents = true;
        b.regions = {region};
        b.newSize = uint32_t(newKeyed.size());
        // Both of b.bin's checksums are computed with the region passed in.
        b.newChecksum = checksumBytes(newKeyed, {region});
        Bytes stream = packStream(newKeyed);
        b.knownVersions.push_back({checksumBytes(keyed, {region}), 3000, add(stream), uint32_t(stream.size())});
        plans.push_back(b);
        EntryPlan c;
        c.relativePath = "c.txt";
        c.deleteAction = DELETE_FILE;
        // The deleted file's known version is 500 'c' bytes and points at no payload item: offset
        // 0, length 0.
        c.knownVersions.push_back({checksumBytes(Bytes(500, 'c')), 500, 0, 0});
        plans.push_back(c);
        EntryPlan e;
        e.relativePath = "new\\e.txt";
        e.missingAction = MISSING_INSTALL;
        e.fullContents = true;
        Bytes eText = text("a new file\n");
        e.newSize = uint32_t(eText.size());
        e.newChecksum = checksumBytes(eText);
        Bytes eStream = packStream(eText);
        // The known version for a file not yet there has checksum and size 0; its stream installs
        // e.txt under the new folder.
        e.knownVersions.push_back({0, 0, add(eStream), uint32_t(eStream.size())});
        plans.push_back(e);
        // Two layouts: the whole payload in the package, or half in it and the rest in one volume
        // file.
        for (uint32_t firstPart : {uint32_t(payload.size()), uint32_t(payload.size() / 2)}) {
            std::vector<Bytes> parts = splitPayload(payload, firstPart, uint32_t(payload.size()));
            PackageWriter w;
            w.addBody(TAG_CATALOGUE, writeCatalogue(plans), true);
            w.addPayload(parts[0]);
            Bytes input = {0xFF, 0};
            // With a single part there is no volume and its length is written as 0.
            Bytes volume = parts.size() > 1 ? volumeFile(parts[1]) : Bytes();
            // The volume's length in two bytes, low first, ahead of the volume and then the
            // package records.
            input.insert(input.end(), uint8_t(volume.size()));
            input.insert(input.end(), uint8_t(volume.size() >> 8));
            input.insert(input.end(), volume.begin(), volume.end());
            input.insert(input.end(), w.records.begin(), w.records.end());
            seed("update", "small-" + std::to_string(firstPart), input);
            input[0] = 1;   // the first write fails
            input[1] = 1;
            seed("update", "small-fault-" + std::to_string(firstPart), input);
        }
    }

    // Streams for the decompressor, in each mode.
    std::vector<Bytes> plains = {Bytes(), text("hello hello hello hello"), Bytes(70000, 'z'), readFile(sourceRoot + "/README.md")};
    for (size_t i = 0; i < plains.size(); ++i) {
        for (uint8_t mode = 0; mode < 4; ++mode) {
            // Each text as a compressed stream and as a stored one, in all four modes.
            for (const Bytes& stream : {packStream(plains[i]), storeStream(plains[i])}) {
                Bytes input = {mode};
                // For mode 2 the inflate target takes the packed length from the capacity's bits
                // above 10 and sizes its buffer from the low ten bits plus one: a 30-byte stream
                // gives 31743, so packed length 30 and a 1024-byte buffer. The other modes get the
                // plain size, an exact fit.
                Bytes capacity = u32(mode == 2 ? uint32_t(stream.size()) << 10 | 1023 : uint32_t(plains[i].size()));
                input.insert(input.end(), capacity.begin(), capacity.end());
                input.insert(input.end(), stream.begin(), stream.end());
                seed("inflate", "stream-" + std::to_string(i) + "-" + std::to_string(mode) + "-" +
                                    std::to_string(stream.size()), input);
            }
        }
    }

    // Payload layouts for the volume reader: 1-3 volumes, one missing, one
    // that appears at the prompt, a cut length field; reads of each kind.
    {
        Bytes stream = packStream(plains[3]);
        // A part is a flags byte, a stated u16 size, the actual u16 size and then the bytes; every
        // layout here states the true size.
        auto part = [](uint8_t flags, uint16_t stated, const Bytes& bytes) {
            Bytes p = {flags};
            Bytes s16 = u16(stated), n16 = u16(uint32_t(bytes.size()));
            p.insert(p.end(), s16.begin(), s16.end());
            p.insert(p.end(), n16.begin(), n16.end());
            p.insert(p.end(), bytes.begin(), bytes.end());
            return p;
        };
        Bytes item = {0x03};   // a patch stream: compressed, u32 length, u16 packed
        Bytes length = u32(uint32_t(plains[3].size())), packed = u16(uint32_t(stream.size()));
        item.insert(item.end(), length.begin(), length.end());
        item.insert(item.end(), packed.begin(), packed.end());
        item.insert(item.end(), stream.begin(), stream.end());
        // Cuts the item into three parts; the last one takes the remainder of the division.
        uint16_t third = uint16_t(item.size() / 3);
        Bytes a(item.begin(), item.begin() + third), b(item.begin() + third, item.begin() + 2 * third),
            c(item.begin() + 2 * third, item.end());
        struct Layout {
            const char* name;
            uint8_t layout, answers;
            std::vector<uint8_t> flags;
        } layouts[] = {{"three", 2, 0, {0, 0, 0}},        {"missing", 2, 0, {0, 1, 0}},
                       {"prompt", 6, 0x09, {0, 2, 0}},    {"cancel", 6, 0x06, {0, 1, 0}},
                       {"short-field", 2, 0, {0, 8, 0}},  {"swapped", 6, 0, {0, 4, 4}}};
        // Every layout gets the same three parts and the same trailing operation bytes; only the
        // layout byte, the answers and each part's flags differ.
        for (const Layout& l : layouts) {
            Bytes input = {l.layout, l.answers};
            const Bytes* pieces[] = {&a, &b, &c};
            for (int k = 0; k < 3; ++k) {
                Bytes p = part(l.flags[k], uint16_t(pieces[k]->size()), *pieces[k]);
                input.insert(input.end(), p.begin(), p.end());
            }
            Bytes ops = {3, 0xFF, 0xFF, 0, 0, 0, 2, uint8_t(stream.size()), uint8_t(stream.size() >> 8), 1, 0x10, 0};
            input.insert(input.end(), ops.begin(), ops.end());
            seed("volumes", l.name, input);
        }
    }

    // Patch items over the patch target's old file (regions and sizes).
    {
        Bytes old(6000);
        uint32_t seedValue = 7;
        // The same generator as above with seed 7, and "KEY:" at offset 1000, so the patch seeds
        // have a known old file.
        for (uint8_t& b : old) b = static_cast<uint8_t>((seedValue = seedValue * 1103515245u + 12345u) >> 16);
        std::copy_n("KEY:", 4, old.begin() + 1000);
        std::vector<std::pair<std::vector<PatchCommand>, Bytes>> patches = {
            {{{0, 3000, 0}, {5, 2000, 100}, {0, 40, -5000}}, text("abcde")},
            {{{32, 0, 0}, {2, 33, 7}, {0, 65536 > 6000 ? 900 : 0, -40}}, Bytes(34, 'i')},
            {{{0, 6000, 0}}, Bytes()},
        };
        for (size_t i = 0; i < patches.size(); ++i) {
            Bytes script = encodeScript(patches[i].first, patches[i].second);
            // Level 0 writes the raw item; level 9 writes it compressed.
            for (int level : {0, 9}) {
                Bytes item = level ? writePatchItem(script, patches[i].second, level)
                                   : rawPatchItem(script, patches[i].second);
                // Five setup bytes for each script and level: 30 seeds in all.
                for (uint8_t setup : {0, 1, 3, 4, 9}) {
                    Bytes input = {setup};
                    // A size of 7000 and a split at half of the item, both low byte first.
                    Bytes size = u32(7000), split = u16(uint32_t(item.size() / 2));
                    input.insert(input.end(), size.begin(), size.end());
                    input.insert(input.end(), split.begin(), split.end());
                    input.insert(input.end(), item.begin(), item.end());
                    seed("patch", "item-" + std::to_string(i) + "-" + std::to_string(level) + "-" +
                                      std::to_string(setup), input);
                }
            }
        }
        for (const auto& item : fs::directory_iterator(sourceRoot + "/tests/regressions")) {
            if (item.path().extension() != ".item") continue;
            // The same header as above: setup 0, size 1000 (0x03E8, low byte first) and split 0,
            // then the regression item.
            Bytes input = {0, 0xE8, 0x03, 0, 0, 0, 0};
            Bytes bytes = readFile(item.path().string());
            input.insert(input.end(), bytes.begin(), bytes.end());
            seed("patch", item.path().filename().string(), input);
        }
    }

    // Texts: a table and its formatting.
    {
        Bytes table = encodeStringTable({"Sample", "%s cannot be read.", "100%% of %d", "%d%s%%%x", "plain"});
        Bytes input = {0x00, 0x04, 0x2A, 0, 0, 0, 0, 4, 'F', 'I', 'L', 'E'};
        input.insert(input.end(), table.begin(), table.end());
        seed("texts", "table", input);
        // The second seed differs from the first only in its first two bytes.
        input[0] = 5;
        input[1] = 0;
        seed("texts", "table-short", input);
    }

    // Templates and pictures.
    seed("templates", "defaults", defaultTemplateSet());
    // 1-, 4-, 8- and 24-bit pictures, and an 8-bit one with a colour count of 16; the seed names
    // leave that count out, and the sizes keep them apart.
    struct PictureShape { int w, h, bits; uint32_t colours; } shapes[] = {
        {1, 1, 1, 0}, {7, 3, 4, 0}, {20, 10, 8, 0}, {5, 5, 24, 0}, {9, 2, 8, 16}};
    for (const PictureShape& p : shapes)
        seed("pictures", "bmp-" + std::to_string(p.w) + "x" + std::to_string(p.h) + "-" + std::to_string(p.bits),
             bmpImage(p.w, p.h, uint16_t(p.bits), p.colours));
    seed("pictures", "default-billboard", defaultBillboard());

    // Project files: the sample's and one with every key.
    seed("project", "demo", readFile(sourceRoot + "/examples/demo/project.toml"));
    // Sets a value for each project key, including the nested banner font, registry, ini, texts
    // and rules tables with their regions.
    seed("project", "every-key", text(
        "title = \"Sample\"\nnew = \"v3\"\nold = [\"v1\", \"v2\"]\noutput = \"update.exe\"\nlevel = 12\n"
        "volume_size = 0\nimage = \"stub.exe\"\nfull_screen = true\nall_or_nothing = true\n"
        "default_folder = \"#Program Files#\\\\Sample\"\n"
        "billboard = \"\"\nbackground = \"tile.bmp\"\nbanner_text = \"Sample 3\"\n"
        "banner_font = { face = \"Arial\", height = 36, bold = true, italic = false }\ndialogs = [\"d.rc\"]\n"
        "[registry]\nroot = \"HKLM\"\nkey = \"Software\\\\Vendor\"\nvalue = \"InstallDir\"\n"
        "[ini]\nfile = \"sample.ini\"\nsection = \"Setup\"\nkey = \"Folder\"\n[texts]\n\"6.10\" = \"The file %s\"\n"
        "[[rules]]\npattern = \"**/*.dat\"\nmissing = \"install\"\nunmatched = \"search\"\ndestination = \"windows\"\n"
        "alternate_subfolder = \"Old\"\n[[rules.regions]]\npattern = \"SERIAL=\"\nlength = 32\ncarry_over = true\n"));
    // A text of two backslash paths, one with "**" and "?" wildcards.
    seed("project", "glob", text("**\\*.d?t\nsub\\dir\\file.dat"));

    // The count of seed calls made, with the output folder.
    std::cout << "make_seeds: " << written << " seeds in " << out << "\n";
    return 0;
}
