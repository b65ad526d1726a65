/*
 * Keeps the emulated host's whole state under one root directory and reads and writes its two "key
 * = value" files, host.conf and servers.conf. The root is worked out once per process (or set
 * explicitly) and guarded by its own mutex, while each file has a separate mutex. Every read
 * parses the whole file again, unless a HostSettingsScope on the thread caches host.conf. Every
 * write rebuilds the whole text and replaces the file through WriteFileAtomically. The machine
 * facts are derived from host settings, and the version parse is cached per thread.
 */
#include "platform/hostroot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_rootMutex;
std::string g_root;

// Precedence is KVPX_HOST_ROOT, then the fixed path for euid 0, then XDG_STATE_HOME, then HOME,
// then the passwd entry. With none of these, h stays empty and the result is
// "/.local/state/kvpx/host".
std::string DefaultRoot() {
    if (const char* env = std::getenv("KVPX_HOST_ROOT"); env && *env) return env;
    if (geteuid() == 0) return "/var/lib/kvpx/host";
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/kvpx/host";
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (passwd* pw = getpwuid(geteuid())) h = pw->pw_dir;
    }
    return h + "/.local/state/kvpx/host";
}

// Creates each prefix ending before a '/': for "/a/b" it skips "", then makes "/a", then "/a/b".
// EEXIST is accepted even when a plain file has that name, so the final stat is what proves the
// whole path is a directory.
bool MakeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty()) {
            if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next + 1;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::mutex g_settingsMutex;

// A missing or unreadable file gives an empty list. Only the first '=' splits, so values may
// contain '='. Duplicate keys are kept in file order, and every lookup below takes the first one.
std::vector<std::pair<std::string, std::string>> ReadKeyValueFile(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ReadSettings() {
    return ReadKeyValueFile(HostPath("host.conf"));
}

// Strips every leading backslash, trims and upper-cases: "\\\\fs2 " becomes "FS2". A name made
// only of backslashes gives "", which the callers reject.
std::string ServerKey(const std::string& name) {
    size_t b = name.find_first_not_of('\\');
    std::string key = b == std::string::npos ? "" : Trim(name.substr(b));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

std::mutex g_serversMutex;

}  // namespace

// A servers.conf entry wins over the local name. ComputerName is at most 15 characters, so a
// longer key only ever matches through the file.
bool ServerRoot(const std::string& serverName, std::string& root) {
    std::string key = ServerKey(serverName);
    if (key.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(g_serversMutex);
        for (auto& [k, v] : ReadKeyValueFile(HostPath("servers.conf"))) {
            if (ServerKey(k) == key) {
                root = v;
                return true;
            }
        }
    }
    if (key == ComputerName()) {
        root = HostRoot();
        return true;
    }
    return false;
}

std::vector<std::string> ServerNames() {
    std::lock_guard<std::mutex> lock(g_serversMutex);
    std::vector<std::string> names;
    for (auto& [k, v] : ReadKeyValueFile(HostPath("servers.conf"))) names.push_back(ServerKey(k));
    return names;
}

// The file is rebuilt from the parsed pairs, so comment lines and lines without '=' are not
// written back. Duplicates of the key collapse into one normalized entry at the first one's place,
// and other keys keep their text as read.
bool SetServerRoot(const std::string& serverName, const std::string& root) {
    std::lock_guard<std::mutex> lock(g_serversMutex);
    std::string key = ServerKey(serverName);
    if (key.empty()) return false;
    std::string content;
    bool replaced = false;
    for (auto& [k, v] : ReadKeyValueFile(HostPath("servers.conf"))) {
        if (ServerKey(k) == key) {
            if (!replaced) content += key + " = " + root + "\n";
            replaced = true;
        } else {
            content += k + " = " + v + "\n";
        }
    }
    if (!replaced) content += key + " = " + root + "\n";
    return WriteFileAtomically(HostPath("servers.conf"), content, 0600);
}

// MakeDirs and chmod failures are ignored, so the returned root may not exist yet. The chmod also
// narrows a directory that already existed to 0700.
const std::string& HostRoot() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (g_root.empty()) {
        g_root = DefaultRoot();
        MakeDirs(g_root, 0700);
        chmod(g_root.c_str(), 0700);
    }
    return g_root;
}

void SetHostRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = root;
    MakeDirs(g_root, 0700);
    chmod(g_root.c_str(), 0700);
    // DefaultRoot reads this variable, and child processes inherit it, so both resolve to the same
    // root.
    setenv("KVPX_HOST_ROOT", root.c_str(), 1);
}

std::string HostPath(const std::string& relative) {
    return HostRoot() + "/" + relative;
}

bool EnsureHostDir(const std::string& relative) {
    return MakeDirs(HostPath(relative), 0700);
}

