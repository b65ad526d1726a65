/*
 * Tests RunStandardCycle, which runs one cycle of a check: it calls the scripted test, counts
 * failures against CountBeforeAction, runs the configured response, tests again when the response
 * asks for it, and alerts or sends a notice. The fixture wires a CycleCheck to its own settings
 * and runtime, gives text builders that compose the messages, and hooks that record every
 * response, alert and clearing of the last-rebooted mark. FailureCount and LastAlertTick live in
 * runtime and carry over from one Run to the next, which is how the tests follow a check over
 * several cycles.
 */
#include "service/monitors/standard_cycle.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "service/core/state.h"

namespace {

// A check whose test results are scripted, with responses and alerts recorded.
class StandardCycle : public ::testing::Test {
  protected:
    // Alert level 4 and error type 7 reappear in the alerts; the respond hook checks that the
    // command and title reach the response request.
    void SetUp() override {
        g_NotifyRunningActions = 0;
        settings.AlertLevel = 4;
        settings.ActionToTake = 3;
        std::snprintf(settings.Command, sizeof settings.Command, "%s", "restart.cmd");
        check.title = "Spooler";
        check.errorType = 7;
        check.settings = &settings;
        check.runtime = &runtime;
        check.details[0] = "d1";
        texts.alertTitle = "Service Failure";
        // With a notice, from a response that ran but did not help, the failure follows a fixed
        // prefix and the notice; without one, the plain failure text is the alert.
        texts.failedAlert = [](const std::string& failure, const std::string* notice) {
            return notice ? "Automatic response failed. " + *notice + " " + failure : failure;
        };
        texts.responseSucceeded = [](const std::string& notice) {
            return "Automatic response was successful. " + notice;
        };
        // Records each failure text handed to the response and returns responseResult: the tests
        // show 1 leads to an alert with no notice, 2 to a second test after the response, and 3 to
        // a response that raised its own alert.
        operations.respond = [this](const ResponseRequest& request, std::string* notice) {
            responses.push_back(request.failureText);
            EXPECT_STREQ(request.command, "restart.cmd");
            EXPECT_STREQ(request.checkTitle, "Spooler");
            *notice = responseNotice;
            return responseResult;
        };
        operations.notify = [this](const AlertRequest& alert) {
            alerts.push_back(alert);
            return 1;
        };
        operations.clearLastRebootedFor = [this](const char* title) { cleared.push_back(title); };
    }

    // Runs one cycle; each entry of results is one test outcome (true = pass).
    CycleResult Run(DWORD tick, std::deque<bool> results) {
        int calls = 0;
        CycleResult result = RunStandardCycle(
            check, tick,
            [&](std::string* failure) {
                EXPECT_FALSE(results.empty()) << "tested more often than expected";
                bool pass = results.empty() ? true : results.front();
                if (!results.empty()) results.pop_front();
                if (!pass) *failure = "not running (" + std::to_string(++calls) + ")";
                return pass;
            },
            texts, operations);
        EXPECT_TRUE(results.empty()) << "tested less often than expected";
        return result;
    }

