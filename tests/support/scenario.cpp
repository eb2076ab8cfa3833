/*
 * Builds the end-to-end update scenario in memory. Seeded generators make the old and new file
 * contents, and naivePatch turns each old/new pair into a patch script. makeScenario lays patch
 * items and packed full streams one after another into a single payload, and the catalogue entries
 * record their offsets. The payload is then cut into the package's own part and two volume files,
 * and the package gets its string tables and catalogue. installOldVersion and expectedAfterUpdate
 * read back the same Scenario, so a test can write the old installation, run the update and
 * compare the result against the new files.
 */
#include "tests/support/scenario.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "builder/write/cataloguewriter.h"
#include "builder/diff/patchwriter.h"
#include "builder/write/volumewriter.h"
#include "engine/catalogue.h"
#include "package/format.h"
#include "tests/support/testfiles.h"

namespace {

// Fills size bytes from a linear congruential sequence, taking bits 16 to 23 of each state. The
// same seed always gives the same bytes, so the scenario is identical from run to run.
Bytes pseudoRandom(size_t size, uint32_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(seed >> 16);
    }
    return data;
}

// Text-like contents, so that compression has something to find.
Bytes words(size_t size, uint32_t seed) {
    // Eight entries, matching the modulo 8 below. Words are appended whole until size is reached,
    // and the resize cuts the last one.
    static const char* vocabulary[] = {"update ", "file ", "version ", "the ", "zorvat ", "data\n", "of ", "new "};
    Bytes data;
    while (data.size() < size) {
        seed = seed * 1103515245u + 12345u;
        const char* word = vocabulary[(seed >> 16) % 8];
        data.insert(data.end(), word, word + std::strlen(word));
    }
    data.resize(size);
    return data;
}

// The simplest patch that works for any pair: copy the common start, insert
// what differs, copy the common end.
void naivePatch(const Bytes& oldFile, const Bytes& newFile, Bytes& script, Bytes& inserts) {
    size_t prefix = 0;
    while (prefix < oldFile.size() && prefix < newFile.size() && oldFile[prefix] == newFile[prefix]) ++prefix;
    size_t suffix = 0;
    // The suffix is bounded by what the prefix left of each file, so the two matched ends never
    // overlap. For identical files the prefix takes everything and the suffix stays 0.
    while (suffix < oldFile.size() - prefix && suffix < newFile.size() - prefix &&
           oldFile[oldFile.size() - 1 - suffix] == newFile[newFile.size() - 1 - suffix])
        ++suffix;
    // Matches shorter than two bytes are dropped, and their bytes go into the insert data instead.
    if (prefix < 2) prefix = 0;
    if (suffix < 2) suffix = 0;
    std::vector<PatchCommand> commands;
    if (prefix) commands.push_back({0, static_cast<uint32_t>(prefix), 0});
    // Everything in the new file between the kept prefix and suffix is inserted. When nothing
    // differs, no insert command is made.
    inserts.assign(newFile.begin() + prefix, newFile.end() - suffix);
    if (!inserts.empty()) commands.push_back({static_cast<uint32_t>(inserts.size()), 0, 0});
    // Worked case: old "abcXYZdef" (9 bytes) and new "abcQdef" give prefix 3 and suffix 3. The
    // commands are copy 3, insert "Q", then copy 3 with a third value of (9 - 3) - 3 = 3.
    if (suffix)
        commands.push_back({0, static_cast<uint32_t>(suffix), int64_t(oldFile.size() - suffix) - int64_t(prefix)});
    script = encodeScript(commands, inserts);
}

// Returns a copy with length bytes from offset set to zero, clipped at the end of the data. The
// caller's bytes are untouched because data is taken by value.
Bytes zeroed(Bytes data, size_t offset, size_t length) {
    std::fill(data.begin() + offset, data.begin() + std::min(data.size(), offset + length), 0);
    return data;
}

