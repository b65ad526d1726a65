// The scans behind the file checks: one recursive worker per group of check types, reading the file system
// through the platform's find-first / find-next listing, and the state a check keeps between runs.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/directory_listing.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/core/check_helpers.h"
#include "service/monitors/file_monitor.h"

namespace {

// The top-level directory can be reached (the directory itself, as an existing directory).
bool TopLevelExists(const FileCheck& check) {
    // Always tests the check's own ExpandedDirectory, whatever directory a recursive call is at,
    // and counts it as reachable when its attributes can be read.
    return platform::GetFileAttributes(check.ExpandedDirectory) != platform::kInvalidFileAttributes;
}

// The top-level test of depth 0: on failure the status says so.
bool TopLevelTest(FileCheck* check) {
    if (TopLevelExists(*check)) return true;
    // The check's status gets kTopLevelMissingText; every depth-0 caller then returns 1, so a
    // missing top-level directory raises an alert before anything is listed.
    SetFileError(check, kTopLevelMissingText);
    return false;
}

// The subdirectories found by the read that listed a directory's files, kept for the Subdirectories call
// that follows it, so that each directory of a scan is read once.
struct ReadAhead {
    // Together with directory, this identifies which check and directory filled the entry;
    // Subdirectories uses the names only when both match its own arguments.
    const FileCheck* check = nullptr;
    std::string directory;
    // The listing's result is kept as well, so that Subdirectories can report an unreadable
    // directory as false without listing it a second time.
    bool readable = false;
    std::vector<std::string> names;
};
// Each scanning thread has its own entry, so concurrent scans never take each other's names and no
// lock is needed.
thread_local ReadAhead t_ReadAhead;

// Clearing check is enough to make Subdirectories ignore the entry; readable is left as it is
// because it is read only after check and directory have matched.
void ForgetReadAhead() {
    t_ReadAhead.check = nullptr;
    t_ReadAhead.directory.clear();
    t_ReadAhead.names.clear();
}

// The matching files of one directory (the mask's listing without dot entries, directories and excluded
// names). False when the file search path is excluded; a listing that fails is empty. When the scan goes
// into subdirectories, the same read keeps them for Subdirectories.
bool MatchingFiles(const FileCheck& check, const std::string& directory, const std::string& mask,
                   std::vector<platform::FindData>* files) {
    files->clear();
    // The entry is dropped before anything else, so names from an earlier directory cannot outlive
    // this call, even when it returns early on an excluded path.
    ForgetReadAhead();
    std::string pattern = JoinFilePath(directory, mask);
    // The exclusion is tested on the whole search path: for example, "C:\logs" and "*.txt" give
    // "C:\logs\*.txt". An excluded path returns false and keeps nothing for Subdirectories.
    if (IsExcludedDirectory(check.ExcludedDirs, pattern)) return false;
    platform::DirectoryListingRequest request;
    request.fileMask = &mask;
    // The read-ahead is used only when IncludeSubdirectories is exactly 1; otherwise no
    // subdirectory names are gathered and the entry stays empty.
    bool readAhead = check.IncludeSubdirectories == 1;
    if (readAhead) request.subdirectoryMask = &check.SubdirectoryMask;
    std::vector<std::string> names;
    // A single pass of ReadDirectoryOnce fills both the file entries and, when a subdirectory mask
    // is given, the subdirectory names.
    bool readable = platform::ReadDirectoryOnce(directory, request, files, readAhead ? &names : nullptr);
    // The entry is stored even when the read failed, so the following Subdirectories call returns
    // that failure instead of trying again.
    if (readAhead) {
        t_ReadAhead.check = &check;
        t_ReadAhead.directory = directory;
        t_ReadAhead.readable = readable;
        t_ReadAhead.names = std::move(names);
    }
    // An unreadable directory still returns true. Callers therefore go on as for a readable
    // directory rather than stopping as they would for an excluded path.
    if (!readable) return true;
    // Erase-remove drops each entry whose name IsExcludedFileName reports as excluded. The order
    // of the remaining entries is kept.
    files->erase(std::remove_if(files->begin(), files->end(),
                                [&](const platform::FindData& entry) {
                                    return IsExcludedFileName(check.ExcludedFiles, entry.name) != 0;
                                }),
                 files->end());
    return true;
}

// The subdirectories of one directory (the subdirectory mask's directory entries other than dot
// entries). False when that search path is excluded or cannot be listed: the scan of the directory stops
// there.
bool Subdirectories(const FileCheck& check, const std::string& directory, std::vector<std::string>* names) {
    names->clear();
    // This matches only when the previous MatchingFiles on this thread was for this check and
    // directory. ScanDirectoryTree never lists files, so for it this is false and the listing
    // below runs.
    bool kept = t_ReadAhead.check == &check && t_ReadAhead.directory == directory;
    bool readable = kept && t_ReadAhead.readable;
    if (kept) *names = std::move(t_ReadAhead.names);
    // The entry is used once. A second call for the same directory lists it again.
    ForgetReadAhead();
    std::string pattern = JoinFilePath(directory, check.SubdirectoryMask);
    // The exclusion is tested after the kept names are taken, and clears them, so an excluded
    // subdirectory mask gives an empty list whether or not it was read ahead.
    if (IsExcludedDirectory(check.ExcludedDirs, pattern)) {
        names->clear();
        return false;
    }
    // With a read-ahead, the stored result stands in for a fresh listing.
    if (kept) return readable;
    platform::DirectoryListingRequest request;
    request.subdirectoryMask = &check.SubdirectoryMask;
    return platform::ReadDirectoryOnce(directory, request, nullptr, names);
}

// The directories a scan of this thread is inside, by device and inode: a link back to one of them would
// lead the scan round in a circle, so it is not entered.
struct DirectoryIdentity {
    // Two directories are treated as the same when both device and inode match, even if they are
    // reached by different paths.
    dev_t device;
    ino_t inode;
};
// Holds the chain of directories from the top of the current scan down to the one being read.
// ScanVisit pushes and pops its entries.
thread_local std::vector<DirectoryIdentity> t_ScanPath;

// stat follows symbolic links, so a link to an ancestor directory yields that ancestor's identity
// and IsOnScanPath finds it.
bool IdentityOf(const std::string& path, DirectoryIdentity* identity) {
    std::string native;
    struct stat st {};
    // A path that cannot be converted to a native path, or cannot be stat-ed, has no identity.
    if (!platform::ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0) return false;
    *identity = {st.st_dev, st.st_ino};
    return true;
}

bool IsOnScanPath(const std::string& path) {
    DirectoryIdentity identity{};
    // A path without a readable identity is not treated as a loop, so IsEntered lets the scan go
    // into it.
    if (!IdentityOf(path, &identity)) return false;
    for (const DirectoryIdentity& on : t_ScanPath)
        if (on.device == identity.device && on.inode == identity.inode) return true;
    return false;
}

// Marks the directory as being scanned for the lifetime of the object.
class ScanVisit {
  public:
    explicit ScanVisit(const std::string& directory) {
        DirectoryIdentity identity{};
        // pushed_ records whether anything was pushed, so the destructor pops only its own entry
        // and the stack stays balanced even when stat fails.
        pushed_ = IdentityOf(directory, &identity);
        if (pushed_) t_ScanPath.push_back(identity);
    }
    ~ScanVisit() {
        if (pushed_) t_ScanPath.pop_back();
    }
    // Copying is deleted because a copy would pop the same entry a second time.
    ScanVisit(const ScanVisit&) = delete;
    ScanVisit& operator=(const ScanVisit&) = delete;

