// Room kept back on a volume for the few small writes that must not fail when another program fills the
// disk: a file of zeros that is given back in pieces when such a write finds no room, and grown again
// once the volume has room to spare. The space goes back to the volume, so the write that asked (tried
// again at once) finds it unless another writer takes it first.
//
// Native paths only. Safe across threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace platform {

// How much of the reserve one give-back returns.
constexpr uint64_t kDiskReserveStep = 32 * 1024;

// Makes the reserve file at nativePath (created, mode 0600, when missing) hold `bytes`, and remembers it
// for GiveBackDiskReserve. What is missing is allocated only while the volume has clearly more room
// than that (twice the missing part and a step more), so a volume that is nearly full is left to the
// writes that need it. True when the reserve is whole.
bool KeepDiskReserve(const std::string& nativePath, uint64_t bytes);

// Gives back one step of a reserve kept on the volume that holds nativePath (a file there, or the
// directory it would be made in), leaving at least `keep` bytes of it; true when room was given back.
bool GiveBackDiskReserve(const std::string& nativePath, uint64_t keep = 0);

// The room a write to nativePath's volume can count on: the volume's free space, and the reserve when it
// is kept there. 0 when the volume cannot be looked at.
uint64_t DiskRoomFor(const std::string& nativePath);

// Whether a reserve is kept and whole, and its size now (0 when none is kept).
bool DiskReserveWhole();
uint64_t DiskReserveHeld();

// Forgets the reserve kept (tests only); the file stays.
void ForgetDiskReserveForTesting();

// Runs write (which returns true on success and sets the last error on failure); when it failed for lack
// of room (kErrorDiskFull) and a reserve on the volume of nativePath gives room back, runs it again, as
// long as the reserve lasts (down to `keep` bytes of it). The last error is that of the last try.
template <class Write>
bool WithDiskRoom(const std::string& nativePath, Write&& write, uint64_t keep = 0) {
    for (;;) {
        if (write()) return true;
        if (GetLastError() != kErrorDiskFull) return false;
        if (!GiveBackDiskReserve(nativePath, keep)) {
            SetLastError(kErrorDiskFull);
            return false;
        }
    }
}

}  // namespace platform
