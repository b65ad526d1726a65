// The real kvPXUlvar program under the emulated service manager delivering alerts: what a monitor queued
// while the service was stopped arrives after the next start as a mail at aiosmtpd, a line in the alert
// data file, a row in an SQLite database through unixODBC and a record in AlertLog.txt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/service_manager.h"
#include "service/alerting/alert_notify.h"
#include "service/core/state.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/service_monitor.h"
#include "tests/service/alerting/faults/fault_peer.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/smtp_server.h"
#include "tests/support/testing.h"

namespace {

constexpr const char* kAlertLogging =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";
constexpr const char* kContacts =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";
constexpr const char* kAlertEngine =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertEngine";

template <class Pred>
bool Eventually(Pred pred, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (pred()) return true;
        ::usleep(10000);
    }
    return pred();
}

class AlertDeliveryProcessTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKey), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kAlertLogging), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kContacts), 1);
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ::mkdir((root / "home").c_str(), 0755);
        ::mkdir((root / "data").c_str(), 0755);
        Set(kCurrentVersionKey, "Home", root / "home");
        Set(kCurrentVersionKey, "DataDirectory", root / "data");
        Set(kCurrentVersionKey, "HTMLTargetDirectory", root / "html");
        Set(kCurrentVersionKey, "ImagesDirectory", root / "images");
        // This process raises alerts into the same data directory, as a monitor of a stopped service
        // would have.
        std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", (root / "data").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");

        // Every built-in service check present and off, so the service monitor raises no alert of its own.
        for (const ServiceCatalogueRow& row : kServiceCatalogue) {
            std::string check = std::string(kCurrentVersionKey) + "\\Ulvar\\" + row.title;
            ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
            SetDword(check.c_str(), "Enabled", 0);
        }

        Set(kAlertLogging, "AlertDataFile", DataFile());
        SetDword(kAlertLogging, "EnableAlertLogging", 1);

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
    static void SetDword(const char* key, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(key, name, value), 0);
    }
    static std::string RunCommand(const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    void StartService() {
        ASSERT_TRUE(platform::StartService(service_));
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceRunning; }));
    }
    void StopService() {
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }));
    }

    // One e-mail contact for every level.
    static void UseMail(int port) {
        Set(kContacts, "E-Mail Server", "127.0.0.1");
        SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(port));
        Set(kContacts, "Sender", "monitor@example.net");
        Set(kContacts, "EMail1", "ops@example.net");
        SetDword(kContacts, "EMailLevel1", 1023);
    }
    // Raises an alert as a monitor does; it is queued in Unsent.ulv.
    static void Raise(const char* title, std::string message) {
        ASSERT_EQ(NotifyError(ErrorTypeMonitorSpecific, 4, 0, title, "Service Monitor", message.data(),
                              "Spooler", nullptr, nullptr, 0),
                  1);
    }

    std::string DataFile() const { return root / "alerts.csv"; }
    std::string Queue() const { return root / "data/Unsent.ulv"; }
    std::vector<std::string> LogRecords() const {
        std::vector<std::string> records;
        std::istringstream in(kvpxtest::ReadFile(root / "data/AlertLog.txt"));
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (n > 9) records.push_back(line);
        }
        return records;
    }
    bool WaitForRecords(size_t n) const {
        return Eventually([&] { return LogRecords().size() >= n; });
    }
    std::string Log() const { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

TEST_F(AlertDeliveryProcessTest, QueuedAlertsAreDeliveredAfterTheNextStartAlsoWithTheMailServerDown) {
    auto smtp = std::make_unique<kvpxtest::RealSmtpServer>(root / "mail");
    ASSERT_TRUE(smtp->WaitReady());
    UseMail(smtp->port());
    // The data source is registered through ODBCSYSINI and ODBCINI, which the service inherits.
    kvpxtest::SqliteDataSource source(root);
    SetDword(kAlertLogging, "EnableDBLogging", 1);
    Set(kAlertLogging, "Database", source.name());

    Raise("Bob's share; C:\\data", "Spooler stopped; restart it");
    const std::string time = platform::IniGetString("Default", "Time", "", AlertFilePath(1));
    StartService();
    ASSERT_TRUE(WaitForRecords(1)) << Log();

    std::string envelope, mail;
    ASSERT_TRUE(smtp->Message(1, envelope, mail));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
    EXPECT_NE(mail.find("Subject: * Error detected on Server FS1 (Bob's share; C:\\data)\r\n"),
              std::string::npos);
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()),
              time + ",3,FS1,Bob's share; C:\\data,Service Monitor,Spooler stopped; restart it\r\n");
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timeLogged, time);
    EXPECT_EQ(rows[0].alertLevel, 3);
    EXPECT_EQ(rows[0].server, "FS1");
    EXPECT_EQ(rows[0].checkName, "Bob's share; C:\\data");
    EXPECT_EQ(rows[0].alertText, "Spooler stopped; restart it");
    char record[200];
    std::snprintf(record, sizeof record, "%-19s\t%-30s\t%s", time.c_str(), "Bob's share; C:\\data",
                  "Spooler stopped; restart it");
    EXPECT_EQ(LogRecords(), (std::vector<std::string>{record}));
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    StopService();

    // The mail server is gone: the next alert is still recorded everywhere else, and the failed delivery
    // is logged and recorded as an internal error (never queued).
    smtp.reset();
    Raise("Spooler", "stopped again");
    StartService();
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    EXPECT_TRUE(Eventually([&] { return source.AlertRows().size() == 2; }));
    EXPECT_NE(kvpxtest::ReadFile(DataFile()).find(",Spooler,Service Monitor,stopped again\r\n"),
              std::string::npos);
    EXPECT_NE(LogRecords()[1].find("stopped again"), std::string::npos);
    EXPECT_NE(
        Log().find("kvPXAlertNotification TriggerAlertFromFile: One or more errors occurred when sending "
                   "e-mail notification."),
        std::string::npos);
    EXPECT_TRUE(Eventually([&] {
        return platform::IniGetString("Default", "ErrorTitle", "", AlertFilePath(3)) == "Alerting Error";
    }));
    EXPECT_EQ(platform::IniGetString("Default", "ErrorType", "", AlertFilePath(3)), "16");
    StopService();
    EXPECT_EQ(LogRecords().size(), 2u);
}

