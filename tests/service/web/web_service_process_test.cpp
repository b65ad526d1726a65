// The real kvPXUlvar under the emulated service manager with web reports on: it serves curl on the port
// of kvPXWebServer.ini and closes the port when it is stopped.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
