/*
 * Table-driven tests of the text helpers: case-insensitive search, in-place cleaning, URL decoding
 * and encoding, list tokens, delimited fields, date-order swapping, alert levels from bit masks,
 * the Windows description built from host settings, and file line copying. Most tests loop over a
 * case table under SCOPED_TRACE, so a failure names its input.
 */
#include "service/core/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

// One table checks both search functions: ContainsText must give 1 exactly when FindTextOffset
// finds the part.
struct SearchCase {
    const char* text;
    const char* part;
    int offset;  // -1: not found
};

TEST(TextSearch, ContainsTextAndFindTextOffsetAgree) {
    const SearchCase cases[] = {
        {"Disk Full", "FULL", 5},
        {"abcabc", "CA", 2},
        {"", "x", -1},
        {"abc", "", 0},  // an empty part is found in any non-empty text
        {"", "", -1},    // ... but not in an empty one
        {"abc", nullptr, -1},
        {nullptr, "a", -1},
        {"ab", "abc", -1},  // a part longer than the rest of the text
        {"xxAbC", "abc", 2},
        {"caf\xc9", "caf\xe9", -1},  // only ASCII letters fold
        {"[x]", "{X}", -1},          // brackets are not the lower case of braces
    };
    for (const auto& c : cases) {
        // Null pointers are printed as "(null)" because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.part ? c.part : "(null)"));
        EXPECT_EQ(FindTextOffset(c.text, c.part), c.offset);
        EXPECT_EQ(ContainsText(c.text, c.part), c.offset >= 0 ? 1 : 0);
    }
}

struct InPlaceCase {
    std::string input;
    std::string expected;
};