  private:
    bool pushed_ = false;
};

// Whether a scan enters the subdirectory: its own path is not excluded and it is not a way back into a
// directory the scan is already inside.
bool IsEntered(const FileCheck& check, const std::string& path) {
    // The exclusion test comes first, so an excluded path is never stat-ed.
    return !IsExcludedDirectory(check.ExcludedDirs, path) && !IsOnScanPath(path);
}

// The subdirectories a scan enters.
std::vector<std::string> EnteredSubdirectories(const FileCheck& check, const std::string& directory,
                                               const std::vector<std::string>& names) {
    // Every path is checked against the scan path as it stands before any sibling is entered, and
    // each entry a sibling pushes is popped again when its scan returns.
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        std::string path = JoinFilePath(directory, name);
        if (IsEntered(check, path)) paths.push_back(path);
    }
    return paths;
}

void StoreLastValue(FileCheck* check, int32_t value) {
    // LastValue is written under FileRecordsLock, the same lock that AppendAffectedName and the
    // clearing in SaveFileName take.
    std::lock_guard<std::mutex> guard(FileRecordsLock());
    check->LastValue = value;
}

void AppendAffectedName(FileCheck* check, std::string name) {
    std::lock_guard<std::mutex> guard(FileRecordsLock());
    check->AffectedNames.push_back(std::move(name));
}