    CheckSettings settings;
    CheckRuntime runtime;
    CycleCheck check;
    CycleTexts texts;
    CycleOperations operations;
    int responseResult = 1;
    std::string responseNotice;
    std::vector<std::string> responses;
    std::vector<AlertRequest> alerts;
    std::vector<std::string> cleared;
};

// The first two failures are only counted; the third exceeds CountBeforeAction of 2, runs the
// response and alerts, after which FailureCount goes back to 0 and LastAlertTick records the tick
// 3000.
TEST_F(StandardCycle, CountsUpToCountBeforeActionThenAlerts) {
    settings.CountBeforeAction = 2;
    EXPECT_EQ(Run(1000, {false}), CycleResult::kCounted);
    EXPECT_EQ(Run(2000, {false}), CycleResult::kCounted);
    EXPECT_TRUE(responses.empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(Run(3000, {false}), CycleResult::kAlerted);
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Service Failure");
    EXPECT_EQ(alerts[0].appName, "Spooler");
    EXPECT_EQ(alerts[0].message, "not running (1)");  // nothing was run: the plain failure text
    EXPECT_EQ(alerts[0].autoResponse, 0);
    EXPECT_EQ(alerts[0].errorType, 7);
    EXPECT_EQ(alerts[0].alertLevel, 4u);
    EXPECT_STREQ(alerts[0].details[0], "d1");
    EXPECT_EQ(runtime.FailureCount, 0);
    EXPECT_EQ(runtime.LastAlertTick, 3000u);
}

TEST_F(StandardCycle, PassingRunStartsTheCountAgain) {
    settings.CountBeforeAction = 2;
    Run(1000, {false});
    Run(2000, {false});
    // A pass resets FailureCount and clears the last-rebooted mark for the check's title, so two
    // more failures are needed before the next alert.
    EXPECT_EQ(Run(3000, {true}), CycleResult::kPassed);
    EXPECT_EQ(runtime.FailureCount, 0);
    EXPECT_EQ(cleared, std::vector<std::string>{"Spooler"});
    EXPECT_EQ(Run(4000, {false}), CycleResult::kCounted);
    EXPECT_EQ(Run(5000, {false}), CycleResult::kCounted);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(StandardCycle, ResponseThatFixesTheFaultSendsTheNoticeOnlyWhenAsked) {
    for (int notifyRunningActions : {0, 1, 2}) {
        SCOPED_TRACE(notifyRunningActions);
        g_NotifyRunningActions = notifyRunningActions;
        alerts.clear();
        // Runtime is reset each round so the alert tick and count of one round do not carry into
        // the next.
        runtime = CheckRuntime{};
        runtime.LastAlertTick = 0;
        responseResult = 2;
        responseNotice = "Ran restart.cmd";
        EXPECT_EQ(Run(1000, {false, true}), CycleResult::kRecovered);
        // A recovery records no alert tick, so the non-notification period does not start.
        EXPECT_EQ(runtime.LastAlertTick, 0u);
        if (notifyRunningActions == 0) {
            EXPECT_TRUE(alerts.empty());
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].title, "Automatic Response Taken");
            EXPECT_EQ(alerts[0].appName, "Spooler");
            EXPECT_EQ(alerts[0].message, "Automatic response was successful. Ran restart.cmd");
            EXPECT_EQ(alerts[0].autoResponse, 1);
        }
    }
}

TEST_F(StandardCycle, ResponseThatDoesNotHelpAlertsWithItsNotice) {
    responseResult = 2;
    responseNotice = "Ran restart.cmd";
    EXPECT_EQ(Run(1000, {false, false}), CycleResult::kAlerted);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Automatic response failed. Ran restart.cmd not running (2)");
    EXPECT_EQ(alerts[0].autoResponse, 0);
}

// CountBeforeAction 1: the first failure is counted, the second responds and recovers, and
// FailureCount stays at 1, so the third cycle responds at once without counting again.
TEST_F(StandardCycle, FailureCountKeptAfterRecoverySoTheNextFailureRespondsAtOnce) {
    settings.CountBeforeAction = 1;
    responseResult = 2;
    EXPECT_EQ(Run(1000, {false}), CycleResult::kCounted);
    EXPECT_EQ(Run(2000, {false, true}), CycleResult::kRecovered);
    EXPECT_EQ(runtime.FailureCount, 1);
    EXPECT_EQ(Run(3000, {false, true}), CycleResult::kRecovered);
    EXPECT_EQ(responses.size(), 2u);
}

// Result 3 leaves FailureCount and LastAlertTick as they were and sends no alert from the cycle.
TEST_F(StandardCycle, ResponseWithItsOwnAlertLeavesTheStateAlone) {
    responseResult = 3;
    runtime.FailureCount = 0;
    EXPECT_EQ(Run(1000, {false}), CycleResult::kResponseAlerted);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(runtime.LastAlertTick, 0u);
    EXPECT_EQ(runtime.FailureCount, 0);
}

// The period is in minutes: 9 × 60000 ms after the alert the cycle skips without calling the test,
// as the empty script proves, and at 10 minutes it tests and alerts again.
TEST_F(StandardCycle, NonNotificationPeriodHoldsTheCheckBack) {
    settings.NonNotificationPeriod = 10;
    EXPECT_EQ(Run(100000, {false}), CycleResult::kAlerted);
    EXPECT_EQ(Run(100000 + 9 * 60000, {}), CycleResult::kSkipped);  // not even tested
    EXPECT_EQ(Run(100000 + 10 * 60000, {false}), CycleResult::kAlerted);
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(StandardCycle, NonNotificationPeriodZeroAlertsAtEveryRun) {
    for (DWORD tick : {1000u, 2000u, 3000u}) EXPECT_EQ(Run(tick, {false}), CycleResult::kAlerted);
    EXPECT_EQ(alerts.size(), 3u);
}

TEST_F(StandardCycle, NonNotificationPeriodAcrossTheTickWrap) {
    settings.NonNotificationPeriod = 10;
    // beforeWrap is 4294847295; adding 300000 wraps to 179999, and the unsigned difference 179999
    // − 4294847295 taken mod 2^32 is 300000 again, so five minutes count as five and the check
    // stays skipped.
    const DWORD beforeWrap = 0xFFFFFFFFu - 2 * 60000;  // two minutes before the counter wraps
    EXPECT_EQ(Run(beforeWrap, {false}), CycleResult::kAlerted);
    EXPECT_EQ(Run(beforeWrap + 5 * 60000, {}), CycleResult::kSkipped);  // wrapped: 5 minutes on
    EXPECT_EQ(Run(beforeWrap + 10 * 60000, {false}), CycleResult::kAlerted);
}

}  // namespace
