/*
 * Runs the performance-counter monitor. It reads the catalogue checks and the custom counters that
 * are enabled in the registry, opens a query holding a counter for each check, samples them every
 * interval, appends each sample to the CSV log when logging is on, and compares each value with
 * its threshold to respond or alert. RunPerformanceMonitor fixes the order: configuration,
 * counter-name translation, log file, counters added, an initial fetch for the delta checks, then
 * the loop, which re-adds the unavailable counters after every sixth wait. Every query call is
 * made under g_PerfDataLock, which also guards g_PerfDataReady. The state is published through
 * g_Current for the status page and withdrawn again by EndRun.
 */
#include "service/monitors/perf_monitor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/perfdata.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"

// The order of these rows is the order in which ForEachCheck visits the enabled catalogue checks.
// It is therefore also the order of the CSV columns and of the 1-based positions named in the log
// lines.
const CounterCatalogueRow kCounterCatalogue[kCounterCatalogueSize] = {
    {"High CPU usage", "CPU Usage", "Processor", "_Total", "% Processor Time", "%", 2, 0, 238, 6},
    {"Memory low", "Available memory", "Memory", "", "Available Bytes", "b", 3, 0, 4, 24},
    {"% Paging File in use high", "Paging file(s) - % used", "Paging File", "_Total", "% Usage", "%", 2, 0,
     700, 702},
    {"System Registry size near or at maximum", "Registry Database - % used", "System", "",
     "% Registry Quota In Use", "%", 2, 0, 2, 1350},
    {"High no. Running processes", "No. Running processes", "Objects", "", "Processes", "", 2, 0, 260, 248},
    {"Suspicious no. Server Access attempts", "No. Recent Suspect Access Attempts", "Server", "",
     "Errors Access Permissions", "", 2, 1, 330, 350},
    {"Suspicious no. Server Logon attempts", "No. Recent Suspect Logon Attempts", "Server", "",
     "Errors Logon", "", 2, 1, 330, 348},
    {"High no. Internal Server Errors", "No. Recent Internal Server Errors", "Server", "", "Errors System",
     "", 2, 1, 330, 354},
    {"High Disk Queue Length", "Current Disk Queue Length", "PhysicalDisk", "_Total",
     "Current Disk Queue Length", " reqs.", 2, 0, 0, 0},
    {"High no. Open files", "No. Open Files", "Server", "", "Files Open", "", 2, 0, 0, 0},
    {"High no. File Access Errors", "No. Recent File Access Errors", "Server", "", "Errors Granted Access",
     "", 2, 1, 0, 0},
    {"High no. Directory Searches", "No. Current Directory Searches", "Server", "", "File Directory Searches",
     "", 2, 0, 0, 0},
    {"High DTC Transactions", "No. DTC Transactions", "Distributed Transaction Coordinator", "",
     "Active Transactions", "", 2, 0, 0, 0},
    {"High DTC (in doubt) Transactions", "No. in-doubt DTC Transactions",
     "Distributed Transaction Coordinator", "", "In Doubt Transactions", "", 2, 0, 0, 0},
    {"High no. Active Searches", "No. Current Active Searches", "Microsoft Search", "", "Active Threads", "",
     2, 0, 0, 0},
    {"High no. Search Connections", "No. Current Search Connections", "Microsoft Search", "",
     "Current Connections", "", 2, 0, 0, 0},
    {"High no. Print Job Errors", "No. Recent Print Job Errors", "Print Queue", "_Total", "Job Errors", "", 2,
     1, 0, 0},
    {"High Print Queue Length", "Current Print Queue Length", "Print Queue", "_Total", "Jobs", "", 2, 0, 0,
     0},
    {"High no. Not Ready Errors", "No. Recent Printer Not Ready Errors", "Print Queue", "_Total",
     "Not Ready Errors", "", 2, 1, 0, 0},
    {"High no. Out of Paper Errors", "No. Recent Out of Paper Errors", "Print Queue", "_Total",
     "Out of Paper Errors", "", 2, 1, 0, 0},
};

