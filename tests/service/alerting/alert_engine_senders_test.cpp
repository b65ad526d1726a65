/*
 * Drives the three alert senders end to end. Each sender gets the path of a compiled alert file,
 * returns 1 when its alert went out and 0 otherwise, and reports through the context's trace and
 * progress callbacks. The fixture points those callbacks at recorders, fixes the host name and the
 * local time, and writes every file to one path, so each call overwrites the file before it. Peers
 * on loopback receive what is sent: a UDP receiver, a spooling SMTP server, a raw HTTP server that
 * records requests and, in one test, a python web server.
 */
#include "service/alerting/alert_engine_senders.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/service/alerting/alert_engine_peers.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/support/smtp_server.h"

extern char** environ;

namespace {

using aetest::RawHttpServer;

// These are function-local statics because the progress callback is a plain function pointer and
// cannot capture the fixture. SetUp clears them for each test.
std::vector<AlertEngineEvent>& Events() {
    static std::vector<AlertEngineEvent> events;
    return events;
}
std::vector<long>& EventValues() {
    static std::vector<long> values;
    return values;
}
// Only the event and its value are kept; these tests do not use the window or the int argument.
void RecordEvent(StatusWindow*, int, AlertEngineEvent event, long value) {
    Events().push_back(event);
    EventValues().push_back(value);
}

class SendersTest : public alerttest::AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        Events().clear();
        EventValues().clear();
        context.traceActivity = alerttest::RecordActivity;
        context.progress = RecordEvent;
        context.hostName = "FS1";
        // The SysLog timestamp is taken from this local time, which is why the datagram below
        // reads Mar 05 07:08:09.
        clock->SetLocal(2024, 3, 5, 7, 8, 9);
    }
    std::string File(const std::string& content) {
        // One path serves every file, so a second File call replaces the first.
        std::string path = root / "compiled.tmp";
        EXPECT_TRUE(kvpxtest::WriteFile(path, content));
        return path;
    }
    bool Saw(AlertEngineEvent e) const {
        for (AlertEngineEvent x : Events())
            if (x == e) return true;
        return false;
    }
    AlertEngineContext context;
    platform::ScopedFakeClock clock;
};

// ---- SysLog ----

TEST_F(SendersTest, SysLogFileSendsItsMessage) {
    aetest::UdpReceiver receiver;
    std::string path = File("# template\nPX-Server: 127.0.0.1\nPX-Port: " + std::to_string(receiver.port()) +
                            "\nDisk C: on FS1 \nis full\tand more\n");
    ASSERT_EQ(AlertEngine_SysLog(path.c_str(), context), 1);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    // The text lines "Disk C: on FS1 " and "is full\tand more" follow the priority, timestamp and
    // host name, joined with nothing between. The tab cuts the second line, and the first keeps
    // its trailing blank. Its colon does not make that line a keyword, since it lacks PX-.
    EXPECT_EQ(datagram, "<113> Mar 05 07:08:09 FS1 Disk C: on FS1 is full");
    // There are exactly two trace lines: the file being read and the send to the server.
    auto activity = Activity();
    ASSERT_EQ(activity.size(), 2u);
    EXPECT_EQ(activity[0], "1:Processing SysLog file " + path);
    EXPECT_EQ(activity[1], "1:Sending details to the SysLog server 127.0.0.1");
}

