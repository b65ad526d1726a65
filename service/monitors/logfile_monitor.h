// The log-file monitor: the monitor thread that watches text log files named by the log-file entries of
// CV\LOGS (LogType 3 text log file, 4 memory-mapped log file, 6 and 7; all read as text). Each file is
// watched from the end of its last complete record; every poll reads what was appended since, splits it
// into records (one line each, assembled from chunks of at most 498 characters), tests each record
// against the keyword groups of its file and, for every group that accepts it, runs the group's automatic
// response and raises an alert (ErrorType 4). There is no recheck: every matching record is one alert.
//
// File names may hold environment variables and date placeholders (dated_file_name.h); a dated name is
// expanded again at midnight, and the poll wait is shortened so that the thread wakes at midnight, after
// which the day's old file has been read to its end and the new day's file is watched.
//
// Log lines carry the module kvPXLogFile; activity lines use component 3 (Log File Monitor).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "service/core/state.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/recent_records.h"

// The thread procedure (monitor_contract.h): with NULL the monitor thread, with a ReportRequest the
// writer of the log-file section of the status page (the page holds g_RecentRecordsLock meanwhile).
DWORD VerifyLogFiles(void* arg);

// ---- limits -----------------------------------------------------------------------------------------

// The longest file name and pattern kept (the File value is read with room for 259 characters).
inline constexpr size_t kLogFileNameLimit = schema::eventlogs::File.max;
// LogFilePollInterval when it is missing or not above 0, in seconds.
inline constexpr DWORD kDefaultLogFilePollInterval = schema::logfiles::LogFilePollInterval.defaultNumber;
// Records are read in chunks of at most this many characters (a buffer of 499 with its terminator).
inline constexpr size_t kLogChunkLimit = 498;
// A record whose buffer (its characters plus 5 per chunk) grows beyond this is dropped.
inline constexpr size_t kLogRecordLimit = 30000;

// ---- configuration ----------------------------------------------------------------------------------

// How many bytes of a file's start, and of the text just before the read position, tell one file from
// another that took its name.
inline constexpr size_t kLogIdentityBytes = 256;

// What the monitor knows of the file it read last under a name: the device and inode it was, its first
// bytes, and the bytes just before Position. A file under that name that differs in any of them (or is
// smaller than before) is another file, and is read from its start.
struct LogFileIdentity {
    bool known = false;  // false until the file has been opened once
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string head;  // the first bytes (up to kLogIdentityBytes), as far as the file had them
    std::string mark;  // the bytes (up to kLogIdentityBytes) that end at Position
};

// An unterminated last line, held back until its line feed comes (see CheckLatestLogFileMessages).
struct HeldLogTail {
    std::string text;       // the line so far, as read; empty when nothing is held
    uint64_t fileSize = 0;  // the file's size when the text last changed
    DWORD sinceTick = 0;    // the tick count when the text last changed
    int quietPolls = 0;     // polls since then that found it unchanged
    int fromBefore = 0;     // 1: it was in the file before the file was watched (reported only if it ends)
};

// One watched file.
struct MonitoredLogFile {
    std::vector<KeywordGroup> Groups;  // one per loaded entry that names this file, in entry order
    uint64_t LastSize = 0;             // the size seen at the previous poll
    int Dated = 0;                     // 1 when FilePattern holds date placeholders
    int64_t Position = 0;              // the offset just after the last complete record read
    HeldLogTail Held;                  // the unterminated last line after Position, if any
    LogFileIdentity Seen;              // the file read last under FileName
    DWORD LogType = 0;                 // of the first entry
    std::string FileName;              // the current name (placeholders expanded for today)
    std::string FilePattern;           // File without enclosing quotes, environment variables expanded
};

// A held unterminated line is taken as a record as it stands once it has stayed unchanged for this long
// and for this many polls.
inline constexpr DWORD kHeldTailQuietMs = 60000;
inline constexpr int kHeldTailQuietPolls = 3;
using LogFileList = std::vector<std::unique_ptr<MonitoredLogFile>>;

// The last 10 alerted-or-tested records, by which the same text of the same file seen again within 5
// seconds is ignored. Used by the monitor thread only.
class LogRecordDuplicateRing {
  public:
    static constexpr int kSlots = RecentRecordRing::kSlots;
    static constexpr DWORD kWindowMs = RecentRecordRing::kWindowMs;
    // 1 when the same text of the same file (the name at most 259 characters, the text at most 255, each
    // compared as a prefix of the new one, letter case significant) was seen less than 5000 ms ago;
    // otherwise it takes the next slot and the answer is 0.
    int IsRecentDuplicateEntry(const char* fileName, const char* text);

  private:
    RecentRecordRing ring_;
};

// What the monitor thread owns while it runs.
struct LogFileMonitor {
    LogFileList files;
    int anyDated = 0;  // 1 when some file is Dated
    LogRecordDuplicateRing duplicates;
};