TEST_F(AlertDeliveryProcessTest, EnablingTheDatabaseWhileTheServiceRunsTakesEffectAtTheNextStart) {
    // A mail server that holds the second mail until the test lets it go, so that the database can be
    // switched on while the service is between two alerts of one run.
    std::mutex lock;
    std::condition_variable changed;
    int mails = 0;
    bool holding = false, released = false;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("MAIL FROM", 0) == 0) {
                std::unique_lock<std::mutex> guard(lock);
                if (++mails == 2) {
                    holding = true;
                    changed.notify_all();
                    changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
                }
            }
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 3);
    UseMail(peer.port());
    kvpxtest::SqliteDataSource source(root);
    SetDword(kAlertLogging, "EnableDBLogging", 0);
    Set(kAlertLogging, "Database", source.name());

    Raise("First", "one");
    Raise("Second", "two");
    StartService();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return holding; }));
    }
    // The first alert is delivered whole; the second waits for its mail.
    EXPECT_EQ(LogRecords().size(), 1u);
    SetDword(kAlertLogging, "EnableDBLogging", 1);
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    EXPECT_TRUE(source.AlertRows().empty());
    StopService();

    Raise("Third", "three");
    StartService();
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].checkName, "Third");
    StopService();
}

TEST_F(AlertDeliveryProcessTest, AlertFileFlaggedFromOutsideIsMailedAgainOnce) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseMail(smtp.port());
    SetDword(kContacts, "DelayedSMTPCheckInterval", 1);
    // An alert of an earlier run, not queued, that an administrator flagged for a second mail.
    const std::string file = root / "data/ULV9.err";
    for (auto [key, value] : {std::pair{"Message", "Spooler stopped"},
                              {"MessageSize", "15"},
                              {"ErrorType", "2"},
                              {"AlertLevel", "4"},
                              {"AlertAction", "0"},
                              {"Time", "04/03/2024 08:00:00"},
                              {"AppName", "Service Monitor"},
                              {"ErrorTitle", "Spooler"},
                              {"SMTPDelayed", "TRUE"}})
        ASSERT_EQ(platform::IniWriteString("Default", key, value, file), 1);

    StartService();
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail)) << Log();
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
    EXPECT_NE(mail.find("Subject: * Error detected on Server FS1 (Spooler)\r\n"), std::string::npos);
    EXPECT_TRUE(
        Eventually([&] { return platform::IniGetString("Default", "SMTPDelayed", "", file) == "FALSE"; }));
    StopService();
    EXPECT_NE(Log().find("kvPXDelayedAlertNotification DelayedAlertNotification: The Pyxon Monitor is being "
                         "shutdown"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / "mail/0002.eml"));
}

