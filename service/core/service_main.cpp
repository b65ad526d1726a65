#include "service/core/service_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/logging_setup.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXIP/kvPXIP.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/process_memory.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/service_control.h"

namespace {

constexpr const char* kModule = "kvPXUlvar";
constexpr const char* kFunction = "ServiceMain";
constexpr DWORD kPendingWaitHint = 30000;
constexpr int kActivityMainServer = 21;
// The one budget of CleanupMonitor for all threads, and the steps in which it is waited out (ms).
constexpr uint64_t kCleanupBudgetMs = 30000;
constexpr uint64_t kCleanupStepMs = 1000;
// How long ServiceStop gives the web server thread: 2.5 s, then up to 30 s in steps of 1 s.
constexpr uint64_t kWebServerGraceMs = 2500;
constexpr int kWebServerTries = 30;
// Exit code recorded for a thread that had to be terminated.
constexpr uint32_t kTerminatedExitCode = uint32_t(-99);

// ---- texts of start-up and shut-down --------------------------------------------------------------

constexpr const char* kProductStart = "---------------- Kolvane/Pyxon File & Print Monitor ";
constexpr const char* kProductEventStart = "Kolvane/Pyxon File & Print Monitor ";
constexpr const char* kVersion = "v4.6 - February, 2007";
constexpr const char* kIsStartingLog = " is starting ----------------";
constexpr const char* kIsStartingEvent = " is starting";
constexpr const char* kTraceStarting = "The Kolvane/Pyxon File & Print Monitor is starting - please wait";
constexpr const char* kLostManager = "Unable to contact the SCM. The Pyxon Monitor will exit";
constexpr const char* kMissingSettingBefore =
    "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local configuration "
    "settings (";
constexpr const char* kMissingSettingAfter = ") are not defined. Please contact the System Administrator";
constexpr const char* kRegistryFaultBefore =
    "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local configuration "
    "settings (";
constexpr const char* kRegistryFaultMiddle = ") cannot be read from the registry: ";
constexpr const char* kRegistryFaultAfter = ". Please contact the System Administrator";
constexpr const char* kNoDirectories =
    "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local directories do "
    "not exist and could not be created. Please contact the System Administrator";
constexpr const char* kWaitingWarmUp = "Waiting for server warm-up time (";
constexpr const char* kWaitingWarmUpSecs = " secs.)";
constexpr const char* kWarmUpDone = "Server warm-up completed. Startup continues ...";
constexpr const char* kWaitingData = "Waiting for data initialisation";
constexpr const char* kTraceInitialising = "Initialising monitored data - please wait";
constexpr const char* kNoPerformanceThread =
    "The Pyxon Monitor cannot be started because the Peformance Counter monitoring thread could not be "
    "initialised. Error: ";
constexpr const char* kStopWhilePerfData =
    "The Pyxon Monitor is being shutdown whilst waiting for Performance Data to load";
constexpr const char* kStartingThreads = "Starting component threads";
constexpr const char* kTraceStartingThreads = "Starting components - please wait";
constexpr const char* kNoThreadBefore = "The Pyxon Monitor cannot be started because the ";
constexpr const char* kNoThreadAfter = " thread could not be initialised. Error: ";
constexpr const char* kStartedEvent = "The Kolvane/Pyxon File & Print Monitor started successfully";
constexpr const char* kStartupComplete = "---------------- Pyxon Monitor Startup Complete ----------------";
constexpr const char* kTraceRunning = "The Kolvane/Pyxon File & Print Monitor is now running";
constexpr const char* kActivityRunning = "The monitor service is running";
constexpr const char* kShuttingDownEvent = "The Kolvane/Pyxon File & Print Monitor is being shut down";
constexpr const char* kShuttingDownLog =
    "---------------- The Kolvane/Pyxon File & Print Monitor is being shut down ----------------";
constexpr const char* kTraceShuttingDown = "The Kolvane/Pyxon File & Print Monitor is shutting down";
constexpr const char* kActivityShuttingDown = "The monitor service is shutting down";
constexpr const char* kShutDownEvent = "The Kolvane/Pyxon File & Print Monitor shut down successfully";
constexpr const char* kShutdownComplete = "---------------- Pyxon Monitor Shutdown Complete ----------------";
constexpr const char* kTraceShutDown = "The Kolvane/Pyxon File & Print Monitor has now shut down";
constexpr const char* kWebServerTimedOut =
    "Timed out waiting for the Web Server thread to terminate. Forcing it to close";
constexpr const char* kThreadTimedOutBefore = "Timed out waiting for thread: ";
constexpr const char* kThreadTimedOutAfter = " to terminate. Forcing it to close";

// ---- the start table of the counted threads ----------------------------------------------------------

enum class StartCondition { kAlways, kEmailContacts, kWebReports, kSummaryRecipients };

struct CountedThread {
    int slot;
    const char* label;
    ComponentThreadProc ServiceComponents::*proc;
    StartCondition condition;
};

constexpr CountedThread kCountedThreads[] = {
    {0, "Event Log monitoring", &ServiceComponents::eventLogMonitor, StartCondition::kAlways},
    {1, "Log File monitoring", &ServiceComponents::logFileMonitor, StartCondition::kAlways},
    {2, "Generic Monitoring", &ServiceComponents::diskSpaceMonitor, StartCondition::kAlways},
    {4, "Server Specific monitoring", &ServiceComponents::serverMonitor, StartCondition::kAlways},
    {13, "File monitoring", &ServiceComponents::fileMonitor, StartCondition::kAlways},
    {7, "Alerting", &ServiceComponents::alertThread, StartCondition::kAlways},
    {14, "Delayed Alerting", &ServiceComponents::delayedAlertThread, StartCondition::kEmailContacts},
    {kWebServerThreadSlot, "Embedded Web Server", &ServiceComponents::webServerThread,
     StartCondition::kWebReports},
    {10, "summary sender", &ServiceComponents::summaryThread, StartCondition::kSummaryRecipients},
};
constexpr int kPerformanceSlot = 3;
constexpr const char* kPerformanceLabel = "Performance Counter monitoring";
// All alert levels, e-mail contacts, and the size of the recipient buffers.
constexpr DWORD kAllAlertLevels = 1023;
constexpr int kEmailContacts = 2;
constexpr size_t kRecipientBufferSize = 7000;

bool ReportStartPending() {
    return ReportServiceStatus(platform::kServiceStartPending, 0, kPendingWaitHint);
}
void ReportStopPending() {
    ReportServiceStatus(platform::kServiceStopPending, 0, kPendingWaitHint);
}

void Log(int level, const char* text) {
    kvPXLog_Write(level, 0, 0, kModule, kFunction, "s", text);
}

// A start-pending report failed: the manager is gone.
void LeaveForLostManager(bool locksExist) {
    Log(KVPXLOG_ERROR, kLostManager);
    if (locksExist) {
        ServiceStop();
        CleanupMonitor();
    }
}

// A fatal start-up failure: stop pending, the text, the clean-up once there is something to clean, stopped.
void FailStartup(const std::string& text, bool locksExist) {
    ReportStopPending();
    Log(KVPXLOG_ERROR, text.c_str());
    if (locksExist) {
        ServiceStop();
        CleanupMonitor();
    }
    ReportServiceStatus(platform::kServiceStopped, 0, 0);
}

std::string MissingSettingText(const char* name) {
    return std::string(kMissingSettingBefore) + name + kMissingSettingAfter;
}

// The registry's own account of its last failure (a damaged or unreadable file), kept for the start-up
// failure that it causes.
std::mutex g_RegistryFaultLock;
std::string g_RegistryFault;

void KeepRegistryFault(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(g_RegistryFaultLock);
        g_RegistryFault = text;
    }
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "Registry", "s", text.c_str());
}

