// Tests of names in code page 932 (Japanese), on both builds: natively the
// POSIX backend is set to it; under Wine it is the system's code page only
// in the suite's run with a Japanese locale (scripts/wine-tests.sh), and
// every other run skips these tests, saying which code page it has.
#ifndef ZORVAT_TESTS_CODEPAGE932_H
#define ZORVAT_TESTS_CODEPAGE932_H

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/platform_posix.h"
#endif

// Characters whose second byte is 5C, the backslash's code.
const std::string HYO = "\x95\x5C";                         // 表
const std::string SO = "\x83\x5C";                          // ソ
const std::string SOFUTO = SO + "\x83\x74" + "\x83\x67";    // ソフト

struct CodePage932Test : ::testing::Test {
    void SetUp() override {
#ifdef _WIN32
        if (GetACP() != 932)
            GTEST_SKIP() << "Wine's ANSI code page is " << GetACP()
                         << ", not 932: the suite's Japanese run (ctest -R codepage932) covers this test";
#else
        posixSystem.codePage = 932;
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        posixSystem.codePage = PosixSystem().codePage;
#endif
    }
};

#endif
