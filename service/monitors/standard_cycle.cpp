/*
 * Runs one check through the polled-check cycle. The check is skipped while it is held back, reset
 * on a pass and counted on a failure; past the count, the failure goes to the response, the check
 * is tested again, and either the alert or the success notice is raised. The response, the alert
 * and the clearing of the reboot record go through the CycleOperations callbacks, each of which
 * may be absent; the test and the texts come from the monitor. Of the check's state, only its
 * CheckRuntime's FailureCount and LastAlertTick are changed.
 */
#include "service/monitors/standard_cycle.h"

#include "service/core/check_helpers.h"
#include "service/core/state.h"

namespace {

// AppName is the check title, and the three details pass through unchanged.
AlertRequest MakeAlert(const CycleCheck& check, std::string title, std::string message, int autoResponse) {
    AlertRequest alert;
    alert.errorType = check.errorType;
    alert.alertLevel = check.settings->AlertLevel;
    alert.actionToTake = check.settings->ActionToTake;
    alert.title = std::move(title);
    alert.appName = check.title;
    alert.message = std::move(message);
    for (int i = 0; i < 3; ++i) alert.details[i] = check.details[i];
    alert.autoResponse = autoResponse;
    return alert;
}

}  // namespace

CycleResult RunStandardCycle(const CycleCheck& check, DWORD tick, const CheckTest& test,
                             const CycleTexts& texts, const CycleOperations& operations) {
    const CheckSettings& settings = *check.settings;
    CheckRuntime& runtime = *check.runtime;
    if (!IsCheckDue(tick, runtime.LastAlertTick, settings.NonNotificationPeriod))
        return CycleResult::kSkipped;

    std::string failure;
    if (test(&failure)) {
        runtime.FailureCount = 0;
        runtime.LastAlertTick = 0;
        if (operations.clearLastRebootedFor) operations.clearLastRebootedFor(check.title);
        return CycleResult::kPassed;
    }
    // Compared in 64 bits so that a CountBeforeAction above INT_MAX cannot wrap the count.
    if (int64_t(runtime.FailureCount) + 1 <= int64_t(settings.CountBeforeAction)) {
        runtime.FailureCount += 1;
        return CycleResult::kCounted;
    }

    ResponseRequest response;
    response.errorType = check.errorType;
    response.alertLevel = settings.AlertLevel;
    response.actionToTake = settings.ActionToTake;
    response.checkTitle = check.title;
    response.failureText = failure.c_str();
    response.rebootOnFailure = runtime.RebootOnFailure;
    response.command = settings.Command;
    for (int i = 0; i < 3; ++i) response.details[i] = check.details[i];
    std::string notice;
    bool haveNotice = false;
    // With no respond operation the result is 1, so no second test runs and the failure is
    // alerted.
    int responded = operations.respond ? operations.respond(response, &notice) : 1;
    // On 3, the cycle returns without its own alert and leaves FailureCount and LastAlertTick
    // unchanged.
    if (responded == 3) return CycleResult::kResponseAlerted;
    bool passing = false;
    if (responded == 2) {
        haveNotice = !notice.empty();
        std::string again;
        passing = test(&again);
        if (!passing) failure = again;
    }

    if (!passing) {
        runtime.FailureCount = 0;
        // The alert tick holds the check back through IsCheckDue, and the count starts again for
        // the next failure.
        runtime.LastAlertTick = tick;
        std::string text = texts.failedAlert(failure, haveNotice ? &notice : nullptr);
        if (operations.notify) operations.notify(MakeAlert(check, texts.alertTitle, text, 0));
        return CycleResult::kAlerted;
    }
    // FailureCount stays: a failure at the very next run responds at once.
    runtime.LastAlertTick = 0;
    if (operations.clearLastRebootedFor) operations.clearLastRebootedFor(check.title);
    if (g_NotifyRunningActions != 0 && haveNotice && operations.notify) {
        operations.notify(MakeAlert(check, "Automatic Response Taken", texts.responseSucceeded(notice), 1));
    }
    return CycleResult::kRecovered;
}
