// The alert thread in the test process: alerts raised as a monitor raises them are delivered by mail to a
// real SMTP server (aiosmtpd), by network message, into the alert data file, the SQLite alert database
// through unixODBC, the Alert Engine (a recorder here) and the alert log.
#include "service/alerting/alert_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/messenger.h"
#include "service/alerting/alert_log.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/alert_records.h"
#include "service/alerting/contacts.h"
#include "service/alerting/delayed_mail.h"
#include "service/alerting/smtp_client.h"
#include "service/alerting/unsent_queue.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/smtp_server.h"

namespace {

using alerttest::AlertStoreTest;

// Polls (real time) until pred holds, at most 60 s: a loaded machine can be slow.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// What the Alert Engine and the recent-errors page stand-ins saw, and a gate that can hold the thread
// inside the Alert Engine run.
struct Hooks {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> dispatched;
    int pages = 0;
    bool queueLockFreeWhileDelivering = true;
    bool pagesOutsideTheLocks = true;
    bool holdNext = false;
    bool held = false;
};

Hooks& TheHooks() {
    static auto* hooks = new Hooks;
    return *hooks;
}

int RecordDispatch(const char* alertFilePath) {
    Hooks& h = TheHooks();
    std::unique_lock<std::mutex> guard(h.lock);
    h.dispatched.push_back(alertFilePath);
    if (g_AlertQueueLock.HeldByCaller()) h.queueLockFreeWhileDelivering = false;
    if (h.holdNext) {
        h.held = true;
        h.changed.notify_all();
        h.changed.wait(guard, [&] { return !h.holdNext; });
        h.held = false;
    }
    return 1;
}

int RecordPage() {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    ++h.pages;
    // The rebuild reads alert files: neither the errors table's lock nor the queue's is held across it.
    if (g_ErrorsTableLock.HeldByCaller() || g_AlertQueueLock.HeldByCaller()) h.pagesOutsideTheLocks = false;
    return 1;
}

class AlertThreadTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ASSERT_EQ(kvPXREG_CreateKey(kAlertLoggingKeyPath), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kContactsKeyPath), 1);
        ForgetKeptNotificationTextsForTesting();
        g_Components.dispatchAlertEngine = RecordDispatch;
        g_Components.buildHTMLErrorFile = RecordPage;
        g_EnableWebReports = 1;
        SetLoggingSwitch("EnableAlertLogging", 1);
        SetLogging("AlertDataFile", DataFile());
    }
    void TearDown() override {
        Release();
        g_StopEvent.Set();
        if (thread_.joinable()) thread_.join();
        if (delayed_.joinable()) delayed_.join();
    }

    void Start() {
        g_StopEvent.Reset();
        g_AlertEvent.Reset();
        g_ComponentReleaseEvent.Set();
        thread_ = std::thread([] { AlertNotification(nullptr); });
    }
    void Stop() {
        g_StopEvent.Set();
        thread_.join();
    }
    // Starts the thread and delivers one alert. The alert is done once its queue is gone: until then the
    // thread still rewrites its files, which would free room in a file system filled next.
    void StartWithOneAlertDone() {
        Start();
        Raise("Before", "written at once");
        ASSERT_TRUE(WaitForRecords(1));
        ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    }

    static void SetLogging(const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kAlertLoggingKeyPath, name, value.c_str()), 0);
    }
    static void SetLoggingSwitch(const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kAlertLoggingKeyPath, name, value), 0);
    }
    static void SetContact(const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, name, value.c_str()), 0);
    }
    static void SetContactDword(const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, name, value), 0);
    }
    // One e-mail contact and one network-message contact for every level.
    void UseContacts(int smtpPort) {
        SetContact("E-Mail Server", "127.0.0.1");
        SetContactDword("E-Mail Server Port", static_cast<DWORD>(smtpPort));
        SetContact("Sender", "monitor@example.net");
        SetContact("EMail1", "ops@example.net");
        SetContactDword("EMailLevel1", 1023);
        SetContact("NetSend1", "OPSDESK");
        SetContactDword("NetSendLevel1", 1023);
    }
    void UseDatabase(const kvpxtest::SqliteDataSource& source) {
        SetLoggingSwitch("EnableDBLogging", 1);
        SetLogging("Database", source.name());
    }

    // Raises an alert as a monitor does.
    static void Raise(const char* title, std::string message, int action = 0) {
        ASSERT_EQ(NotifyError(ErrorTypeMonitorSpecific, 4, action, title, "File Monitor", message.data(),
                              "C:\\data", nullptr, nullptr, 0),
                  1);
    }

    std::string DataFile() const { return root / "alerts.csv"; }
    std::string LogPath() const { return data + "/AlertLog.txt"; }
    // The alert log's records (the lines after the header), each cut after its title.
    std::vector<std::string> LogRecords() const {
        std::vector<std::string> records;
        std::istringstream in(kvpxtest::ReadFile(LogPath()));
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (n > kAlertLogHeaderLines) records.push_back(line);
        }
        return records;
    }
    bool WaitForRecords(size_t n) const {
        return Eventually([&] { return LogRecords().size() >= n; });
    }
    // Waits until the delayed-mail thread has begun n more passes than it had begun so far.
    static bool WaitForDelayedPasses(long n) {
        auto passes = [] {
            const std::vector<std::string> lines = Activity();
            return std::count(lines.begin(), lines.end(), "19:Checking for delayed e-mails");
        };
        const auto before = passes();
        return Eventually([&] { return passes() >= before + n; });
    }
    static std::vector<std::string> Dispatched() {
        std::lock_guard<std::mutex> guard(TheHooks().lock);
        return TheHooks().dispatched;
    }
    static void HoldNextDispatch() {
        std::lock_guard<std::mutex> guard(TheHooks().lock);
        TheHooks().holdNext = true;
    }
    static bool WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(TheHooks().lock);
        return TheHooks().changed.wait_for(guard, std::chrono::seconds(10), [] { return TheHooks().held; });
    }
    static void Release() {
        std::lock_guard<std::mutex> guard(TheHooks().lock);
        TheHooks().holdNext = false;
        TheHooks().changed.notify_all();
    }
    static std::vector<platform::SpooledMessage> NetworkMessages() {
        std::vector<platform::SpooledMessage> messages;
        platform::ReadMessageSpool(messages);
        return messages;
    }
    static std::string Record(const std::string& time, const std::string& title, const std::string& text) {
        char fixed[400];
        std::snprintf(fixed, sizeof fixed, "%-19s\t%-30s\t", time.c_str(), title.c_str());
        return fixed + text;
    }
    std::vector<std::string> QueueLines() const {
        std::vector<std::string> lines;
        std::istringstream in(kvpxtest::ReadFile(Queue()));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // The alert file whose ErrorTitle is title; empty when there is none.
    std::string FileWithTitle(const std::string& title) const {
        for (int n : AlertNumbers()) {
            if (Key(AlertFile(n), "ErrorTitle") == title) return AlertFile(n);
        }
        return "";
    }

    std::thread thread_;
    std::thread delayed_;
};

