/*
 * Drives the monitored Windows service through the service control manager of the machine named in
 * a process-wide buffer. Each operation opens the manager and the service afresh through Handles,
 * whose destructor closes both, and start, stop and restart show a wait window through Wait for as
 * long as they run. Failures are logged, shown as an ownerless error box once the wait window is
 * gone, and reported as 0; success reports 1. Stopping sends the stop control and then polls the
 * status, and restarting is a stop followed by a start.
 */
#include "config/app/service_controller.h"

#include <cstdio>

#include "common/names.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/dialogs/wait_dialog.h"
#include "config/framework/services.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/service_manager.h"

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
// With a 1-second sleep per stop-pending answer, the wait is bounded to about a minute plus the
// first second.
constexpr int kStopQueries = 60;
constexpr uint64_t kStopPollMs = 1000;

constexpr const char* kWaitStarting = "Please wait while the Pyxon Monitor is started ...";
constexpr const char* kWaitStopping = "Please wait while the Pyxon Monitor is stopped ...";

constexpr const char* kNoScm = "Warning: Unable to attach to the SCM";
constexpr const char* kNoService = "Warning: Unable to find the service";
constexpr const char* kNotStarted = "Warning: Unable to start the service";
constexpr const char* kNotStopped = "Warning: Unable to stop the service";

constexpr const char* kCannotStart = "Cannot Start the Pyxon Monitor";
constexpr const char* kCannotStop = "Cannot Stop the Pyxon Monitor";
constexpr const char* kCannotRestart = "Cannot Restart Pyxon Monitor";
constexpr const char* kStartNoScmText =
    "The Configuration Utility was unable to start the Pyxon Monitor service because a connection could "
    "not be established ...";
constexpr const char* kStartNoServiceText =
    "The Configuration Utility was unable to start the Pyxon Monitor service because the service is not "
    "registered with Windows ...";
constexpr const char* kStartRefusedText =
    "The Configuration Utility was unable to start the Pyxon Monitor service ...";
constexpr const char* kStopNoScmText =
    "The Configuration Utility was unable to stop the Pyxon Monitor service because a connection could "
    "not be established ...";
constexpr const char* kStopNoServiceText =
    "The Configuration Utility was unable to stop the Pyxon Monitor service because the service is not "
    "registered with Windows ...";
constexpr const char* kStopTimeoutText =
    "The Configuration Utility was unable to stop the Pyxon Monitor service ...";
constexpr const char* kRestartText =
    "The Configuration Utility was unable to restart the Pyxon Monitor service. Please restart this "
    "service manually in order to apply any configuration changes made ...";
constexpr const char* kRestartTimeoutText =
    "The Configuration Utility was unable to stop the Pyxon Monitor service within the timeout period. "
    "Please restart this service manually in order to apply any configuration changes made ...";

// Shared by every CServiceController instance, so setting the name once affects every later
// operation.
char g_ControllerMachine[kCfgPathBufferSize] = "";

// Handles closed on every return.
struct Handles {
    platform::ScHandle manager = nullptr;
    platform::ScHandle service = nullptr;
    // The service handle is closed before the manager handle it was opened from.
    ~Handles() {
        if (service) platform::CloseServiceHandle(service);
        if (manager) platform::CloseServiceHandle(manager);
    }
    bool OpenManager() {
        manager = platform::OpenSCManager(CServiceController::MachineName(), platform::kScManagerAllAccess);
        return manager != nullptr;
    }
    bool OpenService() {
        service = platform::OpenService(manager, kServiceName, platform::kServiceAllAccess);
        return service != nullptr;
    }
};

// The wait window, destroyed on every return.
struct Wait {
    CWaitDlg dialog;
    explicit Wait(const std::string& text) { dialog.Show(text); }
    ~Wait() { dialog.DestroyWindow(); }
    // Lets Fail remove the window early; the destructor then calls DestroyWindow a second time.
    void Close() { dialog.DestroyWindow(); }
};

void Log(const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s", text);
}

// An error box with no owner window. The wait window goes first so that it does not cover the box.
int Fail(Wait& wait, const char* caption, const char* text) {
    wait.Close();
    framework::MessageBoxRequest r;
    r.text = text;
    r.caption = caption;
    r.flags = framework::kMbOk | framework::kMbIconError;
    framework::ShowMessageBox(r);
    return 0;
}

