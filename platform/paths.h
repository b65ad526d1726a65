// Drive letters and path translation of the emulated host (stands in for the platform's drive letters,
// network shares and drive types).
//
// The program keeps Windows path strings ("C:\data\ULV1.err") exactly as it writes and compares them;
// they are translated once, at the file-system boundary, by ToNativePath:
//   - "X:\rest" (or "X:rest", "X:/rest"): the drive letter (either case) maps through the symlink
//     <root>/dosdevices/x: (lower-case letter and a colon); "c:" -> "/" is created together with the
//     dosdevices directory on first use. A letter without a link fails with kErrorPathNotFound (3).
//     "." and ".." are resolved within the drive as the platform does: "C:\a\..\..\b" is "C:\b".
//   - "\rest" (one leading backslash): the root of drive C:.
//   - "\\server\share\rest": through the symlink <root>/dosdevices/unc/<server>/<share> (names matched
//     without regard to case). Unknown server: kErrorBadNetPath (53); unknown share: kErrorBadNetName (67).
//   - "/rest": a native path; it passes through with every "\" turned into "/" ("/tmp/a\b" -> "/tmp/a/b")
//     and runs of separators made one. Its names are exact up to its first "\"; the names after it are
//     Windows names the program appended to a native directory ("/srv/html\ULVARPRINTQ-HEADER.htm") and
//     are found whatever their case, as below.
//   - anything else is relative: "\" becomes "/" and the kernel resolves it against the working directory.
// Every "\" becomes "/" in the result. A dosdevices entry may also be a real directory instead of a link.
//
// Letter case, for every form but the native part of a native path: a name is first taken as written; only
// when the path does not exist as written is each missing component looked up in its directory without regard
// to (ASCII) case, so the cost falls only on names not found as written. The variant used is the only one,
// or, when several names differ only in case (a Linux directory can hold "a.txt" and "A.TXT"), the first of
// them in listing order, which is byte order among them: upper case before lower case ("A.TXT" for "A.txt");
// a name that exists as written is always that one. At the first component without any variant the walk stops
// and the rest keeps the case given, which is what a create then makes ("C:\SUB\New.txt" is "sub/New.txt"
// when only "sub" exists). The drive's or share's own target directory is taken as it stands.
//
// Drive types live in <root>/dosdevices/types, one "x: TYPE" line per letter (TYPE one of fixed, remote,
// cdrom, removable, ramdisk); a mapped letter without a line is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Drive types, numbered as the platform numbers them.
enum DriveType : uint32_t {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,  // no such drive
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdrom = 5,
    kDriveRamdisk = 6,
};

// Translates a Windows-form path (see above) into a native one. False, with the last error set and
// native untouched, when the path cannot be translated (empty path, unmapped drive or share).
bool ToNativePath(const std::string& path, std::string& native);
// The same, returning "" on failure.
std::string NativePath(const std::string& path);
// ToNativePath's translation without its look-up of letter case: the path as written. Wherever that path
// is there (a stat or an open of it succeeds) it is what ToNativePath gives, so a caller that opens or
// stats it first saves the look-up; one that finds it missing translates again with ToNativePath.
bool ToNativePathAsWritten(const std::string& path, std::string& native);

// The system's temporary directory: <root>/temp/ (created on first use), ending in "/" so that names
// can be appended to it as to the platform's temporary path.
std::string TempPath();

struct DriveInfo {
    char letter = 'C';   // upper case
    std::string target;  // what the link points to (the directory itself for a real directory)
    DriveType type = kDriveFixed;
};

// The letter of "C:", "c:\", "C" and the like (upper case), or 0 when the text does not name a drive.
char DriveLetterOf(const std::string& drive);

// Maps a drive letter to a native directory (made absolute against the working directory), replacing an
// earlier mapping; type is recorded in the type table. False with the last error set on failure.
bool MapDrive(const std::string& drive, const std::string& target, DriveType type = kDriveFixed);
// Removes a mapping (and its type line). False with kErrorInvalidDrive (15) when the letter is not mapped.
bool UnmapDrive(const std::string& drive);
// The mapped drives, in letter order.
std::vector<DriveInfo> ListDrives();
// The roots of the mapped drives ("C:\", "T:\", ...), in letter order, as the platform lists them.
std::vector<std::string> LogicalDriveStrings();
// The type of the drive of a root such as "C:\"; kDriveNoRootDir for an unmapped letter, kDriveUnknown
// for a text that names no drive.
DriveType GetDriveType(const std::string& root);

// Type names of the table: "fixed", "remote", "cdrom", "removable", "ramdisk" (letter case ignored).
bool DriveTypeFromName(const std::string& name, DriveType& type);
std::string DriveTypeName(DriveType type);

// Network shares: "\\server\share" maps to a native directory through dosdevices/unc/<server>/<share>.
bool MapShare(const std::string& server, const std::string& share, const std::string& target);
bool UnmapShare(const std::string& server, const std::string& share);

}  // namespace platform