TEST_F(AlertThreadTest, OneAlertReachesEveryChannel) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    kvpxtest::SqliteDataSource source(root);
    UseContacts(smtp.port());
    UseDatabase(source);
    Start();
    Raise("Bob's share; C:\\data", "3 files changed; see C:\\data");
    ASSERT_TRUE(WaitForRecords(1));

    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
    EXPECT_NE(mail.find("Subject: * Error detected on Server FS1 (Bob's share; C:\\data)\r\n"),
              std::string::npos);
    EXPECT_NE(mail.find("\r\n3 files changed; see C:\\data\r\n"), std::string::npos);

    std::vector<platform::SpooledMessage> messages = NetworkMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("3 files changed; see C:\\data"), std::string::npos);

    const std::string alertFile = AlertFilePath(1);
    const std::string time = platform::IniGetString("Default", "Time", "", alertFile);
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()),
              time + ",3,FS1,Bob's share; C:\\data,File Monitor,3 files changed; see C:\\data\r\n");

    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timeLogged, time);
    EXPECT_EQ(rows[0].alertLevel, 3);
    EXPECT_EQ(rows[0].server, "FS1");
    EXPECT_EQ(rows[0].checkName, "Bob's share; C:\\data");
    EXPECT_EQ(rows[0].alertText, "3 files changed; see C:\\data");

    EXPECT_EQ(
        LogRecords(),
        (std::vector<std::string>{Record(time, "Bob's share; C:\\data", "3 files changed; see C:\\data")}));
    EXPECT_EQ(Dispatched(), (std::vector<std::string>{alertFile}));
    {
        std::lock_guard<std::mutex> guard(TheHooks().lock);
        EXPECT_EQ(TheHooks().pages, 1);
        EXPECT_TRUE(TheHooks().pagesOutsideTheLocks);
        EXPECT_TRUE(TheHooks().queueLockFreeWhileDelivering);
    }
    // The queue was emptied and then removed.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));

    std::vector<std::string> activity = Activity();
    auto has = [&](const std::string& line) {
        return std::find(activity.begin(), activity.end(), "12:" + line) != activity.end();
    };
    EXPECT_TRUE(has("Starting Alert Notification handler"));
    EXPECT_TRUE(has("------------ Alert notification detected ------------"));
    EXPECT_TRUE(has("Triggering alert Bob's share; C:\\data"));
    EXPECT_TRUE(has("Processing configured e-mail alerts"));
    EXPECT_TRUE(has("------------ Alert notification complete ------------"));
    EXPECT_TRUE(has("Waiting for notification"));
}

TEST_F(AlertThreadTest, SettingsChangedByAnotherProcessBetweenTwoAlertsOfABatchReachTheNextAlert) {
    // The second alert waits in the queue while the first is being delivered; between the two the
    // utility (another process) changes the data file's line and the alert log's switch off and on, and
    // kvPXHost a fact of the host that the line names.
    SetLogging("AlertString", "first,<$$TEST>,<$$SERVICEPACK>");
    ASSERT_TRUE(platform::SetHostSetting("service_pack", "SP1"));
    HoldNextDispatch();
    Start();
    Raise("One", "one");
    ASSERT_TRUE(WaitUntilHeld());  // the data file's line of the first alert is written
    Raise("Two", "two");
    const std::string host =
        "KVPX_HOST_ROOT='" + platform::HostRoot() + "' " + kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost");
    const std::string set = host + " reg set '" + kAlertLoggingKeyPath + "' ";
    ASSERT_EQ(kvpxtest::RunShell(set + "AlertString string 'second,<$$TEST>,<$$SERVICEPACK>' >/dev/null"), 0);
    ASSERT_EQ(kvpxtest::RunShell(host + " setting service_pack SP2 >/dev/null"), 0);
    Release();
    ASSERT_TRUE(WaitForRecords(2));
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()), "first,One,SP1\r\nsecond,Two,SP2\r\n");

    // Off between two alerts (each delivered on its own now): the next line is not written; on again.
    ASSERT_EQ(kvpxtest::RunShell(set + "EnableAlertLogging dword 0 >/dev/null"), 0);
    Raise("Three", "three");
    ASSERT_TRUE(WaitForRecords(3));
    ASSERT_EQ(kvpxtest::RunShell(set + "EnableAlertLogging dword 1 >/dev/null"), 0);
    ASSERT_EQ(kvpxtest::RunShell(set + "AlertString string 'third,<$$TEST>' >/dev/null"), 0);
    Raise("Four", "four");
    ASSERT_TRUE(WaitForRecords(4));
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()), "first,One,SP1\r\nsecond,Two,SP2\r\nthird,Four\r\n");
}

TEST_F(AlertThreadTest, IdenticalAlertsOfOneSecondEachGetTheirAlertLogRecordAndDataFileLine) {
    // The same check failing the same way several times within one second (the test alert of the
    // configuration check page, posted again and again): each is an alert of its own, on every channel.
    // The fake clock stands still, so all of them carry the same time.
    platform::ScopedFakeClock clock;
    Start();
    for (int n = 0; n < 4; ++n) Raise("Same check", "the same text");
    auto dataLines = [&] {
        const std::string data = kvpxtest::ReadFile(DataFile());
        return std::count(data.begin(), data.end(), '\n');
    };
    // The alert log's record is the last thing a delivery writes: once there are four, all is written.
    EXPECT_TRUE(WaitForRecords(4)) << kvpxtest::ReadFile(LogPath());
    EXPECT_EQ(dataLines(), 4) << kvpxtest::ReadFile(DataFile());
    const std::vector<std::string> records = LogRecords();
    ASSERT_EQ(records.size(), 4u);
    for (const std::string& record : records) EXPECT_EQ(record, records[0]);
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
}

TEST_F(AlertThreadTest, ALogOnlyAlertIsRecordedButNotSent) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    kvpxtest::SqliteDataSource source(root);
    UseContacts(smtp.port());
    UseDatabase(source);
    g_EnableWebReports = 0;
    Start();
    Raise("Log only", "quiet", 1);
    Raise("Told", "loud");
    ASSERT_TRUE(WaitForRecords(2));

    // The first mail is the second alert's: the log-only one sent none.
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail));
    EXPECT_NE(mail.find("(Told)"), std::string::npos);
    std::vector<platform::SpooledMessage> messages = NetworkMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("loud"), std::string::npos);
    EXPECT_EQ(Dispatched(), (std::vector<std::string>{AlertFilePath(2)}));

    std::string dataFile = kvpxtest::ReadFile(DataFile());
    EXPECT_NE(dataFile.find(",Log only,File Monitor,quiet\r\n"), std::string::npos);
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].checkName, "Log only");
    std::vector<std::string> records = LogRecords();
    EXPECT_NE(records[0].find("Log only"), std::string::npos);
    // Web reports off: the recent-errors page was not rebuilt.
    std::lock_guard<std::mutex> guard(TheHooks().lock);
    EXPECT_EQ(TheHooks().pages, 0);
}

