// The real kvPXUlvar under the emulated service manager with web reports on: it serves curl on the port
// of kvPXWebServer.ini and closes the port when it is stopped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/web/console_protocol.h"
#include "service/web/refusal_log.h"
#include "tests/service/web/web_test_support.h"

namespace {

using WebServiceProcessTest = webtest::ServiceProcessTest;

// One exchange from a loopback source address: the request sent (as far as the server takes it), then
// everything up to the server's close (at most 30 s); answered false: closed once the request is sent.
std::string ExchangeFrom(const char* source, int port, const std::string& request, bool answered = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the server may refuse before the whole request is in
            sent += size_t(n);
        }
        char buffer[65536];
        for (int waited = 0; answered && waited < 300;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                ++waited;
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return reply;
}

size_t LogLinesHolding(const kvpxtest::TempHostRoot& root, const std::string& part) {
    size_t count = 0;
    for (const std::string& line : webtest::LogLines(root))
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

std::string ConsoleMessage(int code, const char* payload) {
    std::string message;
    GenerateOutboundConsoleMessage(message, code, payload);
    return message;
}

// Refusals and faults that a client repeats as fast as it likes: each is logged once for each client
// address (and would be again after a minute), however often the address repeats it; lines that the client
// makes differ are logged up to the address's share of a minute.
TEST_F(WebServiceProcessTest, ARefusalOrFaultThatAClientRepeatsIsLoggedOncePerAddress) {
    ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableConsoleSupport", 1), 0);
    // 127.0.0.1 (so 127.0.0.10 and 127.0.0.11 too) is let in; 127.0.0.2 and 127.0.0.3 are not.
    ASSERT_EQ(kvPXREG_CreateKey((std::string(kCV) + "\\WebAccess").c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteString((std::string(kCV) + "\\WebAccess").c_str(), "Address1", "127.0.0.1"), 0);
    RegisterAndStartService();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(webtest::Eventually(
        [&] { return webtest::Exchange(port_, "GET / HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK", 0) == 0; }));

    const std::string tooLarge =
        "POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 1100000\r\n\r\n" + std::string(1100000, 'a');
    const std::string forged =
        "POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 15\r\n\r\nhTriggerAlert=1";
    struct Case {
        const char* what;
        std::string request;
        const char* sources[2];
        const char* logged;  // a part of the line that is logged once per address
        bool answered;       // false: the request never completes, the client closes at once
        // Made again each round (else the request above): lines that differ in a number of the client's
        // choosing are logged up to the address's share of a minute.
        std::function<std::string(int round)> vary = nullptr;
        int rounds = 15;
        size_t perAddress = 1;
    };
    const Case cases[] = {
        {"a request over 1 MiB", tooLarge, {"127.0.0.10", "127.0.0.11"}, "exceeds the largest request", true},
        {"an unknown console request",
         ConsoleMessage(99, "1234"),
         {"127.0.0.10", "127.0.0.11"},
         "The inbound message request 99 is not supported",
         true},
        {"a console message whose length is no number",
         "CSL##abc##5##1234",
         {"127.0.0.10", "127.0.0.11"},
         "Inbound message length is not numeric",
         false},
        {"a forged test alert",
         forged,
         {"127.0.0.10", "127.0.0.11"},
         "did not come from a page of this web server",
         true},
        {"a refused address",
         "GET /UlvarStatus.kvp HTTP/1.0\r\n\r\n",
         {"127.0.0.2", "127.0.0.3"},
         "is forbidden",
         true},
        {"unknown console requests of a new code each time",
         "",
         {"127.0.0.12", "127.0.0.13"},
         "is not supported",
         true,
         [](int round) { return ConsoleMessage(100 + round, "1234"); },
         int(kMostLogLinesOfAnAddress) + 8,
         kMostLogLinesOfAnAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = LogLinesHolding(root, c.logged);
        for (int round = 0; round < c.rounds; ++round) {
            for (const char* source : c.sources)
                ExchangeFrom(source, port_, c.vary ? c.vary(round) : c.request, c.answered);
        }
        const size_t expected = 2 * c.perAddress;
        EXPECT_TRUE(
            webtest::Eventually([&] { return LogLinesHolding(root, c.logged) - before >= expected; }));
        // Whatever the server still had to read of the requests has been read by the time it answers again.
        EXPECT_EQ(webtest::Exchange(port_, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
        EXPECT_EQ(LogLinesHolding(root, c.logged) - before, expected);
    }
    // Served all along.
    EXPECT_EQ(webtest::Exchange(port_, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    EXPECT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
}

TEST_F(WebServiceProcessTest, ServiceAnswersCurlAndClosesThePortWhenStopped) {
    ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
    const int port = port_;
    ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceRunning; }));

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/PXHome.htm";
    // Until the services monitor has read its configuration the server answers 503.
    std::string reply;
    ASSERT_TRUE(webtest::Eventually([&] {
        reply = webtest::Curl("-i --http1.0 " + url);
        return reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
    })) << reply;
    EXPECT_NE(
        webtest::BodyOf(reply).find("<title>Kolvane Pyxon Monitor Home Page - Monitoring Made Easy</title>"),
        std::string::npos);
    const std::string status =
        webtest::Curl("-i --http1.0 http://127.0.0.1:" + std::to_string(port) + "/UlvarStatus.kvp");
    EXPECT_NE(status.find("Current Status Report"), std::string::npos) << status;
    EXPECT_NE(status.find("Local Service Status"), std::string::npos);
    EXPECT_NE(webtest::HeaderOf(status, "Set-Cookie").find("ckKolvaneUlvarSession="), std::string::npos);
    DWORD published = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &published, nullptr), 0);
    EXPECT_EQ(published, DWORD(port));

    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
    EXPECT_FALSE(webtest::RawClient(port).Connected());
    EXPECT_TRUE(
        webtest::LogHas(root, "INFO kvPXWebSvr EmbeddedWebServer: The Web server has been told to shutdown"));
}

// One client that opens many more connections than the service may have descriptors, each with half a
// request that never ends, and opens more as they are closed: a client that sends its request at once is
// served every time beside it. First within the bounds that the service sets itself from its descriptor
// limit, then with the limit lowered under the running service, so that accepting a client fails for want
// of a descriptor.
TEST_F(WebServiceProcessTest, ClientsHoldingMoreConnectionsThanTheServiceHasDescriptorsShutOutNoOtherClient) {
    ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2000) GTEST_SKIP() << "needs 2000 descriptors";
    // The service inherits the lowered limit; this process takes its own back once the service runs.
    rlimit lowered = own;
    lowered.rlim_cur = 400;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    RegisterAndStartService();
    rlimit raised = own;
    raised.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(own.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceRunning; }));
    platform::ServiceStatus st;
    uint32_t pid = 0;
    ASSERT_TRUE(platform::QueryServiceStatusEx(service_, &st, &pid));
    rlimit serviceLimit{};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &serviceLimit), 0);
    ASSERT_EQ(serviceLimit.rlim_cur, rlim_t(400));
    const std::string home = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(
        webtest::Eventually([&] { return webtest::Exchange(port_, home).rfind("HTTP/1.0 200 OK", 0) == 0; }));

    std::vector<std::unique_ptr<webtest::RawClient>> held;
    auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<webtest::RawClient>(port_);
            if (client->Connected() && client->Send("GET /PXHome.htm HTTP/1.0\r\nX-Half: "))
                held.push_back(std::move(client));
        }
    };
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) {
            // Fewer descriptors than the connections the service holds now.
            rlimit fewer = serviceLimit;
            fewer.rlim_cur = 150;
            ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &fewer, nullptr), 0);
        }
        int served = 0;
        for (int round = 0; round < 10; ++round) {
            flood(150);
            const std::string reply = webtest::Exchange(port_, home);
            if (reply.rfind("HTTP/1.0 200 OK", 0) == 0) ++served;
            EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK") << "phase " << phase << ", round " << round;
            if (held.size() > 1500) held.erase(held.begin(), held.begin() + 500);
        }
        EXPECT_EQ(served, 10) << "phase " << phase;
    }
    held.clear();
    EXPECT_EQ(State(), platform::kServiceRunning);
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    EXPECT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
}

}  // namespace
