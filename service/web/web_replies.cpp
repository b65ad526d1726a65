#include "service/web/web_replies.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/page_templates.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kCannotOpenPage = "Unable to open the file ";
constexpr int kSendMode = 0;
// The most room for a page's reply that an answering thread keeps for its next page.
constexpr size_t kKeptReplyBytes = 1024 * 1024;
constexpr DWORD kDefaultRetryLimit = schema::web::WebSvrIPRetryLimit.defaultNumber;
constexpr DWORD kDefaultRetryTimeMs = schema::web::WebSvrIPRetryTime.defaultNumber;

// Read once per run, at the first page sent.
std::once_flag g_RetrySettingsOnce;
DWORD g_RetryLimit = kDefaultRetryLimit;
DWORD g_RetryTimeMs = kDefaultRetryTimeMs;

void ReadRetrySettings() {
    std::call_once(g_RetrySettingsOnce, [] {
        kvPXREG_ReadDword(kCurrentVersionKey, schema::web::WebSvrIPRetryLimit, &g_RetryLimit,
                          &kDefaultRetryLimit);
        kvPXREG_ReadDword(kCurrentVersionKey, schema::web::WebSvrIPRetryTime, &g_RetryTimeMs,
                          &kDefaultRetryTimeMs);
    });
}

// A header value from text that may come from a request: without CR and LF.
// The session cookie goes out only to this server's own pages and never to a script: SameSite=Strict
// keeps a browser from bringing it along on a request that another site's page starts, HttpOnly keeps it
// from the pages' scripts.
std::string CookieHeaderValue(const std::string& cookie) {
    return cookie + "; SameSite=Strict; HttpOnly";
}

std::string HeaderValue(const char* text) {
    std::string value;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p != '\r' && *p != '\n') value += *p;
    }
    return value;
}

// The Server, Date and Last-Modified lines (one time for both).
void AddServerLines(std::string& reply) {
    char date[kHttpDateSize];
    FormatHTTPDate(date, sizeof date);
    reply += "Server: Kolvane Pyxon Monitor (";
    reply += HeaderValue(g_ComputerName);
    reply += ")\r\nDate: ";
    reply += date;
    reply += "\r\nLast-Modified: ";
    reply += date;
    reply += "\r\n";
}

// Each reply goes out as one text: a client sees the same bytes as from a send per part, without the
// cost of a send (and a TCP segment) per header line.
bool SendReply(KVIPHANDLE connection, const std::string& reply) {
    return kvPXIP_SendText(connection, reply.c_str(), kSendMode) == KVPXIP_OK;
}

// The reply text, sent again after the retry pause while the library cannot send it now.
int SendWithRetries(KVIPHANDLE connection, const char* text) {
    int rc = KVPXIP_OK;
    for (uint64_t attempt = 0; attempt <= g_RetryLimit; ++attempt) {  // ends also for the largest limit
        if (attempt > 0) platform::Sleep(g_RetryTimeMs);
        rc = kvPXIP_SendText(connection, text, kSendMode);
        if (rc != KVPXIP_ERR_WOULDBLOCK) return rc;
    }
    return rc;
}

std::string HeaderText(const char* statusLine, long contentLength, const char* setCookie) {
    std::string header = HeaderValue(statusLine);
    header += "\r\nContent-type: text/html\r\n";
    AddServerLines(header);
    if (contentLength != 0) header += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    const std::string cookie = HeaderValue(setCookie);
    if (!cookie.empty()) header += "Set-Cookie: " + CookieHeaderValue(cookie) + "\r\n";
    // The address of a page (an action link's holds the form token) goes with no link to another site.
    header += "Referrer-Policy: same-origin\r\n";
    header += "\r\n";
    return header;
}

// A page file's content as it goes out, written from out on (which must have room for three times the
// content: at most a blank and a CR are added per line feed): each line without its line end (a CR before
// the line feed is part of the line end, as a text-mode read has it) and CR LF after it, an empty line as
// one blank; a line longer than kPageLinePiece goes out in pieces of that size, a piece without a line end
// as it stands. A NUL ends a piece, as it ends the text sent. Returns the end of what was written.
char* WritePageLines(const std::string& content, char* out) {
    const char* data = content.data();
    const size_t size = content.size();
    // Most pages hold no NUL: then no piece needs to be searched for one.
    const bool anyNul = std::memchr(data, '\0', size) != nullptr;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos + std::min(kPageLinePiece, size - pos);
        const void* newline = std::memchr(data + pos, '\n', end - pos);
        if (newline) end = size_t(static_cast<const char*>(newline) - data) + 1;
        const bool lineEnd = data[end - 1] == '\n';
        size_t pieceEnd = lineEnd ? end - 1 : end;
        if (lineEnd && pieceEnd > pos && data[pieceEnd - 1] == '\r') --pieceEnd;
        if (anyNul) {
            const void* nul = std::memchr(data + pos, '\0', pieceEnd - pos);
            if (nul) pieceEnd = size_t(static_cast<const char*>(nul) - data);
        }
        if (lineEnd && pieceEnd == pos) {
            *out++ = ' ';
        } else {
            std::memcpy(out, data + pos, pieceEnd - pos);
            out += pieceEnd - pos;
        }
        if (lineEnd) {
            *out++ = '\r';
            *out++ = '\n';
        }
        pos = end;
    }
    return out;
}

}  // namespace