// The kept value of a larger number: its low 32 bits.
int32_t Low32(double value) {
    // The negated test also catches NaN, so NaN and negatives give 0.
    if (!(value >= 0)) return 0;
    // Values at or above 2^64 give all 32 bits set. Smaller values keep their low 32 bits: for
    // example, 5,000,000,000 gives 705,032,704.
    if (value >= 18446744073709551616.0) return int32_t(uint32_t(UINT64_MAX));
    return int32_t(uint32_t(uint64_t(value)));
}

// The start of the period of CheckTypes 3, 4 and 11 as a local file time.
uint64_t PeriodStart(const FileCheck& check) {
    // Threshold is counted in minutes, hours, days or weeks for ThresholdType 0 (or any other
    // value), 1, 2 and 3. For example, type 2 with Threshold 3 gives 4320 minutes, which is
    // 259,200,000 ms.
    uint64_t minutes = check.Threshold;
    switch (check.ThresholdType) {
        case 1:
            minutes *= 60;
            break;
        case 2:
            minutes *= 1440;
            break;
        case 3:
            minutes *= 10080;
            break;
        default:
            break;
    }
    // The current time is cut to whole seconds before the period is subtracted.
    int64_t start = platform::NowUtcMillis() / 1000 * 1000 - int64_t(minutes) * 60000;
    // The start is made a local file time, the same frame LocalTimeOf gives to file times, so the
    // two can be compared directly.
    return platform::LocalFileTime(platform::FileTimeFromUnixMillis(start));
}

// SaveFileName: operation 1 appends the path, 2 empties the list; nothing (0) when names are not kept.
int SaveFileName(int operation, FileCheck* check, const std::string& directory, const std::string& name) {
    // A return of 0 tells CheckFilesCreatedInPeriod to skip SaveFileDetails. Any operation other
    // than 2 appends.
    if (check->SaveNames == 0) return 0;
    if (operation == 2) {
        std::lock_guard<std::mutex> guard(FileRecordsLock());
        check->AffectedNames.clear();
        return 1;
    }
    AppendAffectedName(check, JoinFilePath(directory, name));
    return 1;
}

void SaveFileDetails(FileCheck* check, const std::string& directory, const std::string& name,
                     uint64_t lastWriteTime) {
    if (check->SaveNames == 0) return;
    // One buffer for the paths of a scan: a file already saved costs no allocation.
    thread_local std::string path;
    path.assign(directory);
    // A backslash is added only when the directory does not already end in a separator, the same
    // rule JoinFilePath follows.
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    path += name;
    // A path already saved is marked seen and its time updated; any other path is added as new.
    check->PathStates.Record(path, &lastWriteTime);
}

// Operation 1 records a directory (the directory itself for an empty name), 0 forgets them all.
void SaveDirectoryStructure(int operation, FileCheck* check, const std::string& directory,
                            const std::string& name) {
    if (operation == 0) {
        check->PathStates.Clear();
        return;
    }
    // A null time keeps a known directory's stored LastWriteTime and gives a new one 0.
    check->PathStates.Record(name.empty() ? directory : JoinFilePath(directory, name), nullptr);
}

long CountMatchingFiles(FileCheck* check, const std::string& directory, const std::string& mask) {
    std::vector<platform::FindData> files;
    // Whether the path is excluded is ignored here; MatchingFiles has then cleared files, so the
    // count is 0.
    MatchingFiles(*check, directory, mask, &files);
    for (const platform::FindData& file : files) {
        SaveFileDetails(check, directory, file.name, file.lastWriteTime);
        check->FilesFound = 1;
    }
    return long(files.size());
}

void FindNewestWriteTime(FileCheck* check, const std::string& directory, const std::string& mask,
                         uint64_t* newest) {
    std::vector<platform::FindData> files;
    MatchingFiles(*check, directory, mask, &files);
    for (const platform::FindData& file : files) {
        SaveFileDetails(check, directory, file.name, file.lastWriteTime);
        check->FilesFound = 1;
        // Unknown times (0) are skipped. *newest only grows, and it is shared by every level of
        // the recursion.
        if (file.lastWriteTime != 0 && file.lastWriteTime > *newest) *newest = file.lastWriteTime;
    }
}