// A scripted mail server whose replies to RCPT depend on the address and on how often it was asked;
// it counts what it was asked and what it took. The mails of the service are sent one at a time, so the
// address of the session is the last one asked for.
struct CountingMailServer {
    std::mutex lock;
    std::map<std::string, int> asked;     // RCPT per address
    std::map<std::string, int> accepted;  // messages taken per address
    std::string current;
    std::function<std::string(const std::string& address, int times)> rcptReply;

    kvpxtest::ScriptedSmtpPeer::Replier Replier() {
        return [this](const std::string& command) -> std::optional<std::string> {
            std::lock_guard<std::mutex> guard(lock);
            if (command.rfind("RCPT TO:", 0) == 0) {
                current = command.substr(8);
                current.erase(std::remove(current.begin(), current.end(), '<'), current.end());
                current.erase(std::remove(current.begin(), current.end(), '>'), current.end());
                return rcptReply(current, ++asked[current]);
            }
            if (command == "<message>") ++accepted[current];
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        };
    }
    int Asked(const std::string& address) {
        std::lock_guard<std::mutex> guard(lock);
        return asked[address];
    }
    int Accepted(const std::string& address) {
        std::lock_guard<std::mutex> guard(lock);
        return accepted[address];
    }
};

TEST_F(AlertDeliveryProcessTest,
       WithoutARetryIntervalFailedMailsAreRetriedAndARefusedAddressHoldsNothingBack) {
    // As the utility configures it: no DelayedSMTPCheckInterval. One contact's mailbox is gone for good
    // (550); the other's server answers 451 to the first two tries.
    CountingMailServer server;
    server.rcptReply = [](const std::string& address, int times) -> std::string {
        if (address == "gone@example.net") return "550 5.1.1 mailbox unavailable";
        return times <= 2 ? "451 4.3.0 try again later" : "250 OK";
    };
    kvpxtest::ScriptedSmtpPeer peer(server.Replier(), "220 peer ready", 6);
    Set(kContacts, "E-Mail Server", "127.0.0.1");
    SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(peer.port()));
    Set(kContacts, "Sender", "monitor@example.net");
    Set(kContacts, "EMail1", "gone@example.net");
    SetDword(kContacts, "EMailLevel1", 1023);
    Set(kContacts, "EMail2", "ops@example.net");
    SetDword(kContacts, "EMailLevel2", 1023);

    Raise("First", "one");
    Raise("Second", "two");
    StartService();
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    // Both alerts wait for their retry, which comes at the default interval (a minute).
    ASSERT_TRUE(Eventually([&] { return server.Accepted("ops@example.net") == 2; }, 150)) << Log();
    for (int n : {1, 2})
        EXPECT_TRUE(Eventually([&] {
            return platform::IniGetString("Default", "SMTPDelayed", "", AlertFilePath(n)) == "FALSE";
        })) << n;
    StopService();
    EXPECT_EQ(server.Accepted("ops@example.net"), 2);
    EXPECT_EQ(server.Asked("ops@example.net"), 4);
    // The refused address was tried once per alert and logged each time with its address.
    EXPECT_EQ(server.Asked("gone@example.net"), 2);
    EXPECT_EQ(server.Accepted("gone@example.net"), 0);
    const std::string log = Log();
    const std::string refused = "The mail server refused the address gone@example.net for good";
    size_t first = log.find(refused);
    ASSERT_NE(first, std::string::npos) << log;
    size_t second = log.find(refused, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find(refused, second + 1), std::string::npos);
}

