/*
 * Decodes HTTP requests in the caller's own buffers, using a few local helpers: ASCII case-folding
 * prefix and substring search, exact byte search, a saturating decimal parser and zero-filled
 * nothrow heap buffers. CheckRequestComplete judges a growing receive buffer and can carry how far
 * it has searched from one call to the next. DecodeRequestType then cuts the complete request in
 * place with NULs, decodes the target, copies the query and POST body to the heap, and narrows the
 * Cookie header with FindSessionCookie. GetFormValue and RemoveHTTPHeader read that raw query text
 * and split it before any decoding.
 */
#include "service/web/http_request.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXSharedHTML";
constexpr const char* kUnsupportedMethod =
    "The inbound HTTP request type is not supported by this version of the Web Server";
constexpr const char* kNoMemoryToRemove = "Insufficient memory available to remove HTTP header information";
constexpr const char* kHeaderEnd = "\r\n\r\n";
// Must equal the length of kHeaderEnd, because the two are always passed together to memcmp,
// FindExact and StartsNoCase.
constexpr size_t kHeaderEndLength = 4;
// Room that every heap copy of a query gets beyond its text, zero-filled.
constexpr size_t kQuerySlack = 5;

// Folds only 'A' to 'Z', so other bytes, including those above 127, compare exactly and nothing
// depends on the locale.
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Whether text[0..available) begins with part (ASCII letters compared without regard to case).
bool StartsNoCase(const char* text, size_t available, const char* part, size_t partLength) {
    // A part longer than what is left fails before any byte is read, so callers can pass the
    // remaining length without reading past the buffer.
    if (partLength > available) return false;
    for (size_t i = 0; i < partLength; ++i) {
        if (Fold(text[i]) != Fold(part[i])) return false;
    }
    return true;
}
bool StartsNoCase(const char* text, size_t available, const char* part) {
    return StartsNoCase(text, available, part, std::strlen(part));
}

// The first position of part in text[0..length) without regard to case, or length.
size_t FindNoCase(const char* text, size_t length, const char* part) {
    const size_t partLength = std::strlen(part);
    for (size_t i = 0; i + partLength <= length; ++i) {
        if (StartsNoCase(text + i, length - i, part, partLength)) return i;
    }
    return length;
}

// The first position of the exact bytes part in data[0..length), or length.
size_t FindExact(const char* data, size_t length, const char* part, size_t partLength) {
    if (partLength > length) return length;
    for (size_t i = 0; i + partLength <= length; ++i) {
        if (std::memcmp(data + i, part, partLength) == 0) return i;
    }
    return length;
}

// An optional sign and decimal digits from data[0..length), saturating instead of overflowing; 0 when
// there are no digits.
long long ParseDecimal(const char* data, size_t length) {
    size_t i = 0;
    bool negative = false;
    // A sign counts only as the first character; "-" or "+" with no digits after it gives 0.
    if (i < length && (data[i] == '-' || data[i] == '+')) negative = data[i++] == '-';
    long long value = 0;
    for (; i < length && data[i] >= '0' && data[i] <= '9'; ++i) {
        // Pins the value instead of overflowing: any value up to (LLONG_MAX - 9) / 10 can still
        // take one more digit. Once it is pinned at LLONG_MAX, the remaining digits are consumed
        // without changing it, so a 25-digit length reads as LLONG_MAX (or -LLONG_MAX with "-").
        if (value > (LLONG_MAX - 9) / 10) {
            value = LLONG_MAX;
            continue;
        }
        value = value * 10 + (data[i] - '0');
    }
    return negative ? -value : value;
}

// Value-initialised, so any copy shorter than size stays NUL-terminated. A failed allocation gives
// nullptr rather than an exception, and callers must check for it.
std::unique_ptr<char[]> ZeroedText(size_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]());
}

}  // namespace