TEST_F(AlertThreadTest, AlertsQueuedDuringADeliveryFollowWithoutWaitingForTheEvent) {
    HoldNextDispatch();
    Start();
    Raise("First", "one");
    ASSERT_TRUE(WaitUntilHeld());
    // Monitors can queue while the thread delivers: the queue's lock is free.
    Raise("Second", "two");
    Raise("Third", "three");
    g_AlertEvent.Reset();
    Release();
    ASSERT_TRUE(WaitForRecords(3));
    std::vector<std::string> records = LogRecords();
    EXPECT_NE(records[0].find("First"), std::string::npos);
    EXPECT_NE(records[1].find("Second"), std::string::npos);
    EXPECT_NE(records[2].find("Third"), std::string::npos);
    EXPECT_EQ(Dispatched(), (std::vector<std::string>{AlertFilePath(1), AlertFilePath(2), AlertFilePath(3)}));
}

TEST_F(AlertThreadTest, AQueueLineWithoutAReadableAlertFileIsDropped) {
    // Queued while the service was stopped: a line naming a missing file, then a real alert.
    const std::string missing = data + "\\ULV7.err";
    AddToUnsentMsgFile(missing.c_str(), UnsentQueuePath().c_str());
    Raise("Real", "delivered");
    Start();
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_NE(LogRecords()[0].find("Real"), std::string::npos);
    EXPECT_EQ(Dispatched(), (std::vector<std::string>{AlertFilePath(1)}));
    EXPECT_TRUE(Logged("kvPXAlertNotification AlertNotification: Unable to open the Alert file " + missing +
                       ". The alert cannot be delivered and has been removed from the queue"));
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
}

TEST_F(AlertThreadTest, WithTheSmtpServerDownTheAlertIsStillRecorded) {
    kvpxtest::SqliteDataSource source(root);
    UseContacts(kvpxtest::FreeLoopbackPort());
    UseDatabase(source);
    Start();
    Raise("Spooler", "stopped");
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_NE(kvpxtest::ReadFile(DataFile()).find(",Spooler,File Monitor,stopped\r\n"), std::string::npos);
    EXPECT_EQ(source.AlertRows().size(), 1u);
    EXPECT_EQ(Dispatched().size(), 1u);
    EXPECT_TRUE(
        Logged("kvPXAlertNotification TriggerAlertFromFile: One or more errors occurred when sending e-mail "
               "notification. Please check that your SMTP server is running, the Pyxon Monitor's alert "
               "configuration "
               "and the Kolvane log file"));
    // The failure became an internal error alert of its own, which is never queued.
    const std::string internal = AlertFilePath(2);
    EXPECT_EQ(Key(internal, "ErrorTitle"), "Alerting Error");
    EXPECT_EQ(Key(internal, "AppName"), "Alerting Error");
    EXPECT_EQ(Key(internal, "ErrorType"), "16");
    EXPECT_EQ(Key(internal, "Message").rfind("One or more errors occurred when sending e-mail", 0), 0u);
    for (const std::string& line : QueueLines()) EXPECT_EQ(line.find("ULV2.err"), std::string::npos);
    EXPECT_EQ(LogRecords().size(), 1u);
}

TEST_F(AlertThreadTest, AfterAStopNothingMoreIsDeliveredAndTheRestWaitsInTheQueue) {
    HoldNextDispatch();
    Start();
    Raise("First", "one");
    ASSERT_TRUE(WaitUntilHeld());
    Raise("Second", "two");
    g_StopEvent.Set();
    Release();
    thread_.join();
    EXPECT_EQ(LogRecords().size(), 1u);
    EXPECT_EQ(QueueLines(), (std::vector<std::string>{AlertFilePath(2) + "\r"}));
    EXPECT_TRUE(Logged("kvPXAlertNotification AlertNotification: The Pyxon Monitor is being shutdown"));

    // The next run delivers it.
    Start();
    ASSERT_TRUE(WaitForRecords(2));
    EXPECT_NE(LogRecords()[1].find("Second"), std::string::npos);
}

// ---- the alert store under bursts, outages, kills and long texts ----

// The message of every mail at the sink, in the order they arrived.
std::vector<std::string> SinkMails(const std::string& dir) {
    std::vector<std::string> mails;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.eml", n);
        if (!std::filesystem::exists(dir + name)) break;
        mails.push_back(kvpxtest::ReadFile(dir + name));
    }
    return mails;
}

// The text with every CR LF taken out: what a wrapped line was before it was cut.
std::string Unwrapped(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

TEST_F(AlertThreadTest, QueuedAlertFilesAreNeverReusedWhileTheRingIsFull) {
    SetDword("MaxStoredMsgs", 3);
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    HoldNextDispatch();
    Start();
    Raise("Check 1", "message 1");
    ASSERT_TRUE(WaitUntilHeld());
    // While the first is in delivery: five more alerts and two internal errors, more than the ring holds.
    for (int i = 2; i <= 6; ++i) {
        Raise(("Check " + std::to_string(i)).c_str(), "message " + std::to_string(i));
        if (i == 3 || i == 5) {
            char text[] = "an internal error";
            ASSERT_EQ(NotifyInternalError("Internal", "Internal", text), 1);
        }
    }
    Release();
    ASSERT_TRUE(WaitForRecords(6)) << Log();

    // Each alert reached each channel once, under its own check's name.
    std::vector<std::string> records = LogRecords();
    ASSERT_EQ(records.size(), 6u);
    std::string dataFile = kvpxtest::ReadFile(DataFile());
    std::vector<std::string> mails;
    for (int n = 1; n <= 6; ++n) {
        std::string envelope, mail;
        ASSERT_TRUE(smtp.Message(n, envelope, mail));
        mails.push_back(mail);
    }
    for (int i = 1; i <= 6; ++i) {
        const std::string check = "Check " + std::to_string(i);
        const std::string line = ",FS1," + check + ",File Monitor,message " + std::to_string(i) + "\r\n";
        size_t at = dataFile.find(line);
        ASSERT_NE(at, std::string::npos) << check << "\n" << dataFile;
        EXPECT_EQ(dataFile.find(line, at + 1), std::string::npos) << check;
        EXPECT_NE(records[static_cast<size_t>(i - 1)].find(check), std::string::npos);
        EXPECT_NE(mails[static_cast<size_t>(i - 1)].find("(" + check + ")"), std::string::npos);
        EXPECT_NE(mails[static_cast<size_t>(i - 1)].find("\r\nmessage " + std::to_string(i) + "\r\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Dispatched().size(), 6u);
    EXPECT_TRUE(Logged("alert files are waiting for delivery. New alerts are numbered beyond MaxStoredMsgs"));
    // The ring is used again once its files are free.
    Raise("Check 7", "message 7");
    ASSERT_TRUE(WaitForRecords(7));
    EXPECT_LE(Dword("StoredMsgNo"), 3u);
}

TEST_F(AlertThreadTest, AnInterruptedDeliveryIsFinishedWithoutRepeatingItsChannels) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    kvpxtest::SqliteDataSource source(root);
    UseContacts(smtp.port());
    UseDatabase(source);
    SetContact("EMail2", "second@example.net");
    SetContactDword("EMailLevel2", 1023);
    // Queued while no alert thread ran, then half delivered before a kill: the first contact's mail and
    // the data file line went out (the file ends without a line end, as another writer may leave it).
    Raise("Half done", "left over");
    const std::string file = AlertFile(1);
    {
        FILE* f = std::fopen(file.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("MailSentTo=ops@example.net\r\nDeliveredDataFile=Y", f);
        std::fclose(f);
    }
    Start();
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:second@example.net\n");
    EXPECT_EQ(SinkMails(root / "mail").size(), 1u);
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()), "");
    EXPECT_EQ(source.AlertRows().size(), 1u);
    EXPECT_EQ(NetworkMessages().size(), 1u);
    EXPECT_EQ(Dispatched().size(), 1u);
    // The file still reads as it did for every reader; the marks are keys of their own.
    EXPECT_EQ(Key(file, "ErrorTitle"), "Half done");
    EXPECT_EQ(Key(file, "DeliveredEMail"), "Y");
    EXPECT_EQ(Key(file, "DeliveredAlertLog"), "Y");
}

TEST_F(AlertThreadTest, LongAlertTextsArriveWholeThroughAStrictServer) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    kvpxtest::SqliteDataSource source(root);
    UseContacts(smtp.port());
    UseDatabase(source);
    // One text with blanks to wrap at, one without any (cut hard), one with a dot after a cut.
    std::string withBlanks;
    while (withBlanks.size() < 1200) withBlanks += "word" + std::to_string(withBlanks.size()) + " ";
    withBlanks += "end";
    std::string solid(200000, 'x');
    for (size_t i = 0; i < solid.size(); i += 7) solid[i] = char('a' + i % 26);
    std::string dotted = std::string(998, 'y') + ".z" + std::string(1500, 'w');
    Start();
    Raise("Wrapped", withBlanks);
    Raise("Solid", solid);
    Raise("Dotted", dotted);
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    EXPECT_FALSE(Logged("One or more errors occurred when sending e-mail")) << Log();

    std::vector<std::string> mails = SinkMails(root / "mail");
    ASSERT_EQ(mails.size(), 3u);
    const std::string texts[] = {withBlanks, solid, dotted};
    for (size_t i = 0; i < 3; ++i) {
        // No line over the limit, every line ended by CR LF, and the text whole once the cuts are undone.
        size_t start = 0;
        while (start < mails[i].size()) {
            size_t end = mails[i].find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - start, 998u);
            EXPECT_EQ(mails[i].substr(start, end - start).find('\n'), std::string::npos);
            start = end + 2;
        }
        EXPECT_NE(Unwrapped(mails[i]).find(texts[i]), std::string::npos) << i;
    }
    // The records keep the whole text.
    std::string dataFile = kvpxtest::ReadFile(DataFile());
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> records = LogRecords();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(dataFile.find("," + texts[i] + "\r\n"), std::string::npos) << i;
        EXPECT_EQ(rows[i].alertText, texts[i]);
        EXPECT_EQ(records[i].substr(records[i].size() - texts[i].size()), texts[i]);
    }
}

