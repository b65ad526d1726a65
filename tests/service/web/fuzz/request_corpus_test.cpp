// Hostile requests through every function of the request decoder: a fixed corpus of malformed, partial
// and oversized texts, and mutations of them made from tokens of the protocol by a fixed seed. Each input
// sits in a buffer of exactly its size (plus the NUL the worker adds), and the program is built with the
// address and undefined-behaviour sanitizers: a read or write beyond the input fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/web/http_request.h"
#include "tests/support/testing.h"

namespace {

// One input through the decoder, the way the worker and the dispatch use it.
void RunDecoder(const std::string& input) {
    const size_t n = input.size();

    // Completeness at every length the worker could have received (the NUL after the data, as it keeps).
    const size_t step = n > 4096 ? n / 64 : 1;
    // Lengths run from 0 up to n. Above 4096 bytes the step is n / 64. A 100011-byte input
    // therefore takes a step of 1562 and is cut at 65 lengths instead of 100012, which keeps the
    // large corpus entries quick.
    for (size_t length = 0; length <= n; length += step) {
        // Each prefix gets a fresh heap buffer of exactly length + 1 bytes. Reusing the full
        // buffer would leave readable data past the prefix, and the sanitizer would not see an
        // over-read.
        std::unique_ptr<char[]> prefix(new char[length + 1]);
        std::memcpy(prefix.get(), input.data(), length);
        prefix[length] = '\0';
        // No console hook is passed, so text that starts with "CSL##" goes down the path without a
        // hook. The result is not checked here; only the memory bounds are.
        CheckRequestComplete(prefix.get(), length, nullptr);
    }

    // The first pass decodes the form text in place before splitting, and the second splits the
    // raw text. This way both orders the callers use meet every input.
    for (bool decodeFirst : {true, false}) {
        std::unique_ptr<char[]> buffer(new char[n + 1]);
        std::memcpy(buffer.get(), input.data(), n);
        buffer[n] = '\0';
        // DecodeFormText rewrites the buffer in place and returns the new length. Decoding can
        // only shrink text, so a length above n means it wrote or counted past the data.
        size_t length = decodeFirst ? DecodeFormText(buffer.get()) : n;
        ASSERT_LE(length, n);
        char* target = nullptr;
        char* cookie = nullptr;
        std::unique_ptr<char[]> query;
        // target and cookie come back as pointers into buffer. query comes back as a separate
        // allocation owned by this frame, which is why only the first two are range-checked
        // against the buffer.
        const int method = DecodeRequestType(buffer.get(), length, &target, &cookie, &query);
        ASSERT_GE(method, kHttpUnsupported);
        ASSERT_LE(method, kHttpPost);
        const char* begin = buffer.get();
        // end is the NUL after the data. A pointer may rest on that NUL when a field is empty at
        // the end of the text, hence the less-or-equal checks.
        const char* end = buffer.get() + n;
        if (target) {
            ASSERT_GE(target, begin);
            ASSERT_LE(target, end);
        }
        if (cookie) {
            ASSERT_GE(cookie, begin);
            ASSERT_LE(cookie, end);
        }
        // Most hostile inputs yield no query, and the form functions are fed only a query the
        // decoder itself built.
        if (!query) continue;
        const size_t queryLength = std::strlen(query.get());
        // The allowed n + 2 covers the "?&" joint that a POST puts between a query and its body,
        // as in "x=1?&hTriggerAlert=1". That joint can make the query two bytes longer than the
        // request.
        ASSERT_LE(queryLength, n + 2);
        // The names cover a real form field, a one-letter name, the empty name, the session cookie
        // name and a name that appears in no token.
        for (const char* name : {"hPassword", "a", "", "ckKolvaneUlvarSession", "NoLines"}) {
            const std::optional<std::string> value = GetFormValue(query.get(), queryLength, name);
            if (value) {
                ASSERT_LE(value->size(), queryLength);
            }
            // RemoveHTTPHeader returns a new owned string. It must exist even when nothing was
            // removed, and it can be no longer than the query it came from.
            auto removed = RemoveHTTPHeader(query.get(), queryLength, name);
            ASSERT_NE(removed, nullptr);
            ASSERT_LE(std::strlen(removed.get()), queryLength);
        }
        // A 300-character name is past the 98 characters the lookup uses, so this call checks only
        // that the long name is cut without overrunning anything.
        const std::string longName(300, 'a');
        GetFormValue(query.get(), queryLength, longName.c_str());
    }

    // Form values and cookies straight over the raw text, NULs and all.
    std::unique_ptr<char[]> raw(new char[n + 1]);
    std::memcpy(raw.get(), input.data(), n);
    raw[n] = '\0';
    // The raw text is passed with its full length n, NULs included, so the search meets a NUL
    // before the length runs out.
    const std::optional<std::string> value = GetFormValue(raw.get(), n, "GET /");
    if (value) {
        ASSERT_LE(value->size(), n);
    }
    // FindSessionCookie moves the pointer in place when it finds the cookie. Wherever it ends, the
    // pointer must stay within the raw buffer, its NUL included.
    char* cookie = raw.get();
    FindSessionCookie(&cookie, kSessionCookieName);
    ASSERT_GE(cookie, raw.get());
    ASSERT_LE(cookie, raw.get() + n);
}

// Literals with embedded NULs are built with an explicit length, because the char-pointer
// constructor stops at the first NUL and would silently shorten those cases.
std::vector<std::string> FixedCorpus() {
    std::vector<std::string> corpus = {
        "",
        "G",
        "GET",
        "GET ",
        "GET ?",
        "GET ?? HTTP/",
        "GET  HTTP/1.0\r\n\r\n",
        " HTTP/",
        "    ",
        "%",
        "%%",
        "%0",
        "%4",
        "+%2",
        "GET /%",
        "GET /%00 HTTP/1.0\r\n\r\n",
        "%00GET / HTTP/1.0\r\n\r\n",
        "GET /a%3Fb%26c%3Dd HTTP/1.0\r\n\r\n",
        "GET http:// HTTP/1.0\r\n\r\n",
        "GET // HTTP/1.0\r\n\r\n",
        "GET http: HTTP/1.0\r\n\r\n",
        "GET http://x/IMAGES HTTP/1.0\r\n\r\n",
        "GET //images HTTP/1.0\r\n\r\n",
        "GET / HTTP/1.0\r\nCookie:",
        "GET / HTTP/1.0\r\nCookie:   ",
        "GET / HTTP/1.0\r\nCookie:\r\n\r\n",
        "GET / HTTP/1.0\r\nCookie: ckKolvaneUlvarSession",
        "GET / HTTP/1.0\r\nCookie: ;;;ckKolvaneUlvarSession=;\r\n\r\n",
        "GET / HTTP/1.0\r\nContent-Length:",
        "POST / HTTP/1.0\r\nContent-Length:",
        "POST / HTTP/1.0\r\nContent-Length: \r\n\r\n",
        "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\nabc",
        "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999999\r\n\r\nabc",
        "POST / HTTP/1.0\r\nContent-Length: 9223372036854775807\r\n\r\nabc",
        "POST / HTTP/1.0\r\nContent-Length: 18446744073709551616\r\n\r\nabc",
        "POST /?a?b?c HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyz",
        "POST /? HTTP/1.0\r\nContent-Length: 1\r\n\r\n?",
        "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n",
        "POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 1\r\n\r\nabc",
        "POST / HTTP/1.0\r\n\r\n\r\n\r\n",
        "\r\n\r\n",
        "\r\n\r\nGET / HTTP/1.0",
        "CSL##",
        "CSL##999999999999##",
        "HEAD",
        "POST",
        "POST /p.kvp HTTP/1.0\r\nContent-Length: 5\r\n\r\nhPassword=&hPassword&&==&",
        "GET /x?&&&===&&& HTTP/1.0\r\n\r\n",
        "GET /x?hPassword HTTP/1.0\r\n\r\n",
        "GET /x?=&=& HTTP/1.0\r\n\r\n",
        std::string("GET /\0\0\0 HTTP/1.0\r\n\r\n", 22),
        std::string("POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\na\0b\0", 42),
        std::string("POST /a?b HTTP/1.0\r\nCookie: x\0y\r\nContent-Length: 2\r\n\r\n\0\0", 55),
        "GET /" + std::string(100000, '?') + " HTTP/1.0\r\n\r\n",
        "GET /" + std::string(100000, '%') + " HTTP/1.0\r\n\r\n",
        "GET /?" + std::string(50000, '&') + " HTTP/1.0\r\n\r\n",
        "GET / HTTP/1.0\r\n" + std::string(50000, ' ') + "Cookie:" + std::string(50000, ' '),
        std::string(kMaxWebRequestBytes + 1, 'A'),
        "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxWebRequestBytes) + "\r\n\r\n" +
            std::string(4000, 'b'),
    };
    std::string allBytes;
    // All 256 byte values in order, NUL and 0xFF among them.
    for (int c = 0; c < 256; ++c) allBytes += char(c);
    corpus.push_back(allBytes);
    // The same 256 bytes are placed in both the target and a cookie header, so the split and the
    // cookie search each meet every byte value.
    corpus.push_back("GET /" + allBytes + " HTTP/1.0\r\nCookie: " + allBytes + "\r\n\r\n");
    return corpus;
}

TEST(RequestCorpusTest, FixedHostileInputsStayWithinTheirBuffers) {
    kvpxtest::TempHostRoot root;  // the decoder logs unsupported methods
    for (const auto& input : FixedCorpus()) {
        // Only the first 60 characters are traced, since the 100000-byte entries would flood the
        // failure message.
        SCOPED_TRACE(input.substr(0, 60));
        RunDecoder(input);
        // An ASSERT inside RunDecoder returns only from RunDecoder. Checking HasFatalFailure stops
        // the loop at the first failing input instead of piling up failures.
        if (HasFatalFailure()) return;
    }
}

TEST(RequestCorpusTest, MutationsOfProtocolTokensStayWithinTheirBuffers) {
    kvpxtest::TempHostRoot root;
    static const char* const kTokens[] = {
        "GET ",
        "POST ",
        "HEAD ",
        "get ",
        "CSL##",
        "/",
        "?",
        "&",
        "=",
        "%",
        "%2",
        "%41",
        "%25",
        "%00",
        "+",
        " ",
        " HTTP/1.0",
        " http/",
        "\r",
        "\n",
        "\r\n",
        "\r\n\r\n",
        "Cookie:",
        "Cookie: ",
        "Content-Length:",
        "Content-Length: ",
        "ckKolvaneUlvarSession",
        "ckKolvaneUlvarSession=",
        "http://",
        "//",
        "/images",
        ";",
        "-1",
        "99999999999999999999",
        "0",
        "5",
        "12",
        ",",
        "hPassword=",
        "\xff",
        "a",
        "..",
    };
    constexpr size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];
    // A fixed nonzero seed makes the 4000 inputs identical on every run. A xorshift state of zero
    // would stay zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // This is a 64-bit xorshift step with shifts of 13, 7 and 17. Each call advances the shared
    // state and returns the new state.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string input;
        // Each input gets 0 to 39 pieces. Zero pieces gives the empty input.
        const size_t tokens = next() % 40;
        for (size_t t = 0; t < tokens; ++t) {
            // About one pick in sixteen is a single random byte rather than a protocol token.
            if (next() % 16 == 0) {
                input += char(next() & 0xFF);  // a stray byte, NUL included
            } else {
                input += kTokens[next() % kTokenCount];
            }
        }
        // The index alone identifies a failing input, because the seed fixes the whole sequence.
        SCOPED_TRACE(i);
        RunDecoder(input);
        if (HasFatalFailure()) return;
    }
}

