/*
 * Converts UTF-8 project text with iconv, either into a Windows code page (named to iconv as "CP"
 * plus its number) or into UTF-16. Each call opens its own descriptor through Converter, which
 * closes it when the call returns. Pure ASCII text skips iconv entirely, so no code page is looked
 * up for it.
 */
#include "builder/look/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

// For example, 1252 becomes "CP1252".
std::string iconvName(uint32_t codePage) { return "CP" + std::to_string(codePage); }

// An iconv descriptor that closes itself.
struct Converter {
    iconv_t handle;
    // A failed iconv_open leaves handle as iconv_t(-1). Callers test for that value, and the
    // destructor skips it.
    explicit Converter(uint32_t codePage) : handle(iconv_open(iconvName(codePage).c_str(), "UTF-8")) {}
    explicit Converter(const char* to) : handle(iconv_open(to, "UTF-8")) {}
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

bool codePageIsKnown(uint32_t codePage) { return Converter(codePage).handle != iconv_t(-1); }

// ASCII text comes back unchanged even when the code page is unknown, because the converter is
// only opened for text with a byte of 0x80 or more.
std::string ansiText(const std::string& utf8, uint32_t codePage, const std::string& what) {
    if (isAscii(utf8)) return utf8;
    Converter converter(codePage);
    if (converter.handle == iconv_t(-1)) throw std::runtime_error("code page " + std::to_string(codePage) + " is not known");
    // Four output bytes for each input byte leave room, since a code page character never needs
    // more bytes than its UTF-8 form times four.
    std::vector<char> out(utf8.size() * 4 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.handle, &in, &inLeft, &to, &outLeft) == size_t(-1)) {
        // iconv reports EILSEQ both for an invalid sequence and for a character the target cannot
        // hold. A sequence cut off at the end of the text gives another errno and the shorter
        // message.
        std::string reason = errno == EILSEQ ? "has a character that is not UTF-8 or that code page " +
                                                   std::to_string(codePage) +
                                                   " cannot hold (code_page names the users' Windows code page)"
                                             : "is not UTF-8";
        throw std::runtime_error(what + ": the text \"" + utf8 + "\" " + reason);
    }
    return std::string(out.data(), to);
}

std::u16string utf16Text(const std::string& utf8, const std::string& what) {
    Converter converter("UTF-16LE");
    if (converter.handle == iconv_t(-1)) throw std::runtime_error("this system cannot convert text to UTF-16");
    // Each UTF-8 byte yields at most two UTF-16 bytes. For example, a 4-byte character becomes a
    // 4-byte surrogate pair.
    std::vector<char> out(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.handle, &in, &inLeft, &to, &outLeft) == size_t(-1))
        throw std::runtime_error(what + ": the text \"" + utf8 + "\" is not UTF-8");
    std::u16string text;
    // This joins each little-endian byte pair into one unit. For example, 0xE9 0x00 becomes
    // U+00E9.
    for (const char* p = out.data(); p + 1 < to; p += 2)
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8));
    return text;
}