TEST_F(AlertThreadTest, MailsThatFailedDuringAnOutageAreSentOnceWhenTheServerIsBack) {
    platform::ScopedFakeClock clock;
    UseContacts(kvpxtest::FreeLoopbackPort());
    SetContactDword("DelayedSMTPCheckInterval", 1);
    g_EnableWebReports = 0;
    Start();
    delayed_ = std::thread([] { DelayedAlertNotification(nullptr); });
    Raise("Outage 1", "first during the outage");
    Raise("Outage 2", "second during the outage");
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    EXPECT_TRUE(Logged("One or more errors occurred when sending e-mail notification"));
    auto flag = [&](const char* title) { return Key(FileWithTitle(title), "SMTPDelayed"); };
    EXPECT_TRUE(Eventually([&] { return flag("Outage 1") == "TRUE" && flag("Outage 2") == "TRUE"; }));

    // The server comes back (on another port: the contacts are read at each send).
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    SetContactDword("E-Mail Server Port", static_cast<DWORD>(smtp.port()));
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(2, envelope, mail)) << Log();
    ASSERT_TRUE(Eventually([&] { return flag("Outage 1") == "FALSE" && flag("Outage 2") == "FALSE"; }));
    // Several more passes send nothing again.
    ASSERT_TRUE(WaitForDelayedPasses(3));
    g_StopEvent.Set();
    delayed_.join();
    std::vector<std::string> mails = SinkMails(root / "mail");
    ASSERT_EQ(mails.size(), 2u);
    std::string all = mails[0] + mails[1];
    EXPECT_NE(all.find("(Outage 1)"), std::string::npos);
    EXPECT_NE(all.find("(Outage 2)"), std::string::npos);
}

TEST_F(AlertThreadTest, AContactValueOfTheWrongTypeIsLoggedAndTheListGoesOn) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    SetContactDword("EMail2", 42);
    SetContactDword("EMailLevel2", 1023);
    SetContact("EMail3", "third@example.net");
    SetContactDword("EMailLevel3", 1023);
    SetContact("EMail4", "fourth@example.net");
    SetContact("EMailLevel4", "1023");
    SetContact("EMail5", "fifth@example.net");
    SetContactDword("EMailLevel5", 1023);
    Start();
    Raise("Spooler", "stopped");
    Raise("Spooler", "stopped again");
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    std::vector<std::string> envelopes;
    for (int n = 1; n <= 6; ++n) {
        std::string envelope, mail;
        ASSERT_TRUE(smtp.Message(n, envelope, mail)) << Log();
        envelopes.push_back(envelope);
    }
    EXPECT_EQ(SinkMails(root / "mail").size(), 6u);
    for (size_t alert = 0; alert < 2; ++alert) {
        EXPECT_EQ(envelopes[alert * 3], "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
        EXPECT_EQ(envelopes[alert * 3 + 1], "MAIL FROM:monitor@example.net\nRCPT TO:third@example.net\n");
        EXPECT_EQ(envelopes[alert * 3 + 2], "MAIL FROM:monitor@example.net\nRCPT TO:fifth@example.net\n");
    }
    const std::string log = Log();
    const std::string email2 = "Contact 2: the value EMail2 is of the wrong type or too long";
    const std::string level4 = "Contact 4: the value EMailLevel4 is of the wrong type or too long";
    ASSERT_NE(log.find(email2), std::string::npos) << log;
    EXPECT_EQ(log.find(email2, log.find(email2) + 1), std::string::npos) << "logged once";
    EXPECT_NE(log.find(level4), std::string::npos);
}

TEST_F(AlertThreadTest, WithoutTheAlertLoggingKeyNoScrambledValueIsRead) {
    ASSERT_EQ(kvPXREG_DeleteKeyTree(kCurrentVersionKey, "AlertLogging", 0), 0);
    Start();
    Raise("Spooler", "stopped");
    ASSERT_TRUE(WaitForRecords(1));
    Raise("Spooler", "stopped again");
    ASSERT_TRUE(WaitForRecords(2));
    EXPECT_FALSE(Logged("Internal error #1")) << Log();
}

