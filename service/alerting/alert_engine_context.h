// What an Alert Engine run knows of the program that runs it, and where it reports. The code of the runs
// and senders is shared by the service and the configuration utility's test run; it reaches the
// program's own state only through this record. The service fills it from its process-wide state
// (ServiceAlertEngineContext, alert_engine.h); the utility's test run fills its own (its home directory
// and process id, the configured server's name, a progress window, no activity lines, no internal
// alerts, its own log module).
#pragma once

#include <functional>
#include <string>

#include "service/alerting/status_line.h"

namespace platform {
class Waitable;
}

// Kind codes of the Alert Engine entries.
constexpr int kAlertEngineBatch = 0;
constexpr int kAlertEngineVBScript = 1;
constexpr int kAlertEngineSysLog = 2;
constexpr int kAlertEngineSMTP = 3;
constexpr int kAlertEngineHTTP = 4;

// The steps of a run and of the senders that a progress report can show (the utility's test run turns
// each into its progress lines). value carries a number where one is named.
enum class AlertEngineEvent {
    kCompiling,           // before the entry's file is compiled
    kNoMemory,            // memory shortage (run or sender)
    kCompileFailed,       // the file could not be compiled, also with the arguments joined to the path
    kHandingToSender,     // kinds 2 to 4: before the sender runs
    kSendFailed,          // kinds 2 to 4: the sender failed
    kRunning,             // kinds 0 and 1: before the process is started
    kLaunchFailed,        // the process could not be started; value: the system error code
    kWaiting,             // the process runs; value: ActionTimeout in seconds
    kComplete,            // the run has ended (also after a failed send)
    kFileUnavailable,     // a sender cannot open the compiled file
    kInvalidPort,         // a sender found a bad "PX-Port:"
    kInvalidMethod,       // bad "PX-Method:"
    kInvalidResult,       // bad "PX-HTTPResult:"
    kNoMessage,           // SysLog message or SMTP body missing
    kNoRecipients,        // no "PX-SendTo:"
    kNoServer,            // no server
    kNoSender,            // no "PX-SendFrom:"
    kNoUrl,               // no "PX-URL:"
    kSending,             // SysLog and SMTP: before the send
    kConnecting,          // HTTP: before the connect
    kConnectFailed,       // HTTP: the connect failed
    kSendingRequest,      // HTTP: before the request
    kRequestFailed,       // HTTP: the request failed
    kRequestAnswered,     // HTTP: a reply arrived, before it is judged
    kWrongResultCode,     // HTTP: the status code differs; value: the code received
    kErrorTextFound,      // HTTP: the error text is in the reply
    kSuccessTextMissing,  // HTTP: the success text is not in the reply
};

// An activity line writer (TraceActivity's form).
using AlertEngineTracer = int (*)(int component, const char* types, ...);
// Raises one internal alert (NotifyInternalError's form); the message is cleaned in place.
using AlertEngineInternalError = int (*)(const char* title, const char* source, char* message);
// Reports one step of the run of an entry of the kind.
using AlertEngineProgress = void (*)(StatusWindow* window, int kind, AlertEngineEvent event, long value);

struct AlertEngineContext {
    // Module of the log lines of the runs and senders.
    std::string logModule = "kvPXAlertEngine";
    // Progress window handed to the SMTP client and the SysLog sender (their own progress lines), and
    // to progress; NULL in the service.
    StatusWindow* window = nullptr;
    AlertEngineProgress progress = nullptr;
    // Activity lines (component 1); NULL writes none.
    AlertEngineTracer traceActivity = nullptr;
    // Internal alerts of failed entries; NULL raises none.
    AlertEngineInternalError raiseInternalError = nullptr;
    // The host name that SysLog datagrams carry.
    std::string hostName;
    // The directory (Windows form) in which the compiled file lies and in which scripts run, and the
    // process id that names the compiled file.
    std::string homeDirectory;
    long processId = 0;
    // Ends the wait for a batch or VBScript run early (the service's stop); NULL waits the time-out out.
    platform::Waitable* stopEvent = nullptr;
    // The entries of one alert, named by their value ("ScriptCMD3"): one that ran before for the alert is
    // passed over, and each is reported once its run ended; empty: every entry runs, nothing is reported.
    std::function<bool(const std::string& entry)> ranBefore;
    std::function<void(const std::string& entry)> ended;
    // Called once a batch or VBScript entry's process has been started (before its wait): launched for
    // the run of one entry, launchedEntry with the entry's name for the entries of an alert; empty:
    // nothing.
    std::function<void()> launched;
    std::function<void(const std::string& entry)> launchedEntry;
    // Set (when given) by a run that reached nobody and can be tried again later: its compiled file could
    // not be written (a full disk), or its server could not be reached (nothing was sent). Such an entry
    // is not reported as ended.
    bool* runAgain = nullptr;
    // True while no further entry may start (the record of the entries that ran cannot be written now);
    // empty: entries start as their turn comes.
    std::function<bool()> holdOff;
};
