// The delayed-mail thread on a fake clock: alert files flagged with SMTPDelayed are mailed again to a
// real SMTP server (aiosmtpd) or a scripted peer, once, when a contact is in schedule.
#include "service/alerting/delayed_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/sync.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/contacts.h"
#include "service/alerting/smtp_client.h"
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

// Whether each alert mail was sent inside g_MailSendLock, which the delayed pass holds for a file's whole
// mail, and outside g_AlertQueueLock, which new alerts need meanwhile, as seen by the e-mail code's
// activity line just before it sends.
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
        if (g_AlertQueueLock.HeldByCaller() || !g_MailSendLock.HeldByCaller()) g_LockOrderKept = false;
    }
    return alerttest::RecordActivity(component, "ss", first, second);
}

// The replies of a scripted peer to the contacts' lists: a RCPT naming "gone" is refused for good, one
// naming "later" is put off once (with laterReply), the others are accepted; the accepted recipients of
// each message taken, and the RCPTs of each address, are kept.
struct RcptScript {
    explicit RcptScript(std::string later) : laterReply(std::move(later)) {}

    std::string laterReply;
    std::mutex lock;
    std::map<std::string, int> tries;
    std::vector<std::string> envelopes;
    std::string accepted;

    kvpxtest::ScriptedSmtpPeer::Replier Replier() {
        return [this](const std::string& command) -> std::optional<std::string> {
            std::lock_guard<std::mutex> guard(lock);
            if (command.rfind("MAIL FROM", 0) == 0) accepted.clear();
            if (command.rfind("RCPT TO:", 0) == 0) {
                const std::string address = command.substr(8);
                ++tries[address];
                if (address.find("gone") != std::string::npos) return "550 5.1.1 no such mailbox";
                if (address.find("later") != std::string::npos && tries[address] == 1) return laterReply;
                accepted += address;
            }
            if (command == "<message>") envelopes.push_back(accepted);
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        };
    }
};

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
    RcptScript script("451 4.3.0 busy");
    kvpxtest::ScriptedSmtpPeer peer(script.Replier(), "220 peer ready", 8);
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
    std::lock_guard<std::mutex> guard(script.lock);
    EXPECT_EQ(script.envelopes,
              (std::vector<std::string>{"<ops@example.net>", "<two@example.net>",
                                        "<three@example.net><four@example.net>", "<later@example.net>"}));
    EXPECT_EQ(script.tries, (std::map<std::string, int>{{"<four@example.net>", 1},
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

// The alert thread's mail that failed for one contact only: when the next pass finds the contacts in
// schedule all mailed and the one that failed out of its schedule, the flag stays, and the mail goes to
// that contact once its schedule opens.
TEST_F(DelayedMailTest, AFailedMailWaitsForTheContactOutOfScheduleThatHasNotHadIt) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 3, 4, 10, 0, 0);  // a Monday
    std::mutex lock;
    std::map<std::string, int> tries;
    std::vector<std::string> taken;  // "address|data" of each message taken
    std::string current;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            std::lock_guard<std::mutex> guard(lock);
            if (command.rfind("RCPT TO:", 0) == 0) {
                current = command.substr(8);
                if (current == "<day@example.net>" && ++tries[current] == 1) return "451 4.3.0 try later";
            }
            if (command == "<message>") taken.push_back(current);
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 3);
    UseMail(peer.port());
    SetContact("EMail2", "day@example.net");
    SetContactDword("EMailLevel2", 1023);
    SetContact("EmailMask2", "0111110");
    SetContact("EmailStartTime2", "09:00");
    SetContact("EmailEndTime2", "17:00");
    SetContactDword("DelayedSMTPCheckInterval", 60);
    Raise("Disk Space C:", nullptr);
    // The alert thread's delivery at 10:00: ops gets the mail, day's server puts it off.
    std::vector<std::string> failed;
    ASSERT_EQ(SendEMailMessageOutcomeFromFile(QueuedName(1).c_str(), false, &failed), MailOutcome::kRetry);
    EXPECT_EQ(failed, std::vector<std::string>{"day@example.net"});
    ASSERT_TRUE(FlagMailForRetry(QueuedName(1), failed));

    clock->SetLocal(2024, 3, 4, 18, 0, 0);  // day's schedule has closed
    Start();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return taken.size() == 2;
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; }));
    Stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(taken, (std::vector<std::string>{"<ops@example.net>", "<day@example.net>"}));
    // Sent at the first pass in day's window, on Tuesday.
    EXPECT_NE(peer.session(2).data.find("Notification (e-mail) raised at: 05/03/2024 09:00:00\r\n"),
              std::string::npos)
        << peer.session(2).data;
}

