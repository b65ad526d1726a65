// The performance counter monitor (slot 3): samples the host's performance counters every
// PerfInterval seconds through kvPXGen, checks each value against its threshold, responds and alerts
// (ErrorType 8), appends every sample to the performance log CSV file, and writes the performance table
// of the status page and the performance history page. Its checks are the 20 rows of the counter
// catalogue (CV\Performance\<title>) and the custom counters (CV\CustomPerformance\Counter<n>).
//
// Unlike the other monitors it does not park: start-up waits for g_PerfDataReady, which the thread sets
// under g_PerfDataLock once its first data fetch is done or given up (every early end sets it too).
// Every kvPXGen call is made under g_PerfDataLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXGen/kvPXGen.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/standard_cycle.h"

inline constexpr int kCounterCatalogueSize = 20;
// Rows 1 to 8 form the group "Server Performance" (and are the ones whose names are translated).
inline constexpr int kServerPerformanceRows = 8;
// Room of a title, heading, command and of each part of a counter's name, counting the NUL.
inline constexpr size_t kPerfTextSize = 256;
// Room of the units written after values (DisplaySuffix: at most 19 characters are used).
inline constexpr size_t kPerfUnitsSize = 20;
inline constexpr DWORD kDefaultPerfInterval = schema::performance::PerfInterval.defaultNumber;
inline constexpr DWORD kDefaultPerfAutoDelTime = 24;
// PerfDataFile is read with room for 259 characters.
inline constexpr size_t kPerfDataFileSize = 260;
// The value passed to the log for a counter that could not be read; always written as "N/A".
inline constexpr int64_t kPerfValueNotRead = -999;
inline constexpr const char* kPerfStatusSection = "Performance";
inline constexpr const char* kPerfModule = "kvPXPerformanceMonitor";

// ResultComparison codes.
enum PerfComparison : DWORD {
    kCompareEqual = 1,
    kCompareAbove = 2,
    kCompareBelow = 3,
    kCompareRemainderBelow = 4,  // 100 - v below the threshold
    kCompareBelowNotZero = 5,
};

// One check: a catalogue row or a custom counter. Only the monitor thread writes it; the fields that the
// page sections read while it runs are atomic.
struct PerformanceCheck {
    std::atomic<KVGENHANDLE> counter{0};  // 0 while the counter is not in the query
    CheckSettings settings;  // Enabled, AlertLevel, ActionToTake, Command, CountBeforeAction, ...
    CheckRuntime runtime;    // LastAlertTick, FailureCount, RebootOnFailure
    std::atomic<int64_t> previousValue{0};  // raw value of the previous sample (delta checks)
    std::atomic<int> unavailable{0};        // 1 while the counter could not be added or read
    int delta = 0;                          // compare the change since the previous sample
    int responseTaken = 0;                  // a response was carried out and the check has not passed since
    char title[kPerfTextSize] = {};         // catalogue: the key under Performance; custom: Name
    char heading[kPerfTextSize] = {};       // catalogue: the short heading; custom: DisplayName
    char objectName[kPerfTextSize] = {};
    char instanceName[kPerfTextSize] = {};
    char parentName[kPerfTextSize] = {};
    char counterName[kPerfTextSize] = {};
    char units[kPerfUnitsSize] = {};
    int instanceIndex = -1;  // only quoted in messages
    int64_t threshold = 0;
    DWORD comparison = 0;
    DWORD objectIndex = 0, counterIndex = 0;  // Perflib indices (rows 1 to 8 only)
};

using CustomCounterList = std::vector<std::unique_ptr<PerformanceCheck>>;

struct CounterCatalogueRow {
    const char* title;
    const char* heading;
    const char* object;
    const char* instance;
    const char* counter;
    const char* units;
    DWORD comparison;
    int delta;
    DWORD objectIndex, counterIndex;
};
extern const CounterCatalogueRow kCounterCatalogue[kCounterCatalogueSize];

// Puts the records into the catalogue's initial state (everything else 0, instance index -1 except row 1's
// 0).
void InitialiseCounterCatalogue(PerformanceCheck* catalogue);

