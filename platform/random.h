// Random digits from the kernel's source (getrandom), for ids and keys that nobody may guess or repeat.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// out gets bytes random bytes written as 2 * bytes hexadecimal digits (upper or lower case); false, out
// unchanged, when the source fails.
bool RandomHex(size_t bytes, std::string& out, bool upperCase);

}  // namespace platform
