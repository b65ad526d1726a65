// The HTTP client of the Alert Engine (both programs): open a TCP connection, send one GET, HEAD or POST
// request with a fixed set of header lines, take the first chunk of the reply as text and read its status
// code. All traffic goes through kvPXIP.
//
// Results: 1 success, 0 failure; failures are logged at level 1 with the module "kvHTTP" and the
// function's own name. The client keeps no state: each call works on the caller's connection.
//
// What goes on the wire stays one request whatever the caller passes: CR, LF and NUL are dropped from the
// method line's parts and from every header value, so no value can end a line or add a header.
#pragma once

#include <cstddef>
#include <string>

#include "interfaces/kvPXIP/kvPXIP.h"

// Method codes of kvHTTP_SendRequestWithTextReturn.
constexpr int kHttpMethodHead = 1;
constexpr int kHttpMethodGet = 2;
constexpr int kHttpMethodPost = 3;

// Room of the error text, counting the NUL.
constexpr size_t kHttpErrorTextSize = 260;
// The longest reply chunk taken.
constexpr int kHttpReplyChunk = KVPXIP_MAX_RECEIVE_TEXT;
// The time-out used when the caller passes a negative one, in seconds.
constexpr int kHttpDefaultTimeoutSeconds = 120;

// Header defaults, used for a value that is NULL or empty, and the longest value kept of each.
inline constexpr const char* kHttpDefaultContentType = "application/x-www-form-urlencoded";
inline constexpr const char* kHttpDefaultAcceptLanguage = "en-gb";
inline constexpr const char* kHttpDefaultAcceptCharset = "utf-8";
inline constexpr const char* kHttpDefaultAcceptEncoding = "gzip, deflate";
inline constexpr const char* kHttpDefaultConnection = "Keep-Alive";
inline constexpr const char* kHttpDefaultUserAgent = "Mozilla/4.0 (compatible; Kolvane Pyxon Monitor)";
inline constexpr const char* kHttpDefaultVersion = "HTTP/1.1";
constexpr size_t kHttpContentTypeMax = 99;
constexpr size_t kHttpAcceptMax = 149;  // language, charset, encoding and connection
constexpr size_t kHttpUserAgentMax = 259;
constexpr size_t kHttpVersionMax = 99;

// Connects *connection to host:port (port 0 means 80).
int kvHTTP_ConnectEx(KVIPHANDLE* connection, const char* host, int port);

// Closes the connection. An empty connection (0) fails with a log line.
int kvHTTP_DisconnectEx(KVIPHANDLE* connection);

// Sends one request and copies the first reply chunk (at most replySize - 1 characters) into reply. The
// header values may be NULL or empty for their defaults; body may be NULL. errorText (room
// kHttpErrorTextSize) receives the reason of a failure. A negative timeoutSeconds waits 120 seconds. When
// requestCopy is given it receives a heap copy of the request text, which the caller frees with delete[]
// (also on failure, once the request was built). A method code other than 1, 2 or 3 forms no request.
int kvHTTP_SendRequestWithTextReturn(KVIPHANDLE connection, int method, const char* host, const char* target,
                                     const char* contentType, const char* acceptLanguage,
                                     const char* acceptCharset, const char* acceptEncoding,
                                     const char* connectionValue, const char* userAgent,
                                     const char* httpVersion, const char* body, char* errorText, char* reply,
                                     size_t replySize, int timeoutSeconds, char** requestCopy);

// The status code of the reply's first line ("HTTP/1.1 200 OK"): 1 with the code, and the reason text
// (at most reasonSize - 1 characters) when reason is given; 0 when the line holds no code, the code text
// is longer than 19 characters, or the code is 0.
int kvHTTP_ParseStatusLine(const char* reply, int* statusCode, char* reason, size_t reasonSize);

// The request text exactly as kvHTTP_SendRequestWithTextReturn sends it ("" for an unknown method).
// Exposed for the tests of the request form.
std::string BuildHttpRequestText(int method, const char* host, const char* target, const char* contentType,
                                 const char* acceptLanguage, const char* acceptCharset,
                                 const char* acceptEncoding, const char* connectionValue,
                                 const char* userAgent, const char* httpVersion, const char* body);
