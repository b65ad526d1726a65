// Decoding of one HTTP request as the web worker received it: whether it is complete, the method, target,
// query and session cookie, form parameters with the decoding of "+" and "%XX", and the date text of
// reply headers. Nothing here keeps state; the work is done in the caller's buffers, some of it in place.
// Every function takes outside text and stays within the length it is given.
//
// The request is split at its raw separators before anything is decoded: the target at the raw "?", a
// query or form text at the raw "&" and "=". Only then are the target and each parameter's name and
// value decoded, so an encoded "&", "=" or "?" ("%26", "%3D", "%3F") stays part of its value.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// searchedUpTo (when given) keeps, between calls on the same growing data, how far the end of a POST's
// header block has been looked for, so that a request that arrives in many pieces is not searched from its
// start again for each.
RequestState CheckRequestComplete(const char* data, size_t length, int (*consoleComplete)(const char* text),
                                  size_t* searchedUpTo = nullptr);

// In place: every "+" becomes a blank, then every "%" with two hexadecimal digits the character they
// encode (a "%" without them stays). For one piece that has already been split off: the target, a name,
// a value. Returns the length of the decoded text (up to its first NUL).
size_t DecodeFormText(char* text);
// The same for a piece of a longer text.
std::string DecodeFormText(std::string_view raw);

// Splits a request as received (text[0..length), NUL-terminated) in place and returns its method code.
// target: into the text, cut there at the raw "?" (or at " HTTP/"), then decoded in place. cookie: into
// the text at the session cookie (name, "=" and id), or at the start of the Cookie header's value when it
// holds no session cookie. query: a heap copy of the raw text after the first "?" in the target, with the
// raw body of a POST appended ("?&" before it, or "&" when the query holds a "?" already; the body alone
// when there is no query); its parameters are decoded as they are read (GetFormValue). Outputs that do
// not apply keep what the caller gave them. An unsupported method is logged and gives 0.
int DecodeRequestType(char* request, size_t length, char** target, char** cookie,
                      std::unique_ptr<char[]>* query);

// The longest parameter name that GetFormValue looks for; longer names are cut to it.
inline constexpr size_t kMaxFormNameLength = 98;

// The parameters of a raw query or form text (text[0..textLength), up to a NUL), in order: each pair runs
// to the next raw "&", its name to the pair's first raw "=" (a pair without one is skipped). f(name,
// value) gets the raw pieces and returns true to stop.
template <class F>
void ForEachFormPair(const char* text, size_t textLength, F f);

// The decoded value of the first parameter whose decoded name ends with name (letter case ignored, so
// that "Password" finds "hPassword"), from a raw query or form text (text[0..textLength), up to a NUL);
// a "?" that the POST joint left as the raw value's last character is not part of it. nullopt when no
// parameter has the name. The text is not changed.
std::optional<std::string> GetFormValue(const char* text, size_t textLength, const char* name);

// A new text without the first name=value pair of the given name (any case; "&name=" is looked for
// first, so the pairs around it stay separated by one "&"); the text is raw, so a value holding an
// encoded "&" goes whole. nullptr when memory is short (logged).
std::unique_ptr<char[]> RemoveHTTPHeader(const char* text, size_t textLength, const char* name);

// Moves *cookie to the first occurrence of name (any case) and cuts the text at the ";" after it: 1.
// Not found: 0, *cookie unchanged. *cookie nullptr: 1.
int FindSessionCookie(char** cookie, const char* name);

// Room for every date text of FormatHTTPDate.
inline constexpr size_t kHttpDateSize = 40;
// The current time in UTC as an HTTP date: "Mon, 05 Mar 2007 14:03:09 GMT".
void FormatHTTPDate(char* buffer, size_t bufferSize);

template <class F>
void ForEachFormPair(const char* text, size_t textLength, F f) {
    if (!text) return;
    std::string_view rest(text, strnlen(text, textLength));
    for (;;) {
        const size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        const size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (equals != std::string_view::npos && f(name, value)) return;
        if (end == std::string_view::npos) return;
        rest.remove_prefix(end + 1);
    }
}