// The monitor's state for one run of its thread. The page sections reach it through
// CurrentPerformanceMonitor() and keep it alive while they write, so the end of the thread never frees
// what a page still reads.
struct PerformanceMonitorState {
    PerformanceCheck catalogue[kCounterCatalogueSize];
    CustomCounterList custom;  // built once at the start
    int enabledCount = 0;
    DWORD interval = 0;
    std::atomic<KVGENHANDLE> query{0};
    std::string logPathAsRead;  // PerfDataFile as read
    std::string logPath;        // without its surrounding double quotes; empty: logging off
    DWORD autoDelTime = kDefaultPerfAutoDelTime;
    std::atomic<int> firstCycleDone{0};
    int statusPairs = 0;  // Title<n>/Reason<n> pairs written to the configuration status file
    int memoryWarned = 0;

    PerformanceMonitorState();
    std::string LastChecked() const;
    void SetLastChecked(const std::string& text);

  private:
    mutable std::mutex lastCheckedLock_;
    std::string lastChecked_ = "N/A";
};

// The state of the running monitor thread, or null when none runs.
std::shared_ptr<PerformanceMonitorState> CurrentPerformanceMonitor();
void SetCurrentPerformanceMonitor(std::shared_ptr<PerformanceMonitorState> state);

// The thread procedure: with a null request the monitor thread (returns when it has ended); with a
// ReportRequest the performance table (mode 3) or the history page (other modes).
DWORD PerformanceCounter(void* request);
// The thread body with the responses and alerts of the given operations.
DWORD RunPerformanceMonitor(const CycleOperations& operations);

// Reads the settings into the catalogue, the custom list and the out-values; returns the number of
// enabled checks (catalogue plus custom). logPath receives PerfDataFile as read (empty when logging is
// off).
int PerformanceCounter_Config(PerformanceCheck* catalogue, DWORD* interval, std::string* logPath,
                              DWORD* hoursKept, CustomCounterList* custom,
                              const CycleOperations& operations = ServiceCycleOperations());

// Replaces the English object and counter names of the enabled rows 1 to 8 by those of the system's
// language (the Perflib "Counter" value); 1 when every such row was translated.
int TranslateCounterNames(PerformanceCheck* catalogue);

// The heading text of a comparison code (" (> " for 2 ...), as the log heading writes it.
const char* ComparisonHeadingText(DWORD comparison);
// The heading line of the log (no line end).
std::string PerformanceLogHeading(const PerformanceCheck* catalogue, const CustomCounterList& custom);
// 1 when the file's first line names exactly the current checks; 0 otherwise (also missing or empty).
int CheckCSVLogHeadings(const char* path, const PerformanceCheck* catalogue, const CustomCounterList& custom);
// Appends one value (a new sample line when newLine is 1; every 32nd new line first trims the file to
// hoursKept hours). 1 when written, 0 when the file could not be opened.
int AppendPerformanceLogValue(const char* path, DWORD hoursKept, int newLine, int64_t value);
// Starts counting new lines from 0 again (each run of the thread does).
void ResetPerformanceLogLineCount();

// Whether the compared value fails the comparison with the threshold.
bool PerformanceValueFails(DWORD comparison, int64_t value, int64_t threshold);
// The value the check compares: the change since previousValue for delta checks, then 100 - v for code 4.
int64_t ComparedPerformanceValue(const PerformanceCheck& check, int64_t raw, int64_t previousValue);

// Evaluates one sampled value of a check that is due (value becomes the compared value).
void CheckCounterForError(PerformanceCheck* check, int64_t* value, DWORD tick,
                          const CycleOperations& operations = ServiceCycleOperations());

void FreeCustomCounters(CustomCounterList* list);

// ---- page sections ----

// Row kinds of the status table.
enum PerfRowKind {
    kPerfRowNotMonitored = 1,
    kPerfRowValue = 2,
    kPerfRowCollectionError = 3,
    kPerfRowUnavailable = 4,
    kPerfRowBusy = 6
};
// Writes one row of the status table; rawValue is written only when hasRaw. Returns 1.
int WritePerformanceRow(std::ostream& out, int kind, const char* name, const char* units, int64_t value,
                        bool hasRaw, int64_t rawValue, int64_t threshold, DWORD comparison, bool failing);
// The performance table of the status page (samples afresh; never waits for the monitor).
void WritePerformanceStatus(std::ostream& out);
// The performance history page with the newest lines (0: 100).
void WritePerformanceHistory(std::ostream& out, int lines);
// The table of the history page from an open log file: 1 when written, 0 when the file is empty.
int ProcessLoggedData(FILE* log, std::ostream& out, int lines, const PerformanceMonitorState* state);
