// The delayed-mail thread on a fake clock: alert files flagged with SMTPDelayed are mailed again to a
// real SMTP server (aiosmtpd) or a scripted peer, once, when a contact is in schedule.
#include "service/alerting/delayed_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/sync.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/contacts.h"
#include "service/core/state.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/smtp_server.h"

namespace {

using alerttest::AlertStoreTest;

template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Whether each alert mail was sent inside g_AlertQueueLock and outside g_MailSendLock (the lock order
// of the delayed mails), as seen by the e-mail code's activity line just before it sends.
std::atomic<int> g_MailStarts{0};
std::atomic<bool> g_LockOrderKept{true};

int RecordActivityAndLocks(int component, const char* types, ...) {
    // Every activity line of these threads has one or two texts.
    va_list args;
    va_start(args, types);
    const char* first = va_arg(args, const char*);
    const char* second = std::strlen(types) > 1 ? va_arg(args, const char*) : "";
    va_end(args);
    if (component == 12 && std::strcmp(first, "Sending e-mail notification for check/alert ") == 0) {
        ++g_MailStarts;
        if (!g_AlertQueueLock.HeldByCaller() || g_MailSendLock.HeldByCaller()) g_LockOrderKept = false;
    }
    return alerttest::RecordActivity(component, "ss", first, second);
}

class DelayedMailTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ASSERT_EQ(kvPXREG_CreateKey(kContactsKeyPath), 1);
        ForgetKeptNotificationTextsForTesting();
        g_Components.traceActivity = RecordActivityAndLocks;
        g_StopEvent.Reset();
        g_ComponentReleaseEvent.Set();
    }
    void TearDown() override {
        g_StopEvent.Set();
        if (thread_.joinable()) thread_.join();
    }

    void Start() {
        thread_ = std::thread([] { DelayedAlertNotification(nullptr); });
    }
    void Stop() {
        g_StopEvent.Set();
        thread_.join();
    }

    static void SetContact(const std::string& name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, name.c_str(), value.c_str()), 0);
    }
    static void SetContactDword(const std::string& name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, name.c_str(), value), 0);
    }
    static void UseMail(int port) {
        SetContact("E-Mail Server", "127.0.0.1");
        SetContactDword("E-Mail Server Port", static_cast<DWORD>(port));
        SetContact("Sender", "monitor@example.net");
        SetContact("EMail1", "ops@example.net");
        SetContactDword("EMailLevel1", 1023);
    }
    // Raises an alert (ULV<n>.err, queued as usual) and sets its SMTPDelayed key unless value is null.
    void Raise(const char* title, const char* delayed) {
        char message[] = "disk low";
        ASSERT_EQ(NotifyError(ErrorTypeDiskSpace, 4, 0, title, "Disk Space Monitor", message, "C:", nullptr,
                              nullptr, 0),
                  1);
        if (delayed) {
            const int n = static_cast<int>(AlertNumbers().back());
            ASSERT_EQ(platform::IniWriteString("Default", "SMTPDelayed", delayed, AlertFile(n)), 1);
        }
    }
    size_t Passes() const {
        std::vector<std::string> lines = Activity();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "19:Checking for delayed e-mails"));
    }
    size_t Mails() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root / "mail"))
            if (entry.path().extension() == ".eml") ++n;
        return n;
    }

    std::thread thread_;
};

TEST_F(DelayedMailTest, FlaggedAlertIsMailedAgainOnceWhenItsContactsScheduleOpens) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 3, 4, 8, 0, 0);
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseMail(smtp.port());
    SetContact("EmailMask1", "1111111");
    SetContact("EmailStartTime1", "09:00");
    SetContact("EmailEndTime1", "17:00");
    SetContactDword("DelayedSMTPCheckInterval", 15);
    Raise("Disk Space C:", "true");
    Raise("Disk Space D:", nullptr);
    Raise("Disk Space E:", "FALSE");

    Start();
    std::string envelope, mail;
    ASSERT_TRUE(smtp.Message(1, envelope, mail)) << Log();
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
    EXPECT_NE(mail.find("Subject: * Error detected on Server FS1 (Disk Space C:)\r\n"), std::string::npos);
    // Sent at the first pass in the contact's window: 08:00, 08:15, 08:30 and 08:45 found nobody.
    EXPECT_NE(mail.find("Notification (e-mail) raised at: 04/03/2024 09:00:00\r\n"), std::string::npos)
        << mail;
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; }));

    // Later passes leave the file alone.
    const size_t passes = Passes();
    ASSERT_TRUE(Eventually([&] { return Passes() >= passes + 3; }));
    Stop();
    EXPECT_EQ(Mails(), 1u);
    EXPECT_EQ(g_MailStarts.load(), 1);
    EXPECT_TRUE(g_LockOrderKept.load());
    EXPECT_EQ(Key(AlertFile(2), "SMTPDelayed"), "<missing>");
    EXPECT_EQ(Key(AlertFile(3), "SMTPDelayed"), "FALSE");
    const std::vector<std::string> lines = Activity();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "19:Starting Delayed Notification handler"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "19:Sending delayed notification e-mail for the file " + data + "\\ULV1.err"),
              1);
    EXPECT_TRUE(
        Logged("kvPXDelayedAlertNotification DelayedAlertNotification: The Pyxon Monitor is being "
               "shutdown"));
}

