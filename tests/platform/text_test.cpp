/*
 * Checks the text helpers, which fold case for ASCII letters only: case-insensitive equality,
 * substring and prefix tests, trimming of whitespace, flattening of line breaks and printf-style
 * formatting into a std::string.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTest, CaseIsFoldedForAsciiLettersOnly) {
    // Only A to Z are lowered; the two bytes above 0x7F pass through unchanged, so folding works
    // byte by byte and ignores any locale.
    EXPECT_EQ(platform::Lower("PyxonFileAndPrint 2.0 \xC4\xD6"), "pyxonfileandprint 2.0 \xC4\xD6");
    EXPECT_TRUE(platform::EqualsNoCase("PyxonFileAndPrint", "pyxonfileandprint"));
    EXPECT_FALSE(platform::EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(platform::EqualsNoCase("\xC4", "\xE4"));  // upper half is uncased
    EXPECT_TRUE(platform::ContainsNoCase("C:\\Temp\\Logs", "\\temp"));
    // An empty needle is found in any text, including empty text.
    EXPECT_TRUE(platform::ContainsNoCase("abc", ""));
    EXPECT_TRUE(platform::ContainsNoCase("", ""));
    EXPECT_FALSE(platform::ContainsNoCase("ab", "abc"));
    // The match must be contiguous: "tmp" is not found in "Temp" even with case ignored.
    EXPECT_FALSE(platform::ContainsNoCase("C:\\Temp", "tmp"));
}

TEST(TextTest, PrefixesWithAndWithoutKnownLengths) {
    struct Case {
        const char* text;
        const char* prefix;
        bool starts;
    };
    const Case cases[] = {
        {"Top Level directory", "top level", true},
        {"MAIL FROM:<a@b>", "mail from:", true},
        {"abc", "", true},
        {"", "", true},
        {"ab", "abc", false},
        {"", "a", false},
        {"abd", "abc", false},
        {"[", "{", false},  // '[' and '{' differ by the case bit but are not letters
    };
    // Each case goes through both overloads, so the std::string and the C-string versions must
    // agree, also on empty text and on a prefix longer than the text.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::StartsWithNoCase(std::string(c.text), std::string(c.prefix)), c.starts)
            << c.text << " / " << c.prefix;
        EXPECT_EQ(platform::StartsWithNoCase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
    }
}

TEST(TextTest, TrimOneLineAndPrintf) {
    EXPECT_EQ(platform::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(platform::Trim(" \r\n\t "), "");
    // TrimBlanks strips only spaces and tabs, so the trailing CR LF stays, while Trim also strips
    // line breaks.
    EXPECT_EQ(platform::TrimBlanks(" \t a b \r\n"), "a b \r\n");
    EXPECT_EQ(platform::TrimBlanks("\ta\t"), "a");
    EXPECT_EQ(platform::TrimBlanks(""), "");
    // Each CR and each LF becomes one space, so a CR LF pair gives two spaces.
    EXPECT_EQ(platform::OneLine("one\r\ntwo\nthree\r"), "one  two three ");
    EXPECT_EQ(platform::StrPrintf("%s=%d", "port", 25), "port=25");
    EXPECT_EQ(platform::StrPrintf("%s", ""), "");
    const std::string longText(5000, 'x');
    // A 5000-character argument checks that the whole formatted result is returned.
    EXPECT_EQ(platform::StrPrintf("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace
