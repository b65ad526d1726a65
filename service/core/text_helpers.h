// Small text routines shared by the alerting, web and console code of both programs. They work on
// NUL-terminated 8-bit texts in caller-owned buffers, allocate nothing and log nothing. Comparisons without
// regard to case fold only the ASCII letters, as the platform's case-insensitive comparison of the 8-bit
// character set does in the "C" locale; they never depend on the process's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// ---- Search ----

// 1 when part occurs anywhere in text, without regard to case; 0 when it does not or when either is NULL.
// An empty part is found in any non-empty text (never in an empty one).
int ContainsText(const char* text, const char* part);

// 0-based position of the first occurrence of part in text without regard to case; -1 when there is none
// or when either is NULL. An empty part is at position 0 of any non-empty text.
int FindTextOffset(const char* text, const char* part);

// ---- Cleaning ----

// Ends the text at its first character whose code, taken as a signed 8-bit number, is below 20: the
// characters 1 to 19 (line ends, tabs) and every character from 128 upwards. 20 to 31 stay. The signed
// view is explicit, so the result is the same whatever the compiler's char is.
void TruncateAtControlChar(char* text);

// Replaces every single and double quote by a blank, in place.
void BlankOutQuotes(char* text);

// The first character that is not a blank (blanks only, not tabs).
const char* SkipSpaces(const char* text);
char* SkipSpaces(char* text);

// ---- URL and form encoding ----

// The character whose code is 16 times the first hexadecimal digit plus the second ("a" to "f" in either
// case). A character that is not a hexadecimal digit counts as 0.
char HexPairToChar(const char* twoDigits);

// In place: each "%" followed by two hexadecimal digits becomes the character they encode; everything
// else, including a "%" without two hexadecimal digits after it, is kept.
void UrlDecode(char* text);

// In place: every "+" becomes a blank.
void PlusToSpace(char* text);

// Blank, "%", "&", "+" and "?" become "%" and two lower-case hexadecimal digits; every other character is
// copied unchanged.
std::string UrlEncode(std::string_view text);
// The same into a caller's buffer, always NUL-terminated; room for three times the text's length plus one
// holds any text. When the buffer is shorter the output ends before the first character that does not fit
// whole (an encoded character is never split).
void UrlEncode(const char* text, char* output, size_t outputSize);

// ---- Lists and fields ----

// The longest token NextListToken hands back.
constexpr size_t kMaxListTokenLength = 255;

// Reads the next token of a list separated by blanks, commas or carriage returns (a line feed belongs to
// the token). Separators before the token are skipped; a comma or carriage return that ends the token is
// consumed, a blank is not. The token is copied into the buffer, cut to at most 255 characters and to the
// buffer, and NUL-terminated; the rest of a longer token is passed over. At the end of the text the token
// is empty. Returns the position after the token.
const char* NextListToken(const char* position, char* token, size_t tokenSize);

// Copies characters from source to destination until the delimiter text starts at the current position
// (compared without regard to case), and returns 1. At most count characters are copied, or maximum when
// count is 0, and never more than maximum (the number of characters the destination takes); copying also
// stops at the end of the source. With an empty or NULL delimiter it copies up to the limit or the end and
// returns 1; when the delimiter is not found within the limit it returns 0. The destination is NOT
// terminated: pass a zeroed buffer with room for maximum + 1 characters.
int CopyUntilDelimiter(const char* source, int count, const char* delimiter, char* destination, int maximum);

// How much of a date text SwapDateOrder looks at.
constexpr size_t kSwapDateLookLength = 49;

// For a date text "A/B/rest" (only its first 49 characters are looked at) clears the output, writes
// "B/A/rest" into it (cut to the output, NUL-terminated) and returns the output. A text with fewer than two
// "/"-separated fields is returned itself and the output is left untouched. Turns day-first dates into
// month-first ones and back; the year and the clock time stay in place.
const char* SwapDateOrder(char* output, size_t outputSize, const char* dateText);

// n (1 to 20) for a mask that is exactly the bit 1 << (n-1); 0 for any other mask.
int AlertLevelFromMask(uint32_t mask);

// ---- System and files ----

// The host's Windows family by version ("Windows NT" for 4.0, "Windows 2000" for 5.0, "Windows XP, 2003
// or above" otherwise), followed by " [" service pack "]" when the host has a service-pack text.
std::string GetWindowsDescription();
// The same into a caller's buffer, cut to fit and NUL-terminated.
void GetWindowsDescription(char* output, size_t outputSize);

// Copies the rest of an open input file to an open output file, byte for byte. Returns 1.
int CopyFileLines(FILE* input, FILE* output);
