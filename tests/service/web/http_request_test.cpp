// The request decoder on its own: completeness of what has arrived, the split into method, target, query
// and cookie, form parameters, the removal of a parameter and the date of reply headers.
#include "service/web/http_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/testing.h"

namespace {

struct Decoded {
    int method = -1;
    std::string target = "<none>";
    std::string query = "<none>";
    std::string cookie = "<none>";
};

// Splits the request as the dispatch does.
Decoded Decode(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const size_t length = text.size();
    char* target = nullptr;
    char* cookie = nullptr;
    std::unique_ptr<char[]> query;
    Decoded d;
    d.method = DecodeRequestType(buffer.data(), length, &target, &cookie, &query);
    if (target) d.target = target;
    if (query) d.query = query.get();
    if (cookie) d.cookie = cookie;
    return d;
}

struct DecodeCase {
    const char* request;
    int method;
    const char* target;
    const char* query;
    const char* cookie;
};

// Short names for the test list.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << "method " << c.method << " target " << c.target;
}

class DecodeRequestTypeTest : public kvpxtest::HostTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeRequestTypeTest, SplitsTheRequest) {
    const DecodeCase& c = GetParam();
    Decoded d = Decode(c.request);
    EXPECT_EQ(d.method, c.method);
    EXPECT_EQ(d.target, c.target);
    EXPECT_EQ(d.query, c.query);
    EXPECT_EQ(d.cookie, c.cookie);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeRequestTypeTest,
    ::testing::Values(
        DecodeCase{"GET /UlvarStatus.kvp?AutoRefresh=On HTTP/1.0\r\n\r\n", kHttpGet, "/UlvarStatus.kvp",
                   "AutoRefresh=On", "<none>"},
        DecodeCase{"GET http://server/images/Line1.jpg HTTP/1.0\r\n\r\n", kHttpGet, "/images/Line1.jpg",
                   "<none>", "<none>"},
        DecodeCase{"GET http://server/PXHome.htm HTTP/1.0\r\n\r\n", kHttpGet, "/PXHome.htm", "<none>",
                   "<none>"},
        DecodeCase{"get //server/IMAGES/a.gif http/1.0\r\n\r\n", kHttpGet, "/IMAGES/a.gif", "<none>",
                   "<none>"},
        DecodeCase{"POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 15\r\n\r\nhTriggerAlert=1", kHttpPost,
                   "/PXConfigCheck.kvp", "hTriggerAlert=1", "<none>"},
        DecodeCase{"POST /PXConfigCheck.kvp?x=1 HTTP/1.0\r\nContent-Length: 15\r\n\r\nhTriggerAlert=1",
                   kHttpPost, "/PXConfigCheck.kvp", "x=1?&hTriggerAlert=1", "<none>"},
        // A query that holds a "?" of its own gets only "&" before the body.
        DecodeCase{"POST /a?b?c HTTP/1.0\r\nContent-Length: 3\r\n\r\nd=1", kHttpPost, "/a", "b?c&d=1",
                   "<none>"},
        // The body is cut at its length, and at the end of what arrived.
        DecodeCase{"POST / HTTP/1.0\r\ncontent-length:   3\r\n\r\nabcdef", kHttpPost, "/", "abc", "<none>"},
        DecodeCase{"POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nab", kHttpPost, "/", "ab", "<none>"},
        // A GET keeps no body; a POST without a length has none.
        DecodeCase{"GET / HTTP/1.0\r\nContent-Length: 2\r\n\r\nab", kHttpGet, "/", "<none>", "<none>"},
        DecodeCase{"POST /p HTTP/1.0\r\n\r\nab", kHttpPost, "/p", "<none>", "<none>"},
        DecodeCase{"GET / HTTP/1.0\r\nCookie: a=b; ckKolvaneUlvarSession=1234; c=d\r\nHost: x\r\n\r\n",
                   kHttpGet, "/", "<none>", "ckKolvaneUlvarSession=1234"},
        DecodeCase{"GET / HTTP/1.0\r\nCOOKIE:   a=b; c=d\r\n\r\n", kHttpGet, "/", "<none>", "a=b; c=d"},
        // A header is named at the start of its line: the words inside another header's value (a Referer
        // that another site's page chose, a Cookie it named there) are that value's text.
        DecodeCase{"GET / HTTP/1.0\r\nReferer: http://x/?Cookie:ckKolvaneUlvarSession=AB12\r\n\r\n", kHttpGet,
                   "/", "<none>", "<none>"},
        DecodeCase{"GET / HTTP/1.0\r\nReferer: http://x/?Cookie:ckKolvaneUlvarSession=AB12\r\n"
                   "Cookie: ckKolvaneUlvarSession=CD34\r\n\r\n",
                   kHttpGet, "/", "<none>", "ckKolvaneUlvarSession=CD34"},
        DecodeCase{"GET / HTTP/1.0\r\nCookie: ckKolvaneUlvarSession=CD34\r\n"
                   "Referer: http://x/?Cookie:ckKolvaneUlvarSession=AB12\r\n\r\n",
                   kHttpGet, "/", "<none>", "ckKolvaneUlvarSession=CD34"},
        DecodeCase{"POST / HTTP/1.0\r\nContent-Length: 3\r\nReferer: http://x/?Content-Length:9\r\n\r\n"
                   "abcdefghi",
                   kHttpPost, "/", "abc", "<none>"},
        DecodeCase{"  HEAD   /x HTTP/1.0\r\n\r\n", kHttpHead, "/x", "<none>", "<none>"},
        // Without " HTTP/" the rest of the text stays in the target or the query.
        DecodeCase{"GET /a?b", kHttpGet, "/a", "b", "<none>"},
        // Splitting comes first: the target is cut at the raw "?" and then decoded (an encoded "?" is part
        // of it, "+" a blank); the query stays raw, its values decoded as they are read.
        DecodeCase{"GET /x%3Fy+z?a=50%25&b=x+y%26c%3D1 HTTP/1.0\r\n\r\n", kHttpGet, "/x?y z",
                   "a=50%25&b=x+y%26c%3D1", "<none>"},
        DecodeCase{"GET /images/My%20Logo.gif?v=1 HTTP/1.0\r\n\r\n", kHttpGet, "/images/My Logo.gif", "v=1",
                   "<none>"},
        DecodeCase{
            "POST /PXRExec.kvp?s=1 HTTP/1.0\r\nContent-Length: 29\r\n\r\nhCommands=a+%26%26+b+2%3E%261",
            kHttpPost, "/PXRExec.kvp", "s=1?&hCommands=a+%26%26+b+2%3E%261", "<none>"},
        DecodeCase{"PUT / HTTP/1.0\r\n\r\n", kHttpUnsupported, "<none>", "<none>", "<none>"},
        DecodeCase{"", kHttpUnsupported, "<none>", "<none>", "<none>"}));