const Bytes REGION_PATTERN = {'C', 'F', 'G', ':'};
const uint32_t REGION_LENGTH = 32;

}  // namespace

// Builds the item as two records, script first and then inserts. Each record is a one-byte kind, a
// 32-bit length and the bytes, so an empty stream still gets its five-byte header.
Bytes rawPatchItem(const Bytes& script, const Bytes& inserts) {
    Bytes item;
    for (const Bytes* stream : {&script, &inserts}) {
        item.push_back(0x02);   // raw, u32 length
        appendU32(item, static_cast<uint32_t>(stream->size()));
        item.insert(item.end(), stream->begin(), stream->end());
    }
    return item;
}

Scenario makeScenario(const std::function<Bytes(const Bytes&, const Bytes&)>& makeItem) {
    Scenario s;
    // appB is a second known old version: appA with 300 bytes inserted at offset 5000. Each old
    // version patches to appNew through its own patch item.
    Bytes appA = pseudoRandom(150000, 1);
    Bytes appB = appA;
    appB.insert(appB.begin() + 5000, 300, 0x55);
    Bytes appNew = appA;
    // appNew overwrites 2000 bytes at offset 70000 and grows by 4000 bytes at the end.
    std::copy_n(pseudoRandom(2000, 7).begin(), 2000, appNew.begin() + 70000);
    appNew.insert(appNew.end(), 4000, 0x11);

    Bytes configOld = words(600, 3), configNew = words(700, 4);
    // The old region holds 0xA0, 0xA1, ... 0xBF, with its first four bytes replaced by
    // REGION_PATTERN, and sits at offset 100 of configOld. The new file gets the pattern plus 0x77
    // filler at offset 140.
    s.oldRegion = Bytes(REGION_LENGTH, 0);
    for (uint32_t i = 0; i < REGION_LENGTH; ++i) s.oldRegion[i] = static_cast<uint8_t>(0xA0 + i);
    std::copy(REGION_PATTERN.begin(), REGION_PATTERN.end(), s.oldRegion.begin());
    std::copy(s.oldRegion.begin(), s.oldRegion.end(), configOld.begin() + 100);
    Bytes newRegion(REGION_LENGTH, 0x77);
    std::copy(REGION_PATTERN.begin(), REGION_PATTERN.end(), newRegion.begin());
    std::copy(newRegion.begin(), newRegion.end(), configNew.begin() + 140);

    // The moved file's known old version lies only below the alternate folder. Its new version
    // adds four bytes at offset 4000.
    Bytes movedOld = words(9000, 5), movedNew = movedOld;
    movedNew.insert(movedNew.begin() + 4000, {'m', 'o', 'r', 'e'});

    // The installed moved.dll is other 1234-byte contents, so its checksum matches no known
    // version. The entry's search action is what leads to movedOld.
    s.oldFiles = {{"app.exe", appA},
                  {"data\\readme.txt", words(3000, 8)},
                  {"obsolete.txt", words(100, 9)},
                  {"config.bin", configOld},
                  {"moved.dll", words(1234, 10)}};   // not a known version
    s.movedFiles = {{"moved.dll", movedOld}};
    s.newFiles = {{"app.exe", appNew},
                  {"data\\readme.txt", words(4000, 11)},
                  {"plugins\\new\\extra.dll", pseudoRandom(20000, 12)},
                  {"config.bin", configNew},
                  {"moved.dll", movedNew}};

    Bytes payload;
    std::vector<EntryPlan> entries;
    // Appends an item to the payload and returns where it starts. The catalogue stores that offset
    // for the version.
    auto addItem = [&](const Bytes& item) {
        uint32_t offset = static_cast<uint32_t>(payload.size());
        payload.insert(payload.end(), item.begin(), item.end());
        return offset;
    };
    auto patchItem = [&](const Bytes& from, const Bytes& to) {
        Bytes script, inserts;
        naivePatch(from, to, script, inserts);
        return addItem(makeItem(script, inserts));
    };
    // Each entry's new size and checksum come from the new file. For a path the update does not
    // keep, such as obsolete.txt, they come from empty contents, giving a size of 0.
    auto entryFor = [&](const std::string& path, const std::vector<RegionPlan>& regions = {}) {
        EntryPlan e;
        e.relativePath = path;
        e.regions = regions;
        const Bytes& contents = s.newFiles.count(path) ? s.newFiles[path] : Bytes();
        e.newSize = static_cast<uint32_t>(contents.size());
        e.newChecksum = checksumBytes(contents, regions);
        return e;
    };

    EntryPlan app = entryFor("app.exe");
    // A known version is a checksum, a size, a payload offset and a length. Patch items are given
    // length 0, while the full streams below give their stream size.
    app.knownVersions.push_back({checksumBytes(appA), uint32_t(appA.size()), patchItem(appA, appNew), 0});
    app.knownVersions.push_back({checksumBytes(appB), uint32_t(appB.size()), patchItem(appB, appNew), 0});
    app.fileTimes = std::array<uint64_t, 3>{132000000000000000ull, 132000000000000000ull, 133000000000000000ull};
    entries.push_back(app);

    EntryPlan readme = entryFor("data\\readme.txt");
    readme.fullContents = true;
    Bytes readmeStream = packStream(s.newFiles["data\\readme.txt"]);
    // The readme is replaced whole: its one known version points at a packed copy of the new file,
    // not at a patch.
    readme.knownVersions.push_back({checksumBytes(s.oldFiles["data\\readme.txt"]), 3000, addItem(readmeStream),
                                    uint32_t(readmeStream.size())});
    entries.push_back(readme);

    EntryPlan extra = entryFor("plugins\\new\\extra.dll");
    extra.fullContents = true;
    extra.missingAction = MISSING_INSTALL;
    Bytes extraStream = packStream(s.newFiles["plugins\\new\\extra.dll"]);
    // The known version carries checksum and size 0 and points at the packed new file, which
    // MISSING_INSTALL writes whole.
    extra.knownVersions.push_back({0, 0, addItem(extraStream), uint32_t(extraStream.size())});
    entries.push_back(extra);

    EntryPlan obsolete = entryFor("obsolete.txt");
    obsolete.deleteAction = DELETE_FILE;
    // Deleting needs no payload, so offset and length are 0.
    obsolete.knownVersions.push_back({checksumBytes(s.oldFiles["obsolete.txt"]), 100, 0, 0});
    entries.push_back(obsolete);

    // The patch starts from the old file with its region zero-filled, as the
    // updater reads it, and makes the real new file, pattern included: the
    // updater finds the region there and carries the old bytes into it.
    RegionPlan region;
    region.regionLength = REGION_LENGTH;
    region.carryOver = 1;
    region.pattern = REGION_PATTERN;
    EntryPlan config = entryFor("config.bin", {region});
    // The old checksum gets the region plan, and the patch source is configOld with 32 bytes from
    // offset 100 zeroed, matching the old file as the updater reads it.
    config.knownVersions.push_back({checksumBytes(configOld, {region}), uint32_t(configOld.size()),
                                    patchItem(zeroed(configOld, 100, REGION_LENGTH), configNew), 0});
    entries.push_back(config);

    EntryPlan moved = entryFor("moved.dll");
    moved.unmatchedAction = UNMATCHED_SEARCH;
    moved.alternateSubfolder = s.alternateSubfolder;
    moved.versionBlock = std::array<uint32_t, 4>{0x00020000, 0, 0x00020000, 0};   // version 2.0
    moved.knownVersions.push_back({checksumBytes(movedOld), uint32_t(movedOld.size()), patchItem(movedOld, movedNew), 0});
    entries.push_back(moved);

    // Three parts: the package file's and two volume files.
    uint32_t third = static_cast<uint32_t>(payload.size() / 3 + 1);
    std::vector<Bytes> parts = splitPayload(payload, third, third);
    PackageWriter w;
    std::vector<std::vector<std::string>> tables(8);
    // Only tables 5 and 6 hold text. Table 6 is sized to 34 strings, and the ones not set here
    // stay empty.
    tables[5] = {"Finished", "", "%s", "Your files are up to date already."};
    tables[6].assign(34, "");
    tables[6][0] = "Sample Update";
    tables[6][8] = "The update cannot go on.";
    tables[6][10] = "The file %s is not a version this update knows.";
    tables[6][20] = "%s cannot be read.";
    tables[6][23] = "The new version of %s came out wrong; it was not installed.";
    tables[6][25] = "Replaced";
    tables[6][26] = "Deleted";
    tables[6][27] = "Created";
    w.addStringTables(tables);
    w.addBody(TAG_CATALOGUE, writeCatalogue(entries), true);
    w.addPayload(parts[0]);
    s.package = w.finish({});
    // parts[0] is stored in the package itself. Parts 1 onward become the volume files, so
    // s.volumes[0] is volume 1.
    for (size_t k = 1; k < parts.size(); ++k) s.volumes.push_back(volumeFile(parts[k]));
    return s;
}

