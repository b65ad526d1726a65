// The web server thread and its workers in the test process, with real clients (curl and raw sockets)
// on a free loopback port. The service clock is fake unless a test says otherwise: the receive time-out
// and the pauses pass when the test advances it; the sockets themselves are real.
#include "service/web/web_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/core/scrambled_values.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_event_loop.h"
#include "service/web/web_replies.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::Exchange;
using webtest::HeaderOf;
using webtest::LogHas;
using webtest::RawClient;

constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
constexpr const char* kToldToShutdownLine =
    "INFO kvPXWebSvr EmbeddedWebServer: The Web server has been told to shutdown";

void SetDword(const char* name, DWORD value) {
    kvPXREG_CreateKey(kCurrentVersionKey);
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, name, value), 0);
}

void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

int WorkerCount() {
    platform::CriticalSectionGuard guard(g_WebWorkersLock);
    return g_WebWorkerCount;
}

size_t PendingCount() {
    return WebPendingRequestCount();
}

// A dispatch that holds its worker until released, then answers as the interim one does.
struct HeldDispatch {
    static std::mutex lock;
    static std::condition_variable changed;
    static int held;
    static bool released;
    static void Dispatch(WebRequest& request) {
        {
            std::unique_lock<std::mutex> guard(lock);
            ++held;
            changed.notify_all();
            changed.wait(guard, [] { return released; });
        }
        webtest::AnswerMinimally(request);
    }
    static void Install() {
        std::lock_guard<std::mutex> guard(lock);
        held = 0;
        released = false;
        g_WebServerSeams.dispatchRequest = Dispatch;
    }
    static void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    static int Held() {
        std::lock_guard<std::mutex> guard(lock);
        return held;
    }
};
std::mutex HeldDispatch::lock;
std::condition_variable HeldDispatch::changed;
int HeldDispatch::held = 0;
bool HeldDispatch::released = false;

// The seams of the server, counted.
std::mutex g_CallsLock;
std::vector<std::string> g_Calls;
void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_CallsLock);
    g_Calls.push_back(call);
}
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_CallsLock);
    return g_Calls;
}

class WebServerTestBase : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        g_ConsoleMode = 1;  // no service manager to report to
        g_EnableConsoleSupport = 0;
        kvPXREG_CreateKey(kCurrentVersionKey);
        SetDirectory(g_HomeDirectory, root / "home");
        SetDirectory(g_DataDirectory, root / "data");
        SetDirectory(g_HTMLTargetDirectory, root / "html");
        SetDirectory(g_ImagesDirectory, root / "images");
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        SetDword("WebSessionLogon", 3);
        g_WebServerSeams.dispatchRequest = webtest::AnswerMinimally;
    }
    void TearDown() override {
        HeldDispatch::Release();
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        // Workers still reading must be gone before the clock of the test goes.
        Eventually([] { return WorkerCount() == 0; });
        g_WebServerSeams.dispatchRequest = webtest::AnswerMinimally;
    }

    void Start() {
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
    }
    void StartListening() {
        Start();
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }));
    }
    bool ServerEnded() {
        std::lock_guard<std::mutex> lock(g_WebServerThreadLock);
        return !g_WebServerThread || g_WebServerThread->Ended();
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::vector<std::string> PageFilesLeft() {
        std::vector<platform::FindData> found;
        platform::FindFiles(root / "html/ULV*_*.htm", found);
        std::vector<std::string> names;
        for (const auto& f : found) names.push_back(f.name);
        return names;
    }

    int port = 0;
    bool started_ = false;
};

class WebServerTest : public WebServerTestBase {
  protected:
    // Moves the service clock on until the client sees the server close (the receive time-out passing).
    std::string ReadAfterTimeOut(RawClient& client) {
        std::string reply;
        for (int i = 0; i < 100 && !client.SawEnd(); ++i) {
            clock->Advance(11000);
            reply += client.ReadToEnd(100);
        }
        return reply;
    }
    platform::ScopedFakeClock clock;
};