int SendHTTPHeader(KVIPHANDLE connection, const char* statusLine, long contentLength, const char* setCookie) {
    return SendReply(connection, HeaderText(statusLine, contentLength, setCookie)) ? 1 : 0;
}

int SendWebPageToClient(KVIPHANDLE connection, const char* pageFile, const char* setCookie) {
    ReadRetrySettings();
    const std::string* page = PageInMemory::Find(pageFile);
    std::string content;
    if (!page) {
        if (!pageFile || !platform::ReadWholeFile(pageFile, content)) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "SendWebPageToClient", "ss", kCannotOpenPage,
                          pageFile ? pageFile : "");
            return 0;
        }
        page = &content;
    }
    // The body is written into room that is never cleared first, behind room for its header, which is
    // then written just before it: the reply goes out from there as one text. The room is the thread's
    // own from one page to the next (up to kKeptReplyBytes), so that a page costs no allocation of its
    // size: those are taken under the allocator's lock that the other answering threads share.
    constexpr size_t kHeaderRoom = 4096;
    thread_local std::unique_ptr<char[]> t_body;
    thread_local size_t t_bodyRoom = 0;
    const size_t room = kHeaderRoom + 3 * page->size() + 1;
    if (room > t_bodyRoom) {
        t_body.reset(new char[room]);
        t_bodyRoom = room;
    }
    char* const body = t_body.get() + kHeaderRoom;
    char* const bodyEnd = WritePageLines(*page, body);
    *bodyEnd = '\0';
    const std::string header = HeaderText(kHttpOkStatus, long(bodyEnd - body), setCookie);
    std::string longHeaderReply;  // a header larger than its room goes with a copy of the body
    const char* reply = nullptr;
    if (header.size() <= kHeaderRoom) {
        char* const start = body - header.size();
        std::memcpy(start, header.data(), header.size());
        reply = start;
    } else {
        longHeaderReply = header;
        longHeaderReply.append(body, size_t(bodyEnd - body));
        reply = longHeaderReply.c_str();
    }
    const int sent = SendWithRetries(connection, reply) == KVPXIP_OK ? 1 : 0;
    if (t_bodyRoom > kKeptReplyBytes) {
        t_body.reset();
        t_bodyRoom = 0;
    }
    return sent;
}

int SendHTTPRedirect(KVIPHANDLE connection, const char* statusLine, const char* location,
                     const char* parameters, const char* target, const char* setCookie) {
    std::string reply = HeaderValue(statusLine) + "\r\n";
    const std::string cookie = HeaderValue(setCookie);
    if (!cookie.empty()) reply += "Set-Cookie: " + CookieHeaderValue(cookie) + "\r\n";
    reply += "Location: " + HeaderValue(location);
    if (target && *target) reply += "?" + HeaderValue(target);
    if (parameters && *parameters) reply += "?" + HeaderValue(parameters);
    reply += "\r\nContent-type: text/html\r\n";
    AddServerLines(reply);
    reply += "\r\n";
    return SendReply(connection, reply) ? 1 : 0;
}

int SendHTTPError(KVIPHANDLE connection, int code, const char* title, const char* explanation) {
    const std::string plainTitle = HeaderValue(title);
    const std::string pageTitle = HtmlEscape(plainTitle);
    const std::string codeText = std::to_string(code);
    std::string reply = "HTTP/1.0 " + codeText + " " + plainTitle + "\r\n";
    AddServerLines(reply);
    reply += "Content-type: text/html\r\n\r\n";
    reply += "<html>\r\n<head>\r\n<title>Kolvane Pyxon Monitor Embedded Web Server - " + pageTitle +
             "</title>\r\n</head>\r\n<body>\r\n<center>\r\n";
    reply += "<img border=\"0\" src=\"images/PyxonMonitor.jpg\" height=\"109\" width=\"526\">\r\n";
    reply +=
        "<p><font face=\"Arial\" size=\"3\">We are sorry, but the following error occurred whilst processing "
        "the browser's request.</font></p>\r\n";
    reply += "<hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n";
    reply += "<p><font face=\"Arial\" size=\"3\">Error: HTTP/1.0 " + codeText + " (" + pageTitle +
             ")</font></p>\r\n";
    reply += std::string("<p><font face=\"Arial\" size=\"2\">") + (explanation ? explanation : "") +
             "</font></p>\r\n";
    reply +=
        "<p><font face=\"Arial\" size=\"2\">The Kolvane Pyxon Monitor Embedded Web Server displays the "
        "monitoring information collected by the Kolvane Pyxon File &amp; Print Monitor. Please refer to the "
        "on-line documentation for support.</font></p>\r\n";
    reply += "<hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n";
    reply += "<img border=\"0\" src=\"images/kolvanebaselogo.gif\" height=\"71\" width=\"132\">\r\n";
    reply += "</center>\r\n</body>\r\n</html>\r\n";
    const bool sent = SendReply(connection, reply);
    kvPXIP_EndSend(connection);
    return sent ? 1 : 0;
}
