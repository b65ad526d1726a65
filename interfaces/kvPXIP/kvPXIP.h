// kvPXIP: the TCP library that every conversation of both programs goes through (IPv4, POSIX sockets).
//
// Handles: a connection or listener is a KVIPHANDLE, a number that the library fills and the caller
// keeps; 0 is "no handle". A handle that was closed (or never valid) is refused with KVPXIP_ERR_HANDLE,
// never misused, so a stop routine may pass a listener that another thread is closing at that moment.
//
// Every socket is close-on-exec; sends never raise SIGPIPE; every wait is bounded by poll with the
// caller's time-out (real time: these are real sockets). Results: 0 success, else one of the negative
// codes below.
#pragma once

#include <stdint.h>

typedef uint32_t KVIPHANDLE;

#define KVPXIP_OK 0
#define KVPXIP_ERR_STOPPED (-1)           // the listener was stopped (kvPXIP_Accept)
#define KVPXIP_ERR_HANDLE (-2)            // not an open handle, or a handle of the wrong kind
#define KVPXIP_ERR_CLOSED (-3)            // the peer closed the connection
#define KVPXIP_ERR_WOULDBLOCK (-4)        // cannot send now: nothing of the text could be sent; try again
#define KVPXIP_ERR_RESOLVE (-5)           // the host name is not known
#define KVPXIP_ERR_CONNECT (-6)           // the connection was refused, the host unreachable or too slow
#define KVPXIP_ERR_BIND (-7)              // the port cannot be used
#define KVPXIP_ERR_ARGUMENT (-8)          // a bad argument (null pointer, port out of range, ...)
#define KVPXIP_ERR_FILE (-9)              // the file to send cannot be opened or read
#define KVPXIP_ERR_IO (-10)               // sending or receiving failed (connection reset, ...)
#define KVPXIP_ERR_TIMEOUT (-11)          // nothing arrived within the time-out
#define KVPXIP_ERR_RESOURCES (-12)        // no socket or memory available
#define KVPXIP_ERR_INVALID_INBOUND (-25)  // no inbound connection could be taken (out of descriptors)

// The longest text kvPXIP_ReceiveText delivers; its buffer holds one more character for the NUL.
#define KVPXIP_MAX_RECEIVE_TEXT 999
// The size of the peer address buffer of kvPXIP_Accept.
#define KVPXIP_PEER_ADDRESS_SIZE 100

// The kinds of kvPXIP_SendFile: the file alone, or the file as an HTTP/1.0 reply (status line,
// Content-Type from the file's extension and Content-Length before the file), as the web server's
// image requests need.
#define KVPXIP_SENDFILE_RAW 0
#define KVPXIP_SENDFILE_HTTP 30

// Client side.
// Connects to a host name or dotted address. The kind, option text and flags are accepted and not used.
// Gives up after 30 seconds without an answer.
int kvPXIP_Connect(KVIPHANDLE* handle, const char* host, int port, int kind, const char* options, int flags);
// As kvPXIP_Connect, but gives up after timeoutMs (real time) without an answer.
int kvPXIP_ConnectWithin(KVIPHANDLE* handle, const char* host, int port, int timeoutMs);

// Sends the text without its NUL. Mode 0 (web server, consoles) waits at most 1 second for room in the
// socket, mode 1 (SMTP and HTTP clients) at most 60 seconds; when no byte of the text could be sent by
// then the answer is KVPXIP_ERR_WOULDBLOCK and the whole text may be sent again. Once part of it is out,
// the rest is sent with stalls of up to 60 seconds, or the answer is KVPXIP_ERR_IO.
int kvPXIP_SendText(KVIPHANDLE handle, const char* text, int mode);
// As kvPXIP_SendText, but the whole text must be out within timeoutMs (real time) in all, however the
// peer reads: KVPXIP_ERR_WOULDBLOCK when nothing of it went out by then, KVPXIP_ERR_IO when part did.
int kvPXIP_SendTextWithin(KVIPHANDLE handle, const char* text, int timeoutMs);

// Zeroes buffer[0..maxLength] (the caller's buffer holds maxLength + 1 bytes: 1000 for the maximum) and
// receives the next chunk, at most maxLength characters (never more than KVPXIP_MAX_RECEIVE_TEXT), as
// NUL-terminated text. Waits at most timeoutSeconds (0 or less: only what has already arrived).
// 0 received; KVPXIP_ERR_TIMEOUT with the buffer empty; KVPXIP_ERR_CLOSED when the peer closed.
int kvPXIP_ReceiveText(KVIPHANDLE handle, char* buffer, int maxLength, int timeoutSeconds, int flags);

// Receives the next chunk of at most maxLength bytes into buffer (not terminated) and its length.
// Waits as kvPXIP_ReceiveText does; the same results.
int kvPXIP_Receive(KVIPHANDLE handle, char* buffer, int maxLength, int* received, int timeoutSeconds,
                   int flags);