TEST_F(DelayedMailTest, AFailedSendKeepsItsFileForTheNextPassAndTheOthersStillGoOut) {
    platform::ScopedFakeClock clock;
    std::atomic<int> senders{0};
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("MAIL FROM", 0) == 0 && ++senders == 1) return "451 try again later";
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 3);
    UseMail(peer.port());
    SetContactDword("DelayedSMTPCheckInterval", 1);
    Raise("First", "TRUE");
    Raise("Second", "True");

    Start();
    peer.Join();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; })) << Log();
    Stop();
    EXPECT_EQ(Key(AlertFile(2), "SMTPDelayed"), "FALSE");
    // The failure of "First" did not hold back "Second" in the same pass; "First" went at the next.
    EXPECT_TRUE(peer.session(0).data.empty());
    EXPECT_NE(peer.session(1).data.find("(Second)"), std::string::npos);
    EXPECT_NE(peer.session(2).data.find("(First)"), std::string::npos);
}

TEST_F(DelayedMailTest, AnAddressRefusedForGoodIsTriedOnceAndTheOtherContactStillGetsTheMail) {
    platform::ScopedFakeClock clock;
    std::mutex lock;
    std::vector<std::string> recipients;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("RCPT TO:", 0) == 0) {
                std::lock_guard<std::mutex> guard(lock);
                recipients.push_back(command.substr(8));
                if (command.find("gone@") != std::string::npos) return "550 5.1.1 no such mailbox";
            }
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 4);
    UseMail(peer.port());
    SetContact("EMail2", "gone@example.net");
    SetContactDword("EMailLevel2", 1023);
    SetContactDword("DelayedSMTPCheckInterval", 1);
    Raise("First", "TRUE");
    Raise("Second", "TRUE");

    Start();
    ASSERT_TRUE(Eventually([&] {
        return Key(AlertFile(1), "SMTPDelayed") == "FALSE" && Key(AlertFile(2), "SMTPDelayed") == "FALSE";
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return Passes() >= 4; }));
    Stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(recipients, (std::vector<std::string>{"<ops@example.net>", "<gone@example.net>",
                                                    "<ops@example.net>", "<gone@example.net>"}));
    EXPECT_TRUE(Logged("The mail server refused the address gone@example.net for good")) << Log();
}

// The entries of the contacts' lists as administrators write them: blanks around the commas, and an
// entry with two addresses, one per line. An entry that got the mail is not mailed again when the alert's
// mail is retried for another entry; an address refused for good is tried once.
TEST_F(DelayedMailTest, AnEntryThatGotTheMailIsNotMailedAgainWhenAnotherEntryIsRetried) {
    platform::ScopedFakeClock clock;
    std::mutex lock;
    std::vector<std::string> envelopes;  // the accepted recipients of each mail taken
    std::string accepted;
    std::map<std::string, int> tries;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            std::lock_guard<std::mutex> guard(lock);
            if (command.rfind("MAIL FROM", 0) == 0) accepted.clear();
            if (command.rfind("RCPT TO:", 0) == 0) {
                const std::string address = command.substr(8);
                ++tries[address];
                if (address.find("gone") != std::string::npos) return "550 5.1.1 no such mailbox";
                if (address.find("later") != std::string::npos && tries[address] == 1)
                    return "451 4.3.0 busy";
                accepted += address;
            }
            if (command == "DATA") envelopes.push_back(accepted);
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 8);
    UseMail(peer.port());
    SetContact("EMail1", "ops@example.net, two@example.net ,later@example.net");
    SetContact("EMail2", "three@example.net\nfour@example.net, gone@example.net");
    SetContactDword("EMailLevel2", 1023);
    SetContactDword("DelayedSMTPCheckInterval", 1);
    Raise("First", "TRUE");

    Start();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; })) << Log();
    ASSERT_TRUE(Eventually([&] { return Passes() >= 3; }));
    Stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(envelopes,
              (std::vector<std::string>{"<ops@example.net>", "<two@example.net>",
                                        "<three@example.net><four@example.net>", "<later@example.net>"}));
    EXPECT_EQ(tries, (std::map<std::string, int>{{"<four@example.net>", 1},
                                                 {"<gone@example.net>", 1},
                                                 {"<later@example.net>", 2},
                                                 {"<ops@example.net>", 1},
                                                 {"<three@example.net>", 1},
                                                 {"<two@example.net>", 1}}));
    EXPECT_TRUE(Logged("The mail server refused the address gone@example.net for good")) << Log();
}

TEST_F(DelayedMailTest, WithoutAnIntervalTheDefaultHoldsAndZeroEndsTheThreadAtOnce) {
    EXPECT_EQ(DelayedMailIntervalMinutes(), kDefaultDelayedMailIntervalMinutes);
    SetContactDword("DelayedSMTPCheckInterval", 0);
    Start();
    thread_.join();
    EXPECT_TRUE(Activity().empty());
}

TEST_F(DelayedMailTest, StopDuringTheWaitEndsTheThreadAtOnce) {
    // The real clock: the hour's wait would really last, so only the stop can end it.
    SetContactDword("DelayedSMTPCheckInterval", 60);
    Start();
    ASSERT_TRUE(Eventually([&] { return Passes() == 1; }));
    Stop();
    EXPECT_TRUE(
        Logged("kvPXDelayedAlertNotification DelayedAlertNotification: The Pyxon Monitor is being "
               "shutdown"));
}

}  // namespace
