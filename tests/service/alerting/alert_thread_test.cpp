// The alert thread in the test process: alerts raised as a monitor raises them are delivered by mail to a
// real SMTP server (aiosmtpd), by network message, into the alert data file, the SQLite alert database
// through unixODBC, the Alert Engine (a recorder here) and the alert log.
#include "service/alerting/alert_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/messenger.h"
#include "service/alerting/alert_log.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_records.h"
#include "service/alerting/contacts.h"
#include "service/alerting/unsent_queue.h"
#include "tests/service/alerting/alert_test_support.h"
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
    bool pagesUnderErrorsLock = true;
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
    if (!g_ErrorsTableLock.HeldByCaller() || g_AlertQueueLock.HeldByCaller()) h.pagesUnderErrorsLock = false;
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

    std::thread thread_;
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
        EXPECT_TRUE(TheHooks().pagesUnderErrorsLock);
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

}  // namespace