TEST_F(DecodeRequestTypeTest, UnsupportedMethodIsLoggedAndOutputsKeepTheirValues) {
    char request[] = "OPTIONS / HTTP/1.0\r\n\r\n";
    char preset[] = "preset";
    char* target = preset;
    char* cookie = preset;
    std::unique_ptr<char[]> query;
    EXPECT_EQ(DecodeRequestType(request, std::strlen(request), &target, &cookie, &query), kHttpUnsupported);
    EXPECT_EQ(target, preset);
    EXPECT_EQ(cookie, preset);
    EXPECT_EQ(query, nullptr);
    EXPECT_NE(
        kvpxtest::ReadFile(root / "logs/KVNPX.LOG")
            .find("kvPXSharedHTML DecodeRequestType: The inbound HTTP request type is not supported by this "
                  "version of the Web Server"),
        std::string::npos);
}

// GetFormValue over the text: the value found, or "<none>".
std::string FormValue(const std::string& text, const char* name, size_t length = std::string::npos) {
    const std::optional<std::string> value =
        GetFormValue(text.data(), length == std::string::npos ? text.size() : length, name);
    return value ? *value : "<none>";
}

TEST(GetFormValueTest, SplitsAtRawSeparatorsThenDecodesEachValue) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        // A match may start inside a longer name; names ignore letter case; the first match wins.
        {"hPassword=x", "Password", "x"},
        {"a=1&B=two&c=3", "b", "two"},
        {"a=1&B=two&c=3", "c", "3"},
        {"a=1&B=two&c=3", "d", "<none>"},
        {"x=1&x=2", "x", "1"},
        // A "?" that the POST joint left at the end of a raw value is not part of it; an encoded one is.
        {"x=1?&hTriggerAlert=1", "x", "1"},
        {"x=1?&hTriggerAlert=1", "hTriggerAlert", "1"},
        {"x=why%3F&y=2", "x", "why?"},
        {"empty=&b=1", "empty", ""},
        {"flag&b=1", "flag", "<none>"},
        // Encoded separators stay in their value: a command, a password, a document name.
        {"hCommands=touch+%2Ftmp%2Fx+%26%26+echo+SECOND&RunBtn=Run", "hCommands",
         "touch /tmp/x && echo SECOND"},
        {"hCommands=echo+err+1%3E%262&hTimeout=0", "hCommands", "echo err 1>&2"},
        {"btnLogon=Login&hPassword=p%26ss%3Dword%3F&next=1", "hPassword", "p&ss=word?"},
        {"Document=Invoices%26Bills.pdf&JobId=4", "Document", "Invoices&Bills.pdf"},
        // ... and cannot pose as a parameter of their own.
        {"hCommands=x%26hPassword%3Dforged&hPassword=real", "hPassword", "real"},
        {"a=%26b%3D2", "b", "<none>"},
        // A raw "=" in a value belongs to the value; an encoded name is decoded before it is compared.
        {"q=a=b&c=1", "q", "a=b"},
        {"h%50assword=x", "hPassword", "x"},
        {"n=50%25+off%", "n", "50% off%"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormValue(c.text, c.name), c.value) << c.text << " / " << c.name;

    // The search stays within the given length and ends at a NUL.
    EXPECT_EQ(FormValue("a=1&b=2", "b", 3), "<none>");
    EXPECT_EQ(FormValue(std::string("a=1\0b=2", 7), "b"), "<none>");
    EXPECT_EQ(GetFormValue(nullptr, 5, "a"), std::nullopt);

    // Names are looked for with at most 98 characters.
    EXPECT_EQ(FormValue(std::string(98, 'n') + "=v", std::string(120, 'n').c_str()), "v");
}