TEST_F(AlertThreadTest, AFailedStoredMsgNoWriteNeverTurnsTheNumberingBack) {
    g_EnableWebReports = 0;
    Start();
    Raise("Before", "one");
    ASSERT_TRUE(WaitForRecords(1));
    // Another process holds the registry in an exclusive transaction (longer than its busy time-out).
    const std::string registry = root / "registry.db";
    const std::string ready = root / "held";
    std::string command =
        "/usr/bin/python3 -c \"import sqlite3,time,sys; c=sqlite3.connect(sys.argv[1], "
        "isolation_level=None, timeout=30); c.execute('BEGIN EXCLUSIVE'); "
        "open(sys.argv[2],'w').close(); time.sleep(25); c.execute('COMMIT')\" " +
        registry + " " + ready + " &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ready); }));
    Raise("During 1", "two");
    Raise("During 2", "three");
    EXPECT_TRUE(Logged("Error writing StoredMsgNo to the registry key"));
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    EXPECT_EQ(Key(AlertFile(1), "ErrorTitle"), "Before");
    EXPECT_EQ(Key(AlertFile(2), "ErrorTitle"), "During 1");
    EXPECT_EQ(Key(AlertFile(3), "ErrorTitle"), "During 2");
    std::string dataFile = kvpxtest::ReadFile(DataFile());
    for (const char* title : {",Before,", ",During 1,", ",During 2,"})
        EXPECT_NE(dataFile.find(title), std::string::npos) << title;
}

// The data directory on a file system of its own of 1 MB, visible to this test process only; false when
// the process may not mount one.
bool MountSmallFileSystem(const std::string& directory) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// Fills the file system of path's directory to its last block with the file path.
void FillUp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
}

// Fills the data directory's file system, the room the alert thread keeps there for alerts included:
// the filler files, to be removed to give the room back.
std::vector<std::string> FillUpWhole(const std::string& data) {
    std::vector<std::string> fillers = {data + "/filler", data + "/filler2"};
    FillUp(fillers[0]);
    std::remove((data + "/DiskReserve.dat").c_str());
    FillUp(fillers[1]);
    return fillers;
}

TEST_F(AlertThreadTest, AlertsRaisedWhileTheDataDirectoryIsFullAreWrittenAndDeliveredLater) {
    if (!MountSmallFileSystem(data)) GTEST_SKIP() << "no permission to mount a small file system";
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    ASSERT_NO_FATAL_FAILURE(StartWithOneAlertDone());
    // The room kept for alerts used up as well.
    const std::vector<std::string> fillers = FillUpWhole(data);
    Raise("Full 1", "kept in memory");
    Raise("Full 2", "kept as well");
    EXPECT_TRUE(Logged("The data directory is full. Alerts are kept in memory"));
    EXPECT_EQ(AlertNumbers(), (std::vector<int>{1}));

    for (const std::string& filler : fillers) ASSERT_EQ(std::remove(filler.c_str()), 0);
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    std::vector<std::string> records = LogRecords();
    EXPECT_NE(records[1].find("Full 1"), std::string::npos);
    EXPECT_NE(records[2].find("Full 2"), std::string::npos);
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(3, envelope, mail));
    EXPECT_NE(mail.find("(Full 2)"), std::string::npos);
    EXPECT_NE(kvpxtest::ReadFile(DataFile()).find(",Full 1,File Monitor,kept in memory\r\n"),
              std::string::npos);
    EXPECT_TRUE(Logged("The data directory has room again"));
    ::umount(data.c_str());
}

// The mails a RealSmtpServer spooled into dir so far.
size_t MailsIn(const std::string& dir) {
    size_t n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".eml") ++n;
    return n;
}

TEST_F(AlertThreadTest, AlertsRaisedOnAFullDataDirectoryAreQueuedAtOnceInTheRoomKeptForThem) {
    if (!MountSmallFileSystem(data)) GTEST_SKIP() << "no permission to mount a small file system";
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    ASSERT_NO_FATAL_FAILURE(StartWithOneAlertDone());
    const std::string filler = data + "/filler";
    FillUp(filler);
    Raise("Full 1", "queued on a full disk");
    Raise("Full 2", "queued as well");
    // Their files (and queue lines) are on disk at once: a kill now loses neither.
    EXPECT_EQ(AlertNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Logged("Alerts are kept in memory"));
    // The mails go out and are recorded while the disk is full.
    ASSERT_TRUE(Eventually([&] { return MailsIn(root / "mail") == 3; })) << Log();
    ASSERT_TRUE(Eventually([&] { return Logged("KB of the room kept for alerts are left"); })) << Log();

    ASSERT_EQ(std::remove(filler.c_str()), 0);
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    ASSERT_TRUE(Eventually([&] {
        return !ReadAlertProgress(AlertFile(2)).deliveryRetry &&
               !ReadAlertProgress(AlertFile(3)).deliveryRetry;
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return Logged("has room again"); })) << Log();
    Stop();
    std::vector<std::string> records = LogRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[1].find("Full 1"), std::string::npos);
    EXPECT_NE(records[2].find("Full 2"), std::string::npos);
    EXPECT_EQ(MailsIn(root / "mail"), 3u);
    const std::string lines = kvpxtest::ReadFile(DataFile());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_EQ(NetworkMessages().size(), 3u);
    // The room is kept again.
    EXPECT_EQ(std::filesystem::file_size(data + "/DiskReserve.dat"), 256u * 1024);
    EXPECT_TRUE(Logged("has room again")) << Log();
    ::umount(data.c_str());
}

TEST_F(AlertThreadTest, WithoutRoomForTheDeliveryRecordsNoChannelStartsUntilThereIsRoom) {
    // What a channel did could not be recorded: a kill would make it run again. The alert waits.
    if (!MountSmallFileSystem(data)) GTEST_SKIP() << "no permission to mount a small file system";
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    Raise("Waiting", "no room for its marks");
    const std::vector<std::string> fillers = FillUpWhole(data);
    Start();
    ASSERT_TRUE(Eventually([&] { return Logged("has no room left for the delivery records"); })) << Log();
    EXPECT_EQ(MailsIn(root / "mail"), 0u);
    EXPECT_TRUE(NetworkMessages().empty());
    EXPECT_EQ(Key(AlertFile(1), "DeliveryStarted"), "<missing>");
    EXPECT_EQ(QueueLines().size(), 1u);

    for (const std::string& filler : fillers) ASSERT_EQ(std::remove(filler.c_str()), 0);
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); })) << Log();
    Stop();
    EXPECT_EQ(MailsIn(root / "mail"), 1u);
    EXPECT_EQ(NetworkMessages().size(), 1u);
    EXPECT_NE(kvpxtest::ReadFile(DataFile()).find(",Waiting,File Monitor,no room for its marks\r\n"),
              std::string::npos);
    EXPECT_TRUE(Logged("Deliveries go on"));
    ::umount(data.c_str());
}

