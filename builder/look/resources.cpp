/*
 * Reads a 32-bit compiled resource file into a list of entries. After checking the empty entry
 * that opens the file, it walks the entries one header at a time: two sizes, a type and a name
 * (each a number or a UTF-16 string, read by readId), then, from the next 4-byte boundary, fixed
 * fields holding the language, followed by the data. Each entry starts on a 4-byte boundary. Any
 * size or field that would run past its header or the file is refused with the byte offset.
 */
#include "builder/look/resources.h"

#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void refuse(const std::string& fileName, size_t at, const std::string& what) {
    throw std::runtime_error(fileName + ": not a readable 32-bit resource file: " + what + " (at byte " +
                             std::to_string(at) + ")");
}

// Reads a type or name field at at, which must lie before end; at moves past it.
ResourceId readId(const Bytes& file, size_t& at, size_t end, const std::string& fileName) {
    if (at + 2 > end) refuse(fileName, at, "a resource header ends inside its type or name");
    ResourceId id;
    // 0xFFFF marks a numbered id, its number in the next 16 bits.
    if (getU16(file, at) == 0xFFFF) {
        if (at + 4 > end) refuse(fileName, at, "a resource header ends inside a number");
        id.number = getU16(file, at + 2);
        at += 4;
        return id;
    }
    std::u16string name;
    for (;; at += 2) {
        if (at + 2 > end) refuse(fileName, at, "a resource name is not terminated inside its header");
        char16_t unit = static_cast<char16_t>(getU16(file, at));
        if (!unit) break;
        name.push_back(unit);
    }
    // at moves past the zero terminator.
    at += 2;
    id.numbered = false;
    id.name = utf8FromUtf16(name);
    return id;
}

}  // namespace

std::string ResourceId::text() const { return numbered ? std::to_string(number) : "\"" + name + "\""; }

std::string utf8FromUtf16(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a surrogate standing alone becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        // One to four UTF-8 bytes, chosen by the code point's range.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<ResourceEntry> readResourceFile(const Bytes& file, const std::string& fileName) {
    // The empty entry that opens every 32-bit file.
    static const uint8_t opening[16] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // Only the first 16 bytes of the 32-byte opening entry are compared: the sizes and the
    // numbered type and name.
    if (file.size() < 32 || !std::equal(opening, opening + 16, file.begin()))
        refuse(fileName, 0, "it does not open with the empty entry of a 32-bit .res file");
    std::vector<ResourceEntry> entries;
    size_t at = 32;
    while (at < file.size()) {
        if (file.size() - at < 8) refuse(fileName, at, "the file ends inside a resource header");
        uint64_t dataSize = getU32(file, at), headerSize = getU32(file, at + 4);
        // Smallest header: 8 bytes of sizes, 4 each for a numbered type and name, and 16 bytes of
        // fields after them.
        if (headerSize < 8 + 4 + 4 + 16 || headerSize > file.size() - at)
            refuse(fileName, at, "a resource header's size (" + std::to_string(headerSize) + ") is impossible");
        size_t headerEnd = at + headerSize;
        // headerEnd lies within the file by the check above, so the subtraction cannot wrap.
        if (dataSize > file.size() - headerEnd)
            refuse(fileName, at, "a resource's data (" + std::to_string(dataSize) + " bytes) runs past the end");
        size_t field = at + 8;
        ResourceEntry entry;
        entry.type = readId(file, field, headerEnd, fileName);
        entry.name = readId(file, field, headerEnd, fileName);
        field = (field + 3) & ~size_t(3);
        if (field + 16 > headerEnd) refuse(fileName, at, "a resource header is too short for its fields");
        // The language sits 6 bytes into the fields, after a 4-byte and a 2-byte field.
        entry.language = static_cast<uint16_t>(getU16(file, field + 6));
        entry.data.assign(file.begin() + headerEnd, file.begin() + headerEnd + dataSize);
        // An empty entry (another compiler's padding) carries nothing.
        if (!(dataSize == 0 && entry.type.numbered && entry.type.number == 0)) entries.push_back(std::move(entry));
        // The next entry starts 4-aligned: headerEnd 64 with 5 data bytes gives 72.
        at = (headerEnd + dataSize + 3) & ~size_t(3);
    }
    return entries;
}