TEST_F(WebServerTest, CurlGetsTheInterimPagesTheErrorPagesAndHeadIsNotImplemented) {
    StartListening();
    DWORD published = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCurrentVersionKey, "HTTPListenPortNo", &published, nullptr), 0);
    EXPECT_EQ(published, DWORD(port));

    for (const char* path : {"/", "/PXHome.htm", "/pxhome.HTM"}) {
        const std::string reply = Curl("-i --http1.0 " + Url(path));
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 OK") << path;
        const std::string body = BodyOf(reply);
        EXPECT_NE(body.find("Kolvane Pyxon File &amp; Print Monitor 4.6 on FILESRV1"), std::string::npos);
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(HeaderOf(reply, "Server"), "Kolvane Pyxon Monitor (FILESRV1)");
    }

    const std::string missing = Curl("-i --http1.0 " + Url("/UlvarStatus.kvp?AutoRefresh=On"));
    EXPECT_EQ(missing.substr(0, missing.find("\r\n")), "HTTP/1.0 404 Page Not Found Error");
    EXPECT_NE(missing.find("Error: HTTP/1.0 404 (Page Not Found Error)"), std::string::npos);

    // HEAD is refused (after its pause, which the fake clock passes at once).
    const std::string head = Curl("-I --http1.0 " + Url("/"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.0 501 Not Implemented");

    EXPECT_TRUE(Eventually([&] { return WorkerCount() == 0; }));
    EXPECT_EQ(PageFilesLeft(), std::vector<std::string>{});
    EXPECT_TRUE(platform::DirectoryExists(root / "html/RemoteExec"));
}

// Decodes as the request dispatch does, and shows what it found.
void ShowDecodedRequest(WebRequest& request) {
    char* target = nullptr;
    char* cookie = nullptr;
    std::unique_ptr<char[]> query;
    const int method = DecodeRequestType(request.text, std::strlen(request.text), &target, &cookie, &query);
    std::string page = "method=" + std::to_string(method) + "\n";
    page += "target=" + std::string(target ? target : "<none>") + "\n";
    page += "cookie=" + std::string(cookie ? cookie : "<none>") + "\n";
    page += "query=" + std::string(query ? query.get() : "<none>") + "\n";
    const size_t queryLength = query ? std::strlen(query.get()) : 0;
    for (const char* name : {"name", "note"}) {
        const std::optional<std::string> value = GetFormValue(query.get(), queryLength, name);
        page += std::string(name) + "=" + (value ? *value : "<none>") + "\n";
    }
    page += "client=" + std::string(request.clientAddress) + "\n";
    kvpxtest::WriteFile(platform::NativePath(request.pageFile), HtmlEscape(page));
    SendWebPageToClient(request.connection, request.pageFile, "");
}

TEST_F(WebServerTest, PostBodyAndFormValuesReachTheDispatchDecoded) {
    g_WebServerSeams.dispatchRequest = ShowDecodedRequest;
    StartListening();
    const std::string body = BodyOf(Curl(
        "-i --http1.0 -b 'a=b; ckKolvaneUlvarSession=99' --data 'name=J%C3%BCrgen+Smith&note=50%25+off' " +
        Url("/form.kvp?x=1")));
    EXPECT_EQ(body,
              "method=3\r\ntarget=/form.kvp\r\ncookie=ckKolvaneUlvarSession=99\r\n"
              "query=x=1?&amp;name=J%C3%BCrgen+Smith&amp;note=50%25+off\r\n"
              "name=J\xC3\xBCrgen Smith\r\nnote=50% off\r\nclient=127.0.0.1\r\n");

    // A raw POST whose body comes in later sends is answered only once the body is complete.
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("POST /p.kvp HTTP/1.0\r\nContent-Length: 14\r\n\r\nname=a"));
    EXPECT_FALSE(client.Readable(300));
    ASSERT_TRUE(client.Send("+b&not"));
    EXPECT_FALSE(client.Readable(300));
    ASSERT_TRUE(client.Send("e="));
    const std::string reply = client.ReadToEnd();
    EXPECT_EQ(BodyOf(reply),
              "method=3\r\ntarget=/p.kvp\r\ncookie=&lt;none&gt;\r\nquery=name=a+b&amp;note=\r\nname=a "
              "b\r\nnote=\r\n"
              "client=127.0.0.1\r\n");
}

TEST_F(WebServerTest, RequestSplitOverSeveralSendsIsAnsweredOnlyWhenComplete) {
    StartListening();
    RawClient split(port);
    ASSERT_TRUE(split.Connected());
    for (const char* part : {"GE", "T /PXHome.htm HTTP/1.0\r\nHost: x\r\n", "\r"}) {
        ASSERT_TRUE(split.Send(part));
        EXPECT_FALSE(split.Readable(200)) << part;
    }
    ASSERT_TRUE(split.Send("\n"));
    EXPECT_EQ(split.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");

    // A slow client, one byte at a time.
    RawClient slow(port);
    ASSERT_TRUE(slow.Connected());
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        ASSERT_TRUE(slow.Send(request.substr(i, 1)));
        ::usleep(20000);
    }
    EXPECT_FALSE(slow.Readable(0));
    ASSERT_TRUE(slow.Send(request.substr(request.size() - 1)));
    EXPECT_EQ(slow.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
}

TEST_F(WebServerTest, RequestsThatNeverCompleteCloseWithoutAnswerAtTheReceiveTimeOut) {
    StartListening();
    const std::vector<std::string> requests = {
        "OPTIONS / HTTP/1.0\r\n\r\n",                             // a method the server does not know
        "POST /p.kvp HTTP/1.0\r\n\r\nname=x",                     // a POST without Content-Length
        "POST /p.kvp HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc",  // a body that stays short
        "GET / HTTP/1.0\r\nHost: x\r\n",                          // no blank line
        "GET / HTTP/1.0\r\n\r\ntrailing",                         // data after the blank line
        "CSL##16##5##1234",                                       // no console handler yet
        "\x01\x02\xff\xfe garbage",
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& request : requests) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->Connected());
        ASSERT_TRUE(clients.back()->Send(request));
    }
    // Requests still arriving hold no worker.
    ASSERT_TRUE(Eventually([&] { return PendingCount() == requests.size(); }));
    EXPECT_EQ(WorkerCount(), 0);
    for (auto& client : clients) EXPECT_FALSE(client->Readable(0));
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(ReadAfterTimeOut(*clients[i]), "") << requests[i];
        EXPECT_TRUE(clients[i]->SawEnd()) << requests[i];
    }
    EXPECT_TRUE(Eventually([] { return PendingCount() == 0; }));
}

// The deadline is for the whole request: a client that keeps sending a byte at a time is closed 10 s
// after it connected, however steadily it sends.
TEST_F(WebServerTest, ARequestMustArriveWithinTenSecondsHoweverSteadilyItIsSent) {
    StartListening();
    RawClient slow(port);
    ASSERT_TRUE(slow.Connected());
    const std::string request = "GET /PXHome.htm HTTP/1.0\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; }));
    // Nine seconds of one byte a second: still arriving, still open.
    for (size_t sent = 0; sent < 9; ++sent) {
        ASSERT_TRUE(slow.Send(request.substr(sent, 1)));
        clock->Advance(1000);
    }
    EXPECT_FALSE(slow.Readable(200));
    EXPECT_EQ(PendingCount(), 1u);
    // The tenth second ends it without an answer, though bytes keep coming.
    clock->Advance(1000);
    ASSERT_TRUE(slow.Send(request.substr(9, 1)));
    EXPECT_EQ(slow.ReadToEnd(), "");
    EXPECT_TRUE(slow.SawEnd());
    EXPECT_TRUE(Eventually([] { return PendingCount() == 0; }));
    EXPECT_EQ(WorkerCount(), 0);
}

