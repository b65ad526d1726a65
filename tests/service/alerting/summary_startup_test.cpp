// Start-up starts the delayed-mail thread only when an e-mail contact is in schedule now, and the summary
// thread only when a contact asked for the daily report (ServiceMain in the test process, fake clock).
#include <gtest/gtest.h>

#include <thread>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/alerting/contacts.h"
#include "service/alerting/daily_summary.h"
#include "service/alerting/delayed_mail.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "tests/service/core/service_test_support.h"

namespace {

// One row of the table: how the single contact is seeded, and which of the two alerting threads
// start-up is expected to launch for that seeding.
struct StartCase {
    const char* name;
    bool contactInSchedule;  // EMail1, for every level, in schedule now
    bool dailyReport;        // DailyReport1 = 1
    // Read against g_ComponentThreads[14]; summaryStarted is read against g_ComponentThreads[10].
    bool delayedStarted;
    bool summaryStarted;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class SummaryStartupTest : public kvpxtest::HostTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SummaryStartupTest, ThreadsStartOnlyWithRecipients) {
    const StartCase& c = GetParam();
    platform::ScopedFakeClock clock;
    // A fixed local time makes the schedule check see the same moment on every run; with the
    // window 00:00 to 23:59, the mask alone decides whether the contact is in schedule.
    clock->SetLocal(2024, 3, 4, 12, 0, 0);
    servicetest::StatusRecorder recorder;
    servicetest::SeedDirectories(root);
    ASSERT_EQ(kvPXREG_CreateKey(kContactsKeyPath), 1);
    ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, "EMail1", "ops@example.net"), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, "EMailLevel1", 1023), 0);
    ASSERT_EQ(
        kvPXREG_WriteString(kContactsKeyPath, "EmailMask1", c.contactInSchedule ? "1111111" : "0000000"), 0);
    ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, "EmailStartTime1", "00:00"), 0);
    ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, "EmailEndTime1", "23:59"), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, "DailyReport1", c.dailyReport ? 1 : 0), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, "DelayedSMTPCheckInterval", 60), 0);
    // The alerting functions themselves are installed, so ServiceMain makes its real start-up
    // decision for each seeding.
    g_Components.buildRecipientList = BuildRecipientList;
    g_Components.buildSummaryRecipientList = BuildSummaryRecipientList;
    g_Components.delayedAlertThread = DelayedAlertNotification;
    g_Components.summaryThread = CheckForSummary;

    // ServiceMain runs on its own thread until ServiceStop; waiting for kServiceRunning orders the
    // checks below after start-up has finished.
    std::thread main([] { ServiceMain(0, nullptr); });
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_EQ(g_ComponentThreads[14] != nullptr, c.delayedStarted);
    EXPECT_EQ(g_ComponentThreads[10] != nullptr, c.summaryStarted);
    // Six parked threads are expected in every case, plus one for each alerting thread that
    // started; "Both" expects 8 and "Nobody" expects 6.
    EXPECT_EQ(g_ParkedThreadCount.load(), 6 + (c.delayedStarted ? 1 : 0) + (c.summaryStarted ? 1 : 0));
    ServiceStop();
    EXPECT_TRUE(recorder.WaitForState(platform::kServiceStopped));
    main.join();
}

// The four cases cover every combination of the two flags; the lambda names each instance after
// its case, for example Recipients/SummaryStartupTest.ThreadsStartOnlyWithRecipients/Both.
INSTANTIATE_TEST_SUITE_P(Recipients, SummaryStartupTest,
                         ::testing::Values(StartCase{"Nobody", false, false, false, false},
                                           StartCase{"Both", true, true, true, true},
                                           StartCase{"SummaryOnly", false, true, false, true},
                                           StartCase{"DelayedOnly", true, false, true, false}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