namespace {

// The profile used only for the nothing-to-do ending. The performance monitor writes no warm-up
// line (kNone).
const MonitorProfile kPerfProfile{
    kActivityPerformanceMonitor,
    kPerfModule,
    "PerformanceCounter",
    kPerfStatusSection,
    "There are no monitoring tasks to perform or the monitoring interval is disabled. The Performance "
    "Counter "
    "Monitor will close",
    WarmUpLine::kNone,
};

constexpr const char* kPerfMonitorError = "Performance Monitor Error";
constexpr const char* kInitialisationReason =
    "Error initialising the Performance Counter. The counter (Object: %s, Counter: %s, Parent: %s, Name: %s, "
    "Index: %d) is currently unavaialble on this host";
constexpr const char* kUnavailableReason =
    "Information for the Performance Counter (Object: %s, Counter: %s, Parent: %s, Name: %s, Index: %d) is "
    "currently unavaialble on this host";
constexpr int kRecheckCycle = 5;  // the cycle counter runs 0 to 5: every sixth wait rechecks

// The status page takes a copy of the pointer under g_CurrentLock, so the state it holds stays
// alive even after EndRun resets g_Current.
std::mutex g_CurrentLock;
std::shared_ptr<PerformanceMonitorState> g_Current;

using platform::StrPrintf;

// snprintf cuts a long text to size - 1 characters and always terminates it; null is copied as the
// empty string.
void Copy(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

void Log(int level, const char* function, const std::string& text) {
    kvPXLog_Write(level, 0, 0, kPerfModule, function, "s", text.c_str());
}

void Trace(const std::string& text) {
    g_Components.traceActivity(kActivityPerformanceMonitor, "s", text.c_str());
}

// Fills the placeholders of kInitialisationReason and kUnavailableReason in this order: object,
// counter, parent, instance name and index.
std::string Reason(const char* format, const PerformanceCheck& check) {
    return StrPrintf(format, check.objectName, check.counterName, check.parentName, check.instanceName,
                     check.instanceIndex);
}

// The next Title<n>/Reason<n> pair of the section (nothing is switched off).
void RecordStatusPair(PerformanceMonitorState& state, const PerformanceCheck& check,
                      const std::string& reason) {
    // Pairs are numbered from 1 within one pass. Recheck clears the section and sets statusPairs
    // back to 0 before it numbers them again.
    ++state.statusPairs;
    WriteConfigStatus(kPerfStatusSection, "Title", state.statusPairs, check.heading, nullptr, nullptr);
    WriteConfigStatus(kPerfStatusSection, "Reason", state.statusPairs, reason.c_str(), nullptr, nullptr);
}

int Notify(const CycleOperations& operations, DWORD level, DWORD action, const std::string& title,
           const std::string& appName, const std::string& message, const char* info1, const char* info2,
           const char* info3, int autoResponse) {
    // Without a notify operation nothing is raised, and the answer is 0.
    if (!operations.notify) return 0;
    AlertRequest alert;
    alert.errorType = ErrorTypePerformance;
    alert.alertLevel = level;
    alert.actionToTake = action;
    alert.title = title;
    alert.appName = appName;
    alert.message = message;
    alert.details[0] = info1;
    alert.details[1] = info2;
    alert.details[2] = info3;
    alert.autoResponse = autoResponse;
    return operations.notify(alert);
}

int AddCounter(PerformanceCheck& check, KVGENHANDLE query) {
    KVGENHANDLE handle = 0;
    int added = kvPXGen_AddCounter(KVPXGEN_VERSION, &handle, query, "", check.objectName, check.counterName,
                                   check.instanceName, check.parentName, 0);
    // A failed add leaves counter 0, so the later reads of that check fail and it stays marked
    // unavailable. The answer is 1 or 0.
    check.counter = added ? handle : 0;
    return added;
}

// Under g_PerfDataLock: takes the counter out of the query and marks the check unavailable.
void DropCounter(PerformanceCheck& check) {
    platform::CriticalSectionGuard guard(g_PerfDataLock);
    kvPXGen_RemoveCounter(check.counter);
    check.counter = 0;
    check.unavailable = 1;
}

void SetPerfDataReady() {
    platform::CriticalSectionGuard guard(g_PerfDataLock);
    g_PerfDataReady = 1;
}

// Tests the stop event without waiting, so the start steps can end between counters.
bool Stopping() {
    return g_StopEvent.IsSet();
}

// Reads a string of up to size - 1 characters; a longer value is cut to that length (the units of a custom
// counter are stored whole by the utility but only their first 19 characters are used).
void ReadText(const char* key, const char* name, char* out, size_t size) {
    // The buffer is four times the field size, so that a longer value is still read and then cut
    // by Copy. When the read fails, the field keeps the value it already had.
    char buffer[kPerfTextSize * 4] = {};
    if (kvPXREG_ReadString(key, name, buffer, sizeof buffer, nullptr) == 0) Copy(out, size, buffer);
}

void ReadSettings(const std::string& key, PerformanceCheck& check) {
    ReadCheckSettings(key.c_str(), &check.settings, &check.runtime.RebootOnFailure);
    // Enabled is set to 1 after ReadCheckSettings because the callers pass only entries whose
    // Enabled read as true. ForEachCheck and the CSV heading select checks by Enabled == 1.
    check.settings.Enabled = 1;
    DWORD threshold = 0;
    // A missing Threshold leaves the threshold the check already had. A present one is an unsigned
    // DWORD, so the stored threshold is never negative.
    if (kvPXREG_ReadDword(key.c_str(), schema::performance::Threshold, &threshold, nullptr) == 0)
        check.threshold = int64_t(threshold);
}

}  // namespace

PerformanceMonitorState::PerformanceMonitorState() {
    InitialiseCounterCatalogue(catalogue);
}

std::string PerformanceMonitorState::LastChecked() const {
    std::lock_guard<std::mutex> lock(lastCheckedLock_);
    return lastChecked_;
}

void PerformanceMonitorState::SetLastChecked(const std::string& text) {
    std::lock_guard<std::mutex> lock(lastCheckedLock_);
    lastChecked_ = text;
}

std::shared_ptr<PerformanceMonitorState> CurrentPerformanceMonitor() {
    std::lock_guard<std::mutex> lock(g_CurrentLock);
    return g_Current;
}

void SetCurrentPerformanceMonitor(std::shared_ptr<PerformanceMonitorState> state) {
    std::lock_guard<std::mutex> lock(g_CurrentLock);
    g_Current = std::move(state);
}

void InitialiseCounterCatalogue(PerformanceCheck* catalogue) {
    // Resets every catalogue check before the configuration is read: no counter, no settings or
    // run-time state, and names taken from the row. The instance index is 0 for the first row and
    // -1 for all others.
    for (int i = 0; i < kCounterCatalogueSize; ++i) {
        const CounterCatalogueRow& row = kCounterCatalogue[i];
        PerformanceCheck& check = catalogue[i];
        check.counter = 0;
        check.settings = CheckSettings{};
        check.runtime = CheckRuntime{};
        check.previousValue = 0;
        check.unavailable = 0;
        check.delta = row.delta;
        check.responseTaken = 0;
        Copy(check.title, sizeof check.title, row.title);
        Copy(check.heading, sizeof check.heading, row.heading);
        Copy(check.objectName, sizeof check.objectName, row.object);
        Copy(check.instanceName, sizeof check.instanceName, row.instance);
        Copy(check.parentName, sizeof check.parentName, "");
        Copy(check.counterName, sizeof check.counterName, row.counter);
        Copy(check.units, sizeof check.units, row.units);
        check.instanceIndex = i == 0 ? 0 : -1;
        check.threshold = 0;
        check.comparison = row.comparison;
        check.objectIndex = row.objectIndex;
        check.counterIndex = row.counterIndex;
    }
}

// A null list is accepted and nothing is done.
void FreeCustomCounters(CustomCounterList* list) {
    if (list) list->clear();
}

int PerformanceCounter_Config(PerformanceCheck* catalogue, DWORD* interval, std::string* logPath,
                              DWORD* hoursKept, CustomCounterList* custom,
                              const CycleOperations& operations) {
    const std::string cv = kCurrentVersionKey;
    *interval = kDefaultPerfInterval;
    // The default is set first, so a missing PerfInterval keeps it; ClampSetting then bounds
    // whatever was read.
    kvPXREG_ReadDword(cv.c_str(), schema::performance::PerfInterval, interval, nullptr);
    *interval =
        ClampSetting(kPerfModule, "PerformanceCounter_Config", schema::performance::PerfInterval, *interval);

    // The log path stays empty unless EnablePerfLogging reads as exactly 1. AutoDelTime keeps its
    // default when it is missing.
    logPath->clear();
    *hoursKept = kDefaultPerfAutoDelTime;
    const std::string logging = cv + "\\" + schema::alerting::kAlertLoggingKey;
    BOOL enableLogging = 0;
    if (kvPXREG_ReadBool(logging.c_str(), schema::alerting::EnablePerfLogging, &enableLogging, nullptr) ==
            0 &&
        enableLogging == 1) {
        char path[kPerfDataFileSize] = {};
        kvPXREG_ReadString(logging.c_str(), schema::alerting::PerfDataFile, path, sizeof path, nullptr);
        *logPath = path;
        kvPXREG_ReadDword(logging.c_str(), schema::alerting::AutoDelTime, hoursKept, nullptr);
    }

    int enabled = 0;
    for (int i = 0; i < kCounterCatalogueSize; ++i) {
        PerformanceCheck& check = catalogue[i];
        std::string key = cv + "\\" + schema::performance::kChecksKey + "\\" + check.title;
        BOOL on = 0;
        // A catalogue entry whose Enabled is missing or 0 is skipped, and its settings stay as
        // InitialiseCounterCatalogue left them, with Enabled 0.
        if (kvPXREG_ReadBool(key.c_str(), schema::check::Enabled, &on, nullptr) != 0 || on == 0) continue;
        ReadSettings(key, check);
        ++enabled;
    }

    // The custom list of any earlier read is freed before entries are added again.
    FreeCustomCounters(custom);
    int memoryWarned = 0;  // once per run: the configuration is read once per run
    // The list ends at the first n whose Enabled cannot be read. An entry with Enabled 0 is
    // skipped without ending the list: with entries 1 on, 2 off, 3 on and 4 missing, entries 1 and
    // 3 are loaded.
    for (int n = 1;; ++n) {
        std::string key = cv + "\\" + schema::check::EntryName(schema::performance::kCustomCounterKey, n);
        BOOL on = 0;
        if (kvPXREG_ReadBool(key.c_str(), schema::check::Enabled, &on, nullptr) != 0) break;
        if (on == 0) continue;
        // With nothrow, a failed allocation is logged and the loop goes on with the next entry
        // instead of ending the configuration read.
        std::unique_ptr<PerformanceCheck> check(new (std::nothrow) PerformanceCheck);
        if (!check) {
            Log(KVPXLOG_ERROR, "PerformanceCounter_Config",
                "Insufficient memory available while allocating custom Performance Counters");
            // The post-increment lets only the first failure of this read send the warning, and
            // only when one-off warnings are on.
            if (g_SendOneOffWarnings == 1 && !memoryWarned++)
                Notify(operations, kAllAlertLevels, 0, "Insufficient Memory", "Pyxon Monitor Internal Error",
                       "Unable to read Custom Performance Counters due to insufficient memory being "
                       "available on "
                       "the local server. One or more configured items cannot be monitored. This warning "
                       "will not "
                       "be repeated unless the monitor is restarted",
                       nullptr, nullptr, nullptr, 0);
            continue;
        }
        ReadSettings(key, *check);
        BOOL reset = 0;
        if (kvPXREG_ReadBool(key.c_str(), schema::performance::ResetCounterValue, &reset, nullptr) == 0)
            check->delta = reset ? 1 : 0;
        DWORD value = 0;
        // Unlike the catalogue rows, a custom counter has instance index 0 unless InstanceIndex
        // gives another.
        check->instanceIndex = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::performance::InstanceIndex, &value, nullptr) == 0)
            check->instanceIndex = int(value);
        // The comparison is read straight into the check; a missing value leaves it unchanged.
        kvPXREG_ReadDword(key.c_str(), schema::performance::ResultComparison, &check->comparison, nullptr);
        ReadText(key.c_str(), schema::performance::Name, check->title, sizeof check->title);
        ReadText(key.c_str(), schema::performance::DisplayName, check->heading, sizeof check->heading);
        ReadText(key.c_str(), schema::performance::ObjectName, check->objectName, sizeof check->objectName);
        ReadText(key.c_str(), schema::performance::InstanceName, check->instanceName,
                 sizeof check->instanceName);
        ReadText(key.c_str(), schema::performance::InstanceParent, check->parentName,
                 sizeof check->parentName);
        ReadText(key.c_str(), schema::performance::CounterName, check->counterName,
                 sizeof check->counterName);
        ReadText(key.c_str(), schema::performance::DisplaySuffix, check->units, sizeof check->units);
        custom->push_back(std::move(check));
        ++enabled;
    }
    // Counts the enabled catalogue checks plus the custom counters that were loaded. An entry
    // whose allocation failed is not counted, so 0 can mean that nothing was loaded at all.
    return enabled;
}

