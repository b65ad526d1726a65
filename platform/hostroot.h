// The emulated Windows host: its whole state lives in one directory, the host root.
// KVPX_HOST_ROOT names it; otherwise /var/lib/kvpx/host for root and the user's state directory for
// everyone else. Every facility of the platform layer keeps its files below this root.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The host root in use, created (mode 0700) on first use. Never empty.
const std::string& HostRoot();

// Switches to another root (tests give each case its own). Also sets KVPX_HOST_ROOT so that child
// processes see the same host.
void SetHostRoot(const std::string& root);

// A path below the root: HostPath("registry.db").
std::string HostPath(const std::string& relative);

// Creates a directory below the root (and those above it) with mode 0700; true when it exists after.
bool EnsureHostDir(const std::string& relative);

// Machine facts and other host settings, kept in <root>/host.conf as "key = value" lines ('#' starts a
// comment line). Known keys:
//   computer_name     NetBIOS name of the host (default: host name, upper case, at most 15 characters)
//   windows_version   "major.minor" (default "5.2")
//   service_pack      service-pack text (default empty)
//   boot_time         Unix seconds at which the host booted (default: the real boot time)
// Later facilities add their own keys; each documents them where it reads them.
std::string HostSetting(const std::string& key, const std::string& defaultValue = "");
// Writes one setting (replacing the file atomically); false when the file cannot be written.
bool SetHostSetting(const std::string& key, const std::string& value);

// While one lives on a thread, that thread's HostSetting calls (and the machine facts below) read the
// settings file once, at the first of them, instead of at every call; a SetHostSetting of the thread is
// read back. A change by another thread or process is seen from the next scope on. For a task that reads
// the facts many times over (the delivery of one alert). Scopes nest.
class HostSettingsScope {
  public:
    HostSettingsScope();
    ~HostSettingsScope();
    HostSettingsScope(const HostSettingsScope&) = delete;
    HostSettingsScope& operator=(const HostSettingsScope&) = delete;
};

// Machine facts, from the settings above.
std::string ComputerName();
int WindowsMajorVersion();
int WindowsMinorVersion();
std::string ServicePackText();

// Remote servers: <root>/servers.conf maps a server name to the host root of that server, one
// "NAME = /path/to/root" per line ('#' starts a comment line). Names match without regard to case and may
// be given with leading backslashes ("\\\\FS2"). "Connecting" to a server is opening its root; the
// local computer's own name maps to the local root.
// The root of the named server; false (root untouched) when the name is not known.
bool ServerRoot(const std::string& serverName, std::string& root);
// The names of the known servers, in file order.
std::vector<std::string> ServerNames();
// Adds or replaces a server entry; false when the table cannot be written.
bool SetServerRoot(const std::string& serverName, const std::string& root);

// Writes a whole file through a temporary file in the same directory and a rename, with the given mode.
bool WriteFileAtomically(const std::string& nativePath, const std::string& content, unsigned mode = 0600);

}  // namespace platform