bool StartOrRunning(platform::ScHandle service) {
    // ERROR_SERVICE_ALREADY_RUNNING counts as success, so starting a running service is not an
    // error.
    return platform::StartService(service) ||
           platform::GetLastError() == platform::kErrorServiceAlreadyRunning;
}

// After an accepted stop control: polls until the service has stopped, up to 60 queries.
bool WaitForStop(platform::ScHandle service) {
    // The first sleep gives the service time to act on the stop control before the first query.
    platform::Sleep(kStopPollMs);
    for (int i = 0; i < kStopQueries; ++i) {
        platform::ServiceStatus status;
        // A failed query uses up one of the 60 attempts without sleeping.
        if (!platform::QueryServiceStatus(service, &status)) continue;
        if (status.currentState == platform::kServiceStopped) return true;
        // Any other state is queried again at once, without sleeping.
        if (status.currentState == platform::kServiceStopPending) platform::Sleep(kStopPollMs);
    }
    return false;
}

}  // namespace

void CServiceController::SetServerName(const std::string& name) {
    // snprintf truncates a longer name to fit the buffer and always terminates it.
    std::snprintf(g_ControllerMachine, sizeof g_ControllerMachine, "%s", name.c_str());
}

std::string CServiceController::MachineName() {
    std::string name = g_ControllerMachine;
    // "srv" becomes "\\\\srv"; an empty or already-prefixed name is returned unchanged.
    if (name.empty() || name.rfind("\\\\", 0) == 0) return name;
    return "\\\\" + name;
}

int CServiceController::IsServiceRunning() {
    Handles h;
    if (!h.OpenManager() || !h.OpenService()) return 0;
    platform::ServiceStatus status;
    if (!platform::QueryServiceStatus(h.service, &status)) return 0;
    // Start-pending, running and paused all count as running; only stopped and stop-pending do
    // not.
    return status.currentState != platform::kServiceStopped &&
                   status.currentState != platform::kServiceStopPending
               ? 1
               : 0;
}

int CServiceController::StartServer() {
    const char* fn = "CServiceController::StartServer";
    Wait wait(kWaitStarting);
    Handles h;
    if (!h.OpenManager()) {
        Log(fn, kNoScm);
        return Fail(wait, kCannotStart, kStartNoScmText);
    }
    if (!h.OpenService()) {
        Log(fn, kNoService);
        return Fail(wait, kCannotStart, kStartNoServiceText);
    }
    if (!StartOrRunning(h.service)) {
        Log(fn, kNotStarted);
        return Fail(wait, kCannotStart, kStartRefusedText);
    }
    return 1;
}

int CServiceController::StopServer() {
    const char* fn = "CServiceController::StopServer";
    Wait wait(kWaitStopping);
    Handles h;
    if (!h.OpenManager()) {
        Log(fn, kNoScm);
        return Fail(wait, kCannotStop, kStopNoScmText);
    }
    if (!h.OpenService()) {
        Log(fn, kNoService);
        return Fail(wait, kCannotStop, kStopNoServiceText);
    }
    platform::ServiceStatus status;
    // A refused stop control is reported as success, without waiting.
    if (!platform::ControlService(h.service, platform::kServiceControlStop, &status)) return 1;
    if (!WaitForStop(h.service)) {
        Log(fn, kNotStopped);
        return Fail(wait, kCannotStop, kStopTimeoutText);
    }
    return 1;
}

int CServiceController::RestartServer() {
    const char* fn = "CServiceController::RestartServer";
    Wait wait("");
    Handles h;
    if (!h.OpenManager()) return Fail(wait, kCannotRestart, kRestartText);
    if (!h.OpenService()) {
        Log(fn, kNoService);
        return Fail(wait, kCannotRestart, kRestartText);
    }
    platform::ServiceStatus status;
    // A refused stop control skips the wait and goes straight to starting, which still succeeds if
    // the service is already running.
    if (platform::ControlService(h.service, platform::kServiceControlStop, &status) &&
        !WaitForStop(h.service)) {
        Log(fn, kNotStopped);
        return Fail(wait, kCannotRestart, kRestartTimeoutText);
    }
    // A start failure after a successful stop leaves the service stopped and shows the
    // manual-restart text.
    if (!StartOrRunning(h.service)) {
        Log(fn, kNotStarted);
        return Fail(wait, kCannotRestart, kRestartText);
    }
    return 1;
}
