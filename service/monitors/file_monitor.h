// The file monitor thread (slot 13): the file and directory checks of CV\Files, each on its own schedule,
// measuring sizes, counts, ages, and new, changed and deleted files and directories, responding and
// alerting ("File Error", ErrorType 2); and the file section of the status page.
//
// Only the monitor thread changes the check records. The status page reads them on a web worker thread:
// every change of a field that the page reads (Status, LastChecked, LastValue, AffectedNames) and the
// freeing of the list are made under FileRecordsLock(), which the page holds while it writes the section.
// The monitor thread itself reads its records without the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/settings_schema.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/standard_cycle.h"

// ---- limits, in characters (not counting the NUL) ------------------------------------------------------

inline constexpr size_t kFileCheckNameLimit = 255;  // Name, Command
// File, Directory, masks and their expansions.
inline constexpr size_t kFileCheckPathLimit = schema::files::File.max;
// Exclude, ExcludeDirs as read.
inline constexpr size_t kFileExcludeTextLimit = schema::files::Exclude.max;
inline constexpr size_t kExcludePatternLimit = 259;      // one Exclude entry
inline constexpr size_t kExcludeDirFragmentLimit = 527;  // one ExcludeDirs entry
inline constexpr size_t kFileMessageSize = 1000;         // alert text buffer, counting the NUL
inline constexpr size_t kAffectedDetailLimit = 255;      // the joined names as the alert's second detail

// ---- texts the scans and the loop rely on ---------------------------------------------------------------

inline constexpr const char* kTopLevelMissingText =
    "Top level directory does not exist. Please check the path name, that the directory exists and if "
    "remote, that the Kolvane service is running as a user that is able to access it (e.g. a domain "
    "account with suitable permissions)";
inline constexpr const char* kNoMatchingFilesText = "No file(s) exist matching the entered criteria";
inline constexpr const char* kFileCheckInProgress = "Check in progress ...";
inline constexpr const char* kFileRecheckInProgress = "Recheck in progress ...";

// ---- records ------------------------------------------------------------------------------------------

// One Exclude entry: a name is excluded when it contains the pattern (Contains), or when it begins with
// Prefix (if HasPrefix) and ends with Suffix.
struct ExcludePattern {
    bool Contains = false;
    bool HasPrefix = false;
    std::string Suffix;
    std::string Prefix;
};

// PathState.State
inline constexpr int kPathSeen = 1;    // found again by this run
inline constexpr int kPathNew = 2;     // first found by this run
inline constexpr int kPathUnseen = 3;  // not (yet) found by this run

struct PathState {
    uint64_t LastWriteTime = 0;  // UTC file time; files only
    int State = kPathNew;
    std::string Path;
};

// The saved files and directories of a check, in the order first seen, found by path without regard to
// letter case (an index beside the list keeps the look-up fast in large trees).
class PathStateList {
  public:
    using Nodes = std::list<PathState>;
    const Nodes& nodes() const { return nodes_; }
    bool empty() const { return nodes_.empty(); }
    size_t size() const { return nodes_.size(); }
    // Every node to kPathUnseen.
    void MarkAllUnseen();
    // The node of the path becomes kPathSeen (and takes the time when given); a path not yet saved is
    // appended as kPathNew.
    void Record(const std::string& path, const uint64_t* lastWriteTime);
    // Drops the nodes still kPathUnseen; returns how many are left.
    size_t RemoveUnseen();
    void Clear();

  private:
    // Paths compared without regard to ASCII letter case; the keys point into the nodes' own paths.
    struct NoCaseHash {
        size_t operator()(std::string_view path) const;
    };
    struct NoCaseEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };
    Nodes nodes_;
    std::unordered_map<std::string_view, Nodes::iterator, NoCaseHash, NoCaseEqual> index_;
};

// FileCheck::CheckType: what a check looks for; the values are those stored as CheckType.
enum class FileCheckType : DWORD {
    kTotalSize = 1,                  // the size of the matching files, compared with the threshold
    kFileCount = 2,                  // their number, compared
    kUpdatedWithin = 3,              // a file updated within the period
    kNotUpdatedWithin = 4,           // no file updated within the period
    kMissing = 5,                    // no matching file, or no such directory
    kCreated = 6,                    // files created since the last run
    kUpdated = 7,                    // files updated since the last run
    kDeleted = 8,                    // files deleted since the last run
    kDirectoriesAddedOrDeleted = 9,  // directories added or deleted since the last scan
    kDirectoriesDeleted = 10,        // directories deleted since the last scan
    kTooFewCreated = 11,             // fewer than RequiredFileCount files created within the period
    kFileSize = 12,                  // the size of any one file, compared
};

// FileCheck::CompareType: how the value of kTotalSize, kFileCount and kFileSize meets the threshold; the
// values are those stored as CompareType.
enum class FileCompareType : DWORD { kEqual = 0, kNotEqual = 1, kLess = 2, kGreater = 3 };

