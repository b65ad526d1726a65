// The event-log monitor: the monitor thread that watches the host's event logs named by the event-log
// entries of CV\LOGS (LogType 0 Application, 1 System, 2 Security, 5 any other log named by File). Each
// log is opened once, moved to its end and watched; every new record is turned into a message text
// (through the message catalogues its source registers), tested against the keyword groups of its log
// and, for every group that accepts it, answered by the group's automatic response and an alert
// (ErrorType 4). There is no recheck: every matching record is one alert. The thread wakes as soon as a
// watched log changes, and at least every EventLogPollInterval seconds.
//
// Log lines carry the module kvPXEventLog; activity lines use component 2 (Event Log Monitor).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings_schema.h"
#include "platform/eventlog.h"
#include "platform/sync.h"
#include "service/core/state.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/recent_records.h"

// The thread procedure (monitor_contract.h): with NULL the monitor thread, with a ReportRequest the
// writer of the event-log section of the status page (the page holds g_RecentRecordsLock meanwhile).
DWORD VerifyEventLogs(void* arg);

// ---- configuration ----------------------------------------------------------------------------------

// The longest log name kept (the File value).
inline constexpr size_t kEventLogNameLimit = schema::eventlogs::File.max;
// EventLogPollInterval when it is missing or below 1, in seconds.
inline constexpr DWORD kDefaultEventLogPollInterval = schema::eventlogs::EventLogPollInterval.defaultNumber;
// The first read buffer of ProcessEventLog, in bytes.
inline constexpr size_t kEventLogReadBufferSize = 5000;

// One watched event log.
struct MonitoredEventLog {
    std::vector<KeywordGroup> Groups;              // one per loaded entry that names this log, in entry order
    std::unique_ptr<platform::Event> ChangeEvent;  // manual reset; set when the log changes
    platform::EventLogHandle LogHandle;            // declared after ChangeEvent, so it closes (and stops
                                                   // notifying) before the event goes
    int Failed = 0;          // opening or watching failed: never read or waited for again
    uint32_t ReadError = 0;  // the error of the last read that failed (logged once), 0 after a good read
    std::string LogName;     // the File value of the first entry that named it
    DWORD LogType = 0;
};
using EventLogList = std::vector<std::unique_ptr<MonitoredEventLog>>;

// The records of the last 10 handled records, by which the same record handled again within 5 seconds
// is ignored. Used by the monitor thread only.
class DuplicateEventRing {
  public:
    static constexpr int kSlots = RecentRecordRing::kSlots;
    static constexpr DWORD kWindowMs = RecentRecordRing::kWindowMs;
    // 1 when the same record (source, at most 259 characters, and text, at most 255, each compared as a
    // prefix of the new one) was handled less than 5000 ms ago; otherwise the record takes the next slot
    // and the answer is 0.
    int IsDuplicateEvent(const char* source, const char* text);

  private:
    RecentRecordRing ring_;
};

// What the monitor thread owns while it runs.
struct EventLogMonitor {
    EventLogList logs;
    int disabledEntries = 0;  // the entry counter of DisableLogEntriesForFile, for all logs of the thread
    DuplicateEventRing duplicates;
};

// Reads the event-log entries of CV\LOGS (n = 1, 2, ... until the first without LogType); answers the
// number of entries loaded (an entry counts also when adding it failed).
int LoadEventLogConfig(EventLogList& list);
// Adds entry n to the log its File names (a log named again, in any letter case, gets one more group).
int AddEventLogConfig(EventLogList& list, int n);
// Appends the keyword group of entry n to the log (section "EventLogs").
int AddEventLogKeywordGroup(MonitoredEventLog& log, int n);
// Closes every log and frees the groups and records.
void FreeEventLogConfig(EventLogList& list);

// ---- watching and reading -----------------------------------------------------------------------------

// open 1: opens the log, moves to its end and asks for its change event; on failure raises the
// "Monitor/Configuration Error" alert (not on the first run), switches the log's entries off, marks the
// log Failed and answers 0. open 0: closes the log and its event (0 when the close failed).
int MonitorEventLog(int open, MonitoredEventLog& log, EventLogMonitor& monitor);

// Reads the log forwards to its end: mode 1 only moves the position, mode 2 handles every record read.
// 1 when the end was reached (or the read failed), 0 when the service is stopping.
int ProcessEventLog(int mode, MonitoredEventLog& log, EventLogMonitor& monitor);

// ---- record texts -----------------------------------------------------------------------------------

// The record text: the message formatted through the source's message files followed by
// "(Event ID: <16-bit id>, Source: <source>)", or the internal-configuration-error form with the
// insertion strings when no message file gives a text.
std::string BuildEventRecordText(const std::string& logName, const platform::EventRecord& record);

// Formats the message of the record's full event id from one message file (its environment variables
// expanded into expandedPath, at most 259 characters). 1 when a text was formatted.
int FormatEventMessage(const char* dllPath, std::string& expandedPath, DWORD eventId,
                       const std::vector<std::string>& inserts, std::string& text);
// Replaces every "%%<number>" of the text by message <number> of the parameter message file. 1 when no
// "%%" number is left; 0 (text unchanged) when a number has no message.
int ExpandParameterInserts(const char* dllPath, std::string& text);

// The next item of a list separated by ";" or carriage returns, empty items skipped: false at the end.
bool NextListItem(std::string_view& rest, std::string& item);
// Replaces every occurrence of pattern (letter case ignored) by replacement; 1 when one was replaced.
int ReplaceAllText(std::string& text, const char* pattern, const char* replacement);
// The number of positions where pattern begins in text (letter case ignored; they may overlap).
int CountOccurrences(const char* text, const char* pattern);
// The characters after the first "%%" up to a blank, line feed or carriage return (at most 49); empty
// when there is no "%%".
std::string NextParameterInsert(const char* text);

// ---- status page ------------------------------------------------------------------------------------

inline constexpr size_t kRecentTimeLimit = 29;
inline constexpr size_t kRecentNameLimit = 255;

// Operations on g_RecentEventAlerts, each under g_RecentRecordsLock:
//   1 add name, time text and record text at the top (the oldest of 30 falls off);
//   2 get slot index (0 to 29) into *slot: the slot itself, valid while the caller holds the lock;
//     0 when the slot is empty or out of range;
//   3 free all.
inline constexpr int kRecentAdd = 1;
inline constexpr int kRecentGet = 2;
inline constexpr int kRecentFreeAll = 3;
int ManageRecentEventAlerts(int operation, const char* name, int index, const char* timeText,
                            const char* text, const RecentRecord** slot = nullptr);

// One row of the section: kind 1 the not-monitored row, 5 the nothing-logged row, any other kind a data
// row (name, time, text; HTML-escaped).
inline constexpr int kRowNotMonitored = 1;
inline constexpr int kRowNothingLogged = 5;
void WriteRecentEventRow(std::ostream& out, int kind, const char* name, const char* timeText,
                         const char* text);

// The event-log section of the status page.
void WriteEventLogSection(std::ostream& out);
