// The log-file monitor thread: configuration, reading the files as they grow, and the alerts.
#include "service/monitors/logfile_monitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/automatic_actions.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/monitors/dated_file_name.h"
#include "service/monitors/monitor_start.h"

namespace {

constexpr const char* kModule = "kvPXLogFile";
constexpr const char* kSection = "LogFiles";
constexpr int kComponent = kActivityLogFileMonitor;
constexpr size_t kDuplicateTextLimit = 255;

const MonitorProfile kProfile{kComponent,
                              kModule,
                              "VerifyLogFiles",
                              kSection,
                              "There are no monitoring tasks to perform. The Log File Monitor will close",
                              WarmUpLine::kNone};

std::string Cut(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() > limit) s.resize(limit);
    return s;
}

bool IsLogFileType(DWORD logType) {
    return logType == 3 || logType == 4 || logType == 6 || logType == 7;
}

void Log(int level, const char* function, const std::string& text) {
    kvPXLog_Write(level, 0, 0, kModule, function, "s", text.c_str());
}

void Trace(const std::string& text) {
    g_Components.traceActivity(kComponent, "s", text.c_str());
}

uint64_t OpenFileSize(FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

// Step 5.4 for one group that accepted the record: the response, then the alert it calls for.
void AlertForGroup(const MonitoredLogFile& file, const KeywordGroup& group, const std::string& record) {
    Trace("Entry is configured for alerting");
    const std::string source = "Log File " + file.FileName;
    ResponseNotice notice;
    int result =
        RunSpecifiedActions(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake),
                            group.Name.c_str(), record.c_str(), group.RebootOnFailure, group.Command.c_str(),
                            group.Name.c_str(), source.c_str(), nullptr, &notice);
    if (result == kResponseNone) {
        std::string message = record;
        NotifyError(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake), group.Name.c_str(),
                    source.c_str(), message.data(), source.c_str(), file.FileName.c_str(), group.Name.c_str(),
                    0);
    } else if (result != kResponseFinished && g_NotifyRunningActions != 0 && notice) {
        try {
            std::string message = "The following error was detected in the " + group.Name + " (Log File). " +
                                  notice.get() + ". " + record + " ...";
            NotifyError(ErrorTypeLog, group.AlertLevel, static_cast<int>(group.ActionToTake),
                        group.Name.c_str(), source.c_str(), message.data(), source.c_str(),
                        file.FileName.c_str(), group.Name.c_str(), 1);
        } catch (const std::bad_alloc&) {
            Log(KVPXLOG_ERROR, "CheckLatestLogFileMessages", kInsufficientMemory);
        }
    }
    if (g_EnableWebReports == 1) ManageLatestLogRecords(kLatestAdd, group.Name.c_str(), 0, record.c_str());
}

// Step 5 for one complete record.
void HandleRecord(MonitoredLogFile& file, LogFileMonitor& monitor, const std::string& record) {
    Trace("Entry found in log file " + file.FileName);
    for (const KeywordGroup& group : file.Groups) {
        if (!group.HasKeywords || !MatchKeywords(record.c_str(), group.And, group.IncludeKeywords)) continue;
        // Stores the record too: a later group of the same file sees it as a duplicate.
        if (monitor.duplicates.IsRecentDuplicateEntry(file.FileName.c_str(), record.c_str())) continue;
        if (MatchKeywords(record.c_str(), 0, group.ExcludeKeywords)) continue;
        AlertForGroup(file, group, record);
    }
}

}  // namespace

// ---- duplicates -----------------------------------------------------------------------------------

int LogRecordDuplicateRing::IsRecentDuplicateEntry(const char* fileName, const char* text) {
    const std::string name = Cut(fileName, kLogFileNameLimit);
    const std::string txt = Cut(text, kDuplicateTextLimit);
    if (!ring_.SeenRecently(name, txt, platform::TickCount())) return 0;
    Trace("Inbound text already alerted within timeframe - it will be ignored");
    return 1;
}

