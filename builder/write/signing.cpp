/*
 * Signs a PE program by building an osslsigncode command line from the signing settings, and reads
 * a PE file's certificate table back to report where it lies and who signed it. signProgram
 * chooses PEM or PKCS#12 options by looking inside the certificate file and takes the password
 * from the environment. A failing run becomes an exception that carries the tool's output.
 * readSignature finds the table through the PE header fields. It then walks the PKCS#7 DER with
 * readDer and childrenOf, matches the first signer's issuer and serial number against the enclosed
 * certificates and prints the subject of the one that matches.
 */
#include "builder/write/signing.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "builder/look/resources.h"
#include "builder/write/files.h"
#include "builder/write/signingtool.h"
#include "package/peheader.h"

const char SIGNING_PASSWORD_VARIABLE[] = "ZORVAT_SIGN_PASSWORD";

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// A signature is some kilobytes: its certificates and the signed digests.
// A larger table is not read for its signer.
const uint32_t LARGEST_TABLE = 16 * 1024 * 1024;
enum { PKCS_SIGNED_DATA = 2 };

// A certificate counts as PEM when the text "-----BEGIN " appears in its first 64 KiB; any other
// file, binary PKCS#12 included, is taken as PKCS#12.
bool isPem(const std::string& path) {
    Bytes start = readWholeFile(path);
    std::string text(start.begin(), start.begin() + std::min<size_t>(start.size(), 64 * 1024));
    return text.find("-----BEGIN ") != std::string::npos;
}

// A DER element: tag, and where its contents lie in the bytes.
struct Der {
    uint8_t tag = 0;
    size_t start = 0, end = 0;   // contents
    size_t next = 0;             // behind the element
};

// Reads the element at at, which must end by limit (definite lengths only,
// as DER has them). False when it does not.
bool readDer(const Bytes& b, size_t at, size_t limit, Der& element) {
    // At least two bytes are needed: the tag and the first length byte.
    if (at + 2 > limit) return false;
    element.tag = b[at];
    size_t length = b[at + 1], p = at + 2;
    // In the long form the low seven bits count the big-endian length bytes that follow, so 0x82
    // 0x01 0x00 gives 256 bytes of contents. A count of zero (the indefinite form) or a count
    // above four is refused.
    if (length & 0x80) {
        size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || p + bytes > limit) return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | b[p + i];
        p += bytes;
    }
    // The test is written as length > limit - p so that a huge length cannot wrap around; the
    // checks above already keep p at or below limit.
    if (length > limit - p) return false;
    element.start = p;
    element.end = p + length;
    element.next = element.end;
    return true;
}

// The children of a constructed element.
std::vector<Der> childrenOf(const Bytes& b, const Der& parent) {
    std::vector<Der> children;
    // One child that does not fit the parent's contents empties the whole list, so callers see a
    // malformed element as childless and their size checks fail.
    for (size_t at = parent.start; at < parent.end;) {
        Der child;
        if (!readDer(b, at, parent.end, child)) return {};
        children.push_back(child);
        at = child.next;
    }
    return children;
}

Bytes bytesOf(const Bytes& b, const Der& element) { return Bytes(b.begin() + element.start, b.begin() + element.end); }

// A three-byte OID with the prefix 0x55 0x04 and a last byte from the table prints as its
// abbreviation; any other OID prints dotted. Each arc is a base-128 number whose bytes with the
// top bit set continue it, and the first number carries two arcs. For example, bytes 2A 86 48 give
// 42, which prints "1.2"; then 6 << 7 | 0x48 = 840 gives "1.2.840".
std::string attributeName(const Bytes& oid) {
    static const struct {
        uint8_t last;
        const char* name;
    } names[] = {{3, "CN"}, {6, "C"}, {7, "L"}, {8, "ST"}, {10, "O"}, {11, "OU"}};
    if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04)
        for (const auto& n : names)
            if (oid[2] == n.last) return n.name;
    std::string dotted;
    uint64_t value = 0;
    for (size_t i = 0; i < oid.size(); ++i) {
        value = value << 7 | (oid[i] & 0x7F);
        if (oid[i] & 0x80) continue;
        if (dotted.empty()) dotted = std::to_string(value < 80 ? value / 40 : 2) + "." + std::to_string(value < 80 ? value % 40 : value - 80);
        else dotted += "." + std::to_string(value);
        value = 0;
    }
    return dotted;
}

