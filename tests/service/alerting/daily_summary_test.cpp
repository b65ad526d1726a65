// The daily summary: its recipients, and the summary thread on a fake clock sending the day's counts
// at the first pass after midnight to a real SMTP server (aiosmtpd) or a scripted peer.
#include "service/alerting/daily_summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/contacts.h"
#include "service/core/state.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/smtp_server.h"

namespace {

using alerttest::AlertStoreTest;

// Polls pred every 5 ms for up to 2000 tries, roughly ten seconds plus the time pred takes, then
// checks once more so that a condition turning true right at the deadline still passes.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The slots follow the order of Counts below: monitor-specific, disk space, event log/log file,
// performance. They are copied under g_StateLock so the four values are read together rather than
// one at a time.
std::array<long, 4> Counters() {
    platform::CriticalSectionGuard guard(g_StateLock);
    return {g_SummaryCounters[0], g_SummaryCounters[1], g_SummaryCounters[2], g_SummaryCounters[3]};
}

class SummaryTest : public AlertStoreTest {
  protected:
    // Each test starts with an empty contacts key, an empty home directory under root, no kept
    // notification texts, web reports off, zeroed counters and a reset stop event, so the summary
    // thread runs until Stop.
    void SetUp() override {
        AlertStoreTest::SetUp();
        ASSERT_EQ(kvPXREG_CreateKey(kContactsKeyPath), 1);
        ForgetKeptNotificationTextsForTesting();
        home = root / "home";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", home.c_str());
        g_EnableWebReports = 0;
        // The counters are process globals. Zeroing them here keeps alerts from one test out of
        // the next test's counts.
        for (long& counter : g_SummaryCounters) counter = 0;
        g_StopEvent.Reset();
        g_ComponentReleaseEvent.Set();
    }
    // This also stops and joins the thread when an ASSERT ended the test before Stop. Destroying a
    // joinable std::thread calls std::terminate.
    void TearDown() override {
        g_StopEvent.Set();
        if (thread_.joinable()) thread_.join();
    }