RequestState CheckRequestComplete(const char* data, size_t length, int (*consoleComplete)(const char* text),
                                  size_t* searchedUpTo) {
    // The size limit is tested before anything else, so an oversized buffer is refused even when
    // it would otherwise count as incomplete.
    if (length > kMaxWebRequestBytes) return RequestState::kTooLarge;
    if (!data || length < 5) return RequestState::kIncomplete;
    if (StartsNoCase(data, length, "CSL")) {
        return consoleComplete && consoleComplete(data) ? RequestState::kComplete : RequestState::kIncomplete;
    }
    if (StartsNoCase(data, length, "GET") || StartsNoCase(data, length, "HEAD")) {
        // length is at least 5 here, so the last four bytes exist. Only the end of the data is
        // compared, so a GET is complete only when nothing follows its blank line.
        return std::memcmp(data + length - kHeaderEndLength, kHeaderEnd, kHeaderEndLength) == 0
                   ? RequestState::kComplete
                   : RequestState::kIncomplete;
    }
    if (!StartsNoCase(data, length, "POST")) return RequestState::kIncomplete;

    // The blank line may straddle what was searched before and what came since.
    const size_t from =
        searchedUpTo ? std::min(*searchedUpTo, length >= kHeaderEndLength ? length - kHeaderEndLength + 1 : 0)
                     : 0;
    const size_t found = FindExact(data + from, length - from, kHeaderEnd, kHeaderEndLength);
    const size_t blankLine = found == length - from ? length : from + found;
    if (blankLine == length) {
        if (searchedUpTo) *searchedUpTo = length >= kHeaderEndLength ? length - kHeaderEndLength + 1 : 0;
        return RequestState::kIncomplete;
    }
    // Once found, the stored position is the blank line itself, so later calls on the same request
    // find it at once.
    if (searchedUpTo) *searchedUpTo = blankLine;
    const size_t bodyStart = blankLine + kHeaderEndLength;
    static constexpr const char* kContentLength = "Content-Length: ";
    const size_t at = FindNoCase(data, blankLine, kContentLength);
    if (at == blankLine) return RequestState::kIncomplete;  // no length: never complete
    size_t tokenStart = at + std::strlen(kContentLength);
    size_t tokenEnd = tokenStart;
    // The number ends at a blank, a comma, a CR or the end of the header block.
    while (tokenEnd < blankLine && data[tokenEnd] != ' ' && data[tokenEnd] != ',' && data[tokenEnd] != '\r')
        ++tokenEnd;
    const long long bodyLength = ParseDecimal(data + tokenStart, tokenEnd - tokenStart);
    // Compares against what is left of the limit after the headers, so nothing can overflow. For
    // example, with bodyStart 200, a Content-Length of 1048500 exceeds 1048376 and is refused at
    // once.
    if (bodyLength > 0 && static_cast<unsigned long long>(bodyLength) > kMaxWebRequestBytes - bodyStart)
        return RequestState::kTooLarge;
    // A zero, negative or non-numeric length needs no body. Otherwise, with bodyStart 120 and
    // Content-Length 30, the request is complete once length reaches 150.
    if (bodyLength <= 0 || length - bodyStart >= static_cast<size_t>(bodyLength))
        return RequestState::kComplete;
    return RequestState::kIncomplete;
}

size_t DecodeFormText(char* text) {
    if (!text) return 0;
    // "+" is turned into a blank before percent-decoding, so "%2B" still yields a literal "+"
    // rather than a blank.
    PlusToSpace(text);
    UrlDecode(text);
    return std::strlen(text);
}

