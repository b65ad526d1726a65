/*
 * Implements the case-insensitive comparisons, trimming, line folding and string formatting
 * declared in the header. Every case fold goes through LowerChar, so only ASCII letters are folded
 * and the locale never matters.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerChar(c);
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Walks both texts together and stops at the prefix's NUL, so text is never read past the prefix's
// length; a text that ends first fails the match, e.g. "ab" against "abc" returns false at the
// third step.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text == '\0' || LowerChar(*text) != LowerChar(*prefix)) return false;
    }
    return true;
}

// Slides a window of part's length over text one byte at a time; an empty part matches at position
// 0.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

namespace {

// Keeps the span from the first to the last byte not in set; when every byte is in set, or text is
// empty, find_first_not_of gives npos and the result is empty. Example: "  ab \n" with " \t\r\n"
// gives first 2 and last 3, so "ab".
std::string TrimOf(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(set) - first + 1));
}

}  // namespace

std::string Trim(std::string_view text) {
    return TrimOf(text, " \t\r\n");
}

std::string TrimBlanks(std::string_view text) {
    return TrimOf(text, " \t");
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// Formats twice: a first vsnprintf with no buffer measures the length, then the copied argument
// list formats into a buffer one byte larger for the NUL, which is cut off again. The copy is
// needed because the first call consumes args; a negative or zero size leaves the result empty.
std::string StrPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        out.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(size));
    }
    va_end(again);
    return out;
}

}  // namespace platform
