// What the builder's Windows files share (host_win32.cpp): UTF-8 inside,
// the UTF-16 of the system's wide calls outside.
#ifndef ZORVAT_BUILDER_HOST_WIN32_H
#define ZORVAT_BUILDER_HOST_WIN32_H

#include <string>

// How far text is UTF-8: all of it, up to a sequence cut short by its end,
// or up to a byte that no UTF-8 holds there (an overlong form, a surrogate,
// a stray continuation byte).
enum class Utf8Check { VALID, CUT_SHORT, INVALID };
Utf8Check checkUtf8(const std::string& text);

// UTF-8 as UTF-16; throws std::runtime_error when the text is not UTF-8.
std::wstring wideText(const std::string& utf8);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(const std::wstring& wide);

// UTF-16 in a narrow code page, exactly: false when a character has no
// byte form there (no best-fit stand-in is taken).
bool narrowText(const std::wstring& wide, unsigned codePage, std::string& out);

#endif
