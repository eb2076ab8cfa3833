#include "builder/look/codepage.h"

#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600   // NormalizeString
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
// and iconv, which the native builder asks, knows them by other names; 0
// to 3 stand for the system's own code pages, not for one of them.
bool codePageIsKnown(uint32_t codePage) {
    CPINFO info;
    return codePage > CP_THREAD_ACP && codePage <= 0xFFFF && codePage != CP_UTF8 && IsValidCodePage(codePage) &&
           GetCPInfo(codePage, &info) && info.MaxCharSize <= 2;
}

namespace {

// Characters that iconv writes in code page 932 though the code page reads
// those bytes back as others (JIS X 0208's forms of Microsoft's: the wave
// dash for the fullwidth tilde, the yen sign for the backslash's byte, ...).
// Windows counts them best-fit stand-ins; they are taken as iconv takes
// them, so that both builders accept and write the same texts.
struct OneWay {
    wchar_t character;
    const char* bytes;
};
const OneWay CODE_PAGE_932_ONE_WAY[] = {
    {0x00A2, "\x81\x91"}, {0x00A3, "\x81\x92"}, {0x00A5, "\x5C"},     {0x00AC, "\x81\xCA"}, {0x2014, "\x81\x5C"},
    {0x2016, "\x81\x61"}, {0x203E, "\x7E"},     {0x2212, "\x81\x7C"}, {0x301C, "\x81\x60"},
};

// A character's canonical decomposition, a base and the marks after it.
std::wstring decomposed(const std::wstring& character) {
    wchar_t parts[16];
    int length = NormalizeString(NormalizationD, character.data(), static_cast<int>(character.size()), parts, 16);
    return length > 0 ? std::wstring(parts, static_cast<size_t>(length)) : character;
}

std::wstring composed(const std::wstring& text) {
    wchar_t out[16];
    int length = NormalizeString(NormalizationC, text.data(), static_cast<int>(text.size()), out, 16);
    return length > 0 ? std::wstring(out, static_cast<size_t>(length)) : text;
}

// One character (one UTF-16 unit, or a surrogate pair) in the code page,
// as iconv writes it:
//   - its own bytes, but for the C1 controls and the private use area,
//     which iconv does not write (the private area but in 932, whose
//     user-defined rows both map alike);
//   - in 932 one of the one-way forms above;
//   - in 1255 and 1258, which write accents as combining marks after their
//     letter, the shortest of: the letter and each mark, or the letter with
//     all its marks but one as the code page has it, then that mark
//     (Vietnamese O with circumflex and acute is O-circumflex, then the
//     combining acute); or a combining mark under its other name.
// False when there is none.
bool characterInCodePage(const std::wstring& character, uint32_t codePage, std::string& out) {
    wchar_t first = character[0];
    bool control = first >= 0x80 && first <= 0x9F;
    bool privateUse = first >= 0xE000 && first <= 0xF8FF;
    std::string bytes;
    if (!control && (!privateUse || codePage == 932) && narrowText(character, codePage, bytes)) {
        out += bytes;
        return true;
    }
    if (codePage == 932 && character.size() == 1)
        for (const OneWay& oneWay : CODE_PAGE_932_ONE_WAY)
            if (oneWay.character == first) {
                out += oneWay.bytes;
                return true;
            }
    if (codePage != 1255 && codePage != 1258) return false;
    std::wstring parts = decomposed(character);
    if (parts == character) return false;
    if (parts.size() == 1) {   // a combining mark under another name, such as U+0341 for the acute
        if (parts[0] < 0x0300 || parts[0] > 0x036F || !narrowText(parts, codePage, bytes)) return false;
        out += bytes;
        return true;
    }
    // The letter and its marks each in the code page, in canonical order;
    // or the letter with all its marks but one, then that one. The
    // shortest wins, the first on a tie.
    std::string best;
    bool found = narrowText(parts, codePage, best);
    for (size_t mark = 1; mark < parts.size(); ++mark) {
        std::wstring rest = parts;
        rest.erase(mark, 1);
        std::string letter, accent;
        if (narrowText(composed(rest), codePage, letter) && narrowText(parts.substr(mark, 1), codePage, accent) &&
            (!found || letter.size() + accent.size() < best.size())) {
            best = letter + accent;
            found = true;
        }
    }
    if (found) out += best;
    return found;
}

}  // namespace

bool textInCodePage(const std::string& utf8, uint32_t codePage, std::string& out) {
    out = utf8;
    if (isAscii(utf8)) return true;
    if (!codePageIsKnown(codePage) || checkUtf8(utf8) != Utf8Check::VALID) return false;
    std::wstring wide = wideText(utf8);
    out.clear();
    for (size_t i = 0; i < wide.size();) {
        size_t units = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() ? 2 : 1;
        if (!characterInCodePage(wide.substr(i, units), codePage, out)) return false;
        i += units;
    }
    return true;
}

std::string ansiText(const std::string& utf8, uint32_t codePage, const std::string& what) {
    if (isAscii(utf8)) return utf8;
    if (!codePageIsKnown(codePage)) throw std::runtime_error("code page " + std::to_string(codePage) + " is not known");
    // The messages are iconv's two refusals: a character that is no
    // UTF-8 or has no place in the code page, and text cut short.
    Utf8Check check = checkUtf8(utf8);
    std::string ansi;
    if (check == Utf8Check::VALID && textInCodePage(utf8, codePage, ansi)) return ansi;
    throw std::runtime_error(what + ": the text \"" + utf8 + "\" " +
                             (check == Utf8Check::CUT_SHORT
                                  ? std::string("is not UTF-8")
                                  : "has a character that is not UTF-8 or that code page " + std::to_string(codePage) +
                                        " cannot hold (code_page names the users' Windows code page)"));
}

std::string utf8Text(const std::string& text, uint32_t codePage) {
    if (isAscii(text) || !codePageIsKnown(codePage)) return text;
    int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    // A byte the code page leaves undefined comes back as the C1 control
    // of its number; iconv, and so the native builder, shows U+FFFD.
    for (wchar_t& c : wide)
        if (c >= 0x80 && c <= 0x9F) c = 0xFFFD;
    return utf8FromWide(wide);
}

std::u16string utf16Text(const std::string& utf8, const std::string& what) {
    if (utf8.empty()) return std::u16string();
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                     nullptr, 0);
    if (length <= 0) throw std::runtime_error(what + ": the text \"" + utf8 + "\" is not UTF-8");
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return std::u16string(wide.begin(), wide.end());
}