// A required directory: false with the start-up failure's text when it is missing, empty (a directory
// named by nothing would be the root of the drive), or cannot be read because the registry itself fails.
bool ReadRequiredDirectory(const char* valueName, const char* shownName, char* target, std::string& failure) {
    const int rc = kvPXREG_ReadString(kCurrentVersionKey, valueName, target, kPathBufferSize, nullptr);
    if (rc == 0 && target[0] != '\0') return true;
    switch (rc) {
        case 0:
        case platform::kErrorFileNotFound:
        case platform::kErrorInvalidData:
        case platform::kErrorMoreData:
            failure = MissingSettingText(shownName);
            return false;
        default:
            break;
    }
    std::string cause;
    {
        std::lock_guard<std::mutex> guard(g_RegistryFaultLock);
        cause = g_RegistryFault;
    }
    if (cause.empty()) cause = "error " + std::to_string(rc);
    failure =
        std::string(kRegistryFaultBefore) + shownName + kRegistryFaultMiddle + cause + kRegistryFaultAfter;
    return false;
}

bool ShouldStart(StartCondition condition) {
    switch (condition) {
        case StartCondition::kAlways:
            return true;
        case StartCondition::kEmailContacts: {
            if (g_Components.buildRecipientList == nullptr) return false;
            std::string buffer(kRecipientBufferSize, '\0');
            return g_Components.buildRecipientList(kAllAlertLevels, kEmailContacts, buffer.data(),
                                                   buffer.size()) >= 1;
        }
        case StartCondition::kWebReports: {
            // "%s\\%s" of the web page directory and "UlvarErrors.htm", cut to the buffer.
            const std::string path = std::string(g_HTMLTargetDirectory) + "\\" + "UlvarErrors.htm";
            std::snprintf(g_ErrorsTablePath, sizeof g_ErrorsTablePath, "%s", path.c_str());
            return g_EnableWebReports == 1;
        }
        case StartCondition::kSummaryRecipients: {
            if (g_Components.buildSummaryRecipientList == nullptr) return false;
            std::string buffer(kRecipientBufferSize, '\0');
            return g_Components.buildSummaryRecipientList(buffer.data(), buffer.size()) >= 1;
        }
    }
    return false;
}

