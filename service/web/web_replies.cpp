#include "service/web/web_replies.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/state.h"
#include "service/web/http_request.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kCannotOpenPage = "Unable to open the file ";
constexpr int kSendMode = 0;
constexpr DWORD kDefaultRetryLimit = 10;
constexpr DWORD kDefaultRetryTimeMs = 500;

// Read once per run, at the first page sent.
std::once_flag g_RetrySettingsOnce;
DWORD g_RetryLimit = kDefaultRetryLimit;
DWORD g_RetryTimeMs = kDefaultRetryTimeMs;

void ReadRetrySettings() {
    std::call_once(g_RetrySettingsOnce, [] {
        kvPXREG_ReadDword(kCurrentVersionKey, "WebSvrIPRetryLimit", &g_RetryLimit, &kDefaultRetryLimit);
        kvPXREG_ReadDword(kCurrentVersionKey, "WebSvrIPRetryTime", &g_RetryTimeMs, &kDefaultRetryTimeMs);
    });
}

// A header value from text that may come from a request: without CR and LF.
std::string HeaderValue(const char* text) {
    std::string value;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p != '\r' && *p != '\n') value += *p;
    }
    return value;
}

// Sends the parts in order; false at the first that fails.
bool SendParts(KVIPHANDLE connection, const std::vector<std::string>& parts) {
    for (const auto& part : parts) {
        if (kvPXIP_SendText(connection, part.c_str(), kSendMode) != KVPXIP_OK) return false;
    }
    return true;
}

// The Server, Date and Last-Modified lines (one time for both).
void AddServerLines(std::vector<std::string>& parts) {
    char date[kHttpDateSize];
    FormatHTTPDate(date, sizeof date);
    parts.push_back("Server: Kolvane Pyxon Monitor (" + HeaderValue(g_ComputerName) + ")\r\n");
    parts.push_back(std::string("Date: ") + date + "\r\n");
    parts.push_back(std::string("Last-Modified: ") + date + "\r\n");
}

// One part of a page, sent again after the retry pause while the library cannot send it now.
int SendWithRetries(KVIPHANDLE connection, const std::string& text) {
    int rc = KVPXIP_OK;
    for (DWORD attempt = 0; attempt <= g_RetryLimit; ++attempt) {
        if (attempt > 0) platform::Sleep(g_RetryTimeMs);
        rc = kvPXIP_SendText(connection, text.c_str(), kSendMode);
        if (rc != KVPXIP_ERR_WOULDBLOCK) return rc;
    }
    return rc;
}

// The pieces of a page file as they go out: each line without its line end (a CR before the line feed
// is part of the line end, as a text-mode read has it) and CR LF after it, an empty line as one blank; a
// piece of a longer line goes out as it stands. A NUL ends a piece, as it ends the text sent.
struct PagePiece {
    std::string text;
    bool lineEnd;
};

std::vector<PagePiece> SplitPage(const std::string& content, size_t& totalBytes) {
    std::vector<PagePiece> pieces;
    totalBytes = 0;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t newline = content.find('\n', pos);
        size_t end = newline == std::string::npos ? content.size() : newline + 1;
        if (end - pos > kPageLinePiece) end = pos + kPageLinePiece;
        std::string piece = content.substr(pos, end - pos);
        pos = end;
        bool lineEnd = !piece.empty() && piece.back() == '\n';
        if (lineEnd) {
            piece.pop_back();
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        }
        piece.resize(std::strlen(piece.c_str()));
        if (lineEnd && piece.empty()) piece = " ";
        totalBytes += piece.size() + (lineEnd ? 2 : 0);
        pieces.push_back({std::move(piece), lineEnd});
    }
    return pieces;
}

}  // namespace

int SendHTTPHeader(KVIPHANDLE connection, const char* statusLine, long contentLength, const char* setCookie) {
    std::vector<std::string> parts;
    parts.push_back(HeaderValue(statusLine) + "\r\n");
    parts.push_back("Content-type: text/html\r\n");
    AddServerLines(parts);
    if (contentLength != 0) parts.push_back("Content-Length: " + std::to_string(contentLength) + "\r\n");
    std::string cookie = HeaderValue(setCookie);
    if (!cookie.empty()) parts.push_back("Set-Cookie: " + cookie + "\r\n");
    parts.push_back("\r\n");
    return SendParts(connection, parts) ? 1 : 0;
}

