/*
 * Maps drive-letter and UNC paths to native paths through a "dosdevices" directory under the host
 * root. Each drive is an entry "x:", either a symlink or a real directory, naming its target;
 * shares are links under unc/<server>/<share>; and a "types" file records drives that are not
 * fixed. Translate resolves a path to its drive or share target, joins the remaining components
 * with "." and ".." folded, and optionally lets MatchCase find existing names that differ only in
 * letter case. MapDrive, UnmapDrive, MapShare and UnmapShare replace links atomically and rewrite
 * the types file, serialized within the process by g_tableMutex.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"

namespace platform {
namespace {

// Guards the read, change and rewrite of links and the types file among threads of this process;
// it does not exclude other processes.
std::mutex g_tableMutex;

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

std::string DosDevices() {
    return HostPath("dosdevices");
}

std::string LinkName(char letter) {
    std::string name = "x:";
    // Link names are always lower case: 'D' gives "d:".
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return name;
}

// Creates dosdevices with its "c:" link in one step (a directory renamed into place), so that no other
// process ever sees the directory without the default link.
void EnsureDosDevices() {
    std::string dir = DosDevices();
    struct stat st {};
    // An existing path of any kind at that name counts as done.
    if (stat(dir.c_str(), &st) == 0) return;
    std::string tmpl = HostPath(".dosdevices-XXXXXX");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return;
    std::string tmp = name.data();
    // The directory gets mode 0700, whatever mkdtemp created it with.
    chmod(tmp.c_str(), 0700);
    std::string link = tmp + "/c:";
    // The c: link points at "/", so drive C maps to the native root. If another process created
    // dosdevices first, the rename fails and the temporary directory and its link are removed.
    if (symlink("/", link.c_str()) == 0 && rename(tmp.c_str(), dir.c_str()) == 0) return;
    unlink(link.c_str());
    rmdir(tmp.c_str());
}

// The native directory that a dosdevices entry stands for: the link's target (relative targets are taken
// from the directory holding the link) or the entry itself when it is a real directory. errno is kept.
bool ResolveEntry(const std::string& entry, std::string& target) {
    // A link, the usual entry, is read at once; anything else says EINVAL and is looked at.
    char buf[4096];
    // readlink writes no NUL, so exactly n bytes are taken. A relative target is prefixed with the
    // link's directory: "../x" under "/r/dosdevices/d:" becomes "/r/dosdevices/../x".
    const ssize_t n = readlink(entry.c_str(), buf, sizeof buf - 1);
    if (n >= 0) {
        target.assign(buf, static_cast<size_t>(n));
        if (target.empty() || target[0] != '/') target = entry.substr(0, entry.rfind('/') + 1) + target;
        return true;
    }
    // EINVAL means the entry exists but is not a link. Other errors, such as ENOENT or EACCES,
    // return with errno intact for DriveTarget to inspect.
    if (errno != EINVAL) return false;
    struct stat st {};
    if (lstat(entry.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        target = entry;
        return true;
    }
    errno = ENOTDIR;
    return false;
}

// Finds the entry of a directory whose name equals name without regard to case (exact names first).
bool FindEntryNoCase(const std::string& dir, const std::string& name, std::string& found) {
    struct stat st {};
    // The exact name is tried first, so a case-exact entry wins; otherwise the first match in
    // readdir order is used.
    if (lstat((dir + "/" + name).c_str(), &st) == 0) {
        found = dir + "/" + name;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (EqualsNoCase(n, name)) {
            found = dir + "/" + n;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

// Both separators split. Empty names and "." are dropped, and ".." removes the previous name, so a
// leading ".." is dropped: "a\..\..\b\." gives {"b"}.
std::vector<std::string> SplitComponents(const std::string& rest) {
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : rest) {
        if (IsSep(c)) {
            flush();
        } else {
            cur += c;
        }
    }
    flush();
    return parts;
}

// Example: target "/srv/d/" and rest "\x\y\" give "/srv/d/x/y/". The trailing separator is kept
// only when there are components. Target "/" with rest "\a" gives "/a", and an empty target with
// no components gives "/".
std::string JoinUnder(const std::string& target, const std::string& rest) {
    std::vector<std::string> parts = SplitComponents(rest);
    std::string out = target;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    for (auto& p : parts) {
        if (out.empty() || out.back() != '/') out += '/';
        out += p;
    }
    if (!parts.empty() && !rest.empty() && IsSep(rest.back())) out += '/';
    if (out.empty()) out = "/";
    return out;
}

// Of several entries of dir whose names equal name without regard to case, the first in listing order
// (byte order among names that differ only in case: "A.TXT" before "a.txt"). Only called when name itself
// is not there.
bool FindCaseVariant(const std::string& dir, const std::string& name, std::string& found) {
    // An empty dir means the current directory.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || !EqualsNoCase(n, name)) continue;
        // The smallest name in byte order is kept, so the result does not depend on readdir order.
        if (!ok || n < found) found = n;
        ok = true;
    }
    closedir(d);
    return ok;
}

// native with every component after its first fixedLength characters that is not found as written
// replaced by its case variant in its directory. Nothing is looked up when the whole path exists as
// written; the walk stops at the first component without a variant, and the rest keeps the case given
// (what a create then makes).
std::string MatchCase(const std::string& native, size_t fixedLength) {
    // Nothing but separators after the fixed part: no name to match.
    if (native.find_first_not_of('/', std::min(fixedLength, native.size())) == std::string::npos)
        return native;
    struct stat st {};
    // A path that exists, or that fails with anything other than ENOENT, such as EACCES, is
    // returned untouched.
    if (lstat(native.c_str(), &st) == 0 || errno != ENOENT) return native;
    // The usual miss: a file not made yet in a directory that is there as written. Only the last name
    // can then have a variant, and the walk below would find every name before it as written.
    const size_t nameEnd = native.find_last_not_of('/');
    const size_t slash = native.rfind('/', nameEnd);
    // The fast path needs the last slash to lie inside the matchable part and not be the root
    // slash. Example: "/srv/d/Report.TXT" is missing while "/srv/d" holds "report.txt", so
    // "/srv/d/report.txt" is returned, with any trailing slashes kept.
    if (slash != std::string::npos && slash >= fixedLength && slash > 0) {
        const std::string dir = native.substr(0, slash);
        if (lstat(dir.c_str(), &st) == 0) {
            std::string variant;
            const std::string name = native.substr(slash + 1, nameEnd - slash);
            if (!FindCaseVariant(dir, name, variant)) return native;
            return dir + "/" + variant + native.substr(nameEnd + 1);
        }
    }
    // The slow walk, for when a directory on the way is missing as written. Example: with fixed
    // part "/srv/d", "/srv/d/DOCS/a.txt" becomes "/srv/d/docs/a.txt" when "docs" exists. After the
    // first component with no variant, lookingUp stays false and the rest is copied as given.
    std::string out = native.substr(0, fixedLength);
    size_t pos = fixedLength;
    bool lookingUp = true;
    while (pos < native.size()) {
        size_t end = native.find('/', pos);
        if (end == std::string::npos) end = native.size();
        std::string name = native.substr(pos, end - pos);
        std::string sep = native.substr(end, end < native.size() ? 1 : 0);
        pos = end + sep.size();
        if (name.empty()) {
            out += sep;
            continue;
        }
        std::string prefix = out;
        // A "/" is added only when out does not already end with one, such as after an empty name.
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        if (lookingUp && lstat((prefix + name).c_str(), &st) != 0) {
            std::string variant;
            if (errno == ENOENT && FindCaseVariant(out, name, variant))
                name = variant;
            else
                lookingUp = false;
        }
        out = prefix + name + sep;
    }
    return out;
}

// The length of target as JoinUnder keeps it in front of the components.
size_t TargetLength(const std::string& target) {
    size_t n = target.size();
    while (n > 1 && target[n - 1] == '/') --n;
    return n;
}

bool DriveTarget(char letter, std::string& target) {
    std::string dir = DosDevices();
    // The directory is made (with its c:) only when it is missing, which a failed look tells.
    if (ResolveEntry(dir + "/" + LinkName(letter), target)) return true;
    EnsureDosDevices();
    if (ResolveEntry(dir + "/" + LinkName(letter), target)) return true;
    // EACCES means dosdevices exists but cannot be read, so trying the upper-case spelling would
    // not help.
    if (errno == EACCES) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // An upper-case entry such as "D:" is accepted when the lower-case one is missing.
    std::string upper = LinkName(letter);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    if (ResolveEntry(dir + "/" + upper, target)) return true;
    SetLastError(kErrorPathNotFound);
    return false;
}

// Example: "\\srv\share\a\b" gives server "srv", share "share" and rest "a\b"; either slash
// separates. The server and share are looked up ignoring case, and a missing server gives
// kErrorBadNetPath while a missing share gives kErrorBadNetName.
bool UncTarget(const std::string& path, std::string& native, bool matchCase) {
    // path starts with two backslashes.
    size_t pos = 2;
    auto next = [&](std::string& part) {
        size_t end = pos;
        while (end < path.size() && !IsSep(path[end])) ++end;
        part = path.substr(pos, end - pos);
        pos = end < path.size() ? end + 1 : end;
    };
    std::string server, share;
    next(server);
    next(share);
    if (server.empty()) {
        SetLastError(kErrorBadNetPath);
        return false;
    }
    EnsureDosDevices();
    std::string serverDir;
    if (!FindEntryNoCase(DosDevices() + "/unc", server, serverDir)) {
        SetLastError(kErrorBadNetPath);
        return false;
    }
    std::string shareEntry, target;
    if (share.empty() || !FindEntryNoCase(serverDir, share, shareEntry) ||
        !ResolveEntry(shareEntry, target)) {
        SetLastError(kErrorBadNetName);
        return false;
    }
    native = JoinUnder(target, path.substr(std::min(pos, path.size())));
    if (matchCase) native = MatchCase(native, TargetLength(target));
    return true;
}

std::string TypesPath() {
    return DosDevices() + "/types";
}

std::vector<std::pair<char, DriveType>> ReadTypes() {
    std::vector<std::pair<char, DriveType>> out;
    // The "e" mode opens the file close-on-exec. A missing file means all drives are fixed.
    FILE* f = std::fopen(TypesPath().c_str(), "re");
    if (!f) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        // Each line must begin with a letter and a colon, like "d: remote"; the type name is
        // trimmed and compared ignoring case, and lines with an unknown type are skipped.
        char letter = DriveLetterOf(line.substr(b, 2));
        size_t t = line.find_first_not_of(" \t", b + 2);
        DriveType type;
        if (!letter || t == std::string::npos) continue;
        std::string name = line.substr(t);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (DriveTypeFromName(name, type)) out.emplace_back(letter, type);
    }
    std::fclose(f);
    return out;
}

bool WriteTypes(const std::vector<std::pair<char, DriveType>>& types) {
    std::string content = "# drive letter and type: fixed, remote, cdrom, removable, ramdisk\n";
    // Written in the "d: remote" form that ReadTypes reads back.
    for (auto& [letter, type] : types) content += LinkName(letter) + " " + DriveTypeName(type) + "\n";
    if (!WriteFileAtomically(TypesPath(), content, 0600)) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Replaces (or creates) a symlink atomically: a new link under a temporary name renamed over the old one.
bool PlaceLink(const std::string& target, const std::string& link) {
    // The temporary name includes the pid so concurrent processes use different names; a leftover
    // from an earlier run is removed first.
    std::string tmp = link + ".new" + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (rename(tmp.c_str(), link.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        // rename cannot replace a real directory, so such an entry is kept and the failure is
        // reported as access denied.
        SetLastError(err == EISDIR || err == ENOTEMPTY || err == EEXIST ? kErrorAccessDenied
                                                                        : ErrorFromErrno(err));
        return false;
    }
    return true;
}

std::string Absolute(const std::string& target) {
    std::string t = target;
    // Backslashes become slashes, and a relative target is resolved against the current directory
    // at mapping time. Otherwise ResolveEntry would read it as relative to dosdevices. If getcwd
    // fails, the relative text is kept.
    std::replace(t.begin(), t.end(), '\\', '/');
    if (!t.empty() && t[0] == '/') return t;
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return t;
    std::string base = cwd.data();
    return t.empty() ? base : base + "/" + t;
}

bool ValidShareName(const std::string& n) {
    // Refuses names that would refer to the directory itself, its parent or a deeper level.
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos;
}

// ToNativePath, with the look-up of letter case (matchCase) or without it (the path as written).
bool Translate(const std::string& path, std::string& native, bool matchCase) {
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    // A path starting with "/" is already native; runs of separators collapse. Only names after
    // the first backslash get case matching. Example: "/home/u\Docs\A.TXT" gives
    // "/home/u/Docs/A.TXT" with exact 7, so "/home/u" is never changed.
    if (path[0] == '/') {
        native.clear();
        native.reserve(path.size());
        size_t exact = std::string::npos;  // where the names the program appended with "\" begin
        for (size_t i = 0; i < path.size();) {
            const char c = path[i];
            if (IsSep(c)) {
                if (c == '\\' && exact == std::string::npos) exact = native.size();
                // A run of separators is one "/".
                if (native.empty() || native.back() != '/') native += '/';
                ++i;
                continue;
            }
            // A name up to the next separator, in one piece.
            size_t end = i + 1;
            while (end < path.size() && !IsSep(path[end])) ++end;
            native.append(path, i, end - i);
            i = end;
        }
        if (matchCase && exact != std::string::npos) native = MatchCase(native, exact);
        return true;
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return UncTarget(path, native, matchCase);
    char letter = 0;
    std::string rest;
    // A drive-relative form such as "d:x" is joined under the drive's root, like "d:\x".
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        letter = path[0];
        rest = path.substr(2);
    } else if (path[0] == '\\') {
        // A path rooted with one backslash and no letter is taken on drive C. Its leading
        // backslash becomes an empty component that JoinUnder drops.
        letter = 'C';
        rest = path;
    }
    if (letter) {
        std::string target;
        if (!DriveTarget(letter, target)) return false;
        native = JoinUnder(target, rest);
        if (matchCase) native = MatchCase(native, TargetLength(target));
        return true;
    }
    // Any other path is relative and left for the OS to resolve against the current directory;
    // case matching starts at its first character.
    native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    if (matchCase) native = MatchCase(native, 0);
    return true;
}

}  // namespace

bool ToNativePath(const std::string& path, std::string& native) {
    return Translate(path, native, true);
}

bool ToNativePathAsWritten(const std::string& path, std::string& native) {
    return Translate(path, native, false);
}

std::string NativePath(const std::string& path) {
    std::string native;
    // An empty string means failure, and the reason stays in the last error.
    return ToNativePath(path, native) ? native : "";
}

std::string TempPath() {
    EnsureHostDir("temp");
    return HostPath("temp") + "/";
}

// Accepts "d", "d:", "d:\" or "d:/" and returns the upper-case letter; longer text such as "d:\x"
// gives 0.
char DriveLetterOf(const std::string& drive) {
    if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0]))) return 0;
    if (drive.size() == 1 ||
        (drive[1] == ':' && (drive.size() == 2 || (drive.size() == 3 && IsSep(drive[2]))))) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    }
    return 0;
}

bool DriveTypeFromName(const std::string& name, DriveType& type) {
    // Only these five types have names here, so kDriveNoRootDir and unknown types are never read
    // back from the types file.
    static const std::pair<const char*, DriveType> names[] = {
        {"fixed", kDriveFixed},         {"remote", kDriveRemote},   {"cdrom", kDriveCdrom},
        {"removable", kDriveRemovable}, {"ramdisk", kDriveRamdisk},
    };
    for (auto& [n, t] : names) {
        if (EqualsNoCase(name, n)) {
            type = t;
            return true;
        }
    }
    return false;
}

std::string DriveTypeName(DriveType type) {
    switch (type) {
        case kDriveFixed:
            return "fixed";
        case kDriveRemote:
            return "remote";
        case kDriveCdrom:
            return "cdrom";
        case kDriveRemovable:
            return "removable";
        case kDriveRamdisk:
            return "ramdisk";
        case kDriveNoRootDir:
            return "none";
        default:
            return "unknown";
    }
}

bool MapDrive(const std::string& drive, const std::string& target, DriveType type) {
    char letter = DriveLetterOf(drive);
    if (!letter || target.empty() || DriveTypeName(type) == "unknown" || type == kDriveNoRootDir) {
        // A bad letter gives kErrorInvalidDrive; a valid letter with an empty target or an
        // unmappable type gives kErrorInvalidParameter.
        SetLastError(letter ? kErrorInvalidParameter : kErrorInvalidDrive);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnsureDosDevices();
    if (!PlaceLink(Absolute(target), DosDevices() + "/" + LinkName(letter))) return false;
    auto types = ReadTypes();
    types.erase(std::remove_if(types.begin(), types.end(), [&](auto& t) { return t.first == letter; }),
                types.end());
    // Fixed is the default and is not written; the file is kept sorted by letter.
    if (type != kDriveFixed) types.emplace_back(letter, type);
    std::sort(types.begin(), types.end());
    return WriteTypes(types);
}

bool UnmapDrive(const std::string& drive) {
    char letter = DriveLetterOf(drive);
    if (!letter) {
        SetLastError(kErrorInvalidDrive);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnsureDosDevices();
    std::string link = DosDevices() + "/" + LinkName(letter);
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) {
        SetLastError(kErrorInvalidDrive);
        return false;
    }
    // A real directory entry is removed with rmdir, which fails while it holds anything.
    if ((S_ISDIR(st.st_mode) ? rmdir(link.c_str()) : unlink(link.c_str())) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    auto types = ReadTypes();
    auto old = types.size();
    types.erase(std::remove_if(types.begin(), types.end(), [&](auto& t) { return t.first == letter; }),
                types.end());
    // The types file is rewritten only when it had an entry for this letter.
    return types.size() == old || WriteTypes(types);
}

std::vector<DriveInfo> ListDrives() {
    std::vector<DriveInfo> out;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnsureDosDevices();
    auto types = ReadTypes();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string target;
        std::string entry = DosDevices() + "/" + LinkName(letter);
        std::string upper = DosDevices() + "/" + std::string(1, letter) + ":";
        // Both the lower-case and the upper-case spelling count, as in DriveTarget.
        if (!ResolveEntry(entry, target) && !ResolveEntry(upper, target)) continue;
        DriveInfo info;
        info.letter = letter;
        info.target = target;
        for (auto& t : types) {
            // With several lines for one letter, the last one wins; a letter not in the file keeps
            // DriveInfo's default type.
            if (t.first == letter) info.type = t.second;
        }
        out.push_back(info);
    }
    return out;
}

std::vector<std::string> LogicalDriveStrings() {
    std::vector<std::string> roots;
    for (auto& d : ListDrives()) roots.push_back(std::string(1, d.letter) + ":\\");
    return roots;
}

DriveType GetDriveType(const std::string& root) {
    char letter = DriveLetterOf(root);
    // A malformed root gives kDriveUnknown, while a well-formed but unmapped letter gives
    // kDriveNoRootDir.
    if (!letter) return kDriveUnknown;
    for (auto& d : ListDrives()) {
        if (d.letter == letter) return d.type;
    }
    return kDriveNoRootDir;
}

bool MapShare(const std::string& server, const std::string& share, const std::string& target) {
    std::string s = server;
    while (!s.empty() && s[0] == '\\') s.erase(0, 1);
    if (!ValidShareName(s) || !ValidShareName(share) || target.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnsureDosDevices();
    std::string unc = DosDevices() + "/unc";
    mkdir(unc.c_str(), 0700);
    std::string serverDir;
    // An existing server directory is reused whatever its letter case, so "SRV" and "srv" share
    // one directory.
    if (!FindEntryNoCase(unc, s, serverDir)) {
        serverDir = unc + "/" + s;
        if (mkdir(serverDir.c_str(), 0700) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    }
    std::string link;
    // An existing share link is replaced in place under its stored spelling: mapping "Data" over
    // "data" retargets "data".
    if (!FindEntryNoCase(serverDir, share, link)) link = serverDir + "/" + share;
    return PlaceLink(Absolute(target), link);
}

bool UnmapShare(const std::string& server, const std::string& share) {
    std::string s = server;
    while (!s.empty() && s[0] == '\\') s.erase(0, 1);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnsureDosDevices();
    std::string serverDir, link;
    if (!ValidShareName(s) || !ValidShareName(share) ||
        !FindEntryNoCase(DosDevices() + "/unc", s, serverDir) || !FindEntryNoCase(serverDir, share, link)) {
        SetLastError(kErrorBadNetName);
        return false;
    }
    if (unlink(link.c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    rmdir(serverDir.c_str());  // only when it held nothing else
    return true;
}

}  // namespace platform