// Turns a backslash path into subfolders below folder, creating them first, then writes the file.
static void writeBelow(const std::string& folder, const std::string& relative, const Bytes& contents) {
    std::string path = relative;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::filesystem::path full = std::filesystem::path(folder) / path;
    std::filesystem::create_directories(full.parent_path());
    writeFile(full.string(), contents);
}

void installOldVersion(const Scenario& scenario, const std::string& folder, const std::string& alternate) {
    for (const auto& [path, contents] : scenario.oldFiles) writeBelow(folder, path, contents);
    // The moved files' relative paths get alternateSubfolder in front, so moved.dll lands in
    // <alternate>/Old/moved.dll.
    for (const auto& [path, contents] : scenario.movedFiles)
        writeBelow(alternate, scenario.alternateSubfolder + "\\" + path, contents);
}

// Takes the new file as built, but for config.bin puts the installation's old region bytes back at
// offset 140, where the new file has its pattern. at() throws for a path the update does not keep.
Bytes expectedAfterUpdate(const Scenario& scenario, const std::string& relativePath) {
    Bytes expected = scenario.newFiles.at(relativePath);
    if (relativePath == "config.bin")
        std::copy(scenario.oldRegion.begin(), scenario.oldRegion.end(), expected.begin() + 140);
    return expected;
}

Bytes escapingPackage(const StreamEncoder& encode) {
    const Bytes contents(300, 'e');
    const Bytes stream = encode(contents);
    EntryPlan plan;
    plan.relativePath = "ab\\escaped.txt";   // as long as the name it becomes
    plan.missingAction = MISSING_INSTALL;
    plan.fullContents = true;
    plan.newSize = static_cast<uint32_t>(contents.size());
    plan.newChecksum = checksumBytes(contents);
    plan.knownVersions = {{0, 0, 0, static_cast<uint32_t>(stream.size())}};
    Bytes catalogue = writeCatalogue({plan});
    // The catalogue is first written with an accepted name. Both names are 14 characters, so
    // overwriting the bytes in place leaves every length and offset in the catalogue as written.
    const std::string escaping = "..\\escaped.txt";
    auto at = std::search(catalogue.begin(), catalogue.end(), plan.relativePath.begin(), plan.relativePath.end());
    std::copy(escaping.begin(), escaping.end(), at);
    PackageWriter w;
    w.encode = encode;
    w.addBody(TAG_CATALOGUE, catalogue, true);
    // The payload is this one stream, at offset 0 and with the length the known version gives.
    w.addPayload(stream);
    return w.finish({});
}