// ---- configuration --------------------------------------------------------------------------------

int AddLogFileKeywordGroup(MonitoredLogFile& file, int n) {
    return LoadKeywordGroup(n, KeywordGroupKind::kLogFile, file.Groups, kModule, "AddLogFileKeywordGroup");
}

int AddLogFileConfig(LogFileList& list, int n, int* anyDated) {
    const std::string key = LogEntryKeyPath(n);
    char value[kLogFileNameLimit + 1] = "";
    if (kvPXREG_ReadString(key.c_str(), schema::eventlogs::File, value, sizeof value, nullptr) != 0) return 0;
    std::string pattern = value;
    // A quoted name loses its first and last character, whatever the last one is.
    if (!pattern.empty() && pattern[0] == '"') {
        pattern.erase(0, 1);
        if (!pattern.empty()) pattern.pop_back();
    }
    pattern = ExpandEnvironmentText(pattern, kLogFileNameLimit);
    for (auto& file : list)
        if (platform::EqualsNoCase(file->FilePattern, pattern)) return AddLogFileKeywordGroup(*file, n);
    try {
        auto file = std::make_unique<MonitoredLogFile>();
        kvPXREG_ReadDword(key.c_str(), schema::eventlogs::LogType, &file->LogType, nullptr);
        file->FilePattern = pattern;
        char name[kLogFileNameLimit + 1] = "";
        file->Dated = ExpandDatedFileName(pattern.c_str(), name, sizeof name);
        file->FileName = name;
        if (file->Dated && anyDated) *anyDated = 1;
        list.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        Log(KVPXLOG_ERROR, "AddLogFileConfig", "Insufficient memory to allocate Event Log configuration");
        WriteConfigStatus(kSection, "PermanentError", 0, nullptr, nullptr, nullptr);
        return 0;
    }
    return AddLogFileKeywordGroup(*list.back(), n);
}

int LoadLogFileConfig(LogFileList& list, int* anyDated) {
    int count = 0;
    if (anyDated) *anyDated = 0;
    for (int n = 1;; ++n) {
        const std::string key = LogEntryKeyPath(n);
        DWORD logType = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::eventlogs::LogType, &logType, nullptr) != 0) break;
        if (!IsLogFileType(logType)) continue;
        DWORD enabled = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0 || enabled != 1)
            continue;
        AddLogFileConfig(list, n, anyDated);
        ++count;
    }
    return count;
}

void FreeLogFileConfig(LogFileList& list) {
    for (auto& file : list) {
        for (KeywordGroup& group : file->Groups) {
            FreeKeywords(group.IncludeKeywords);
            FreeKeywords(group.ExcludeKeywords);
        }
    }
    list.clear();
}

// ---- reading ----------------------------------------------------------------------------------------

int IsNonBlankLine(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n') return 1;
    return 0;
}

int ReadNextLogRecord(std::string& chunk, FILE* file, int64_t* position) {
    chunk.clear();
    while (chunk.size() < kLogChunkLimit) {
        int c = std::getc(file);
        if (c == EOF) break;
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n') {
                chunk += '\n';
                break;
            }
            if (next != EOF) std::ungetc(next, file);
        }
        chunk += char(c);
        if (c == '\n') break;
    }
    if (chunk.empty()) return 0;
    if (position) *position = ::ftello(file);
    return 1;
}

int64_t GetEndOfLastRecord(FILE* file) {
    std::string chunk;
    int64_t position = 0;
    int64_t end = -1;
    while (ReadNextLogRecord(chunk, file, &position))
        if (IsNonBlankLine(chunk)) end = position;
    if (end < 0) end = ::ftello(file);
    return end < 0 ? 0 : end;
}

int HasLogFileShrunk(MonitoredLogFile& file, FILE* open) {
    const uint64_t size = OpenFileSize(open);
    const int shrunk = size < file.LastSize ? 1 : 0;
    file.LastSize = size;
    return shrunk;
}

