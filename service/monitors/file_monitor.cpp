// The file monitor: configuration, exclusion lists, the thread and its loop, and the alert texts. The
// scans are in file_monitor_scans.cpp, the status section in file_monitor_status.cpp.
#include "service/monitors/file_monitor.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/state.h"
#include "service/monitors/dated_file_name.h"
#include "service/monitors/monitor_start.h"
#include "service/monitors/scan_schedule.h"

namespace {

// The module name passed to ClampSetting when the file interval is checked.
constexpr const char* kModule = "kvPXUlvarFileMonitor";
// The title of every alert this monitor sends. RunFileCheck also forces it onto each outgoing
// alert.
constexpr const char* kFileErrorTitle = "File Error";
// A failure whose status already says what is wrong: the status is the alert text.
constexpr const char* kStatusNoFiles = "No file(s) exist";
// Statuses that begin, in any letter case, with this prefix or with kStatusNoFiles are used as the
// alert text unchanged (StatusDescribesFailure).
constexpr const char* kStatusTopLevel = "Top Level";

// Handed to EndWithNoConfiguration when no check loads and to RunPolledLoop otherwise. The long
// text is the message used when there is nothing to monitor.
const MonitorProfile kFileProfile{
    kActivityFileMonitor,
    kModule,
    "FileMonitor",
    "File-specific",
    "There are no monitoring tasks to perform, or the monitoring interval is not specified. The File "
    "Monitor will close",
    WarmUpLine::kNone,
};

// What the status page reads; it outlives the thread, since a page may still be written at shut-down.
struct FileMonitorRecords {
    // The loaded checks; the thread moves its list in here under FileRecordsLock.
    FileCheckList checks;
    // The number of entries FileMonitor_Config loaded; it is reset to 0 when the loop ends.
    int loaded = 0;
};

// Allocated once and never deleted, so it survives static destruction and a late status page can
// still lock and read it.
FileMonitorRecords& Records() {
    static FileMonitorRecords* records = new FileMonitorRecords;
    return *records;
}

// Formats into a buffer of bufferSize bytes, cutting longer output. A size of 200 gives at most
// 199 characters, and a size of 0 is raised to 1, which gives an empty string.
std::string Format(size_t bufferSize, const char* format, ...) {
    std::vector<char> buffer(bufferSize == 0 ? 1 : bufferSize);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return buffer.data();
}

// The buffer starts zeroed and the read's result is not checked. The forced terminator keeps the
// value at most limit characters whatever the read wrote.
std::string ReadText(const std::string& key, const char* name, size_t limit) {
    std::vector<char> buffer(limit + 1, '\0');
    kvPXREG_ReadString(key.c_str(), name, buffer.data(), DWORD(buffer.size()), nullptr);
    buffer[limit] = '\0';
    return buffer.data();
}

// The value starts at 0 and the read's result is ignored, so a setting that was never written
// reads as 0.
DWORD ReadNumber(const std::string& key, const char* name) {
    DWORD value = 0;
    kvPXREG_ReadDword(key.c_str(), name, &value, nullptr);
    return value;
}

// Both slash forms count, so paths with either separator split the same way.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Splits File into Directory (ending in a backslash) and FileMask.
void SplitFileValue(FileCheck* check, const std::string& file) {
    // With IsDirectory 1 the whole File value is the directory and the mask is "*".
    check->Directory = file;
    if (check->IsDirectory == 1) {
        check->FileMask = "*";
    } else {
        // Splits at the last separator. For example, "C:\logs\*.txt" gives the mask "*.txt" and
        // the directory "C:\logs".
        size_t last = file.find_last_of("\\/");
        if (last == std::string::npos) {
            // No directory part to cut off: the whole value names the directory.
            check->FileMask = "*";
        } else {
            check->FileMask = file.substr(last + 1);
            // A value ending in a separator, such as "C:\logs\", gives an empty mask, which
            // becomes "*".
            if (check->FileMask.empty()) check->FileMask = "*";
            check->Directory = file.substr(0, last);
        }
    }
    // Appends a backslash unless the directory already ends in either separator, so "C:\logs"
    // becomes "C:\logs\" and an empty value becomes "\".
    if (check->Directory.empty() || !IsSeparator(check->Directory.back())) check->Directory += '\\';
    check->SubdirectoryMask = "*";
}

// ThresholdType 1 to 3 picks Kb, Mb or Gb. Every other value, 0 included, means bytes.
const char* SizeUnit(DWORD thresholdType) {
    switch (thresholdType) {
        case 1:
            return "Kb";
        case 2:
            return "Mb";
        case 3:
            return "Gb";
        default:
            return "bytes";
    }
}

// Reads the same ThresholdType as SizeUnit, so one setting chooses either a size unit or a period,
// depending on the check type. Values other than 1 to 3 mean minutes.
const char* PeriodUnit(DWORD thresholdType) {
    switch (thresholdType) {
        case 1:
            return "hours";
        case 2:
            return "days";
        case 3:
            return "weeks";
        default:
            return "minutes";
    }
}

// An empty status (nullopt) never counts as a failure description.
bool StatusDescribesFailure(const FileCheck& check) {
    return check.Status && (platform::StartsWithNoCase(*check.Status, kStatusNoFiles) ||
                            platform::StartsWithNoCase(*check.Status, kStatusTopLevel));
}

// Locked because the status page reads the count and the names while the thread rescans.
void ClearScanResults(FileCheck* check) {
    std::lock_guard<std::mutex> guard(FileRecordsLock());
    check->FilesFound = 0;
    check->AffectedNames.clear();
}

}  // namespace

