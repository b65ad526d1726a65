// Small text routines used all over both programs: comparisons without regard to letter case, trimming,
// folding a text onto one line and printf into a std::string. Letter case is folded for the ASCII letters
// only, as the platform's case-insensitive comparison of the 8-bit character set does in the "C" locale;
// nothing here depends on the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The ASCII letter folded to lower case; every other byte as it is.
constexpr char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case.
std::string Lower(std::string_view text);

// Equality, prefix and containment without regard to letter case. An empty part is contained in any text.
// (Equality is inline: most comparisons end at the lengths.)
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The same for NUL-terminated texts, reading text no further than the prefix's length (for scans that
// try a prefix at every position of a long text).
bool StartsWithNoCase(const char* text, const char* prefix);
bool ContainsNoCase(std::string_view text, std::string_view part);

// The text without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string Trim(std::string_view text);
// The text without leading and trailing blanks and tabs only (line ends stay).
std::string TrimBlanks(std::string_view text);

// The text with every carriage return and line feed replaced by a blank, so that it stays on one line of
// a log, a header or a command.
std::string OneLine(std::string text);

// printf into a std::string of the size the text needs ("" when the format cannot be expanded).
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