void ReleaseAllThreads() {
    g_ComponentReleaseEvent.Set();
}

// Waits for the thread of one slot while the budget lasts; terminates it when the budget is spent. A
// wait that the thread's end cuts short spends only the time it took, so threads that are still ending
// when they are looked at do not shorten the time left for the others.
void WaitForSlot(int slot, uint64_t& spentMs) {
    std::shared_ptr<platform::Thread>& thread = g_ComponentThreads[size_t(slot)];
    while (thread) {
        if (!thread->IsRunning()) {
            thread.reset();
            return;
        }
        if (spentMs < kCleanupBudgetMs) {
            ReportStopPending();
            const uint64_t step = std::min(kCleanupStepMs, kCleanupBudgetMs - spentMs);
            const uint64_t started = platform::UptimeMillis();
            if (thread->Wait(step) == platform::kWaitObject0) {
                const uint64_t now = platform::UptimeMillis();
                spentMs += now > started ? std::min(step, now - started) : 0;
            } else {
                spentMs += step;  // timed out, or the wait failed: the budget still runs out
            }
            continue;
        }
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "CleanupMonitor", "sis", kThreadTimedOutBefore, slot,
                      kThreadTimedOutAfter);
        thread->Terminate(kTerminatedExitCode);
        thread.reset();
        // Each later thread that still runs gets one more step.
        spentMs = kCleanupBudgetMs - kCleanupStepMs;
    }
}

}  // namespace

void FetchAndSetLogging() {
    ApplyLoggingSettings(kModule);
}

void ParkComponentThread() {
    ++g_ParkedThreadCount;
    g_ComponentReleaseEvent.Wait(platform::kInfinite);
}

int ReleaseComponentThreads(int wait, int expected) {
    if (wait == 1) {
        for (int i = 0; i < 120 && g_ParkedThreadCount.load() != expected; ++i) {
            if (g_StopEvent.Wait(500) == platform::kWaitObject0) {
                ReleaseAllThreads();
                return 0;
            }
            ReportStartPending();
        }
    }
    ReleaseAllThreads();
    return 1;
}

