#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Fills buffer from the kernel's source; false when it fails.
bool FillRandom(unsigned char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

// Each thread draws its bytes from a store of its own, filled from the kernel a few hundred bytes at a
// time, so that an id costs no system call of its own (a page served may make two). A byte handed out is
// wiped from the store at once. Taken kMostTaken bytes at a time at most.
class RandomStore {
  public:
    static constexpr size_t kMostTaken = 64;
    ~RandomStore() { explicit_bzero(bytes_, sizeof bytes_); }
    bool Take(unsigned char* out, size_t size) {
        if (size > left_) {
            if (!FillRandom(bytes_, sizeof bytes_)) return false;
            left_ = sizeof bytes_;
        }
        unsigned char* from = bytes_ + (left_ - size);
        std::memcpy(out, from, size);
        explicit_bzero(from, size);
        left_ -= size;
        return true;
    }

  private:
    unsigned char bytes_[512];
    static_assert(kMostTaken <= sizeof bytes_);
    size_t left_ = 0;
};

}  // namespace

bool RandomHex(size_t bytes, std::string& out, bool upperCase) {
    thread_local RandomStore store;
    unsigned char random[RandomStore::kMostTaken];
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (size_t done = 0; done < bytes;) {
        const size_t take = bytes - done < sizeof random ? bytes - done : sizeof random;
        if (!store.Take(random, take)) return false;
        for (size_t i = 0; i < take; ++i) {
            text += digits[random[i] >> 4];
            text += digits[random[i] & 0x0F];
        }
        explicit_bzero(random, take);
        done += take;
    }
    out = std::move(text);
    return true;
}

}  // namespace platform