// One loaded CV\Files\File<n> entry and its state between runs.
struct FileCheck {
    uint64_t NewestTime = 0;          // CheckTypes 3, 4 (local) and 7 (UTC)
    uint64_t PreviousNewestTime = 0;  // CheckType 7
    CheckSettings settings;           // Enabled, AlertLevel, ActionToTake, Command, NonNotificationPeriod
    CheckRuntime runtime;    // LastAlertTick, RebootOnFailure (file checks respond at the first failure)
    CheckSchedule schedule;  // ScanType, ScanTime, ScheduleBase, NextRunTime
    DWORD Threshold = 0;
    int32_t LastValue = -1;  // -1: nothing measured yet
    int Active = 0;          // 0: ScanType 0 without FileInterval, never run
    int FilesFound = 0;
    int IncludeSubdirectories = 0;
    int IsDirectory = 0;
    int SaveNames = 0;
    int IgnoreNoFileErrors = 0;
    std::optional<std::string> Status;  // none: passed
    std::string Name;
    std::string Directory;  // always ends in a backslash
    std::string ExpandedDirectory;
    std::string SubdirectoryMask = "*";
    std::string FileMask;
    std::string ExpandedMask;
    std::string LastChecked;  // FormatTimeNow of the last run; empty before it
    DWORD RequiredFileCount = 0;
    FileCompareType CompareType = FileCompareType::kEqual;
    FileCheckType CheckType{};  // 0 (no check) until loaded
    DWORD ThresholdType = 0;
    PathStateList PathStates;
    std::vector<std::string> AffectedNames;  // full paths, in the order found
    std::vector<ExcludePattern> ExcludedFiles;
    std::vector<std::string> ExcludedDirs;
};

using FileCheckList = std::list<FileCheck>;

// Guards the fields the status page reads (see the top of this file). Not recursive.
std::mutex& FileRecordsLock();

// ---- configuration --------------------------------------------------------------------------------

// Reads CV FileInterval into *interval (0 when missing) and appends the entries File1, File2, ... up to
// the first whose Enabled cannot be read, skipping those whose Enabled is not 1. Returns the number
// loaded.
int FileMonitor_Config(FileCheckList* list, DWORD* interval);

// Exclusion lists: the text is split at commas and line feeds, empty entries dropped. 1.
int LoadExcludedFiles(std::vector<ExcludePattern>* list, const char* text);
void ParseExcludePattern(ExcludePattern* pattern, const char* text);
int IsExcludedFileName(const std::vector<ExcludePattern>& patterns, const std::string& name);
int LoadExcludedDirs(std::vector<std::string>* list, const char* text);
int IsExcludedDirectory(const std::vector<std::string>& fragments, const std::string& path);

// ---- the check record's changeable fields (each change under FileRecordsLock) -----------------------------

// Replaces the status: with a text a copy of it, with none no status.
void SetFileError(FileCheck* check, const char* text);

// The names of AffectedNames without the ExpandedDirectory part, joined by ", "; none when empty.
std::optional<std::string> JoinAffectedNames(const FileCheck& check);

// The alert text of a failed check (and its new Status). bufferSize bounds the text before the names.
// 1 (the texts are built in memory of their own and cannot fail here).
int GenerateFileNotifyMsg(std::string* text, size_t bufferSize, FileCheck* check, int withNames);

// The "Trigger Alert When" text of the status page.
std::string DescribeTrigger(const FileCheck& check);

// ---- scans (file_monitor_scans.cpp). depth 0 tests the top-level directory and decides --------------------

// The directory joined with a name: a backslash between them unless the directory ends in one.
std::string JoinFilePath(const std::string& directory, const std::string& name);

int CheckFileSizeOrCount(int depth, const std::string& directory, FileCheck* check, double* subtotal);
int CheckFilesUpdatedInPeriod(int depth, const std::string& directory, FileCheck* check,
                              uint64_t* periodStart, uint64_t* extreme);
int CheckFilesExist(int depth, const std::string& directory, FileCheck* check);
int CheckFilesCreatedOrDeleted(int depth, const std::string& directory, FileCheck* check, long* count);
int CheckFilesUpdatedSinceLastRun(int depth, const std::string& directory, FileCheck* check,
                                  uint64_t* newest);
int ScanDirectoryTree(int depth, const std::string& directory, FileCheck* check);
int CheckFilesCreatedInPeriod(int depth, const std::string& directory, FileCheck* check,
                              uint64_t* periodStart);

// 0 when this file's size (converted to the unit, each step cut to a whole number) meets the alert
// condition, 1 when it does not; stores the converted size in LastValue.
int CheckSingleFileSize(FileCheck* check, uint64_t size);
// The size in the unit of ThresholdType, the fractions kept until the last step (CheckType 1).
int32_t ConvertTotalSize(double bytes, DWORD thresholdType);

// Runs the scan of the check's CheckType on the expanded names of this run; true when the check fails.
// newest is CheckType 7's newest write time of this run (zeroed by the caller before the first scan).
bool RunFileScan(FileCheck* check, uint64_t* newest);

// ---- the loop ------------------------------------------------------------------------------------------

// One run of the check at this tick (expansion, scan, response, recheck, alert); false when IsCheckDue
// held it back (nothing was run and the schedule stays).
bool RunFileCheck(FileCheck* check, DWORD tick, const CycleOperations& operations = ServiceCycleOperations());

// One pass: every active check whose NextRunTime has come and that is due runs and is rescheduled.
void RunFileCycle(FileCheckList* list, DWORD tick, DWORD interval,
                  const CycleOperations& operations = ServiceCycleOperations());

// The thread procedure (arg NULL) and the file section writer (arg a ReportRequest*).
DWORD FileMonitor(void* arg);

// ---- status section -------------------------------------------------------------------------------------

// The file section of the status page for these checks (loaded: the number loaded). The caller holds
// FileRecordsLock.
void WriteFileMonitorSection(std::ostream& out, const FileCheckList& list, int loaded);
// The "Last Known Status" cell of one check.
void WriteFileCheckStatusCell(std::ostream& out, const FileCheck& check);
