// Prints how the builder writes each character of the Basic Multilingual
// Plane in each ANSI code page it knows: one line per character the code
// page takes (code page, code point, bytes in hex). Built natively on
// iconv and for Windows on the Windows API; tests/winbuilder/codepage-table.sh
// compares the two.
#include <cstdint>
#include <cstdio>
#include <string>

#include "builder/look/codepage.h"

int main() {
    const uint32_t codePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    std::string lines;
    for (uint32_t codePage : codePages)
        for (uint32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;   // surrogates are no characters
            std::string utf8;
            if (c < 0x800) {
                utf8 = {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
            } else {
                utf8 = {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            }
            std::string bytes;
            if (!textInCodePage(utf8, codePage, bytes)) continue;
            char line[64];
            int at = std::snprintf(line, sizeof line, "%u %04X ", codePage, c);
            for (unsigned char b : bytes) at += std::snprintf(line + at, sizeof line - at, "%02X", b);
            lines += line;
            lines += '\n';
        }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}
