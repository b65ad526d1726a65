// The status reports, the console control handler, the trace banner and the small parsers of the
// process entry, in the test process.
#include "service/core/service_control.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "service/core/state.h"
#include "tests/service/core/service_test_support.h"

namespace {

TEST(ParseTraceSwitchTest, Cases) {
    struct Case {
        const char* argument;
        int found;
    } cases[] = {
        {"/TRACE", 1}, {"/tracefull", 1}, {"/TraceNoMsg", 1}, {"xx/tracefullyy", 1}, {"-trace", 0},
        {"/TRAC", 0},  {"", 0},           {"/register", 0},
    };
    // "/trace" is found anywhere in the argument and in any case, so "xx/tracefullyy" matches
    // while "-trace" and "/TRAC" do not.
    for (const Case& c : cases) EXPECT_EQ(ParseTraceSwitch(c.argument), c.found) << c.argument;
}

TEST(GetLastErrorTextTest, TextWithoutLineBreakAndCodeOnlyWhenItFits) {
    platform::SetLastError(platform::kErrorServiceDoesNotExist);
    std::string text = platform::ErrorText(platform::kErrorServiceDoesNotExist);
    ASSERT_GE(text.size(), 2u);
    // The last two characters of the system text, its line break, are dropped, and the code is
    // appended in hex as " (0x424)".
    std::string expected = text.substr(0, text.size() - 2) + " (0x424)";
    char buffer[300];
    EXPECT_EQ(std::string(GetLastErrorText(buffer, sizeof buffer)), expected);
    char exact[300];
    // A buffer of text.size() + 14 bytes is enough; one byte less gives an empty string, not a cut
    // message.
    EXPECT_EQ(std::string(GetLastErrorText(exact, text.size() + 14)), expected);
    EXPECT_EQ(std::string(GetLastErrorText(exact, text.size() + 13)), "");
}

class ReportTest : public ::testing::Test {
  protected:
    servicetest::StatusRecorder recorder;
};

TEST_F(ReportTest, CheckPointsAndAcceptedControls) {
    EXPECT_EQ(ReportServiceStatus(2, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(2, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(4, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(3, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(1, 0, 0), 1);
    auto r = recorder.Reports();
    ASSERT_EQ(r.size(), 5u);
    // States 2 and 3 take the next value of one running checkpoint counter (1, 2, then 3 after the
    // running report), and states 4 and 1 send 0. Controls are accepted from the first report that
    // is not state 2.
    uint32_t checkPoints[] = {1, 2, 0, 3, 0};
    uint32_t accepted[] = {0, 0, 1, 1, 1};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].checkPoint, checkPoints[i]) << i;
        EXPECT_EQ(r[i].controlsAccepted, accepted[i]) << i;
        // Every report carries service type 16.
        EXPECT_EQ(r[i].serviceType, 16u);
    }
}

TEST_F(ReportTest, NothingButANewStartFollowsTheStoppedReport) {
    EXPECT_EQ(ReportServiceStatus(2, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(3, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(1, 0, 0), 1);
    // A stop still finishing on another thread, and the handler's re-report of the state.
    EXPECT_EQ(ReportServiceStatus(3, 0, 30000), 1);
    EXPECT_EQ(ReportServiceStatus(1, 0, 0), 1);
    EXPECT_EQ(ReportServiceStatus(4, 0, 0), 1);
    EXPECT_EQ(ReportServiceStatus(2, 0, 30000), 1);
    std::vector<uint32_t> states;
    for (const auto& report : recorder.Reports()) states.push_back(report.currentState);
    // After the state-1 report, the later 3, 1 and 4 reports are dropped, and only the new 2 is
    // sent.
    EXPECT_EQ(states, (std::vector<uint32_t>{2, 3, 1, 2}));
}

TEST_F(ReportTest, ReportsOfSeveralThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Two threads report state 2 and two report state 3, 200 times each, so 800 reports in
            // all.
            for (int i = 0; i < 200; ++i) ReportServiceStatus(t % 2 ? 2 : 3, 0, 30000);
        });
    }
    for (auto& t : threads) t.join();
    auto r = recorder.Reports();
    ASSERT_EQ(r.size(), 800u);
    // Sent in the order the counter stepped: 1, 2, 3 ... with no gap and no repeat.
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].checkPoint, i + 1);
}

TEST_F(ReportTest, ConsoleModeReportsNothing) {
    // In console mode the call still gives 1 but nothing is sent; the flag is global and is
    // cleared again at the end.
    g_ConsoleMode = 1;
    EXPECT_EQ(ReportServiceStatus(2, 0, 30000), 1);
    EXPECT_TRUE(recorder.Reports().empty());
    g_ConsoleMode = 0;
}

TEST(ConsoleCtrlHandlerTest, FirstBreakStopsLaterOnesAreHandledSilently) {
    platform::ScopedFakeClock clock;
    // A close event gives 0 and leaves the stop event unset; only a break starts the stop.
    EXPECT_EQ(ConsoleCtrlHandler(CTRL_CLOSE_EVENT), 0);
    EXPECT_FALSE(g_StopEvent.IsSet());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConsoleCtrlHandler(CTRL_C_EVENT), 1);
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g_StopEvent.IsSet());
    ASSERT_GT(first.size(), 8u);
    // The message starts with HH:MM.SS, with a colon at index 2 and a dot at index 5.
    EXPECT_EQ(first[2], ':');
    EXPECT_EQ(first[5], '.');
    EXPECT_EQ(first.substr(8), " - Stopping the Service. Please wait ...\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConsoleCtrlHandler(CTRL_BREAK_EVENT), 1);
    EXPECT_EQ(ConsoleCtrlHandler(CTRL_C_EVENT), 1);
    // Once stopping has begun, later break events still give 1 but print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TraceConsoleTest, BannerAndTimeStampedLines) {
    testing::internal::CaptureStdout();
    ShowTraceBanner(kServiceDisplayName);
    std::string stars(70, '*');
    // The banner is framed by two rows of 70 stars, each followed by a space.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n" + stars +
                  " \n\nKolvane/Pyxon (File & Print) Monitor Server\n\nThe monitor has been started in "
                  "trace mode. To stop,\nhit CTRL-C, CTRL-BRK, or close this window\n\n" +
                  stars + " \n\n");
    platform::ScopedFakeClock clock;
    clock->SetLocal(2030, 1, 2, 7, 5, 9);
    testing::internal::CaptureStdout();
    TraceConsoleMessage("Starting components - please wait");
    // Trace lines start with HH:MM.SS, then " - " and the message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "07:05.09 - Starting components - please wait\n");
}

}  // namespace
