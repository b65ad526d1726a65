// The process's console: its standard output as a terminal, a pipe or a file. Stands in for the console
// window of the platform, which a program can lose (the window closed) but never fails to write to.
#pragma once

#include <functional>

namespace platform {

// At the entry of every program, before any thread starts: a write to a pipe or socket whose reader is
// gone fails (EPIPE) instead of ending the process (SIGPIPE ignored). Programs started through
// platform/process.h start with the default again.
void IgnoreBrokenPipes();

// Calls `closed` once, on a thread of its own, as soon as standard output has lost its reader: a pipe
// whose reading end was closed (`... | head`), a terminal that hung up. A file or /dev/null never closes.
// Start it after the signals that the calling thread blocks for its own use are blocked: the watcher
// inherits that mask.
void WatchConsoleClosed(std::function<void()> closed);

}  // namespace platform