std::string DecodeFormText(std::string_view raw) {
    // Copying stops at the first NUL in raw. The resize afterwards is needed because decoding
    // shortens the text in place without changing the string's size.
    std::string text(raw.data(), strnlen(raw.data(), raw.size()));
    DecodeFormText(text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

int DecodeRequestType(char* request, size_t length, char** target, char** cookie,
                      std::unique_ptr<char[]>* query) {
    if (!request) return kHttpUnsupported;
    size_t pos = 0;
    while (pos < length && request[pos] == ' ') ++pos;
    int method = kHttpUnsupported;
    size_t methodLength = 0;
    if (StartsNoCase(request + pos, length - pos, "GET")) {
        method = kHttpGet;
        methodLength = 3;
    } else if (StartsNoCase(request + pos, length - pos, "HEAD")) {
        method = kHttpHead;
        methodLength = 4;
    } else if (StartsNoCase(request + pos, length - pos, "POST")) {
        method = kHttpPost;
        methodLength = 4;
    } else {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "DecodeRequestType", "s", kUnsupportedMethod);
        return kHttpUnsupported;
    }
    pos += methodLength;
    while (pos < length && request[pos] == ' ') ++pos;
    char* requestTarget = request + pos;

    // The target (and the query after its first "?") ends at " HTTP/"; the header lines follow it.
    char* queryStart = nullptr;
    size_t headerStart = length;
    static constexpr const char* kVersionMark = " HTTP/";
    // The first raw "?" ends the target, and the scan goes on so the query also ends at " HTTP/".
    // Without " HTTP/", headerStart stays at length and no header is read. For example, "GET
    // /a%3Fb?x=1 HTTP/1.1" gives the target "/a?b" and the query "x=1".
    for (size_t i = pos; i < length; ++i) {
        if (!queryStart && request[i] == '?') {
            request[i] = '\0';
            queryStart = request + i + 1;
        } else if (request[i] == ' ' && StartsNoCase(request + i, length - i, kVersionMark)) {
            request[i] = '\0';
            headerStart = i + std::strlen(kVersionMark);
            break;
        }
    }

    // The target is decoded once it is cut from the query, so an encoded "?" stays in it.
    DecodeFormText(requestTarget);

    // An absolute address keeps its path: from "/images" on, else from its last "/".
    if (StartsNoCase(requestTarget, std::strlen(requestTarget), "http://") ||
        StartsNoCase(requestTarget, std::strlen(requestTarget), "//")) {
        int images = FindTextOffset(requestTarget, "/images");
        if (images >= 0) {
            requestTarget += images;
        } else if (char* slash = std::strrchr(requestTarget, '/')) {
            requestTarget = slash;
        }
    }
    if (target) *target = requestTarget;

    std::unique_ptr<char[]> queryCopy;
    if (queryStart) {
        const size_t queryLength = std::strlen(queryStart);
        queryCopy = ZeroedText(queryLength + kQuerySlack);
        if (queryCopy) std::memcpy(queryCopy.get(), queryStart, queryLength);
    }

    // The header lines, up to the blank line that ends them.
    char* cookieValue = nullptr;
    long long bodyLength = 0;
    size_t bodyStart = length;
    static constexpr const char* kCookie = "Cookie:";
    static constexpr const char* kContentLength = "Content-Length:";
    bool lengthSeen = false;
    // headerStart lies past " HTTP/", so request[i - 1] below is always inside the buffer.
    for (size_t i = headerStart; i < length; ++i) {
        if (StartsNoCase(request + i, length - i, kHeaderEnd)) {
            bodyStart = i + kHeaderEndLength;
            break;
        }
        // A header is named at the start of its line only: the same words inside another header's value
        // (a Referer that another site's page chose) are that value's text.
        if (request[i - 1] != '\n') continue;
        // A later Cookie line replaces an earlier one, whereas only the first Content-Length line
        // counts.
        if (StartsNoCase(request + i, length - i, kCookie)) {
            size_t v = i + std::strlen(kCookie);
            while (v < length && request[v] == ' ') ++v;
            cookieValue = request + v;
        } else if (!lengthSeen && StartsNoCase(request + i, length - i, kContentLength)) {
            // The first, as the completeness of the request was judged by.
            lengthSeen = true;
            size_t v = i + std::strlen(kContentLength);
            while (v < length && request[v] == ' ') ++v;
            size_t end = v + FindExact(request + v, length - v, "\r\n", 2);
            bodyLength = ParseDecimal(request + v, end - v);
        }
    }

    // Takes only the body bytes actually present. For example, with Content-Length 50 and 20 bytes
    // after the blank line, 20 bytes are copied.
    if (method == kHttpPost && bodyLength > 0 && bodyStart < length) {
        const size_t available = length - bodyStart;
        const size_t take = static_cast<unsigned long long>(bodyLength) < available
                                ? static_cast<size_t>(bodyLength)
                                : available;
        if (!queryStart) {
            queryCopy = ZeroedText(take + kQuerySlack);
            if (queryCopy) std::memcpy(queryCopy.get(), request + bodyStart, take);
        } else if (queryCopy) {
            const size_t queryLength = std::strlen(queryCopy.get());
            // For the query "a=1" and the body "b=2", the copy becomes "a=1?&b=2". GetFormValue
            // then drops the "?" that ends the raw value "1?".
            const char* joint = std::strchr(queryCopy.get(), '?') ? "&" : "?&";
            const size_t jointLength = std::strlen(joint);
            auto extended = ZeroedText(queryLength + jointLength + take + kQuerySlack);
            if (extended) {
                std::memcpy(extended.get(), queryCopy.get(), queryLength);
                std::memcpy(extended.get() + queryLength, joint, jointLength);
                std::memcpy(extended.get() + queryLength + jointLength, request + bodyStart, take);
            }
            queryCopy = std::move(extended);
        }
    }
    // When no copy exists (no query, no usable body, or a failed allocation), *query keeps what
    // the caller gave it.
    if (query && queryCopy) *query = std::move(queryCopy);

    if (cookieValue) {
        const size_t offset = static_cast<size_t>(cookieValue - request);
        // The cookie value is cut at its line end first, so FindSessionCookie's search and its ";"
        // cut stay within the Cookie header.
        const size_t lineEnd = offset + FindExact(cookieValue, length - offset, "\r\n", 2);
        if (lineEnd < length) request[lineEnd] = '\0';
        FindSessionCookie(&cookieValue, kSessionCookieName);
        if (cookie) *cookie = cookieValue;
    }
    return method;
}

std::optional<std::string> GetFormValue(const char* text, size_t textLength, const char* name) {
    if (!text || !name) return std::nullopt;
    // The wanted name is cut to kMaxFormNameLength characters. Matching compares the decoded
    // name's tail, so "hPassword=a%26b" asked for as "password" yields "a&b".
    const std::string wanted(name, std::min(std::strlen(name), kMaxFormNameLength));
    std::optional<std::string> found;
    ForEachFormPair(text, textLength, [&](std::string_view rawName, std::string_view rawValue) {
        const std::string decodedName = DecodeFormText(rawName);
        if (decodedName.size() < wanted.size() ||
            !StartsNoCase(decodedName.data() + decodedName.size() - wanted.size(), wanted.size(),
                          wanted.c_str(), wanted.size())) {
            return false;
        }
        if (!rawValue.empty() && rawValue.back() == '?') rawValue.remove_suffix(1);
        found = DecodeFormText(rawValue);
        return true;
    });
    return found;
}

std::unique_ptr<char[]> RemoveHTTPHeader(const char* text, size_t textLength, const char* name) {
    // The output is never longer than the input, so textLength plus the zeroed slack keeps it
    // NUL-terminated. A null text gives an empty result.
    std::unique_ptr<char[]> result = ZeroedText(textLength + kQuerySlack);
    if (!result) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "RemoveHTTPHeader", "s", kNoMemoryToRemove);
        return nullptr;
    }
    if (!text) return result;
    const std::string plain = std::string(name ? name : "") + "=";
    const std::string withAmpersand = "&" + plain;
    char* out = result.get();
    size_t i = 0;
    bool found = false;
    bool ampersandForm = false;
    while (i < textLength && text[i] != '\0') {
        // At each position "&name=" is tried before "name=", so the joining "&" is consumed
        // together with the pair.
        if (StartsNoCase(text + i, textLength - i, withAmpersand.c_str(), withAmpersand.size())) {
            found = ampersandForm = true;
            break;
        }
        if (StartsNoCase(text + i, textLength - i, plain.c_str(), plain.size())) {
            found = true;
            break;
        }
        *out++ = text[i++];
    }
    if (found) {
        // Skips the pair and its trailing "&", then puts back one "&" only when more text follows.
        // For example, removing b from "a=1&b=2&c=3" gives "a=1&c=3", removing a gives "b=2&c=3",
        // and removing c gives "a=1&b=2".
        size_t j = i + (ampersandForm ? 1 : 0);
        while (j < textLength && text[j] != '\0' && text[j] != '&') ++j;
        if (j < textLength && text[j] == '&') ++j;
        if (ampersandForm && j < textLength && text[j] != '\0') *out++ = '&';
        i = j;
        while (i < textLength && text[i] != '\0') *out++ = text[i++];
    }
    return result;
}

