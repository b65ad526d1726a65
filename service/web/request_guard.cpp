#include "service/web/request_guard.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/form_token.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/printer_pages.h"
#include "service/web/web_replies.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kFunction = "ProcessWebClientMessage";

constexpr const char* kForgedTitle = "Access Forbidden";
constexpr const char* kForgedText =
    "The request did not come from a page that this web server gave to your browser, and has not been "
    "carried out.<BR>Please open the page from this web server again and repeat the request there.";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls f(name, value) for each header line of the raw request (the lines after the request line, up to
// the blank line); f returns false to stop.
template <class F>
void ForEachHeader(std::string_view request, F f) {
    size_t lineStart = request.find('\n');
    while (lineStart != std::string_view::npos) {
        ++lineStart;
        const size_t lineEnd = request.find('\n', lineStart);
        std::string_view line = request.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;  // the end of the header block
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            !f(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)))) {
            return;
        }
        lineStart = lineEnd;
    }
}

bool HasValue(const char* query, size_t queryLength, const char* name) {
    return GetFormValue(query, queryLength, name).has_value();
}

bool TargetIs(const char* target, const char* prefix) {
    return StartsWithNoCase(target, prefix);
}

bool NameIs(std::string_view name, const char* wanted) {
    const size_t length = std::strlen(wanted);
    return name.size() == length && strncasecmp(name.data(), wanted, length) == 0;
}

// Whether an address names this server's own origin: "http://" and the Host header in any letter case,
// then the end or the start of a path, query or fragment.
bool IsOwnAddress(std::string_view address, std::string_view own) {
    if (address.size() < own.size() || strncasecmp(address.data(), own.data(), own.size()) != 0) return false;
    return address.size() == own.size() || address[own.size()] == '/' || address[own.size()] == '?' ||
           address[own.size()] == '#';
}

}  // namespace

RequestSource SourceOfRequest(const char* requestText) {
    RequestSource source;
    if (!requestText) return source;
    const std::string_view request(requestText);
    // The first Host header names the server as the browser reached it.
    std::string own;
    ForEachHeader(request, [&](std::string_view name, std::string_view value) {
        if (NameIs(name, "Host") && own.empty()) own = "http://" + std::string(value);
        return own.empty();
    });
    if (own == "http://") own.clear();  // an empty Host names nothing to compare with
    ForEachHeader(request, [&](std::string_view name, std::string_view value) {
        if (NameIs(name, "Origin")) {
            // An origin is the whole "scheme://host[:port]": nothing may follow the host.
            if (own.empty() || value.size() != own.size() ||
                strncasecmp(value.data(), own.data(), own.size()) != 0) {
                source.ownOrigin = false;
            }
        } else if (NameIs(name, "Referer")) {
            if (own.empty() || !IsOwnAddress(value, own)) source.ownPage = false;
        } else if (NameIs(name, "Sec-Fetch-Site")) {
            // "same-origin": a page of this server; "none": the user's own navigation (typed, a bookmark).
            if (!NameIs(value, "same-origin") && !NameIs(value, "none")) source.ownPage = false;
        }
        return true;
    });
    source.ownPage = source.ownPage && source.ownOrigin;
    return source;
}

PageRequestKind KindOfPageRequest(const char* target, const char* query, size_t queryLength) {
    if (!target) return PageRequestKind::kView;
    if (TargetIs(target, "/PXRExec.htm") || TargetIs(target, "/PXRExec.kvp")) {
        // Disabled, the command session serves its disabled page, whatever the request holds.
        if (g_WebSettings.enableRExecSessions == 0) return PageRequestKind::kView;
        for (const char* name : {"hUserID", "hCommands", "RunBtn", "CancelBtn", "LogoffBtn"}) {
            if (HasValue(query, queryLength, name)) return PageRequestKind::kPostedChange;
        }
        return PageRequestKind::kView;
    }
    if (TargetIs(target, "/UlvarRedirect.kvp")) {
        // Told by the page's own reading of the request, so that no second Port or other spelling of it
        // gets a redirect past the guard.
        return RedirectPortOfRequest(query, queryLength).empty() ? PageRequestKind::kView
                                                                 : PageRequestKind::kPostedChange;
    }
    if (TargetIs(target, "/PXConfigCheck.htm") || TargetIs(target, "/PXConfigCheck.kvp")) {
        return HasValue(query, queryLength, "hTriggerAlert") ? PageRequestKind::kPostedChange
                                                             : PageRequestKind::kView;
    }
    if (TargetIs(target, "/UlvarPrintQ.kvp") || TargetIs(target, "/UlvarPrinters.kvp")) {
        return HasValue(query, queryLength, "Action") ? PageRequestKind::kChange : PageRequestKind::kView;
    }
    if (TargetIs(target, "/PXLogout.htm")) return PageRequestKind::kChange;
    return PageRequestKind::kView;
}

bool IsLogonAttempt(const char* query, size_t queryLength) {
    return HasValue(query, queryLength, "btnLogon");
}

bool LogonAttemptAllowed(int method, const RequestSource& source) {
    return method == kHttpPost && source.ownPage;
}

bool PageRequestAllowed(PageRequestKind kind, int method, const RequestSource& source, const char* query,
                        size_t queryLength, const std::string& sessionToken) {
    if (kind == PageRequestKind::kView) return true;
    if (!source.ownPage) return false;
    if (kind == PageRequestKind::kPostedChange && method != kHttpPost) return false;
    const std::optional<std::string> given = GetFormValue(query, queryLength, kFormTokenName);
    return given && FormTokenMatches(sessionToken, *given);
}

void RefuseForgedRequest(KVIPHANDLE connection, const char* clientAddress, const char* target) {
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "sssss", "The request for ",
                  target ? target : "", " from ", clientAddress ? clientAddress : "",
                  " did not come from a page of this web server for its session and is refused");
    SendHTTPError(connection, 403, kForgedTitle, kForgedText);
}