TEST_F(AlertThreadTest, ANetworkMessageTheMessengerCannotTakeNowIsSentOnceLater) {
    // The messenger's spool cannot be written (a directory stands in its place, as a full disk would
    // keep it from growing): the message waits for the retry; a name the messenger does not know is
    // logged once and not tried again.
    platform::ScopedFakeClock clock;
    g_EnableWebReports = 0;
    SetContact("NetSend1", "OPSDESK");
    SetContactDword("NetSendLevel1", 1023);
    SetContact("NetSend2", "GONE");
    SetContactDword("NetSendLevel2", 1023);
    ASSERT_TRUE(platform::SetHostSetting("messenger_fail_names", "gone"));
    const std::string spool = platform::HostPath("messenger.spool");
    std::filesystem::remove(spool);
    ASSERT_TRUE(std::filesystem::create_directory(spool));
    Start();
    Raise("Spool", "not taken at first");
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    ASSERT_TRUE(Eventually([&] { return Logged("Unable to send network message to OPSDESK"); })) << Log();
    EXPECT_EQ(Key(AlertFile(1), "DeliveryRetry"), "Y");
    std::filesystem::remove(spool);
    ASSERT_TRUE(Eventually([&] { return NetworkMessages().size() == 1; })) << Log();
    ASSERT_TRUE(Eventually([&] { return !ReadAlertProgress(AlertFile(1)).deliveryRetry; })) << Log();
    Raise("After", "taken at once");
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    ASSERT_TRUE(Eventually([&] { return NetworkMessages().size() == 2; })) << Log();
    Stop();
    const std::vector<platform::SpooledMessage> messages = NetworkMessages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string log = Log();
    size_t gone = 0;
    for (size_t at = log.find("network message to GONE"); at != std::string::npos;
         at = log.find("network message to GONE", at + 1))
        ++gone;
    EXPECT_EQ(gone, 2u) << log;  // once per alert
}

// ---- every alert once on every channel, whatever the mail server, the database and the disk do ----

// The header block of a mail as it arrived (up to the empty line), its lines without CR LF.
std::vector<std::string> HeaderLines(const std::string& mail) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = mail.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        lines.push_back(mail.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A header's value with its folds undone (a fold is CR LF before a blank).
std::string Unfolded(const std::vector<std::string>& lines, const std::string& name) {
    std::string value;
    bool in = false;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == ' ') {
            if (in) value += line;
            continue;
        }
        in = line.rfind(name + ": ", 0) == 0;
        if (in) value = line.substr(name.size() + 2);
    }
    return value;
}

TEST_F(AlertThreadTest, MailHeadersStayWithinTheLineLimitAndCarryDateAndMessageId) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    SetContact("TitleText", "<$$TEST>: <$$ERROR>");
    SetContact("MessageText", "<$$ERROR>");
    std::string words;
    while (words.size() < 1500) words += "word" + std::to_string(words.size()) + " ";
    words += "end";
    const std::string solid(2500, 's');
    std::string accented;
    while (accented.size() < 1200) accented += "caf\xC3\xA9 ";
    Start();
    Raise("Words", words);
    Raise("Solid", solid);
    Raise("Accented", accented);
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(3, envelope, mail)) << Log();
    EXPECT_FALSE(Logged("One or more errors occurred when sending e-mail")) << Log();
    std::vector<std::string> mails = SinkMails(root / "mail");
    ASSERT_EQ(mails.size(), 3u);
    std::set<std::string> ids;
    for (size_t i = 0; i < mails.size(); ++i) {
        const std::vector<std::string> lines = HeaderLines(mails[i]);
        std::vector<std::string> names;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 998u) << i;
            if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(':')));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"To", "From", "Subject", "Date", "Message-ID"})) << i;
        // "Thu, 17 Dec 2026 04:13:13 +0000"
        const std::string date = Unfolded(lines, "Date");
        EXPECT_TRUE(
            std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-3]?[0-9] "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                              "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}")))
            << date;
        const std::string id = Unfolded(lines, "Message-ID");
        EXPECT_EQ(id.front(), '<');
        EXPECT_EQ(id.back(), '>');
        EXPECT_NE(id.find("@example.net"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 3u);
    // The subject folded at its blanks reads as it was; the others are encoded words.
    EXPECT_EQ(Unfolded(HeaderLines(mails[0]), "Subject"), "Words: " + words);
    EXPECT_NE(Unfolded(HeaderLines(mails[1]), "Subject").find("=?"), std::string::npos);
    EXPECT_NE(Unfolded(HeaderLines(mails[2]), "Subject").find("=?UTF-8?B?"), std::string::npos);
}

TEST_F(AlertThreadTest, OverlongTemplatesAndCutAlertFilesAreLogged) {
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseContacts(smtp.port());
    SetContact("MessageText", std::string(700, 'm'));
    Start();
    Raise("One", "first");
    Raise("Two", "second");
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    const std::string overlong =
        "The value MessageText is of the wrong type or longer than its 599 characters";
    const std::string log = Log();
    ASSERT_NE(log.find(overlong), std::string::npos) << log;
    EXPECT_EQ(log.find(overlong, log.find(overlong) + 1), std::string::npos) << "logged once";

    // An alert file cut short before its level, queued once the queue is gone.
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    const std::string cut = data + "/ULV77.err";
    {
        std::ofstream out(cut, std::ios::binary);
        out << "[Default]\r\nMessage=half\r\nMessageSize=4\r\nErrorType=2\r\n";
    }
    {
        std::ofstream queue(Queue(), std::ios::binary | std::ios::app);
        queue << QueuedName(77) << "\r\n";
    }
    g_AlertEvent.Set();
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    EXPECT_TRUE(Logged("ULV77.err has no AlertLevel (it may have been cut short)")) << Log();
}

TEST_F(AlertThreadTest, AMailTheServerTookIsNotSentAgainWhateverQuitGets) {
    platform::ScopedFakeClock clock;
    std::atomic<int> messages{0};
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command == "<message>") ++messages;
            if (command == "QUIT") return "421 closing";
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 4);
    UseContacts(peer.port());
    SetContactDword("DelayedSMTPCheckInterval", 1);
    g_EnableWebReports = 0;
    Start();
    delayed_ = std::thread([] { DelayedAlertNotification(nullptr); });
    Raise("Taken", "the server took it");
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    ASSERT_TRUE(WaitForDelayedPasses(3));
    g_StopEvent.Set();
    delayed_.join();
    EXPECT_EQ(messages.load(), 1);
    EXPECT_NE(Key(AlertFile(1), "SMTPDelayed"), "TRUE");
    EXPECT_FALSE(Logged("One or more errors occurred when sending e-mail")) << Log();
}

TEST_F(AlertThreadTest, TheAlertDatabaseIsRetriedUntilItsTableIsThereAndNoRowIsWrittenTwice) {
    platform::ScopedFakeClock clock;
    kvpxtest::SqliteDataSource source(root, "KolvaneAlerts", false);
    UseDatabase(source);
    g_EnableWebReports = 0;
    Start();
    Raise("Early", "before the table");
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    EXPECT_TRUE(Eventually([&] { return Logged("Error executing query"); })) << Log();
    EXPECT_EQ(Key(AlertFile(1), "DeliveryRetry"), "Y");
    source.CreateAlertTable();
    ASSERT_TRUE(Eventually([&] { return source.AlertRows().size() == 1; })) << Log();
    EXPECT_EQ(source.AlertRows()[0].checkName, "Early");
    ASSERT_TRUE(Eventually([&] { return !ReadAlertProgress(AlertFile(1)).deliveryRetry; }));

    // An alert whose row went in just before a kill, before its mark: taken up again, no second row.
    Stop();
    Raise("Killed", "after the commit");
    const std::string file = FileWithTitle("Killed");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(source.Exec("INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) "
                          "VALUES ('" +
                          Key(file, "Time") + "', 3, 'FS1', 'Killed', 'after the commit')"),
              "");
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "DatabaseAttempt=Y\r\n";
    }
    Start();
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].checkName, "Killed");
    // One more alert goes in as always.
    Raise("Later", "plain");
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    EXPECT_TRUE(Eventually([&] { return source.AlertRows().size() == 3; }));
}