int FindSessionCookie(char** cookie, const char* name) {
    // A missing cookie counts as success (1), while a missing name counts as not found (0).
    if (!cookie || !*cookie) return 1;
    if (!name) return 0;
    const int at = FindTextOffset(*cookie, name);
    if (at < 0) return 0;
    *cookie += at;
    // Writes a NUL into the caller's cookie text, so the text after the ";" is no longer reachable
    // through it.
    if (char* semicolon = std::strchr(*cookie, ';')) *semicolon = '\0';
    return 1;
}

void FormatHTTPDate(char* buffer, size_t bufferSize) {
    // Weekday and month values outside the tables fall back to the first entry, so the lookups
    // never index out of range. snprintf truncates to bufferSize; kHttpDateSize leaves room for
    // the whole date.
    if (!buffer || bufferSize == 0) return;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const platform::LocalTime now = platform::NowUtc();
    const char* day = (now.weekday >= 0 && now.weekday < 7) ? kDays[now.weekday] : kDays[0];
    const char* month = (now.month >= 1 && now.month <= 12) ? kMonths[now.month - 1] : kMonths[0];
    std::snprintf(buffer, bufferSize, "%s, %02d %s %04d %02d:%02d:%02d GMT", day, now.day, month, now.year,
                  now.hour, now.minute, now.second);
}
