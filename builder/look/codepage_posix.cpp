/*
 * Converts text between UTF-8 and Windows code pages with iconv, which names a code page "CP" plus
 * its number. ansiText and textInCodePage make the same conversion into a code page; the first
 * throws a message naming the text's source, the second only returns false. utf8Text goes the
 * other way for display and replaces bytes it cannot read. utf16Text serves texts that must be
 * UTF-16. Every call opens and closes its own Converter, and text that is all ASCII is returned as
 * it is without opening one.
 */
#include "builder/look/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

std::string iconvName(uint32_t codePage) { return "CP" + std::to_string(codePage); }

// An iconv descriptor that closes itself.
struct Converter {
    iconv_t handle;
    // to and from follow iconv_open's order: target first. A failed open stores iconv_t(-1), which
    // the destructor skips.
    Converter(const std::string& to, const std::string& from) : handle(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (handle != iconv_t(-1)) iconv_close(handle);
    }
};

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// Known means iconv can open a conversion from UTF-8 into it. For example, 1252 is tried as
// "CP1252".
bool codePageIsKnown(uint32_t codePage) { return Converter(iconvName(codePage), "UTF-8").handle != iconv_t(-1); }

// ASCII text is returned without opening iconv, so an unknown code page is reported only for text
// with a byte of 0x80 or more.
std::string ansiText(const std::string& utf8, uint32_t codePage, const std::string& what) {
    if (isAscii(utf8)) return utf8;
    Converter converter(iconvName(codePage), "UTF-8");
    if (converter.handle == iconv_t(-1)) throw std::runtime_error("code page " + std::to_string(codePage) + " is not known");
    // Four bytes per input byte cover any single- or double-byte code page output.
    std::vector<char> out(utf8.size() * 4 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.handle, &in, &inLeft, &to, &outLeft) == size_t(-1)) {
        // EILSEQ covers both an invalid UTF-8 sequence and a character missing from the code page.
        // A sequence cut short at the end gives the "is not UTF-8" wording.
        std::string reason = errno == EILSEQ ? "has a character that is not UTF-8 or that code page " +
                                                   std::to_string(codePage) +
                                                   " cannot hold (code_page names the users' Windows code page)"
                                             : "is not UTF-8";
        throw std::runtime_error(what + ": the text \"" + utf8 + "\" " + reason);
    }
    return std::string(out.data(), to);
}

// out is set to the input first, so it still holds the untouched UTF-8 on every false return. Only
// a successful conversion of non-ASCII text replaces it.
bool textInCodePage(const std::string& utf8, uint32_t codePage, std::string& out) {
    out = utf8;
    if (isAscii(utf8)) return true;
    Converter converter(iconvName(codePage), "UTF-8");
    if (converter.handle == iconv_t(-1)) return false;
    std::vector<char> bytes(utf8.size() * 4 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = bytes.data();
    size_t outLeft = bytes.size();
    if (iconv(converter.handle, &in, &inLeft, &to, &outLeft) == size_t(-1)) return false;
    out.assign(bytes.data(), to);
    return true;
}

// When iconv does not know the code page, the bytes come back unchanged rather than failing.
std::string utf8Text(const std::string& text, uint32_t codePage) {
    if (isAscii(text)) return text;
    Converter converter("UTF-8", iconvName(codePage));
    if (converter.handle == iconv_t(-1)) return text;
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    // Converts in 256-byte pieces. E2BIG only means the buffer filled, so the loop appends what
    // was written and continues from where iconv stopped.
    while (inLeft) {
        char buffer[256];
        char* to = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = iconv(converter.handle, &in, &inLeft, &to, &outLeft);
        out.append(buffer, to);
        if (done == size_t(-1) && errno != E2BIG) {
            // Any other failure, such as an undefined byte or a lead byte with nothing after it,
            // costs one input byte. Resetting the descriptor's shift state lets the next byte
            // start clean.
            out += "\xEF\xBF\xBD";   // U+FFFD in place of the byte, then on after it
            ++in;
            --inLeft;
            iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::u16string utf16Text(const std::string& utf8, const std::string& what) {
    Converter converter("UTF-16LE", "UTF-8");
    if (converter.handle == iconv_t(-1)) throw std::runtime_error("this system cannot convert text to UTF-16");
    // Two output bytes per UTF-8 byte suffice, since ASCII doubles and a 4-byte character becomes
    // a 4-byte surrogate pair.
    std::vector<char> out(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.handle, &in, &inLeft, &to, &outLeft) == size_t(-1))
        throw std::runtime_error(what + ": the text \"" + utf8 + "\" is not UTF-8");
    std::u16string text;
    // Joins little-endian pairs into units. For example, 0x41 0x00 becomes U+0041; an odd trailing
    // byte is not read.
    for (const char* p = out.data(); p + 1 < to; p += 2)
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8));
    return text;
}