TEST_F(AlertDeliveryProcessTest, AKillAfterAFailedMailLosesNeitherTheMailNorRunsAnEndedEngineEntryAgain) {
    // No mail server yet. Two Alert Engine entries: the first ends at once, the second runs until the
    // test lets it go; the service is killed while it runs.
    const int port = kvpxtest::FreeLoopbackPort();
    UseMail(port);
    const std::string quick = root / "quick.bat", slow = root / "slow.bat";
    const std::string ran = root / "quick-ran.txt", started = root / "slow-started", go = root / "slow-go";
    const std::string slowRuns = root / "slow-runs.txt";
    {
        std::ofstream(quick) << "echo <$$TEST> >> '" << ran << "'\n";
        std::ofstream(slow) << "echo <$$TEST> >> '" << slowRuns << "'\ntouch '" << started
                            << "'\ni=0\nwhile [ ! -e '" << go
                            << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
    }
    ASSERT_EQ(kvPXREG_CreateKey(kAlertEngine), 1);
    Set(kAlertEngine, "ScriptCMD1", quick);
    SetDword(kAlertEngine, "ScriptCMDLevel1", 1023);
    Set(kAlertEngine, "ScriptCMD2", slow);
    SetDword(kAlertEngine, "ScriptCMDLevel2", 1023);

    Raise("Spooler", "stopped");
    StartService();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(started); }, 60)) << Log();
    ASSERT_TRUE(platform::KillServiceProcess(service_));
    ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }));
    { std::ofstream(go) << ""; }

    // The server is back; the mail that failed before the kill goes out after the restart.
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(smtp.port()));
    StartService();
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail)) << Log();
    EXPECT_NE(mail.find("(Spooler)"), std::string::npos);
    EXPECT_TRUE(Eventually(
        [&] { return platform::IniGetString("Default", "SMTPDelayed", "", AlertFilePath(1)) == "FALSE"; }));
    StopService();
    EXPECT_FALSE(std::filesystem::exists(root / "mail/0002.eml"));
    // The entry that had ended ran once; the one the kill found running (it ran on to its end) was not
    // started again.
    EXPECT_EQ(kvpxtest::ReadFile(ran), "Spooler\n");
    EXPECT_EQ(kvpxtest::ReadFile(slowRuns), "Spooler\n");
}

// ---- the mail of an outage, on configurations as the utility writes them ----

// The contact values as the Alerting page writes them (its names in capitals, every value of the contact
// written, empty where not set), and the page's default mail settings and message settings.
void WriteContactsAsTheUtility(int port, const std::string& days, const std::string& start,
                               const std::string& end) {
    auto set = [](const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kContacts, name, value.c_str()), 0) << name;
    };
    auto dword = [](const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kContacts, name, value), 0) << name;
    };
    set("EMAIL1", "ops@example.net");
    dword("EMAILLEVEL1", 1023);
    ASSERT_EQ(kvPXREG_WriteBool(kContacts, "DAILYREPORT1", 0), 0);
    set("EMAILMASK1", days);
    set("EMAILSTARTTIME1", start);
    set("EMAILENDTIME1", end);
    set("EMAILSERVER1", "");
    dword("EMAILPORTNO1", 0);
    set("EMAILSENDER1", "");
    set("E-Mail Server", "127.0.0.1");
    dword("E-Mail Server Port", static_cast<DWORD>(port));
    set("Sender", "monitor@example.net");
    set("NetSend Server", "");
    set("TitleText", "");
    set("MessageText", "");
}

