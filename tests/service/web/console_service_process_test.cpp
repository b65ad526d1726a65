// The real kvPXUlvar with a console in its list file: the console hears the monitor start once the web
// server listens and stop when it ends, and the list is written back.
#include <gtest/gtest.h>

#include "tests/service/web/console_test_support.h"
#include "tests/service/web/web_test_support.h"

namespace {

using ConsoleServiceProcessTest = webtest::ServiceProcessTest;

TEST_F(ConsoleServiceProcessTest, ListedConsoleHearsTheServiceStartAndStop) {
    ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
    webtest::ConsolePeer console;
    const std::string listed = "127.0.0.1," + std::to_string(console.port()) + "\n";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/ULV-Console.dat", listed + "127.0.0.1,0\n"));

    ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());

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
