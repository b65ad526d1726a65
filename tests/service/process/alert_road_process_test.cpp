// The real kvPXUlvar program on the road of its alerts: with a large alert ring, alerts still reach the
// alert log at once, the recent-errors page answers with the stored alerts newest first (across the wrap
// of the ring) and the service stops, whatever MaxStoredMsgs says; and a kill -9 while delivered lines
// are still at the head of the queue delivers nothing twice after the restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "service/alerting/alert_notify.h"
#include "service/core/state.h"
#include "service/monitors/service_monitor.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/testing.h"

namespace {

constexpr const char* kAlertLogging =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";

template <class Pred>
bool Eventually(Pred pred, int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (pred()) return true;
        ::usleep(10000);
    }
    return pred();
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

struct RingCase {
    DWORD maxStored;
    DWORD storedBefore;          // StoredMsgNo before the first alert (0: none)
    std::vector<DWORD> numbers;  // the numbers the alerts get, in order
};

void PrintTo(const RingCase& ring, std::ostream* out) {
    *out << "MaxStoredMsgs " << ring.maxStored << ", StoredMsgNo " << ring.storedBefore;
}

class AlertRoadProcessTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKey), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kAlertLogging), 1);
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ::mkdir((root / "home").c_str(), 0755);
        ::mkdir((root / "data").c_str(), 0755);
        Set(kCurrentVersionKey, "Home", root / "home");
        Set(kCurrentVersionKey, "DataDirectory", root / "data");
        Set(kCurrentVersionKey, "HTMLTargetDirectory", root / "html");
        Set(kCurrentVersionKey, "ImagesDirectory", root / "images");
        std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", (root / "data").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
        for (const ServiceCatalogueRow& row : kServiceCatalogue) {
            std::string check = std::string(kCurrentVersionKey) + "\\Ulvar\\" + row.title;
            ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
            ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "Enabled", 0), 0);
        }
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "EnableWebReports", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 3), 0);
        port_ = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port_) + "\r\n"));

        std::string out = RunCommand(kvpxtest::BuiltProgram("service/kvPXUlvar") + " /register");
        ASSERT_NE(out.find("has been registered"), std::string::npos) << out;
        manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
        service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        if (service_) {
            if (State() != platform::kServiceStopped) platform::KillServiceProcess(service_);
            platform::CloseServiceHandle(service_);
        }
        if (manager_) platform::CloseServiceHandle(manager_);
    }

    static void Set(const char* key, const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(key, name, value.c_str()), 0);
    }
    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    std::string Get(const std::string& path) {
        return RunCommand("curl -s --max-time 30 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
    }
    // The test alert as the configuration-check page's own form raises it: the page opens a session and
    // carries its form token, which the posted form sends back with the session's cookie.
    std::string TriggerTestAlert() {
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/PXConfigCheck.htm";
        const std::string jar = root / "cookies.txt";
        const std::string page = RunCommand("curl -s --max-time 30 -c '" + jar + "' '" + url + "'");
        const std::string marker = "name=\"hToken\" value=\"";
        const size_t at = page.find(marker);
        if (at == std::string::npos) return page;
        const std::string token = page.substr(at + marker.size(), 32);
        return RunCommand("curl -s --max-time 30 -b '" + jar +
                          "' --data 'hAlertLevel=1&hTriggerAlert=Click+Here&hToken=" + token + "' '" + url +
                          "'");
    }
    size_t LogRecords() const {
        std::istringstream in(kvpxtest::ReadFile(root / "data/AlertLog.txt"));
        std::string line;
        size_t lines = 0;
        while (std::getline(in, line)) ++lines;
        return lines > 9 ? lines - 9 : 0;
    }
    std::string Log() const { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    static void Raise(const std::string& title) {
        std::string message = title + " message";
        ASSERT_EQ(NotifyError(ErrorTypeMonitorSpecific, 4, 0, title.c_str(), "Service Monitor",
                              message.data(), nullptr, nullptr, nullptr, 0),
                  1);
    }

    int port_ = 0;
    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

class LargeRingProcessTest : public AlertRoadProcessTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(LargeRingProcessTest, AlertsGoOnAndThePageShowsTheStoredAlertsNewestFirst) {
    const RingCase& ring = GetParam();
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "MaxStoredMsgs", ring.maxStored), 0);
    if (ring.storedBefore != 0) {
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", ring.storedBefore), 0);
    }
    // Two alerts queued while the service was stopped, as a monitor would have raised them.
    for (const char* title : {"Queued first", "Queued second"}) Raise(title);
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(Eventually([&] { return LogRecords() == 2; })) << Log();

    // One more raised through the running service's own page, once its web server answers.
    ASSERT_TRUE(Eventually([&] { return !Get("/").empty(); })) << Log();
    ASSERT_NE(TriggerTestAlert().find("has been triggered"), std::string::npos);
    ASSERT_TRUE(Eventually([&] { return LogRecords() == 3; })) << Log();
    for (DWORD n : ring.numbers)
        EXPECT_TRUE(std::filesystem::exists(root / ("data/ULV" + std::to_string(n) + ".err")));

    const std::string page = Get("/UlvarErrors.htm");
    const DWORD shown = ring.maxStored > 0x7FFFFFFF ? 0x7FFFFFFF : ring.maxStored;
    EXPECT_NE(page.find("Most Recent " + std::to_string(shown) + " Errors"), std::string::npos) << page;
    const size_t test = page.find("Configuration Test Alert");
    const size_t second = page.find("Queued second");
    const size_t first = page.find("Queued first");
    ASSERT_NE(test, std::string::npos) << page;
    ASSERT_NE(second, std::string::npos) << page;
    ASSERT_NE(first, std::string::npos) << page;
    EXPECT_LT(test, second);
    EXPECT_LT(second, first);

    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    EXPECT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; })) << Log();
}