// Sixty clients that send one byte a second and connect again whenever they are closed: a sixty-first
// client that fetches the home page every second is served every time.
TEST_F(WebServerTest, SlowClientsHoldNoWorkerAndEveryOtherClientIsServed) {
    StartListening();
    constexpr int kSlowClients = 60;
    constexpr int kSeconds = 25;
    const std::string slowRequest = "GET /PXHome.htm HTTP/1.0\r\nX-Slow: " + std::string(200, 'a');
    struct Slow {
        std::unique_ptr<RawClient> client;
        size_t sent = 0;
    };
    std::vector<Slow> slow(kSlowClients);
    int connects = 0;
    int served = 0;
    std::string slowReplies;
    for (int second = 0; second < kSeconds; ++second) {
        for (auto& one : slow) {
            if (one.client && one.client->Readable(0)) {
                slowReplies += one.client->ReadToEnd(100);
                if (one.client->SawEnd()) one.client.reset();
            }
            if (!one.client) {
                one.client = std::make_unique<RawClient>(port);
                one.sent = 0;
                ++connects;
            }
            if (one.client->Send(slowRequest.substr(one.sent % slowRequest.size(), 1))) ++one.sent;
        }
        const std::string reply = Exchange(port, "GET /PXHome.htm HTTP/1.0\r\n\r\n");
        if (reply.substr(0, 15) == "HTTP/1.0 200 OK") ++served;
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK")
            << "second " << second << ": " << reply.substr(0, 80);
        clock->Advance(1000);
    }
    EXPECT_EQ(served, kSeconds);
    EXPECT_EQ(slowReplies, "");
    // Each slow client was closed at its deadline at least once and came back.
    EXPECT_GE(connects, 2 * kSlowClients);
    EXPECT_FALSE(
        LogHas(root,
               "WARN kvPXWebSvr EmbeddedWebServer: Maximum inbound threads are currently processing. "
               "The request from 127.0.0.1 will be rejected"));
}

TEST_F(WebServerTest, OversizedRequestsAreRefusedAndALongLineWithinTheBoundIsAnswered) {
    StartListening();
    // A request line that would grow past the bound.
    RawClient huge(port);
    ASSERT_TRUE(huge.Connected());
    std::thread sender([&] { huge.Send("GET /" + std::string(kMaxWebRequestBytes + 200000, 'a')); });
    const std::string refused = huge.ReadToEnd(20000);
    sender.join();
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.0 413 Request Entity Too Large");
    EXPECT_NE(refused.find("The request is larger than the Web server accepts (1048576 bytes)"),
              std::string::npos);

    // A body announced beyond the bound is refused as soon as the header block is in.
    const std::string announced =
        Exchange(port, "POST /p.kvp HTTP/1.0\r\nContent-Length: 5000000\r\n\r\nname=x");
    EXPECT_EQ(announced.substr(0, announced.find("\r\n")), "HTTP/1.0 413 Request Entity Too Large");
    EXPECT_TRUE(
        LogHas(root,
               "ERROR kvPXWebSvr ProcessWebClientMessage: The inbound HTTP/IP request exceeds the largest "
               "request the Web server accepts. The request from 127.0.0.1 will be rejected"));

    // 200,000 characters of target are a long line, not too large: answered as any unknown page.
    const std::string longLine = Exchange(port, "GET /" + std::string(200000, 'b') + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(longLine.substr(0, longLine.find("\r\n")), "HTTP/1.0 404 Page Not Found Error");
}

TEST_F(WebServerTest, ImagesAreSentButNeverFromOutsideTheImagesDirectory) {
    const std::string gif = std::string("GIF89a\0\x01\x02", 9) + std::string(3000, 'g');
    ASSERT_TRUE(kvpxtest::WriteFile(root / "images/logo.gif", gif));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "secret.txt", "TOP SECRET"));
    ::mkdir((root / "images/sub").c_str(), 0755);
    StartListening();

    const std::string reply = Exchange(port, "GET /images/logo.gif HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 OK");
    EXPECT_EQ(HeaderOf(reply, "Content-Type"), "image/gif");
    EXPECT_EQ(BodyOf(reply), gif);
    EXPECT_EQ(BodyOf(Exchange(port, "GET http://server/IMAGES/logo.gif HTTP/1.0\r\n\r\n")), gif);

    for (const char* target :
         {"/images/../secret.txt", "/images/..%2fsecret.txt", "/images/%2e%2e/secret.txt",
          "/images/sub/../../secret.txt", "/images/sub\\..\\..\\secret.txt", "/images/..\\secret.txt",
          "/images//etc/passwd", "/images/\\etc\\passwd", "/images/C:secret.txt", "/images", "/images/",
          "/images/missing.gif"}) {
        const std::string answer = Exchange(port, std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.find("TOP SECRET"), std::string::npos) << target;
        EXPECT_EQ(answer.find("root:"), std::string::npos) << target;
        if (std::strcmp(target, "/images/missing.gif") != 0) {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 404 Page Not Found Error") << target;
        }
    }
}

