/*
 * Keeps one process-wide reserve file whose blocks can be handed back to their volume one step at
 * a time. KeepDiskReserve records the path and target and grows or trims the file.
 * GiveBackDiskReserve truncates the file by up to kDiskReserveStep when a write on the same device
 * needs room. DiskRoomFor counts the file's size as free room on that device. All of these share
 * one Reserve under its mutex, and held mirrors the file size as last seen, so DiskReserveWhole
 * and DiskReserveHeld answer without touching the disk.
 */
#include "platform/disk_reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Every field is read and written only while lock is held.
struct Reserve {
    std::mutex lock;
    std::string path;  // empty: none kept
    // The size KeepDiskReserve was last asked for; held below it means the reserve is only partly
    // there.
    uint64_t target = 0;
    uint64_t held = 0;  // its size as last seen
};

Reserve& TheReserve() {
    // Never destroyed, so no static destructor can run while another thread still takes the lock.
    static auto* reserve = new Reserve;  // lives until the process ends
    return *reserve;
}

// The device of a path, or of the directory it would be made in.
bool DeviceOf(const std::string& nativePath, dev_t& device) {
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) == 0) {
        device = st.st_dev;
        return true;
    }
    // stat failed, usually because the file does not exist yet, so its parent directory decides
    // the device: "a" gives ".", "/a" gives "/", "x/a" gives "x".
    const size_t slash = nativePath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : nativePath.substr(0, slash);
    if (::stat(directory.c_str(), &st) != 0) return false;
    device = st.st_dev;
    return true;
}

// Allocates [from, from + length) of the open file; zeros are written where the file system cannot
// allocate without writing.
bool Allocate(int fd, uint64_t from, uint64_t length) {
    int rc;
    do {
        // A call interrupted by a signal is simply retried.
        rc = ::fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    // Any failure other than the file system lacking fallocate (EOPNOTSUPP, ENOSYS) is final, for
    // example ENOSPC.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Zeros are written at most one step at a time from one shared buffer: a length of 80 KiB
    // writes 32, 32 and then 16 KiB.
    static const std::vector<char> zeros(kDiskReserveStep, '\0');
    for (uint64_t done = 0; done < length;) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(zeros.size(), length - done));
        const ssize_t n = ::pwrite(fd, zeros.data(), part, static_cast<off_t>(from + done));
        // A short write advances by what was written, and a zero-byte write counts as failure so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    // The written zeros are synced so the blocks are really held; EINVAL, from a file that cannot
    // be synced, still counts as success.
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

}  // namespace

bool KeepDiskReserve(const std::string& nativePath, uint64_t bytes) {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    // Path and target are remembered even when this call fails, so later give-backs and
    // DiskReserveWhole refer to this file.
    reserve.path = nativePath;
    reserve.target = bytes;
    struct stat st {};
    // An existing regular file of exactly the right size needs no open and no allocation.
    if (::stat(nativePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) == bytes) {
        reserve.held = bytes;
        return true;
    }
    // O_NOFOLLOW refuses a symbolic link at the path, and the fstat below turns away anything that
    // is not a regular file.
    const int fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reserve.held = 0;
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reserve.held = 0;
        return false;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A larger file is trimmed; if ftruncate fails, the old size is recorded and the call returns
    // false.
    if (size > bytes) {
        if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) size = bytes;
    } else if (size < bytes) {
        const uint64_t missing = bytes - size;
        struct statvfs vs {};
        // The file grows only with clear room to spare: for 64 KiB missing, the volume needs 2*64
        // + 32 = 160 KiB free, otherwise the size stays and false is returned.
        const bool room = ::fstatvfs(fd, &vs) == 0 &&
                          static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize >= 2 * missing + kDiskReserveStep;
        if (room) {
            // When allocation fails, the file is cut back to its old size.
            if (Allocate(fd, size, missing)) {
                size = bytes;
            } else if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                // What was allocated stays part of the reserve.
                struct stat now {};
                if (::fstat(fd, &now) == 0) size = static_cast<uint64_t>(now.st_size);
            }
        }
    }
    ::close(fd);
    // held is the size actually reached, whether or not the target was met.
    reserve.held = size;
    return size == bytes;
}

bool GiveBackDiskReserve(const std::string& nativePath, uint64_t keep) {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    if (reserve.path.empty()) return false;
    // Room is given back only when nativePath is on the same device as the reserve file, so the
    // freed blocks help that very write.
    dev_t wanted = 0, kept = 0;
    struct stat st {};
    if (!DeviceOf(nativePath, wanted) || ::stat(reserve.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    kept = st.st_dev;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // A reserve on another device, or one already at or below keep, gives nothing, though held is
    // still refreshed from the file.
    if (wanted != kept || size <= keep) {
        reserve.held = size;
        return false;
    }
    // One step is freed without going under keep. Size 100 KiB with keep 80 KiB leaves 100 -
    // min(32, 20) = 80 KiB; size 40 KiB with keep 0 leaves 8 KiB.
    const uint64_t left = size - std::min(kDiskReserveStep, size - keep);
    if (::truncate(reserve.path.c_str(), static_cast<off_t>(left)) != 0) return false;
    reserve.held = left;
    return true;
}

uint64_t DiskRoomFor(const std::string& nativePath) {
    struct statvfs vs {};
    std::string path = nativePath;
    // As in DeviceOf, a path that does not exist yet is measured through its parent directory.
    if (::statvfs(path.c_str(), &vs) != 0) {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (::statvfs(path.c_str(), &vs) != 0) return 0;
    }
    uint64_t room = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    dev_t wanted = 0;
    struct stat st {};
    // The reserve counts as room only when it is a regular file on the same device, the case in
    // which GiveBackDiskReserve would release it.
    if (!reserve.path.empty() && DeviceOf(nativePath, wanted) && ::stat(reserve.path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_dev == wanted && st.st_size > 0)
        room += static_cast<uint64_t>(st.st_size);
    return room;
}

bool DiskReserveWhole() {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    // Compares the remembered sizes only; no file is read.
    return !reserve.path.empty() && reserve.held >= reserve.target;
}

uint64_t DiskReserveHeld() {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    return reserve.path.empty() ? 0 : reserve.held;
}

void ForgetDiskReserveForTesting() {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    reserve.path.clear();
    reserve.target = 0;
    reserve.held = 0;
}

}  // namespace platform