// A Name (SEQUENCE OF SET OF {OID, value}) as "CN=..., O=...".
std::string nameText(const Bytes& b, const Der& name) {
    std::string text;
    for (const Der& set : childrenOf(b, name))
        for (const Der& pair : childrenOf(b, set)) {
            // Each attribute must be a two-element SEQUENCE that starts with an OID (tag 0x06);
            // any other attribute is skipped rather than failing the whole name.
            std::vector<Der> parts = childrenOf(b, pair);
            if (parts.size() != 2 || parts[0].tag != 0x06) continue;
            std::string value;
            if (parts[1].tag == 0x1E) {   // BMPString: UTF-16, big-endian
                std::u16string wide;
                // The i + 1 < end bound drops a trailing odd byte; string types other than
                // BMPString are copied as their raw bytes.
                for (size_t i = parts[1].start; i + 1 < parts[1].end; i += 2)
                    wide.push_back(static_cast<char16_t>(b[i] << 8 | b[i + 1]));
                value = utf8FromUtf16(wide);
            } else {
                value.assign(b.begin() + parts[1].start, b.begin() + parts[1].end);
            }
            // Attributes are joined in their encoded order, e.g. "C=DE, O=Example, CN=Tool".
            text += (text.empty() ? "" : ", ") + attributeName(bytesOf(b, parts[0])) + "=" + value;
        }
    return text;
}

// The subject of the certificate whose issuer and serial number the first
// signer names, in the PKCS#7 ContentInfo at [start, end); empty when the
// structure is not as Authenticode writes it.
std::string signerSubject(const Bytes& b, size_t start, size_t end) {
    Der contentInfo, explicitSigned, signedData;
    // The path taken is the ContentInfo SEQUENCE, then its second child (the [0] explicit
    // wrapper), then the SignedData SEQUENCE inside it.
    if (!readDer(b, start, end, contentInfo) || contentInfo.tag != 0x30) return "";
    std::vector<Der> info = childrenOf(b, contentInfo);
    if (info.size() < 2 || info[1].tag != 0xA0) return "";
    if (!readDer(b, info[1].start, info[1].end, signedData) || signedData.tag != 0x30) return "";
    std::vector<Der> fields = childrenOf(b, signedData);
    const Der* certificates = nullptr;
    const Der* signerInfos = nullptr;
    // certificates is the [0] field; the loop keeps the last element with each tag. Both pointers
    // stay valid because fields is not changed after this.
    for (const Der& field : fields) {
        if (field.tag == 0xA0) certificates = &field;
        if (field.tag == 0x31) signerInfos = &field;   // the last SET: the digest algorithms come first
    }
    if (!certificates || !signerInfos) return "";
    std::vector<Der> signers = childrenOf(b, *signerInfos);
    if (signers.empty()) return "";
    std::vector<Der> signer = childrenOf(b, signers[0]);
    if (signer.size() < 2) return "";
    // signer[0] is the SignerInfo version and signer[1] is IssuerAndSerialNumber. Its two contents
    // are compared byte for byte with each certificate's own serial number and issuer Name.
    std::vector<Der> issuerAndSerial = childrenOf(b, signer[1]);
    if (issuerAndSerial.size() != 2) return "";
    Bytes issuer = bytesOf(b, issuerAndSerial[0]), serial = bytesOf(b, issuerAndSerial[1]);
    // Each certificate is a SEQUENCE of TBSCertificate, algorithm and signature. After the
    // optional version, the TBSCertificate holds the serial number, signature algorithm, issuer,
    // validity, subject and public key, hence the six-field minimum.
    for (const Der& certificate : childrenOf(b, *certificates)) {
        std::vector<Der> parts = childrenOf(b, certificate);
        if (parts.empty()) continue;
        std::vector<Der> tbs = childrenOf(b, parts[0]);
        size_t first = !tbs.empty() && tbs[0].tag == 0xA0 ? 1 : 0;   // [0] version, when present
        if (tbs.size() < first + 6) continue;
        if (bytesOf(b, tbs[first]) == serial && bytesOf(b, tbs[first + 2]) == issuer)
            return nameText(b, tbs[first + 4]);
    }
    return "";
}

}  // namespace

