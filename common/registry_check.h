// A host's registry held against the settings schema: what `kvPXHost reg check` reports, and what the
// tests of the utility's pages ask of what a page stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace schema {

// The faults of key (at fullPath as stored, pathBelowCv below CV) and of everything below it, one line
// each: "unknown key: [...]", "unknown value: [...] "name"", "wrong type: ..." and "out of range: ...".
// A key the schema does not know is reported once, without what it holds. Answers a registry error
// code (0 when the whole subtree was read).
uint32_t CheckRegistryKey(platform::RegistryStore& store, platform::RegKey key, const std::string& fullPath,
                          const std::string& pathBelowCv, std::vector<std::string>& faults);

// The faults below CV\pathBelowCv ("" for all of CV) of the current host's registry; none when the key
// is missing. A registry error is one fault line of its own.
std::vector<std::string> RegistryFaults(const std::string& pathBelowCv = "");

// A name or text as a registry dump writes it: in double quotes, with \\, \", \n, \r, \t and \xNN escapes.
std::string QuoteRegistryText(const std::string& text);

}  // namespace schema
