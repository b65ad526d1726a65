// A process raising an alert, killed (SIGKILL, injected by strace) at each system call of the raise: an
// alert whose file reached its place is queued exactly once when the alert thread starts again, and an
// alert delivered before is never queued again; killed just before its queue line was written, the real
// service mails the alert once after its next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/core/state.h"
#include "service/monitors/service_monitor.h"
#include "tests/support/smtp_server.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kContacts =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";

template <class Pred>
bool Eventually(Pred pred, int seconds = 30) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (pred()) return true;
        ::usleep(10000);
    }
    return pred();
}

// One system call of the raising thread: its name and which call of that name it is (strace counts the
// calls of each name apart for its when=).
struct Call {
    std::string name;
    int nth = 0;
};

// The calls between the raiser's two markers in a trace of its thread (strace -o, without -f).
std::vector<Call> CallsOfTheRaise(const std::string& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    bool inside = false;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos || line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0)
            continue;
        const std::string name = line.substr(0, paren);
        const int nth = ++seen[name];
        if (line.find("\"/kvpx-raise-begins\"") != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find("\"/kvpx-raise-ends\"") != std::string::npos) break;
        if (inside) calls.push_back({name, nth});
    }
    return calls;
}

std::vector<std::string> QueueLines(const std::string& queue) {
    std::vector<std::string> lines;
    std::istringstream in(kvpxtest::ReadFile(queue));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The mails the server has taken (spooled as 0001.eml, 0002.eml, ...).
size_t MailsIn(const std::string& spool) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spool, error))
        if (entry.path().extension() == ".eml") ++count;
    return count;
}

bool StraceWorks() {
    return kvpxtest::RunShell("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

class AlertRaiseKillTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
        ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKey), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kContacts), 1);
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ::mkdir((root / "home").c_str(), 0755);
        ::mkdir((root / "data").c_str(), 0755);
        Set(kCurrentVersionKey, "Home", root / "home");
        Set(kCurrentVersionKey, "DataDirectory", data());
        Set(kCurrentVersionKey, "HTMLTargetDirectory", root / "html");
        Set(kCurrentVersionKey, "ImagesDirectory", root / "images");
        std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", data().c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
    }

    static void Set(const char* key, const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(key, name, value.c_str()), 0);
    }
    static void SetDword(const char* key, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(key, name, value), 0);
    }
    std::string data() const { return root / "data"; }
    std::string queue() const { return root / "data/Unsent.ulv"; }
    std::string AlertFile(int n) const { return root / ("data/ULV" + std::to_string(n) + ".err"); }

    // Runs the raiser under strace with the given options; its exit status (137 when it was killed).
    int Raise(const std::string& straceOptions, const std::string& message) {
        const std::string command = "strace -qq " + straceOptions + " '" +
                                    kvpxtest::BuiltProgram("tests/service/process/raiser/kvpx_raise_alert") +
                                    "' '" + data() + "' '" + message + "' >/dev/null 2>&1";
        return kvpxtest::RunShell(command);
    }
};

