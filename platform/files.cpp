/*
 * Carries out the platform's file operations with POSIX calls. Windows-style paths become native
 * ones through ToNativePath, and many callers first try ToNativePathAsWritten, which keeps the
 * name exactly as written. errno values become the platform's last errors, and stat results become
 * FindData with platform attributes and file times counted in 100 ns units from 1601. Copies and
 * whole-file replacements write a temporary file in the target's directory, fsync it, then rename
 * or link it onto the target, so the target name never points at a half-written file. FileFinder
 * reads and sorts every match at First, and Next hands them out one at a time.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/directory_listing.h"
#include "platform/errors.h"
#include "platform/files_internal.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Added to a Unix time that has been scaled to 100 ns units, it gives a platform file time.
constexpr int64_t kEpochDifference100ns = 116444736000000000LL;  // 1601-01-01 to 1970-01-01

// Scales seconds to 100 ns units and adds the nanoseconds divided by 100. For example, sec 1 and
// nsec 250 give 10000002 plus the epoch difference; any time before 1601 clamps to 0.
uint64_t FileTimeOf(int64_t sec, int64_t nsec) {
    int64_t t = sec * 10000000LL + nsec / 100 + kEpochDifference100ns;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Platform paths may use either separator, so both are accepted.
bool IsSep(char c) {
    return c == '\\' || c == '/';
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a". A name with no slash gives ".", and
// "/x" or "/" gives "/".
std::string ParentOf(const std::string& native) {
    std::string p = native;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// Sets the last error for a failed call on native: a missing entry is "file not found" when its
// directory exists and "path not found" when the directory itself is missing.
void SetErrorFor(int err, const std::string& native) {
    // ENOENT alone cannot tell whether the file or its directory is missing, so the parent is
    // looked at to choose between the two errors.
    if (err == ENOENT) {
        struct stat st {};
        bool parentOk = stat(ParentOf(native).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        SetLastError(parentOk ? kErrorFileNotFound : kErrorPathNotFound);
    } else if (err == ENOTDIR || err == ELOOP) {
        SetLastError(kErrorPathNotFound);
    } else {
        SetLastErrorFromErrno(err);
    }
}

// A mode counts as read-only when no write bit is set for owner, group or others: 0444 is
// read-only, 0644 is not. Directories and links never count.
bool IsReadonlyMode(mode_t mode) {
    return !S_ISDIR(mode) && !S_ISLNK(mode) && (mode & 0222) == 0;
}

// Attributes, times and size of a native path (links followed; a broken link reads as the link).
bool NativeInfo(const std::string& native, const std::string& name, FindData& out) {
    struct statx sx {};
    if (!StatxFollowing(AT_FDCWD, native.c_str(), sx)) {
        SetErrorFor(errno, native);
        return false;
    }
    FindDataFromStatx(sx, name, out);
    return true;
}

// Trailing separators are dropped first, so "C:\dir\" gives "dir". A path with no separator is
// returned whole.
std::string LastPart(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && IsSep(p.back())) p.pop_back();
    size_t pos = p.find_last_of("\\/");
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// write may take fewer bytes than asked, so the loop goes on until everything is written. EINTR is
// retried; any other failure returns false and leaves errno for the caller.
bool WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A temporary file beside target; fd < 0 (last error set) on failure.
int MakeTempBeside(const std::string& target, std::string& tmpName) {
    // The temporary file sits in the target's own directory, so the later rename or link stays on
    // one file system. mkostemp replaces the six X's and creates the file exclusively.
    std::string dir = ParentOf(target);
    std::string tmpl = dir + "/." + LastPart(target) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        // The made-up name has dir as its parent, so ENOENT is judged against dir itself. Either
        // way the result becomes "path not found", because the file itself is being created.
        SetErrorFor(errno, dir + "/x");
        if (GetLastError() == kErrorFileNotFound) SetLastError(kErrorPathNotFound);
        return -1;
    }
    tmpName = name.data();
    return fd;
}

// Where a replacement of native must be written (a link is replaced at its target), with what a stat of
// that target gives (found false when it is not there): the look at the name tells it at once for
// anything but a link.
std::string ReplacementTarget(const std::string& native, struct stat& st, bool& found) {
    // lstat looks at the name itself, so a link is noticed here instead of being followed.
    if (lstat(native.c_str(), &st) != 0) {
        found = false;
        return native;
    }
    if (!S_ISLNK(st.st_mode)) {
        found = true;
        return native;
    }
    std::string target = native;
    char buf[PATH_MAX];
    // When realpath fails, as for a link whose target is missing, the link's own path is kept. The
    // stat below then fails, so found is false.
    if (realpath(native.c_str(), buf)) target = buf;
    found = stat(target.c_str(), &st) == 0;
    return target;
}

std::string ReplacementTarget(const std::string& native) {
    struct stat st {};
    bool found = false;
    return ReplacementTarget(native, st, found);
}

// Copies src over (or to) dst through a temporary file beside dst.
bool CopyNative(const std::string& src, const std::string& dst, bool failIfExists) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetErrorFor(errno, src);
        return false;
    }
    struct stat sst {};
    // A directory source, or one that cannot be stat'ed, is refused as access denied.
    if (fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        SetLastError(kErrorAccessDenied);
        close(in);
        return false;
    }
    std::string target = ReplacementTarget(dst);
    struct stat dst_st {};
    // An existing destination fails with kErrorFileExists when failIfExists is set. Otherwise it
    // may only be a writable non-directory.
    if (stat(target.c_str(), &dst_st) == 0) {
        if (failIfExists) {
            SetLastError(kErrorFileExists);
            close(in);
            return false;
        }
        if (S_ISDIR(dst_st.st_mode) || IsReadonlyMode(dst_st.st_mode)) {
            SetLastError(kErrorAccessDenied);
            close(in);
            return false;
        }
    }
    std::string tmp;
    int out = MakeTempBeside(target, tmp);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error or a failed write ends the copy, and errno still holds the cause from
        // whichever call failed.
        if (n < 0 || (n > 0 && !WriteAll(out, buf.data(), static_cast<size_t>(n)))) {
            SetLastErrorFromErrno(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    close(in);
    if (ok) {
        // The copy takes the source's permission bits and times; failures of these two calls are
        // not reported. fsync runs before the rename so the data is on disk before the name points
        // at it.
        fchmod(out, sst.st_mode & 07777);
        timespec times[2] = {sst.st_atim, sst.st_mtim};
        futimens(out, times);
        if (fsync(out) != 0) {
            SetLastErrorFromErrno(errno);
            ok = false;
        }
    }
    // A close failure is only reported when nothing failed before it, so the first error is the
    // one kept.
    if (close(out) != 0 && ok) {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    if (ok) {
        if (failIfExists) {
            // link() refuses an existing name, so a file that appeared meanwhile is not overwritten.
            if (link(tmp.c_str(), target.c_str()) != 0) {
                SetLastError(errno == EEXIST ? kErrorFileExists : ErrorFromErrno(errno));
                ok = false;
            }
        } else if (rename(tmp.c_str(), target.c_str()) != 0) {
            SetErrorFor(errno, target);
            ok = false;
        }
    }
    // This runs on every path. After link, tmp is a second name of the finished file; after rename
    // it no longer exists and the unlink simply fails; after a failure it removes the partial
    // copy.
    unlink(tmp.c_str());
    return ok;
}

bool HasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// Matches case-blind with a single backtrack point. On a mismatch after a '*', the star takes one
// more character and matching resumes. For "a*c" against "abbc", 'c' fails against each 'b' and
// then matches the final 'c'. Stars left over at the end of the pattern match nothing.
bool GlobNoCase(const char* p, const char* pe, const char* n, const char* ne) {
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (n < ne) {
        if (p < pe && (*p == '?' || (*p != '*' && LowerChar(*p) == LowerChar(*n)))) {
            ++p;
            ++n;
        } else if (p < pe && *p == '*') {
            starP = ++p;
            starN = n;
        } else if (starP) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pe && *p == '*') ++p;
    return p == pe;
}

}  // namespace

// Asks for the birth time as well. On ENOENT it retries without following links, so a broken link
// reads as the link itself. errno is restored to the first failure so callers report that one.
bool StatxFollowing(int dirFd, const char* path, struct statx& sx) {
    int flags = AT_STATX_SYNC_AS_STAT;
    if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) return true;
    int err = errno;
    if (err == ENOENT &&
        statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0)
        return true;
    errno = err;
    return false;
}

// The hidden attribute marks names beginning with '.' except "." and "..". Normal is used only
// when no other attribute applies, and directories report size 0. The creation time is the birth
// time when the file system gives a non-zero one, and otherwise the status change time.
void FindDataFromStatx(const struct statx& sx, const std::string& name, FindData& out) {
    mode_t mode = sx.stx_mode;
    uint32_t attrs = 0;
    if (S_ISDIR(mode)) attrs |= kFileAttributeDirectory;
    if (IsReadonlyMode(mode)) attrs |= kFileAttributeReadonly;
    if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= kFileAttributeHidden;
    if (attrs == 0) attrs = kFileAttributeNormal;
    out.attributes = attrs;
    out.name = name;
    out.size = S_ISDIR(mode) ? 0 : sx.stx_size;
    out.lastWriteTime = FileTimeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out.lastAccessTime = FileTimeOf(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0) {
        out.creationTime = FileTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    } else {
        out.creationTime = FileTimeOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    }
}

// Compares lowered bytes as unsigned, and a shorter prefix comes first. Names equal but for case
// are then ordered by plain byte comparison ("B" before "b"), so the order is total.
bool NameLessNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char la = LowerChar(a[i]), lb = LowerChar(b[i]);
        if (la != lb) return static_cast<unsigned char>(la) < static_cast<unsigned char>(lb);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// A pattern ending in ".*" also matches without that suffix, so "*.*" matches "README". A pattern
// ending in "." matches a name with no dot, so "abc." matches "abc".
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    auto whole = [](const std::string& p, const std::string& n) {
        return GlobNoCase(p.data(), p.data() + p.size(), n.data(), n.data() + n.size());
    };
    if (whole(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        whole(pattern.substr(0, pattern.size() - 2), name))
        return true;
    if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string::npos &&
        whole(pattern.substr(0, pattern.size() - 1), name))
        return true;
    return false;
}

// One millisecond is 10000 units of 100 ns. Times before 1601 clamp to 0.
uint64_t FileTimeFromUnixMillis(int64_t unixMillis) {
    int64_t t = unixMillis * 10000 + kEpochDifference100ns;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// The integer division truncates toward zero.
int64_t FileTimeToUnixMillis(uint64_t fileTime) {
    return (static_cast<int64_t>(fileTime) - kEpochDifference100ns) / 10000;
}

// Adds the local offset in force at that moment (tm_gmtoff seconds times 10^7). For example, an
// offset of +3600 adds 36000000000. When localtime_r fails, the UTC time is returned unchanged.
uint64_t LocalFileTime(uint64_t utcFileTime) {
    time_t secs = static_cast<time_t>(FileTimeToUnixMillis(utcFileTime) / 1000);
    tm local{};
    if (!localtime_r(&secs, &local)) return utcFileTime;
    return static_cast<uint64_t>(static_cast<int64_t>(utcFileTime) + local.tm_gmtoff * 10000000LL);
}

// entries is the sorted snapshot taken by First, and next is the index of the entry Next hands out
// next.
struct FileFinder::State {
    std::vector<FindData> entries;
    size_t next = 0;
};

FileFinder::FileFinder() = default;
FileFinder::~FileFinder() = default;

void FileFinder::Close() {
    state_.reset();
}

// The pattern is split at its last separator; a form like "C:*.txt" splits after the drive, and a
// pattern with no directory searches ".". A mask with no wildcard is compared by whole name,
// case-blind. Matches whose stat fails are skipped. Any earlier search is dropped first, and on
// failure the finder stays closed.
bool FileFinder::First(const std::string& pattern, FindData& out) {
    Close();
    size_t sep = pattern.find_last_of("\\/");
    std::string dirPart, mask;
    if (sep != std::string::npos) {
        dirPart = pattern.substr(0, sep + 1);
        mask = pattern.substr(sep + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dirPart = pattern.substr(0, 2);
        mask = pattern.substr(2);
    } else {
        dirPart = ".";
        mask = pattern;
    }
    // A pattern ending in a separator has nothing to match, so it fails as not found.
    if (mask.empty()) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    std::string dir;
    if (!ToNativePath(dirPart, dir)) return false;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
        return false;
    }
    auto state = std::make_unique<State>();
    std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    bool literal = !HasWildcards(mask);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (literal ? !EqualsNoCase(mask, name) : !WildcardMatch(mask, name)) continue;
        FindData fd;
        if (NativeInfo(base + name, name, fd)) state->entries.push_back(std::move(fd));
    }
    closedir(d);
    // "." comes first, then "..", then the other names in case-blind order.
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    std::sort(state->entries.begin(), state->entries.end(), [&](const FindData& a, const FindData& b) {
        if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
        return NameLessNoCase(a.name, b.name);
    });
    if (state->entries.empty()) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    state_ = std::move(state);
    return Next(out);
}

// Without a successful First the error is kErrorInvalidHandle. Past the last entry it is
// kErrorNoMoreFiles, and the position stays at the end.
bool FileFinder::Next(FindData& out) {
    if (!state_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (state_->next >= state_->entries.size()) {
        SetLastError(kErrorNoMoreFiles);
        return false;
    }
    out = state_->entries[state_->next++];
    return true;
}

bool FindFiles(const std::string& pattern, std::vector<FindData>& out) {
    // out is cleared first, so it is empty when nothing matches.
    out.clear();
    FileFinder finder;
    FindData fd;
    if (!finder.First(pattern, fd)) return false;
    do {
        out.push_back(fd);
    } while (finder.Next(fd));
    return true;
}

bool GetFileInfo(const std::string& path, FindData& out) {
    std::string native;
    // What is there as written is looked at without a look-up of its name in other letter case.
    struct statx sx {};
    // This statx follows links. When the name as written is not there, or is a broken link, the
    // case-blind path and NativeInfo are tried, and NativeInfo also reads a broken link.
    if (ToNativePathAsWritten(path, native) &&
        statx(AT_FDCWD, native.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        FindDataFromStatx(sx, LastPart(native), out);
        return true;
    }
    if (!ToNativePath(path, native)) return false;
    return NativeInfo(native, LastPart(native), out);
}

uint32_t GetFileAttributes(const std::string& path) {
    FindData fd;
    return GetFileInfo(path, fd) ? fd.attributes : kInvalidFileAttributes;
}

// Only the read-only bit has an effect, and directories are left alone with success. Setting it
// clears every write bit; clearing it on a read-only file adds owner write only, so 0444 becomes
// 0644. chmod is skipped when the mode would not change.
bool SetFileAttributes(const std::string& path, uint32_t attributes) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & kFileAttributeReadonly)
                        ? (mode & ~0222)
                        : (IsReadonlyMode(st.st_mode) ? mode | S_IWUSR : mode);
    if (wanted != mode && chmod(native.c_str(), wanted) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
    return true;
}

bool SetFileAttributesNormal(const std::string& path) {
    return SetFileAttributes(path, kFileAttributeNormal);
}

bool FileExists(const std::string& path) {
    return GetFileAttributes(path) != kInvalidFileAttributes;
}

bool DirectoryExists(const std::string& path) {
    uint32_t a = GetFileAttributes(path);
    return a != kInvalidFileAttributes && (a & kFileAttributeDirectory);
}

bool CreateDirectory(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    // The mode is 0777 less the process umask. An existing directory counts as success.
    if (mkdir(native.c_str(), 0777) == 0) return true;
    int err = errno;
    struct stat st {};
    if (err == EEXIST) {
        if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        SetLastError(kErrorAlreadyExists);
        return false;
    }
    SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
    return false;
}

bool RemoveDirectory(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    if (rmdir(native.c_str()) == 0) return true;
    int err = errno;
    // ENOTDIR on an existing path means the path is a file (kErrorDirectory). Otherwise some part
    // of the path is not a directory.
    if (err == ENOTEMPTY || err == EEXIST) {
        SetLastError(kErrorDirNotEmpty);
    } else if (err == ENOTDIR) {
        struct stat st {};
        SetLastError(stat(native.c_str(), &st) == 0 ? kErrorDirectory : kErrorPathNotFound);
    } else {
        SetErrorFor(err, native);
    }
    return false;
}

bool GetVolumeSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    struct statvfs volume {};
    if (statvfs(native.c_str(), &volume) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // Free space is f_bavail, the blocks available to unprivileged users. Either pointer may be
    // null.
    if (totalBytes) *totalBytes = uint64_t(volume.f_blocks) * uint64_t(volume.f_frsize);
    if (freeBytes) *freeBytes = uint64_t(volume.f_bavail) * uint64_t(volume.f_frsize);
    return true;
}

// lstat is used, so a link is deleted itself and its target stays. Directories and read-only files
// are refused as access denied.
bool DeleteFile(const std::string& path) {
    std::string native;
    struct stat st {};
    // A name that is there as written is taken without a look-up in other letter case.
    if (!ToNativePathAsWritten(path, native) || lstat(native.c_str(), &st) != 0) {
        if (!ToNativePath(path, native)) return false;
        if (lstat(native.c_str(), &st) != 0) {
            SetErrorFor(errno, native);
            return false;
        }
    }
    if (S_ISDIR(st.st_mode) || IsReadonlyMode(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (unlink(native.c_str()) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
    return true;
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
    std::string src, dst;
    if (!ToNativePath(from, src) || !ToNativePath(to, dst)) return false;
    return CopyNative(src, dst, failIfExists);
}

// The source is lstat'ed, so a link is moved as a link. When the destination found is the source's
// own inode under a name that differs only in case, the file is renamed to the case given in `to`.
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting) {
    std::string src, dst;
    if (!ToNativePath(from, src) || !ToNativePath(to, dst)) return false;
    struct stat sst {};
    if (lstat(src.c_str(), &sst) != 0) {
        SetErrorFor(errno, src);
        return false;
    }
    struct stat dst_st {};
    bool exists = lstat(dst.c_str(), &dst_st) == 0;
    // The destination found by a case-blind lookup is the source itself: the move only changes the case of
    // its name, as the platform allows.
    std::string given = ParentOf(dst) + "/" + LastPart(to);
    if (exists && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino && given != dst &&
        EqualsNoCase(LastPart(dst), LastPart(to))) {
        if (rename(src.c_str(), given.c_str()) == 0) return true;
        SetErrorFor(errno, src);
        return false;
    }
    if (exists && !replaceExisting) {
        SetLastError(kErrorAlreadyExists);
        return false;
    }
    if (exists && (S_ISDIR(dst_st.st_mode) || IsReadonlyMode(dst_st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // Without replaceExisting, RENAME_NOREPLACE refuses an existing name. EINVAL, which a file
    // system gives when it lacks that flag, falls back to plain rename after the earlier existence
    // check.
    int rc = replaceExisting ? rename(src.c_str(), dst.c_str())
                             : renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !replaceExisting && errno == EINVAL) rc = rename(src.c_str(), dst.c_str());
    if (rc == 0) return true;
    int err = errno;
    if (err == EEXIST) {
        SetLastError(kErrorAlreadyExists);
        return false;
    }
    // Across file systems only a regular file is moved, as a copy followed by an unlink of the
    // source.
    if (err == EXDEV && S_ISREG(sst.st_mode)) {
        if (!CopyNative(src, dst, !replaceExisting)) return false;
        if (unlink(src.c_str()) != 0) {
            SetErrorFor(errno, src);
            return false;
        }
        return true;
    }
    // ENOENT is judged against the destination, telling a missing destination directory (path not
    // found) from a missing name in it.
    SetErrorFor(err, err == ENOENT ? dst : src);
    return false;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    return ReplaceNativeFileAtomically(native, content);
}

// A new file gets mode 0644, and fchmod sets it exactly. An existing file keeps its permission
// bits, and a link is replaced at its target.
bool ReplaceNativeFileAtomically(const std::string& native, const std::string& content) {
    struct stat st {};
    bool found = false;
    std::string target = ReplacementTarget(native, st, found);
    mode_t mode = 0644;
    if (found) {
        if (S_ISDIR(st.st_mode) || IsReadonlyMode(st.st_mode)) {
            SetLastError(kErrorAccessDenied);
            return false;
        }
        mode = st.st_mode & 07777;
    }
    std::string tmp;
    int fd = MakeTempBeside(target, tmp);
    if (fd < 0) return false;
    // The && chain stops at the first failing step, so errno still holds that step's cause.
    bool ok = WriteAll(fd, content.data(), content.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (!ok) SetLastErrorFromErrno(errno);
    if (close(fd) != 0 && ok) {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        SetErrorFor(errno, target);
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// Directories and read-only files are refused before any open. The file is created with
// options.mode only when options.create is set.
bool AppendWholeNative(const std::string& native, const std::string& text, const AppendOptions& options) {
    struct stat st {};
    if (stat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadonlyMode(st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (options.create ? O_CREAT : 0),
                          static_cast<mode_t>(options.mode));
    if (fd < 0) {
        SetErrorFor(errno, native);
        return false;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::string data;
    const std::string* out = &text;
    // With ownLine, text added to a non-empty file whose last byte is not LF gets a CR LF first,
    // so it starts a line of its own. A last byte that cannot be read is treated as LF.
    if (options.ownLine && size > 0) {
        char last = '\n';
        const int rfd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            if (::pread(rfd, &last, 1, size - 1) != 1) last = '\n';
            ::close(rfd);
        }
        if (last != '\n') {
            data = "\r\n" + text;
            out = &data;
        }
    }
    bool ok = size >= 0 && WriteAll(fd, out->data(), out->size());
    if (!ok) {
        const int err = errno;
        // What reached the file of a write cut short goes again.
        if (size >= 0 && ::ftruncate(fd, size) != 0) {
        }
        SetLastErrorFromErrno(err);
    }
    if (::close(fd) != 0 && ok) {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    std::string native;
    // A file that is there as written is read without a look-up of its name in other letter case.
    if (ToNativePathAsWritten(path, native)) {
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return ReadOpenFile(fd, content);
    }
    if (!ToNativePath(path, native)) return false;
    return ReadWholeNativeFile(native, content);
}

bool ReadWholeNativeFile(const std::string& native, std::string& content) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetErrorFor(errno, native);
        return false;
    }
    return ReadOpenFile(fd, content);
}

// Takes ownership of fd and closes it on every path.
bool ReadOpenFile(int fd, std::string& content) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // The size is a first guess only: the file may grow or shrink while it is read, and what the reads
    // give up to the end is the content.
    std::string data;
    const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
    const size_t size = sized ? static_cast<size_t>(st.st_size) : 0;
    // One byte of room beyond the size lets the first read show that the file ended there. A
    // 100-byte file fills 100 of 101 bytes and stops with no second read. A file that grew fills
    // the buffer, which then doubles. Non-regular or empty files start at 64 KiB and double as
    // needed.
    data.resize(sized ? size + 1 : 65536);
    size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            SetLastError(kErrorReadFault);
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // A regular file that gave at least its size, and less than the room asked for, was at its end
        // when it was read: a further read would only say so.
        if (sized && used >= size && used < data.size()) break;
    }
    close(fd);
    data.resize(used);
    content = std::move(data);
    return true;
}

FILE* OpenNative(const std::string& path, const char* mode) {
    // A null or empty mode is refused.
    if (!mode || !*mode) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::string native;
    // The mode writes when it contains 'w', 'a' or '+'. A directory is always refused, and a
    // read-only file only for such modes.
    bool writes = std::strpbrk(mode, "wa+") != nullptr;
    struct stat st {};
    // A file that is there as written needs no look-up of its name in other letter case.
    bool found = ToNativePathAsWritten(path, native) && stat(native.c_str(), &st) == 0;
    if (!found) {
        if (!ToNativePath(path, native)) return nullptr;
        found = stat(native.c_str(), &st) == 0;
    }
    if (found && (S_ISDIR(st.st_mode) || (writes && IsReadonlyMode(st.st_mode)))) {
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    std::string m = mode;
    // The 'e' flag opens the stream close-on-exec.
    if (m.find('e') == std::string::npos) m += 'e';
    FILE* f = std::fopen(native.c_str(), m.c_str());
    if (!f) SetErrorFor(errno, native);
    return f;
}

int OpenExistingFile(const std::string& path, int flags) {
    std::string native;
    // A failed open of the name as written is not reported; the case-blind path is tried instead,
    // and only its failure sets the last error, alongside the returned -1.
    if (ToNativePathAsWritten(path, native)) {
        const int fd = ::open(native.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    if (!ToNativePath(path, native)) return -1;
    const int fd = ::open(native.c_str(), flags | O_CLOEXEC);
    if (fd < 0) SetErrorFor(errno, native);
    return fd;
}

}  // namespace platform