TEST_F(WebServerTest, WorkerLimitAnswersServerTooBusy) {
    SetDword("MaxWebServerThreads", 1);
    HeldDispatch::Install();
    StartListening();
    EXPECT_EQ(g_WebSettings.maxWorkers, 1u);
    // A request still arriving takes no worker: the first complete one does.
    RawClient partial(port);
    ASSERT_TRUE(partial.Connected());
    ASSERT_TRUE(partial.Send("GET / HTTP/1.0\r\n"));
    RawClient first(port);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(first.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(Eventually([] { return HeldDispatch::Held() == 1; }));
    EXPECT_EQ(WorkerCount(), 1);

    // The next complete request waits for its turn; when none comes in time, it is refused.
    RawClient waiting(port);
    ASSERT_TRUE(waiting.Connected());
    ASSERT_TRUE(waiting.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(Eventually([] { return WebQueuedRequestCount() == 1; }));
    clock->Advance(kWebWorkerWaitMs);
    const std::string busy = waiting.ReadToEnd();
    EXPECT_EQ(busy.substr(0, busy.find("\r\n")), "HTTP/1.0 500 Server too busy");
    EXPECT_NE(busy.find("The amount of traffic exceeds the Web server's maximum capacity"),
              std::string::npos);
    EXPECT_TRUE(
        LogHas(root,
               "WARN kvPXWebSvr EmbeddedWebServer: Maximum inbound threads are currently processing. The "
               "request from 127.0.0.1 will be rejected"));
    EXPECT_EQ(WorkerCount(), 1);

    HeldDispatch::Release();
    EXPECT_EQ(first.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    ASSERT_TRUE(Eventually([] { return WorkerCount() == 0; }));
    // The partial request, completed now, finds the worker free.
    ASSERT_TRUE(partial.Send("\r\n"));
    EXPECT_EQ(partial.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    partial.Close();
    ASSERT_TRUE(Eventually([] { return WorkerCount() == 0; }));
    const std::string again = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(again.substr(0, 15), "HTTP/1.0 200 OK");
}

// The lingering close of an answered connection holds no worker: while a client that has its reply keeps
// its end open, the only worker answers the next client.
TEST_F(WebServerTest, AClientThatKeepsItsEndOpenAfterTheReplyHoldsNoWorker) {
    SetDword("MaxWebServerThreads", 1);
    SetDword("WebSessionIPShutdownTimeout", 600);
    StartListening();
    RawClient lingering(port);
    ASSERT_TRUE(lingering.Connected());
    ASSERT_TRUE(lingering.Send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(lingering.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_TRUE(lingering.SawEnd());
    ASSERT_TRUE(Eventually([] { return WorkerCount() == 0; }));
    for (int i = 0; i < 3; ++i) {
        const std::string next = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(next.substr(0, 15), "HTTP/1.0 200 OK") << next.substr(0, 80);
    }
    // What the client still sends is read and dropped.
    EXPECT_TRUE(lingering.Send("more"));
    lingering.Close();
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

TEST_F(WebServerTest, ServiceStopEndsTheServerWhileAClientIsConnected) {
    g_EnableConsoleSupport = 1;
    g_WebServerSeams.announceStartToConsoles = [] { Record("start"); };
    g_WebServerSeams.announceStopToConsoles = [] { Record("stop"); };
    g_WebServerSeams.saveConsoleList = [] { Record("save"); };
    g_WebServerSeams.rebuildErrorsTable = [] {
        // The rebuild reads the alert files; it takes g_ErrorsTableLock itself only to put the table in
        // place.
        Record(g_ErrorsTableLock.HeldByCaller() ? "locked" : "errors");
    };
    g_WebServerSeams.freeWebSessions = [] { Record("sessions"); };
    g_WebServerSeams.freeAccessList = [] { Record("access"); };
    StartListening();
    // Command files left while the server runs are cleared when it ends.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/RemoteExec/cmd.bat", "x"));
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n"));
    ASSERT_TRUE(Eventually([] { return PendingCount() == 1; }));

    ServiceStop();
    EXPECT_TRUE(ServerEnded());
    EXPECT_EQ(g_WebServerThread, nullptr);
    EXPECT_TRUE(g_StopEvent.IsSet());
    EXPECT_EQ(g_WebListener.load(), 0u);
    EXPECT_TRUE(LogHas(root, kToldToShutdownLine));
    for (const auto& line : webtest::LogLines(root)) EXPECT_EQ(line.find("Timed out"), std::string::npos);
    // Nobody listens any more; the connected client is closed without an answer.
    RawClient late(port);
    EXPECT_FALSE(late.Connected());
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.SawEnd());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"errors", "start", "sessions", "stop", "save", "access"}));
    EXPECT_FALSE(platform::FileExists(root / "html/RemoteExec/cmd.bat"));
}

class WebServerRealTimeTest : public WebServerTestBase {};

TEST_F(WebServerRealTimeTest, StoppedServerWaitsForItsWorkerToAnswer) {
    HeldDispatch::Install();
    StartListening();
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(Eventually([] { return HeldDispatch::Held() == 1; }));
    std::thread stopper([] { ServiceStop(); });
    ASSERT_TRUE(Eventually([&] { return LogHas(root, kToldToShutdownLine); }));
    EXPECT_FALSE(ServerEnded());
    HeldDispatch::Release();
    EXPECT_EQ(client.ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    stopper.join();
    EXPECT_TRUE(ServerEnded());
    EXPECT_EQ(WorkerCount(), 0);
    for (const auto& line : webtest::LogLines(root)) EXPECT_EQ(line.find("Timed out"), std::string::npos);
}

// A dispatch that holds the requests for "/hold" until released and answers the others minimally.
struct HoldingDispatch {
    static void Dispatch(WebRequest& request) {
        if (std::strncmp(request.text, "GET /hold ", 10) == 0) {
            HeldDispatch::Dispatch(request);
            return;
        }
        webtest::AnswerMinimally(request);
    }
    static void Install() {
        HeldDispatch::Install();
        g_WebServerSeams.dispatchRequest = Dispatch;
    }
};

// A dispatch that records the client address of each request in the order the workers take them, and
// holds each until the test lets one more go.
struct TurnDispatch {
    static std::mutex lock;
    static std::condition_variable changed;
    static std::vector<std::string> order;
    static size_t allowed;
    static void Dispatch(WebRequest& request) {
        {
            std::unique_lock<std::mutex> guard(lock);
            order.push_back(request.clientAddress);
            const size_t mine = order.size();
            changed.notify_all();
            changed.wait(guard, [mine] { return allowed >= mine; });
        }
        webtest::AnswerMinimally(request);
    }
    static void Install() {
        std::lock_guard<std::mutex> guard(lock);
        order.clear();
        allowed = 0;
        g_WebServerSeams.dispatchRequest = Dispatch;
    }
    static void LetOneGo() {
        std::lock_guard<std::mutex> guard(lock);
        ++allowed;
        changed.notify_all();
    }
    static void LetAllGo() {
        std::lock_guard<std::mutex> guard(lock);
        allowed = ~size_t{0};
        changed.notify_all();
    }
    static std::vector<std::string> Order() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
};
std::mutex TurnDispatch::lock;
std::condition_variable TurnDispatch::changed;
std::vector<std::string> TurnDispatch::order;
size_t TurnDispatch::allowed = 0;

// The only worker held (TurnDispatch) on a request of 127.0.0.2, and the service clock standing still, so
// that no request's wait for a worker runs out.
class WebServerTurnTest : public WebServerTest {
  protected:
    void StartWithTheWorkerHeld() {
        clock->SetAutoAdvance(false);
        SetDword("MaxWebServerThreads", 1);
        TurnDispatch::Install();
        StartListening();
        busy = SendFrom("127.0.0.2");
        ASSERT_TRUE(Eventually([] { return TurnDispatch::Order().size() == 1; }));
    }
    // A client of the source address that has sent a complete request.
    std::unique_ptr<RawClient> SendFrom(const char* source) {
        auto client = std::make_unique<RawClient>(port, 0, source);
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(client->Send("GET / HTTP/1.0\r\n\r\n"));
        return client;
    }
    void TearDown() override {
        TurnDispatch::LetAllGo();
        WebServerTest::TearDown();
    }
    std::unique_ptr<RawClient> busy;
};

// Requests that find every worker answering are not turned away at once: they wait for a worker, and the
// addresses take turns, so that one client that keeps the workers busy with many requests lets a client of
// another address in with the next free worker. All of them are answered.
TEST_F(WebServerTurnTest, RequestsThatFindEveryWorkerBusyWaitTheirTurnAddressByAddress) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheWorkerHeld());
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.push_back(std::move(busy));
    // Four more of the busy client, then one of another address, all waiting for the one worker.
    for (int i = 0; i < 4; ++i) clients.push_back(SendFrom("127.0.0.2"));
    clients.push_back(SendFrom("127.0.0.3"));
    // All five wait (one that came in later would only queue later).
    ASSERT_TRUE(Eventually([] { return WebQueuedRequestCount() == 5; }));
    for (size_t answered = 1; answered < clients.size(); ++answered) {
        TurnDispatch::LetOneGo();
        ASSERT_TRUE(Eventually([&] { return TurnDispatch::Order().size() == answered + 1; })) << answered;
    }
    TurnDispatch::LetAllGo();
    for (auto& client : clients) EXPECT_EQ(client->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    const std::vector<std::string> order = TurnDispatch::Order();
    ASSERT_EQ(order.size(), 6u);
    // The other address's request went in third at the latest: after at most one more of the busy one's.
    const auto other = std::find(order.begin(), order.end(), "127.0.0.3");
    ASSERT_NE(other, order.end());
    EXPECT_LE(other - order.begin(), 2) << "taken as number " << (other - order.begin()) + 1;
    EXPECT_FALSE(webtest::LogHas(root,
                                 "WARN kvPXWebSvr EmbeddedWebServer: Maximum inbound threads are currently "
                                 "processing. The request from 127.0.0.2 will be rejected"));
}

// A client that resets its connection while its request waits for a worker is let go: no worker answers
// it, and it takes no place from the clients that wait on.
TEST_F(WebServerTurnTest, ARequestWhoseClientResetsWhileItWaitsForAWorkerIsLetGo) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheWorkerHeld());
    std::vector<std::unique_ptr<RawClient>> gone;
    for (int i = 0; i < 4; ++i) gone.push_back(SendFrom("127.0.0.3"));
    const std::unique_ptr<RawClient> waiting = SendFrom("127.0.0.4");
    ASSERT_TRUE(Eventually([] { return WebQueuedRequestCount() == 5; }));
    for (auto& client : gone) client->Reset();
    ASSERT_TRUE(Eventually([] { return WebQueuedRequestCount() == 1; }));
    TurnDispatch::LetAllGo();
    EXPECT_EQ(busy->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(waiting->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(TurnDispatch::Order(), (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
}

// The wait for a worker holds as many requests as may be arriving at once; one address that fills it
// does not keep another address out: its latest waiting request is refused for the newcomer.
TEST_F(WebServerTurnTest, AnAddressThatFillsTheWaitForWorkersMakesRoomForAnotherAddress) {
    // A small descriptor limit for the server's bounds (75 requests waiting), the test's own sockets
    // within it.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit lowered = own;
    lowered.rlim_cur = 300;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{own};
    const size_t most = WebConnectionBudgetFor(300).reading;
    ASSERT_EQ(most, 75u);
    ASSERT_NO_FATAL_FAILURE(StartWithTheWorkerHeld());
    std::vector<std::unique_ptr<RawClient>> filling;
    for (size_t i = 0; i < most; ++i) {
        filling.push_back(SendFrom("127.0.0.3"));
        ASSERT_TRUE(Eventually([&] { return WebQueuedRequestCount() == i + 1; })) << i;
    }
    const std::unique_ptr<RawClient> other = SendFrom("127.0.0.4");
    // The latest of the filling address is refused at once.
    const std::string refused = filling.back()->ReadToEnd();
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.0 500 Server too busy");
    EXPECT_EQ(WebQueuedRequestCount(), most);
    TurnDispatch::LetAllGo();
    EXPECT_EQ(busy->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(other->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK");
    for (size_t i = 0; i + 1 < filling.size(); ++i)
        EXPECT_EQ(filling[i]->ReadToEnd().substr(0, 15), "HTTP/1.0 200 OK") << i;
    const std::vector<std::string> order = TurnDispatch::Order();
    ASSERT_EQ(order.size(), most + 1);
    // The other address's turn came right after the first of the filling address.
    EXPECT_EQ(order[2], "127.0.0.4");
}

// A request whose rest arrives while another request is being answered is answered as soon as it is
// complete, by another worker: no request waits for the answer of another.
TEST_F(WebServerTest, ARequestThatBecomesCompleteIsAnsweredWhileAnotherIsBeingAnswered) {
    HoldingDispatch::Install();
    StartListening();
    for (int round = 0; round < 3; ++round) {
        RawClient split(port);
        ASSERT_TRUE(split.Connected());
        ASSERT_TRUE(split.Send("POST /PXHome.htm HTTP/1.0\r\nContent-Length: 6\r\n\r\n"));
        ASSERT_TRUE(Eventually([] { return PendingCount() == 1; }));
        RawClient held(port);
        ASSERT_TRUE(held.Connected());
        ASSERT_TRUE(held.Send("GET /hold HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(Eventually([&] { return HeldDispatch::Held() == round + 1; }));
        ASSERT_TRUE(split.Send("name=x"));
        const std::string reply = split.ReadToEnd();
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK") << "round " << round;
        EXPECT_FALSE(held.Readable(0));
        // The held request goes on being held while other requests are served.
        EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
        EXPECT_EQ(HeldDispatch::Held(), round + 1);
    }
    HeldDispatch::Release();
}

// Clients that ask for a reply larger than the socket buffers and never read it hold no worker: the
// event loop sends what the socket takes, and closes such a client once the reply deadline has passed.
// A client that reads slowly gets the whole reply, byte for byte.
TEST_F(WebServerTest, ClientsThatDoNotReadTheirReplyHoldNoWorker) {
    std::string image(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char((i * 131 + i / 4099) & 0xff);
    ASSERT_TRUE(kvpxtest::WriteFile(root / "images/big.jpg", image));
    SetDword("MaxWebServerThreads", 2);
    StartListening();
    const std::string request = "GET /images/big.jpg HTTP/1.0\r\n\r\n";
    // One after the other, each once the one before has the start of its reply (its answer is then
    // written and its worker free): with two workers, every one of them is answered.
    std::vector<std::unique_ptr<RawClient>> sleepers;
    for (int i = 0; i < 6; ++i) {
        // A small receive buffer, so that the reply cannot all wait in the buffers of the two ends.
        sleepers.push_back(std::make_unique<RawClient>(port, 16 * 1024));
        ASSERT_TRUE(sleepers.back()->Connected());
        ASSERT_TRUE(sleepers.back()->Send(request));
        EXPECT_EQ(sleepers.back()->ReadSome(15), "HTTP/1.0 200 OK") << i;
    }
    ASSERT_TRUE(Eventually([] { return WorkerCount() == 0; }));
    for (int i = 0; i < 5; ++i) {
        const std::string reply = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK") << reply.substr(0, 80);
    }
    // A client that reads (after the others asked) gets every byte.
    RawClient reader(port);
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(reader.Send(request));
    const std::string whole = reader.ReadToEnd(60000);
    EXPECT_EQ(HeaderOf(whole, "Content-Length"), std::to_string(image.size()));
    EXPECT_TRUE(BodyOf(whole) == image) << whole.size();
    // The reply deadline closes the others, which never got their whole reply. A request answered after
    // the deadline has passed makes the loop go round (and close them) before they read on: a sleeper
    // that read first could free room enough for the rest of its reply to go out at once.
    clock->Advance(60001);
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    for (auto& sleeper : sleepers) {
        const std::string part = sleeper->ReadToEnd(30000);
        EXPECT_TRUE(sleeper->SawEnd());
        EXPECT_LT(part.size(), image.size());
    }
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

// An exception that escapes an answer is logged; its connection is closed and the worker serves on.
TEST_F(WebServerTest, AnExceptionThatEndsAnAnswerIsLogged) {
    SetDword("MaxWebServerThreads", 1);
    g_WebServerSeams.dispatchRequest = [](WebRequest& request) {
        if (std::strncmp(request.text, "GET /throw ", 11) == 0)
            throw std::runtime_error("the page builder failed");
        webtest::AnswerMinimally(request);
    };
    StartListening();
    RawClient thrown(port);
    ASSERT_TRUE(thrown.Connected());
    ASSERT_TRUE(thrown.Send("GET /throw HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(thrown.ReadToEnd(), "");
    EXPECT_TRUE(thrown.SawEnd());
    // Logged once the exception has left the answer (its connection is closed on the way out).
    EXPECT_TRUE(Eventually([&] {
        return LogHas(root,
                      "ERROR kvPXWebSvr ProcessWebClientMessage: The answer to the request from 127.0.0.1 "
                      "ended with an exception: the page builder failed");
    }));
    ASSERT_TRUE(Eventually([] { return WorkerCount() == 0; }));
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

// The pause after a refusal (403 for a refused address, 501 for HEAD, 503 while the configuration is
// loading) keeps the connection open in the event loop, not a worker: with a single worker, a client
// refused again and again leaves it free for every other client, and its refusal is logged once.
struct RefusalCase {
    const char* name;
    bool accessList;      // only 127.0.0.2 is allowed (the refused client is 127.0.0.1)
    bool configLoaded;    // g_ServerConfigLoaded
    const char* request;  // sent from 127.0.0.1
    const char* refusal;  // its status line
    const char* served;   // the status line that 127.0.0.2 gets for the home page meanwhile
    const char* logLine;  // logged once per address however often the refusal repeats ("" for none)
    int logged;           // how often in all
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class WebServerRefusalTest : public WebServerTestBase, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WebServerRefusalTest, TheRefusalsPauseHoldsNoWorker) {
    const RefusalCase& c = GetParam();
    SetDword("MaxWebServerThreads", 1);
    if (c.accessList) {
        const std::string access = std::string(kCurrentVersionKey) + "\\WebAccess";
        kvPXREG_CreateKey(access.c_str());
        ASSERT_EQ(kvPXREG_WriteString(access.c_str(), "Address1", "127.0.0.2"), 0);
    }
    g_EnableWebReports = 1;
    g_ServerConfigLoaded = c.configLoaded ? 1 : 0;
    InstallWebDispatch();
    StartListening();
    for (int i = 0; i < 20; ++i) {
        // The refusal comes whole and at once; its pause runs on in the event loop meanwhile.
        const std::string refused = Exchange(port, c.request);
        ASSERT_EQ(refused.substr(0, refused.find("\r\n")), c.refusal) << i;
        const std::string other = Curl("-i --http1.0 --interface 127.0.0.2 " + Url("/"));
        ASSERT_EQ(other.substr(0, other.find("\r\n")), c.served) << i;
    }
    if (*c.logLine) {
        int logged = 0;
        for (const auto& line : webtest::LogLines(root)) logged += line == c.logLine ? 1 : 0;
        EXPECT_EQ(logged, c.logged);
    }
    EXPECT_FALSE(
        LogHas(root,
               "WARN kvPXWebSvr EmbeddedWebServer: Maximum inbound threads are currently processing. "
               "The request from 127.0.0.2 will be rejected"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WebServerRefusalTest,
    ::testing::Values(
        RefusalCase{
            "forbidden", true, true, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Access Forbidden",
            "HTTP/1.0 200 OK",
            "ERROR kvPXWebSvr ProcessWebClientMessage: Access from the client at IP address 127.0.0.1 "
            "is forbidden",
            1},
        RefusalCase{"head", false, true, "HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
                    "HTTP/1.0 200 OK", "", 0},
        RefusalCase{"initialising", false, false, "GET / HTTP/1.0\r\n\r\n",
                    "HTTP/1.0 503 Service Unavailable", "HTTP/1.0 503 Service Unavailable",
                    "ERROR kvPXWebSvr ProcessWebClientMessage: Cannot process inbound request because "
                    "configuration details are still being initialised",
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// A logon in its back-off is refused at once: no worker waits it out. Wrong guesses from 60 addresses,
// each followed at once by another in its back-off, leave the only worker free for everyone else. The
// service clock does not move.
TEST_F(WebServerTest, ALogonInItsBackOffIsRefusedAtOnceAndHoldsNoWorker) {
    clock->SetAutoAdvance(false);
    SetDword("MaxWebServerThreads", 1);
    SetDword("WebSessionLogon", 1);
    ASSERT_EQ(kvHlpSvc1("s3cret", nullptr, kCurrentVersionKey, "Data2"), 1);
    g_EnableWebReports = 1;
    g_ServerConfigLoaded = 1;
    InstallWebDispatch();
    StartListening();
    const uint64_t before = clock->UptimeMillis();
    const std::string guess = "--data 'btnLogon=Login+to+Kolvane&hPassword=guess' " + Url("/UlvarStatus.kvp");
    for (int n = 2; n < 62; ++n) {
        const std::string from = "-i --http1.0 --interface 127.0.0." + std::to_string(n) + " ";
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string reply = Curl(from + guess);
            ASSERT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 302 Redirect") << n << " " << attempt;
        }
        const std::string home = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
        ASSERT_EQ(home.substr(0, 15), "HTTP/1.0 200 OK") << n << home.substr(0, 80);
    }
    EXPECT_EQ(clock->UptimeMillis(), before);
    int refusals = 0;
    for (const auto& line : webtest::LogLines(root)) {
        refusals +=
            line ==
            "WARN kvPXWebSvr LogonBackoff: A logon (web password) from 127.0.0.7 is refused unchecked: "
            "its logons are still delayed";
    }
    EXPECT_EQ(refusals, 1);
}

TEST_F(WebServerTest, MissingPasswordSuspendsTheServerWithOneAlert) {
    SetDword("WebSessionLogon", 2);
    g_SendOneOffWarnings = 1;
    Start();
    ASSERT_TRUE(Eventually([&] { return ServerEnded(); }));
    EXPECT_EQ(g_WebListener.load(), 0u);
    EXPECT_TRUE(
        LogHas(root,
               "ERROR kvPXWebSvr EmbeddedWebServer: No Administrators password was found on the local "
               "server, but the login type requires authentication. The web server is suspended"));
    const std::string alert = kvpxtest::ReadFile(root / "data/ULV1.err");
    EXPECT_NE(alert.find("Web Server Configuration Error"), std::string::npos);
    EXPECT_NE(alert.find("no Administrators password was found"), std::string::npos);
    EXPECT_FALSE(RawClient(port).Connected());
}

TEST_F(WebServerTest, SetPasswordLetsTheServerListenWhenLogonIsRequired) {
    SetDword("WebSessionLogon", 1);
    ASSERT_EQ(kvHlpSvc1("secret", nullptr, kCurrentVersionKey, "Data2"), 1);
    StartListening();
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

TEST_F(WebServerTest, PortInUseIsLoggedAndAlerted) {
    KVIPHANDLE other = 0;
    ASSERT_EQ(kvPXIP_CreateListener(&other, port, 1, "", 0), 0);
    ASSERT_EQ(kvPXIP_Listen(&other), 0);
    g_SendOneOffWarnings = 1;
    Start();
    ASSERT_TRUE(Eventually([&] { return ServerEnded(); }));
    EXPECT_TRUE(
        LogHas(root, "ERROR kvPXWebSvr EmbeddedWebServer: Unable to launch the embedded web server. Error " +
                         std::to_string(KVPXIP_ERR_BIND) + " occurred whilst connecting to port " +
                         std::to_string(port)));
    EXPECT_NE(kvpxtest::ReadFile(root / "data/ULV1.err").find("the specified port is currently in-use"),
              std::string::npos);
    EXPECT_EQ(g_WebListener.load(), 0u);
    kvPXIP_Close(&other);
}

struct SettingsCase {
    int maxThreads;  // -1: missing
    DWORD expected;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << "MaxWebServerThreads " << c.maxThreads;
}

class WebServerSettingsTest : public WebServerTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(WebServerSettingsTest, WorkerLimitIsBoundedAndOtherSettingsDefault) {
    if (GetParam().maxThreads >= 0) SetDword("MaxWebServerThreads", DWORD(GetParam().maxThreads));
    StartListening();
    EXPECT_EQ(g_WebSettings.maxWorkers, GetParam().expected);
    EXPECT_EQ(g_WebSettings.port, port);
    EXPECT_EQ(g_WebSettings.sessionTimeoutMinutes, 5u);
    EXPECT_EQ(g_WebSettings.enableRExecSessions, 0u);
    EXPECT_EQ(g_WebSettings.sessionLogon, 3u);
    EXPECT_EQ(g_WebSettings.shutdownTimeoutSeconds, 2u);
}

INSTANTIATE_TEST_SUITE_P(Limits, WebServerSettingsTest,
                         ::testing::Values(SettingsCase{-1, 50}, SettingsCase{0, 50}, SettingsCase{1, 1},
                                           SettingsCase{255, 255}, SettingsCase{300, 255}));

TEST_F(WebServerTest, MissingPortMeansPort80) {
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini", "[PyxonFileAndPrint]\r\nPort=0\r\n"));
    Start();
    // Whether port 80 can be bound here or not, 80 is the port in use and published.
    ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine) || ServerEnded(); }));
    DWORD published = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCurrentVersionKey, "HTTPListenPortNo", &published, nullptr), 0);
    EXPECT_EQ(published, 80u);
    EXPECT_EQ(g_WebSettings.port, 80);
}

TEST(ImageFilePathTest, NamesStayInsideTheImagesDirectory) {
    std::snprintf(g_ImagesDirectory, sizeof g_ImagesDirectory, "%s", "C:\\Pyxon\\Images");
    struct Case {
        const char* target;
        const char* path;  // nullptr: refused
    };
    const Case cases[] = {
        {"/images/Line1.jpg", "C:\\Pyxon\\Images\\Line1.jpg"},
        {"/IMAGES/sub/a.gif", "C:\\Pyxon\\Images\\sub/a.gif"},
        {"/images\\a.gif", "C:\\Pyxon\\Images\\a.gif"},
        {"/images/a..b.gif", "C:\\Pyxon\\Images\\a..b.gif"},
        {"/images/...", "C:\\Pyxon\\Images\\..."},
        {"/images", nullptr},
        {"/images/", nullptr},
        {"/images/..", nullptr},
        {"/images/../x", nullptr},
        {"/images/a/../../x", nullptr},
        {"/images/a\\..\\x", nullptr},
        {"/images//x", nullptr},
        {"/images/\\x", nullptr},
        {"/images/D:x", nullptr},
        {"/images/a/b:c", nullptr},
        {"/other/a.gif", nullptr},
    };
    for (const auto& c : cases) {
        std::string path = "<untouched>";
        EXPECT_EQ(ImageFilePath(c.target, path), c.path != nullptr) << c.target;
        EXPECT_EQ(path, c.path ? c.path : "<untouched>") << c.target;
    }
}

TEST_F(WebServerTest, PrepareWebDirectoriesEmptiesTheCommandFilesOnly) {
    const std::string html = root / "html2";
    PrepareWebDirectories(html.c_str());
    ASSERT_TRUE(platform::DirectoryExists(html + "/RemoteExec"));
    for (const char* name : {"a.bat", "b.OUT", "c.err", "keep.txt", "keep.htm"})
        ASSERT_TRUE(kvpxtest::WriteFile(html + "/RemoteExec/" + name, "x"));
    ::mkdir((html + "/RemoteExec/dir.bat").c_str(), 0755);
    PrepareWebDirectories(html.c_str());
    std::vector<platform::FindData> left;
    platform::FindFiles(html + "/RemoteExec/*", left);
    std::vector<std::string> names;
    for (const auto& f : left) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "dir.bat", "keep.htm", "keep.txt"}));
}

TEST(WebServerHelpersTest, Version) {
    char version[8];
    GetMonitorVersion(version, sizeof version);
    EXPECT_STREQ(version, "4.6");
    char small[3];
    GetMonitorVersion(small, sizeof small);
    EXPECT_STREQ(small, "4.");
}

}  // namespace
