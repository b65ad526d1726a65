/*
 * Tests the alerting HTTP client against a loopback raw server. Each request goes through connect,
 * send and disconnect, and its bytes are compared with what the server received and with the copy
 * the client hands back. Request building is checked for header values that try to start new lines
 * and for its defaults and limits. Failures are checked for their error text and log lines, and
 * the status-line parser is run over a table of good and malformed replies.
 */
#include "service/alerting/http_client.h"

#include <cstring>
#include <memory>
#include <string>

#include "tests/service/alerting/alert_engine_peers.h"
#include "tests/support/testing.h"

namespace {

using aetest::RawHttpServer;

class HttpClientTest : public kvpxtest::HostTest {
  protected:
    // One request through the client to the server; the reply text, the error text, the result.
    int Send(RawHttpServer& server, int method, const char* target, const char* body, std::string& reply,
             std::string& error, int timeout = 5, const char* agent = nullptr) {
        KVIPHANDLE c = 0;
        EXPECT_EQ(kvHTTP_ConnectEx(&c, "127.0.0.1", server.port()), 1);
        char errorText[kHttpErrorTextSize] = "";
        char replyText[5000] = "";
        char* copy = nullptr;
        // The last argument receives the request text as the client sent it; the caller owns it.
        int r = kvHTTP_SendRequestWithTextReturn(c, method, "127.0.0.1", target, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, agent, nullptr, body, errorText, replyText,
                                                 sizeof replyText, timeout, &copy);
        // Freed with delete[] whatever happens below; when the client gives no copy, request keeps
        // the previous test step's text.
        std::unique_ptr<char[]> owned(copy);
        if (copy) request = copy;
        EXPECT_EQ(kvHTTP_DisconnectEx(&c), 1);
        reply = replyText;
        error = errorText;
        return r;
    }
    // The last request text the client reported, compared with what the server actually received.
    std::string request;
};

// The fixed header block the client writes, in this order, before Content-Length and Connection.
const char* const kHeaders =
    "Accept: */*\r\nAccept-Language: en-gb\r\nAccept-Encoding: gzip, deflate\r\nAccept-charset: utf-8\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Kolvane Pyxon Monitor)\r\nHost: 127.0.0.1\r\n"
    "Content-type: application/x-www-form-urlencoded\r\n";

TEST_F(HttpClientTest, GetAndPostRequestsArriveExactlyAndTheReplyIsReturned) {
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    std::string reply, error;
    ASSERT_EQ(Send(server, kHttpMethodGet, "/alert?a=1", nullptr, reply, error), 1);
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The expected bytes carry one more CR LF after the blank line that ends the headers.
    std::string get =
        std::string("GET /alert?a=1 HTTP/1.1\r\n") + kHeaders + "Connection: Keep-Alive\r\n\r\n\r\n";
    EXPECT_EQ(server.Request(0), get);
    EXPECT_EQ(request, get);

    // Content-Length 18 is the body's length: "&a=1&b=two%20words" is 18 characters, and four CR
    // LF follow it.
    ASSERT_EQ(Send(server, kHttpMethodPost, "/post", "&a=1&b=two%20words", reply, error), 1);
    EXPECT_EQ(server.Request(1), std::string("POST /post HTTP/1.1\r\n") + kHeaders +
                                     "Content-Length: 18\r\nConnection: Keep-Alive\r\n\r\n&a=1&b=two%20words"
                                     "\r\n\r\n\r\n\r\n");
    // A null body still gets "Content-Length: 0" and the same trailing CR LF run.
    ASSERT_EQ(Send(server, kHttpMethodPost, "/post", nullptr, reply, error), 1);
    EXPECT_EQ(server.Request(2), std::string("POST /post HTTP/1.1\r\n") + kHeaders +
                                     "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n\r\n\r\n\r\n\r\n");
    ASSERT_EQ(Send(server, kHttpMethodHead, "/h", nullptr, reply, error), 1);
    // For HEAD only the request line is checked.
    EXPECT_EQ(server.Request(3).rfind("HEAD /h HTTP/1.1\r\n", 0), 0u);
}

TEST_F(HttpClientTest, HeaderValuesCannotAddLinesAndDefaultsAndLimitsHold) {
    // Host, target and connection each carry a CR LF followed by an extra header, and the agent is
    // 300 characters long.
    std::string r = BuildHttpRequestText(kHttpMethodGet, "h\r\nX-Injected: 1", "/a\r\nX-Evil: 2",
                                         "text/plain", "", nullptr, nullptr, "close\r\nX-More: 3",
                                         std::string(300, 'a').c_str(), "HTTP/1.0", nullptr);
    EXPECT_EQ(r.find("\r\nX-"), std::string::npos) << r;
    // The CR LF is removed, not the text after it, so the injected text stays joined to the
    // target.
    EXPECT_NE(r.find("GET /aX-Evil: 2 HTTP/1.0\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(r.find("Accept-Language: en-gb\r\n"), std::string::npos);
    // The 300-character agent comes out cut to 259 characters.
    EXPECT_NE(r.find("User-Agent: " + std::string(259, 'a') + "\r\n"), std::string::npos);
    // Method 0 builds no request at all.
    EXPECT_EQ(BuildHttpRequestText(0, "h", "/", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              "");
}

TEST_F(HttpClientTest, FailuresSayWhy) {
    RawHttpServer silent("", true);
    std::string reply, error;
    // An empty target fails before anything is sent.
    EXPECT_EQ(Send(silent, kHttpMethodGet, "", nullptr, reply, error), 0);
    EXPECT_EQ(error, "Unable to retrieve HTML Page. No URL was specified");
    // A time-out of 0 takes only what has already arrived: the silent server's nothing.
    EXPECT_EQ(Send(silent, kHttpMethodGet, "/x", nullptr, reply, error, 0), 0);
    EXPECT_EQ(error, "Unable to retrieve HTTP response due to error -11");
    EXPECT_EQ(reply, "");

    // Disconnecting a handle of 0 fails and is logged, as the last check below reads back.
    KVIPHANDLE none = 0;
    EXPECT_EQ(kvHTTP_DisconnectEx(&none), 0);
    // A free port has no listener, so the connect fails with its error logged.
    int closedPort = kvpxtest::FreeLoopbackPort();
    KVIPHANDLE c = 0;
    EXPECT_EQ(kvHTTP_ConnectEx(&c, "127.0.0.1", closedPort), 0);
    std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_NE(
        log.find(
            "kvHTTP kvHTTP_ConnectEx: Unable to connect to the HTTP server as a connection to the target "
            "server 127.0.0.1 could not be established. Error -6"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Unable to disconnect. No HTTP connection specified"), std::string::npos);
}

TEST_F(HttpClientTest, ALongReplyIsCutToOneChunk) {
    RawHttpServer server("HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'x'));
    std::string reply, error;
    ASSERT_EQ(Send(server, kHttpMethodGet, "/", nullptr, reply, error), 1);
    // The 3000-byte body is cut so that the reply stays at most 999 bytes, though the buffer holds
    // 5000, and the reply still starts with the status line.
    EXPECT_LE(reply.size(), 999u);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(HttpStatusLine, CodesAndReasons) {
    struct Case {
        const char* reply;
        int result;
        int code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 1, 200, "OK"},
        {"HTTP/1.0 404 Not Found\r\n", 1, 404, "Not Found"},
        {"HTTP/1.0 200\r\n", 1, 200, ""},                   // no reason text
        {"HTTP/1.1\r\nServer: a 500 b\r\n", 0, 0, ""},      // no blank in the first line
        {"HTTP/1.1 12345678901234567890 x\r\n", 0, 0, ""},  // 20 characters
        {"HTTP/1.1 abc x\r\n", 0, 0, ""},
        {"HTTP/1.1 0 zero\r\n", 0, 0, "zero"},
        {"", 0, 0, ""},
    };
    // Code and reason are compared only for result 1; "0 zero" returns 0, so its reason is never
    // checked.
    for (const Case& c : cases) {
        int code = -1;
        char reason[32] = "?";
        int r = kvHTTP_ParseStatusLine(c.reply, &code, reason, sizeof reason);
        EXPECT_EQ(r, c.result) << c.reply;
        if (c.result == 1) {
            EXPECT_EQ(code, c.code) << c.reply;
            EXPECT_STREQ(reason, c.reason) << c.reply;
        }
    }
    int code = 0;
    // A null reply fails even with no reason buffer.
    EXPECT_EQ(kvHTTP_ParseStatusLine(nullptr, &code, nullptr, 0), 0);
}

}  // namespace