int SendWebPageToClient(KVIPHANDLE connection, const char* pageFile, const char* setCookie) {
    ReadRetrySettings();
    std::string content;
    if (!pageFile || !platform::ReadWholeFile(pageFile, content)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "SendWebPageToClient", "ss", kCannotOpenPage,
                      pageFile ? pageFile : "");
        return 0;
    }
    size_t totalBytes = 0;
    const std::vector<PagePiece> pieces = SplitPage(content, totalBytes);
    if (!SendHTTPHeader(connection, kHttpOkStatus, long(totalBytes), setCookie)) return 0;
    for (const auto& piece : pieces) {
        if (SendWithRetries(connection, piece.text) != KVPXIP_OK) return 0;
        if (!piece.lineEnd) continue;
        int rc = SendWithRetries(connection, "\r\n");
        if (rc != KVPXIP_OK && rc != KVPXIP_ERR_WOULDBLOCK) return 0;
    }
    return 1;
}

int SendHTTPRedirect(KVIPHANDLE connection, const char* statusLine, const char* location,
                     const char* parameters, const char* target, const char* setCookie) {
    std::vector<std::string> parts;
    parts.push_back(HeaderValue(statusLine) + "\r\n");
    std::string cookie = HeaderValue(setCookie);
    if (!cookie.empty()) parts.push_back("Set-Cookie: " + cookie + "\r\n");
    std::string where = "Location: " + HeaderValue(location);
    if (target && *target) where += "?" + HeaderValue(target);
    if (parameters && *parameters) where += "?" + HeaderValue(parameters);
    parts.push_back(where + "\r\n");
    parts.push_back("Content-type: text/html\r\n");
    AddServerLines(parts);
    parts.push_back("\r\n");
    return SendParts(connection, parts) ? 1 : 0;
}

int SendHTTPError(KVIPHANDLE connection, int code, const char* title, const char* explanation) {
    const std::string plainTitle = HeaderValue(title);
    const std::string pageTitle = HtmlEscape(plainTitle);
    const std::string codeText = std::to_string(code);
    std::vector<std::string> parts;
    parts.push_back("HTTP/1.0 " + codeText + " " + plainTitle + "\r\n");
    AddServerLines(parts);
    parts.push_back("Content-type: text/html\r\n");
    parts.push_back("\r\n");
    parts.push_back("<html>\r\n<head>\r\n<title>Kolvane Pyxon Monitor Embedded Web Server - " + pageTitle +
                    "</title>\r\n</head>\r\n<body>\r\n<center>\r\n");
    parts.push_back("<img border=\"0\" src=\"images/PyxonMonitor.jpg\" height=\"109\" width=\"526\">\r\n");
    parts.push_back(
        "<p><font face=\"Arial\" size=\"3\">We are sorry, but the following error occurred whilst processing "
        "the browser's request.</font></p>\r\n");
    parts.push_back("<hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n");
    parts.push_back("<p><font face=\"Arial\" size=\"3\">Error: HTTP/1.0 " + codeText + " (" + pageTitle +
                    ")</font></p>\r\n");
    parts.push_back(std::string("<p><font face=\"Arial\" size=\"2\">") + (explanation ? explanation : "") +
                    "</font></p>\r\n");
    parts.push_back(
        "<p><font face=\"Arial\" size=\"2\">The Kolvane Pyxon Monitor Embedded Web Server displays the "
        "monitoring information collected by the Kolvane Pyxon File &amp; Print Monitor. Please refer to the "
        "on-line documentation for support.</font></p>\r\n");
    parts.push_back("<hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n");
    parts.push_back("<img border=\"0\" src=\"images/kolvanebaselogo.gif\" height=\"71\" width=\"132\">\r\n");
    parts.push_back("</center>\r\n</body>\r\n</html>\r\n");
    const bool sent = SendParts(connection, parts);
    kvPXIP_EndSend(connection);
    return sent ? 1 : 0;
}
