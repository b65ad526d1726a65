// The real kvPXUlvar under the emulated service manager with web reports on: it serves curl on the port
// of kvPXWebServer.ini and closes the port when it is stopped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "tests/service/web/web_test_support.h"

namespace {

using WebServiceProcessTest = webtest::ServiceProcessTest;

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
