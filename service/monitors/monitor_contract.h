// What every monitor thread of the service shares. Read this before writing a monitor.
//
// THE THREAD PROCEDURE
//   DWORD FileMonitor(void* arg);   // and SpecificMonitor, GenericMonitor, VerifyEventLogs,
//                                   // VerifyLogFiles, PerformanceCounter
//   arg == NULL: run as the monitor thread (started by ServiceMain) until g_StopEvent is set.
//   arg == a ReportRequest*: write this monitor's section of the status page into request->output and
//   return at once. The caller is a web worker thread: run no check, change no state, only read the
//   monitor's records (a value read while the monitor changes it may be stale; that is accepted) and take
//   the short measurements the monitor's own section names.
//
// THE START OF THE THREAD (arg NULL), in this order, with the helpers of monitor_start.h:
//   1. OdbcInstallerLibrary library(...)   disk, log-file and performance monitors only;
//   2. ParkMonitorThread(profile)          all but the performance monitor;
//   3. TraceActivity(component, "s", kRetrievingConfiguration), then read the configuration once (the
//      monitor never reads its settings again while it runs; CheckSettings below);
//   4. nothing to do -> EndWithNoConfiguration(profile) and return 0;
//   5. WaitForMonitoringStart(profile)     services-and-printers, disk and log-file monitors; 0 means the
//      service was stopped during the wait (by this thread): return 0 at once.
//   then the loop: RunPolledLoop (polled monitors) or the monitor's own loop (event logs, log files).
//
// THE CYCLE OF A POLLED CHECK: RunStandardCycle (standard_cycle.h). Disk and service checks use it as
// it stands; printer, file and performance checks use its pieces or pass their own texts.
//
// SCHEDULED CHECKS (files, disk): ScanSchedule (scan_schedule.h) once per check before the first cycle,
// and again after every run that IsCheckDue did not skip.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>

typedef uint32_t DWORD;

// The request by which the status page asks a monitor for its section. The output type is the one every
// page writer of the web server uses: an open std::ostream (the page file while it is built, or a string
// stream in tests). The file, services-and-printers, disk, event-log and log-file sections read only the
// output; the performance section also reads mode (3 status table, 1 history) and value (the number of
// history records; 0 otherwise).
struct ReportRequest {
    std::ostream* output = nullptr;
    int value = 0;
    int mode = 0;
};

// The longest Command value of a check, in characters.
inline constexpr size_t kCheckCommandLimit = 255;

// The values every check entry of the registry carries, read once when the monitor thread starts. A
// value missing from the registry stays 0: ActionToTake 0 = alert only, CountBeforeAction 0 = respond or
// alert at the first failure, NonNotificationPeriod 0 = alert at every failing run.
struct CheckSettings {
    int Enabled = 0;                            // the check runs only when 1
    DWORD AlertLevel = 0;                       // bit mask of the alerts it raises
    DWORD ActionToTake = 0;                     // automatic response code
    char Command[kCheckCommandLimit + 1] = {};  // responses 3 and 4; service of 5; port of printer 10
    DWORD CountBeforeAction = 0;      // failing runs in a row only counted (not event-log/log-file checks)
    DWORD NonNotificationPeriod = 0;  // minutes after an alert in which the check is not evaluated
};

// Reads the CheckSettings values of the check entry at keyPath (a full registry path); missing values,
// or a missing key, leave the fields at 0; a Command longer than kCheckCommandLimit is not read (empty). Sets
// *rebootOnFailure (when given) to whether ActionToTake is 2.
void ReadCheckSettings(const char* keyPath, CheckSettings* settings, int* rebootOnFailure = nullptr);

// The run-time fields every polled check (service, printer, disk, file, performance) keeps beside its
// CheckSettings. Only the monitor thread writes them.
struct CheckRuntime {
    DWORD LastAlertTick = 0;   // 32-bit tick count of the last alert; 0 = none
    int32_t FailureCount = 0;  // failing runs counted against CountBeforeAction
    int RebootOnFailure = 0;   // ActionToTake was 2 when loaded; passed to the response
};

// The schedule of a file or disk check, owned by ScanSchedule.
inline constexpr size_t kScanTimeLimit = 9;
struct CheckSchedule {
    // 0 every interval; 1 hourly at ScanTime's minute; 2 daily at ScanTime; 3..9 weekly Monday..Sunday.
    DWORD ScanType = 0;
    char ScanTime[kScanTimeLimit + 1] = {};  // "HH:MM", 24-hour
    time_t ScheduleBase = 0;  // calendar time the next run is computed from; 0 = never scheduled
    time_t NextRunTime = 0;   // the check runs at the first cycle not earlier than this
};

// Activity and log texts every monitor writes.
inline constexpr const char* kRetrievingConfiguration = "Retrieving configuration details";
inline constexpr const char* kNoConfiguration = "No configuration details specified or disabled";
inline constexpr const char* kMonitorShutdown = "The Pyxon Monitor is being shutdown";
inline constexpr const char* kInsufficientMemory =
    "Insufficient memory available to generate the display/alert message";