// A contact in schedule at a delayed send that failed for it is owed the mail after its schedule closed,
// while a contact whose schedule never opens holds the mail of the others back at no time.
TEST_F(DelayedMailTest, AContactADelayedSendFailedForGetsTheMailWhenItsScheduleOpensAgain) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 3, 4, 10, 0, 0);  // a Monday
    std::mutex lock;
    std::map<std::string, int> tries;
    std::vector<std::string> taken;  // the recipient of each message taken
    std::string current;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            std::lock_guard<std::mutex> guard(lock);
            if (command.rfind("RCPT TO:", 0) == 0) {
                current = command.substr(8);
                if (++tries[current] == 1) return "451 4.3.0 try later";
            }
            if (command == "<message>") taken.push_back(current);
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 6);
    UseMail(peer.port());
    SetContact("EMail2", "eve@example.net");
    SetContactDword("EMailLevel2", 1023);
    SetContact("EmailMask2", "1111111");
    SetContact("EmailStartTime2", "17:00");
    SetContact("EmailEndTime2", "17:45");
    SetContact("EMail3", "never@example.net");
    SetContactDword("EMailLevel3", 1023);
    SetContact("EmailMask3", "0000000");
    SetContact("EmailStartTime3", "00:00");
    SetContact("EmailEndTime3", "23:59");
    SetContactDword("DelayedSMTPCheckInterval", 30);
    Raise("Disk Space C:", nullptr);
    // The alert thread's delivery at 10:00: ops is put off, eve and never are out of schedule.
    std::vector<std::string> failed;
    ASSERT_EQ(SendEMailMessageOutcomeFromFile(QueuedName(1).c_str(), false, &failed), MailOutcome::kRetry);
    EXPECT_EQ(failed, std::vector<std::string>{"ops@example.net"});
    ASSERT_TRUE(FlagMailForRetry(QueuedName(1), failed));

    // The pass at 17:30 mails ops and is put off for eve; eve's schedule has closed by the next one.
    clock->SetLocal(2024, 3, 4, 17, 30, 0);
    Start();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return taken.size() == 2;
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; })) << Log();
    Stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(taken, (std::vector<std::string>{"<ops@example.net>", "<eve@example.net>"}));
    EXPECT_EQ(tries.count("<never@example.net>"), 0u);
    EXPECT_NE(peer.session(3).data.find("Notification (e-mail) raised at: 05/03/2024 17:00:00\r\n"),
              std::string::npos)
        << peer.session(3).data;
}

// The addresses of one entry (one per line) go in one session, each on its own: the one refused for good
// is tried once, the one put off is tried again alone, the others are mailed at once. A mailbox that two
// contacts name (with or without angle brackets) gets one copy.
TEST_F(DelayedMailTest, AnEntrysAddressesAreTakenOneByOneAndAMailboxNamedTwiceGetsOneCopy) {
    platform::ScopedFakeClock clock;
    RcptScript script("452 4.2.2 mailbox full");
    kvpxtest::ScriptedSmtpPeer peer(script.Replier(), "220 peer ready", 4);
    UseMail(peer.port());
    SetContact("EMail1", "ops@example.net\ngone@example.net\nlater@example.net");
    SetContact("EMail2", "ops@example.net");
    SetContactDword("EMailLevel2", 1023);
    SetContact("EMail3", " <ops@example.net>");
    SetContactDword("EMailLevel3", 1023);
    SetContactDword("DelayedSMTPCheckInterval", 1);
    Raise("First", "TRUE");

    Start();
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; })) << Log();
    ASSERT_TRUE(Eventually([&] { return Passes() >= 3; }));
    Stop();
    std::lock_guard<std::mutex> guard(script.lock);
    EXPECT_EQ(script.envelopes, (std::vector<std::string>{"<ops@example.net>", "<later@example.net>"}));
    EXPECT_EQ(script.tries,
              (std::map<std::string, int>{
                  {"<gone@example.net>", 1}, {"<later@example.net>", 2}, {"<ops@example.net>", 1}}));
    EXPECT_TRUE(Logged("The mail server refused the address gone@example.net for good")) << Log();
}

// A server that takes its time to answer the data holds no new alert back: the delayed pass keeps the
// queue free while it waits.
TEST_F(DelayedMailTest, NewAlertsAreRecordedWhileTheServerTakesItsTimeOverADelayedMail) {
    SetSmtpReplyTimeoutForTesting(60);
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            if (command == "<message>") {
                std::unique_lock<std::mutex> guard(lock);
                holding = true;
                changed.notify_all();
                changed.wait_for(guard, std::chrono::seconds(25), [&] { return released; });
            }
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 1);
    UseMail(peer.port());
    SetContactDword("DelayedSMTPCheckInterval", 60);
    Raise("First", "TRUE");
    Start();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return holding; })) << Log();
    }
    std::atomic<bool> recorded{false};
    std::thread monitor([&] {
        Raise("Second", nullptr);
        recorded = true;
    });
    const bool inTime = Eventually([&] { return recorded.load(); });
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    monitor.join();
    EXPECT_TRUE(inTime);
    ASSERT_TRUE(Eventually([&] { return Key(AlertFile(1), "SMTPDelayed") == "FALSE"; })) << Log();
    Stop();
    SetSmtpReplyTimeoutForTesting(kSmtpReplyTimeoutSeconds);
    EXPECT_TRUE(g_LockOrderKept.load());
}

}  // namespace