// Ten alerts queued; the mail server holds the sixth mail before its MAIL FROM is answered while the
// service is killed, so the five delivered alerts may still be at the head of the queue. After the
// restart every alert is mailed and logged exactly once.
TEST_F(AlertRoadProcessTest, KillWhileDeliveredLinesAreQueuedDeliversNothingTwice) {
    constexpr int kAlerts = 10;
    constexpr int kHeld = 6;
    std::mutex lock;
    std::condition_variable changed;
    int mails = 0;
    bool holding = false, released = false;
    std::vector<std::string> seen;  // every command, for the failure messages
    // One connection per mail: ten, and the held one that the kill ends. A mail sent twice would take
    // the place of a later one, which then could not arrive.
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            {
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(command);
            }
            if (command.rfind("MAIL FROM", 0) == 0) {
                std::unique_lock<std::mutex> guard(lock);
                if (++mails == kHeld) {
                    holding = true;
                    changed.notify_all();
                    changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
                    return std::nullopt;
                }
            }
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", kAlerts + 1);
    const char* contacts = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";
    ASSERT_EQ(kvPXREG_CreateKey(contacts), 1);
    Set(contacts, "E-Mail Server", "127.0.0.1");
    ASSERT_EQ(kvPXREG_WriteDword(contacts, "E-Mail Server Port", DWORD(peer.port())), 0);
    Set(contacts, "Sender", "monitor@example.net");
    Set(contacts, "EMail1", "ops@example.net");
    ASSERT_EQ(kvPXREG_WriteDword(contacts, "EMailLevel1", 1023), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kAlertLogging, "EnableAlertLogging", 1), 0);
    auto commands = [&] {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const std::string& c : seen) all += c.substr(0, 60) + "\n";
        return all;
    };
    auto title = [](int n) { return "Batch alert " + std::to_string(100 + n); };
    for (int n = 1; n <= kAlerts; ++n) Raise(title(n));

    ASSERT_TRUE(platform::StartService(service_));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return holding; })) << Log();
    }
    ASSERT_TRUE(platform::KillServiceProcess(service_));
    ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceRunning; })) << Log();
    auto allLogged = [&] {
        const std::string log = kvpxtest::ReadFile(root / "data/AlertLog.txt");
        for (int n = 1; n <= kAlerts; ++n) {
            if (log.find(title(n) + " message") == std::string::npos) return false;
        }
        return true;
    };
    ASSERT_TRUE(Eventually(allLogged)) << Log();
    // Every mail has ended with its QUIT; the service is ended as a kill would (a stop asked for at once
    // after a restart that follows a kill -9 may go unanswered by the emulated manager's control channel).
    ASSERT_TRUE(platform::KillServiceProcess(service_)) << commands();
    ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }));
    peer.Join();

    std::vector<int> mailed(kAlerts + 1, 0);
    for (int i = 0; i <= kAlerts; ++i) {
        for (int n = 1; n <= kAlerts; ++n) {
            if (peer.session(i).data.find("(" + title(n) + ")") != std::string::npos) ++mailed[n];
        }
    }
    const std::string log = kvpxtest::ReadFile(root / "data/AlertLog.txt");
    for (int n = 1; n <= kAlerts; ++n) {
        EXPECT_EQ(mailed[n], 1) << title(n);
        size_t logged = 0;
        const std::string message = title(n) + " message";
        for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) ++logged;
        EXPECT_EQ(logged, 1u) << title(n);
    }
    EXPECT_EQ(LogRecords(), size_t(kAlerts)) << log;
}

std::string RingCaseName(const ::testing::TestParamInfo<RingCase>& info) {
    return "Ring" + std::to_string(info.param.maxStored) + "After" + std::to_string(info.param.storedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, LargeRingProcessTest,
    ::testing::Values(RingCase{999999999, 0, {1, 2, 3}},
                      // The numbering wraps from the top of the ring to 1 between the alerts.
                      RingCase{999999999, 999999998, {999999999, 1, 2}},
                      // More than an alert number can hold: the ring ends at the largest number.
                      RingCase{4000000000u, 2147483646, {2147483647, 1, 2}}),
    RingCaseName);

}  // namespace