TEST_F(AlertRaiseKillTest, AKillAtAnyCallOfTheRaiseQueuesAnAlertWhoseFileIsInPlaceOnceAndNoDeliveredOne) {
    // Alert 1 raised and delivered (its delivery began and its line left the queue).
    ASSERT_EQ(Raise("-o /dev/null", "first alert"), 0);
    ASSERT_TRUE(MarkDeliveryStarted(AlertFile(1)));
    ASSERT_TRUE(fs::remove(queue()));
    const std::string delivered = kvpxtest::ReadFile(AlertFile(1));
    ASSERT_NE(delivered.find("first alert"), std::string::npos);
    // Back to alert 1 delivered and nothing else.
    auto reset = [&] {
        std::error_code ignored;
        fs::remove(AlertFile(2), ignored);
        fs::remove(queue(), ignored);
        for (const auto& entry : fs::directory_iterator(data()))
            if (entry.path().extension() == ".tmp") fs::remove(entry.path(), ignored);
        SetDword(kCurrentVersionKey, "StoredMsgNo", 1);
    };
    // The calls of a whole raise from that state.
    const std::string trace = root / "trace.txt";
    ASSERT_EQ(Raise("-o '" + trace + "'", "traced alert"), 0);
    const std::vector<Call> calls = CallsOfTheRaise(kvpxtest::ReadFile(trace));
    ASSERT_GT(calls.size(), 5u) << kvpxtest::ReadFile(trace);
    reset();

    int inPlace = 0, lost = 0, killed = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE("killed at " + call.name + " #" + std::to_string(call.nth) + " (call " +
                     std::to_string(i) + " of the raise)");
        const std::string token = "alert " + std::to_string(i);
        const int status = Raise(
            "-o /dev/null -e inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.nth), token);
        if (status != 0) ++killed;
        ForgetAlertStoreForTesting();
        QueueNewestAlertLeftOut();

        const std::vector<std::string> lines = QueueLines(queue());
        const std::string second = kvpxtest::ReadFile(AlertFile(2));
        size_t queuedSecond = 0;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("ULV1.err"), std::string::npos) << "a delivered alert was queued again";
            if (line.find("ULV2.err") != std::string::npos) ++queuedSecond;
        }
        if (!second.empty()) {
            ++inPlace;
            EXPECT_NE(second.find(token), std::string::npos) << second;
            EXPECT_NE(second.find("ErrorXStatus="), std::string::npos) << "cut short: " << second;
            EXPECT_EQ(queuedSecond, 1u);
        } else {
            ++lost;
            EXPECT_EQ(queuedSecond, 0u);
        }
        EXPECT_EQ(kvpxtest::ReadFile(AlertFile(1)), delivered);

        reset();
    }
    // Both kinds of moments were met: before the file was in place and after.
    EXPECT_GT(inPlace, 0);
    EXPECT_GT(lost, 0);
    // Each run ends where it was stopped (the raise takes the same calls from the same state).
    EXPECT_GT(killed, int(calls.size()) / 2);
}

TEST_F(AlertRaiseKillTest, AnAlertKilledBeforeItsQueueLineIsMailedOnceByTheNextStart) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    Set(kContacts, "E-Mail Server", "127.0.0.1");
    SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(smtp.port()));
    Set(kContacts, "Sender", "monitor@example.net");
    Set(kContacts, "EMail1", "ops@example.net");
    SetDword(kContacts, "EMailLevel1", 1023);
    for (const ServiceCatalogueRow& row : kServiceCatalogue) {
        const std::string check = std::string(kCurrentVersionKey) + "\\Ulvar\\" + row.title;
        ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
        SetDword(check.c_str(), "Enabled", 0);
    }

    // The raiser dies at its first write to the queue: the alert file is in place, its line is not.
    ASSERT_EQ(Raise("-o /dev/null -P '" + queue() + "' -e trace=write -e inject=write:signal=KILL:when=1",
                    "left out of the queue"),
              137);
    ASSERT_NE(kvpxtest::ReadFile(AlertFile(1)).find("left out of the queue"), std::string::npos);
    ASSERT_EQ(QueueLines(queue()), std::vector<std::string>{});

    const std::string out = [] {
        std::string text;
        FILE* p = popen((kvpxtest::BuiltProgram("service/kvPXUlvar") + " /register").c_str(), "r");
        if (!p) return text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
        return text;
    }();
    ASSERT_NE(out.find("has been registered"), std::string::npos) << out;
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    platform::ScHandle service = platform::OpenService(manager, "kvPXUlvar", platform::kServiceAllAccess);
    ASSERT_NE(service, nullptr);
    auto state = [&] {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service, &st) ? st.currentState : 0u;
    };
    auto run = [&] {
        ASSERT_TRUE(platform::StartService(service));
        ASSERT_TRUE(Eventually([&] { return state() == platform::kServiceRunning; }));
        EXPECT_TRUE(Eventually([&] { return QueueLines(queue()).empty() && MailsIn(root / "mail") >= 1; }))
            << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(service, platform::kServiceControlStop, &st));
        ASSERT_TRUE(Eventually([&] { return state() == platform::kServiceStopped; }));
    };
    run();
    // A second start finds the alert delivered: nothing is mailed again.
    run();
    if (state() != platform::kServiceStopped) platform::KillServiceProcess(service);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);

    EXPECT_EQ(MailsIn(root / "mail"), 1u);
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail));
    EXPECT_NE(mail.find("left out of the queue"), std::string::npos) << mail;
    EXPECT_NE(kvpxtest::ReadFile(root / "logs/KVNPX.LOG").find("was written but not queued"),
              std::string::npos);
}

}  // namespace