namespace {
// The settings as this thread's scopes read them: the file they were read from, and what it held.
struct ScopedSettings {
    // Counts nested scopes on this thread; the cache is dropped only when the outermost one ends.
    int depth = 0;
    bool read = false;
    std::string root;  // the host root whose settings file was read
    std::vector<std::pair<std::string, std::string>> settings;
};
thread_local ScopedSettings t_scopedSettings;
}  // namespace

HostSettingsScope::HostSettingsScope() {
    ++t_scopedSettings.depth;
}

HostSettingsScope::~HostSettingsScope() {
    if (--t_scopedSettings.depth == 0) {
        t_scopedSettings.read = false;
        t_scopedSettings.settings.clear();
    }
}

// Keys match exactly, case included, and the first occurrence wins. HostRoot is taken while
// g_settingsMutex is held, so these two locks are always acquired in the order settings, then
// root.
std::string HostSetting(const std::string& key, const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    ScopedSettings& scoped = t_scopedSettings;
    if (scoped.depth > 0) {
        // Read once per scope (and again should the host root be another one now).
        const std::string& root = HostRoot();
        if (!scoped.read || scoped.root != root) {
            scoped.settings = ReadKeyValueFile(HostPath("host.conf"));
            scoped.root = root;
            scoped.read = true;
        }
        for (auto& [k, v] : scoped.settings) {
            if (k == key) return v;
        }
        return defaultValue;
    }
    for (auto& [k, v] : ReadSettings()) {
        if (k == key) return v;
    }
    return defaultValue;
}

bool SetHostSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // Forces the next scoped read on this thread to reread the file, even inside a running scope.
    t_scopedSettings.read = false;  // this thread reads its own write back
    std::string content;
    bool replaced = false;
    {
        std::ifstream in(HostPath("host.conf"));
        std::string line;
        // Unlike SetServerRoot, this keeps comments and unrelated lines verbatim and trims only
        // for the comparison. The first line with the key is replaced in place, later duplicates
        // are dropped, and the key is appended when it is absent.
        while (std::getline(in, line)) {
            std::string t = Trim(line);
            size_t eq = t.find('=');
            if (!t.empty() && t[0] != '#' && eq != std::string::npos && Trim(t.substr(0, eq)) == key) {
                if (!replaced) content += key + " = " + value + "\n";
                replaced = true;
                continue;
            }
            content += line + "\n";
        }
    }
    if (!replaced) content += key + " = " + value + "\n";
    return WriteFileAtomically(HostPath("host.conf"), content, 0600);
}

// A host name of "build-server-01.lan" becomes "BUILD-SERVER-01" (15 characters). A configured
// computer_name is upper-cased and cut to 15 characters too.
std::string ComputerName() {
    std::string name = HostSetting("computer_name");
    if (name.empty()) {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
        name = buf;
        if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
        if (name.empty()) name = "LOCALHOST";
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.size() > 15) name.resize(15);
    return name;
}

// "6" makes sscanf return 1, giving 6.2 because the minor part keeps its preset. Text with no
// leading number gives 5.2. The cache keys on the exact setting text, so a changed setting is
// parsed again.
static void VersionParts(int& major, int& minor) {
    std::string v = HostSetting("windows_version", "5.2");
    // The parts of the text this thread parsed last are those of the same text now.
    thread_local std::string lastText;
    thread_local int lastMajor = 0, lastMinor = 0;
    thread_local bool parsed = false;
    if (parsed && v == lastText) {
        major = lastMajor;
        minor = lastMinor;
        return;
    }
    major = 5;
    minor = 2;
    if (std::sscanf(v.c_str(), "%d.%d", &major, &minor) < 1) {
        major = 5;
        minor = 2;
    }
    lastText = std::move(v);
    lastMajor = major;
    lastMinor = minor;
    parsed = true;
}

int WindowsMajorVersion() {
    int a, b;
    VersionParts(a, b);
    return a;
}

int WindowsMinorVersion() {
    int a, b;
    VersionParts(a, b);
    return b;
}

std::string ServicePackText() {
    return HostSetting("service_pack", "");
}

// The temporary file lives in the target's directory so that rename replaces the target in one
// step on the same filesystem. fsync comes first so that the name never points at unwritten data.
// On any failure the temporary file is removed and the old file stays as it was. A path without
// '/' uses ".", and "/name" uses "/".
bool WriteFileAtomically(const std::string& nativePath, const std::string& content, unsigned mode) {
    std::string dir = ".";
    if (size_t slash = nativePath.rfind('/'); slash != std::string::npos) dir = nativePath.substr(0, slash);
    if (dir.empty()) dir = "/";
    std::string tmpl = dir + "/.tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, static_cast<mode_t>(mode));
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(name.data());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(name.data());
        return false;
    }
    if (rename(name.data(), nativePath.c_str()) != 0) {
        unlink(name.data());
        return false;
    }
    return true;
}

}  // namespace platform