TEST_F(AlertThreadTest, AnAdministratorsStatementCommittedJustBeforeAKillIsNotRunAgain) {
    // The alert's row and its key went in in one transaction; the service died before the alert file
    // recorded the row. Taken up again, the key tells that the row is there, whatever the statement.
    platform::ScopedFakeClock clock;
    kvpxtest::SqliteDataSource source(root);
    UseDatabase(source);
    SetLogging("SQL",
               "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
               "('<$$TIMELOGGED>', <$$ALERTLEVEL>, '<$$SERVER>', '<$$TEST>', '<$$ERROR>')");
    g_EnableWebReports = 0;
    Start();
    Raise("First", "keyed");
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    ASSERT_TRUE(Eventually([&] { return source.AlertRows().size() == 1; })) << Log();
    // The row went in with a key of its own, recorded in the alert file.
    const std::string key = Key(AlertFile(1), "DatabaseAttempt");
    EXPECT_EQ(key.size(), 32u);
    Stop();

    Raise("Killed", "after the commit");
    const std::string file = FileWithTitle("Killed");
    ASSERT_FALSE(file.empty());
    const std::string killedKey = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(source.Exec("INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) "
                          "VALUES ('" +
                          Key(file, "Time") +
                          "', 3, 'FS1', 'Killed', 'after the commit'); INSERT INTO "
                          "Kolvane_AlertMarks (AlertKey, Made) VALUES ('" +
                          killedKey + "', 1)"),
              "");
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "DeliveryStarted=Y\r\nDatabaseAttempt=" << killedKey << "\r\n";
    }
    // One whose attempt was marked but whose transaction never committed gets its row.
    Raise("Rolled back", "never committed");
    const std::string rolledBack = FileWithTitle("Rolled back");
    {
        std::ofstream out(rolledBack, std::ios::binary | std::ios::app);
        out << "DeliveryStarted=Y\r\nDatabaseAttempt=fedcba9876543210fedcba9876543210\r\n";
    }
    Start();
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    Raise("Later", "plain");
    ASSERT_TRUE(WaitForRecords(4)) << Log();
    ASSERT_TRUE(Eventually([&] { return source.AlertRows().size() >= 4; })) << Log();
    Stop();
    std::vector<std::string> checks;
    for (const kvpxtest::AlertRow& row : source.AlertRows()) checks.push_back(row.checkName);
    EXPECT_EQ(checks, (std::vector<std::string>{"First", "Killed", "Rolled back", "Later"}));
    // The keys of rows their alert files record go again, in later transactions.
    EXPECT_EQ(source.Query("SELECT COUNT(*) FROM Kolvane_AlertMarks WHERE AlertKey = '" + key + "'")[0][0],
              std::optional<std::string>("0"));
}

TEST_F(AlertThreadTest, ADatabaseThatRefusesTheKeyTableStillGetsEveryRow) {
    // A view of that name stands in for a table the account may not make: the rows go in all the same,
    // and the weaker guard is logged once.
    platform::ScopedFakeClock clock;
    kvpxtest::SqliteDataSource source(root);
    ASSERT_EQ(source.Exec("CREATE VIEW Kolvane_AlertMarks AS SELECT 1 AS Other"), "");
    UseDatabase(source);
    g_EnableWebReports = 0;
    Start();
    Raise("One", "first");
    Raise("Two", "second");
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    ASSERT_TRUE(Eventually([&] { return source.AlertRows().size() == 2; })) << Log();
    Stop();
    const std::string log = Log();
    size_t warnings = 0;
    for (size_t at = log.find("cannot be read or made"); at != std::string::npos;
         at = log.find("cannot be read or made", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_EQ(Key(AlertFile(1), "DatabaseAttempt"), "Y");
}

TEST_F(AlertThreadTest, AnUnreachableDatabaseIsAskedOncePerRetryPassAndEveryRowArrivesLater) {
    platform::ScopedFakeClock clock;
    g_EnableWebReports = 0;
    SetLoggingSwitch("EnableDBLogging", 1);
    SetLogging("Database", "LaterAlerts");  // not registered yet
    Start();
    Raise("One", "first");
    Raise("Two", "second");
    Raise("Three", "third");
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    auto retries = [] {
        std::vector<std::string> lines = Activity();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Retrying the alert channels that failed") != std::string::npos;
        });
    };
    ASSERT_TRUE(Eventually([&] { return retries() >= 7; }));
    Stop();
    const long tried = static_cast<long>(retries());
    const std::string log = Log();
    long failures = 0;
    for (size_t at = log.find("Unable to connect to the database"); at != std::string::npos;
         at = log.find("Unable to connect to the database", at + 1))
        ++failures;
    // One failure at the first delivery (the alerts after it leave the database for the retry), then one
    // per retry pass (three alerts a pass).
    EXPECT_LE(failures - 1, tried / 3 + 1) << log;
    EXPECT_GE(failures - 1, tried / 3) << log;

    kvpxtest::SqliteDataSource source(root, "LaterAlerts");
    Start();
    ASSERT_TRUE(Eventually([&] { return source.AlertRows().size() == 3; })) << Log();
    for (const char* title : {"One", "Two", "Three"})
        EXPECT_TRUE(Eventually([&] { return !ReadAlertProgress(FileWithTitle(title)).deliveryRetry; }))
            << title;
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    std::vector<std::string> titles;
    for (const kvpxtest::AlertRow& row : rows) titles.push_back(row.checkName);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "Three", "Two"}));
}

TEST_F(AlertThreadTest, ADeliveryCutShortByAKillWritesNoFileLineTwice) {
    g_EnableWebReports = 0;
    // Two alerts whose deliveries began before a kill: the first had written its data file line and its
    // alert log record (not yet marked), the second nothing.
    Raise("Written", "before the kill");
    Raise("Unwritten", "nothing yet");
    const std::string written = FileWithTitle("Written"), unwritten = FileWithTitle("Unwritten");
    ASSERT_FALSE(written.empty());
    ASSERT_FALSE(unwritten.empty());
    const std::string line = Key(written, "Time") + ",3,FS1,Written,File Monitor,before the kill\r\n";
    {
        std::ofstream out(DataFile(), std::ios::binary | std::ios::app);
        out << "earlier line\r\n" << line;
    }
    AppendAlertLog(nullptr, 1);
    {
        std::ofstream out(LogPath(), std::ios::binary | std::ios::app);
        out << Record(Key(written, "Time"), "Written", "before the kill") << "\n";
    }
    for (const std::string& file : {written, unwritten}) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "DeliveryStarted=Y\r\n";
    }
    Start();
    ASSERT_TRUE(WaitForRecords(2)) << Log();
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Queue()); }));
    Raise("After", "a plain one");
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    const std::string dataFile = kvpxtest::ReadFile(DataFile());
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(dataFile, ",Written,"), 1u) << dataFile;
    EXPECT_EQ(count(dataFile, ",Unwritten,"), 1u) << dataFile;
    EXPECT_EQ(count(dataFile, ",After,"), 1u) << dataFile;
    std::vector<std::string> records = LogRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].find("Written"), std::string::npos);
    EXPECT_NE(records[1].find("Unwritten"), std::string::npos);
    EXPECT_NE(records[2].find("After"), std::string::npos);
}

