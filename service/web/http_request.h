// Decoding of one HTTP request as the web worker received it: whether it is complete, the in-place
// decoding of "+" and "%XX", the method, target, query and session cookie, form parameters, and the date
// text of reply headers. Nothing here keeps state; the work is done in the caller's buffers, some of it
// in place. Every function takes outside text and stays within the length it is given.
#pragma once

#include <cstddef>
#include <memory>

// Method codes of DecodeRequestType.
enum HttpMethod {
    kHttpUnsupported = 0,
    kHttpHead = 1,
    kHttpGet = 2,
    kHttpPost = 3,
};

// The session cookie of the web pages.
inline constexpr const char* kSessionCookieName = "ckKolvaneUlvarSession";

// The most bytes the web server takes as one request (request line, headers and body together). A
// request that grows beyond it, or whose Content-Length says it will, is refused, so a client cannot make
// a worker hold unbounded memory.
inline constexpr size_t kMaxWebRequestBytes = 1024 * 1024;
// The most bytes one receive of the worker asks for.
inline constexpr int kWebReceiveChunkBytes = 99999;

// Where the received bytes stand.
enum class RequestState {
    kIncomplete,  // wait for more (a request that never completes ends at the receive time-out)
    kComplete,
    kTooLarge,  // beyond kMaxWebRequestBytes, now or by its Content-Length
};

// Tells from the bytes received so far (data[0..length), NULs allowed, data[length] a NUL) whether the
// request is complete.
// Looked at only from 5 bytes on, by the first characters in any case: "CSL" asks consoleComplete (the
// console message's own length field; none: never complete); "GET" and "HEAD" are complete when the data
// ends with CR LF CR LF; "POST" when its header block holds "Content-Length: ", has ended with CR LF CR LF
// and at least that many bytes follow; anything else never completes.
RequestState CheckRequestComplete(const char* data, size_t length, int (*consoleComplete)(const char* text));

// In place: every "+" becomes a blank, then every "%" with two hexadecimal digits the character they
// encode. Decoding comes before the request is split, so an encoded "&", "=" or "?" acts as a separator.
// Returns the length of the decoded text (up to its first NUL).
size_t DecodeRequestText(char* text);

// Splits a decoded request (text[0..length), NUL-terminated) in place and returns its method code.
// target: into the text, cut there. cookie: into the text at the session cookie (name, "=" and id), or at
// the start of the Cookie header's value when it holds no session cookie. query: a heap copy of the text
// after "?" in the target, with the body of a POST appended ("?&" before it, or "&" when the query holds a
// "?" already; the body alone when there is no query). Outputs that do not apply keep what the caller
// gave them. An unsupported method is logged and gives 0.
int DecodeRequestType(char* request, size_t length, char** target, char** cookie,
                      std::unique_ptr<char[]>* query);

// The longest parameter name that GetFormValue looks for; longer names are cut to it.
inline constexpr size_t kMaxFormNameLength = 98;

// Finds "name=" (any case) in text[0..textLength), the first position that matches, even inside another
// parameter's name or value. Found: *value points at the value, which is cut in place at the next "&"
// (a "?" as its last character is cut off too), and *valueLength (when wanted) is its length. Not found:
// *value stays as it was and *valueLength is 0. Always 1. Later searches still find the parameters behind
// an earlier cut.
int GetFormValue(char* text, size_t textLength, const char* name, char** value, size_t* valueLength);

// A new text without the first name=value pair of the given name (any case; "&name=" is looked for
// first, so the pairs around it stay separated by one "&"). nullptr when memory is short (logged).
std::unique_ptr<char[]> RemoveHTTPHeader(const char* text, size_t textLength, const char* name);

// Moves *cookie to the first occurrence of name (any case) and cuts the text at the ";" after it: 1.
// Not found: 0, *cookie unchanged. *cookie nullptr: 1.
int FindSessionCookie(char** cookie, const char* name);

// Room for every date text of FormatHTTPDate.
inline constexpr size_t kHttpDateSize = 40;
// The current time in UTC as an HTTP date: "Mon, 05 Mar 2007 14:03:09 GMT".
void FormatHTTPDate(char* buffer, size_t bufferSize);
