/*
 * Defines the storage for every shared value that state.h declares: name buffers, options with
 * their defaults, alert counters, recent-record lists, locks, events, thread slots and
 * service-status data. Locks, events, the record arrays and the thread slots come from Immortal
 * during static initialisation, so each global is a reference to a heap object that no code
 * deletes. The one exception is g_LibraryLoadLock, which refers to the ODBC installer's own lock.
 * Status reports go through g_ServiceStatusSender, which starts out as SendThroughDispatcher, and
 * g_Components starts with only the activity tracer set.
 */
#include "service/core/state.h"

#include "common/odbc_installer.h"
#include "service/core/activity.h"

namespace {

// Shared objects are made once and never destroyed: a detached ("terminated") thread may use them until
// the very end of the process, after static destructors would have run.
template <class T, class... Args>
T& Immortal(Args&&... args) {
    // The arguments are forwarded to T's constructor, so
    // Immortal<platform::Event>(platform::Event::kManualReset) makes a manual-reset event; the
    // caller gets a reference and never a pointer that could be freed.
    return *new T(std::forward<Args>(args)...);
}

// The default ServiceStatusSender: it hands the record to the handle that the control-handler
// registration stored and returns the platform result unchanged.
bool SendThroughDispatcher(const platform::ServiceStatus& status) {
    return platform::SetServiceStatus(g_ServiceStatusHandle, &status);
}

}  // namespace

char g_HomeDirectory[kPathBufferSize];
char g_DataDirectory[kPathBufferSize];
char g_HTMLTargetDirectory[kPathBufferSize];
char g_ImagesDirectory[kPathBufferSize];
char g_ComputerName[kPathBufferSize];
char g_ErrorsTablePath[kPathBufferSize];

int g_EnableWebReports = 0;
int g_EnableConsoleSupport = 1;
int g_NotifyRunningActions = 0;
int g_AutoAdjustPrivileges = 0;
int g_SendOneOffWarnings = 1;
DWORD g_InitialStartupDelay = 0;
int g_FirstRun = 0;
int g_ConsoleMode = 0;

int g_PerfDataReady = 0;
std::atomic<int> g_ServerConfigLoaded{0};
// Four zeroed counters, one per alert group; the daily summary reads them.
long g_SummaryCounters[4] = {0, 0, 0, 0};
std::atomic<int> g_RebootInProgress{0};

// These arrays hold std::string members, so making them immortal also means no string destructor
// runs while a detached thread still reads a record.
std::array<RecentRecord, kRecentEventAlertCount>& g_RecentEventAlerts =
    Immortal<std::array<RecentRecord, kRecentEventAlertCount>>();
std::atomic<int> g_EventLogEntriesLoaded{0};
std::array<RecentRecord, kLatestLogRecordCount>& g_LatestLogRecords =
    Immortal<std::array<RecentRecord, kLatestLogRecordCount>>();
std::atomic<int> g_LogFileEntriesLoaded{0};

platform::CriticalSection& g_MailSendLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_AlertQueueLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_PerfDataLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_RecentRecordsLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_ErrorsTableLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_PrinterStatusLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_StateLock = Immortal<platform::CriticalSection>();
// Not made here: it refers to the ODBC installer's lock, so library loads in the installer code
// and in the service serialise on one object.
platform::CriticalSection& g_LibraryLoadLock = OdbcInstallerLoadLock();
platform::CriticalSection& g_ConsoleClientsLock = Immortal<platform::CriticalSection>();

platform::Event& g_StopEvent = Immortal<platform::Event>(platform::Event::kManualReset);
platform::Event& g_WebServerStopEvent = Immortal<platform::Event>(platform::Event::kManualReset);
platform::Event& g_AlertEvent = Immortal<platform::Event>(platform::Event::kManualReset);

std::array<std::shared_ptr<platform::Thread>, kComponentThreadSlots>& g_ComponentThreads =
    Immortal<std::array<std::shared_ptr<platform::Thread>, kComponentThreadSlots>>();
std::shared_ptr<platform::Thread>& g_WebServerThread = Immortal<std::shared_ptr<platform::Thread>>();
std::mutex& g_WebServerThreadLock = Immortal<std::mutex>();
std::atomic<KVIPHANDLE> g_WebListener{0};

platform::CriticalSection& g_WebSessionsLock = Immortal<platform::CriticalSection>();
platform::CriticalSection& g_WebWorkersLock = Immortal<platform::CriticalSection>();
int g_WebWorkerCount = 0;
// The member defaults (port 80, 50 workers, 5-minute sessions) hold until the web server thread
// reads its settings.
WebServerSettings g_WebSettings;

std::atomic<long> g_ParkedThreadCount{0};
platform::Event& g_ComponentReleaseEvent = Immortal<platform::Event>(platform::Event::kManualReset);
thread_local int t_ComponentSlot = -1;
std::atomic<int> g_CleanupStarted{0};

platform::ServiceStatus g_ServiceStatus;
platform::ServiceStatusHandle g_ServiceStatusHandle = nullptr;
std::mutex& g_ServiceStatusLock = Immortal<std::mutex>();
DWORD g_CheckPoint = 1;
ServiceStatusSender g_ServiceStatusSender = SendThroughDispatcher;
std::atomic<int> g_ConsoleStopRequested{0};

std::atomic<int> g_StartTimeDateFormat{0};
std::atomic<int> g_LogLineDateFormat{0};

// Nothing is installed until the service program installs its components; the activity feed is the core's
// own, which drops every line while no console is registered (as in the utility, which shares the
// alerting code).
namespace {
// Being constexpr, and taking only a function address, it lets the constinit initialisation below
// be checked at compile time.
constexpr ServiceComponents ProductComponents() {
    ServiceComponents components;
    components.traceActivity = TraceActivity;
    return components;
}
}  // namespace
// Constant-initialised, so that nothing that runs before main finds it unset.
constinit ServiceComponents g_Components = ProductComponents();

int g_ConsoleStarted = 0;
int g_RealTimeConsoleCount = 0;
std::atomic<int> g_ActivityDateFormat{0};
