// Files and directories of the emulated host (stands in for the platform's file functions: find-first /
// find-next listing, attributes, create / delete / copy / move, and file times).
//
// Every path is Windows-form and goes through ToNativePath (platform/paths.h). Calls return true (or a
// valid value) on success; on failure they set the last error (platform/errors.h) and return false;
// none throws. Missing file: kErrorFileNotFound (2); missing directory on the way: kErrorPathNotFound (3);
// refused by the file system or by the read-only attribute: kErrorAccessDenied (5).
//
// Letter case: an existing file or directory is found whatever the case of its Windows-form name
// ("T:\A.TXT" opens "a.txt", "T:\SUB\*" lists "Sub"), as ToNativePath resolves it (platform/paths.h);
// new names keep the case given, and MoveFile can change only the case of a name. Native paths ("/...")
// are exact up to their first "\" (platform/paths.h). Listings (FileFinder masks) and name comparisons
// (EqualsNoCase, WildcardMatch) ignore case.
//
// Attributes are derived from the native file: directory bit for directories; read-only when the file
// has no write permission bit at all (owner, group and others); hidden for names beginning with ".";
// normal when a file has none of these. The read-only attribute is honoured as the platform does, also
// for the super-user: a read-only file cannot be deleted, overwritten, replaced or opened for writing.
//
// File times are 64-bit counts of 100-nanosecond intervals since 1601-01-01 UTC (the platform's file
// time), 0 when unknown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {

constexpr uint32_t kFileAttributeReadonly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// ---- names -------------------------------------------------------------------------------------------

// Names are compared with EqualsNoCase, StartsWithNoCase and ContainsNoCase (platform/text.h).

// File-name wildcard match as the platform's listing does it: "*" any run of characters, "?" exactly one,
// letter case ignored. A pattern ending in ".*" also matches names without that extension ("*.*" matches
// "README", "abc.*" matches "abc"), and a pattern ending in "." matches names without a dot ("*." matches
// "README", "." and "..", but not "a.txt").
// Names are matched as they are, never through a short 8.3 form: the emulated host has no short names.
// The platform also matches a mask against a file's short name where the volume keeps them, so there
// "*." finds ".profile" (whose short name, such as "PROFIL~1", has no dot); here it does not. That
// depends on a volume setting and on names the platform makes up, which no one can rely on, and the
// monitor's masks are meant for the names as shown.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// ---- file times -----------------------------------------------------------------------------------

uint64_t FileTimeFromUnixMillis(int64_t unixMillis);
int64_t FileTimeToUnixMillis(uint64_t fileTime);
// A UTC file time shifted by the local time zone's offset at that moment (the platform's local file time).
uint64_t LocalFileTime(uint64_t utcFileTime);

// ---- listing --------------------------------------------------------------------------------------

struct FindData {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // birth time where the file system records it, else last status change
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t size = 0;  // 0 for directories
    std::string name;   // the entry's own name, as stored
};

// One listing, like the platform's find handle:
//     platform::FileFinder finder;
//     platform::FindData fd;
//     for (bool ok = finder.First("C:\\dir\\*.tmp", fd); ok; ok = finder.Next(fd)) ...
// The pattern's last part is the mask (wildcards above); the rest names the directory. Directory
// listings include "." and ".." when the mask matches them. Entries come sorted by name without regard to
// case ("." and ".." first). First fails with kErrorFileNotFound when nothing matches and with
// kErrorPathNotFound when the directory cannot be found; Next fails with kErrorNoMoreFiles at the end.
// A link is listed as what it points to (a broken link as a file).
class FileFinder {
  public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    bool First(const std::string& pattern, FindData& out);
    bool Next(FindData& out);
    void Close();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole listing of a pattern; false with the last error as FileFinder::First sets it.
bool FindFiles(const std::string& pattern, std::vector<FindData>& out);

// The attributes, times and size of one file or directory; false with the last error set.
bool GetFileInfo(const std::string& path, FindData& out);

// ---- attributes and existence ---------------------------------------------------------------------

// kInvalidFileAttributes (and the last error) when the path does not exist.
uint32_t GetFileAttributes(const std::string& path);
// Sets or clears the read-only attribute (the only one that can change here); kFileAttributeNormal clears
// it. Other bits are ignored.
bool SetFileAttributes(const std::string& path, uint32_t attributes);
bool SetFileAttributesNormal(const std::string& path);
// Whether a file or directory of that name exists.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// ---- changes --------------------------------------------------------------------------------------

// Creates one directory level (mode 0755); an existing directory counts as success, an existing file
// fails with kErrorAlreadyExists, a missing parent with kErrorPathNotFound.
bool CreateDirectory(const std::string& path);
// Removes an empty directory (kErrorDirNotEmpty otherwise).
bool RemoveDirectory(const std::string& path);
// Deletes a file (a directory fails with kErrorAccessDenied).
bool DeleteFile(const std::string& path);
// Copies a file with its contents, permission bits and last-write time. With failIfExists an existing
// destination fails with kErrorFileExists; otherwise it is replaced (atomically: the copy is written
// beside it and renamed over it).
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists);
// Moves or renames a file or directory. Without replaceExisting an existing destination fails with
// kErrorAlreadyExists. Files also move across file systems (copied, then the original deleted).
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting = false);
// Replaces a file's whole content atomically: written to a temporary file in the same directory and
// renamed over the old one. An existing file keeps its permission bits; a new one gets 0644.
bool ReplaceFileAtomically(const std::string& path, const std::string& content);
// Reads a whole file into content.
bool ReadWholeFile(const std::string& path, std::string& content);
// Appends text at the end of the file (native path) in one write, whole or not at all: a part that a full
// disk or another failure cut short is cut off again, so readers never find half a line (another
// process appending at the same moment could lose its line to that cut; the files written so have one
// writer). create: a missing file is made with the mode given (else the call fails); ownLine: when the
// file's last line is unfinished, a CR LF goes first, so the text begins a line of its own. False with
// the last error set.
struct AppendOptions {
    bool create = true;
    unsigned mode = 0666;  // less the umask, as fopen makes files
    bool ownLine = false;
};
bool AppendWholeNative(const std::string& native, const std::string& text, const AppendOptions& options = {});

// The same two on a path already translated (ToNativePath), for a caller that has translated it once.
bool ReplaceNativeFileAtomically(const std::string& native, const std::string& content);
bool ReadWholeNativeFile(const std::string& native, std::string& content);
// Reads what is left of an open file to its end into content and closes the descriptor; false (closed,
// last error set) when it cannot be read or is a directory.
bool ReadOpenFile(int fd, std::string& content);

// The size and the free space, in bytes, of the volume that holds the path (statvfs of its translation).
// Free space is what users of the volume may still write (the blocks kept back for the superuser do not
// count): the one figure that both the utility shows and the monitor checks. false with the last error
// set when the volume cannot be read.
bool GetVolumeSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes);

// ---- opening --------------------------------------------------------------------------------------

// fopen through the translated path, close-on-exec; nullptr with the last error set. Modes that write
// ("w", "a", "+") fail with kErrorAccessDenied on a read-only file.
FILE* OpenNative(const std::string& path, const char* mode);
// open(2) of a file that is there, by its Windows-form path (flags without O_CREAT; close-on-exec is
// added): the path as written, else as ToNativePath finds it. -1 with the last error set.
int OpenExistingFile(const std::string& path, int flags);

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace platform
