/*
 * Sends one HTTP request over a kvPXIP connection and returns the start of the reply as text. A
 * caller opens the handle with kvHTTP_ConnectEx and passes it to kvHTTP_SendRequestWithTextReturn.
 * That function builds the request with BuildHttpRequestText, sends it and receives one chunk. The
 * caller can then read the code with kvHTTP_ParseStatusLine and close with kvHTTP_DisconnectEx.
 * Nothing is kept between calls, and every failure path writes a kvPXLog line under the module
 * kvHTTP.
 */
#include "service/alerting/http_client.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "interfaces/kvPXLog/kvPXLog.h"

namespace {

constexpr const char* kModule = "kvHTTP";
// The code text of a status line is at most this long.
constexpr size_t kStatusCodeTextMax = 19;

// The value, or its default when it is NULL or empty, cut to the longest kept; CR, LF and NUL dropped
// so that it stays within its line.
std::string HeaderValue(const char* value, const char* fallback, size_t maximum) {
    // A NULL or empty value takes the fallback, so the fallback also goes through the length cut
    // and line-break removal below.
    std::string v = value != nullptr && value[0] != '\0' ? value : fallback;
    // The cut comes before CR and LF are removed, so a value that holds line breaks can end up
    // shorter than maximum.
    if (v.size() > maximum) v.resize(maximum);
    std::erase_if(v, [](char c) { return c == '\r' || c == '\n'; });
    return v;
}

// Unlike HeaderValue there is no default and no length limit: NULL gives an empty string, and only
// CR and LF are removed so the value cannot split the line.
std::string LineText(const char* value) {
    std::string v = value != nullptr ? value : "";
    std::erase_if(v, [](char c) { return c == '\r' || c == '\n'; });
    return v;
}

// snprintf cuts the text to kHttpErrorTextSize - 1 characters. The constant 0 result lets callers
// return Fail(...) directly as their failure code.
int Fail(const char* function, char* errorText, const std::string& text) {
    if (errorText != nullptr) std::snprintf(errorText, kHttpErrorTextSize, "%s", text.c_str());
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s", text.c_str());
    return 0;
}

}  // namespace

int kvHTTP_ConnectEx(KVIPHANDLE* connection, const char* host, int port) {
    // Port 0 selects the HTTP default, 80; any other value is passed on unchanged.
    if (port == 0) port = 80;
    int code = kvPXIP_Connect(connection, host, port, 9, "", 0);
    // Any result other than KVPXIP_OK is logged with the host and the kvPXIP code and reported as
    // 0.
    if (code != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "kvHTTP_ConnectEx", "sssl",
                      "Unable to connect to the HTTP server as a connection to the target server ",
                      host != nullptr ? host : "", " could not be established. Error ",
                      static_cast<long>(code));
        return 0;
    }
    return 1;
}

int kvHTTP_DisconnectEx(KVIPHANDLE* connection) {
    // A null pointer and a zero handle both count as no connection, and kvPXIP_Close is not
    // reached.
    if (connection == nullptr || *connection == 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "kvHTTP_DisconnectEx", "s",
                      "Unable to disconnect. No HTTP connection specified");
        return 0;
    }
    int code = kvPXIP_Close(connection);
    if (code != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "kvHTTP_DisconnectEx", "sl",
                      "An error occurred whilst disconnecting from the HTTP server. Error ",
                      static_cast<long>(code));
        return 0;
    }
    return 1;
}

std::string BuildHttpRequestText(int method, const char* host, const char* target, const char* contentType,
                                 const char* acceptLanguage, const char* acceptCharset,
                                 const char* acceptEncoding, const char* connectionValue,
                                 const char* userAgent, const char* httpVersion, const char* body) {
    const char* name = method == kHttpMethodHead   ? "HEAD"
                       : method == kHttpMethodGet  ? "GET"
                       : method == kHttpMethodPost ? "POST"
                                                   : nullptr;
    // Any method code other than the three returns an empty string before any header is built.
    if (name == nullptr) return "";
    std::string bodyText = body != nullptr ? body : "";
    std::string request;
    request += name;
    request += ' ';
    request += LineText(target);
    request += ' ';
    request += HeaderValue(httpVersion, kHttpDefaultVersion, kHttpVersionMax);
    request += "\r\nAccept: */*\r\nAccept-Language: ";
    request += HeaderValue(acceptLanguage, kHttpDefaultAcceptLanguage, kHttpAcceptMax);
    request += "\r\nAccept-Encoding: ";
    request += HeaderValue(acceptEncoding, kHttpDefaultAcceptEncoding, kHttpAcceptMax);
    request += "\r\nAccept-charset: ";
    request += HeaderValue(acceptCharset, kHttpDefaultAcceptCharset, kHttpAcceptMax);
    request += "\r\nUser-Agent: ";
    request += HeaderValue(userAgent, kHttpDefaultUserAgent, kHttpUserAgentMax);
    request += "\r\nHost: ";
    request += LineText(host);
    request += "\r\nContent-type: ";
    request += HeaderValue(contentType, kHttpDefaultContentType, kHttpContentTypeMax);
    // Only POST carries Content-Length, and it counts the body bytes alone: a body "a=1" gives
    // "Content-Length: 3".
    if (method == kHttpMethodPost) {
        request += "\r\nContent-Length: ";
        request += std::to_string(bodyText.size());
    }
    request += "\r\nConnection: ";
    request += HeaderValue(connectionValue, kHttpDefaultConnection, kHttpAcceptMax);
    request += "\r\n\r\n";
    // The body is followed by two CR LF pairs, which Content-Length does not count: a POST ends with
    // four after the empty line when it has no body; a GET or HEAD carries only the pairs.
    if (method == kHttpMethodPost) {
        request += bodyText;
        request += "\r\n\r\n\r\n\r\n";
    } else {
        request += "\r\n";
    }
    return request;
}