namespace {

// Up to length bytes of the open file from offset, without moving its stream.
std::string ReadAt(FILE* f, int64_t offset, size_t length) {
    std::string bytes(length, '\0');
    size_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(::fileno(f), bytes.data() + got, length - got, off_t(offset + int64_t(got)));
        if (n <= 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

// Remembers which file the open one is, as read up to Position.
void RememberFile(MonitoredLogFile& file, FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) {
        file.Seen = LogFileIdentity{};
        return;
    }
    file.Seen.known = true;
    file.Seen.device = uint64_t(st.st_dev);
    file.Seen.inode = uint64_t(st.st_ino);
    const uint64_t size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    file.Seen.head = ReadAt(f, 0, size_t(std::min<uint64_t>(size, kLogIdentityBytes)));
    const int64_t markLength = std::min<int64_t>(file.Position, int64_t(kLogIdentityBytes));
    file.Seen.mark = ReadAt(f, file.Position - markLength, size_t(markLength));
}

// Whether the open file is still the one read last under its name (a file not seen before is).
bool IsSameFile(const MonitoredLogFile& file, FILE* f) {
    if (!file.Seen.known) return true;
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return true;
    if (uint64_t(st.st_dev) != file.Seen.device || uint64_t(st.st_ino) != file.Seen.inode) return false;
    if (ReadAt(f, 0, file.Seen.head.size()) != file.Seen.head) return false;
    const int64_t markStart = file.Position - int64_t(file.Seen.mark.size());
    return ReadAt(f, markStart, file.Seen.mark.size()) == file.Seen.mark;
}

void ForgetHeldTail(MonitoredLogFile& file) {
    file.Held = HeldLogTail{};
}

}  // namespace

int InitialiseLogFileScan(int open, MonitoredLogFile& file) {
    if (!open) return 1;
    ForgetHeldTail(file);
    file.Seen = LogFileIdentity{};
    platform::UniqueFile handle(platform::OpenNative(file.FileName, "rb"));
    if (!handle) {
        file.Position = 0;
        file.LastSize = 0;
        return 1;
    }
    FILE* f = handle.get();
    file.Position = GetEndOfLastRecord(f);
    // The size belongs to the position: a new day's file is then never taken for a shrunk one.
    file.LastSize = OpenFileSize(f);
    // A last line that has no line feed yet may be in the middle of being written: held from its start,
    // so that its whole line is one record when it ends.
    if (file.Position > 0 && uint64_t(file.Position) == file.LastSize &&
        ReadAt(f, file.Position - 1, 1) != "\n") {
        const int64_t from = std::max<int64_t>(0, file.Position - int64_t(kLogRecordLimit));
        const std::string before = ReadAt(f, from, size_t(file.Position - from));
        const size_t lineFeed = before.rfind('\n');
        if (lineFeed != std::string::npos || from == 0) {
            const int64_t lineStart = lineFeed == std::string::npos ? 0 : from + int64_t(lineFeed) + 1;
            file.Held.text = before.substr(size_t(lineStart - from));
            file.Held.fileSize = file.LastSize;
            file.Held.sinceTick = platform::TickCount();
            file.Held.fromBefore = 1;
            file.Position = lineStart;
        }
    }
    RememberFile(file, f);
    return 1;
}

namespace {

// Step 3 on: reads the records from Position to the end of the open file.
int ReadAppendedRecords(MonitoredLogFile& file, LogFileMonitor& monitor, FILE* f, int lastRead) {
    constexpr const char* kFunction = "CheckLatestLogFileMessages";
    std::string record;
    std::string chunk;
    size_t bufferSize = 0;  // the record's characters plus 5 per chunk
    int64_t after = 0;
    for (;;) {
        if (g_StopEvent.IsSet()) {
            Log(KVPXLOG_INFORMATION, kFunction, kMonitorShutdown);
            return 0;
        }
        // The end of the file inside a line: the writer may not have written the rest of it yet.
        bool unterminated = false;
        if (!ReadNextLogRecord(chunk, f, &after)) {
            if (record.empty()) {
                ForgetHeldTail(file);
                return 1;
            }
            unterminated = true;  // full chunks so far, and no line feed after them
        } else {
            const bool ended = chunk.back() == '\n';
            if (record.empty() && !IsNonBlankLine(chunk)) {
                if (!ended && chunk.size() < kLogChunkLimit) return 1;  // its line may still go on
                file.Position = after;                                  // blank lines are never records
                continue;
            }
            try {
                record += chunk;
            } catch (const std::bad_alloc&) {
                Log(KVPXLOG_ERROR, kFunction,
                    (bufferSize == 0 ? "Insufficient memory to read log file "
                                     : "Insufficient memory whilst reallocating storage to read log file ") +
                        file.FileName);
                return 1;
            }
            bufferSize += chunk.size() + 5;
            if (bufferSize > kLogRecordLimit) {
                Log(KVPXLOG_WARNING, kFunction,
                    "Warning: The log record exceeds the maximum permitted limit in the file " +
                        file.FileName + ". Continuing from the end of file");
                file.Position = GetEndOfLastRecord(f);
                ForgetHeldTail(file);
                return 1;
            }
            if (!ended) {
                // A full chunk is continued by the next; a short one without a line feed ends the file.
                if (chunk.size() == kLogChunkLimit) continue;
                unterminated = true;
            }
        }
        int fromBefore = 0;
        if (unterminated) {
            // The rule for a line that has no line feed yet: held (Position stays before it) until the
            // line feed comes. As it stands it is taken only when this is the file's last read, or when
            // it has not changed for kHeldTailQuietMs and over kHeldTailQuietPolls polls: a writer that
            // flushes part of a line writes the rest within moments, not a minute later.
            HeldLogTail& held = file.Held;
            const DWORD now = platform::TickCount();
            if (held.text != record || held.fileSize != file.LastSize) {
                held.text = record;
                held.fileSize = file.LastSize;
                held.sinceTick = now;
                held.quietPolls = 0;  // fromBefore stays: the line still starts at Position
                if (!lastRead) return 1;
            } else if (!lastRead) {
                ++held.quietPolls;
                if (held.quietPolls < kHeldTailQuietPolls || DWORD(now - held.sinceTick) < kHeldTailQuietMs)
                    return 1;
            }
            fromBefore = held.fromBefore;
        }
        ForgetHeldTail(file);
        file.Position = after;
        // A line that was in the file before it was watched, and never ended, is not reported.
        if (!fromBefore) HandleRecord(file, monitor, record);
        record.clear();
        bufferSize = 0;
        if (unterminated) return 1;
    }
}

}  // namespace

int CheckLatestLogFileMessages(MonitoredLogFile& file, LogFileMonitor& monitor, int lastRead) {
    constexpr const char* kFunction = "CheckLatestLogFileMessages";
    platform::UniqueFile handle(platform::OpenNative(file.FileName, "rb"));
    if (!handle) return 0;  // tried again at the next poll
    FILE* f = handle.get();

    // Another file under the name (renamed, replaced, copied over or truncated): read from its start.
    const bool shrunk = HasLogFileShrunk(file, f) != 0;
    if (shrunk || !IsSameFile(file, f)) {
        Trace("The Log File " + file.FileName + " has been changed. Repositioning scan");
        Log(KVPXLOG_WARNING, kFunction,
            "Warning: The log file " + file.FileName +
                " has been reset. Monitoring will continue from the new location");
        // The old file's last line never got its line feed: it is a record as it stands.
        if (!file.Held.text.empty() && !file.Held.fromBefore) HandleRecord(file, monitor, file.Held.text);
        ForgetHeldTail(file);
        file.Position = 0;
    }
    if (::fseeko(f, file.Position, SEEK_SET) != 0) {
        Log(KVPXLOG_WARNING, kFunction,
            "Warning: The log file " + file.FileName +
                " has been reset. Monitoring will continue from the new location");
        ::fseeko(f, 0, SEEK_SET);
        file.Position = GetEndOfLastRecord(f);
        ForgetHeldTail(file);
        RememberFile(file, f);
        return 1;
    }
    const int answer = ReadAppendedRecords(file, monitor, f, lastRead);
    RememberFile(file, f);
    return answer;
}

// ---- the loop and the thread ------------------------------------------------------------------------

DWORD ReadLogFilePollInterval() {
    DWORD interval = 0;
    using schema::logfiles::LogFilePollInterval;
    if (kvPXREG_ReadDword(kCurrentVersionKey, LogFilePollInterval, &interval, nullptr) != 0 || interval == 0)
        interval = kDefaultLogFilePollInterval;
    return ClampSetting(kModule, "VerifyLogFiles", LogFilePollInterval, interval);
}

DWORD GetLogFilePollDelay(DWORD interval, int anyDated, int* atMidnight) {
    if (atMidnight) *atMidnight = 0;
    if (!anyDated) return interval;
    const int64_t nowMs = platform::NowUtcMillis();
    // Counted from the whole second of now, so that the wait ends at midnight or just after it.
    const int64_t nowSeconds = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    const platform::LocalTime today = platform::ToLocal(nowMs);
    const int64_t midnightSeconds =
        platform::FromLocal(today.year, today.month, today.day, 23, 59, 59) / 1000 + 1;
    const int64_t toMidnight = midnightSeconds - nowSeconds;
    if (toMidnight > int64_t(interval)) return interval;
    if (atMidnight) *atMidnight = 1;
    return toMidnight > 0 ? DWORD(toMidnight) : 1;
}

void RunLogFileLoop(LogFileMonitor& monitor, DWORD interval, const std::function<bool(DWORD seconds)>& wait) {
    for (;;) {
        int atMidnight = 0;
        const DWORD delay = GetLogFilePollDelay(interval, monitor.anyDated, &atMidnight);
        if (wait(delay)) break;
        bool stopping = false;
        for (auto& file : monitor.files) {
            CheckLatestLogFileMessages(*file, monitor, atMidnight && file->Dated);
            if (g_StopEvent.IsSet()) {
                stopping = true;
                break;
            }
            // The old day's file has just been read to its end; from now on the new day's is watched.
            if (atMidnight && file->Dated) {
                char name[kLogFileNameLimit + 1] = "";
                ExpandDatedFileName(file->FilePattern.c_str(), name, sizeof name);
                file->FileName = name;
                InitialiseLogFileScan(1, *file);
            }
        }
        if (stopping) break;
    }
    Log(KVPXLOG_INFORMATION, "VerifyLogFiles", kMonitorShutdown);
}

namespace {

void RunMonitor() {
    OdbcInstallerLibrary library;
    ParkMonitorThread();
    Trace(kRetrievingConfiguration);
    LogFileMonitor monitor;
    const int loaded = LoadLogFileConfig(monitor.files, &monitor.anyDated);
    g_LogFileEntriesLoaded = loaded;
    if (loaded == 0) {
        EndWithNoConfiguration(kProfile);
        return;
    }
    if (!WaitForMonitoringStart(kProfile)) {
        FreeLogFileConfig(monitor.files);
        return;
    }
    // Records already in a file are never reported.
    for (auto& file : monitor.files) InitialiseLogFileScan(1, *file);
    const DWORD interval = ReadLogFilePollInterval();
    RunLogFileLoop(monitor, interval, [](DWORD seconds) {
        return g_StopEvent.Wait(uint64_t(seconds) * 1000) == platform::kWaitObject0;
    });
    FreeLogFileConfig(monitor.files);
    if (g_EnableWebReports == 1) ManageLatestLogRecords(kLatestFreeAll, nullptr, 0, nullptr);
}

}  // namespace

DWORD VerifyLogFiles(void* arg) {
    if (arg) {
        auto* request = static_cast<ReportRequest*>(arg);
        if (request->output) WriteLogFileSection(*request->output);
        return 0;
    }
    RunMonitor();
    return 0;
}
