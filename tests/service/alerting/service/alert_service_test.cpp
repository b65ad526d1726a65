// The real kvPXUlvar program under the emulated service manager: a burst of matching event-log records
// with the default alert ring, and kills of the service while a mail is in flight. Every alert reaches
// the mail server (aiosmtpd), the alert data file and the alert log exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/eventlog.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "service/alerting/alert_notify.h"
#include "service/core/state.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/service_monitor.h"
#include "tests/support/smtp_server.h"
#include "tests/support/testing.h"

extern char** environ;

namespace {

// Registry keys written by the fixture: AlertLogging gets the data file and the logging switch,
// and Contacts gets the mail server and recipient that UseMail stores.
constexpr const char* kAlertLogging =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";
constexpr const char* kContacts =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";

// Polls pred every 10 ms, seconds * 100 times, then tries once more, so a condition that turns
// true right at the deadline still counts; returns whether it did.
template <class Pred>
bool Eventually(Pred pred, int seconds = 30) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (pred()) return true;
        ::usleep(10000);
    }
    return pred();
}

// aiosmtpd with a handler that holds each recipient for a second (slow_smtp_spool.py).
class SlowSmtpServer {
  public:
    // Starts the server on a free loopback port, passing the handler class and this directory as
    // arguments. The constructor does not wait, so callers must call WaitReady before sending.
    explicit SlowSmtpServer(const std::string& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        port_ = kvpxtest::FreeLoopbackPort();
        std::vector<std::string> args = {"/usr/bin/python3",
                                         "-m",
                                         "aiosmtpd",
                                         "-n",
                                         "-l",
                                         "127.0.0.1:" + std::to_string(port_),
                                         "-c",
                                         "slow_smtp_spool.SlowSpoolHandler",
                                         dir_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Copies this process's environment without any PYTHONPATH entry, then adds one that
        // points at the test peer directories so the handler module can be imported.
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.push_back(*e);
        env.push_back("PYTHONPATH=" + std::string(KVPX_SOURCE_DIR) + "/tests/peers:" + KVPX_SOURCE_DIR +
                      "/tests/service/alerting/service");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A failed spawn leaves pid_ at -1, so the destructor sends no signal and WaitReady simply
        // times out.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    // Sends SIGTERM and reaps the child so no server outlives the test.
    ~SlowSmtpServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }
    bool WaitReady() {
        // Ready means the directory exists and a TCP connection to the port succeeds, checked for
        // up to 15 seconds.
        return Eventually([&] { return std::filesystem::exists(dir_) && Connectable(); }, 15);
    }
    // How many recipients the server has started to hold.
    size_t Held() const {
        // The handler writes one line per held recipient, so counting line ends gives the number
        // held so far.
        std::string log = kvpxtest::ReadFile(dir_ + "/rcpt.log");
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

  private:
    bool Connectable() const {
        // Opens descriptor 3 on bash's /dev/tcp path; bash exits 0 only if the connection was
        // made.
        std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_);
        std::string command = "bash -c '" + probe + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class AlertServiceTest : public kvpxtest::HostTest {
  protected:
    // All registry settings and directories are in place before the service program is registered
    // and its handles opened.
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
        // The same data directory and computer name also go into the in-process globals, for code
        // that runs inside the test process, such as the NotifyError calls below.
        std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", (root / "data").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
        // Every built-in service check present and off, so the service monitor raises nothing itself.
        for (const ServiceCatalogueRow& row : kServiceCatalogue) {
            std::string check = std::string(kCurrentVersionKey) + "\\Ulvar\\" + row.title;
            ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
            SetDword(check.c_str(), "Enabled", 0);
        }
        // Turns alert logging on, with the data file at root/alerts.csv that DataLines reads.
        Set(kAlertLogging, "AlertDataFile", DataFile());
        SetDword(kAlertLogging, "EnableAlertLogging", 1);

        // Registration is confirmed by its printed message before the service manager and service
        // are opened.
        std::string out = RunCommand(kvpxtest::BuiltProgram("service/kvPXUlvar") + " /register");
        ASSERT_NE(out.find("has been registered"), std::string::npos) << out;
        manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
        service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        if (service_) {
            // A service still running, for example after a failed assertion, is killed so the next
            // test starts without one.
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
        // Returns 0 when the query fails, which matches none of the states the tests wait for.
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    void StartService() {
        ASSERT_TRUE(platform::StartService(service_));
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceRunning; }));
    }
    void StopService() {
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
        // The stop gets 60 seconds, twice the default wait.
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }, 60));
    }
    // Points mail at the loopback server on the given port, with one sender and one recipient.
    static void UseMail(int port) {
        Set(kContacts, "E-Mail Server", "127.0.0.1");
        SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(port));
        Set(kContacts, "Sender", "monitor@example.net");
        Set(kContacts, "EMail1", "ops@example.net");
        SetDword(kContacts, "EMailLevel1", 1023);
    }

    std::string DataFile() const { return root / "alerts.csv"; }
    std::vector<std::string> LogRecords() const {
        std::vector<std::string> records;
        std::istringstream in(kvpxtest::ReadFile(root / "data/AlertLog.txt"));
        std::string line;
        // Skips the first nine lines of AlertLog.txt; only lines from the tenth on count as
        // records.
        for (int n = 1; std::getline(in, line); ++n) {
            if (n > 9) records.push_back(line);
        }
        return records;
    }
    std::vector<std::string> DataLines() const {
        std::vector<std::string> lines;
        std::istringstream in(kvpxtest::ReadFile(DataFile()));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Mails() const {
        std::vector<std::string> mails;
        // Reads 0001.eml, 0002.eml and so on, stopping at the first missing number, while
        // MailCount counts every .eml file. A gap in the numbering would make the two differ.
        for (int n = 1;; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/mail/%04d.eml", n);
            if (!std::filesystem::exists(root / name)) break;
            mails.push_back(kvpxtest::ReadFile(root / name));
        }
        return mails;
    }
    size_t MailCount() const {
        size_t n = 0;
        if (!std::filesystem::exists(root / "mail")) return 0;
        for (const auto& entry : std::filesystem::directory_iterator(root / "mail"))
            if (entry.path().extension() == ".eml") ++n;
        return n;
    }
    std::string Log() const { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

// How many times each number appears in texts as "<word> <number>(" or "<word> <number>,".
std::map<int, int> Numbers(const std::vector<std::string>& texts, const std::string& word) {
    std::map<int, int> counts;
    // The character required after the number stops one number from matching inside another: in
    // "record 50(" the pattern cannot match 5, because a digit follows it.
    const std::regex pattern(word + " ([0-9]+)[(,]");
    for (const std::string& text : texts) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
             ++it)
            ++counts[std::stoi((*it)[1].str())];
    }
    return counts;
}