int TranslateCounterNames(PerformanceCheck* catalogue) {
    constexpr const char* kFunction = "TranslateCounterNames";
    char path[128];
    // The key name carries the low 10 bits of the system default language id as three hex digits:
    // 0x409 & 0x3FF gives 0x009, and so the name ends in "009".
    std::snprintf(path, sizeof path, "%s\\%03x", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib",
                  unsigned(platform::SystemDefaultLangId() & 0x3FF));
    auto store = platform::RegistryStore::Local();
    platform::RegKey key = 0;
    if (store->OpenKey(platform::kRegRootKey, path, key) != 0) {
        Log(KVPXLOG_ERROR, kFunction, "Cannot list counter key names for the given language");
        return 0;
    }
    platform::RegValue value;
    std::vector<std::string> names;
    // Counter must read as a multi-string whose items are index texts, each followed by its name.
    if (store->QueryValue(key, "Counter", value) != 0 || !value.GetMulti(names)) {
        Log(KVPXLOG_ERROR, kFunction, "Unable to retrieve counter translation names");
        return 0;
    }
    if (names.empty()) {
        Log(KVPXLOG_ERROR, kFunction, "No values returned for counter translation names");
        return 0;
    }
    int result = 1;
    // Only the first kServerPerformanceRows rows are translated, and among them only the enabled
    // ones; all other rows keep the names of the catalogue.
    for (int i = 0; i < kServerPerformanceRows; ++i) {
        PerformanceCheck& check = catalogue[i];
        if (check.settings.Enabled != 1) continue;
        std::string objectIndex = std::to_string(check.objectIndex);
        std::string counterIndex = std::to_string(check.counterIndex);
        const std::string* object = nullptr;
        const std::string* counter = nullptr;
        // Pairs of index text and name; an index is matched as it stands, letter case ignored.
        for (size_t n = 0; n + 1 < names.size() && !(object && counter); ++n) {
            if (!object && platform::EqualsNoCase(names[n], objectIndex))
                object = &names[n + 1];
            else if (!counter && platform::EqualsNoCase(names[n], counterIndex))
                counter = &names[n + 1];
        }
        // A row is translated whole or not at all: half a translation names no counter.
        if (object && counter) {
            Copy(check.objectName, sizeof check.objectName, object->c_str());
            Copy(check.counterName, sizeof check.counterName, counter->c_str());
        }
        // The result is 0 when any enabled row lacks either name. The rows that were found are
        // still translated.
        if (!(object && counter)) result = 0;
    }
    return result;
}