TEST(RemoveHTTPHeaderTest, RemovesTheFirstPairOfTheName) {
    struct Case {
        const char* text;
        size_t length;  // 0: the whole text
        const char* expected;
    };
    const Case cases[] = {
        {"a=1&hPassword=x&b=2", 0, "a=1&b=2"},
        {"hPassword=x&b=2", 0, "b=2"},
        {"a=1&hPassword=x", 0, "a=1"},
        {"a=1&HPASSWORD=x&b=2&hPassword=y", 0, "a=1&b=2&hPassword=y"},
        {"a=1&b=2", 0, "a=1&b=2"},
        {"hPassword=", 0, ""},
        // The text is raw: a password holding an encoded "&" goes whole.
        {"a=1&hPassword=p%26b%3D2&c=3", 0, "a=1&c=3"},
        // The pair must lie within the given length to be found.
        {"a=1&hPassword=x&b=2", 9, "a=1&hPass"},
        {"a=1&hPassword=x&b=2", 15, "a=1"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        size_t length = c.length ? c.length : std::strlen(c.text);
        auto result = RemoveHTTPHeader(c.text, length, "hPassword");
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), c.expected) << c.text;
    }
}

TEST(FindSessionCookieTest, PositionsAndCutsOrLeavesThePointer) {
    char* none = nullptr;
    EXPECT_EQ(FindSessionCookie(&none, kSessionCookieName), 1);
    EXPECT_EQ(none, nullptr);

    char text[] = "a=b; CKKOLVANEULVARSESSION=77; c=d";
    char* cookie = text;
    EXPECT_EQ(FindSessionCookie(&cookie, kSessionCookieName), 1);
    EXPECT_STREQ(cookie, "CKKOLVANEULVARSESSION=77");

    char other[] = "a=b; c=d";
    cookie = other;
    EXPECT_EQ(FindSessionCookie(&cookie, kSessionCookieName), 0);
    EXPECT_EQ(cookie, other);
    EXPECT_STREQ(other, "a=b; c=d");
}