// Like Records, allocated once and never freed. It guards the record list, the statuses, the found
// names, the expanded directory and mask, and LastChecked.
std::mutex& FileRecordsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// ---- configuration --------------------------------------------------------------------------------

void ParseExcludePattern(ExcludePattern* pattern, const char* text) {
    *pattern = ExcludePattern{};
    // A null text is treated as an empty one.
    std::string entry = text ? text : "";
    size_t start = entry.find_first_not_of(' ');
    // Only leading spaces are removed; trailing spaces stay part of the pattern.
    entry = start == std::string::npos ? "" : entry.substr(start);
    if (entry.size() > kExcludePatternLimit) entry.resize(kExcludePatternLimit);
    // An empty or all-space entry leaves the default pattern, which IsExcludedFileName skips.
    if (entry.empty()) return;
    // Only the first "*" splits the entry, so in "ab*c*d" the suffix "c*d" keeps its star as a
    // literal character.
    size_t star = entry.find('*');
    if (star == std::string::npos) {
        // Without a star the entry matches anywhere in the name; for example, "temp" excludes
        // "mytemp.log".
        pattern->Contains = true;
        pattern->Suffix = entry;
    } else if (star == 0) {
        pattern->Suffix = entry.substr(1);  // a lone "*" leaves both parts empty: it excludes nothing
    } else {
        // "log*.old" requires the name to start with "log" and end with ".old", in any letter
        // case. "log*" alone, with an empty suffix, excludes every name that starts with "log".
        pattern->HasPrefix = true;
        pattern->Prefix = entry.substr(0, star);
        pattern->Suffix = entry.substr(star + 1);
    }
}