// The helpers change their argument, so each input is copied into a writable, NUL-terminated
// buffer; a string literal could not be written to.
void ExpectInPlace(void (*fn)(char*), const std::vector<InPlaceCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<char> buffer(c.input.begin(), c.input.end());
        buffer.push_back('\0');
        fn(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
}

TEST(TextCleaning, TruncateAtControlCharCutsBelowTwentyAndTheUpperHalf) {
    // The cut lands at the first byte below 20 or at 0x80 or above, so "\x80tail" becomes empty,
    // while 0x14 (20) and 0x1f are kept.
    ExpectInPlace(TruncateAtControlChar, {
                                             {"line\r\n", "line"},
                                             {"caf\xe9s", "caf"},
                                             {"a\tb", "a"},
                                             {"x\x13y", "x"},               // 19 cuts
                                             {"x\x14y\x1f", "x\x14y\x1f"},  // 20 to 31 stay
                                             {"\x80tail", ""},
                                             {"\xfftail", ""},
                                             {"plain ~text", "plain ~text"},
                                             {"", ""},
                                         });
}

TEST(TextCleaning, BlankOutQuotesAndPlusToSpace) {
    // Single and double quotes become blanks and a backquote stays. PlusToSpace decodes nothing,
    // so "%2b" is left as it is.
    ExpectInPlace(BlankOutQuotes, {{"it's \"x\"", "it s  x "}, {"none`", "none`"}, {"", ""}});
    ExpectInPlace(PlusToSpace, {{"a+b++", "a b  "}, {"%2b", "%2b"}});
}

TEST(TextCleaning, SkipSpacesSkipsBlanksOnly) {
    // Only the blank is skipped; a tab stops the scan. The result points into the same buffer
    // rather than into a copy.
    EXPECT_STREQ(SkipSpaces("   x y"), "x y");
    EXPECT_STREQ(SkipSpaces("\t x"), "\t x");
    EXPECT_STREQ(SkipSpaces("   "), "");
    char buffer[] = "  ab";
    char* p = SkipSpaces(buffer);
    EXPECT_EQ(p, buffer + 2);
}

TEST(UrlCoding, HexPairToChar) {
    EXPECT_EQ(HexPairToChar("41"), 'A');
    EXPECT_EQ(HexPairToChar("2f"), '/');
    EXPECT_EQ(HexPairToChar("2F"), '/');
    // The result is cast to unsigned char because char may be signed, which would turn 0xff into
    // -1.
    EXPECT_EQ(static_cast<unsigned char>(HexPairToChar("fF")), 255);
    EXPECT_EQ(static_cast<unsigned char>(HexPairToChar("e9")), 0xe9);
}

TEST(UrlCoding, UrlDecodeKeepsWhatIsNotAnEscape) {
    // A '%' that is not followed by two hex digits is copied as it stands. In "%%41" the first '%'
    // is kept and "%41" becomes 'A'.
    ExpectInPlace(UrlDecode, {
                                 {"a%2Fb%41", "a/bA"},
                                 {"50%zz", "50%zz"},
                                 {"100%", "100%"},
                                 {"ends%4", "ends%4"},
                                 {"%4g", "%4g"},
                                 {"%%41", "%A"},
                                 {"%2b+", "++"},  // a plus stays: blanks come from PlusToSpace
                                 {"%e9t%C3%A9", "\xe9t\xc3\xa9"},
                                 {"", ""},
                             });
}

TEST(UrlCoding, UrlEncodeEncodesOnlyFiveCharacters) {
    const InPlaceCase cases[] = {
        {"a b&c", "a%20b%26c"},
        {"1+1?50%", "1%2b1%3f50%25"},
        {"/path=x;y#z\xe9", "/path=x;y#z\xe9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(UrlEncode(c.input), c.expected);
        // The buffer is sized for the worst case, every character growing to three, plus the NUL.
        // The 'X' fill shows that the terminator was written.
        std::vector<char> out(c.input.size() * 3 + 1, 'X');
        UrlEncode(c.input.c_str(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data()), c.expected);
    }
}

TEST(UrlCoding, UrlEncodeIntoShortBufferNeverSplitsAnEscape) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    // A size of 6 holds "ab%20" plus its NUL. 'c' would need the sixth byte, and out[6] stays 'X',
    // so nothing is written past the size.
    UrlEncode("ab c d", out, 6);  // "ab%20" fits in 5 + NUL; "c" does not
    EXPECT_STREQ(out, "ab%20");
    EXPECT_EQ(out[6], 'X');
    UrlEncode("abcd e", out, 7);  // "abcd" fits, "%20" would need 3 more
    EXPECT_STREQ(out, "abcd");
    UrlEncode("abc", out, 1);
    EXPECT_STREQ(out, "");
}

// NextListToken is called until it yields an empty token, which marks the end of the text, and
// that empty token is kept. The guard of 100 ends a run that never yields one.
std::vector<std::string> AllTokens(const char* text, size_t size = 256) {
    std::vector<std::string> tokens;
    std::vector<char> buffer(size);
    const char* p = text;
    for (int guard = 0; guard < 100; ++guard) {
        p = NextListToken(p, buffer.data(), buffer.size());
        tokens.emplace_back(buffer.data());
        if (tokens.back().empty()) break;
    }
    return tokens;
}

TEST(ListTokens, NextListTokenSplitsAtBlanksCommasAndCarriageReturns) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;  // ends with the empty token of the end of the text
    };
    // Runs of separators produce no empty tokens in between: " ,\r, " gives only the end token,
    // and "a,,b" gives "a" then "b".
    const Case cases[] = {
        {"10.0.0.1, 10.0.0.2", {"10.0.0.1", "10.0.0.2", ""}},
        {"", {""}},
        {" ,\r, ", {""}},
        {"a,,b\r\nc", {"a", "b", "\nc", ""}},  // a line feed belongs to the token
        {"a\tb c", {"a\tb", "c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AllTokens(c.text), c.tokens);
    }
}

TEST(ListTokens, NextListTokenConsumesCommaOrReturnButNotBlank) {
    char token[16];
    const char* text = "ab cd,ef\rgh";
    const char* p = NextListToken(text, token, sizeof token);
    EXPECT_STREQ(token, "ab");
    // The blank is left for the next call to skip, while a comma or carriage return is consumed.
    // At the end of the text the same pointer comes back and the token is empty.
    EXPECT_EQ(p, text + 2);  // still at the blank
    p = NextListToken(p, token, sizeof token);
    EXPECT_STREQ(token, "cd");
    EXPECT_EQ(p, text + 6);  // past the comma
    p = NextListToken(p, token, sizeof token);
    EXPECT_STREQ(token, "ef");
    EXPECT_EQ(p, text + 9);  // past the carriage return
    p = NextListToken(p, token, sizeof token);
    EXPECT_STREQ(token, "gh");
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(NextListToken(p, token, sizeof token), p);
    EXPECT_STREQ(token, "");
}

TEST(ListTokens, LongTokensAreCutAndTheirRestPassedOver) {
    std::string longToken(300, 'a');
    std::string text = longToken + ",next";
    std::vector<char> big(1000, 'X');
    const char* p = NextListToken(text.c_str(), big.data(), big.size());
    // The buffer holds 1000 bytes, yet the token stops at 255 characters. The rest of the long
    // token is skipped up to and past the comma, so p lands on "next".
    EXPECT_EQ(std::string(big.data()), std::string(255, 'a'));
    EXPECT_STREQ(p, "next");

    // A size of 4 keeps "abc" plus its NUL, and "def" is passed over up to the blank.
    EXPECT_EQ(AllTokens("abcdef 12", 4), (std::vector<std::string>{"abc", "12", ""}));
}

// A count of 0 means no count limit, and maximum then bounds the copy. The result is 1 when the
// delimiter was met within the limit.
struct DelimiterCase {
    const char* source;
    int count;
    const char* delimiter;
    int maximum;
    int result;
    const char* copied;
};

TEST(Fields, CopyUntilDelimiter) {
    const DelimiterCase cases[] = {
        {"joe@x.org~smtp.x.org~me", 0, "~", 259, 1, "joe@x.org"},
        {"aBcXyZdef", 0, "xyz", 20, 1, "aBc"},  // case ignored
        {"~rest", 0, "~", 20, 1, ""},
        {"no delimiter", 0, "~", 20, 0, "no delimiter"},
        {"abcdef~", 3, "~", 20, 0, "abc"},   // count limits
        {"abc~", 3, "~", 20, 1, "abc"},      // delimiter right after the limit is found
        {"abcdef~", 0, "~", 4, 0, "abcd"},   // maximum limits when count is 0
        {"abcdef~", 10, "~", 4, 0, "abcd"},  // and also when count asks for more
        {"abcdef", 0, "", 20, 1, "abcdef"},
        {"abcdef", 2, nullptr, 20, 1, "ab"},
        {"ab~", 0, "~~", 20, 0, "ab~"},  // a partial delimiter at the end is not one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " count " + std::to_string(c.count) + " max " +
                     std::to_string(c.maximum));
        // The destination is zeroed because CopyUntilDelimiter writes no terminator, as the next
        // test shows.
        char destination[300] = {};
        EXPECT_EQ(CopyUntilDelimiter(c.source, c.count, c.delimiter, destination, c.maximum), c.result);
        EXPECT_STREQ(destination, c.copied);
    }
}

