// Texts as the updater reads them. A Windows program of its time takes
// narrow text in the system's ANSI code page (1252 on Western European
// systems), while project files and file names here are UTF-8: every text
// that goes into a package (page texts, messages, titles, the banner, the
// font's face, folders, registry and INI names, file paths) is converted
// into the project's code page. ASCII is the same in all of them.
// Natively iconv converts (codepage_posix.cpp), on Windows the system
// (codepage_win32.cpp: MultiByteToWideChar and WideCharToMultiByte, no
// best-fit replacements), with the same refusals.
#ifndef ZORVAT_BUILDER_CODEPAGE_H
#define ZORVAT_BUILDER_CODEPAGE_H

#include <cstdint>
#include <string>

enum { DEFAULT_CODE_PAGE = 1252 };

// Whether the system knows code page codePage (Windows numbers: 1250-1258,
// 874, 932, 936, 949, 950).
bool codePageIsKnown(uint32_t codePage);

// utf8 in code page codePage. Throws std::runtime_error naming what (the
// setting or file the text comes from) when the text is not UTF-8 or holds
// a character the code page cannot.
std::string ansiText(const std::string& utf8, uint32_t codePage, const std::string& what);

// utf8 in code page codePage as ansiText writes it, into out; false, and
// no message, when ansiText would refuse it.
bool textInCodePage(const std::string& utf8, uint32_t codePage, std::string& out);

// Text in code page codePage as UTF-8, for showing what a package holds; a
// byte that code page leaves undefined shows as U+FFFD.
std::string utf8Text(const std::string& text, uint32_t codePage);

// utf8 as UTF-16 (for version resources, which hold their texts so).
// Throws std::runtime_error naming what when the text is not UTF-8.
std::u16string utf16Text(const std::string& utf8, const std::string& what);

#endif
