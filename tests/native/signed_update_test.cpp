// Signed updates and the image's own resources: where a signed package
// ends, the relaunched copy of a signed image, the manifest and version
// information the builder writes into the image, and real signing with
// osslsigncode and a throwaway certificate made by openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/relaunch.h"
#include "builder/packagereader.h"
#include "builder/write/build.h"
#include "builder/write/imageresources.h"
#include "builder/write/packagewriter.h"
#include "builder/write/project.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/peheader.h"
#include "platform/state.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"

namespace {

namespace fs = std::filesystem;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Offsets in minimalUpdaterImage's header: the PE32 optional header at
// 0x58, its directories at +96; the checksum at +64.
enum { CHECKSUM_AT = 0x58 + 64, CERTIFICATE_ENTRY_AT = 0x58 + 96 + 4 * 8 };

// An update file as a signing tool leaves it: the package, gap zero bytes,
// then a certificate table of tableSize bytes named by the header.
struct SignedFile {
    Bytes bytes;
    uint32_t tableStart = 0;
};
SignedFile signedFile(const Bytes& unsignedFile, uint32_t gap, uint32_t tableSize = 64) {
    SignedFile file{unsignedFile, 0};
    file.bytes.insert(file.bytes.end(), gap, 0);
    file.tableStart = static_cast<uint32_t>(file.bytes.size());
    Bytes table(tableSize, 0x5A);
    putU32(table, 0, tableSize);
    putU16(table, 4, 0x0200);
    putU16(table, 6, 2);
    file.bytes.insert(file.bytes.end(), table.begin(), table.end());
    putU32(file.bytes, CERTIFICATE_ENTRY_AT, file.tableStart);
    putU32(file.bytes, CERTIFICATE_ENTRY_AT + 4, tableSize);
    return file;
}

struct SignedLoadTest : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        resetUpdaterState();
        resetScriptedUi();
    }
    void TearDown() override { releasePackage(); }
    // The file loaded as the updater loads it; whether it loaded and
    // whether the "not complete" notice was shown.
    std::pair<bool, bool> load(const Bytes& file) {
        releasePackage();
        resetUpdaterState();
        resetScriptedUi();
        std::string path = folder.file("update.exe");
        writeFile(path, file);
        copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
        bool loaded = loadPackage();
        return {loaded, !scriptedUi.messages.empty()};
    }
};

// An unsigned package whose payload ends n bytes short of an 8-byte
// boundary (the gap a signing tool fills with zeros).
Bytes packageEndingShortOfBoundary(uint32_t n) {
    std::vector<std::vector<std::string>> tables(8);
    tables[6].resize(34);
    tables[6][33] = "The update file is not complete.";
    PackageWriter w;
    w.addStringTables(tables);
    size_t withoutPayload = 65536 + w.records.size() + 8 + 4;
    size_t part = 100;
    while ((withoutPayload + part + n) % 8) ++part;
    w.addPayload(Bytes(part, 0xAB));
    return w.finish(minimalUpdaterImage());
}