TEST_F(AlertServiceTest, ABurstOfMatchingEventLogRecordsReachesEveryChannelOnceWithTheDefaultRing) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseMail(smtp.port());
    // Two checks of the Application log, each with its own keyword; MaxStoredMsgs left missing (50).
    const char* names[] = {"Check Alpha", "Check Beta"};
    const char* words[] = {"alpha", "beta"};
    // Check 1 watches for "alpha" and check 2 for "beta", both at alert level 2 on the Application
    // log.
    for (int n = 1; n <= 2; ++n) {
        const std::string key = LogEntryKeyPath(n);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        SetDword(key.c_str(), "LogType", 0);
        SetDword(key.c_str(), "Enabled", 1);
        SetDword(key.c_str(), "AlertLevel", 2);
        Set(key.c_str(), "File", "Application");
        Set(key.c_str(), "Name", names[n - 1]);
        Set(key.c_str(), "KeywordInclude1", words[n - 1]);
    }
    StartService();
    // The monitor reports only records written after it opened the log.
    ::sleep(3);

    // 500 records at an 18 ms pace take about 9 seconds. Record i carries words[i % 2], so odd
    // numbers read "beta record" and even ones "alpha record", for example "beta record 7".
    constexpr int kRecords = 500;
    for (int i = 1; i <= kRecords; ++i) {
        platform::EventRecord r;
        r.source = "BurstSource";
        r.eventId = 1000;
        r.eventType = platform::kEventError;
        r.strings = {std::string(words[i % 2]) + " record " + std::to_string(i)};
        ASSERT_TRUE(platform::AppendEvent("Application", r));
        ::usleep(18000);  // about 54 a second
    }
    // Allows up to 200 seconds for every alert to arrive both by mail and in the data file; on
    // failure it prints the mail count and the service log.
    ASSERT_TRUE(Eventually([&] { return MailCount() >= kRecords && DataLines().size() >= kRecords; }, 200))
        << MailCount() << " mails\n"
        << Log();
    ::sleep(1);
    // The service is stopped only after one more second, so a repeat delivered late is still
    // counted below.
    StopService();

    std::vector<std::string> mails = Mails();
    std::vector<std::string> lines = DataLines();
    EXPECT_EQ(mails.size(), size_t(kRecords));
    EXPECT_EQ(lines.size(), size_t(kRecords));
    // The alert log keeps the newest records (cut back to MaxStoredMsgs at every 50th append).
    std::vector<std::string> records = LogRecords();
    // The log is cut back to kDefaultMaxStoredMsgs at every 50th append, so the record count lies
    // between that number and just under twice it.
    EXPECT_GE(records.size(), size_t(kDefaultMaxStoredMsgs));
    EXPECT_LT(records.size(), size_t(2 * kDefaultMaxStoredMsgs));
    // The newest record, number 500, must be the last line.
    EXPECT_NE(records.back().find("record " + std::to_string(kRecords) + "("), std::string::npos);
    for (const std::vector<std::string>* texts : {&mails, &lines}) {
        // Counts for both words are merged, so each number from 1 to 500 must appear exactly once
        // across alpha and beta together.
        std::map<int, int> seen;
        for (const char* word : words)
            for (auto [number, count] : Numbers(*texts, std::string(word) + " record")) seen[number] += count;
        int wrong = 0;
        // wrong counts the numbers seen zero times or more than once.
        for (int i = 1; i <= kRecords; ++i) wrong += seen[i] != 1;
        EXPECT_EQ(wrong, 0) << "records not seen exactly once";
    }
    // Each under its own check's name.
    for (const std::string& mail : mails) {
        // A mail about an alpha record must name Check Alpha, and any other mail must name Check
        // Beta.
        const bool alpha = mail.find("alpha record ") != std::string::npos;
        EXPECT_NE(mail.find(alpha ? "(Check Alpha)" : "(Check Beta)"), std::string::npos);
    }
    for (const std::string& line : lines) {
        const bool alpha = line.find("alpha record ") != std::string::npos;
        EXPECT_NE(line.find(alpha ? ",Check Alpha," : ",Check Beta,"), std::string::npos) << line;
    }
}