// Each row leaves out or breaks one item. The sender must return 0, log the message naming the
// failure and report the matching event. A bad port is reported even when nothing else is given,
// and a file of empty lines counts as having no message.
TEST_F(SendersTest, SenderFailuresAreLoggedByName) {
    struct Case {
        int (*sender)(const char*, const AlertEngineContext&);
        const char* content;
        const char* log;
        AlertEngineEvent event;
    } cases[] = {
        {AlertEngine_SysLog, "PX-Server: x\nPX-Port: 0\nm\n",
         "AlertEngine_SysLog: Invalid port found in Alert Script file. The SysLog alert cannot be sent",
         AlertEngineEvent::kInvalidPort},
        {AlertEngine_SysLog, "PX-Server: x\n\n\n",
         "AlertEngine_SysLog: Insufficient data available to send SysLog message - message text was not "
         "specified",
         AlertEngineEvent::kNoMessage},
        {AlertEngine_SysLog, "m\n",
         "Insufficient data available to send SysLog message - SysLog server name/address was not specified",
         AlertEngineEvent::kNoServer},
        {AlertEngine_SMTP, "PX-Port: 0\n",
         "Invalid port found in Alert Script file. The SMTP alert cannot be sent",
         AlertEngineEvent::kInvalidPort},
        {AlertEngine_SMTP, "PX-Server: s\nPX-SendTo: a@b\nPX-SendFrom: c@d\n",
         "Insufficient data available to send SMTP message - message text was not specified",
         AlertEngineEvent::kNoMessage},
        {AlertEngine_SMTP, "PX-Server: s\nPX-SendFrom: c@d\nbody\n",
         "Insufficient data available to send SMTP message - no recipients were specified",
         AlertEngineEvent::kNoRecipients},
        {AlertEngine_SMTP, "PX-SendTo: a@b\nPX-SendFrom: c@d\nbody\n",
         "Insufficient data available to send SMTP message - SMTP server name/address was not specified",
         AlertEngineEvent::kNoServer},
        {AlertEngine_SMTP, "PX-Server: s\nPX-SendTo: a@b\nbody\n",
         "Insufficient data available to send SMTP message - no sending e-mail address was specified",
         AlertEngineEvent::kNoSender},
        {AlertEngine_HTTP, "PX-Port: 0\n",
         "Invalid port found in Alert Script file. The HTTP alert cannot be sent",
         AlertEngineEvent::kInvalidPort},
        {AlertEngine_HTTP, "PX-Method: PUT\n",
         "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be sent",
         AlertEngineEvent::kInvalidMethod},
        {AlertEngine_HTTP, "PX-HTTPResult: OK\n",
         "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent",
         AlertEngineEvent::kInvalidResult},
        {AlertEngine_HTTP, "PX-URL: /\n",
         "Insufficient data available to send HTTP message - no HTTP Server was specified",
         AlertEngineEvent::kNoServer},
        {AlertEngine_HTTP, "PX-HTTPServer: h\n",
         "Insufficient data available to send HTTP message - no URL was specified", AlertEngineEvent::kNoUrl},
    };
    for (const Case& c : cases) {
        // Events are cleared for each row so that Saw only finds what this call reported.
        Events().clear();
        std::string path = File(c.content);
        EXPECT_EQ(c.sender(path.c_str(), context), 0) << c.content;
        EXPECT_TRUE(Logged(c.log)) << c.log;
        EXPECT_TRUE(Saw(c.event)) << c.content;
    }
    Events().clear();
    // This path is never written, so the sender must fail when opening it and report
    // kFileUnavailable.
    std::string missing = root / "missing.tmp";
    EXPECT_EQ(AlertEngine_HTTP(missing.c_str(), context), 0);
    EXPECT_TRUE(Logged("kvPXAlertEngine AlertEngine_HTTP: Unable to open the temporary Alert Engine file " +
                       missing + ". The file does not exist"));
    EXPECT_TRUE(Saw(AlertEngineEvent::kFileUnavailable));
}

// ---- SMTP ----