namespace {

// The entries of an exclusion text, split at commas and line feeds, empty ones dropped.
std::vector<std::string> SplitExclusions(const char* text) {
    std::vector<std::string> entries;
    std::string all = text ? text : "";
    size_t start = 0;
    // The "<=" lets the last item, the one after the final separator, be taken. Each step resumes
    // one character past the separator found, and "a,,b\n" yields "a" and "b".
    while (start <= all.size()) {
        size_t end = all.find_first_of(",\n", start);
        if (end == std::string::npos) end = all.size();
        // Items are not trimmed here. File entries lose their leading spaces in
        // ParseExcludePattern; directory fragments are kept as written.
        if (end > start) entries.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// An empty suffix matches any text.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return suffix.size() <= text.size() &&
           platform::EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

// Appends to the list without clearing it, and always answers 1.
int LoadExcludedFiles(std::vector<ExcludePattern>* list, const char* text) {
    for (const std::string& entry : SplitExclusions(text)) {
        ExcludePattern pattern;
        ParseExcludePattern(&pattern, entry.c_str());
        list->push_back(std::move(pattern));
    }
    return 1;
}

int IsExcludedFileName(const std::vector<ExcludePattern>& patterns, const std::string& name) {
    for (const ExcludePattern& p : patterns) {
        // Skips empty patterns, including the one a lone "*" produces.
        if (p.Suffix.empty() && p.Prefix.empty()) continue;
        if (p.Contains) {
            if (platform::ContainsNoCase(name, p.Suffix)) return 1;
            continue;
        }
        // A pattern with a prefix rejects names that do not start with it; the suffix is then
        // tested at the end of the name.
        if (p.HasPrefix && !p.Prefix.empty() && !platform::StartsWithNoCase(name, p.Prefix)) continue;
        if (EndsWithNoCase(name, p.Suffix)) return 1;
    }
    return 0;
}

// Fragments keep their spaces and are cut to kExcludeDirFragmentLimit characters.
int LoadExcludedDirs(std::vector<std::string>* list, const char* text) {
    for (std::string entry : SplitExclusions(text)) {
        if (entry.size() > kExcludeDirFragmentLimit) entry.resize(kExcludeDirFragmentLimit);
        list->push_back(std::move(entry));
    }
    return 1;
}

// A fragment excludes any path that contains it anywhere, in any letter case. For example, "temp"
// excludes both "C:\Temp\x" and "C:\attempts\y".
int IsExcludedDirectory(const std::vector<std::string>& fragments, const std::string& path) {
    for (const std::string& fragment : fragments)
        if (!fragment.empty() && platform::ContainsNoCase(path, fragment)) return 1;
    return 0;
}

// Reads FileInterval, clamped, then entries 1, 2, and so on. Entries whose Enabled is not 1 are
// skipped without being counted. The answer is the number of checks appended to the list.
int FileMonitor_Config(FileCheckList* list, DWORD* interval) {
    std::string cv = kCurrentVersionKey;
    *interval = 0;
    kvPXREG_ReadDword(cv.c_str(), schema::files::FileInterval, interval, nullptr);
    *interval = ClampSetting(kModule, "FileMonitor_Config", schema::files::FileInterval, *interval);
    int loaded = 0;
    for (int n = 1;; ++n) {
        std::string key = cv + "\\" + schema::check::EntryName(schema::files::kCheckKey, n);
        DWORD enabled = 0;
        // The first entry whose Enabled cannot be read ends the list, so entries after a gap are
        // never read.
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0) break;
        if (enabled != 1) continue;

        FileCheck check;
        ReadCheckSettings(key.c_str(), &check.settings, &check.runtime.RebootOnFailure);
        check.settings.CountBeforeAction = 0;  // a file check responds at its first failure
        check.IsDirectory = int(ReadNumber(key, schema::files::IsDirectory));
        check.IncludeSubdirectories = int(ReadNumber(key, schema::files::IncludeSubdirectories));
        check.IgnoreNoFileErrors = int(ReadNumber(key, schema::files::IgnoreNoFileErrors));
        check.ThresholdType = ReadNumber(key, schema::files::ThresholdType);
        check.CheckType = FileCheckType(ReadNumber(key, schema::files::CheckType));
        check.CompareType = FileCompareType(ReadNumber(key, schema::files::CompareType));
        check.Threshold = ReadNumber(key, schema::files::Threshold);
        check.RequiredFileCount = ReadNumber(key, schema::files::RequiredFileCount);
        check.schedule.ScanType = ReadNumber(key, schema::check::ScanType);
        check.Name = ReadText(key, schema::files::Name, kFileCheckNameLimit);
        std::string scanTime = ReadText(key, schema::check::ScanTime, kScanTimeLimit);
        // Copies into the fixed ScanTime buffer, cutting anything that does not fit.
        std::snprintf(check.schedule.ScanTime, sizeof check.schedule.ScanTime, "%s", scanTime.c_str());
        std::string file = ReadText(key, schema::files::File, kFileCheckPathLimit);
        LoadExcludedFiles(&check.ExcludedFiles,
                          ReadText(key, schema::files::Exclude, kFileExcludeTextLimit).c_str());
        LoadExcludedDirs(&check.ExcludedDirs,
                         ReadText(key, schema::files::ExcludeDirs, kFileExcludeTextLimit).c_str());

        DWORD saveNames = 0;
        // An explicit SaveNames value wins. Without one, total-size, file-count and missing checks
        // keep no names, and every other type keeps them.
        if (kvPXREG_ReadDword(key.c_str(), schema::files::SaveNames, &saveNames, nullptr) == 0)
            check.SaveNames = int(saveNames);
        else
            check.SaveNames =
                (check.CheckType == FileCheckType::kTotalSize ||
                 check.CheckType == FileCheckType::kFileCount || check.CheckType == FileCheckType::kMissing)
                    ? 0
                    : 1;
        // The directory checks compare saved names: they always keep them.
        if (check.CheckType == FileCheckType::kDirectoriesAddedOrDeleted ||
            check.CheckType == FileCheckType::kDirectoriesDeleted)
            check.SaveNames = 1;

        SplitFileValue(&check, file);
        // Set before any scan has run.
        check.LastValue = -1;
        // A check is inactive only when ScanType is 0 and the interval is 0; RunFileCycle passes
        // over inactive checks. For example, ScanType 0 with an interval of 300 stays active.
        check.Active = (check.schedule.ScanType == 0 && *interval == 0) ? 0 : 1;
        // The status page shows "N/A" until the first run sets a status.
        check.Status = "N/A";
        list->push_back(std::move(check));
        ++loaded;
    }
    return loaded;
}

// ---- changeable fields and texts ------------------------------------------------------------------

void SetFileError(FileCheck* check, const char* text) {
    // Null empties the status (nullopt), which StatusDescribesFailure treats as no failure
    // description.
    std::lock_guard<std::mutex> guard(FileRecordsLock());
    if (text)
        check->Status = std::string(text);
    else
        check->Status.reset();
}

// Names are stored with their full path. The length of the expanded directory is cut from the
// front of each, so "C:\logs\a.txt" under "C:\logs\" shows as "a.txt". A name no longer than the
// directory becomes an empty item.
std::optional<std::string> JoinAffectedNames(const FileCheck& check) {
    if (check.AffectedNames.empty()) return std::nullopt;
    size_t cut = check.ExpandedDirectory.size();
    std::string joined;
    for (const std::string& name : check.AffectedNames) {
        if (!joined.empty()) joined += ", ";
        joined += name.size() > cut ? name.substr(cut) : std::string();
    }
    return joined;
}

// The short condition text of a check. For the size and count checks the CompareType value 0 to 3
// indexes the four forms; for example, total size with compare 3, Threshold 10 and ThresholdType 2
// gives "Size greater than 10 Mb".
std::string DescribeTrigger(const FileCheck& c) {
    long t = long(c.Threshold);
    const char* size = SizeUnit(c.ThresholdType);
    const char* period = PeriodUnit(c.ThresholdType);
    auto byCompare = [&](const char* is, const char* isNot, const char* less, const char* greater,
                         bool withUnit) -> std::string {
        const char* forms[] = {is, isNot, less, greater};
        const DWORD compare = DWORD(c.CompareType);
        // A compare value above 3 has no form and gives an empty text.
        if (compare > 3) return {};
        return withUnit ? Format(200, forms[compare], t, size) : Format(200, forms[compare], t);
    };
    switch (c.CheckType) {
        case FileCheckType::kTotalSize:
            return byCompare("Size is %ld %s", "Size is not %ld %s", "Size less than %ld %s",
                             "Size greater than %ld %s", true);
        case FileCheckType::kFileCount:
            return byCompare("No. files is %ld", "No. files is not %ld", "No. files less than %ld",
                             "No. files greater than %ld", false);
        case FileCheckType::kUpdatedWithin:
            return Format(200, "File(s) updated within last %ld %s", t, period);
        case FileCheckType::kNotUpdatedWithin:
            return Format(200, "File(s) not updated within last %ld %s", t, period);
        case FileCheckType::kMissing:
            return c.IsDirectory == 1 ? "Directory does not exist" : "File(s) do not exist";
        case FileCheckType::kCreated:
            return "File(s) created";
        case FileCheckType::kUpdated:
            return "File(s) updated";
        case FileCheckType::kDeleted:
            return "File(s) deleted";
        case FileCheckType::kDirectoriesAddedOrDeleted:
            return "Directory(s) added/deleted";
        case FileCheckType::kDirectoriesDeleted:
            return "Directory(s) deleted";
        // Shows RequiredFileCount first and then the period, e.g. "Less than 5 file(s) created in
        // last 2 days".
        case FileCheckType::kTooFewCreated:
            return Format(200, "Less than %ld file(s) created in last %ld %s", long(c.RequiredFileCount), t,
                          period);
        case FileCheckType::kFileSize:
            return byCompare("The size of one or more files is %ld %s",
                             "The size of one or more files is not %ld %s",
                             "The size of one or more files is less than %ld %s",
                             "The size of one or more files is greater than %ld %s", true);
        // A check type not listed here gives an empty text.
        default:
            return {};
    }
}

namespace {

// What an alert text takes, in its order: p the path, m the mask, s the sub-directory words, v the value
// measured, t the threshold, u the size unit, r the period.
enum class NotifyArgs { kP, kPMS, kPMSV, kPMSVU, kPMSTU, kPMSTV, kPMSTR, kPMSTRV, kPMSTUVU };

// One alert text of a check type (and compare type, where the type compares): the text, its form for a
// value of 0 where it has one, its form for a directory (type 5), and the words that lead in the names of
// the files involved where the text lists them.
struct NotifyText {
    // Every row names the check type it belongs to.
    FileCheckType check;
    // A row without a compare type matches any compare type of its check type.
    std::optional<FileCompareType> compare;
    // The values the text takes and their order; FormatNotifyText supplies them accordingly.
    NotifyArgs args;
    const char* text;
    // Used instead of text when the measured value, LastValue, is exactly 0.
    const char* whenZero;
    // Written before the joined file names when the caller asks for names; null means the text
    // never lists names.
    const char* leadIn;
    // Used when IsDirectory is 1 and always formatted with the path alone. In this table only the
    // missing-files row has one.
    const char* forDirectory;
};

// FindNotifyText takes the first matching row, so a row without a compare type must be the only
// row for its check type.
constexpr NotifyText kNotifyTexts[] = {
    {FileCheckType::kTotalSize, FileCompareType::kEqual, NotifyArgs::kPMSVU,
     "The size of the file/path %s%s%s is now %ld %s",
     "The size of the file/path %s%s%s is now %ld %s or the file/directory does not exist", nullptr, nullptr},
    {FileCheckType::kTotalSize, FileCompareType::kGreater, NotifyArgs::kPMSTUVU,
     "The size of the file/path %s%s%s has exceeded %ld %s. The size is now %ld %s", nullptr, nullptr,
     nullptr},
    {FileCheckType::kTotalSize, FileCompareType::kLess, NotifyArgs::kPMSTUVU,
     "The size of the file/path %s%s%s is now less than %ld %s. The size is now %ld %s",
     "The size of the file/path %s%s%s is now less than %ld %s or the file/directory does not exist. The "
     "size "
     "is now %ld %s",
     nullptr, nullptr},
    {FileCheckType::kTotalSize, FileCompareType::kNotEqual, NotifyArgs::kPMSTUVU,
     "The size of the file/path %s%s%s is no longer %ld %s. The size is now %ld %s",
     "The size of the file/path %s%s%s is no longer %ld %s or the file/directory does not exist. The size is "
     "now %ld %s",
     nullptr, nullptr},
    {FileCheckType::kFileCount, FileCompareType::kEqual, NotifyArgs::kPMSV,
     "The no. of files matching the file/path %s%s%s is now %ld",
     "No files match the file/path %s%s%s or the directory does not exist", nullptr, nullptr},
    {FileCheckType::kFileCount, FileCompareType::kGreater, NotifyArgs::kPMSTV,
     "The no. of files matching the file/path %s%s%s has now exceeded %ld. The current no. files is %ld",
     nullptr, nullptr, nullptr},
    {FileCheckType::kFileCount, FileCompareType::kLess, NotifyArgs::kPMSTV,
     "The no. of files matching the file/path %s%s%s is now less than %ld. The current no. files is %ld",
     "No files match the file/path %s%s%s or the directory does not exist", nullptr, nullptr},
    {FileCheckType::kFileCount, FileCompareType::kNotEqual, NotifyArgs::kPMSTV,
     "The no. of the files matching the file/path %s%s%s is no longer %ld. The current no. files is %ld",
     "No files match the file/path %s%s%s or the directory does not exist", nullptr, nullptr},
    {FileCheckType::kUpdatedWithin, std::nullopt, NotifyArgs::kPMSTR,
     "One or more files matching the file/path %s%s%s have been updated within the last %ld %s", nullptr,
     ". The following files (inc. those previously alerted) were affected ... ", nullptr},
    {FileCheckType::kNotUpdatedWithin, std::nullopt, NotifyArgs::kPMSTR,
     "One or more files matching the file/path %s%s%s have not been updated within the last %ld %s", nullptr,
     ". The following files (inc. those previously alerted) have been affected ... ", nullptr},
    {FileCheckType::kMissing, std::nullopt, NotifyArgs::kPMS,
     "No files matching the file/path %s%s%s currently exist", nullptr, nullptr,
     "The directory %s does not exist"},
    {FileCheckType::kCreated, std::nullopt, NotifyArgs::kPMSV,
     "One or more files matching the file/path %s%s%s have been created (since the last check). %ld file(s) "
     "now exist",
     nullptr, ". The following files have been added ... ", nullptr},
    {FileCheckType::kUpdated, std::nullopt, NotifyArgs::kPMS,
     "One or more files matching the file/path %s%s%s have been updated (since the last check)", nullptr,
     ". The following files were updated ... ", nullptr},
    {FileCheckType::kDeleted, std::nullopt, NotifyArgs::kPMSV,
     "One or more files matching the file/path %s%s%s have been deleted (since the last check). %ld file(s) "
     "now exist",
     nullptr, ". The following files have been deleted ... ", nullptr},
    {FileCheckType::kDirectoriesAddedOrDeleted, std::nullopt, NotifyArgs::kP,
     "One or more directories or subdirectories have been added or deleted below the path %s (or the top "
     "level directory does not exist) since the last scan",
     nullptr, ". The following directories were affected ... ", nullptr},
    {FileCheckType::kDirectoriesDeleted, std::nullopt, NotifyArgs::kP,
     "One or more directories or subdirectories have been deleted below the path %s (or the top level "
     "directory does not exist) since the last scan",
     nullptr, ". The following directories were removed ... ", nullptr},
    {FileCheckType::kTooFewCreated, std::nullopt, NotifyArgs::kPMSTRV,
     "The required number of files matching the file/path %s%s%s have not been created in the last %ld %s. "
     "%ld new file(s) were added",
     nullptr, nullptr, nullptr},
    {FileCheckType::kFileSize, FileCompareType::kEqual, NotifyArgs::kPMSVU,
     "The size of one or more files in the file/path %s%s%s is now %ld %s",
     "The size of one or more files in the file/path %s%s%s is now %ld %s or the file/directory does not "
     "exist",
     ". The following files were found ... ", nullptr},
    {FileCheckType::kFileSize, FileCompareType::kGreater, NotifyArgs::kPMSTU,
     "The size of one or more files in the file/path %s%s%s has exceeded %ld %s", nullptr,
     ". The following files were found ... ", nullptr},
    {FileCheckType::kFileSize, FileCompareType::kLess, NotifyArgs::kPMSTU,
     "The size of one or more files in the file/path %s%s%s is now less than %ld %s",
     "The size of one or more files in the file/path %s%s%s is now less than %ld %s or the file/directory "
     "does not exist",
     ". The following files were found ... ", nullptr},
    {FileCheckType::kFileSize, FileCompareType::kNotEqual, NotifyArgs::kPMSTU,
     "The size of one or more files in the file/path %s%s%s is no longer %ld %s",
     "The size of one or more files in the file/path %s%s%s is no longer %ld %s or the file/directory does "
     "not exist",
     ". The following files were found ... ", nullptr},
};

// The alert text of the check's type and compare type; none for a pair the table does not hold.
const NotifyText* FindNotifyText(const FileCheck& c) {
    // Scans rows in table order; a type and compare pair not in the table answers null.
    for (const NotifyText& row : kNotifyTexts) {
        if (row.check == c.CheckType && (!row.compare || *row.compare == c.CompareType)) return &row;
    }
    return nullptr;
}

// The text in its form for the check, with the check's values in the order that form takes them.
std::string FormatNotifyText(const char* format, NotifyArgs args, const FileCheck& c, size_t n) {
    // n is the buffer size handed to Format, so a longer text is cut to n - 1 characters.
    const char* p = c.ExpandedDirectory.c_str();
    const char* m = c.ExpandedMask.c_str();
    // Sub-directories are mentioned only when IncludeSubdirectories is 1.
    const char* s = c.IncludeSubdirectories == 1 ? " & sub-directories" : "";
    const long v = long(c.LastValue);
    const long t = long(c.Threshold);
    const char* u = SizeUnit(c.ThresholdType);
    const char* r = PeriodUnit(c.ThresholdType);
    switch (args) {
        case NotifyArgs::kP:
            return Format(n, format, p);
        case NotifyArgs::kPMS:
            return Format(n, format, p, m, s);
        case NotifyArgs::kPMSV:
            return Format(n, format, p, m, s, v);
        case NotifyArgs::kPMSVU:
            return Format(n, format, p, m, s, v, u);
        case NotifyArgs::kPMSTU:
            return Format(n, format, p, m, s, t, u);
        case NotifyArgs::kPMSTV:
            return Format(n, format, p, m, s, t, v);
        case NotifyArgs::kPMSTR:
            return Format(n, format, p, m, s, t, r);
        case NotifyArgs::kPMSTRV:
            return Format(n, format, p, m, s, t, r, v);
        case NotifyArgs::kPMSTUVU:
            // The unit appears twice, once for the threshold and once for the value. For example,
            // Threshold 10, Mb and LastValue 12 give "...has exceeded 10 Mb. The size is now 12
            // Mb".
            return Format(n, format, p, m, s, t, u, v, u);
    }
    // Reached only for a NotifyArgs value outside the listed ones, and then the text is empty.
    return {};
}

}  // namespace

// Always answers 1. The text built here is also stored as the check's status. A check whose type
// and compare pair has no row gets an empty text and an empty, but present, status.
int GenerateFileNotifyMsg(std::string* text, size_t bufferSize, FileCheck* check, int withNames) {
    const FileCheck& c = *check;
    if (StatusDescribesFailure(c)) {
        *text = c.Status->substr(0, bufferSize == 0 ? 0 : bufferSize - 1);
        SetFileError(check, text->c_str());
        return 1;
    }
    std::string out;
    const char* leadIn = nullptr;  // the texts that list the names involved
    if (const NotifyText* row = FindNotifyText(c)) {
        const bool directory = row->forDirectory && c.IsDirectory == 1;
        const char* format =
            directory ? row->forDirectory : (row->whenZero && c.LastValue == 0 ? row->whenZero : row->text);
        out = FormatNotifyText(format, directory ? NotifyArgs::kP : row->args, c, bufferSize);
        leadIn = row->leadIn;
    }
    // The names are appended after formatting, so they are not bounded by bufferSize.
    if (leadIn && withNames) {
        if (std::optional<std::string> names = JoinAffectedNames(c)) out += leadIn + *names;
    }
    SetFileError(check, out.c_str());
    *text = std::move(out);
    return 1;
}

// ---- the loop ---------------------------------------------------------------------------------------

bool RunFileCheck(FileCheck* check, DWORD tick, const CycleOperations& operations) {
    uint64_t newest = 0;  // CheckType 7: a recheck goes on from the first scan's value
    // False on the first call of the test; any later call in the same cycle keeps the previous
    // expansion and shows the recheck status instead.
    bool recheck = false;
    CycleCheck cycle;
    cycle.title = check->Name.c_str();
    cycle.errorType = ErrorTypeMonitorSpecific;
    cycle.settings = &check->settings;
    cycle.runtime = &check->runtime;

    // Answers true when the scan passes. On failure it answers false and leaves the alert text, if
    // any, in failureText.
    CheckTest test = [&](std::string* failureText) {
        SetFileError(check, recheck ? kFileRecheckInProgress : kFileCheckInProgress);
        ClearScanResults(check);
        if (!recheck) {
            char directory[kFileCheckPathLimit + 1], mask[kFileCheckPathLimit + 1];
            // The dated-name expansion is written into buffers of kFileCheckPathLimit + 1
            // characters.
            ExpandDatedFileName(check->Directory.c_str(), directory, sizeof directory);
            ExpandDatedFileName(check->FileMask.c_str(), mask, sizeof mask);
            {
                std::lock_guard<std::mutex> guard(FileRecordsLock());  // the page cuts names by the directory
                check->ExpandedDirectory = directory;
                check->ExpandedMask = mask;
            }
            g_Components.traceActivity(kActivityFileMonitor, "ss", "Performing check ", check->Name.c_str());
        }
        // Points into the check's own string, which is replaced only when the mask is next
        // expanded.
        cycle.details[0] = check->ExpandedMask.c_str();
        // RunFileScan answers true for a failure.
        bool failed = RunFileScan(check, &newest);
        {
            // The time is formatted before the lock is taken, so the lock is held only for the
            // assignment.
            std::string now = FormatTimeNow();
            std::lock_guard<std::mutex> guard(FileRecordsLock());
            check->LastChecked = now;
        }
        recheck = true;
        if (!failed) {
            SetFileError(check, nullptr);
            return true;
        }
        failureText->clear();  // the response gets no text when the status already says it all
        // When the status already says what is wrong, it stays as the status and the response text
        // stays empty. Otherwise the alert text is built, and GenerateFileNotifyMsg also stores it
        // as the status.
        if (!StatusDescribesFailure(*check)) {
            SetFileError(check, nullptr);
            GenerateFileNotifyMsg(failureText, kFileMessageSize, check, 1);
        }
        return false;
    };

    CycleTexts texts;
    texts.alertTitle = kFileErrorTitle;
    // The buffer grows by the notice's length. When a notice is given, the text adds it and
    // reports that the problem persists.
    texts.failedAlert = [&](const std::string&, const std::string* notice) {
        std::string message;
        GenerateFileNotifyMsg(&message, kFileMessageSize + (notice ? notice->size() : 0), check, 1);
        if (notice)
            message +=
                ". " + *notice + " but the problem persists. Further investigation is now required ...";
        return message;
    };
    texts.responseSucceeded = [&](const std::string& notice) {
        return "Automatic response was successful. The check " + check->Name + " previously failed. " +
               notice + " ...";
    };

    // The alerts are "File Error" alerts: the mask is their first detail, the names of a failure their
    // second (the response itself gets only the mask).
    std::string joined;
    // A copy of the caller's operations in which only notify is replaced.
    CycleOperations wired = operations;
    wired.notify = [&](const AlertRequest& alert) {
        // Without a notify operation the alert is not sent, and 1 is still answered.
        if (!operations.notify) return 1;
        AlertRequest fileAlert = alert;
        fileAlert.title = kFileErrorTitle;
        fileAlert.details[0] = check->ExpandedMask.c_str();
        fileAlert.details[1] = nullptr;
        fileAlert.details[2] = nullptr;
        // Alerts with autoResponse 1 carry the mask only; every other alert also carries the
        // affected names, cut to kAffectedDetailLimit characters.
        if (alert.autoResponse != 1) {
            // joined lives outside the lambda, so the detail pointer stays valid for the whole
            // notify call.
            joined = JoinAffectedNames(*check).value_or("");
            if (joined.size() > kAffectedDetailLimit) joined.resize(kAffectedDetailLimit);
            fileAlert.details[1] = joined.c_str();
        }
        return operations.notify(fileAlert);
    };
    // False only when the cycle skipped the check; the caller then leaves its schedule untouched.
    return RunStandardCycle(cycle, tick, test, texts, wired) != CycleResult::kSkipped;
}

void RunFileCycle(FileCheckList* list, DWORD tick, DWORD interval, const CycleOperations& operations) {
    // Run times are compared in whole seconds of UTC time.
    time_t now = time_t(platform::NowUtcMillis() / 1000);
    for (FileCheck& check : *list) {
        if (check.schedule.NextRunTime > now) continue;
        // An inactive check, or one held back after its alert, keeps its run time: it is looked at again
        // at every pass until it is due.
        if (check.Active != 1) continue;
        // A skipped check keeps its NextRunTime, so it is tried again at every pass until it runs.
        if (!RunFileCheck(&check, tick, operations)) continue;
        // Only a check that actually ran gets its next run time.
        ScanSchedule(&check.schedule, check.Name.c_str(), kActivityFileMonitor, interval);
    }
}

// Plays two roles: with a ReportRequest it writes the status section, and with null it is the
// monitor thread.
DWORD FileMonitor(void* arg) {
    FileMonitorRecords& records = Records();
    if (arg) {
        auto* request = static_cast<ReportRequest*>(arg);
        // A request without an output stream writes nothing.
        if (!request->output) return 0;
        // The records lock is held for the whole section, so the thread cannot change a check
        // while it is written out.
        std::lock_guard<std::mutex> guard(FileRecordsLock());
        WriteFileMonitorSection(*request->output, records.checks, records.loaded);
        return 0;
    }
    ParkMonitorThread();
    g_Components.traceActivity(kActivityFileMonitor, "s", kRetrievingConfiguration);
    FileCheckList loaded;
    DWORD interval = 0;
    // The configuration is read into a local list and only then moved in under the lock, so the
    // page never sees a partly built list.
    int count = FileMonitor_Config(&loaded, &interval);
    {
        std::lock_guard<std::mutex> guard(FileRecordsLock());
        records.checks = std::move(loaded);
        records.loaded = count;
    }
    // No enabled entry: the thread ends through EndWithNoConfiguration and its loop never starts.
    if (count == 0) {
        EndWithNoConfiguration(kFileProfile);
        return 0;
    }
    // Each check gets its first run time before the loop begins.
    for (FileCheck& check : records.checks)
        ScanSchedule(&check.schedule, check.Name.c_str(), kActivityFileMonitor, interval);
    RunPolledLoop(
        kFileProfile, [&](DWORD tick) { RunFileCycle(&records.checks, tick, interval); },
        [&] {
            // This callback sets every check's LastAlertTick to 0.
            for (FileCheck& check : records.checks) check.runtime.LastAlertTick = 0;
        },
        [] { return uint64_t(60000); });
    // FreeFileChecks: the page shows "Not being monitored ..." from now on.
    std::lock_guard<std::mutex> guard(FileRecordsLock());
    // Emptied under the lock, after the loop has returned.
    records.checks.clear();
    records.loaded = 0;
    return 0;
}
