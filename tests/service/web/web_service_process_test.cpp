// The real kvPXUlvar under the emulated service manager with web reports on: it serves curl on the port
// of kvPXWebServer.ini and closes the port when it is stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/service_manager.h"
#include "tests/service/web/web_test_support.h"

namespace {

constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

class WebServiceProcessTest : public kvpxtest::HostTest {
  protected:
    void TearDown() override {
        if (service_) {
            platform::ServiceStatus st;
            if (platform::QueryServiceStatus(service_, &st) && st.currentState != platform::kServiceStopped)
                platform::KillServiceProcess(service_);
            platform::CloseServiceHandle(service_);
        }
        if (manager_) platform::CloseServiceHandle(manager_);
    }
    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }

    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

TEST_F(WebServiceProcessTest, ServiceAnswersCurlAndClosesThePortWhenStopped) {
    ASSERT_EQ(kvPXREG_CreateKey(kCV), 1);
    ::mkdir((root / "home").c_str(), 0755);
    for (auto [name, dir] : {std::pair{"Home", "home"},
                             {"DataDirectory", "data"},
                             {"HTMLTargetDirectory", "html"},
                             {"ImagesDirectory", "images"}})
        ASSERT_EQ(kvPXREG_WriteString(kCV, name, (root / dir).c_str()), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableWebReports", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "WebSessionLogon", 3), 0);
    const int port = kvpxtest::FreeLoopbackPort();
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                    "[PyxonFileAndPrint]\nPort=" + std::to_string(port) + "\n"));
    const std::string program = kvpxtest::BuiltProgram("service/kvPXUlvar");
    ASSERT_EQ(kvpxtest::RunShell(program + " /register >/dev/null"), 0);
    manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager_, nullptr);
    service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceRunning; }));

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/PXHome.htm";
    // Until the services monitor has read its configuration the server answers 503.
    std::string reply;
    ASSERT_TRUE(webtest::Eventually([&] {
        reply = webtest::Curl("-i --http1.0 " + url);
        return reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
    })) << reply;
    EXPECT_NE(webtest::BodyOf(reply).find("<title>Kolvane Pyxon Monitor Home Page - Monitoring Made Easy</title>"),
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