TEST_F(AlertServiceTest, KillsDuringSlowDeliveriesLoseNoAlertAndRepeatNone) {
    SlowSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseMail(smtp.port());
    constexpr int kAlerts = 30;  // more than the kills let through, so every run has one in flight
    constexpr int kKills = 20;
    for (int i = 1; i <= kAlerts; ++i) {
        std::string message = "queued " + std::to_string(i) + ",";
        // The 30 alerts are raised in-process before the service first runs. Each message, "queued
        // i,", ends with the comma that Numbers needs.
        ASSERT_EQ(NotifyError(ErrorTypeMonitorSpecific, 4, 0, ("Check " + std::to_string(i)).c_str(),
                              "Service Monitor", message.data(), "Spooler", nullptr, nullptr, 0),
                  1);
    }
    // Each run is ended abruptly while the server holds a recipient: the first, second or third of the run.
    for (int kill = 0; kill < kKills; ++kill) {
        const size_t before = smtp.Held();
        // Each run waits for 1, 2 or 3 newly held recipients in turn, by kill % 3. For example, on
        // kill 4 with 9 already held it waits for 11, the second of that run.
        const size_t wanted = before + 1 + static_cast<size_t>(kill % 3);
        StartService();
        ASSERT_TRUE(Eventually([&] { return smtp.Held() >= wanted; }, 60)) << Log();
        // The kill comes while the server holds a recipient, so a mail is in flight; a later run
        // must then send it exactly once.
        ASSERT_TRUE(platform::KillServiceProcess(service_));
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }));
    }
    // A final run with no kill must finish all the work: 30 alert log records and no Unsent.ulv
    // left in the data directory.
    StartService();
    ASSERT_TRUE(Eventually([&] { return LogRecords().size() >= size_t(kAlerts); }, 180)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(root / "data/Unsent.ulv"); }));
    StopService();

    std::vector<std::string> mails = Mails();
    std::vector<std::string> lines = DataLines();
    std::vector<std::string> records = LogRecords();
    // Exactly 30 in each channel, and every number seen once, so any lost or repeated alert shows
    // as a count other than 1.
    EXPECT_EQ(mails.size(), size_t(kAlerts));
    EXPECT_EQ(lines.size(), size_t(kAlerts));
    EXPECT_EQ(records.size(), size_t(kAlerts));
    for (const std::vector<std::string>* texts : {&mails, &lines, &records}) {
        std::map<int, int> seen = Numbers(*texts, "queued");
        for (int i = 1; i <= kAlerts; ++i) EXPECT_EQ(seen[i], 1) << "alert " << i;
    }
}

}  // namespace
