// Process-wide state of the monitor service. Every value, lock, event and thread slot that more than one
// part of the service shares is defined here and nowhere else.
//
// Most values are set by ServiceMain before the component threads start and are read-only afterwards;
// the exceptions say who changes them and under which lock.
//
// Locks and events are objects that live until the process ends: a thread that had to be "terminated"
// at shut-down may still run and use them (a thread cannot be stopped safely on Linux), so CleanupMonitor
// never frees them. "Creating" them at start-up puts them into their initial state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/names.h"
#include "interfaces/kvPXIP/kvPXIP.h"
#include "platform/service_dispatcher.h"
#include "platform/sync.h"
#include "platform/thread.h"

typedef uint32_t DWORD;

// ---- names and fixed settings ------------------------------------------------------------------------

// The length of every directory and name buffer below (the platform's MAX_PATH).
inline constexpr size_t kPathBufferSize = 260;

// ---- directories and options (read by ServiceMain) ---------------------------------------------------

extern char g_HomeDirectory[kPathBufferSize];
extern char g_DataDirectory[kPathBufferSize];
extern char g_HTMLTargetDirectory[kPathBufferSize];
extern char g_ImagesDirectory[kPathBufferSize];
extern char g_ComputerName[kPathBufferSize];
// "%s\\%s" of g_HTMLTargetDirectory and "UlvarErrors.htm".
extern char g_ErrorsTablePath[kPathBufferSize];

extern int g_EnableWebReports;       // 0 when missing
extern int g_EnableConsoleSupport;   // 1 when missing
extern int g_NotifyRunningActions;   // 0, 1 or 2; 0 when missing
extern int g_AutoAdjustPrivileges;   // 0 when missing
extern int g_SendOneOffWarnings;     // 1 when missing
extern DWORD g_InitialStartupDelay;  // seconds since boot before monitoring begins; 0 when missing
extern int g_FirstRun;               // 1 when RunBefore is missing or 0
// 1 in the trace console (set by main before anything else runs).
extern int g_ConsoleMode;

// Set to 1 by the performance thread under g_PerfDataLock once its first fetch is done or given up.
extern int g_PerfDataReady;
// 0 at start-up; 1 once the services-and-printers monitor has read its configuration. Read by the web
// server threads, so it is atomic.
extern std::atomic<int> g_ServerConfigLoaded;

// Alerts since the last daily summary, under g_StateLock: [0] monitor-specific, [1] disk space,
// [2] event log and log file, [3] performance.
extern long g_SummaryCounters[4];

// 1 from the decision to restart Windows for a failed check until the process ends; set and tested with
// one exchange, so that two checks asking at once restart once. Cleared by a repeat detection and when
// the restart fails.
extern std::atomic<int> g_RebootInProgress;

// ---- recent records of the event-log and log-file monitors --------------------------------------------

// One alerted record as the status page lists it.
struct RecentRecord {
    bool used = false;
    std::string name;  // the check's Name
    std::string time;  // when it was alerted (empty where a list keeps no time)
    std::string text;  // the record text
};
// The latest alerted event-log records, newest first. Only under g_RecentRecordsLock, through
// ManageRecentEventAlerts (service/monitors/eventlog_monitor.h).
inline constexpr int kRecentEventAlertCount = 30;
extern std::array<RecentRecord, kRecentEventAlertCount>& g_RecentEventAlerts;
// Event-log entries the event-log monitor loaded when it started (0 until then). Read by the web server
// threads, so it is atomic.
extern std::atomic<int> g_EventLogEntriesLoaded;
// The latest alerted log-file records, newest first (no time kept). Only under g_RecentRecordsLock,
// through ManageLatestLogRecords (service/monitors/logfile_monitor.h).
inline constexpr int kLatestLogRecordCount = 15;
extern std::array<RecentRecord, kLatestLogRecordCount>& g_LatestLogRecords;
// Log-file entries the log-file monitor loaded when it started (0 until then); atomic as above.
extern std::atomic<int> g_LogFileEntriesLoaded;