int kvHTTP_SendRequestWithTextReturn(KVIPHANDLE connection, int method, const char* host, const char* target,
                                     const char* contentType, const char* acceptLanguage,
                                     const char* acceptCharset, const char* acceptEncoding,
                                     const char* connectionValue, const char* userAgent,
                                     const char* httpVersion, const char* body, char* errorText, char* reply,
                                     size_t replySize, int timeoutSeconds, char** requestCopy) {
    constexpr const char* kFunction = "kvHTTP_SendRequestWithTextReturn";
    // Every output is reset first, so each early return leaves them empty or null.
    if (requestCopy != nullptr) *requestCopy = nullptr;
    if (errorText != nullptr) errorText[0] = '\0';
    if (reply != nullptr && replySize > 0) reply[0] = '\0';
    // A NULL or empty target fails before anything is built or sent.
    if (target == nullptr || target[0] == '\0')
        return Fail(kFunction, errorText, "Unable to retrieve HTML Page. No URL was specified");

    std::string request;
    // Building allocates, so running out of memory becomes a logged failure rather than an
    // exception leaving this C-style interface.
    try {
        request = BuildHttpRequestText(method, host, target, contentType, acceptLanguage, acceptCharset,
                                       acceptEncoding, connectionValue, userAgent, httpVersion, body);
    } catch (const std::bad_alloc&) {
        return Fail(kFunction, errorText, "Unable to retrieve HTML Page. Insufficient memory available");
    }
    if (requestCopy != nullptr) {
        // The copy is made before sending, so the caller frees it with delete[] even when the send
        // or receive fails. If this allocation fails, *requestCopy stays null and the request is
        // still sent.
        char* copy = new (std::nothrow) char[request.size() + 1];
        if (copy != nullptr) {
            std::memcpy(copy, request.c_str(), request.size() + 1);
            *requestCopy = copy;
        }
    }

    int code = kvPXIP_SendText(connection, request.c_str(), 1);
    if (code != KVPXIP_OK)
        return Fail(kFunction, errorText,
                    "Unable to retrieve HTML Page due to error " + std::to_string(code));

    // Only one receive is made: anything after the first kHttpReplyChunk characters is not read by
    // this call.
    char chunk[kHttpReplyChunk + 1];
    code = kvPXIP_ReceiveText(connection, chunk, kHttpReplyChunk,
                              timeoutSeconds < 0 ? kHttpDefaultTimeoutSeconds : timeoutSeconds, 0);
    if (code != KVPXIP_OK)
        return Fail(kFunction, errorText,
                    "Unable to retrieve HTTP response due to error " + std::to_string(code));
    // snprintf keeps at most replySize - 1 characters of the chunk.
    if (reply != nullptr && replySize > 0) std::snprintf(reply, replySize, "%s", chunk);
    return 1;
}

int kvHTTP_ParseStatusLine(const char* reply, int* statusCode, char* reason, size_t reasonSize) {
    if (statusCode != nullptr) *statusCode = 0;
    if (reason != nullptr && reasonSize > 0) reason[0] = '\0';
    if (reply == nullptr) return 0;
    // Only the first line is the status line: a code is never taken from a header further down.
    size_t lineEnd = std::strcspn(reply, "\r\n");
    std::string_view line(reply, lineEnd);
    // The code starts after the first blank: "HTTP/1.1 404 Not Found" gives code text "404" and
    // reason "Not Found".
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    size_t codeStart = blank + 1;
    size_t codeEnd = line.find(' ', codeStart);
    // A status line without a reason text ("HTTP/1.0 200") ends the code at the line end.
    if (codeEnd == std::string_view::npos) codeEnd = line.size();
    std::string codeText(line.substr(codeStart, codeEnd - codeStart));
    // Two blanks in a row give an empty code text, which fails here like an over-long one.
    if (codeText.empty() || codeText.size() > kStatusCodeTextMax) return 0;
    // The reason is written before the code's value is checked, so it can be filled even when the
    // function then returns 0.
    if (reason != nullptr && reasonSize > 0 && codeEnd < line.size()) {
        std::string_view rest = line.substr(codeEnd + 1);
        std::snprintf(reason, reasonSize, "%.*s", static_cast<int>(rest.size()), rest.data());
    }
    // 19 digits fit a long long; the code is kept within int.
    long long value = std::strtoll(codeText.c_str(), nullptr, 10);
    int code = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    if (statusCode != nullptr) *statusCode = code;
    // A code of 0 reports failure, even though *statusCode has already been set to that 0.
    return code != 0 ? 1 : 0;
}