// An unknown comparison never fails. For kCompareBelowNotZero with threshold 10, the value 0
// passes and 5 fails.
bool PerformanceValueFails(DWORD comparison, int64_t value, int64_t threshold) {
    switch (comparison) {
        case kCompareEqual:
            return value == threshold;
        case kCompareAbove:
            return value > threshold;
        case kCompareBelow:
        case kCompareRemainderBelow:
            return value < threshold;
        case kCompareBelowNotZero:
            return value < threshold && value != 0;
        default:
            return false;
    }
}

// For a delta check, a raw 130 after a previous 100 gives 30. kCompareRemainderBelow then turns a
// value of 25 into 75, which is tested against the threshold with "<".
int64_t ComparedPerformanceValue(const PerformanceCheck& check, int64_t raw, int64_t previousValue) {
    int64_t value = check.delta ? raw - previousValue : raw;
    if (check.comparison == kCompareRemainderBelow) value = 100 - value;
    return value;
}

void CheckCounterForError(PerformanceCheck* check, int64_t* value, DWORD tick,
                          const CycleOperations& operations) {
    int64_t raw = *value;
    *value = ComparedPerformanceValue(*check, raw, check->previousValue);
    // previousValue takes the raw reading, not the difference, so the next delta is measured from
    // this sample. It is updated whether the check passes or fails.
    if (check->delta) check->previousValue = raw;
    const std::string title = check->title;

    if (!PerformanceValueFails(check->comparison, *value, check->threshold)) {
        // The success notice is sent only when the previous failure led to a response and
        // g_NotifyRunningActions is nonzero.
        if (check->responseTaken && g_NotifyRunningActions != 0) {
            Notify(
                operations, check->settings.AlertLevel, check->settings.ActionToTake, title, title,
                StrPrintf(
                    "Automatic response was successful. The performance check %s failed previously on this "
                    "server. The Kolvane/Pyxon Monitor responded automatically and the fault has now been "
                    "resolved ...",
                    check->title),
                check->title, nullptr, nullptr, 1);
        }
        // A passing value clears the pending response, the alert tick and the failure count, and
        // clears the last-rebooted record for this title.
        check->responseTaken = 0;
        check->runtime.LastAlertTick = 0;
        check->runtime.FailureCount = 0;
        if (operations.clearLastRebootedFor) operations.clearLastRebootedFor(check->title);
        return;
    }

    Trace("The performance value associated with test " + title + " is outside permitted limits");
    const std::string failure = StrPrintf(
        "The performance check %s failed on this server. The threshold value is %lld%s, but the actual value "
        "is %lld%s ...",
        check->title, static_cast<long long>(check->threshold), check->units, static_cast<long long>(*value),
        check->units);
    // Counting and responding happen only when no response is pending. A check that failed again
    // after a response skips straight to the failed-response alert.
    if (!check->responseTaken) {
        // Compared in 64 bits so that a CountBeforeAction above INT_MAX cannot wrap the count.
        if (int64_t(check->settings.CountBeforeAction) >= int64_t(check->runtime.FailureCount) + 1) {
            check->runtime.FailureCount += 1;
            return;
        }
        ResponseRequest response;
        response.errorType = ErrorTypePerformance;
        response.alertLevel = check->settings.AlertLevel;
        response.actionToTake = check->settings.ActionToTake;
        response.checkTitle = check->title;
        response.failureText = failure.c_str();
        response.rebootOnFailure = check->runtime.RebootOnFailure;
        response.command = check->settings.Command;
        std::string notice;
        // Without a respond operation the result is 1 and the alert follows at once. Result 3 ends
        // this run with no alert and an unchanged count. Result 2 marks the response as taken, so
        // the next evaluation sends either the success notice or the failed-response alert.
        int result = operations.respond ? operations.respond(response, &notice) : 1;
        if (result == 3) return;
        if (result == 2) {
            check->responseTaken = 1;
            return;
        }
    }
    std::string text = failure;
    // responseTaken is cleared with this alert, so the next failure starts counting again.
    if (check->responseTaken) {
        check->responseTaken = 0;
        text = StrPrintf(
            "Automatic response failed. The performance check %s failed on this server and was not "
            "corrected by running the configured action. The threshold value is %lld%s, but the actual "
            "value is %lld%s ...",
            check->title, static_cast<long long>(check->threshold), check->units,
            static_cast<long long>(*value), check->units);
    }
    std::string threshold = std::to_string(check->threshold);
    std::string compared = std::to_string(*value);
    Notify(operations, check->settings.AlertLevel, check->settings.ActionToTake, title, title, text,
           check->title, threshold.c_str(), compared.c_str(), 1);
    // IsCheckDue uses LastAlertTick together with NonNotificationPeriod to hold back evaluation
    // after this alert.
    check->runtime.LastAlertTick = tick;
    check->runtime.FailureCount = 0;
}