// ---- locks (in the order ServiceMain creates them) ---------------------------------------------------

extern platform::CriticalSection& g_MailSendLock;
extern platform::CriticalSection& g_AlertQueueLock;
extern platform::CriticalSection& g_PerfDataLock;
extern platform::CriticalSection& g_RecentRecordsLock;
extern platform::CriticalSection& g_ErrorsTableLock;
extern platform::CriticalSection& g_PrinterStatusLock;
extern platform::CriticalSection& g_StateLock;
extern platform::CriticalSection& g_LibraryLoadLock;
extern platform::CriticalSection& g_ConsoleClientsLock;

// ---- events --------------------------------------------------------------------------------------

// Manual reset; set only by ServiceStop.
extern platform::Event& g_StopEvent;
// Manual reset; set by ServiceStop as its first act, before it waits for the web server: the web server
// and every wait of its workers (a command session's batch) end on it.
extern platform::Event& g_WebServerStopEvent;
// Manual reset; set by NotifyError, reset by the alert thread.
extern platform::Event& g_AlertEvent;

// ---- threads ----------------------------------------------------------------------------------------

inline constexpr int kComponentThreadSlots = 15;
// By slot: 0 event logs, 1 log files, 2 disk space, 3 performance counters, 4 services and printers,
// 7 alert thread, 10 daily summary, 13 files, 14 delayed e-mail; 5, 6, 8, 9, 11, 12 stay empty.
// Written only by ServiceMain (start) and CleanupMonitor (clear).
extern std::array<std::shared_ptr<platform::Thread>, kComponentThreadSlots>& g_ComponentThreads;
// The web server thread, or none; g_WebServerThreadLock guards the pointer (ServiceStop may run on two
// threads at once).
extern std::shared_ptr<platform::Thread>& g_WebServerThread;
extern std::mutex& g_WebServerThreadLock;
// The web server's listening endpoint, created by the web server thread; 0 when none.
extern std::atomic<KVIPHANDLE> g_WebListener;

// Threads that have parked; changed only by increment (ParkComponentThread).
extern std::atomic<long> g_ParkedThreadCount;
// The release latch of the parked threads: manual reset, so a thread that parks after the last release
// pass goes straight on.
extern platform::Event& g_ComponentReleaseEvent;
// The slot of the component thread running on this thread (-1 on any other thread; the web server
// thread is 15), so that CleanupMonitor called from a component thread leaves that thread alone.
inline constexpr int kWebServerThreadSlot = kComponentThreadSlots;
extern thread_local int t_ComponentSlot;
// CleanupMonitor's once-only flag.
extern std::atomic<int> g_CleanupStarted;

// ---- web server (owned by the web server thread) -------------------------------------------------------

// The web sessions and the count of running web workers.
extern platform::CriticalSection& g_WebSessionsLock;
extern platform::CriticalSection& g_WebWorkersLock;
// Web workers running now; changed only under g_WebWorkersLock.
extern int g_WebWorkerCount;
// The web settings, read by the web server thread before it listens and read-only after.
struct WebServerSettings {
    int port = 80;                     // Port of kvPXWebServer.ini; missing or 0: 80
    DWORD maxWorkers = 50;             // MaxWebServerThreads, 1 to 255
    DWORD sessionTimeoutMinutes = 5;   // WebSessionTimeout
    DWORD enableRExecSessions = 0;     // EnableRExecSessions
    DWORD sessionLogon = 1;            // WebSessionLogon: 1 every page, 3 none, else some pages
    DWORD shutdownTimeoutSeconds = 2;  // WebSessionIPShutdownTimeout
};
extern WebServerSettings g_WebSettings;

// ---- service control (process entry) ----------------------------------------------------------------

