// The embedded HTTP/1.0 web server of the monitor service: one request per connection (GET, HEAD, POST
// or a console message), at most kMaxWebRequestBytes, all of it within 10 s of the connection.
//
// Three parts, split along one line: workers compute answers, and nothing else waits for a client.
// - The server thread, EmbeddedWebServer (this file), reads the settings, opens the listener on the port
//   of kvPXWebServer.ini, has the console list loaded and the start announced (by the console sender,
//   console_clients.h, so that no listed console delays the first client) and runs the event loop
//   (web_event_loop.h) until the server is told to stop.
// - The event loop owns the listener and every connection not being answered, and does every wait of a
//   connection: gathering its request until complete (request_gathering.h; a request that never
//   completes is closed at its deadline without an answer), sending what the socket did not take of a
//   reply (sends never wait: kvPXIP_QueueSends; a reply must be out within kWebReplyDeadlineMs), the
//   pause that follows a refusal (WebRequest::holdAfterReplyMs) and the lingering close. What it holds is
//   bounded by shares of the process's descriptors (WebConnectionBudget).
// - A complete request is admitted at once, counted in g_WebWorkerCount (at most MaxWebServerThreads),
//   and answered by a thread of the worker pool (web_worker_pool.h) through ProcessWebClientMessage: the
//   dispatch writes the reply (web_replies.h, the page built in memory) and the worker hands the
//   connection back to the loop and counts itself out. While MaxWebServerThreads answers are being
//   computed, a complete request waits in the loop for a worker, the client addresses taking turns, at
//   most kWebWorkerWaitMs; then it is answered "Server too busy". A request whose client resets meanwhile
//   is let go unanswered; when as many wait as may be arriving, the address with the most waiting gives
//   up its latest for another address's request.
// - Waits that an answer itself holds do not hold a worker: a logon in its back-off is refused at once
//   (logon_backoff.h), a failed PAM check returns at once, a command session's batch and a test alert's
//   turn at the alert queue are waited for outside the count (AnswerWaitScope), a CUPS server that does
//   not answer is waited for by one thread of the process at a time (platform/spooler.h), and consoles
//   are told by one sender thread with short deadlines. Waits that an answer holds (a command session's
//   batch, a spooler that does not answer) end on g_WebServerStopEvent; a request that reaches a worker
//   after it is set is not begun.
// - What the loop and the workers log about a client's request is logged once per client address and
//   text a minute, and at most 32 lines of an address a minute (ClientLogScope, refusal_log.h), however
//   often the client repeats it. An exception that escapes an answer is logged and its connection
//   closed; the worker goes on.
//
// ServiceStop sets g_WebServerStopEvent and stops g_WebListener; the loop then closes the listener and
// the requests still arriving or waiting for a worker, waits for the answers under way (at most 61 s),
// sends them and closes every connection; the server thread then ends the worker threads and frees what
// the web server held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"
#include "service/core/state.h"

// One complete request as a worker hands it to the dispatch.
struct WebRequest {
    char* text = nullptr;            // NUL-terminated; the dispatch may decode and split it in place
    size_t length = 0;               // bytes received (the text may hold NULs of its own)
    const char* clientAddress = "";  // dotted
    KVIPHANDLE connection = 0;       // closed by the worker once the dispatch returns
    const char* pageFile = "";       // this worker's page file (Windows form); deleted by the worker
    // Set by the dispatch: the connection stays open at least this long after the reply (a refusal's
    // pause); held by the event loop, not by the worker.
    uint64_t holdAfterReplyMs = 0;
};

// The operations of the web server that other parts of the web library provide (tests put their own in
// their place). The parts that are not there from the start install theirs here.
struct WebServerSeams {
    // The request dispatch: tells a console message from an HTTP request, checks the client and the
    // logon, has a page builder write the page and answers (DispatchWebRequest).
    void (*dispatchRequest)(WebRequest& request);
    // Whether a received console message ("CSL...") is complete by its length field; until the console
    // handler exists none is, and such a request ends at the receive time-out.
    int (*consoleMessageComplete)(const char* received);
    // Console support (only when EnableConsoleSupport is 1): load the console list and tell the consoles
    // that the monitor has started; tell them that it is stopping; save the console list.
    void (*announceStartToConsoles)();
    void (*announceStopToConsoles)();
    void (*saveConsoleList)();
    // Rebuilds the recent-errors table file at the start of the server (it takes g_ErrorsTableLock itself).
    void (*rebuildErrorsTable)();
    // Frees every web session / the allowed-address list when the server ends.
    void (*freeWebSessions)();
    void (*freeAccessList)();
};
extern WebServerSeams g_WebServerSeams;

// Made by the event loop for each complete request and freed by the worker as its first act.
struct WebWorkerRecord {
    char clientAddress[KVPXIP_PEER_ADDRESS_SIZE] = {};
    KVIPHANDLE connection = 0;
    std::vector<char> request;  // the complete request and a NUL after it
};

// The server thread (g_WebServerThread); arg is NULL. Parks with the other component threads first.
DWORD EmbeddedWebServer(void* arg);

// The worker of one complete request; takes ownership of the record. The page is built in memory.
DWORD ProcessWebClientMessage(WebWorkerRecord* record);

// Connections whose request is still arriving (none hold a worker).
size_t WebPendingRequestCount();
// Complete requests waiting for a worker.
size_t WebQueuedRequestCount();

// While the answering thread waits for something that is not the computation of its answer (a command
// session's batch, which may run for as long as its user likes; the alert queue, which a delivery may hold
// for as long as a mail server takes), it does not count as answering: it
// leaves g_WebWorkerCount, so that another request is admitted, and the worker pool may start a thread in
// its place; at the end of the wait it counts itself in again (beyond the limit if need be: its answer is
// under way). At most kMostWaitingAnswers answers wait so at once; beyond them, and on a thread that is
// not answering a counted request, the scope changes nothing. The end of the server waits for these
// answers as for the others (their waits end on g_WebServerStopEvent).
inline constexpr size_t kMostWaitingAnswers = 1000;
class AnswerWaitScope {
  public:
    AnswerWaitScope();
    ~AnswerWaitScope();
    AnswerWaitScope(const AnswerWaitScope&) = delete;
    AnswerWaitScope& operator=(const AnswerWaitScope&) = delete;

  private:
    bool left_ = false;
};
// The answers waiting in an AnswerWaitScope now.
size_t WaitingAnswerCount();

// Creates the directory and its subdirectory "RemoteExec" and deletes the command files ("*.bat",
// "*.out", "*.err") in that subdirectory.
void PrepareWebDirectories(const char* directory);
// Deletes each file that the mask finds in the directory, by the name found.
void DeleteFilesByMask(const char* mask, const char* directory);

// The version text "4.6".
void GetMonitorVersion(char* buffer, size_t bufferSize);

// The file of the images directory that an "/images" target names: the text after "/images" and the
// one separator character after it. false when nothing follows the separator or the name could leave
// the directory (a ".." component, a drive, a leading slash or backslash). path is Windows form.
bool ImageFilePath(const char* target, std::string& path);

// The page file of the calling worker thread: "%s\\%s%ld_%ld.htm" of HTMLTargetDirectory, "ULV", the
// process id and the thread id.
std::string WorkerPageFilePath();
