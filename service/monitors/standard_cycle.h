// The standard cycle of a polled check: count failures up to CountBeforeAction, respond automatically,
// test again after a response, alert, and hold the check back for NonNotificationPeriod after an alert.
// The monitor passes its test and its texts; the response and the alert go through CycleOperations,
// which default to the alerting library's RunSpecifiedActions, NotifyError and ClearLastRebootedFor.
#pragma once

#include <functional>
#include <string>

#include "service/monitors/monitor_contract.h"

// The arguments of an automatic response, in the order the response takes them.
struct ResponseRequest {
    int errorType = 0;
    DWORD alertLevel = 0;
    DWORD actionToTake = 0;
    const char* checkTitle = "";
    const char* failureText = "";
    int rebootOnFailure = 0;
    const char* command = "";
    const char* details[3] = {nullptr, nullptr, nullptr};
};

// The arguments of an alert (title, AppName, message, three detail texts, Auto-Response).
struct AlertRequest {
    int errorType = 0;
    DWORD alertLevel = 0;
    DWORD actionToTake = 0;
    std::string title;
    std::string appName;
    std::string message;
    const char* details[3] = {nullptr, nullptr, nullptr};
    int autoResponse = 0;
};

struct CycleOperations {
    // 1 nothing to run; 2 a response was carried out (*notice may describe it); 3 the response raised its
    // own alert or the service is stopping.
    std::function<int(const ResponseRequest&, std::string* notice)> respond;
    std::function<int(const AlertRequest&)> notify;
    std::function<void(const char* checkTitle)> clearLastRebootedFor;
};

// The operations of the running service (the one place they are wired).
const CycleOperations& ServiceCycleOperations();

// A monitor's measurement: true on a pass; on a failure *failureText describes it.
using CheckTest = std::function<bool(std::string* failureText)>;

// The monitor's texts. failedAlert gets the failure text and, when a response was tried, its notice
// (else null): with a notice it returns the text that begins "Automatic response failed.", without one
// the plain failure text. responseSucceeded gets the notice and returns the text that begins
// "Automatic response was successful.".
struct CycleTexts {
    std::string alertTitle;
    std::function<std::string(const std::string& failureText, const std::string* notice)> failedAlert;
    std::function<std::string(const std::string& notice)> responseSucceeded;
};

// What the check to run is and how it is reported.
struct CycleCheck {
    const char* title = "";  // check title: AppName of the alerts, key of the reboot record
    int errorType = 0;       // the monitor's ErrorType
    const CheckSettings* settings = nullptr;
    CheckRuntime* runtime = nullptr;
    const char* details[3] = {nullptr, nullptr, nullptr};
};

enum class CycleResult {
    kSkipped,          // held back by IsCheckDue (a schedule keeps its NextRunTime)
    kPassed,           // test passed
    kCounted,          // failure counted, nothing raised
    kResponseAlerted,  // the response raised its own alert or the service is stopping
    kAlerted,          // still failing: the failure alert was raised
    kRecovered,        // passing after a response (a notice may have been raised)
};

// One run of the check at the tick count of this cycle.
CycleResult RunStandardCycle(const CycleCheck& check, DWORD tick, const CheckTest& test,
                             const CycleTexts& texts,
                             const CycleOperations& operations = ServiceCycleOperations());