// "HH:MM" of the local time now, moved by minutes.
std::string ClockTime(int minutesFromNow) {
    const std::time_t then = std::time(nullptr) + std::time_t{minutesFromNow} * 60;
    std::tm local{};
    localtime_r(&then, &local);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

// How the contact stands when the service starts: as written (always in schedule), its schedule closed
// (a window of one minute six hours away), or not there yet. Either of the last two keeps the service from
// starting its delayed-mail thread; right after the start the contact is opened (or added).
enum class AtStart { kAsWritten, kScheduleClosed, kNoContact };
struct OutageCase {
    const char* name;
    AtStart atStart;
    int interval;  // DelayedSMTPCheckInterval; -1: missing, as the utility leaves it
    bool restart;  // the server comes back while the service is stopped, not while it runs
};
void PrintTo(const OutageCase& c, std::ostream* out) {
    *out << c.name;
}

class MailOutageProcessTest : public AlertDeliveryProcessTest,
                              public ::testing::WithParamInterface<OutageCase> {
  protected:
    void WatchLogFile() {
        SetDword(kCurrentVersionKey, "LogFilePollInterval", 1);
        const std::string check = LogEntryKeyPath(1);
        ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
        SetDword(check.c_str(), "LogType", 3);
        SetDword(check.c_str(), "Enabled", 1);
        SetDword(check.c_str(), "AlertLevel", 3);
        Set(check.c_str(), "File", AppLog());
        Set(check.c_str(), "Name", "App Log");
        Set(check.c_str(), "KeywordInclude1", "error");
        ASSERT_TRUE(kvpxtest::WriteFile(AppLog(), ""));
    }
    std::string AppLog() const { return root / "app.log"; }
    void WriteLine(int token) {
        std::ofstream out(AppLog(), std::ios::binary | std::ios::app);
        out << "error pt-" << token << "; in the application\n";
    }
    // The tokens of the alerts the service raised, by alert file.
    std::map<int, std::string> Raised() const {
        std::map<int, std::string> raised;
        for (const auto& entry : std::filesystem::directory_iterator(root / "data")) {
            const std::string name = entry.path().filename();
            if (name.rfind("ULV", 0) != 0) continue;
            const std::string message = platform::IniGetString("Default", "Message", "", entry.path());
            const size_t at = message.find("pt-");
            if (at != std::string::npos) raised[std::atoi(message.c_str() + at + 3)] = entry.path();
        }
        return raised;
    }
    // How often each token reached ops@example.net.
    std::map<int, int> Mailed(const faulttest::FaultySmtpPeer& peer) const {
        std::map<int, int> mailed;
        for (const faulttest::Delivery& d : peer.Deliveries()) {
            if (std::find(d.recipients.begin(), d.recipients.end(), "ops@example.net") == d.recipients.end())
                continue;
            const size_t at = d.data.find("pt-");
            if (at != std::string::npos) ++mailed[std::atoi(d.data.c_str() + at + 3)];
        }
        return mailed;
    }
    void ApplyAtStart(int port) {
        switch (GetParam().atStart) {
            case AtStart::kAsWritten:
                WriteContactsAsTheUtility(port, "", "", "");
                break;
            case AtStart::kScheduleClosed:
                WriteContactsAsTheUtility(port, "1111111", ClockTime(360), ClockTime(361));
                break;
            case AtStart::kNoContact:
                WriteContactsAsTheUtility(port, "", "", "");
                {
                    HKEY key = nullptr;
                    ASSERT_EQ(kvPXREG_OpenKey(kContacts, KEY_ALL_ACCESS, &key), 0);
                    for (const char* name :
                         {"EMAIL1", "EMAILLEVEL1", "DAILYREPORT1", "EMAILMASK1", "EMAILSTARTTIME1",
                          "EMAILENDTIME1", "EMAILSERVER1", "EMAILPORTNO1", "EMAILSENDER1"})
                        kvPXREG_DeleteValue(key, name);
                    kvPXREG_CloseKey(key);
                }
                break;
        }
    }
    // Starts the service with the contact as the case has it, then opens (or adds) the contact.
    void StartAsTheCaseHasIt(int port) {
        ApplyAtStart(port);
        StartService();
        WriteContactsAsTheUtility(port, "", "", "");
    }
};

TEST_P(MailOutageProcessTest, EveryMailOfAnOutageArrivesOnceWhenTheServerIsBack) {
    faulttest::FaultySmtpPeer peer(1);
    peer.SetFaulty(false);
    peer.SetDown(true);
    if (GetParam().interval >= 0)
        SetDword(kContacts, "DelayedSMTPCheckInterval", static_cast<DWORD>(GetParam().interval));
    WatchLogFile();
    ASSERT_NO_FATAL_FAILURE(StartAsTheCaseHasIt(peer.port()));
    // The monitor reports what is written after it began to watch: a line every two seconds until one is
    // raised, then two more.
    int token = 0;
    for (int probe = 0; probe < 30 && Raised().empty(); ++probe) {
        WriteLine(++token);
        Eventually([&] { return !Raised().empty(); }, 2);
    }
    ASSERT_FALSE(Raised().empty()) << Log();
    WriteLine(++token);
    WriteLine(++token);
    ASSERT_TRUE(Eventually([&] { return Raised().count(token) == 1; }, 30)) << Log();
    // Every alert is delivered but for its mail, which waits for its retry.
    std::map<int, std::string> raised = Raised();
    ASSERT_TRUE(Eventually([&] { return LogRecords().size() == raised.size(); }, 60)) << Log();
    for (const auto& [t, file] : raised)
        EXPECT_TRUE(Eventually([&] {
            return platform::IniGetString("Default", "SMTPDelayed", "", file) == "TRUE";
        })) << "pt-"
            << t;

    if (GetParam().restart) {
        StopService();
        peer.SetDown(false);
        ASSERT_NO_FATAL_FAILURE(StartAsTheCaseHasIt(peer.port()));
    } else {
        peer.SetDown(false);
    }
    // The retry comes a minute after the failure (or at the restart).
    ASSERT_TRUE(Eventually([&] { return Mailed(peer).size() == raised.size(); }, 200)) << Log();
    for (const auto& [t, file] : raised)
        EXPECT_TRUE(Eventually([&] {
            return platform::IniGetString("Default", "SMTPDelayed", "", file) == "FALSE";
        })) << "pt-"
            << t;
    StopService();
    std::map<int, int> once;
    for (const auto& [t, file] : raised) once[t] = 1;
    EXPECT_EQ(Mailed(peer), once);
    EXPECT_EQ(Raised(), raised);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MailOutageProcessTest,
    ::testing::Values(OutageCase{"ScheduleClosedAtEachStart", AtStart::kScheduleClosed, -1, true},
                      OutageCase{"ContactAddedWhileTheServiceRuns", AtStart::kNoContact, -1, false},
                      OutageCase{"IntervalZero", AtStart::kAsWritten, 0, false},
                      OutageCase{"LongIntervalAndARestart", AtStart::kAsWritten, 30, true}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// A server that takes longer than the ten seconds of a reply to take the message: the mail is delivered
// (and recorded so), not flagged for a second copy.
TEST_F(AlertDeliveryProcessTest, AMailTheServerTakesLongToAcceptIsDeliveredOnce) {
    faulttest::FaultySmtpPeer peer(1);
    peer.SetFaulty(false);
    peer.Force(faulttest::FaultySmtpPeer::kEnd, "250 queued after a long check", 12000);
    UseMail(peer.port());
    SetDword(kContacts, "DelayedSMTPCheckInterval", 1);
    Raise("Spooler", "stopped");
    StartService();
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    EXPECT_EQ(peer.Deliveries().size(), 1u);
    EXPECT_NE(platform::IniGetString("Default", "SMTPDelayed", "", AlertFilePath(1)), "TRUE");
    EXPECT_EQ(platform::IniGetString("Default", "MailSentTo", "", AlertFilePath(1)), "ops@example.net");
    StopService();
    EXPECT_EQ(peer.Deliveries().size(), 1u);
}

// A stop ends the wait for the reply to the data at once (within the ordinary ten seconds), and the mail,
// which the server did not take, goes out after the next start.
TEST_F(AlertDeliveryProcessTest, AStopEndsTheWaitForTheServerToTakeAMail) {
    faulttest::FaultySmtpPeer peer(1);
    peer.SetFaulty(false);
    peer.Force(faulttest::FaultySmtpPeer::kEnd, "");
    UseMail(peer.port());
    Raise("Spooler", "stopped");
    StartService();
    ASSERT_TRUE(Eventually(
        [&] {
            for (const faulttest::PeerEvent& e : peer.Events())
                if (e.text == "<end of data>") return true;
            return false;
        },
        60))
        << Log();
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }, 60)) << Log();
    EXPECT_TRUE(peer.Deliveries().empty());

    peer.Unforce(faulttest::FaultySmtpPeer::kEnd);
    StartService();
    ASSERT_TRUE(Eventually([&] { return peer.Deliveries().size() == 1; }, 60)) << Log();
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    StopService();
    EXPECT_EQ(peer.Deliveries().size(), 1u);
}

}  // namespace
