/*
 * Scrambles and unscrambles passwords kept in the registry, one character at a time, by modular
 * exponentiation with the key (E, D, N). CurrentKey takes the key from the host setting or the
 * built-in key, and IsValidKey rejects any key that does not bring every byte value back.
 * kvHlpSvc1 scrambles the text and writes the bytes as a binary value. kvHlpSvc2 reads them back,
 * checks that they fit and unscrambles them. Both resolve the registry root through RootFor.
 */
#include "service/core/scrambled_values.h"

#include <charconv>
#include <cstring>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/hostroot.h"

namespace scrambled {
namespace {

// Only blanks and tabs are trimmed, and all that remains must be digits; an empty or all-blank
// text, or a number beyond 32 bits, gives false.
bool ParseNumber(const std::string& text, uint32_t& out) {
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last;
}

}  // namespace

uint32_t ModPow(uint32_t base, uint32_t exponent, uint32_t modulus) {
    // Reduced first, so that a stored word that was not written by us cannot overflow the products.
    uint32_t result = 1 % modulus;
    base %= modulus;
    // Square-and-multiply, for example ModPow(3, 5, 7): exponent 101b gives result 3, then base 2,
    // then base 4 and result 12 % 7 = 5, which is 243 mod 7.
    while (exponent != 0) {
        if (exponent & 1u) result = result * base % modulus;
        base = base * base % modulus;
        exponent >>= 1;
    }
    return result;
}

bool IsValidKey(const Key& key) {
    if (key.modulus <= 256 || key.modulus > 65535 || key.writeExponent == 0 || key.readExponent == 0)
        return false;
    // Unscrambling reads only the low 8 bits, so an exact round trip of all 256 byte codes is the
    // test that D undoes E.
    for (uint32_t c = 0; c < 256; ++c) {
        if (ModPow(ModPow(c, key.writeExponent, key.modulus), key.readExponent, key.modulus) != c)
            return false;
    }
    return true;
}

bool CurrentKey(Key& key) {
    std::string setting = platform::HostSetting(kKeySetting);
    // An empty setting selects the built-in key; a failed parse leaves key untouched.
    if (setting.empty()) {
        key = kBuiltInKey;
        return true;
    }
    Key parsed;
    size_t c1 = setting.find(',');
    size_t c2 = c1 == std::string::npos ? std::string::npos : setting.find(',', c1 + 1);
    if (c2 == std::string::npos || !ParseNumber(setting.substr(0, c1), parsed.writeExponent) ||
        !ParseNumber(setting.substr(c1 + 1, c2 - c1 - 1), parsed.readExponent) ||
        !ParseNumber(setting.substr(c2 + 1), parsed.modulus) || !IsValidKey(parsed))
        return false;
    key = parsed;
    return true;
}

std::string Scramble(const std::string& text, const Key& key) {
    size_t n = text.size() < kScrambledMaxChars ? text.size() : kScrambledMaxChars;
    std::string bytes;
    bytes.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        uint32_t w = ModPow(static_cast<unsigned char>(text[i]), key.writeExponent, key.modulus);
        // Little-endian: a word 0x0102 is stored as the bytes 02 01 00 00.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    }
    return bytes;
}

std::string Unscramble(const std::string& bytes, const Key& key) {
    std::string text;
    // Trailing bytes that do not make a whole word are ignored.
    size_t n = bytes.size() / 4;
    text.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
        text.push_back(static_cast<char>(ModPow(w, key.readExponent, key.modulus) & 0xFF));
    }
    return text;
}

}  // namespace scrambled

namespace {

constexpr const char* kModule = "kvHlpSvcs";

void LogError(const char* function, const char* message) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s", message);
}

bool KeyOrLog(const char* function, scrambled::Key& key) {
    if (scrambled::CurrentKey(key)) return true;
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sss", "Internal error #4 - the host setting ",
                  scrambled::kKeySetting, " is not a valid scrambling key");
    return false;
}

// A connected server's root wins over the caller's root.
HKEY RootFor(HKEY given) {
    HKEY server = kvPXREG_GetServerRoot();
    return server ? server : given;
}

}  // namespace

int kvHlpSvc1(const char* text, HKEY root, const char* keyPath, const char* valueName) {
    if (!text || !keyPath) return 0;
    scrambled::Key key;
    // The key is checked before the registry is opened, so an invalid setting writes nothing.
    if (!KeyOrLog("kvHlpSvc1", key)) return 0;
    std::string bytes = scrambled::Scramble(text, key);
    HKEY hkey = nullptr;
    if (kvPXREG_RawOpenKey(RootFor(root), keyPath, 1, &hkey) != 0) {
        LogError("kvHlpSvc1", "Internal error #1 - unable to save the requested value to the Registry");
        return 0;
    }
    int rc = kvPXREG_RawSetBinary(hkey, valueName, bytes.data(), static_cast<DWORD>(bytes.size()));
    // Closed before rc is tested, so the handle is released on both paths.
    kvPXREG_CloseKey(hkey);
    if (rc != 0) {
        LogError("kvHlpSvc1", "Internal error #2 - unable to save the requested value to the Registry");
        return 0;
    }
    return 1;
}

int kvHlpSvc2(HKEY root, const char* keyPath, const char* valueName, char* output, int outputSize) {
    if (!keyPath || !output) return 0;
    HKEY hkey = nullptr;
    if (kvPXREG_RawOpenKey(RootFor(root), keyPath, 0, &hkey) != 0) {
        LogError("kvHlpSvc2", "Internal error #1 - unable to open the requested key in the Registry");
        return 0;
    }
    // length goes in as the buffer size and comes back as the bytes read.
    unsigned char buffer[kScrambledMaxBytes] = {};
    DWORD length = sizeof buffer;
    int rc = kvPXREG_RawQueryValue(hkey, valueName, buffer, &length);
    kvPXREG_CloseKey(hkey);
    if (rc != 0) return 1;  // missing or too long: nothing read, the caller keeps its preset
    long n = static_cast<long>(length / 4);
    // The output needs n characters plus the NUL: 20 bytes read give n = 5, so outputSize must be
    // at least 6.
    if (static_cast<long>(outputSize) - 1 < n) {
        LogError("kvHlpSvc2",
                 "Internal error #3 - insufficient memory to read the requested value from the Registry");
        return 0;
    }
    scrambled::Key key;
    if (!KeyOrLog("kvHlpSvc2", key)) return 0;
    // Only whole words are passed on; stray trailing bytes are dropped.
    std::string text = scrambled::Unscramble(std::string(reinterpret_cast<char*>(buffer), n * 4), key);
    std::memcpy(output, text.data(), text.size());
    output[text.size()] = '\0';
    return 1;
}
