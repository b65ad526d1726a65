/*
 * Implements the shared text routines on NUL-terminated buffers: searching without regard to case,
 * in-place cleaning, URL encoding and decoding, splitting lists and fields, reordering dates and
 * describing the host. GetWindowsDescription builds a std::string, and its buffer overload copies
 * that through CopyBounded. The buffer form of UrlEncode instead encodes one character at a time,
 * so it can stop before an escape would be split. The in-place routines never lengthen the text,
 * so they can write behind their own read position.
 */
#include "service/core/text_helpers.h"

#include <cstring>

#include "platform/hostroot.h"
#include "platform/text.h"

namespace {

using platform::StartsWithNoCase;

// Gives 0 to 15 for a hexadecimal digit and -1 for anything else; the -1 is what lets UrlDecode
// keep a malformed escape as it is.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUrlReserved(char c) {
    // These are exactly the characters that both UrlEncode overloads escape.
    return c == ' ' || c == '%' || c == '&' || c == '+' || c == '?';
}

// Copies text into a caller's buffer, cut to fit and NUL-terminated.
void CopyBounded(std::string_view text, char* output, size_t outputSize) {
    if (output == nullptr || outputSize == 0) return;
    // n is the smaller of the text length and outputSize - 1, so the terminator always has room:
    // 12 characters into an 8-byte buffer copy 7.
    size_t n = text.size() < outputSize - 1 ? text.size() : outputSize - 1;
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
}

}  // namespace

int ContainsText(const char* text, const char* part) {
    return FindTextOffset(text, part) >= 0 ? 1 : 0;
}

int FindTextOffset(const char* text, const char* part) {
    if (text == nullptr || part == nullptr) return -1;
    // Each start position is tried in turn, so the first match wins. The loop never runs on an
    // empty text, so even an empty part is not found there.
    for (const char* p = text; *p != '\0'; ++p) {
        if (StartsWithNoCase(p, part)) return static_cast<int>(p - text);
    }
    return -1;
}

void TruncateAtControlChar(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p) {
        if (static_cast<int8_t>(*p) < 20) {
            *p = '\0';
            return;
        }
    }
}

void BlankOutQuotes(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\'' || *p == '"') *p = ' ';
    }
}

const char* SkipSpaces(const char* text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ') ++text;
    return text;
}

char* SkipSpaces(char* text) {
    // The const_cast only restores the constness that the caller's pointer already lacked.
    return const_cast<char*>(SkipSpaces(static_cast<const char*>(text)));
}

char HexPairToChar(const char* twoDigits) {
    int high = HexDigitValue(twoDigits[0]);
    // The second character is not read when the first already ends the text.
    int low = twoDigits[0] == '\0' ? 0 : HexDigitValue(twoDigits[1]);
    if (high < 0) high = 0;
    if (low < 0) low = 0;
    // For "4a", high is 4 and low is 10, giving 74. A missing second digit leaves just high * 16.
    return static_cast<char>(high * 16 + low);
}

void UrlDecode(char* text) {
    if (text == nullptr) return;
    // Writing through out behind in works because a three-character escape yields one character,
    // so out never overtakes in.
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        // The second digit is only looked at when the first is one, so a "%" at the end never reads past
        // the terminator.
        if (*in == '%' && HexDigitValue(in[1]) >= 0 && HexDigitValue(in[2]) >= 0) {
            *out++ = HexPairToChar(in + 1);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

void PlusToSpace(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '+') *p = ' ';
    }
}

