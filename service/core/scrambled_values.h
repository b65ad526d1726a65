// Passwords kept in the registry (the web administrator password, the alert database user and password)
// are stored scrambled, never as plain text. The utility writes them with kvHlpSvc1; the service (and the
// utility, to show them) reads them with kvHlpSvc2. Both programs must use the same key.
//
// Stored form: a binary value with one 32-bit little-endian word per character, in order, without a
// terminator (4 bytes per character). A character c is stored as c^E mod N and read back as the low 8 bits
// of w^D mod N. At most 128 characters are stored (longer texts are cut); values longer than 512 bytes are
// not read.
//
// The key (E, D, N) is the host setting "scrambled_value_key" (host.conf, mode 0600) written as
// "E,D,N"; without it the built-in key applies. A setting that is not a valid key (N of 257 to 65535, so
// that every product stays within 32 bits, and D undoing E for every character code) makes both routines
// fail with a log line rather than store a password that could not be read back.
//
// Log lines carry the module "kvHlpSvcs" and never the text itself.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/kvPXREG/kvPXREG.h"

// The most characters stored, and the longest value read back, in bytes.
constexpr size_t kScrambledMaxChars = 128;
constexpr size_t kScrambledMaxBytes = 512;

// Stores text scrambled as the binary value valueName of the key keyPath below root. root is NULL for the
// local machine's HKEY_LOCAL_MACHINE; when the process is connected to a server (kvPXREG_ConnectServer)
// the server's root is used whatever root is given. The key must exist. 1 on success, 0 on failure.
int kvHlpSvc1(const char* text, HKEY root, const char* keyPath, const char* valueName);

// Reads a scrambled value into output as plain text with its NUL. 1 when read, and also when the value
// does not exist or cannot be read (output then untouched); 0 when the key cannot be opened or the text
// does not fit (outputSize counts the NUL). root as for kvHlpSvc1.
int kvHlpSvc2(HKEY root, const char* keyPath, const char* valueName, char* output, int outputSize);

namespace scrambled {

// The key in use.
struct Key {
    uint32_t writeExponent = 0;  // E
    uint32_t readExponent = 0;   // D
    uint32_t modulus = 0;        // N
};

// The name of the host setting and the built-in key it defaults to.
inline constexpr const char* kKeySetting = "scrambled_value_key";
inline constexpr Key kBuiltInKey{1031, 18871, 64507};

// The key of the host settings (or the built-in one); false when the setting is not a valid key.
bool CurrentKey(Key& key);
// True when the key can be used: see above.
bool IsValidKey(const Key& key);

// base^exponent mod modulus on 32-bit unsigned numbers (modulus below 65536).
uint32_t ModPow(uint32_t base, uint32_t exponent, uint32_t modulus);

// The stored bytes of a text and back (no registry involved).
std::string Scramble(const std::string& text, const Key& key);
std::string Unscramble(const std::string& bytes, const Key& key);

}  // namespace scrambled