TEST(RequestCorpusTest, HostileLengthsGiveSoundResults) {
    kvpxtest::TempHostRoot root;
    // A length beyond what arrived takes only what arrived; a negative one takes nothing.
    struct Case {
        std::string request;
        const char* query;  // nullptr: none
    };
    const Case cases[] = {
        {"POST /p HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", "abc"},
        {"POST /p HTTP/1.0\r\nContent-Length: -5\r\n\r\nabc", nullptr},
        {"POST /p?q HTTP/1.0\r\nContent-Length: 3\r\n\r\n", "q"},
        {"GET / HTTP/1.0\r\nCookie:", nullptr},
    };
    for (const auto& c : cases) {
        // The buffer carries the trailing NUL the worker adds, but the length passed excludes it,
        // as in RunDecoder.
        std::vector<char> buffer(c.request.begin(), c.request.end());
        buffer.push_back('\0');
        char* target = nullptr;
        char* cookie = nullptr;
        std::unique_ptr<char[]> query;
        // Only the query is checked here. A Content-Length of 99999999999999999999999 still yields
        // "abc", the bytes that arrived, and -5 yields none.
        DecodeRequestType(buffer.data(), c.request.size(), &target, &cookie, &query);
        if (c.query) {
            ASSERT_NE(query, nullptr) << c.request;
            EXPECT_STREQ(query.get(), c.query);
        } else {
            EXPECT_EQ(query, nullptr) << c.request;
        }
    }
}

}  // namespace