// Closes a connection or a listener (a listener is stopped first, so a blocked accept returns) and
// zeroes *handle.
int kvPXIP_Close(KVIPHANDLE* handle);

// Server side.
// Binds a listener to the port on every IPv4 address (SO_REUSEADDR). The kind, option text and flags
// are accepted and not used.
int kvPXIP_CreateListener(KVIPHANDLE* listener, int port, int kind, const char* options, int flags);
int kvPXIP_Listen(KVIPHANDLE* listener);

// Waits until a client connects: 0 with the new connection and the client's dotted address in
// peerAddress (KVPXIP_PEER_ADDRESS_SIZE characters); KVPXIP_ERR_STOPPED when the listener is or becomes
// stopped; KVPXIP_ERR_INVALID_INBOUND when the connection cannot be taken for lack of descriptors or
// memory. A client that went away before it could be taken is skipped. The last argument is not used.
int kvPXIP_Accept(KVIPHANDLE* listener, KVIPHANDLE* connection, char* peerAddress, int kind);

// As kvPXIP_Accept, but waits at most timeoutMs (0: only a client that is already waiting; negative: no
// limit): KVPXIP_ERR_TIMEOUT when no client came in that time.
int kvPXIP_AcceptWithin(KVIPHANDLE* listener, KVIPHANDLE* connection, char* peerAddress, int kind,
                        int timeoutMs);

// Waiting sets: the handles that one thread waits on again and again, kept between its waits (an epoll
// set). A listener in several sets wakes, for each client that connects, only one thread of those
// waiting on it: the one whose set took the listener first. Threads that share a listener so take turns
// only while the first of them is busy. Stopping the listener wakes every set that holds it. A set is
// closed with kvPXIP_Close; a connection closed while in a set leaves the set by itself.
int kvPXIP_CreateWaitSet(KVIPHANDLE* set);
// Adds a connection or a listener (one already there is no error); KVPXIP_ERR_HANDLE for a handle that
// is not open.
int kvPXIP_WaitSetAdd(KVIPHANDLE set, KVIPHANDLE handle);
int kvPXIP_WaitSetRemove(KVIPHANDLE set, KVIPHANDLE handle);
// Waits at most timeoutMs (negative: no limit) until handles of the set are ready (a connection with data
// to read or whose peer closed or failed, a listener with a client waiting or that was stopped) and gives
// up to maxReady of them in ready, each once: their number, 0 when the time ran out, or a negative code.
int kvPXIP_WaitSetWait(KVIPHANDLE set, KVIPHANDLE* ready, int maxReady, int timeoutMs);

// Wake-ups: a handle that another thread signals to end a wait on a set that holds it (an eventfd). A
// signalled wake-up stays ready until kvPXIP_WakeupClear.
int kvPXIP_CreateWakeup(KVIPHANDLE* wakeup);
int kvPXIP_Wake(KVIPHANDLE wakeup);
int kvPXIP_WakeupClear(KVIPHANDLE wakeup);

// What a set waits for on a connection (kvPXIP_WaitSetWatch): data to read (or the peer's close), room to
// send. A connection added with kvPXIP_WaitSetAdd is watched for data to read.
#define KVPXIP_WATCH_RECEIVE 1
#define KVPXIP_WATCH_SEND 2
int kvPXIP_WaitSetWatch(KVIPHANDLE set, KVIPHANDLE connection, int watch);

// Queued sends: from this call on, no send on the connection waits or goes out from the caller's thread.
// kvPXIP_SendText and kvPXIP_SendFile keep what they are given, in order (a file stays open and is read
// as it goes out), and answer 0; kvPXIP_EndSend is kept too. kvPXIP_SendQueued sends what is kept as far
// as the socket takes it, without waiting: 0 once everything is out (and the end of sending done when it
// was asked for), KVPXIP_ERR_WOULDBLOCK while some is left, or the error that ended the connection.
int kvPXIP_QueueSends(KVIPHANDLE connection);
int kvPXIP_SendQueued(KVIPHANDLE connection);

// Stops the listener from any thread: a blocked kvPXIP_Accept returns KVPXIP_ERR_STOPPED at once, and
// so does every later one.
int kvPXIP_StopListener(KVIPHANDLE listener);

// Sends the whole file at a native path (see KVPXIP_SENDFILE_*); 0 when all of it was sent.
int kvPXIP_SendFile(KVIPHANDLE handle, const char* path, int kind);

// Ends the sending side (the peer reads the end of the data); the connection stays open for reading.
// Once the side is ended, a further call does nothing.
int kvPXIP_EndSend(KVIPHANDLE handle);

// Ends the sending side, reads and discards what the peer still sends until it closes, at most
// `seconds` seconds, then closes the connection. The caller's handle is no longer valid afterwards.
int kvPXIP_ShutdownAndClose(KVIPHANDLE handle, int seconds);
