// The replies of the embedded web server: a page file behind an HTTP/1.0 header, a redirection and an
// error page. Each reply is put together whole and goes out as one kvPXIP_SendText in mode 0, so a page
// costs one send however many lines it has. Header values lose CR and LF, so text
// from a request that ends up in a header cannot add header lines; text placed into a page is
// HTML-escaped unless it is the system's own markup.
#pragma once

#include <string>
#include <string_view>

#include "common/html_escape.h"  // HtmlEscape
#include "interfaces/kvPXIP/kvPXIP.h"

inline constexpr const char* kHttpOkStatus = "HTTP/1.0 200 OK";
inline constexpr const char* kHttpRedirectStatus = "HTTP/1.0 302 Redirect";

// The longest piece of a page file sent as one line.
inline constexpr size_t kPageLinePiece = 1998;

// The status line (without its line end), the content type, the Server, Date and Last-Modified lines,
// Content-Length when contentLength is not 0, Set-Cookie when setCookie is not empty, and the blank line.
// 1 when every part was sent.
int SendHTTPHeader(KVIPHANDLE connection, const char* statusLine, long contentLength, const char* setCookie);

// Sends the page file (Windows-form path; the page built in memory under that name when there is one,
// see PageInMemory) as "HTTP/1.0 200 OK" with the exact Content-Length of what follows: each line of the
// file (pieces of at most kPageLinePiece characters) without its line feed and followed by CR LF, an
// empty line as one blank. Header and page go out as one text; when the library cannot send it now it
// is sent again after WebSvrIPRetryTime ms, at most WebSvrIPRetryLimit + 1 times in all (both read at
// the first page of the run). 1 when the whole page was sent; 0 when the file cannot be opened (logged,
// nothing sent) or the send failed.
int SendWebPageToClient(KVIPHANDLE connection, const char* pageFile, const char* setCookie);

// The redirection: the status line, Set-Cookie when set, "Location: " with the location, then "?" and the
// target when not empty, then "?" and the parameters when not empty; the content type, the Server, Date
// and Last-Modified lines and the blank line. No body. 1 when every part was sent.
int SendHTTPRedirect(KVIPHANDLE connection, const char* statusLine, const char* location,
                     const char* parameters, const char* target, const char* setCookie);

// "HTTP/1.0 <code> <title>", the Server, Date and Last-Modified lines, the content type, the blank line
// and the error page, then the end of sending. The title is plain text (escaped in the page); the
// explanation is the system's own HTML fragment (it may hold "<BR>") and never outside text. 1 when
// every part was sent.
int SendHTTPError(KVIPHANDLE connection, int code, const char* title, const char* explanation);