// Where a signed package ends: at its certificate table, behind at most the
// seven zero bytes that put the table on its boundary; anything else
// behind the payload is the "not complete" notice, as for an unsigned
// file.
TEST_F(SignedLoadTest, TheCertificateTableIsThePackagesEndAndNothingElseIs) {
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        bool loads;
    } cases[] = {
        {"unsigned", [] { return packageEndingShortOfBoundary(0); }, true},
        {"unsigned, one byte appended",
         [] {
             Bytes b = packageEndingShortOfBoundary(0);
             b.push_back(0);
             return b;
         },
         false},
        {"signed, the table right behind the payload", [] { return signedFile(packageEndingShortOfBoundary(0), 0).bytes; },
         true},
        {"signed behind one zero byte", [] { return signedFile(packageEndingShortOfBoundary(1), 1).bytes; }, true},
        {"signed behind seven zero bytes", [] { return signedFile(packageEndingShortOfBoundary(7), 7).bytes; }, true},
        {"signed behind eight zero bytes", [] { return signedFile(packageEndingShortOfBoundary(0), 8).bytes; }, false},
        {"signed behind a gap that is not zero",
         [] {
             SignedFile f = signedFile(packageEndingShortOfBoundary(3), 3);
             f.bytes[f.tableStart - 2] = 1;
             return f.bytes;
         },
         false},
        {"signed, then one byte appended",
         [] {
             Bytes b = signedFile(packageEndingShortOfBoundary(0), 0).bytes;
             b.push_back(0);
             return b;
         },
         false},
        {"signed, the table off its 8-byte boundary",
         [] {
             Bytes unsignedFile = packageEndingShortOfBoundary(0);
             unsignedFile.push_back(0);   // one byte of something behind the payload
             return signedFile(unsignedFile, 0).bytes;
         },
         false},
        {"a table that starts inside the payload",
         [] {
             SignedFile f = signedFile(packageEndingShortOfBoundary(0), 0);
             putU32(f.bytes, CERTIFICATE_ENTRY_AT, f.tableStart - 8);
             putU32(f.bytes, CERTIFICATE_ENTRY_AT + 4, uint32_t(f.bytes.size()) - (f.tableStart - 8));
             return f.bytes;
         },
         false},
        {"a table of size 0 names nothing",
         [] {
             SignedFile f = signedFile(packageEndingShortOfBoundary(0), 0);
             putU32(f.bytes, CERTIFICATE_ENTRY_AT + 4, 0);
             return f.bytes;
         },
         false},
        {"a file without a PE header is never signed",
         [] {
             SignedFile f = signedFile(packageEndingShortOfBoundary(0), 0);
             f.bytes[0] = 'X';
             return f.bytes;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file();
        auto [loaded, notice] = load(file);
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(notice, !c.loads);
        // The builder's reader holds packages to the same rule.
        std::string path = folder.file("read.exe");
        writeFile(path, file);
        EXPECT_EQ(readPackage(path).complete, c.loads);
    }
}

// The relaunched copy holds only the image: the certificate entry that
// named the signed file's table is cleared, and the checksum is the one of
// the copy's own bytes. Bytes that are no program stay as they are.
TEST(CopyImage, IsAProgramOfItsOwn) {
    Bytes image = minimalUpdaterImage();
    image.resize(65536, 0);
    Bytes signedImage = image;
    putU32(signedImage, CERTIFICATE_ENTRY_AT, 70000);
    putU32(signedImage, CERTIFICATE_ENTRY_AT + 4, 1600);
    putU32(signedImage, CHECKSUM_AT, 0x12345);   // the signed file's, for all of it
    Bytes plus = image;
    plus[0x3C] = 0x80;   // the signature would lie where no "PE" is
    struct Case {
        const char* name;
        Bytes before;
        bool program;
    } cases[] = {{"signed", signedImage, true}, {"unsigned", image, true}, {"no PE header", plus, false},
                 {"text", Bytes(65536, 'x'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = c.before;
        makeCopyImage(copy.data(), static_cast<uint32_t>(copy.size()));
        if (!c.program) {
            EXPECT_EQ(copy, c.before);
            continue;
        }
        EXPECT_EQ(getU32(copy, CERTIFICATE_ENTRY_AT), 0u);
        EXPECT_EQ(getU32(copy, CERTIFICATE_ENTRY_AT + 4), 0u);
        // CheckSumMappedFile's sum, written out here: 16-bit words with the
        // carries folded in, the field itself zero, plus the length.
        Bytes zeroed = copy;
        putU32(zeroed, CHECKSUM_AT, 0);
        uint32_t sum = 0;
        for (size_t i = 0; i < zeroed.size(); i += 2) {
            sum += getU16(zeroed, i);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        EXPECT_EQ(getU32(copy, CHECKSUM_AT), sum + uint32_t(copy.size()));
        // Everything else as it was.
        Bytes rest = copy, restBefore = c.before;
        for (Bytes* b : {&rest, &restBefore}) {
            putU32(*b, CHECKSUM_AT, 0);
            putU32(*b, CERTIFICATE_ENTRY_AT, 0);
            putU32(*b, CERTIFICATE_ENTRY_AT + 4, 0);
        }
        EXPECT_EQ(rest, restBefore);
    }
}

TEST(ProductVersion, NumbersThenAnyText) {
    struct Case {
        const char* text;
        std::array<uint16_t, 4> numbers;
    } good[] = {{"3", {3, 0, 0, 0}},
                {"3.1", {3, 1, 0, 0}},
                {"3.1.0.7", {3, 1, 0, 7}},
                {"65535.0.65535.1", {65535, 0, 65535, 1}},
                {"3.1 beta 2", {3, 1, 0, 0}},
                {"2024.12 (Winter)", {2024, 12, 0, 0}}};
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        ProductVersion v = parseProductVersion(c.text);
        EXPECT_EQ(v.numbers, c.numbers);
        EXPECT_EQ(v.text, c.text);
    }
    for (const char* bad : {"", "beta", "3.", "3..1", "65536", "1.2.3.4.5", "3.1beta", "3.1 ", "-1", "0x10",
                            "1234567"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseProductVersion(bad), std::runtime_error);
    }
}

// What the builder refuses to write into the image, each before any file
// is written: the refusal says what and why.
TEST(UpdateIdentity, WhatDoesNotFitOrCannotBeWrittenIsRefused) {
    UpdateIdentity good;
    good.title = "Sample";
    good.version = parseProductVersion("3.1");
    struct Case {
        const char* name;
        Bytes image;
        std::function<void(UpdateIdentity&)> change;
        const char* message;
    } cases[] = {
        {"no PE header", text("MZ image"), [](UpdateIdentity&) {}, "is not a Windows program"},
        {"no room for the manifest", minimalUpdaterImage(1104, 0), [](UpdateIdentity&) {}, "the update's manifest needs"},
        {"an image without either room", minimalUpdaterImage(0, 0), [](UpdateIdentity&) {}, "needs"},
        {"a title that does not fit", minimalUpdaterImage(),
         [](UpdateIdentity& i) { i.title = std::string(400, 'T'); }, "shorten the title, company or version"},
        {"a company the code page cannot hold", minimalUpdaterImage(),
         [](UpdateIdentity& i) { i.company = "\xE6\x97\xA5\xE6\x9C\xAC"; }, "company"},
        {"a title the code page cannot hold", minimalUpdaterImage(),
         [](UpdateIdentity& i) {
             i.title = "\xC5\x81\xC3\xB3" "d\xC5\xBA";   // Polish: in 1250, not in 1252
         },
         "title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateIdentity identity = good;
        c.change(identity);
        Bytes image = c.image;
        try {
            writeUpdateIdentity(image, identity, "stub.exe");
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The Polish title is fine in its own code page.
    UpdateIdentity polish = good;
    polish.title = "\xC5\x81\xC3\xB3" "d\xC5\xBA";
    polish.codePage = 1250;
    Bytes image = minimalUpdaterImage();
    writeUpdateIdentity(image, polish, "stub.exe");
    VersionFields fields = readVersionResource(readImageResource(image, RESOURCE_TYPE_VERSION).data);
    EXPECT_EQ(fields.table, "000004E2");
    EXPECT_EQ(fields.strings["ProductName"], polish.title);
}

// The three project keys, and what they refuse.
TEST(UpdateIdentity, ProjectKeys) {
    TempFolder folder;
    auto read = [&](const std::string& lines) {
        std::ofstream(folder.file("p.toml")) << "new = \"new\"\n" << lines;
        return readProject(folder.file("p.toml"));
    };
    Project defaults = read("");
    EXPECT_EQ(defaults.elevation, ELEVATION_ADMINISTRATOR);
    EXPECT_EQ(defaults.version.text, "");
    EXPECT_EQ(defaults.company, "");
    Project set = read("version = \"2.5.1 beta\"\ncompany = \"Vendor Ltd\"\nelevation = \"highest\"\n");
    EXPECT_EQ(set.version.text, "2.5.1 beta");
    EXPECT_EQ(set.version.numbers, (std::array<uint16_t, 4>{2, 5, 1, 0}));
    EXPECT_EQ(set.company, "Vendor Ltd");
    EXPECT_EQ(set.elevation, ELEVATION_HIGHEST);
    EXPECT_EQ(read("elevation = \"user\"\n").elevation, ELEVATION_USER);
    struct Bad {
        const char* lines;
        const char* message;
    } bad[] = {{"elevation = \"admin\"\n", "p.toml:2: elevation = \"admin\": expected one of administrator, highest, user"},
               {"version = \"three\"\n", "p.toml:2: version \"three\" must be"},
               {"version = 3\n", "p.toml:2: version must be text"},
               {"compnay = \"x\"\n", "the nearest known key is company"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.lines);
        try {
            read(b.lines);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

// Real signing: a throwaway certificate from openssl (a PEM key with a
// password, the same as PKCS#12), the update signed by zorvat build with
// osslsigncode, checked by osslsigncode verify, inspected, and applied.
struct SigningTest : ::testing::Test {
    static TempFolder* keys;
    TempFolder folder;
    std::string update = folder.file("update.exe");
    std::string app = folder.file("app");

    static void SetUpTestSuite() {
        keys = new TempFolder;
        CommandRun made = runCommand(
            "cd " + keys->path + " && (true" +
            " && openssl req -x509 -newkey rsa:2048 -sha256 -days 3 -subj '/CN=Zorvat Test Signer/O=Test Vendor'"
            " -keyout key.pem -out cert.pem -passout pass:sesame"
            " && openssl pkcs12 -export -in cert.pem -inkey key.pem -passin pass:sesame -out cert.p12"
            " -passout pass:sesame"
            " && openssl req -x509 -newkey rsa:2048 -sha256 -days 3 -subj '/CN=Plain Key' -nodes"
            " -keyout plain.pem -out plaincert.pem) 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
    void SetUp() override {
        for (const auto& [version, text] : {std::pair<std::string, std::string>{"old", "version 1\n"}, {"new", "version 2, longer\n"}}) {
            fs::create_directories(folder.file(version));
            std::ofstream(folder.file(version + "/readme.txt")) << text;
        }
        fs::create_directories(app);
        fs::copy_file(folder.file("old/readme.txt"), app + "/readme.txt");
        std::ofstream(folder.file("project.toml")) << "title = \"Signed Sample\"\nnew = \"new\"\nold = [\"old\"]\n"
                                                      "version = \"2.0\"\ncompany = \"Test Vendor\"\n"
                                                      "output = \"update.exe\"\n";
    }
    CommandRun build(const std::string& options, const std::string& password = "sesame") {
        return runCommand("cd " + folder.path + " && ZORVAT_SIGN_PASSWORD=" + password + " " + ZORVAT_PATH +
                          " build project.toml " + options);
    }
    std::string key(const char* name) const { return keys->file(name); }
    CommandRun verify(const std::string& file) {
        return runCommand("osslsigncode verify -CAfile " + key("cert.pem") + " -in " + file);
    }
};
TempFolder* SigningTest::keys = nullptr;

TEST_F(SigningTest, ASignedUpdateVerifiesInspectsAndApplies) {
    struct Case {
        const char* name;
        std::string options;
    } cases[] = {{"PKCS#12", "--sign " + key("cert.p12")},
                 {"PEM certificate and key", "--sign " + key("cert.pem") + " --sign-key " + key("key.pem")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(update);
        CommandRun built = build(c.options);
        ASSERT_EQ(built.exitCode, 0) << built.output;
        CommandRun verified = verify(update);
        EXPECT_EQ(verified.exitCode, 0) << verified.output;

        CommandRun listing = runCommand(std::string(ZORVAT_PATH) + " inspect " + update);
        EXPECT_EQ(listing.exitCode, 0) << listing.output;
        EXPECT_NE(listing.output.find("signed by \"CN=Zorvat Test Signer, O=Test Vendor\""), std::string::npos)
            << listing.output;
        EXPECT_NE(listing.output.find("manifest: execution level requireAdministrator"), std::string::npos);
        EXPECT_NE(listing.output.find("FileDescription: \"Update of Signed Sample to version 2.0\""), std::string::npos);

        fs::copy_file(folder.file("old/readme.txt"), app + "/readme.txt", fs::copy_options::overwrite_existing);
        CommandRun applied = runCommand(std::string(ZORVAT_PATH) + " apply " + update + " " + app);
        EXPECT_EQ(applied.exitCode, 0) << applied.output;
        EXPECT_EQ(readFile(app + "/readme.txt"), readFile(folder.file("new/readme.txt")));
    }
}

// One byte changed inside the signed package: the signature no longer
// verifies, and the updater refuses the damaged item as it would in an
// unsigned update, leaving the installed file as it was. One byte
// appended behind the signature: the file is not complete.
TEST_F(SigningTest, ADamagedOrLengthenedSignedUpdateIsRefused) {
    ASSERT_EQ(build("--sign " + key("cert.p12")).exitCode, 0);
    Bytes signedUpdate = readFile(update);
    PackageView view = readPackage(update);
    ASSERT_TRUE(view.complete);

    Bytes damaged = signedUpdate;
    damaged[view.payloadStart + 4 + view.payloadLength / 2] ^= 0x40;
    std::string damagedPath = folder.file("damaged.exe");
    writeFile(damagedPath, damaged);
    EXPECT_NE(verify(damagedPath).exitCode, 0);
    CommandRun applied = runCommand(std::string(ZORVAT_PATH) + " apply " + damagedPath + " " + app);
    EXPECT_NE(applied.exitCode, 0) << applied.output;
    EXPECT_EQ(applied.output.find("cannot be loaded"), std::string::npos) << applied.output;   // the item, not the file
    EXPECT_NE(applied.output.find("did not come out right"), std::string::npos) << applied.output;
    EXPECT_EQ(readFile(app + "/readme.txt"), readFile(folder.file("old/readme.txt")));
    for (const auto& item : fs::directory_iterator(app)) EXPECT_EQ(item.path().filename(), "readme.txt");

    Bytes longer = signedUpdate;
    longer.push_back(0);
    std::string longerPath = folder.file("longer.exe");
    writeFile(longerPath, longer);
    CommandRun listing = runCommand(std::string(ZORVAT_PATH) + " inspect " + longerPath);
    EXPECT_NE(listing.exitCode, 0);
    EXPECT_NE(listing.output.find("the file is not complete"), std::string::npos) << listing.output;
    EXPECT_NE(runCommand(std::string(ZORVAT_PATH) + " apply " + longerPath + " " + app).exitCode, 0);
    EXPECT_EQ(readFile(app + "/readme.txt"), readFile(folder.file("old/readme.txt")));
}

// The payload spans the signed update file and two volume files: the
// update file's part ends at its length field, and the certificate table
// behind it is not read as payload. (It once was: the item that ran on
// into the first volume file came out wrong.)
TEST_F(SigningTest, ASignedUpdateWithVolumesReadsNoSignatureAsPayload) {
    Bytes large(120000);
    uint32_t state = 12345;
    for (uint8_t& b : large) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
    writeFile(folder.file("new/large.bin"), large);
    CommandRun built = build("--sign " + key("cert.p12") + " --volume-size 72000");
    ASSERT_EQ(built.exitCode, 0) << built.output;
    ASSERT_TRUE(fs::exists(folder.file("update.D02")));
    PackageView view = readPackage(update);
    ASSERT_TRUE(view.complete);
    EXPECT_LT(uint64_t(view.payloadStart) + 4 + view.payloadLength, fs::file_size(update));   // a table follows
    EXPECT_EQ(verify(update).exitCode, 0);
    CommandRun applied = runCommand(std::string(ZORVAT_PATH) + " apply " + update + " " + app);
    EXPECT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_EQ(readFile(app + "/large.bin"), large);
    EXPECT_EQ(readFile(app + "/readme.txt"), readFile(folder.file("new/readme.txt")));
}

// zorvat started with standard input, output or error closed, as cron and
// service wrappers start programs: its pipes to the signing tool then take
// the numbers 0 to 2, and must still reach the tool as its output and its
// password's descriptor. (They did not: the password went missing, and with
// all three closed the tool read its password from its own output pipe and
// the build never ended.) A time limit turns such a hang into a failure.
TEST_F(SigningTest, SignsWithStandardDescriptorsClosed) {
    const char* closings[] = {"<&-", ">&-", "2>&-", "<&- >&-", "<&- 2>&-", ">&- 2>&-", "<&- >&- 2>&-"};
    for (const char* closed : closings) {
        SCOPED_TRACE(closed);
        fs::remove(update);
        // The closing applies to zorvat alone, inside the brackets: what
        // runCommand adds behind them gives the shell its output back.
        CommandRun built = runCommand("(cd " + folder.path + " && ZORVAT_SIGN_PASSWORD=sesame timeout 120 " +
                                      ZORVAT_PATH + " build project.toml --sign " + key("cert.p12") + " " + closed +
                                      ")");
        EXPECT_EQ(built.exitCode, 0) << built.output;
        EXPECT_TRUE(fs::exists(update)) << built.output;
        CommandRun verified = verify(update);
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }
}

// Signing that cannot succeed stops the build with the reason, and the
// update file that was there stays as it was: no unsigned file takes the
// signed one's name.
TEST_F(SigningTest, FailedSigningWritesNothing) {
    const Bytes earlier = text("an earlier update");
    struct Case {
        const char* name;
        std::string options, password, message;
    } cases[] = {
        {"wrong password", "--sign " + key("cert.p12"), "wrong", "Wrong password"},
        {"no password for an encrypted key", "--sign " + key("cert.pem") + " --sign-key " + key("key.pem"), "",
         "takes it from ZORVAT_SIGN_PASSWORD"},
        {"key does not match the certificate",
         "--sign " + key("cert.pem") + " --sign-key " + key("plain.pem"), "", "failed"},
        {"missing certificate", "--sign " + folder.file("absent.p12"), "sesame", "absent.p12"},
        {"a key for a PKCS#12 file", "--sign " + key("cert.p12") + " --sign-key " + key("key.pem"), "sesame",
         "holds its own key"},
        {"timestamp server not reachable", "--sign " + key("cert.p12") + " --timestamp http://127.0.0.1:9/", "sesame",
         "the timestamp server was http://127.0.0.1:9/"},
        {"a timestamp without a certificate", "--timestamp http://127.0.0.1:9/", "sesame", "belong to --sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(update, earlier);
        CommandRun built = build(c.options, c.password);
        EXPECT_NE(built.exitCode, 0);
        EXPECT_NE(built.output.find(c.message), std::string::npos) << built.output;
        EXPECT_EQ(readFile(update), earlier);
    }
    // A key without a password needs none.
    CommandRun plain = build("--sign " + key("plaincert.pem") + " --sign-key " + key("plain.pem"), "");
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(runCommand("osslsigncode verify -CAfile " + key("plaincert.pem") + " -in " + update).exitCode, 0);
}

}  // namespace