TEST_F(SendersTest, SmtpFileSendsOneMailToTheLastRecipients) {
    // Messages land in a spool under the test root, and WaitReady holds until the server accepts
    // connections.
    kvpxtest::RealSmtpServer smtp(root / "spool");
    ASSERT_TRUE(smtp.WaitReady());
    std::string path = File("PX-Server: 127.0.0.1\nPX-Port: " + std::to_string(smtp.port()) +
                            "\nPX-SendFrom: monitor@example.com\nPX-SendTo: first@example.com\n"
                            "PX-SendTo: admin@example.com,ops@example.com\nPX-Subject: Disk alert\n"
                            "Line one\n\n.\nLine four\n");
    // The first PX-SendTo is replaced by the second, whose comma list becomes two envelope
    // recipients.
    ASSERT_EQ(AlertEngine_SMTP(path.c_str(), context), 1);
    std::string envelope, data;
    ASSERT_TRUE(smtp.Message(1, envelope, data));
    EXPECT_NE(envelope.find("admin@example.com"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("ops@example.com"), std::string::npos);
    EXPECT_EQ(envelope.find("first@example.com"), std::string::npos);
    EXPECT_NE(data.find("Subject: Disk alert"), std::string::npos) << data;
    // A line holding a single '.', which in SMTP would end the message data, arrives as body text
    // between CRLFs.
    EXPECT_NE(data.find("Line one\r\n\r\n.\r\nLine four"), std::string::npos) << data;
    EXPECT_EQ(Activity().back(), "1:Sending  details to the SMTP server 127.0.0.1");
}

// ---- HTTP ----

const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nAlert accepted";

// One server takes all four requests. Request(i) waits until the i-th connection has closed, so
// each request is checked whole.
TEST_F(SendersTest, HttpGetAndPostCarryTheParameters) {
    RawHttpServer server(kOk);
    std::string head = "PX-HTTPServer: http://127.0.0.1\nPX-Port: " + std::to_string(server.port()) +
                       "\nPX-URL: /alert.cgi\nPX-Param: a=1\nPX-Param: b=two words\n";
    std::string get = File(head + "PX-Method: GET\n");
    ASSERT_EQ(AlertEngine_HTTP(get.c_str(), context), 1);
    EXPECT_EQ(server.Request(0).rfind("GET /alert.cgi?a=1&b=two%20words HTTP/1.1\r\n", 0), 0u)
        << server.Request(0);
    EXPECT_NE(server.Request(0).find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_EQ(Activity().back(), "1:Sending GET request (with parameters) to HTTP server 127.0.0.1");

    // The lower-case method is accepted.
    std::string post = File(head + "PX-Method: post\n");
    ASSERT_EQ(AlertEngine_HTTP(post.c_str(), context), 1);
    std::string r = server.Request(1);
    EXPECT_EQ(r.rfind("POST /alert.cgi HTTP/1.1\r\n", 0), 0u) << r;
    // For POST the parameter text, leading '&' included, is the body. "&a=1" is 4 bytes and
    // "&b=two%20words" is 14, hence Content-Length 18.
    EXPECT_NE(
        r.find("Content-Length: 18\r\nConnection: Keep-Alive\r\n\r\n&a=1&b=two%20words\r\n\r\n\r\n\r\n"),
        std::string::npos)
        << r;
    EXPECT_EQ(Activity().back(), "1:Sending POST request to HTTP server 127.0.0.1");

    // Without a method line the request is a POST.
    std::string none = File(head);
    ASSERT_EQ(AlertEngine_HTTP(none.c_str(), context), 1);
    EXPECT_EQ(server.Request(2).rfind("POST /alert.cgi HTTP/1.1\r\n", 0), 0u);

    // Without a scheme prefix the server is used as given. The blank in the URL is encoded,
    // PX-HTTPVer sets the version on the request line, and PX-Agent sets the User-Agent header.
    std::string plain = File("PX-HTTPServer: 127.0.0.1\nPX-Port: " + std::to_string(server.port()) +
                             "\nPX-Method: GET\nPX-URL: /a b\nPX-Agent: Tester\nPX-HTTPVer: HTTP/1.0\n");
    ASSERT_EQ(AlertEngine_HTTP(plain.c_str(), context), 1);
    EXPECT_EQ(server.Request(3).rfind("GET /a%20b HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(server.Request(3).find("\r\nUser-Agent: Tester\r\n"), std::string::npos);
    // There are no PX-Param lines, so the trace line lacks "(with parameters)".
    EXPECT_EQ(Activity().back(), "1:Sending GET request to HTTP server 127.0.0.1");
}

// Each row gets its own server and its own reply, and every file has PX-URL / and no method, so
// each failure log quotes the request line POST / HTTP/1.1. Text checks ignore case: "error" is
// found in "an ERROR occurred" and "ACCEPTED" in "Alert accepted". With no PX-HTTPResult line a
// 404 passes, and a reply without a status code fails when a code is expected.
TEST_F(SendersTest, HttpRepliesAreJudged) {
    struct Case {
        const char* reply;
        const char* checks;
        int result;
        const char* log;
    } cases[] = {
        {kOk, "PX-HTTPResult: 200\n", 1, nullptr},
        {"HTTP/1.1 404 Not Found\r\n\r\n", "PX-HTTPResult: 200\n", 0,
         "The HTTP alert was sent but the expected HTTP return code (200) was not found in the result: "
         "HTTP/1.1 404"},
        {"HTTP/1.1 404 Not Found\r\n\r\n", "", 1, nullptr},
        {"HTTP/1.1 200 OK\r\n\r\nan ERROR occurred", "PX-HTTPResult: 200\nPX-ErrorText: error\n", 0,
         "The HTTP alert was sent but the error text was found in the result: "},
        {kOk, "PX-SuccessText: ACCEPTED\n", 1, nullptr},
        {kOk, "PX-SuccessText: stored\n", 0, "The HTTP alert was sent but the success text was not found"},
        {"garbage", "PX-HTTPResult: 200\n", 0, "no HTTP return code was found"},
        {kOk, "PX-HTTPResult: 0\n", 1, nullptr},  // 0: the code is not checked
    };
    for (const Case& c : cases) {
        RawHttpServer server(c.reply);
        std::string path = File("PX-HTTPServer: 127.0.0.1\nPX-Port: " + std::to_string(server.port()) +
                                "\nPX-URL: /\n" + c.checks);
        EXPECT_EQ(AlertEngine_HTTP(path.c_str(), context), c.result) << c.reply << " / " << c.checks;
        if (c.log) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
            EXPECT_TRUE(Logged(". The original request was POST / HTTP/1.1")) << c.log;
        }
    }
}

TEST_F(SendersTest, HttpConnectFailure) {
    // The port is only written into the file and no server is started on it, so the connect must
    // fail.
    int port = kvpxtest::FreeLoopbackPort();
    std::string path = File("PX-HTTPServer: 127.0.0.1\nPX-Port: " + std::to_string(port) + "\nPX-URL: /\n");
    EXPECT_EQ(AlertEngine_HTTP(path.c_str(), context), 0);
    EXPECT_TRUE(Logged("Unable to connect to the HTTP server 127.0.0.1 on port " + std::to_string(port) +
                       ". The HTTP alert could not be sent"));
    EXPECT_TRUE(Saw(AlertEngineEvent::kConnectFailed));
}

// A real web server: python's http.server answers 200 for its directory and 404 for a missing file.
TEST_F(SendersTest, HttpAgainstARealWebServer) {
    // The port is chosen first so that it can be passed to python and written into the alert
    // files.
    int port = kvpxtest::FreeLoopbackPort();
    std::string dir = root / "www";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(kvpxtest::WriteFile(dir + "/alert.txt", "stored"));
    std::string portText = std::to_string(port);
    const char* argv[] = {"/usr/bin/python3", "-m",          "http.server", portText.c_str(), "--bind",
                          "127.0.0.1",        "--directory", dir.c_str(),   nullptr};
    pid_t pid = -1;
    // python3 is spawned directly with the test's own environment and serves dir on loopback.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    bool up = false;
    // The loop polls with kvPXIP_Connect, which returns 0 once a connection was made. It tries up
    // to 300 times, 50 ms apart, about 15 seconds in all.
    for (int i = 0; i < 300 && !up; ++i) {
        KVIPHANDLE c = 0;
        if (kvPXIP_Connect(&c, "127.0.0.1", port, 0, "", 0) == 0) {
            up = true;
            kvPXIP_Close(&c);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(up);
    std::string ok = File("PX-HTTPServer: 127.0.0.1\nPX-Port: " + portText +
                          "\nPX-Method: GET\nPX-URL: /alert.txt\nPX-HTTPResult: 200\n");
    EXPECT_EQ(AlertEngine_HTTP(ok.c_str(), context), 1);
    std::string missing = File("PX-HTTPServer: 127.0.0.1\nPX-Port: " + portText +
                               "\nPX-Method: GET\nPX-URL: /none.txt\nPX-HTTPResult: 200\n");
    EXPECT_EQ(AlertEngine_HTTP(missing.c_str(), context), 0);
    // python's server answers with an HTTP/1.0 status line, which the log quotes.
    EXPECT_TRUE(Logged("expected HTTP return code (200) was not found in the result: HTTP/1.0 404"));
    // The server is stopped and reaped so that no process outlives the test.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace
