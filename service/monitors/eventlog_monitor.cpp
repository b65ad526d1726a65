// The event-log monitor thread: configuration, watching and reading the logs, and the alerts.
#include "service/monitors/eventlog_monitor.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/automatic_actions.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"

namespace {

constexpr const char* kModule = "kvPXEventLog";
constexpr const char* kSection = "EventLogs";
constexpr int kComponent = kActivityEventLogMonitor;
// Every level, for the alerts about logs that cannot be monitored.
constexpr DWORD kAllLevels = 1023;

const MonitorProfile kProfile{kComponent,
                              kModule,
                              "VerifyEventLogs",
                              kSection,
                              "There are no monitoring tasks to perform. The Event Log Monitor will close",
                              WarmUpLine::kNone};

// Cuts text to at most limit characters.
std::string Cut(const std::string& text, size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

// Only log types 0, 1, 2 and 5 are handled; LoadEventLogConfig skips an entry of any other type.
bool IsEventLogType(DWORD logType) {
    return logType == 0 || logType == 1 || logType == 2 || logType == 5;
}

void LogError(const char* function, const std::string& text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s", text.c_str());
}

// The common failure steps of MonitorEventLog(open).
int FailMonitoring(MonitoredEventLog& log, EventLogMonitor& monitor, const char* alertFormat,
                   const char* reason) {
    // Shared by each open failure. It raises an alert unless this is the first run, disables the
    // configuration entries for the log with the given reason, and marks the log Failed so the
    // wait loop and processAll pass it by. It returns 0 every time, so callers can return its
    // result.
    const std::string source = log.LogName + " Event Log";
    if (!g_FirstRun) {
        std::string text = alertFormat;
        size_t at = text.find("%s");
        // Only the first "%s" of the alert format is replaced by the log name.
        if (at != std::string::npos) text.replace(at, 2, log.LogName);
        NotifyError(ErrorTypeLog, kAllLevels, 0, "Monitor/Configuration Error", source.c_str(), text.data(),
                    source.c_str(), log.LogName.c_str(), nullptr, 0);
    }
    DisableLogEntriesForFile(kSection, &monitor.disabledEntries, log.LogName.c_str(), reason);
    log.Failed = 1;
    return 0;
}

// Steps 7 and 8 for one record and one group: the filters, then the response and the alert.
bool GroupAccepts(const KeywordGroup& group, const platform::EventRecord& record, const std::string& text) {
    // The filters run in order: exclusion keywords, then the event ID compared as decimal text,
    // then the source, then the type, then the include keywords. For example, an ID of 0x80001001
    // is compared as "4097".
    const DWORD id16 = record.eventId & 0xFFFFu;
    if (MatchKeywords(text.c_str(), 0, group.ExcludeKeywords)) return false;
    if (!group.EventID.empty() && strcasecmp(group.EventID.c_str(), std::to_string(id16).c_str()) != 0)
        return false;
    if (!group.Source.empty() && strcasecmp(group.Source.c_str(), record.source.c_str()) != 0) return false;
    if (group.EventType != 0 && !EventTypeMatches(record.eventType, group.EventType)) return false;
    // A group without keywords never accepts a record, whatever its other filters say.
    if (!group.HasKeywords || !MatchKeywords(text.c_str(), group.And, group.IncludeKeywords)) return false;
    return true;
}

// The group's action runs first. A plain alert is sent only when no response ran. When a response
// is neither none nor finished and g_NotifyRunningActions is set, an alert carrying the response
// notice is sent with final argument 1. A finished response sends no alert here.
void AlertForGroup(const MonitoredEventLog& log, const KeywordGroup& group, const std::string& text) {
    g_Components.traceActivity(kComponent, "s", "Event is configured for alerting");
    const std::string source = log.LogName + " Event Log";
    ResponseNotice notice;
    int result =
        RunSpecifiedActions(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake),
                            group.Name.c_str(), text.c_str(), group.RebootOnFailure, group.Command.c_str(),
                            group.Name.c_str(), source.c_str(), nullptr, &notice);
    if (result == kResponseNone) {
        std::string message = text;
        NotifyError(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake), group.Name.c_str(),
                    source.c_str(), message.data(), source.c_str(), log.LogName.c_str(), group.Name.c_str(),
                    0);
    } else if (result != kResponseFinished && g_NotifyRunningActions != 0 && notice) {
        // A bad_alloc while building the notice text is logged and that alert is dropped; the
        // recent-alerts update below still runs.
        try {
            std::string message = "The following error was detected in the " + group.Name + " (Event Log). " +
                                  notice.get() + text + " ...";
            NotifyError(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake),
                        group.Name.c_str(), source.c_str(), message.data(), source.c_str(),
                        log.LogName.c_str(), group.Name.c_str(), 1);
        } catch (const std::bad_alloc&) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ProcessEventLog", "s", kInsufficientMemory);
        }
    }
    // With web reports on, the alert is added to the recent-alerts list under the group name and
    // the current time.
    if (g_EnableWebReports == 1) {
        const std::string now = FormatTimeNow();
        ManageRecentEventAlerts(kRecentAdd, group.Name.c_str(), 0, now.c_str(), text.c_str());
    }
}

// Steps 4 to 8 for one record.
void HandleRecord(MonitoredEventLog& log, EventLogMonitor& monitor, const platform::EventRecord& record) {
    // The text is built once per record. A record whose source and text were seen recently is
    // dropped before any group sees it. Each accepting group alerts separately, so one record can
    // raise several alerts.
    g_Components.traceActivity(kComponent, "sls", "Event ", static_cast<long>(record.eventId & 0xFFFFu),
                               " has been detected in the Event Log");
    const std::string text = BuildEventRecordText(log.LogName, record);
    if (monitor.duplicates.IsDuplicateEvent(record.source.c_str(), text.c_str())) return;
    for (const KeywordGroup& group : log.Groups)
        if (GroupAccepts(group, record, text)) AlertForGroup(log, group, text);
}

}  // namespace

// ---- duplicates -----------------------------------------------------------------------------------

int DuplicateEventRing::IsDuplicateEvent(const char* source, const char* text) {
    // Source and text are cut to 259 and 255 characters before the ring lookup, so records that
    // differ only beyond those lengths count as duplicates.
    const std::string src = Cut(source ? source : "", 259);
    const std::string txt = Cut(text ? text : "", 255);
    if (!ring_.SeenRecently(src, txt, platform::TickCount())) return 0;
    g_Components.traceActivity(kComponent, "s",
                               "Inbound event already alerted within timeframe - it will be ignored");
    return 1;
}

// ---- configuration --------------------------------------------------------------------------------

int AddEventLogKeywordGroup(MonitoredEventLog& log, int n) {
    return LoadKeywordGroup(n, KeywordGroupKind::kEventLog, log.Groups, kModule, "AddEventLogKeywordGroup");
}

// Entries naming the same log file, compared case-insensitively, share one MonitoredEventLog, and
// each adds its own keyword group to it. Only the LogType of the first such entry is kept. Returns
// 0 when the File value cannot be read or memory runs out, and otherwise the result of adding the
// group.
int AddEventLogConfig(EventLogList& list, int n) {
    const std::string key = LogEntryKeyPath(n);
    char file[kEventLogNameLimit + 1] = "";
    if (kvPXREG_ReadString(key.c_str(), schema::eventlogs::File, file, sizeof file, nullptr) != 0) return 0;
    for (auto& log : list)
        if (strcasecmp(log->LogName.c_str(), file) == 0) return AddEventLogKeywordGroup(*log, n);
    try {
        auto log = std::make_unique<MonitoredEventLog>();
        log->LogName = file;
        kvPXREG_ReadDword(key.c_str(), schema::eventlogs::LogType, &log->LogType, nullptr);
        list.push_back(std::move(log));
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AddEventLogConfig", "s",
                      "Insufficient memory to allocate Event Log configuration");
        WriteConfigStatus(kSection, "PermanentError", 0, nullptr, nullptr, nullptr);
        return 0;
    }
    return AddEventLogKeywordGroup(*list.back(), n);
}

// Scans log entries from 1 until a LogType cannot be read. An entry of another type, or one whose
// Enabled value is not exactly 1, is skipped. The count rises for each accepted entry whatever
// AddEventLogConfig returns.
int LoadEventLogConfig(EventLogList& list) {
    int count = 0;
    for (int n = 1;; ++n) {
        const std::string key = LogEntryKeyPath(n);
        DWORD logType = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::eventlogs::LogType, &logType, nullptr) != 0) break;
        if (!IsEventLogType(logType)) continue;
        DWORD enabled = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0 || enabled != 1)
            continue;
        AddEventLogConfig(list, n);
        ++count;
    }
    return count;
}

void FreeEventLogConfig(EventLogList& list) {
    // Closing never touches the monitor argument, so a local one is enough.
    EventLogMonitor unused;
    for (auto& log : list) {
        if (log->LogHandle.IsOpen()) MonitorEventLog(0, *log, unused);
        for (KeywordGroup& group : log->Groups) {
            FreeKeywords(group.IncludeKeywords);
            FreeKeywords(group.ExcludeKeywords);
        }
    }
    list.clear();
}

// ---- watching and reading ----------------------------------------------------------------------

int MonitorEventLog(int open, MonitoredEventLog& log, EventLogMonitor& monitor) {
    const char* name = log.LogName.c_str();
    if (!open) {
        g_Components.traceActivity(kComponent, "ss", "Closing Event Log ", name);
        bool closed = log.LogHandle.Close();
        // The error code is taken right after Close, before resetting the event can change it.
        uint32_t code = platform::GetLastError();
        log.ChangeEvent.reset();
        if (!closed) {
            LogError("MonitorEventLog",
                     "The event log " + log.LogName +
                         " could not be closed. Please check the name matches an available "
                         "event log and contact your System Administrator. Error: " +
                         std::to_string(code));
            return 0;
        }
        return 1;
    }

    g_Components.traceActivity(kComponent, "sss", "Initialising monitoring for the ", name, " Event Log");
    if (!log.LogHandle.Open(log.LogName)) {
        LogError("MonitorEventLog", "The event log " + log.LogName +
                                        " could not be accessed. Please check the name matches an available "
                                        "event log and contact your System Administrator. Error: " +
                                        std::to_string(platform::GetLastError()));
        return FailMonitoring(log, monitor,
                              "Please investigate - the event log %s cannot be monitored because it does not "
                              "exist on this host. Please report this error to the System Administrator",
                              "Event log file does not exist on this server");
    }
    g_Components.traceActivity(kComponent, "s", "Locating current position");
    // Mode 1 reads through to the end without handling any record, so the log is watched from its
    // current end and older records never alert.
    ProcessEventLog(1, log, monitor);
    // A clear met while locating the end has reopened the log already (or failed and reported it).
    if (log.Failed || !log.LogHandle.IsOpen()) return 0;

    std::unique_ptr<platform::Event> event;
    try {
        event = std::make_unique<platform::Event>(platform::Event::kManualReset, false);
    } catch (const std::bad_alloc&) {
        LogError("MonitorEventLog", "The event log " + log.LogName +
                                        " could not be monitored because the event could not be created. "
                                        "Please check the name matches an available event log and contact "
                                        "your System Administrator. Error: " +
                                        std::to_string(platform::kErrorNotEnoughMemory));
        // The handle is closed so that a Failed log holds no open handle.
        log.LogHandle.Close();
        return FailMonitoring(
            log, monitor,
            "Please investigate - the event log %s cannot be monitored because the requested "
            "notification event could not be created on this host. Please report this "
            "error to the System Administrator",
            "Auto-notification event could not be created for this Event log file");
    }
    // The handle moves to the new event before the old one goes.
    if (!log.LogHandle.NotifyChange(*event)) {
        LogError("MonitorEventLog", "The event log " + log.LogName +
                                        " could not be monitored. Please check the name matches an available "
                                        "event log and contact your System Administrator. Error: " +
                                        std::to_string(platform::GetLastError()));
        log.LogHandle.Close();
        log.ChangeEvent.reset();
        return FailMonitoring(
            log, monitor,
            "Please investigate - the event log %s cannot be monitored because the requested "
            "notification could not be set on this host. Please report this error to the "
            "System Administrator",
            "Auto-notification event could not be registered for this Event log file");
    }
    // The new event replaces any previous one only after NotifyChange has succeeded.
    log.ChangeEvent = std::move(event);
    return 1;
}

// Reads records block by block until the end of the log. Returns 1 at the end of the log or on a
// read error. Returns 0 when the stop event is set or memory runs out, and processAll then stops
// reading further logs. Only mode 2 hands records to HandleRecord; other modes just skip ahead.
int ProcessEventLog(int mode, MonitoredEventLog& log, EventLogMonitor& monitor) {
    size_t bufferSize = kEventLogReadBufferSize;
    std::vector<platform::EventRecord> block;
    for (;;) {
        uint32_t needed = 0;
        if (!log.LogHandle.ReadSequential(bufferSize, block, &needed)) {
            uint32_t code = platform::GetLastError();
            // A buffer that is too small is grown to the size the read reported, and the same read
            // is retried. A reported size that is not larger falls through to the error handling
            // below.
            if (code == platform::kErrorInsufficientBuffer && needed > bufferSize) {
                bufferSize = needed;
                continue;
            }
            if (code == platform::kErrorEventlogFileChanged) {
                g_Components.traceActivity(kComponent, "sss", "The Event Log ", log.LogName.c_str(),
                                           " has been changed and is being reset");
                kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "ProcessEventLog", "sss", "The ",
                              log.LogName.c_str(), " Event Log has been changed and is being reset");
                MonitorEventLog(0, log, monitor);
                // The reopened log stands at its new end; a log that cannot be reopened is Failed.
                if (!MonitorEventLog(1, log, monitor)) return 1;
                continue;
            }
            if (code != platform::kErrorHandleEof && code != log.ReadError) {
                // Not the end of the log: said once, and the next pass reads from the same record again.
                kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "ProcessEventLog", "sssl", "Warning: The ",
                              log.LogName.c_str(),
                              " Event Log could not be read; it is read again at the next change or poll. "
                              "Error: ",
                              static_cast<long>(code));
            }
            // ReadError remembers the last code that was not end of file. A repeating error is
            // therefore logged once, until a read succeeds or a different code appears.
            log.ReadError = code == platform::kErrorHandleEof ? 0 : code;
            return 1;
        }
        log.ReadError = 0;
        // The stop event is tested after each successful block, so reading a long log ends soon
        // after shutdown begins.
        if (g_StopEvent.IsSet()) {
            kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "ProcessEventLog", "s", kMonitorShutdown);
            return 0;
        }
        if (mode != 2) continue;
        for (const platform::EventRecord& record : block) {
            try {
                // A bad_alloc while handling a record ends this pass with 0.
                HandleRecord(log, monitor, record);
            } catch (const std::bad_alloc&) {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ProcessEventLog", "s",
                              "Insufficient memory whilst allocating event log block");
                return 0;
            }
        }
    }
}

// ---- the thread ----------------------------------------------------------------------------------

namespace {

// Loads the configuration and opens every log; a log that fails to open only draws a warning and
// stays Failed. It then waits on the stop event and each log's change event, reading the log that
// signalled, or every log on timeout, until the stop event is set. Finally it frees the
// configuration and, with web reports on, the recent-alerts list.
void RunMonitor() {
    ParkMonitorThread();
    g_Components.traceActivity(kComponent, "s", kRetrievingConfiguration);
    EventLogMonitor monitor;
    int loaded = LoadEventLogConfig(monitor.logs);
    // The number of accepted entries is published for other parts of the service.
    g_EventLogEntriesLoaded = loaded;
    if (loaded == 0) {
        EndWithNoConfiguration(kProfile);
        return;
    }
    for (auto& log : monitor.logs) {
        if (!MonitorEventLog(1, *log, monitor))
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "VerifyEventLogs", "ss",
                          "Warning: Unable to monitor the Windows Event Log: ", log->LogName.c_str());
    }
    DWORD interval = 0;
    using schema::eventlogs::EventLogPollInterval;
    // The clamp keeps the schema's range: the longest interval the service keeps.
    if (kvPXREG_ReadDword(kCurrentVersionKey, EventLogPollInterval, &interval, nullptr) != 0 || interval < 1)
        interval = kDefaultEventLogPollInterval;
    interval = ClampSetting(kModule, "VerifyEventLogs", EventLogPollInterval, interval);
    // The seconds are widened to 64 bits before being multiplied into milliseconds.
    const uint64_t waitMs = uint64_t(interval) * 1000;

    std::vector<platform::Waitable*> waits;
    std::vector<MonitoredEventLog*> watched;
    bool waitFailureLogged = false;
    auto processAll = [&] {
        for (auto& log : monitor.logs)
            if (!log->Failed && !ProcessEventLog(2, *log, monitor)) return;
    };
    for (;;) {
        // Refilled every time: a log may have been reopened with a new event, or have failed.
        waits.assign(1, &g_StopEvent);
        watched.clear();
        for (auto& log : monitor.logs) {
            if (log->Failed || !log->ChangeEvent) continue;
            waits.push_back(log->ChangeEvent.get());
            watched.push_back(log.get());
        }
        uint32_t result = platform::WaitForAny(std::span<platform::Waitable* const>(waits), waitMs);
        // Index 0 is always the stop event; an index i above 0 maps to watched[i - 1].
        if (result == platform::kWaitObject0) break;
        if (result == platform::kWaitTimeout) {
            processAll();
        } else if (result != platform::kWaitFailed && result < waits.size()) {
            MonitoredEventLog* log = watched[result - 1];
            // Reset before reading, so that a change made during the read wakes the next wait.
            log->ChangeEvent->Reset();
            ProcessEventLog(2, *log, monitor);
        } else {
            // Too many logs for one wait, for example: wait on the stop event alone and read every log, so
            // that the loop neither spins nor stops reading.
            if (!waitFailureLogged) {
                kvPXLog_Write(
                    KVPXLOG_ERROR, 0, 0, kModule, "VerifyEventLogs", "sl",
                    "The wait for the event logs failed; they are read at every poll interval. Error: ",
                    static_cast<long>(platform::GetLastError()));
                waitFailureLogged = true;
            }
            if (g_StopEvent.Wait(waitMs) == platform::kWaitObject0) break;
            processAll();
        }
    }
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "VerifyEventLogs", "s", kMonitorShutdown);
    // Open logs are closed before their configuration is freed.
    FreeEventLogConfig(monitor.logs);
    if (g_EnableWebReports == 1) ManageRecentEventAlerts(kRecentFreeAll, nullptr, 0, nullptr, nullptr);
}

}  // namespace

DWORD VerifyEventLogs(void* arg) {
    // With an argument, the call only writes the event-log section of the status page and returns,
    // without starting the monitor.
    if (arg) {
        auto* request = static_cast<ReportRequest*>(arg);
        if (request->output) WriteEventLogSection(*request->output);
        return 0;
    }
    RunMonitor();
    return 0;
}
