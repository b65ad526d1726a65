// The embedded HTTP/1.0 web server of the monitor service: one request per connection (GET, HEAD, POST
// or a console message), at most kMaxWebRequestBytes, all of it within 10 s of the connection.
//
// Three parts, split along one line: workers compute answers, and nothing else waits.
// - The server thread, EmbeddedWebServer (this file), reads the settings, opens the listener on the port
//   of kvPXWebServer.ini and runs the event loop (web_event_loop.h) until the server is told to stop.
// - The event loop owns the listener and every connection not being answered, and does every wait of a
//   connection: gathering its request until complete (request_gathering.h; a request that never
//   completes is closed at its deadline without an answer), sending what the socket did not take of a
//   reply (sends never wait: kvPXIP_QueueSends; a reply must be out within kWebReplyDeadlineMs), the
//   pause that follows a refusal (WebRequest::holdAfterReplyMs) and the lingering close.
// - A complete request is admitted at once, counted in g_WebWorkerCount (at most MaxWebServerThreads;
//   beyond it the loop answers "Server too busy"), and answered by a thread of the worker pool
//   (web_worker_pool.h) through ProcessWebClientMessage: the dispatch writes the reply (web_replies.h,
//   the page built in memory) and the worker hands the connection back to the loop and counts itself out.
//   Waits that a request's answer itself holds (a command session's batch, a spooler that does not
//   answer) end on g_WebServerStopEvent; a request that reaches a worker after it is set is not begun.
//
// ServiceStop sets g_WebServerStopEvent and stops g_WebListener; the loop then closes the listener and
// the requests still arriving, waits for the answers under way (at most 61 s), sends them and closes
// every connection; the server thread then ends the worker threads and frees what the web server held.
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