void TrackExtremeWriteTime(const platform::FindData& file, uint64_t* extreme, FileCheckType checkType) {
    if (file.lastWriteTime == 0) return;
    // kUpdatedWithin keeps the newest write time and the other type keeps the oldest; 0 means
    // nothing has been kept yet. For example, times 5, 3, 9 give 9 and 3.
    if (*extreme == 0 || (checkType == FileCheckType::kUpdatedWithin ? file.lastWriteTime > *extreme
                                                                     : file.lastWriteTime < *extreme))
        *extreme = file.lastWriteTime;
}

// A file time in local time; an unknown time (0) stays 0.
uint64_t LocalTimeOf(uint64_t fileTime) {
    return fileTime == 0 ? 0 : platform::LocalFileTime(fileTime);
}

int IsWrittenAfter(const platform::FindData& file, uint64_t periodStart) {
    // An unknown time stays 0, so it counts as written after the start only if the start is itself
    // 0.
    return LocalTimeOf(file.lastWriteTime) > periodStart ? 1 : 0;
}

// CheckFileUpdates: lists the saved paths the check type reports (CheckType 8 those not found again, 6
// the new ones, 7 those written after *time), then forgets the paths not found again.
int CheckFileUpdates(FileCheck* check, const uint64_t* time) {
    // With no earlier newest time nothing is listed, and unseen paths are not removed either.
    if (check->CheckType == FileCheckType::kUpdated && check->NewestTime == 0) return 0;
    bool listed = false;
    for (const PathState& node : check->PathStates.nodes()) {
        // For kUpdated a null time lists nothing. Otherwise it lists paths whose saved write time
        // is later than *time.
        bool list = (check->CheckType == FileCheckType::kDeleted && node.State == kPathUnseen) ||
                    (check->CheckType == FileCheckType::kCreated && node.State == kPathNew) ||
                    (check->CheckType == FileCheckType::kUpdated && time && node.LastWriteTime > *time);
        if (!list) continue;
        AppendAffectedName(check, node.Path);
        listed = true;
    }
    // Paths not found again are removed after listing, so a deleted path is reported in one run
    // only.
    check->PathStates.RemoveUnseen();
    return listed ? 1 : 0;
}

// CheckDirectoryTree: CheckType 10 lists the removed directories, 9 also the added ones with the change
// after the path; removed directories are then forgotten.
int CheckDirectoryTree(FileCheck* check) {
    bool listed = false;
    for (const PathState& node : check->PathStates.nodes()) {
        if (node.State == kPathUnseen) {
            // Only type 9 adds the change after the path; type 10 lists the bare path and never
            // lists new directories.
            AppendAffectedName(check, check->CheckType == FileCheckType::kDirectoriesAddedOrDeleted
                                          ? node.Path + " (removed)"
                                          : node.Path);
            listed = true;
        } else if (node.State == kPathNew && check->CheckType == FileCheckType::kDirectoriesAddedOrDeleted) {
            AppendAffectedName(check, node.Path + " (created)");
            listed = true;
        }
    }
    // New and seen directories stay saved, and Record turns new ones into seen on the next run.
    check->PathStates.RemoveUnseen();
    return listed ? 1 : 0;
}

int PruneAndCountPathStates(FileCheck* check) {
    // Returns how many paths are still saved after the unseen ones have been removed.
    return int(check->PathStates.RemoveUnseen());
}

}  // namespace

// ---- saved paths ----------------------------------------------------------------------------------

void PathStateList::MarkAllUnseen() {
    // Starts a run: Record turns each path found again back to seen or new, and RemoveUnseen drops
    // those that stay unseen.
    for (PathState& node : nodes_) node.State = kPathUnseen;
}

