#include "builder/look/codepage.h"

#include <windows.h>

#include <stdexcept>

#include "builder/host_win32.h"

namespace {

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// The code pages of the users' Windows ANSI texts: one or two bytes a
// character. UTF-8 and the stateful ones (ISO 2022) are no ANSI code page,
// and iconv, which the native builder asks, knows them by other names.
bool codePageIsKnown(uint32_t codePage) {
    CPINFO info;
    return codePage <= 0xFFFF && codePage != CP_UTF8 && IsValidCodePage(codePage) &&
           GetCPInfo(codePage, &info) && info.MaxCharSize <= 2;
}

std::string ansiText(const std::string& utf8, uint32_t codePage, const std::string& what) {
    if (isAscii(utf8)) return utf8;
    if (!codePageIsKnown(codePage)) throw std::runtime_error("code page " + std::to_string(codePage) + " is not known");
    // The messages are iconv's two refusals: a character that is no
    // UTF-8 or has no place in the code page, and text cut short.
    std::string cannotHold = "has a character that is not UTF-8 or that code page " + std::to_string(codePage) +
                             " cannot hold (code_page names the users' Windows code page)";
    Utf8Check check = checkUtf8(utf8);
    if (check != Utf8Check::VALID)
        throw std::runtime_error(what + ": the text \"" + utf8 + "\" " +
                                 (check == Utf8Check::INVALID ? cannotHold : "is not UTF-8"));
    std::string ansi;
    if (!narrowText(wideText(utf8), codePage, ansi)) throw std::runtime_error(what + ": the text \"" + utf8 + "\" " + cannotHold);
    return ansi;
}

std::string utf8Text(const std::string& text, uint32_t codePage) {
    if (isAscii(text) || !codePageIsKnown(codePage)) return text;
    int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return utf8FromWide(wide);
}
