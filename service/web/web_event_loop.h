// The listener and event loop of the web server. The loop owns the listener and every connection that is
// not being answered, in one wait set, and does every wait of a connection. Its rounds are led by one
// thread at a time: a thread of the worker pool, which answers the first request its rounds bring itself
// and takes the lead again when done, so that no request is handed from thread to thread; the server
// thread gives a lead left untaken for a moment (a long answer) to another thread of the pool, or leads
// itself while none is free. The waits of a connection are: reading its request until complete
// (request_gathering.h), the 10-s request deadline, sending what the socket did not take of a reply, the
// pause after a refusal and the lingering close. A request that becomes complete is admitted at once (counted
// in g_WebWorkerCount, at most MaxWebServerThreads) and handed to the worker pool; while every worker is
// answering it waits here for one, the client addresses taking turns, and is answered "Server too busy" from
// here when its wait runs out. The worker hands its connection back when its answer is written
// (HandAnsweredConnectionBack), so no worker waits for a client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/kvPXIP/kvPXIP.h"

class WebWorkerPool;

// The longest a reply may take to go out once its worker is done (service clock): a client that does
// not read is closed then.
inline constexpr uint64_t kWebReplyDeadlineMs = 60000;
// The longest a complete request waits for a worker (service clock) while MaxWebServerThreads answers
// are being computed; it is answered "Server too busy" then.
inline constexpr uint64_t kWebWorkerWaitMs = 5000;
// The most answered connections kept for their lingering close, and the most whose reply is still going
// out; beyond either the one nearest its end is closed at once. The most connections whose request is
// still arriving; beyond it the one of the address that holds the most of them that has waited longest
// is closed. Each bound shrinks to its share of the descriptors that the process may open, less a reserve
// that the rest of the service keeps whatever the clients do (WebConnectionBudget).
inline constexpr size_t kWebMostClosing = 1024;
inline constexpr size_t kWebMostSending = 1024;
inline constexpr size_t kWebMostReading = 4096;
inline constexpr size_t kWebReservedDescriptors = 256;

struct WebConnectionBudget {
    size_t reading;
    size_t sending;
    size_t closing;
};
// The bounds for a process that may open openLimit descriptors: half of what the web server may hold for
// requests arriving, a quarter each for replies going out and lingering closes.
WebConnectionBudget WebConnectionBudgetFor(size_t openLimit);

// Log texts that the server thread and the event loop both write.
inline constexpr const char* kServerClosing = "The Server is being shutdown. The thread will close";
inline constexpr const char* kNoThreadLog =
    "Unable to respond to client query. Worker thread could not be created";

// Opens the listener on the port (published in g_WebListener as soon as it exists): 0, else the failing
// code, the failing step in *listening (false: creation, true: listening). The handle is in listener.
int OpenWebListener(KVIPHANDLE& listener, int port, bool* listening);

// Runs the loop on the open listener until the server is told to stop (or can serve nothing more), then
// ends it: the listener closes, requests still arriving are closed without an answer, the workers'
// answers are waited for (real time, at most 61 s) and sent, then every connection is closed. false when
// the loop could not be set up (nothing served; the listener is closed).
bool RunWebEventLoop(KVIPHANDLE& listener, int port, WebWorkerPool& pool);

// A worker's connection whose answer is written (or queued: its sends never wait, kvPXIP_QueueSends; the
// worker sends what the socket takes at once): the event loop sends the rest, ends the sending side and
// closes the connection once the client closes or the time is up, not before holdMs (the pause of a refusal).
// false when no event loop runs (the caller closes the connection itself).
bool HandAnsweredConnectionBack(KVIPHANDLE connection, uint64_t holdMs);

// Tells the event loop that a worker left the count (a request waiting for one may go in now).
void WakeWebEventLoop();

// Connections whose request is still arriving, and complete requests waiting for a worker.
size_t WebEventLoopPendingCount();
size_t WebEventLoopQueuedCount();