namespace {
char UpperAscii(char c) {
    // Only ASCII letters are folded; every other byte, including multibyte text, is compared as it
    // is.
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
}  // namespace

// It hashes the same bytes NoCaseEqual compares, so two paths that differ only in ASCII case land
// in the same bucket, as the index needs.
size_t PathStateList::NoCaseHash::operator()(std::string_view path) const {
    size_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
    for (char c : path) hash = (hash ^ static_cast<unsigned char>(UpperAscii(c))) * 1099511628211ull;
    return hash;
}

bool PathStateList::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
    // Strings of different length are never equal, so no byte is folded for them.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

void PathStateList::Record(const std::string& path, const uint64_t* lastWriteTime) {
    // Lookup is case-insensitive: "C:\A.TXT" finds a saved "c:\a.txt".
    auto found = index_.find(std::string_view(path));
    if (found != index_.end()) {
        // A path that was new becomes seen when it is found again, so CheckFileUpdates and
        // CheckDirectoryTree report it as new for one run only.
        found->second->State = kPathSeen;
        if (lastWriteTime) found->second->LastWriteTime = *lastWriteTime;
        return;
    }
    PathState node;
    node.State = kPathNew;
    node.LastWriteTime = lastWriteTime ? *lastWriteTime : 0;
    node.Path = path;
    nodes_.push_back(std::move(node));
    auto added = std::prev(nodes_.end());
    // The key is a view into the stored node's own Path, not into the argument, so it must be
    // removed from index_ before its node is erased.
    index_.emplace(std::string_view(added->Path), added);
}

size_t PathStateList::RemoveUnseen() {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->State == kPathUnseen) {
            // The index entry is erased first, while the node's string that the key views still
            // exists.
            index_.erase(std::string_view(it->Path));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    // The count of remaining nodes is the value PruneAndCountPathStates hands back.
    return nodes_.size();
}

void PathStateList::Clear() {
    nodes_.clear();
    index_.clear();
}

// ---- scans -------------------------------------------------------------------------------------------

std::string JoinFilePath(const std::string& directory, const std::string& name) {
    // For example, "C:\a\" and "b" give "C:\a\b", as do "C:\a" and "b". An empty directory gives
    // "\b".
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return directory + name;
    return directory + "\\" + name;
}

int32_t ConvertTotalSize(double bytes, DWORD thresholdType) {
    // ThresholdType 1, 2 or 3 divides the byte total by 1024 once, twice or three times through
    // DivideRoundHalfUp; any other type keeps bytes.
    int steps = (thresholdType >= 1 && thresholdType <= 3) ? int(thresholdType) : 0;
    for (int i = 0; i < steps; ++i) bytes = DivideRoundHalfUp(bytes, 1024);
    return Low32(bytes);
}

int CheckSingleFileSize(FileCheck* check, uint64_t size) {
    int steps = (check->ThresholdType >= 1 && check->ThresholdType <= 3) ? int(check->ThresholdType) : 0;
    double value = double(size);
    // Unlike ConvertTotalSize, each step is truncated to a whole number. For example, 153,600
    // bytes with type 1 give 150.
    for (int i = 0; i < steps; ++i) value = std::trunc(DivideRoundHalfUp(value, 1024));
    int32_t kept = Low32(value);
    // Every file overwrites LastValue, so after a scan it holds the value of the last file
    // examined.
    StoreLastValue(check, kept);
    uint32_t v = uint32_t(kept);
    bool meets = false;
    switch (check->CompareType) {
        case FileCompareType::kEqual:
            meets = v == check->Threshold;
            break;
        case FileCompareType::kNotEqual:
            meets = v != check->Threshold;
            break;
        case FileCompareType::kLess:
            meets = v < check->Threshold;
            break;
        case FileCompareType::kGreater:
            meets = v > check->Threshold;
            break;
        default:
            break;
    }
    // It returns 0 when the file meets the comparison, which the caller treats as an affected
    // file. For example, kGreater with Threshold 100 and 150 KB gives 0.
    return meets ? 0 : 1;
}

int CheckFileSizeOrCount(int depth, const std::string& directory, FileCheck* check, double* subtotal) {
    // The visit lasts for the whole call, including the recursion below, so descendants see this
    // directory on the scan path.
    ScanVisit visit(directory);
    int failed = 0;
    double total = 0;
    // The subtotal is zeroed first, so every early return adds 0 to the parent's total.
    if (subtotal) *subtotal = 0;
    if (depth == 0) {
        if (!TopLevelTest(check)) return 1;
        // For kFileSize LastValue starts at 0, so a run that finds no files shows 0.
        if (check->CheckType == FileCheckType::kFileSize) StoreLastValue(check, 0);
    }
    std::vector<platform::FindData> files;
    // An excluded search path returns 0 at any depth, so at the top no comparison is made.
    if (!MatchingFiles(*check, directory, check->ExpandedMask, &files)) return 0;
    // kFileSize judges each file on its own, kTotalSize adds up bytes, and every other type counts
    // files.
    for (const platform::FindData& file : files) {
        check->FilesFound = 1;
        if (check->CheckType == FileCheckType::kFileSize) {
            if (CheckSingleFileSize(check, file.size) == 0) {
                failed = 1;
                SaveFileName(1, check, directory, file.name);
            }
        } else if (check->CheckType == FileCheckType::kTotalSize) {
            total += double(file.size);
        } else {
            total += 1;
        }
    }
    if (check->IncludeSubdirectories == 1) {
        std::vector<std::string> names;
        // At depth 0 the comparison is skipped. Deeper, the subtotal stays 0, so this directory's
        // own files do not reach the parent's total.
        if (!Subdirectories(*check, directory, &names)) return depth == 0 ? 0 : failed;
        for (const std::string& path : EnteredSubdirectories(*check, directory, names)) {
            double sub = 0;
            // Only kFileSize can set failed, and a failing file anywhere in the tree makes the
            // whole scan fail.
            if (CheckFileSizeOrCount(depth + 1, path, check, &sub)) failed = 1;
            total += sub;
        }
    }
    if (depth > 0) {
        if (subtotal) *subtotal = total;
        return failed;
    }
    if (check->CheckType == FileCheckType::kFileSize) return failed;
    // For example, 3 matching files at the top and 2 in a subdirectory give 5. With kGreater and
    // Threshold 4 that returns 1.
    int32_t value = check->CheckType == FileCheckType::kTotalSize
                        ? ConvertTotalSize(total, check->ThresholdType)
                        : Low32(total);
    StoreLastValue(check, value);
    uint32_t v = uint32_t(value);
    // Here 1 means the comparison holds and is the alert, the opposite sense to
    // CheckSingleFileSize.
    switch (check->CompareType) {
        case FileCompareType::kEqual:
            return v == check->Threshold ? 1 : 0;
        case FileCompareType::kNotEqual:
            return v != check->Threshold ? 1 : 0;
        case FileCompareType::kLess:
            return v < check->Threshold ? 1 : 0;
        case FileCompareType::kGreater:
            return v > check->Threshold ? 1 : 0;
        default:
            return 0;
    }
}

// A return of 1 means something was found; RunFileScan raises the kMissing alert on 0.
int CheckFilesExist(int depth, const std::string& directory, FileCheck* check) {
    ScanVisit visit(directory);
    // For a directory check only the top-level directory is tested, whatever directory was passed.
    if (check->IsDirectory == 1) {
        if (!TopLevelExists(*check)) return 0;
        check->FilesFound = 1;
        return 1;
    }
    std::vector<platform::FindData> files;
    if (!MatchingFiles(*check, directory, check->ExpandedMask, &files)) return 0;
    if (!files.empty()) {
        // Only the first matching file's name is saved, and the search stops at the first
        // directory that has one.
        SaveFileName(1, check, directory, files.front().name);
        check->FilesFound = 1;
        return 1;
    }
    if (check->IncludeSubdirectories != 1) return 0;
    std::vector<std::string> names;
    if (!Subdirectories(*check, directory, &names)) return 0;
    for (const std::string& path : EnteredSubdirectories(*check, directory, names))
        if (CheckFilesExist(depth + 1, path, check)) return 1;
    return 0;
}

int CheckFilesUpdatedInPeriod(int depth, const std::string& directory, FileCheck* check,
                              uint64_t* periodStart, uint64_t* extreme) {
    ScanVisit visit(directory);
    if (depth == 0) {
        if (!TopLevelTest(check)) return 1;
        *periodStart = PeriodStart(*check);
        *extreme = 0;
    }
    std::vector<platform::FindData> files;
    if (!MatchingFiles(*check, directory, check->ExpandedMask, &files)) return 0;
    for (const platform::FindData& file : files) {
        check->FilesFound = 1;
        TrackExtremeWriteTime(file, extreme, check->CheckType);
        // Names are saved only when SaveNames is exactly 1: written after the start for
        // kUpdatedWithin, and not written after it for the other type.
        if (check->SaveNames == 1) {
            int after = IsWrittenAfter(file, *periodStart);
            if ((check->CheckType == FileCheckType::kUpdatedWithin && after == 1) ||
                (check->CheckType == FileCheckType::kNotUpdatedWithin && after == 0))
                SaveFileName(1, check, directory, file.name);
        }
    }
    if (check->IncludeSubdirectories == 1) {
        std::vector<std::string> names;
        // A subdirectory listing that fails returns 0 even at depth 0, which skips the decision
        // and the NewestTime update below.
        if (!Subdirectories(*check, directory, &names)) return 0;
        for (const std::string& path : EnteredSubdirectories(*check, directory, names))
            CheckFilesUpdatedInPeriod(depth + 1, path, check, periodStart, extreme);
    }
    if (depth > 0) return 0;

    if (check->CheckType == FileCheckType::kNotUpdatedWithin && check->FilesFound == 0) {
        // With IgnoreNoFileErrors set to 1, finding no file for kNotUpdatedWithin raises no alert
        // and leaves NewestTime as it was.
        if (check->IgnoreNoFileErrors == 1) return 0;
        SetFileError(check, kNoMatchingFilesText);
        return 1;
    }
    uint64_t local = LocalTimeOf(*extreme);
    int failed = 0;
    if (check->CheckType == FileCheckType::kUpdatedWithin) {
        // The alert fires only when the newest write is later than the one saved last run and
        // falls inside the period. For example, saved 100, start 90, newest 120 alerts; a next run
        // with 120 again does not.
        if (local > check->NewestTime && local > *periodStart) failed = 1;
    } else if (local < *periodStart) {
        failed = 1;
    }
    // For kNotUpdatedWithin this saves the oldest time, not the newest.
    check->NewestTime = local;
    return failed;
}

int CheckFilesCreatedOrDeleted(int depth, const std::string& directory, FileCheck* check, long* count) {
    ScanVisit visit(directory);
    if (depth == 0) {
        if (!TopLevelTest(check)) return 1;
        // Paths are marked only when SaveNames is 1. SaveFileDetails records them for any nonzero
        // SaveNames.
        if (check->SaveNames == 1) check->PathStates.MarkAllUnseen();
    }
    long found = CountMatchingFiles(check, directory, check->ExpandedMask);
    if (check->IncludeSubdirectories == 1) {
        std::vector<std::string> names;
        if (!Subdirectories(*check, directory, &names)) {
            if (count) *count = 0;  // this directory adds nothing
            return 0;
        }
        for (const std::string& path : EnteredSubdirectories(*check, directory, names)) {
            long sub = 0;
            CheckFilesCreatedOrDeleted(depth + 1, path, check, &sub);
            found += sub;
        }
    }
    // The count covers this directory and every entered subdirectory, so depth 0 holds the total
    // for the tree.
    if (count) *count = found;
    if (depth > 0) return 0;
    int failed = 0;
    // LastValue -1 means no earlier count, so the first run only stores the count.
    if (check->LastValue != -1) {
        // With names, CheckFileUpdates lists new paths for kCreated and unseen ones for kDeleted.
        // Without names the counts are compared: for kCreated 10 then 12 alerts, and kDeleted
        // alerts when the count falls.
        if (check->SaveNames == 1)
            failed = CheckFileUpdates(check, nullptr);
        else if (check->CheckType == FileCheckType::kCreated)
            failed = found > long(check->LastValue) ? 1 : 0;
        else
            failed = found < long(check->LastValue) ? 1 : 0;
    }
    StoreLastValue(check, int32_t(found));
    return failed;
}

int CheckFilesUpdatedSinceLastRun(int depth, const std::string& directory, FileCheck* check,
                                  uint64_t* newest) {
    ScanVisit visit(directory);
    if (depth == 0) {
        if (!TopLevelTest(check)) return 1;
        // Files that are gone are forgotten after the run, so the saved list does not grow for ever.
        check->PathStates.MarkAllUnseen();
    }
    // *newest comes from RunFileScan's caller and only grows during the scan.
    FindNewestWriteTime(check, directory, check->ExpandedMask, newest);
    if (check->IncludeSubdirectories == 1) {
        std::vector<std::string> names;
        if (!Subdirectories(*check, directory, &names)) return 0;
        for (const std::string& path : EnteredSubdirectories(*check, directory, names))
            CheckFilesUpdatedSinceLastRun(depth + 1, path, check, newest);
    }
    if (depth > 0) return 0;
    int failed = 0;
    // NewestTime 0 means no earlier run, so the first run only records times.
    if (check->NewestTime != 0 && *newest > check->NewestTime) {
        // NewestTime is set before CheckFileUpdates so its early return does not apply, and
        // PreviousNewestTime, last run's newest time, is the threshold for listing.
        check->NewestTime = *newest;
        if (check->SaveNames == 1) CheckFileUpdates(check, &check->PreviousNewestTime);
        failed = 1;
    }
    check->NewestTime = *newest;
    check->PreviousNewestTime = *newest;
    // The removal also runs when CheckFileUpdates is not called, so saved paths are pruned on
    // every run.
    check->PathStates.RemoveUnseen();
    return failed;
}

int ScanDirectoryTree(int depth, const std::string& directory, FileCheck* check) {
    ScanVisit visit(directory);
    bool firstRun = false;
    if (depth == 0) {
        if (!TopLevelExists(*check)) {
            // The saved directories are forgotten: the first run after the directory is back only records.
            SaveDirectoryStructure(0, check, directory, "");
            SetFileError(check, kTopLevelMissingText);
            return 1;
        }
        // An empty saved list means every directory would look new, so the first run records
        // without reporting.
        firstRun = check->PathStates.empty();
        check->PathStates.MarkAllUnseen();
        // The top directory is recorded too, which keeps it from being reported as removed.
        SaveDirectoryStructure(1, check, directory, "");
    }
    std::vector<std::string> names;
    if (!Subdirectories(*check, directory, &names)) return 0;
    // An excluded subdirectory is still recorded; the exclusion only keeps the scan out of it.
    for (const std::string& name : names) {
        SaveDirectoryStructure(1, check, directory, name);
        std::string path = JoinFilePath(directory, name);
        // Subdirectories are entered only when IncludeSubdirectories is 1; otherwise just the top
        // directory's children are recorded.
        if (check->IncludeSubdirectories == 1 && IsEntered(*check, path))
            ScanDirectoryTree(depth + 1, path, check);
    }
    if (depth > 0 || firstRun) return 0;
    return CheckDirectoryTree(check);
}

int CheckFilesCreatedInPeriod(int depth, const std::string& directory, FileCheck* check,
                              uint64_t* periodStart) {
    ScanVisit visit(directory);
    if (depth == 0) {
        if (!TopLevelTest(check)) return 1;
        // Paths saved last run that are not created in the period again stay unseen and are pruned
        // below.
        check->PathStates.MarkAllUnseen();
        *periodStart = PeriodStart(*check);
    }
    std::vector<platform::FindData> files;
    if (!MatchingFiles(*check, directory, check->ExpandedMask, &files)) return 0;
    for (const platform::FindData& file : files) {
        check->FilesFound = 1;
        // Creation time decides this. SaveFileName returns 1 only when names are kept, so with
        // SaveNames 0 nothing is recorded and the count is 0.
        if (LocalTimeOf(file.creationTime) > *periodStart &&
            SaveFileName(1, check, directory, file.name) == 1)
            SaveFileDetails(check, directory, file.name, file.lastWriteTime);
    }
    if (check->IncludeSubdirectories == 1) {
        std::vector<std::string> names;
        if (!Subdirectories(*check, directory, &names)) return 0;
        for (const std::string& path : EnteredSubdirectories(*check, directory, names))
            CheckFilesCreatedInPeriod(depth + 1, path, check, periodStart);
    }
    if (depth > 0) return 0;
    // The count left after pruning is the number of files created in the period that were recorded
    // this run.
    int32_t created = PruneAndCountPathStates(check);
    StoreLastValue(check, created);
    // The values are widened to int64_t so the signed and unsigned values compare by value. For
    // example, 2 created and 3 required gives 1.
    return int64_t(created) < int64_t(check->RequiredFileCount) ? 1 : 0;
}

bool RunFileScan(FileCheck* check, uint64_t* newest) {
    // Any read-ahead left by an earlier scan on this thread is dropped before the scan begins.
    ForgetReadAhead();
    const std::string& top = check->ExpandedDirectory;
    switch (check->CheckType) {
        case FileCheckType::kUpdatedWithin:
        case FileCheckType::kNotUpdatedWithin: {
            uint64_t start = 0, extreme = 0;
            return CheckFilesUpdatedInPeriod(0, top, check, &start, &extreme) != 0;
        }
        case FileCheckType::kMissing:
            // The result is inverted: kMissing alerts when CheckFilesExist found nothing.
            return CheckFilesExist(0, top, check) == 0;
        case FileCheckType::kCreated:
        case FileCheckType::kDeleted: {
            long count = 0;
            return CheckFilesCreatedOrDeleted(0, top, check, &count) != 0;
        }
        case FileCheckType::kUpdated:
            return CheckFilesUpdatedSinceLastRun(0, top, check, newest) != 0;
        case FileCheckType::kDirectoriesAddedOrDeleted:
        case FileCheckType::kDirectoriesDeleted:
            return ScanDirectoryTree(0, top, check) != 0;
        case FileCheckType::kTooFewCreated: {
            uint64_t start = 0;
            return CheckFilesCreatedInPeriod(0, top, check, &start) != 0;
        }
        // Every other type goes to the size and count scan.
        default: {
            double total = 0;
            return CheckFileSizeOrCount(0, top, check, &total) != 0;
        }
    }
}