namespace {

// Every check of the run: the enabled catalogue rows in order, then the custom counters.
template <typename Visit>
void ForEachCheck(PerformanceMonitorState& state, Visit visit) {
    // Positions are 1-based: a catalogue check keeps its row number even when earlier rows are
    // disabled, and custom counters are numbered from 1.
    for (int i = 0; i < kCounterCatalogueSize; ++i)
        if (state.catalogue[i].settings.Enabled == 1) visit(state.catalogue[i], false, i + 1);
    int n = 0;
    for (auto& check : state.custom) visit(*check, true, ++n);
}

// Step 4 of the start: the log file, or logging off when it cannot be written.
void StartLogFile(PerformanceMonitorState& state) {
    if (state.logPathAsRead.empty()) return;
    Trace("Data is being logged to " + state.logPathAsRead);
    std::string path = state.logPathAsRead;
    // Enclosing quotes are removed only when the path is at least 2 characters long and begins and
    // ends with one. logPathAsRead keeps the text as it was read.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    state.logPath = path;
    // A file whose heading matches these checks is appended to. Otherwise any old .bak is deleted,
    // the file is copied to .bak, and the file is rewritten holding only the new heading.
    if (CheckCSVLogHeadings(path.c_str(), state.catalogue, state.custom)) return;
    const std::string bak = path + ".bak";
    platform::DeleteFile(bak);
    platform::CopyFile(path, bak, false);
    platform::UniqueFile file(platform::OpenNative(path, "wb"));
    std::string heading = PerformanceLogHeading(state.catalogue, state.custom);
    bool written = file && std::fwrite(heading.data(), 1, heading.size(), file.get()) == heading.size();
    // The result of fclose is checked too, so a write that fails only when the buffer is flushed
    // also turns logging off.
    if (file && std::fclose(file.release()) != 0) written = false;
    if (!written) {
        Log(KVPXLOG_ERROR, "PerformanceCounter",
            "The CSV logging file " + path + " could not be written. Logging is disabled");
        state.logPathAsRead.clear();
        state.logPath.clear();
    }
}

// The end of a run: the shutdown line, the query closed, the list freed, g_PerfDataReady set.
DWORD EndRun(PerformanceMonitorState& state, bool logShutdown) {
    if (logShutdown) Log(KVPXLOG_INFORMATION, "PerformanceCounter", kMonitorShutdown);
    // The query is closed under g_PerfDataLock because readers of counter values take the same
    // lock.
    if (state.query != 0) {
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        kvPXGen_CloseQuery();
        state.query = 0;
    }
    // The state is withdrawn from g_Current before the custom list is freed. g_PerfDataReady is
    // set on every ending, including failed starts.
    SetCurrentPerformanceMonitor(nullptr);
    FreeCustomCounters(&state.custom);
    SetPerfDataReady();
    return 0;
}

// Steps 6 to 9: the query and its counters. false when the run ends (given up or stopped).
bool AddCounters(PerformanceMonitorState& state, const CycleOperations& operations, bool* stopped) {
    bool anyMissing = false;
    // The alerts of counters that cannot be added are raised once the lock is released.
    std::vector<AlertRequest> pending;
    auto raisePending = [&] {
        if (operations.notify)
            for (const AlertRequest& alert : pending) operations.notify(alert);
        pending.clear();
    };
    {
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        Trace("Initialising performance monitoring library");
        KVGENHANDLE query = 0;
        // When the query cannot be opened, the run ends with stopped still false, so EndRun writes
        // no shutdown line and finds no query to close.
        if (!kvPXGen_OpenQuery(KVPXGEN_VERSION, &query)) {
            Trace("Monitoring disabled - Unable to initialise Performance Data");
            Log(KVPXLOG_ERROR, "PerformanceCounter",
                "An error occurred whilst creating the PDH query #1. Performance data will be unavailable");
            SendOneOffWarning(
                "Performance checks cannot be performed on this Server because an error occurred whilst "
                "initialising "
                "Performance Counters. Please contact the System Administrator");
            return false;
        }
        state.query = query;
        // Once the query is stored, a stop makes EndRun close it and log the shutdown.
        if (Stopping()) {
            *stopped = true;
            return false;
        }
        bool customStarted = false;
        bool ended = false;
        ForEachCheck(state, [&](PerformanceCheck& check, bool custom, int position) {
            if (ended) return;
            if (custom && !customStarted) {
                customStarted = true;
                Trace("Initialising custom performance counters");
            }
            if (AddCounter(check, state.query) == 0) {
                anyMissing = true;
                Log(KVPXLOG_ERROR, "PerformanceCounter",
                    StrPrintf("Unable to add %sperformance counter %d (%s). Skipping entry",
                              custom ? "custom " : "", position, check.title));
                // On the first run the alert for each missing counter is not raised, but the error
                // is still logged and the status pair written.
                if (!g_FirstRun) {
                    AlertRequest alert;
                    alert.errorType = ErrorTypePerformance;
                    alert.alertLevel = check.settings.AlertLevel;
                    alert.actionToTake = check.settings.ActionToTake;
                    alert.title = kPerfMonitorError;
                    alert.appName = check.title;
                    alert.message = StrPrintf(
                        "The performance check %s cannot be performed on this Server because an error "
                        "occurred "
                        "whilst initialising the Performance Counter. The counter (Object: %s, Counter: %s, "
                        "Parent: "
                        "%s, Name: %s, Index: %d) is not available or valid on this host. This may indicate "
                        "one or "
                        "more software components or counters are not installed. In this case, to prevent "
                        "this "
                        "warning appearing again, please disable the appropriate option in the Configuration "
                        "utility. "
                        "For more information, please contact the System Administrator ...",
                        check.title, check.objectName, check.counterName, check.parentName,
                        check.instanceName, check.instanceIndex);
                    alert.details[0] = check.title;
                    pending.push_back(alert);
                }
                RecordStatusPair(state, check, Reason(kInitialisationReason, check));
                check.unavailable = 1;
            }
            // The stop is tested after each check; once it is set, the checks that remain are
            // skipped.
            if (Stopping()) ended = true;
        });
        // The custom trace line is written even when there are no custom counters, unless a stop
        // cut the list short.
        if (!customStarted && !ended) Trace("Initialising custom performance counters");
        if (ended) {
            *stopped = true;
            return false;
        }
    }
    raisePending();
    // The summary alert is sent only when some counter was missing, web reports are off and this
    // is not the first run.
    if (anyMissing && g_EnableWebReports == 0 && !g_FirstRun) {
        Notify(
            operations, kAllAlertLevels, 0, kPerfMonitorError, kPerfMonitorError,
            StrPrintf(
                "One or more performance checks cannot be performed on server %s at the present time. The "
                "provider may be unavailable or the Counter is not installed on this server. Please refer to "
                "the file %s\\%s_%s.err for more information on this error ...",
                g_ComputerName, g_HomeDirectory, "kvPXConfigStatus", "ULV"),
            nullptr, nullptr, nullptr, 0);
    }
    if (Stopping()) {
        *stopped = true;
        return false;
    }
    return true;
}

// Step 10: the first sample, which gives the delta checks their previous values.
void InitialFetch(PerformanceMonitorState& state) {
    // One collection gives each available delta check its first previous value. A delta check that
    // cannot be read is dropped, and non-delta checks are skipped.
    platform::CriticalSectionGuard guard(g_PerfDataLock);
    kvPXGen_CollectData(KVPXGEN_VERSION, state.query);
    Trace("Performing initial data fetch");
    ForEachCheck(state, [&](PerformanceCheck& check, bool, int) {
        if (check.unavailable || !check.delta) return;
        int64_t value = 0;
        if (kvPXGen_GetCounterValue(check.counter, &value) == 1) {
            check.previousValue = value;
            return;
        }
        DropCounter(check);
        RecordStatusPair(state, check, Reason(kUnavailableReason, check));
    });
}

// Steps 3 and 4 of a cycle: every value read and logged, then evaluated when due.
void VerifyValues(PerformanceMonitorState& state, DWORD tick, const CycleOperations& operations) {
    Trace("Verifying performance data");
    // The first logged value of a cycle starts a new line with the time, and every later value is
    // appended to it. Each check writes one column, N/A when it is unreadable, so the columns stay
    // in line with the heading.
    int newLine = 1;
    bool customStarted = false;
    ForEachCheck(state, [&](PerformanceCheck& check, bool custom, int) {
        if (custom && !customStarted) {
            customStarted = true;
            Trace("Verifying custom performance data");
        }
        int64_t value = 0;
        int read = 0;
        {
            platform::CriticalSectionGuard guard(g_PerfDataLock);
            // An unavailable check has counter 0, so its read fails and N/A is logged for it.
            read = kvPXGen_GetCounterValue(check.counter, &value) == 1;
            if (!state.logPath.empty()) {
                AppendPerformanceLogValue(state.logPath.c_str(), state.autoDelTime, newLine,
                                          read ? value : kPerfValueNotRead);
                newLine = 0;
            }
        }
        if (check.unavailable) return;
        // A check that is not due is still logged but not evaluated, and for a delta check
        // previousValue is not updated.
        if (!IsCheckDue(tick, check.runtime.LastAlertTick, check.settings.NonNotificationPeriod)) return;
        if (read) {
            CheckCounterForError(&check, &value, tick, operations);
            return;
        }
        if (custom)
            Trace(StrPrintf(
                "Counter error detected for Object: %s, Counter: %s, Parent: %s, Name: %s, Index: %d",
                check.objectName, check.counterName, check.parentName, check.instanceName,
                check.instanceIndex));
        // An available check whose read fails is dropped until a later Recheck adds it again.
        DropCounter(check);
        RecordStatusPair(state, check, Reason(kUnavailableReason, check));
    });
    if (!customStarted) Trace("Verifying custom performance data");
}

// Step 6: every unavailable check is added again.
void Recheck(PerformanceMonitorState& state) {
    // The status section is cleared and the numbering restarts, so afterwards it lists only the
    // checks that are still unavailable.
    state.statusPairs = 0;
    Trace("Rechecking available counters");
    WriteConfigStatus(kPerfStatusSection, nullptr, 0, nullptr, nullptr, nullptr);
    ForEachCheck(state, [&](PerformanceCheck& check, bool, int) {
        if (!check.unavailable) return;
        int added = 0;
        {
            platform::CriticalSectionGuard guard(g_PerfDataLock);
            added = AddCounter(check, state.query);
        }
        // A successful add clears the unavailable mark; the check is read from the next cycle on.
        if (added == 1) {
            check.unavailable = 0;
            return;
        }
        RecordStatusPair(state, check, Reason(kInitialisationReason, check));
    });
}

}  // namespace