// Reads the log-file entries of CV\LOGS (n = 1, 2, ... until the first without LogType); answers the
// number of enabled entries found (an entry counts also when adding it failed) and sets *anyDated.
int LoadLogFileConfig(LogFileList& list, int* anyDated);
// Adds entry n to the file its File names (a pattern named again, in any letter case, gets one more
// group); *anyDated becomes 1 when a new file is Dated. 1, or 0 when the entry was skipped or failed.
int AddLogFileConfig(LogFileList& list, int n, int* anyDated);
// Appends the keyword group of entry n to the file (section "LogFiles").
int AddLogFileKeywordGroup(MonitoredLogFile& file, int n);
// Frees the groups and files.
void FreeLogFileConfig(LogFileList& list);

// ---- reading --------------------------------------------------------------------------------------

// open 1: Position := the end of the file's last non-blank line (0 when it cannot be opened), and
// LastSize := its size (0 then); the file's identity is remembered. A last line without its line feed
// (a writer in the middle of it) is held from its start: reported whole if its line ends, never
// otherwise. open 0: nothing. Answers 1.
int InitialiseLogFileScan(int open, MonitoredLogFile& file);

// LogFilePollInterval, read once by the thread: missing or 0 gives 10.
DWORD ReadLogFilePollInterval();
// The seconds to wait before the next poll: the interval, or, when some file is Dated and the next local
// midnight comes sooner (or as soon), the whole seconds until midnight with *atMidnight 1. The wait that
// follows ends at midnight or just after it, never before.
DWORD GetLogFilePollDelay(DWORD interval, int anyDated, int* atMidnight);

// Reads the records appended to the file since Position and alerts them. A file under FileName that is
// not the one read last (another device or inode, other first bytes or other bytes before Position, or
// smaller than before: renamed, replaced, copied over or truncated) is read from its start, with the
// reset warning.
//
// A last line without its line feed (a writer that flushes in the middle of a line) is held back,
// Position before it, until its line feed arrives, and is then one record, whole. It is taken as a record
// as it stands only when the file is replaced or truncated (the held text is the old file's last line),
// on the last read of a file (lastRead 1, the old day's file at midnight), or when it has stayed
// unchanged for kHeldTailQuietMs and kHeldTailQuietPolls polls. 0 when the file cannot be opened or the
// service is stopping; 1 otherwise.
int CheckLatestLogFileMessages(MonitoredLogFile& file, LogFileMonitor& monitor, int lastRead = 0);

// The next chunk of the open file: at most 498 characters, ending after a line feed when one comes first
// (a carriage return before it is dropped, as reading in text mode does); *position is set to the file
// offset after it. Blank chunks are answered too (the caller skips them). 0 at the end of the file.
int ReadNextLogRecord(std::string& chunk, FILE* file, int64_t* position);
// 1 when the text holds a character other than blank, carriage return and line feed.
int IsNonBlankLine(const std::string& text);
// Reads the open file from its current position to its end: the offset after the last non-blank chunk,
// or the end of the file when every chunk is blank.
int64_t GetEndOfLastRecord(FILE* file);
// 1 when the open file is now smaller than LastSize; stores its size in LastSize (0 when unknown).
int HasLogFileShrunk(MonitoredLogFile& file, FILE* open);

// The loop of the thread: waits GetLogFilePollDelay seconds through wait (which answers true when the
// stop event ended the wait), reads every file, and switches dated names after a wait that ended at
// midnight. Returns when the service stops; the caller frees the configuration.
void RunLogFileLoop(LogFileMonitor& monitor, DWORD interval, const std::function<bool(DWORD seconds)>& wait);

// ---- status page ------------------------------------------------------------------------------------

inline constexpr size_t kLatestLogNameLimit = 255;

// Operations on g_LatestLogRecords, each under g_RecentRecordsLock:
//   1 add name and record text at the top (the oldest of 15 falls off);
//   2 get slot index (0 to 14) into *slot: the slot itself, valid while the caller holds the lock;
//     0 when the slot is empty or out of range;
//   3 free all.
inline constexpr int kLatestAdd = 1;
inline constexpr int kLatestGet = 2;
inline constexpr int kLatestFreeAll = 3;
int ManageLatestLogRecords(int operation, const char* name, int index, const char* text,
                           const RecentRecord** slot = nullptr);

// One row of the section: kind 1 the not-monitored row, 5 the nothing-logged row, any other kind a data
// row (name and text, HTML-escaped).
inline constexpr int kLogRowNotMonitored = 1;
inline constexpr int kLogRowNothingLogged = 5;
void WriteLatestLogRecordRow(std::ostream& out, int kind, const char* name, const char* text);

// The log-file section of the status page.
void WriteLogFileSection(std::ostream& out);
