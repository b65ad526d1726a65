#include "platform/directory_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Everything that changes the names in the directory, and the end of the watch itself.
constexpr uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;

}  // namespace

DirectoryChanges::DirectoryChanges(std::string nativeDirectory) : directory_(std::move(nativeDirectory)) {}

DirectoryChanges::~DirectoryChanges() {
    Drop();
}

void DirectoryChanges::Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool DirectoryChanges::Changed() {
    if (fd_ < 0) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return true;
        if (inotify_add_watch(fd_, directory_.c_str(), kWatchedEvents) < 0) Drop();
        return true;
    }
    bool changed = false;
    bool ended = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        changed = true;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & kWatchEnded) ended = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    // A directory removed or moved away may be replaced by another of the same name: watch that one.
    if (ended) Drop();
    return changed;
}

}  // namespace platform