void signProgram(const std::string& in, const std::string& out, const SigningSettings& settings,
                 const std::string& description) {
    std::vector<std::string> arguments{"sign"};
    // When no separate key is given, the PEM file itself serves as the key file as well, for a
    // file that holds both.
    if (isPem(settings.certificate)) {
        arguments.insert(arguments.end(), {"-certs", settings.certificate, "-key",
                                           settings.key.empty() ? settings.certificate : settings.key});
    } else {
        // A key setting next to a PKCS#12 file is refused before osslsigncode runs, rather than
        // silently ignored.
        if (!settings.key.empty())
            refuse(settings.certificate + " is a PKCS#12 file, which holds its own key: --sign-key is for a PEM "
                   "certificate");
        arguments.insert(arguments.end(), {"-pkcs12", settings.certificate});
    }
    // Without a password the key must need none: osslsigncode has no
    // terminal to ask on (runSigningTool), so an encrypted one fails.
    const char* password = std::getenv(SIGNING_PASSWORD_VARIABLE);
    arguments.insert(arguments.end(), {"-h", "sha256", "-n", description});
    if (!settings.timestamp.empty()) arguments.insert(arguments.end(), {"-ts", settings.timestamp});
    arguments.insert(arguments.end(), {"-in", in, "-out", out});
    // An unset variable passes an empty password, which runSigningTool takes as none, so no
    // -readpass is added.
    ProgramRun run = runSigningTool(arguments, password ? password : "");
    std::string& said = run.said;
    int status = run.status;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    // A negative status is reported as the tool not finishing. The message names the certificate,
    // the timestamp server when one was used, and the password variable.
    if (status != 0)
        refuse("signing with " + settings.certificate + " failed (osslsigncode" +
               (status < 0 ? std::string(" did not finish") : " ended with " + std::to_string(status)) + ")" +
               (settings.timestamp.empty() ? "" : "; the timestamp server was " + settings.timestamp) +
               "; a key or PKCS#12 file with a password takes it from " + SIGNING_PASSWORD_VARIABLE +
               (said.empty() ? std::string() : ":\n" + said));
}

SignatureView readSignature(const std::string& path) {
    SignatureView view;
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse("cannot read " + path);
    in.seekg(0, std::ios::end);
    // The header buffer holds PE_HEADER_BYTES or the whole file, whichever is smaller, so a short
    // file is read whole.
    uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    Bytes header(static_cast<size_t>(std::min<uint64_t>(fileSize, PE_HEADER_BYTES)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    PeFields fields;
    // A short read, a header that findPeFields rejects, or no certificate directory entry returns
    // a view with present false and every other field zero.
    if (!in || !findPeFields(header.data(), static_cast<uint32_t>(header.size()), fields) || !fields.certificateEntryAt)
        return view;
    // The directory entry holds the table's file offset followed by its size; a size of 0 means
    // the file is unsigned.
    view.offset = getU32(header, fields.certificateEntryAt);
    view.size = getU32(header, fields.certificateEntryAt + 4);
    view.present = view.size != 0;
    if (!view.present) return view;
    // endsTheFile is set before the checks below, so it is reported even for a table whose size is
    // refused.
    view.endsTheFile = uint64_t(view.offset) + view.size == fileSize;
    // A table that runs past the file's end, is smaller than its 8-byte header, or exceeds
    // LARGEST_TABLE keeps its offset and size but gets no revision, type or signer.
    if (uint64_t(view.offset) + view.size > fileSize || view.size < 8 || view.size > LARGEST_TABLE) return view;
    Bytes table(view.size);
    in.seekg(view.offset);
    in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()));
    if (!in) return view;
    uint32_t length = getU32(table, 0);
    view.revision = static_cast<uint16_t>(getU16(table, 4));
    view.type = static_cast<uint16_t>(getU16(table, 6));
    // The DER is searched only up to the table's own length field, which may be below the
    // directory size. For example, size 4096 with length 4090 leaves 6 trailing bytes unread.
    if (length >= 8 && length <= view.size && view.type == PKCS_SIGNED_DATA) view.signer = signerSubject(table, 8, length);
    return view;
}
