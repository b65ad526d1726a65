// Request gathering of the web server: what the event loop keeps of a connection whose request is still
// arriving, and the reading of what has arrived. A read never waits; the event loop calls it when the
// connection has data (or its client closed), so a client that sends slowly, or half a request, holds no
// worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"

struct PendingRequest {
    KVIPHANDLE connection = 0;
    std::string address;      // dotted
    std::vector<char> bytes;  // what has arrived so far; a NUL after it once complete
    uint64_t deadline = 0;    // service clock: the whole request must have arrived by then
    size_t searchedUpTo = 0;  // how far the end of the header block has been looked for
};

enum class Gathered {
    kWaiting,   // more is to come
    kComplete,  // the whole request is in bytes, a NUL after it
    kTooLarge,  // beyond kMaxWebRequestBytes, now or by its Content-Length (logged)
    kGone,      // the client closed or failed, or memory ran out (logged): no answer
};

// Reads what has arrived (at most chunkSize bytes, without waiting) into the request and tells how it
// stands. consoleComplete tells whether a console message is complete.
Gathered GatherArrived(PendingRequest& pending, char* chunk, int chunkSize,
                       int (*consoleComplete)(const char* text));
