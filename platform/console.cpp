#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

void IgnoreBrokenPipes() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void WatchConsoleClosed(std::function<void()> closed) {
    std::thread([closed = std::move(closed)] {
        // No event asked for: poll reports only an error (a pipe without reader), a hang-up or a
        // descriptor that is not open, and waits for ever on a file.
        pollfd console = {STDOUT_FILENO, 0, 0};
        int ready = -1;
        do {
            ready = ::poll(&console, 1, -1);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0 && (console.revents & (POLLERR | POLLHUP)) != 0) closed();
    }).detach();
}

}  // namespace platform
