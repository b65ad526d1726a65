#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace platform {

bool RandomHex(size_t bytes, std::string& out, bool upperCase) {
    std::vector<unsigned char> random(bytes);
    size_t filled = 0;
    while (filled < bytes) {
        const ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += size_t(got);
    }
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (unsigned char b : random) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    out = std::move(text);
    return true;
}

}  // namespace platform
