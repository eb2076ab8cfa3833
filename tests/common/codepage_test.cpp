// The conversion of texts into the users' code page, on both builds: with
// iconv natively, with the Windows API in the Win32 ones (the Windows
// builder's). Both must write the same bytes and refuse the same texts
// with the same words; tests/winbuilder/codepage_table.cpp compares them
// on every character.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "builder/look/codepage.h"

namespace {

// Returns what ansiText throws as its runtime_error text, or an empty string when the text
// converts; the tests compare whole messages, so any change of wording in ansiText must be made
// here too.
std::string refusal(const std::string& utf8, uint32_t codePage) {
    try {
        ansiText(utf8, codePage, "title");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Each case goes through both entry points: ansiText, which throws on refusal, and textInCodePage,
// which reports by its result and writes into out; both must give the same bytes.
TEST(CodePage, TextsAreWrittenAsIconvWritesThem) {
    struct Case {
        const char* what;
        std::string utf8;
        uint32_t codePage;
        std::string ansi;
    } cases[] = {
        {"ASCII is the same everywhere", "Setup 3.0\\x", 932, "Setup 3.0\\x"},
        {"a Western letter", "caf\xC3\xA9", 1252, "caf\xE9"},
        {"Central European", "\xC5\x81\xC3\xB3" "d\xC5\xBA", 1250, "\xA3\xF3" "d\x9F"},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", 1251, "\xCF\xF0\xE8"},
        {"a kanji whose second byte is a backslash's", "\xE8\xA1\xA8", 932, "\x95\x5C"},
        {"katakana", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", 932, "\x83\x5C\x83\x74\x83\x67"},
        {"the wave dash, which 932 writes as its fullwidth tilde", "10\xE3\x80\x9C" "20", 932, "10\x81\x60" "20"},
        {"the yen sign, 932's backslash byte", "\xC2\xA5" "100", 932, "\x5C" "100"},
        {"simplified Chinese", "\xE4\xB8\xAD\xE6\x96\x87", 936, "\xD6\xD0\xCE\xC4"},
        {"Korean", "\xED\x95\x9C", 949, "\xC7\xD1"},
        {"traditional Chinese", "\xE4\xB8\xAD", 950, "\xA4\xA4"},
        {"Vietnamese: O with circumflex, then the acute as a mark", "\xE1\xBB\x90", 1258, "\xD4\xEC"},
        {"Vietnamese: A with circumflex, then the dot below", "\xE1\xBA\xAC", 1258, "\xC2\xF2"},
        {"Hebrew shin with its points in canonical order", "\xEF\xAC\xAC", 1255, "\xF9\xCC\xD1"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure, since the loop runs all cases under one test.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ansiText(c.utf8, c.codePage, "title"), c.ansi);
        std::string out;
        EXPECT_TRUE(textInCodePage(c.utf8, c.codePage, out));
        EXPECT_EQ(out, c.ansi);
    }
}

// Every refusal must look the same whichever way the text fails, so a user cannot tell the
// converter's internals from the message; only a text cut inside a character gets the shorter
// wording.
TEST(CodePage, WhatTheCodePageCannotHoldIsRefusedInTheSameWords) {
    struct Case {
        const char* what;
        std::string utf8;
        uint32_t codePage;
        bool cutShort;
    } cases[] = {
        {"a macron, which a best-fit conversion would make a plain a", "\xC4\x81", 1252, false},
        {"a kanji in a Western code page", "\xE8\xA1\xA8", 1252, false},
        {"the Kelvin sign, which only decomposes to K", "\xE2\x84\xAA", 1252, false},
        {"a C1 control", "\xC2\x81", 1252, false},
        {"a private-use character", "\xEE\x80\x80", 936, false},
        {"a stray continuation byte", "a\x80" "b", 1252, false},
        {"an overlong slash", "\xC0\xAF", 1252, false},
        {"a surrogate written as UTF-8", "\xED\xA0\x80", 1252, false},
        {"text cut inside a character", "caf\xC3", 1252, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the cut-short case this is: title: the text "caf" plus its lone lead byte, then " is
        // not UTF-8"; every other case names its code page number, for example 1252, and the hint
        // about code_page.
        std::string expected =
            c.cutShort ? "title: the text \"" + c.utf8 + "\" is not UTF-8"
                       : "title: the text \"" + c.utf8 + "\" has a character that is not UTF-8 or that code page " +
                             std::to_string(c.codePage) + " cannot hold (code_page names the users' Windows code page)";
        EXPECT_EQ(refusal(c.utf8, c.codePage), expected);
        std::string out;
        // Only the false result is checked here; what out holds after a refusal is not part of the
        // rule.
        EXPECT_FALSE(textInCodePage(c.utf8, c.codePage, out));
    }
}

TEST(CodePage, OnlyTheAnsiCodePagesAreKnown) {
    for (uint32_t codePage : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u,
                              1258u})
        EXPECT_TRUE(codePageIsKnown(codePage)) << codePage;
    for (uint32_t codePage : {0u, 1u, 65001u, 12345u, 65535u}) EXPECT_FALSE(codePageIsKnown(codePage)) << codePage;
    // An unknown code page is refused before the text is looked at, and this message has no
    // "title:" prefix.
    EXPECT_EQ(refusal("caf\xC3\xA9", 12345), "code page 12345 is not known");
}

// The other direction: utf8Text never refuses, so a package text always shows, with any undefined
// byte as U+FFFD.
TEST(CodePage, PackageTextsAreShownAsUtf8) {
    struct Case {
        std::string text;
        uint32_t codePage;
        std::string utf8;
    } cases[] = {
        {"Setup", 1252, "Setup"},
        {"caf\xE9", 1252, "caf\xC3\xA9"},
        {"\x95\x5C\\a.txt", 932, "\xE8\xA1\xA8\\a.txt"},
        {"a\x81" "b", 1252, "a\xEF\xBF\xBD" "b"},   // undefined in 1252: U+FFFD
    };
    // The failing text is streamed raw, its bytes in the case's own code page.
    for (const Case& c : cases) EXPECT_EQ(utf8Text(c.text, c.codePage), c.utf8) << c.text;
}

}  // namespace
