// The real kvPXUlvar with a console in its list file: the console hears the monitor start once the web
// server listens and stop when it ends, and the list is written back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/service_manager.h"
#include "tests/service/web/console_test_support.h"
#include "tests/service/web/web_test_support.h"

namespace {

constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

class ConsoleServiceProcessTest : public kvpxtest::HostTest {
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

TEST_F(ConsoleServiceProcessTest, ListedConsoleHearsTheServiceStartAndStop) {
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
    webtest::ConsolePeer console;
    const std::string listed = "127.0.0.1," + std::to_string(console.port()) + "\n";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/ULV-Console.dat", listed + "127.0.0.1,0\n"));

    const std::string program = kvpxtest::BuiltProgram("service/kvPXUlvar");
    ASSERT_EQ(kvpxtest::RunShell(program + " /register >/dev/null"), 0);
    manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager_, nullptr);
    service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(platform::StartService(service_));

    // The start notice; alerts that the service raises as it starts may come before or after it.
    std::vector<std::string> messages;
    int code = 0;
    auto codes = [&] {
        std::vector<int> notices;
        messages = console.Messages();
        for (const auto& message : messages) {
            webtest::ConsoleFields(message, &code);
            if (code != 8) notices.push_back(code);
        }
        return notices;
    };
    ASSERT_TRUE(webtest::Eventually([&] { return !codes().empty(); }));
    EXPECT_EQ(codes(), std::vector<int>{21});

    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceRunning; }));
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
    ASSERT_TRUE(webtest::Eventually([&] { return codes().size() == 2; }));
    // Monitors still run until the web server has ended, so an alert may follow the stop notice.
    EXPECT_EQ(codes(), (std::vector<int>{21, 15}));
    EXPECT_EQ(kvpxtest::ReadFile(root / "home/ULV-Console.dat"), listed);
}

}  // namespace