TEST_F(AlertThreadTest, AFullDataDirectoryDuringADeliveryLosesNeitherTheRetryNorTheLogRecord) {
    if (!MountSmallFileSystem(data)) GTEST_SKIP() << "no permission to mount a small file system";
    platform::ScopedFakeClock clock;
    // The mail server holds the first mail until the disk is full, then refuses it for now.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, full = false;
    std::atomic<int> messages{0};
    std::atomic<bool> refuse{true};
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("MAIL FROM", 0) == 0 && refuse) {
                std::unique_lock<std::mutex> guard(lock);
                holding = true;
                changed.notify_all();
                changed.wait_for(guard, std::chrono::seconds(20), [&] { return full; });
                return "451 4.3.0 try again later";
            }
            if (command == "<message>") ++messages;
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 3);
    UseContacts(peer.port());
    g_EnableWebReports = 0;
    Start();
    delayed_ = std::thread([] { DelayedAlertNotification(nullptr); });
    Raise("Full", "raised before the disk filled");
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return holding; }));
    }
    const std::vector<std::string> fillers = FillUpWhole(data);
    {
        std::lock_guard<std::mutex> guard(lock);
        full = true;
        refuse = false;
        changed.notify_all();
    }
    // The retry flag could not be written: it is held and said so.
    ASSERT_TRUE(Eventually([&] { return Logged("SMTPDelayed=TRUE to the Alert file"); })) << Log();
    for (const std::string& filler : fillers) ASSERT_EQ(std::remove(filler.c_str()), 0);

    ASSERT_TRUE(Eventually([&] {
        for (const std::string& record : LogRecords())
            if (record.find("raised before the disk filled") != std::string::npos) return true;
        return false;
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return messages.load() == 1; })) << Log();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; }));
    ASSERT_TRUE(WaitForDelayedPasses(2));
    g_StopEvent.Set();
    delayed_.join();
    EXPECT_EQ(messages.load(), 1);
    std::vector<std::string> records = LogRecords();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) {
                                return r.find("raised before the disk filled") != std::string::npos;
                            }),
              1);
    ::umount(data.c_str());
}

// The mail the server took is recorded at once, before QUIT is answered: a kill while QUIT waits for its
// reply does not make the restarted service send it again.
TEST_F(AlertThreadTest, AMailTheServerTookIsRecordedBeforeQuitIsAnswered) {
    // QUIT's reply would be waited for longer than the test looks for the mark.
    SetSmtpReplyTimeoutForTesting(150);
    std::mutex lock;
    std::condition_variable changed;
    bool quitting = false, released = false;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command == "QUIT") {
                std::unique_lock<std::mutex> guard(lock);
                quitting = true;
                changed.notify_all();
                changed.wait_for(guard, std::chrono::seconds(140), [&] { return released; });
            }
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 1);
    UseContacts(peer.port());
    g_EnableWebReports = 0;
    Start();
    Raise("Taken", "the server took it");
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return quitting; })) << Log();
    }
    const bool recorded = Eventually([&] { return Key(AlertFile(1), "MailSentTo") == "ops@example.net"; });
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(recorded) << kvpxtest::ReadFile(AlertFile(1));
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    Stop();
    SetSmtpReplyTimeoutForTesting(kSmtpReplyTimeoutSeconds);
}

// What keeps the delayed-mail thread from taking the mails that failed: DelayedSMTPCheckInterval 0 (it
// ends at once), or no thread at all (the service started it only if an e-mail contact was in schedule at
// the start). The alert thread's own retries send them, a minute apart, and their files keep their
// numbers meanwhile.
struct NoDelayedThread {
    const char* what;
    bool startThread;
    int interval;  // -1: missing
};
void PrintTo(const NoDelayedThread& c, std::ostream* out) {
    *out << c.what;
}

class AlertThreadMailRetryTest : public AlertThreadTest,
                                 public ::testing::WithParamInterface<NoDelayedThread> {};

TEST_P(AlertThreadMailRetryTest, MailsThatFailedAreSentByTheAlertThreadAndKeepTheirFiles) {
    platform::ScopedFakeClock clock;
    UseContacts(kvpxtest::FreeLoopbackPort());
    if (GetParam().interval >= 0) SetContactDword("DelayedSMTPCheckInterval", DWORD(GetParam().interval));
    SetDword("MaxStoredMsgs", 3);
    g_EnableWebReports = 0;
    Start();
    if (GetParam().startThread) delayed_ = std::thread([] { DelayedAlertNotification(nullptr); });
    Raise("Outage 1", "first during the outage");
    ASSERT_TRUE(WaitForRecords(1)) << Log();
    // Its failure is recorded as an internal error, which takes a number too; more alerts come.
    Raise("Outage 2", "second during the outage");
    Raise("Outage 3", "third during the outage");
    ASSERT_TRUE(WaitForRecords(3)) << Log();
    auto flag = [&](const char* title) { return Key(FileWithTitle(title), "SMTPDelayed"); };
    for (const char* title : {"Outage 1", "Outage 2", "Outage 3"}) EXPECT_EQ(flag(title), "TRUE") << title;

    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    SetContactDword("E-Mail Server Port", static_cast<DWORD>(smtp.port()));
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(3, envelope, mail)) << Log();
    ASSERT_TRUE(Eventually([&] {
        return flag("Outage 1") == "FALSE" && flag("Outage 2") == "FALSE" && flag("Outage 3") == "FALSE";
    }));
    Stop();
    if (delayed_.joinable()) delayed_.join();
    std::vector<std::string> mails = SinkMails(root / "mail");
    ASSERT_EQ(mails.size(), 3u);
    const std::string all = mails[0] + mails[1] + mails[2];
    for (const char* title : {"(Outage 1)", "(Outage 2)", "(Outage 3)"})
        EXPECT_NE(all.find(title), std::string::npos) << title;
}

INSTANTIATE_TEST_SUITE_P(Retries, AlertThreadMailRetryTest,
                         ::testing::Values(NoDelayedThread{"interval 0", true, 0},
                                           NoDelayedThread{"not started", false, -1}),
                         [](const ::testing::TestParamInfo<NoDelayedThread>& info) {
                             return std::string(info.param.interval == 0 ? "IntervalZero" : "NotStarted");
                         });

}  // namespace