    void Start() {
        // CheckForSummary is the thread's entry point and is called with a null argument.
        thread_ = std::thread([] { CheckForSummary(nullptr); });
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
    static void UseMailServer(int port) {
        SetContact("E-Mail Server", "127.0.0.1");
        SetContactDword("E-Mail Server Port", static_cast<DWORD>(port));
        SetContact("Sender", "monitor@example.net");
    }
    static void Raise(int errorType) {
        char message[] = "something failed";
        // NotifyError must report 1 here. Otherwise the counts the tests expect would not add up.
        ASSERT_EQ(NotifyError(errorType, 4, 0, "Check", "Monitor", message, nullptr, nullptr, nullptr, 0), 1);
    }

    std::string home;
    std::thread thread_;
};

std::string ExpectedBody(const std::string& start, const std::string& end, const std::string& counts,
                         const std::string& web) {
    // The 59-dash rule appears twice and frames the block of counts.
    const std::string rule(59, '-');
    return "The following alerts or exceptions were detected and reported by Kolvane between " + start +
           " and " + end + " from server FS1.\r\n\r\n" + rule + "\r\n" + counts + rule + "\r\n\r\n" + web +
           "Thank you for choosing the Kolvane Pyxon File & Print Monitor as your monitoring solution!\r\n"
           "For further information please visit http://www.kolvane.com/\r\n\r\n";
}

std::string Counts(long monitor, long disk, long logs, long performance) {
    return "No. Monitor-Specific errors : " + std::to_string(monitor) +
           "\r\nNo. Disk Space errors : " + std::to_string(disk) +
           "\r\nNo. Event Log/Log File errors : " + std::to_string(logs) +
           "\r\nNo. Performance-related errors : " + std::to_string(performance) + "\r\n";
}

// The list is built from contact 1 upward. A contact whose DailyReport value is 0 is skipped. The
// first contact with no DailyReport value ends the list: here that is contact 3, so only "one" is
// counted.
TEST_F(SummaryTest, RecipientsEndAtTheFirstContactWithoutTheDailyReportValue) {
    // Levels and schedules do not matter; contact 4 is past the gap at 3, contact 5 has no address.
    SetContact("EMail1", "one@example.net");
    SetContactDword("DailyReport1", 1);
    SetContactDword("EMailLevel1", 0);
    SetContact("EmailMask1", "0000000");
    SetContact("EmailStartTime1", "09:00");
    SetContact("EmailEndTime1", "10:00");
    SetContact("EMail2", "two@example.net");
    SetContactDword("DailyReport2", 0);
    SetContact("EMail3", "three@example.net");
    SetContact("EMail4", "four@example.net");
    SetContactDword("DailyReport4", 1);
    SetContactDword("DailyReport5", 1);
    SetContact("EMail6", "six@example.net");
    SetContactDword("DailyReport6", 1);
    char list[kRecipientListSize];
    EXPECT_EQ(BuildSummaryRecipientList(list, sizeof list), 1);
    EXPECT_STREQ(list, "one@example.net");

    // With DailyReport3 present, the walk goes on. Contact 5 has a DailyReport value but no
    // address, and it is passed over without ending the list, so six@ is still reached: 3
    // recipients.
    SetContactDword("DailyReport3", 0);
    EXPECT_EQ(BuildSummaryRecipientList(list, sizeof list), 3);
    EXPECT_STREQ(list, "one@example.net,four@example.net,six@example.net");

    // "one" and "four" fit in 40 characters, "six" does not (list, address and 3 must stay below).
    EXPECT_EQ(BuildSummaryRecipientList(list, 40), 2);
    EXPECT_STREQ(list, "one@example.net,four@example.net");
    EXPECT_TRUE(
        Logged("kvPXSummary BuildSummaryRecipientList: Unable to notify six@example.net - too many "
               "users specified"));
}

TEST_F(SummaryTest, FirstPassAfterMidnightMailsTheDaysCountsAndStartsAgain) {
    platform::ScopedFakeClock clock;
    // The clock is set to 23:50 on 5 March. Dates in the mail are day/month/year. The thread's
    // first pass after midnight falls at 00:05, which becomes the subject time and the end of the
    // body's range.
    clock->SetLocal(2024, 3, 5, 23, 50, 0);
    kvpxtest::RealSmtpServer smtp(root / "mail");
    ASSERT_TRUE(smtp.WaitReady());
    UseMailServer(smtp.port());
    SetContact("EMail1", "one@example.net");
    SetContactDword("DailyReport1", 1);
    // A contact's own mail server is not used for the summary.
    SetContact("EMail2", "two@example.net");
    SetContact("EMailServer2", "192.0.2.1");
    SetContactDword("DailyReport2", 1);
    g_EnableWebReports = 1;
    // Because g_EnableWebReports is 1, the body gets a link built from the server name FS1 and the
    // Port read from this ini file in the home directory.
    ASSERT_TRUE(kvpxtest::WriteFile(home + "/kvPXWebServer.ini", "[PyxonFileAndPrint]\r\nPort=8080\r\n"));

    // Alerts raised before the thread starts count too; the test alert does not.
    for (int i = 0; i < 3; ++i) Raise(ErrorTypeDiskSpace);
    for (int i = 0; i < 2; ++i) Raise(ErrorTypeMonitorSpecific);
    char internal[] = "delivery failed";
    ASSERT_EQ(NotifyInternalError("Alerting Error", "Alerting Error", internal), 1);
    Raise(ErrorTypeGeneral);
    // Three disk-space alerts fill the second slot. No log or performance alert was raised, so the
    // last two slots stay 0.
    ASSERT_EQ(Counters(), (std::array<long, 4>{3, 3, 0, 0}));

    Start();
    std::string envelope, data;
    ASSERT_TRUE(smtp.Message(2, envelope, data)) << Log();
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:two@example.net\n");
    ASSERT_TRUE(smtp.Message(1, envelope, data));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:one@example.net\n");
    // The body is followed by a further "\r\n\r\n" after ExpectedBody's closing lines.
    EXPECT_EQ(data,
              "To: one@example.net\r\nFrom: monitor@example.net\r\n"
              "Subject: Kolvane Pyxon File & Print Monitor Summary Report @ 06/03/24 00:05\r\n\r\n" +
                  ExpectedBody("05/03/24 23:50", "06/03/24 00:05", Counts(3, 3, 0, 0),
                               "More information on these recent alerts can be seen at "
                               "http://FS1:8080/UlvarErrors.htm.\r\n\r\n") +
                  "\r\n\r\n");
    // Once the summary has gone out, the counters are zero again, so the next day starts from
    // nothing.
    EXPECT_EQ(Counters(), (std::array<long, 4>{0, 0, 0, 0}));
    Stop();
    EXPECT_TRUE(Logged("kvPXSummary CheckForSummary: The Server is being shutdown. The thread will close"));
}

TEST_F(SummaryTest, AnAlertRaisedWhileTheSummaryIsSentCountsInTheNextDaysSummary) {
    platform::ScopedFakeClock clock;
    clock->SetAutoAdvance(true, 2);  // a day of passes in a fraction of a second
    clock->SetLocal(2024, 12, 31, 8, 0, 0);
    std::atomic<int> mails{0};
    kvpxtest::ScriptedSmtpPeer peer(
        [&](const std::string& command) -> std::optional<std::string> {
            // The summary thread waits for this reply: an alert raised now is raised during the send.
            if (command.rfind("MAIL FROM", 0) == 0 && ++mails == 1) Raise(ErrorTypePerformance);
            return kvpxtest::ScriptedSmtpPeer::Accepting(command);
        },
        "220 peer ready", 2);
    UseMailServer(peer.port());
    SetContact("EMail1", "one@example.net");
    SetContactDword("DailyReport1", 1);
    // This log-file alert is raised before the thread starts, so it belongs to the first day,
    // 08:00 to midnight.
    Raise(ErrorTypeLog);

    Start();
    // Join waits for both sessions the peer was built for. The first sends the first day's
    // summary, and the second sends the next day's, which counts only the performance alert raised
    // during the first send.
    peer.Join();
    Stop();
    // Web reports off: no link.
    EXPECT_NE(
        peer.session(0).data.find(ExpectedBody("31/12/24 08:00", "01/01/25 00:00", Counts(0, 0, 1, 0), "")),
        std::string::npos)
        << peer.session(0).data;
    // A day without an alert of its own still gets its summary.
    EXPECT_NE(
        peer.session(1).data.find(ExpectedBody("01/01/25 00:00", "02/01/25 00:00", Counts(0, 0, 0, 1), "")),
        std::string::npos)
        << peer.session(1).data;
    // The second summary's subject carries the end of its range, across the change of year.
    EXPECT_NE(
        peer.session(1).data.find("Subject: Kolvane Pyxon File & Print Monitor Summary Report @ 02/01/25 "
                                  "00:00\r\n"),
        std::string::npos);
}

TEST_F(SummaryTest, WithoutRecipientsTheCountsStartAgainAndNothingIsSent) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 3, 5, 23, 55, 0);
    kvpxtest::ScriptedSmtpPeer peer;
    UseMailServer(peer.port());
    SetContact("EMail1", "one@example.net");
    // With DailyReport1 at 0 the recipient list is empty, yet the pass still clears the counts.
    SetContactDword("DailyReport1", 0);
    Raise(ErrorTypeDiskSpace);

    Start();
    // Nothing is mailed in this test, so the disk-space slot dropping back to 0 is the only sign
    // that the pass after midnight ran.
    ASSERT_TRUE(Eventually([] { return Counters()[1] == 0; }));
    Stop();
    // An empty transcript shows the scripted peer was never spoken to.
    EXPECT_TRUE(peer.session(0).transcript.empty());
    EXPECT_EQ(Counters(), (std::array<long, 4>{0, 0, 0, 0}));
}

TEST_F(SummaryTest, StopDuringTheWaitEndsTheThreadAtOnce) {
    // The real clock: the 15-minute wait would really last, so only the stop can end it.
    Start();
    // Waiting for component 14's activity line ensures the thread has begun its pass before the
    // stop is set, so the stop must end the wait itself.
    ASSERT_TRUE(Eventually([] {
        for (const std::string& line : Activity())
            if (line == "14:Retrieving & sending summary information to configured e-mails") return true;
        return false;
    }));
    Stop();
    EXPECT_TRUE(Logged("kvPXSummary CheckForSummary: The Server is being shutdown. The thread will close"));
}

}  // namespace