bool StartComponentThread(int slot, const char* label, ComponentThreadProc proc) {
    if (proc == nullptr) return false;  // a program that does not build the component
    auto thread = std::make_shared<platform::Thread>();
    if (!thread->Start(label, [slot, proc]() -> uint32_t {
            t_ComponentSlot = slot;
            return proc(nullptr);
        })) {
        return false;
    }
    if (slot == kWebServerThreadSlot) {
        std::lock_guard<std::mutex> lock(g_WebServerThreadLock);
        g_WebServerThread = std::move(thread);
    } else {
        g_ComponentThreads[size_t(slot)] = std::move(thread);
    }
    return true;
}

void ServiceStop() {
    ReportStopPending();
    g_WebServerStopEvent.Set();
    if (KVIPHANDLE listener = g_WebListener.load()) kvPXIP_StopListener(listener);
    ReportStopPending();
    platform::Sleep(kWebServerGraceMs);
    {
        std::lock_guard<std::mutex> lock(g_WebServerThreadLock);
        // The web server thread stopping the service itself is not waited for, nor one that is still
        // parked: it cannot end before the release, which waits for g_StopEvent, and once released it
        // sees the stop at once.
        if (g_WebServerThread && t_ComponentSlot != kWebServerThreadSlot && g_ComponentReleaseEvent.IsSet()) {
            for (int i = 0; i < kWebServerTries && g_WebServerThread->ExitCode() == platform::kStillActive;
                 ++i) {
                ReportStopPending();
                g_WebServerThread->Wait(1000);
            }
            if (g_WebServerThread->ExitCode() == platform::kStillActive) {
                kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "ServiceStop", "s", kWebServerTimedOut);
                g_WebServerThread->Terminate(kTerminatedExitCode);
            }
            g_WebServerThread.reset();
        }
    }
    g_StopEvent.Set();
    ReportStopPending();
}

void CleanupMonitor() {
    if (g_CleanupStarted.exchange(1) != 0) return;
    uint64_t spentMs = 0;
    for (int slot = 0; slot < kComponentThreadSlots; ++slot) {
        // Slot 9 is never used; the calling component thread (stopped during its own start-time wait)
        // is neither waited for nor terminated: it ends when it returns from here.
        if (slot == 9 || slot == t_ComponentSlot) continue;
        WaitForSlot(slot, spentMs);
    }
    {
        // A web server thread that was still parked at the stop was not waited for there; it has had its
        // turn with the others now, and the handle goes (joined when it ended, else left to end alone).
        std::lock_guard<std::mutex> lock(g_WebServerThreadLock);
        if (t_ComponentSlot != kWebServerThreadSlot) g_WebServerThread.reset();
    }
    ReportStopPending();
    // g_AlertEvent, g_StopEvent and the nine locks are not freed: a terminated thread may still use them
    // until the process ends (state.h).
    PurgeTemporaryFiles(g_DataDirectory);
}