TEST(Fields, CopyUntilDelimiterDoesNotTerminate) {
    char destination[8];
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(CopyUntilDelimiter("ab~c", 0, "~", destination, 7), 1);
    // Only "ab" is written. The '#' at index 2 shows that no NUL follows the copied text.
    EXPECT_EQ(std::string(destination, 4), "ab##");
}

TEST(Fields, SwapDateOrder) {
    struct Case {
        const char* date;
        const char* expected;
        bool swapped;
    };
    const Case cases[] = {
        {"25/12/2006 10:11:12", "12/25/2006 10:11:12", true},
        {"12/25/2006 10:11:12", "25/12/2006 10:11:12", true},
        {"2006", "2006", false},
        {"", "", false},
        {"1/2", "2/1/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        char output[64];
        std::memset(output, 'X', sizeof output);
        // When a slash is found, the first two slash-separated fields are swapped into output and
        // output is returned. Otherwise the input pointer itself comes back and output is left
        // untouched, which is what the comparison result == output tells apart.
        const char* result = SwapDateOrder(output, sizeof output, c.date);
        EXPECT_STREQ(result, c.expected);
        EXPECT_EQ(result == output, c.swapped);
        if (!c.swapped) {
            EXPECT_EQ(output[0], 'X');  // untouched
        }
    }
}

TEST(Fields, SwapDateOrderLooksAtFortyNineCharactersAndFitsItsOutput) {
    std::string date = "1/2/" + std::string(60, 'y');
    char output[100];
    // Only the first 49 input characters count: "1/2/" plus 45 'y' gives 49 output characters.
    EXPECT_EQ(std::string(SwapDateOrder(output, sizeof output, date.c_str())), "2/1/" + std::string(45, 'y'));
    // No slash within the first 49 characters: not a date.
    std::string late = std::string(49, 'z') + "/1/2";
    EXPECT_EQ(SwapDateOrder(output, sizeof output, late.c_str()), late.c_str());

    char small[6];
    // A 6-byte output keeps "12/25" plus its NUL.
    EXPECT_STREQ(SwapDateOrder(small, sizeof small, "25/12/2006"), "12/25");
}

TEST(Fields, AlertLevelFromMask) {
    // Each single bit maps to its bit index plus one: bit 9 (512) gives 10 and bit 19 (524288)
    // gives 20. Zero, several bits, or bit 20 and above give 0.
    const std::pair<uint32_t, int> cases[] = {
        {1, 1}, {2, 2},        {512, 10},        {524288, 20},  {3, 0},
        {0, 0}, {1u << 20, 0}, {0x80000000u, 0}, {1024 | 1, 0},
    };
    for (auto [mask, level] : cases) EXPECT_EQ(AlertLevelFromMask(mask), level) << mask;
}

class WindowsDescription : public kvpxtest::HostTest {};

TEST_F(WindowsDescription, NamesTheFamilyByVersionAndAddsTheServicePack) {
    struct Case {
        const char* version;
        const char* servicePack;
        const char* expected;
    };
    const Case cases[] = {
        {"4.0", "", "Windows NT"},
        {"4.0", "Service Pack 6", "Windows NT [Service Pack 6]"},
        {"5.0", "Service Pack 4", "Windows 2000 [Service Pack 4]"},
        {"5.1", "", "Windows XP, 2003 or above"},
        {"5.2", "Service Pack 2", "Windows XP, 2003 or above [Service Pack 2]"},
        {"6.0", "", "Windows XP, 2003 or above"},
        {"4.1", "", "Windows XP, 2003 or above"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.servicePack);
        ASSERT_TRUE(platform::SetHostSetting("windows_version", c.version));
        ASSERT_TRUE(platform::SetHostSetting("service_pack", c.servicePack));
        EXPECT_EQ(GetWindowsDescription(), c.expected);
        char buffer[100];
        GetWindowsDescription(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    char small[8];
    // The last case set is still active, and an 8-byte buffer keeps the first seven characters,
    // "Windows", plus its NUL.
    GetWindowsDescription(small, sizeof small);
    EXPECT_STREQ(small, "Windows");
}

class CopyLines : public kvpxtest::HostTest {};

TEST_F(CopyLines, CopiesTheWholeFileIncludingLongLines) {
    // The content has a 600-character line, a NUL byte inside a line, a byte above 0x7f and no
    // final newline. The output must equal "before|" plus the content unchanged, so the copy is
    // appended to what out already holds.
    std::string content = "<p>header</p>\r\n" + std::string(600, 'x') + "\nmid";
    content += '\0';
    content += "dle\n\xe9no newline at end";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "in.htm", content));
    FILE* in = std::fopen((root / "in.htm").c_str(), "rb");
    FILE* out = std::fopen((root / "out.htm").c_str(), "wb");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::fputs("before|", out);
    EXPECT_EQ(CopyFileLines(in, out), 1);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(kvpxtest::ReadFile(root / "out.htm"), "before|" + content);
}

}  // namespace