DWORD RunPerformanceMonitor(const CycleOperations& operations) {
    // The library object stays held for the whole run and is released when this function returns.
    OdbcInstallerLibrary library;
    auto shared = std::make_shared<PerformanceMonitorState>();
    PerformanceMonitorState& state = *shared;
    g_Components.traceActivity(kActivityPerformanceMonitor, "s", kRetrievingConfiguration);
    state.enabledCount = PerformanceCounter_Config(state.catalogue, &state.interval, &state.logPathAsRead,
                                                   &state.autoDelTime, &state.custom, operations);
    // When nothing is enabled or the interval is 0, the log file is deleted (with its enclosing
    // quotes removed), the nothing-to-do ending is written, and EndRun logs no shutdown line.
    if (state.enabledCount == 0 || state.interval == 0) {
        std::string path = state.logPathAsRead;
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
            path = path.substr(1, path.size() - 2);
        if (!path.empty()) platform::DeleteFile(path);
        EndWithNoConfiguration(kPerfProfile);
        return EndRun(state, false);
    }
    TranslateCounterNames(state.catalogue);
    // Resets the sample-line count, so the first trim of this run comes on its 32nd sample line.
    ResetPerformanceLogLineCount();
    StartLogFile(state);
    if (Stopping()) return EndRun(state, true);
    // The state is published after the log file is set up and before the counters are added; the
    // status page can read it from here on.
    SetCurrentPerformanceMonitor(shared);

    bool stopped = false;
    if (!AddCounters(state, operations, &stopped)) return EndRun(state, stopped);
    InitialFetch(state);
    // Ready is set only after the initial fetch, and a one-second pause separates that fetch from
    // the first collection of the loop.
    SetPerfDataReady();
    platform::Sleep(1000);

    TickWrapWatch watch;
    int cycleCounter = 0;
    for (;;) {
        DWORD tick = platform::TickCount();
        // After the 32-bit tick count wraps, every check's LastAlertTick is cleared so that
        // IsCheckDue does not hold checks back.
        if (watch.Wrapped(tick)) {
            ForEachCheck(state, [](PerformanceCheck& check, bool, int) { check.runtime.LastAlertTick = 0; });
        }
        Trace("Retrieving performance data from Windows");
        int collected = 0;
        {
            platform::CriticalSectionGuard guard(g_PerfDataLock);
            collected = kvPXGen_CollectData(KVPXGEN_VERSION, state.query);
        }
        // When collection fails, nothing is logged to the CSV file or evaluated in this cycle, but
        // the last-checked time is still updated.
        if (collected) {
            VerifyValues(state, tick, operations);
        } else {
            Log(KVPXLOG_ERROR, "PerformanceCounter", "Unable to retrieve Windows Performance Data");
        }
        state.firstCycleDone = 1;
        state.SetLastChecked(FormatTimeNow());
        Trace("Waiting for next check time in " + std::to_string(state.interval) + " seconds");
        // The interval in seconds is widened to 64 bits before it becomes milliseconds.
        if (g_StopEvent.Wait(uint64_t(state.interval) * 1000) == platform::kWaitObject0)
            return EndRun(state, true);
        // The recheck runs after the wait and before the next collection, when cycleCounter has
        // reached 5.
        if (cycleCounter == kRecheckCycle) {
            cycleCounter = 0;
            Recheck(state);
        } else {
            ++cycleCounter;
        }
    }
}

DWORD PerformanceCounter(void* request) {
    // A null request runs the monitor with the service's operations. A report request with null
    // output does nothing; mode 3 writes the status table, and any other mode writes value history
    // records.
    if (!request) return RunPerformanceMonitor(ServiceCycleOperations());
    auto* report = static_cast<ReportRequest*>(request);
    if (!report->output) return 0;
    g_Components.traceActivity(kActivityPerformanceMonitor, "s", "Generating web data");
    if (report->mode == 3)
        WritePerformanceStatus(*report->output);
    else
        WritePerformanceHistory(*report->output, report->value);
    return 0;
}