void ServiceMain(uint32_t, char**) {
    // 1. Logging. A failure of the registry file itself is logged and kept for the start-up failure.
    platform::SetRegistryMessageHook(KeepRegistryFault);
    FetchAndSetLogging();
    platform::SetThreadFailureLogger([](const std::string& name, const std::string& what) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ThreadBody", "ssss", "The thread ", name.c_str(),
                      " ended by an unhandled exception: ", what.c_str());
    });
    // The spooler's own account of a failure (the CUPS server's status and message) goes to the log
    // beside the printer checks' and pages' lines.
    platform::SetSpoolerLogger([](const std::string& text) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "Spooler", "s", text.c_str());
    });
    if (!ReportStartPending()) return LeaveForLostManager(false);

    // 2. Announce the start.
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "sss", kProductStart, kVersion,
                  kIsStartingLog);
    kvPXLog_WriteEvent(KVPXLOG_EVENT_INFORMATION, kModule, kFunction, "sss", kProductEventStart, kVersion,
                       kIsStartingEvent);
    TraceConsoleMessage(kTraceStarting);
    if (!ReportStartPending()) return LeaveForLostManager(false);

    // 3. to 6. Directories and options.
    std::string failure;
    if (!ReadRequiredDirectory(schema::cv::Home, "home", g_HomeDirectory, failure))
        return FailStartup(failure, false);
    if (!ReadRequiredDirectory(schema::cv::DataDirectory, schema::cv::DataDirectory, g_DataDirectory,
                               failure))
        return FailStartup(failure, false);
    if (!ReadRequiredDirectory(schema::cv::HTMLTargetDirectory, schema::cv::HTMLTargetDirectory,
                               g_HTMLTargetDirectory, failure))
        return FailStartup(failure, false);
    g_EnableWebReports = int(schema::cv::EnableWebReports.defaultNumber);
    g_EnableConsoleSupport = int(schema::cv::EnableConsoleSupport.defaultNumber);
    kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::EnableWebReports, &g_EnableWebReports, nullptr);
    kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::EnableConsoleSupport, &g_EnableConsoleSupport, nullptr);
    if (!ReadRequiredDirectory(schema::web::ImagesDirectory, schema::web::ImagesDirectory, g_ImagesDirectory,
                               failure))
        return FailStartup(failure, false);
    g_InitialStartupDelay = schema::cv::InitialStartupDelay.defaultNumber;
    kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::InitialStartupDelay, &g_InitialStartupDelay, nullptr);
    g_InitialStartupDelay =
        ClampSetting(kModule, kFunction, schema::cv::InitialStartupDelay, g_InitialStartupDelay);
    if (!ReportStartPending()) return LeaveForLostManager(false);

    // 7. to 9. Directories made, left-overs of the last run removed.
    if (!CreateRequiredDirectories()) return FailStartup(kNoDirectories, false);
    PurgeTemporaryFiles(g_DataDirectory);
    platform::DeleteFile(ConfigStatusFilePath());
    if (!ReportStartPending()) return LeaveForLostManager(false);
    DeleteOldReportPages();
    if (!ReportStartPending()) return LeaveForLostManager(false);

    // 10. Options and the computer name.
    g_NotifyRunningActions = int(schema::cv::NotifyRunningActions.defaultNumber);
    DWORD notifyRunningActions = schema::cv::NotifyRunningActions.defaultNumber;
    kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::NotifyRunningActions, &notifyRunningActions, nullptr);
    g_NotifyRunningActions = int(notifyRunningActions);
    g_AutoAdjustPrivileges = int(schema::cv::AutoAdjustPrivileges.defaultNumber);
    kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::AutoAdjustPrivileges, &g_AutoAdjustPrivileges, nullptr);
    g_SendOneOffWarnings = int(schema::cv::SendOneOffWarnings.defaultNumber);
    kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::SendOneOffWarnings, &g_SendOneOffWarnings, nullptr);
    std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", platform::ComputerName().c_str());
    if (!ReportStartPending()) return LeaveForLostManager(false);

    // 11. to 13. The locks and events (objects of state.h) start in their initial state.
    g_ServerConfigLoaded = 0;
    if (!ReportStartPending()) return LeaveForLostManager(true);
    // A Ctrl+C or a closed console in the first moments has begun a stop already: its events must not be
    // undone here, or nothing would be left to stop the service.
    if (g_ConsoleStopRequested.load() == 0) {
        g_StopEvent.Reset();
        g_WebServerStopEvent.Reset();
    }
    if (!ReportStartPending()) return LeaveForLostManager(true);
    g_AlertEvent.Reset();
    if (!ReportStartPending()) return LeaveForLostManager(true);

    // 14. First run, and the thread slots.
    BOOL runBefore = 0;
    g_FirstRun = kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::RunBefore, &runBefore, nullptr) != 0 ||
                 runBefore == 0;
    kvPXREG_WriteBool(kCurrentVersionKey, schema::cv::RunBefore, 1);
    for (auto& slot : g_ComponentThreads) slot.reset();

    // 15. Warm-up: 64-bit uptime, so a host up for more than 49.7 days does not wait again.
    if (g_InitialStartupDelay != 0) {
        uint64_t secondsUp = platform::UptimeMillis() / 1000;
        if (secondsUp < g_InitialStartupDelay) {
            // Within kMaxIntervalSeconds, and in 64 bits: never narrowed to a negative count.
            const uint64_t difference = g_InitialStartupDelay - secondsUp;
            kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "sls", kWaitingWarmUp,
                          long(difference), kWaitingWarmUpSecs);
            if (g_StopEvent.Wait(uint64_t(difference) * 1000) == platform::kWaitObject0) {
                ServiceStop();
                CleanupMonitor();
                ReportServiceStatus(platform::kServiceStopped, 0, 0);
                return;
            }
        }
    }
    Log(KVPXLOG_INFORMATION, kWarmUpDone);

    // 16. to 18. The performance thread and its first data.
    Log(KVPXLOG_INFORMATION, kWaitingData);
    TraceConsoleMessage(kTraceInitialising);
    if (!StartComponentThread(kPerformanceSlot, kPerformanceLabel, g_Components.performanceMonitor)) {
        return FailStartup(kNoPerformanceThread + std::to_string(platform::GetLastError()), true);
    }
    if (!ReportStartPending()) return LeaveForLostManager(true);
    for (;;) {
        if (g_StopEvent.Wait(1000) == platform::kWaitObject0) return FailStartup(kStopWhilePerfData, true);
        int ready;
        {
            platform::CriticalSectionGuard guard(g_PerfDataLock);
            ready = g_PerfDataReady;
        }
        if (ready == 1) break;
        if (!ReportStartPending()) return LeaveForLostManager(true);
    }

    // 19. and 20. The counted threads.
    Log(KVPXLOG_INFORMATION, kStartingThreads);
    TraceConsoleMessage(kTraceStartingThreads);
    int started = 0;
    for (const CountedThread& entry : kCountedThreads) {
        // A thread that this program does not build is never started.
        if (!ShouldStart(entry.condition) || g_Components.*entry.proc == nullptr) continue;
        if (!StartComponentThread(entry.slot, entry.label, g_Components.*entry.proc)) {
            return FailStartup(kNoThreadBefore + std::string(entry.label) + kNoThreadAfter +
                                   std::to_string(platform::GetLastError()),
                               true);
        }
        ++started;
        if (!ReportStartPending()) return LeaveForLostManager(true);
    }

    // 21. Release them together; a stop meanwhile is seen at step 23.
    int released = ReleaseComponentThreads(1, started);
    if (!ReportStartPending()) return LeaveForLostManager(true);
    if (released == 1) ReleaseComponentThreads(0, started);

    // 22. Running.
    kvPXLog_WriteEvent(KVPXLOG_EVENT_INFORMATION, kModule, kFunction, "s", kStartedEvent);
    Log(KVPXLOG_INFORMATION, kStartupComplete);
    TraceConsoleMessage(kTraceRunning);
    platform::ReleaseFreeMemory();
    g_Components.traceActivity(kActivityMainServer, "s", kActivityRunning);
    ReportServiceStatus(platform::kServiceRunning, 0, kPendingWaitHint);

    // 23. Until the stop.
    g_StopEvent.Wait(platform::kInfinite);

    // 24. Shut down.
    kvPXLog_WriteEvent(KVPXLOG_EVENT_INFORMATION, kModule, kFunction, "s", kShuttingDownEvent);
    Log(KVPXLOG_INFORMATION, kShuttingDownLog);
    TraceConsoleMessage(kTraceShuttingDown);
    g_Components.traceActivity(kActivityMainServer, "s", kActivityShuttingDown);
    ReportStopPending();
    CleanupMonitor();
    ReportStopPending();
    kvPXLog_WriteEvent(KVPXLOG_EVENT_INFORMATION, kModule, kFunction, "s", kShutDownEvent);
    Log(KVPXLOG_INFORMATION, kShutdownComplete);
    TraceConsoleMessage(kTraceShutDown);
    ReportServiceStatus(platform::kServiceStopped, 0, 0);
}