TEST(FormatHTTPDateTest, WritesTheDateOfRfc1123InUtc) {
    platform::ScopedFakeClock clock(1173103389000LL);  // 5 March 2007 14:03:09 UTC
    char date[kHttpDateSize];
    FormatHTTPDate(date, sizeof date);
    EXPECT_STREQ(date, "Mon, 05 Mar 2007 14:03:09 GMT");
    clock->SetUtcMillis(1704067199000LL);  // 31 December 2023 23:59:59 UTC
    FormatHTTPDate(date, sizeof date);
    EXPECT_STREQ(date, "Sun, 31 Dec 2023 23:59:59 GMT");
    char small[8];
    FormatHTTPDate(small, sizeof small);
    EXPECT_STREQ(small, "Sun, 31");
}

int ConsoleAlwaysComplete(const char*) {
    return 1;
}

TEST(CheckRequestCompleteTest, TellsCompleteFromIncompleteAndTooLarge) {
    struct Case {
        std::string data;
        bool consoleHook;
        RequestState expected;
    };
    const std::string big(kMaxWebRequestBytes + 1, 'A');
    const std::vector<Case> cases = {
        {"GET", false, RequestState::kIncomplete},
        {"\r\n\r\n", false, RequestState::kIncomplete},  // fewer than five bytes
        {"GET / HTTP/1.0\r\n", false, RequestState::kIncomplete},
        {"GET / HTTP/1.0\r\n\r\n", false, RequestState::kComplete},
        {"get / HTTP/1.0\r\nHost: x\r\n\r\n", false, RequestState::kComplete},
        {"HEAD / HTTP/1.0\r\n\r\n", false, RequestState::kComplete},
        // A GET is complete only when what has arrived ends with the blank line.
        {"GET / HTTP/1.0\r\n\r\nxy", false, RequestState::kIncomplete},
        {"POST / HTTP/1.0\r\n\r\nabc", false, RequestState::kIncomplete},  // no length: never complete
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\n", false, RequestState::kIncomplete},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcd", false, RequestState::kIncomplete},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde", false, RequestState::kComplete},
        {"post / HTTP/1.0\r\ncontent-LENGTH: 2, 7\r\n\r\nab", false, RequestState::kComplete},
        {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", false, RequestState::kComplete},
        {"POST / HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n", false, RequestState::kTooLarge},
        {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
         RequestState::kTooLarge},
        // The length of the header block counts against the bound too.
        {"POST / HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxWebRequestBytes) + "\r\n\r\n", false,
         RequestState::kTooLarge},
        // "Content-Length: " in the body does not make a request complete.
        {"POST / HTTP/1.0\r\n\r\nContent-Length: 0\r\n", false, RequestState::kIncomplete},
        {"CSL##16##5##1234", false, RequestState::kIncomplete},
        {"csl##16##5##1234", true, RequestState::kComplete},
        {"OPTIONS / HTTP/1.0\r\n\r\n", false, RequestState::kIncomplete},
        {big, false, RequestState::kTooLarge},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckRequestComplete(c.data.c_str(), c.data.size(),
                                       c.consoleHook ? ConsoleAlwaysComplete : nullptr),
                  c.expected)
            << c.data.substr(0, 60);
    }
}

}  // namespace
