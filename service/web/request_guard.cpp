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
#include "service/web/web_replies.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kFunction = "ProcessWebClientMessage";

constexpr const char* kForgedTitle = "Access Forbidden";
constexpr const char* kForgedText =
    "The request did not come from a page that this web server gave to your browser, and has not been "
    "carried out.<BR>Please open the page from this web server again and repeat the request there.";

constexpr const char* kNoPortChosen = "------ Please select a port ------";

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

}  // namespace

bool OriginIsOwn(const char* requestText) {
    if (!requestText) return true;
    const std::string_view request(requestText);
    std::optional<std::string_view> host;
    bool anyOrigin = false;
    ForEachHeader(request, [&](std::string_view name, std::string_view value) {
        if (name.size() == 4 && strncasecmp(name.data(), "Host", 4) == 0 && !host) host = value;
        if (name.size() == 6 && strncasecmp(name.data(), "Origin", 6) == 0) anyOrigin = true;
        return true;
    });
    if (!anyOrigin) return true;
    if (!host || host->empty()) return false;  // nothing to compare an origin with
    const std::string own = "http://" + std::string(*host);
    bool allOwn = true;
    ForEachHeader(request, [&](std::string_view name, std::string_view value) {
        if (name.size() == 6 && strncasecmp(name.data(), "Origin", 6) == 0) {
            if (value.size() != own.size() || strncasecmp(value.data(), own.data(), own.size()) != 0) {
                allOwn = false;
                return false;
            }
        }
        return true;
    });
    return allOwn;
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
        // A port of the list redirects; its first entry ("------ Please select a port ------") does not.
        const std::optional<std::string> port = GetFormValue(query, queryLength, "Port");
        const bool redirects = port && !port->empty() && strcasecmp(port->c_str(), kNoPortChosen) != 0 &&
                               HasValue(query, queryLength, "Printer");
        return redirects ? PageRequestKind::kPostedChange : PageRequestKind::kView;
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

bool PageRequestAllowed(PageRequestKind kind, int method, const char* query, size_t queryLength,
                        const std::string& sessionToken) {
    if (kind == PageRequestKind::kView) return true;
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