// The status record: own process, the last reported state, controls accepted, exit codes, check point,
// wait hint; with the handle of the registered control handler. g_ServiceStatusLock makes each report
// (counter step, record update, send) one whole.
extern platform::ServiceStatus g_ServiceStatus;
extern platform::ServiceStatusHandle g_ServiceStatusHandle;
extern std::mutex& g_ServiceStatusLock;
// The check-point counter: starts at 1, never reset.
extern DWORD g_CheckPoint;
// Sends a status record (platform::SetServiceStatus on g_ServiceStatusHandle unless a test installed its
// own recorder); returns true when sent, else false with the last error set.
using ServiceStatusSender = bool (*)(const platform::ServiceStatus& status);
extern ServiceStatusSender g_ServiceStatusSender;
// The console control handler's once-only flag.
extern std::atomic<int> g_ConsoleStopRequested;

// ---- date formats kept by the timing helpers ----------------------------------------------------------

// DateFormat as MinutesUntilStart and IsLogLineOlderThan read it once each: 0 not read yet, else 1 or 2.
extern std::atomic<int> g_StartTimeDateFormat;
extern std::atomic<int> g_LogLineDateFormat;

// ---- the service's components ----------------------------------------------------------------------

// A component thread's procedure; arg is NULL for the thread body.
using ComponentThreadProc = DWORD (*)(void* arg);
using RecipientListBuilder = int (*)(DWORD levelMask, int kind, char* output, size_t outputSize);
using SummaryRecipientListBuilder = int (*)(char* output, size_t outputSize);
using ActivityTracer = int (*)(int component, const char* types, ...);
// Hands a new alert (its time text, title and message) to the connected consoles.
using ConsoleAlertNotifier = int (*)(const char* timeText, const char* title, const char* message);
// Runs the Alert Engine entries for the alert of an alert message file; returns 1.
using AlertEngineDispatcher = int (*)(const char* alertFilePath);
// Rebuilds the recent-errors table file (taking g_ErrorsTableLock only to put it in place). 1 when written.
using ErrorsTableBuilder = int (*)();

// The operations of the components that start-up and the shared code call. None is set but the activity
// feed (TraceActivity, service/core/activity.h) until the service program installs the real ones
// (service/components.cpp); start-up starts no thread that is not set, and fails when the performance
// thread is missing.
struct ServiceComponents {
    ComponentThreadProc eventLogMonitor = nullptr;      // slot 0
    ComponentThreadProc logFileMonitor = nullptr;       // slot 1
    ComponentThreadProc diskSpaceMonitor = nullptr;     // slot 2
    ComponentThreadProc performanceMonitor = nullptr;   // slot 3 (does not park)
    ComponentThreadProc serverMonitor = nullptr;        // slot 4: services and printers
    ComponentThreadProc fileMonitor = nullptr;          // slot 13
    ComponentThreadProc alertThread = nullptr;          // slot 7
    ComponentThreadProc delayedAlertThread = nullptr;   // slot 14
    ComponentThreadProc webServerThread = nullptr;      // g_WebServerThread
    ComponentThreadProc summaryThread = nullptr;        // slot 10
    RecipientListBuilder buildRecipientList = nullptr;  // contacts (kind 1 network messages, 2 e-mail)
    SummaryRecipientListBuilder buildSummaryRecipientList = nullptr;
    ActivityTracer traceActivity = nullptr;
    ConsoleAlertNotifier notifyConsolesOfAlert = nullptr;
    // Called by the alert thread, for every alert that is not log-only.
    AlertEngineDispatcher dispatchAlertEngine = nullptr;
    // Called by the alert thread after each alert (web reports on).
    ErrorsTableBuilder buildHTMLErrorFile = nullptr;
};
extern ServiceComponents g_Components;

// ---- activity feed (service/core/activity.h) ------------------------------------------------------------

// Both changed only by the console handler under g_ConsoleClientsLock; 0 when the service starts.
// Set when the monitor's start has been announced to the consoles, cleared when the console list is released.
extern int g_ConsoleStarted;
// Consoles registered for real-time activity lines.
extern int g_RealTimeConsoleCount;
// CV DateFormat as TraceActivity reads it once: 0 not read yet, else 1 or 2.
extern std::atomic<int> g_ActivityDateFormat;
