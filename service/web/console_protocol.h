// The console protocol on the wire: how a message is framed ("CSL##<length>##<code>##<payload>", no
// terminator, the length counting the whole message with its own digits), whether a received message is
// complete, and the answer to a console's request that arrived on the web server's port. Remote consoles
// register here; the list of registered consoles and the messages the service opens connections to send
// them are in console_clients.h.
//
// Inbound messages are outside input: every field is read within its bound, the length field must equal
// the length that really arrived, and a malformed message is logged and gets no answer.
#pragma once

#include <cstddef>
#include <string>

#include "interfaces/kvPXIP/kvPXIP.h"

struct WebRequest;

// Request and status codes.
enum ConsoleCode {
    kConsoleReplyOk = 0,
    kConsoleReplyNotSupported = 1,
    kConsoleReplyFailed = 2,
    kConsoleRequestRegister = 5,
    kConsoleMessageAlert = 8,
    kConsoleReplyAccessDenied = 14,
    kConsoleMessageStopping = 15,
    kConsoleMessageStarted = 21,
    kConsoleRequestRealTimeRegister = 23,
    kConsoleRequestRealTimeEnd = 24,
    kConsoleMessageActivity = 25,
    kConsoleRequestReRegister = 26,
};

// "##": between the parts of the frame and between payload fields.
inline constexpr const char* kConsoleFieldSeparator = "##";
// How much of a received text CheckCompleteConsoleMessage takes as the length field.
inline constexpr size_t kConsoleLengthLookLimit = 49;
// The longest field ProcessConsoleMessage reads (length, code, port); a longer one is not a number.
inline constexpr size_t kConsoleFieldLimit = 999;
// The longest LastConfigUpdateTime passed on in the registration reply.
inline constexpr size_t kConsoleConfigTimeLimit = 49;

// Frames code and payload as "CSL##<length>##<code>##<payload>" into message. 1, or 0 with the error
// "Insufficient memory available to build message" (message then empty).
int GenerateOutboundConsoleMessage(std::string& message, int code, const char* payload);

// 1 when the received text (NUL-terminated) holds the whole message by its length field (the text after
// "CSL##" up to the next "##"); 0 while more must arrive. A length field that is zero or not a number
// logs "Inbound message length is not numeric" and gives 0 (the worker then ends at its time-out).
int CheckCompleteConsoleMessage(const char* received);

// Builds the reply to the console request message[0..length) from clientAddress; *requestCode gets the
// request's code. 1 when a reply was built; 0 when the message is malformed (logged; no reply is sent).
// Registrations (5, 26, 23, 24) act on the console list for clientAddress and the port of the payload.
int ProcessConsoleMessage(const char* message, size_t length, const char* clientAddress, std::string& reply,
                          int* requestCode);

// Sends message on an open connection (kvPXIP_SendText, mode 0). 1 when sent; otherwise the error
// "TCP/IP error <code> occurred when sending reply to <host>[ on port <port>]" (port when above 0) and 0.
int SendConsoleMessageToClient(KVIPHANDLE connection, const char* message, const char* host, long port);
// As SendConsoleMessageToClient, but the whole message must be out within timeoutMs (a console that
// does not read is not waited for longer).
int SendConsoleMessageWithin(KVIPHANDLE connection, const char* message, const char* host, long port,
                             int timeoutMs);

// ---- the web server's side -----------------------------------------------------------------------------

// The access check of the web server: mode 0 gives 1 when the client address may be served, else 0.
using ConsoleAccessCheck = int (*)(int mode, const char* clientAddress);

// Whether a complete request is a console message (its text begins with "CSL", any case).
bool IsConsoleRequest(const WebRequest& request);

// Answers a console message on the request's connection: ignored (logged) while EnableConsoleSupport is
// not 1; a client address that checkAccess refuses (or no checkAccess at all) gets status 14 "Access
// denied##N/A##0"; otherwise ProcessConsoleMessage's reply. After a real-time registration has been
// answered, the feed is told who is now following it. The worker closes the connection afterwards.
void HandleConsoleRequest(WebRequest& request, ConsoleAccessCheck checkAccess);

// The console handler of the request dispatch, which has checked the client's address and
// EnableConsoleSupport already: a refused client gets the framed "Access denied" answer, an allowed one
// HandleConsoleRequest's answer.
void AnswerDispatchedConsoleRequest(WebRequest& request, int allowed);