std::string UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Reserving the input length covers a text with no escapes; each escape adds two more
    // characters.
    out.reserve(text.size());
    for (char c : text) {
        if (IsUrlReserved(c)) {
            auto u = static_cast<unsigned char>(c);
            out += '%';
            // The high and low nibbles index kHex, so a blank (32, 0x20) becomes %20.
            out += kHex[u >> 4];
            out += kHex[u & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

void UrlEncode(const char* text, char* output, size_t outputSize) {
    if (output == nullptr || outputSize == 0) return;
    size_t used = 0;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        size_t need = IsUrlReserved(*p) ? 3 : 1;
        // One byte stays free for the terminator. With outputSize 4, "a b" writes only "a",
        // because the blank needs 3 and 1 + 3 exceeds 3.
        if (used + need > outputSize - 1) break;
        // Encoding through the string overload keeps both forms byte for byte alike.
        std::string piece = UrlEncode(std::string_view(p, 1));
        std::memcpy(output + used, piece.data(), need);
        used += need;
    }
    output[used] = '\0';
}

const char* NextListToken(const char* position, char* token, size_t tokenSize) {
    size_t room = 0;
    if (token != nullptr && tokenSize > 0) {
        // room is the smaller of the buffer less its terminator and 255. Without a buffer it is 0,
        // so the token is only passed over.
        room = tokenSize - 1 < kMaxListTokenLength ? tokenSize - 1 : kMaxListTokenLength;
        token[0] = '\0';
    }
    if (position == nullptr) return position;
    const char* p = position;
    while (*p == ' ' || *p == ',' || *p == '\r') ++p;
    size_t n = 0;
    for (; *p != '\0' && *p != ' ' && *p != ',' && *p != '\r'; ++p) {
        if (n < room) token[n++] = *p;
    }
    if (token != nullptr && tokenSize > 0) token[n] = '\0';
    // A trailing blank is left for the next call to skip. For "ab, cd" the first call gives "ab"
    // and returns at " cd".
    if (*p == ',' || *p == '\r') ++p;
    return p;
}

int CopyUntilDelimiter(const char* source, int count, const char* delimiter, char* destination, int maximum) {
    // The destination's size bounds every copy, whatever count asks for.
    int limit = count > 0 && count < maximum ? count : maximum;
    // For count 0, or count 20, with maximum 10 the limit is 10; for count 4 it is 4. A negative
    // maximum allows no copying.
    if (limit < 0) limit = 0;
    bool noDelimiter = delimiter == nullptr || *delimiter == '\0';
    if (source == nullptr || destination == nullptr) return noDelimiter ? 1 : 0;
    // The delimiter is also looked for right after the last character that fits, so a field that fills
    // the destination exactly still counts as found.
    for (int i = 0;; ++i) {
        if (!noDelimiter && StartsWithNoCase(source + i, delimiter)) return 1;
        if (i >= limit || source[i] == '\0') break;
        destination[i] = source[i];
    }
    // Getting here means the limit or the end of the source came first, and that counts as found
    // only when there was no delimiter to look for.
    return noDelimiter ? 1 : 0;
}

const char* SwapDateOrder(char* output, size_t outputSize, const char* dateText) {
    if (dateText == nullptr) return dateText;
    // Reading stops after 49 characters even when no terminator appears within them.
    std::string_view looked(dateText, strnlen(dateText, kSwapDateLookLength));
    size_t firstSlash = looked.find('/');
    if (firstSlash == std::string_view::npos) return dateText;
    std::string_view first = looked.substr(0, firstSlash);
    std::string_view afterFirst = looked.substr(firstSlash + 1);
    size_t secondSlash = afterFirst.find('/');
    std::string_view second = afterFirst.substr(0, secondSlash);
    // With only one slash, second takes everything after it and rest is empty, so "12/31" becomes
    // "31/12/".
    std::string_view rest =
        secondSlash == std::string_view::npos ? std::string_view() : afterFirst.substr(secondSlash + 1);
    if (output == nullptr || outputSize == 0) return output;
    // The whole output is zeroed, not just the part that is written.
    std::memset(output, 0, outputSize);
    std::string swapped;
    // For "31/12/2023 10:00" this gives "12/31/2023 10:00".
    swapped.append(second).append("/").append(first).append("/").append(rest);
    CopyBounded(swapped, output, outputSize);
    return output;
}

int AlertLevelFromMask(uint32_t mask) {
    for (int n = 1; n <= 20; ++n) {
        // Mask 8 is bit 3, so n is 4. A mask of 0, a mask with two bits set, or a bit above 19
        // matches no n.
        if (mask == (1u << (n - 1))) return n;
    }
    return 0;
}

std::string GetWindowsDescription() {
    // The emulated host is always of the NT family.
    int major = platform::WindowsMajorVersion();
    int minor = platform::WindowsMinorVersion();
    std::string text;
    if (major == 4 && minor == 0) {
        text = "Windows NT";
    } else if (major == 5 && minor == 0) {
        text = "Windows 2000";
    } else {
        // Any other pair, such as 5.1 or 4.10, falls here.
        text = "Windows XP, 2003 or above";
    }
    std::string servicePack = platform::ServicePackText();
    // An empty service-pack text adds nothing, not even the brackets.
    if (!servicePack.empty()) text += " [" + servicePack + "]";
    return text;
}

void GetWindowsDescription(char* output, size_t outputSize) {
    CopyBounded(GetWindowsDescription(), output, outputSize);
}

int CopyFileLines(FILE* input, FILE* output) {
    if (input == nullptr || output == nullptr) return 1;
    // Byte for byte, so a NUL inside a user's header file does not cut the rest of its line.
    for (int c = std::getc(input); c != EOF; c = std::getc(input)) std::putc(c, output);
    // Read and write errors are not told apart; the result is 1 either way, and also for NULL
    // files.
    return 1;
}
