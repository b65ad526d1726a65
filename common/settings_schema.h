// Every setting of the system, named once: the registry values below CV (common/names.h) and the keys
// of the INI files, each with its type, its default and its valid range, grouped by the page and the
// monitor that own it. The service's loaders and the utility's pages name a setting through this file
// (a Value converts to its name, so schema::disk::DiskInterval goes wherever "DiskInterval" went), the
// utility's field checks and the service's clamping take their bounds from it, and `kvPXHost reg check`
// compares a host's registry against it.
//
// Names: a "%d" in a value or key name stands for a number (EMail%d: EMail1, EMail2, ...); a key name
// "*" stands for any one name (the per-item keys of a list). Use Format to make the concrete name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace schema {

enum class Type : uint8_t {
    Dword,         // a DWORD number
    Bool,          // a DWORD 0 or 1
    String,        // REG_SZ (or an INI value)
    ExpandString,  // REG_EXPAND_SZ
    MultiString,   // REG_MULTI_SZ
    Binary,        // REG_BINARY
};

inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

struct Value {
    const char* name;
    Type type;
    // Dword and Bool: the default and the valid range [min, max]. Strings: defaultText, and max is the
    // longest valid text in bytes (kNoLimit: any length); min is unused.
    uint32_t defaultNumber = 0;
    const char* defaultText = "";
    uint32_t min = 0;
    uint32_t max = kNoLimit;

    constexpr operator const char*() const { return name; }
    constexpr bool InRange(uint32_t v) const { return v >= min && v <= max; }
    // The nearest valid number (what the service does with a stored number outside the range).
    constexpr uint32_t Clamp(uint32_t v) const { return v < min ? min : v > max ? max : v; }
    // The name with its "%d" replaced by n.
    std::string Format(int n) const;
};

// A registry key below CV (or an INI file's section) and the values it may hold. Several groups may each
// describe their own values of one key under the same path (CV itself holds values of most groups).
struct Key {
    // Registry: the path below CV, "" for CV itself, "*" for any one key name, "%d" for a number.
    // INI: "<file name>|<section>", the section "*" for any.
    const char* path;
    const char* owner;  // the page and monitor that own the key, for messages
    std::span<const Value* const> values;
    // True when the key also holds values named by the user (a list whose value names are data), so
    // that an unknown value name there is not a fault.
    bool openValues = false;
};

// Every registry key below CV, and every INI section, that the system knows.
std::span<const Key> RegistryKeys();
std::span<const Key> IniSections();

// The schema keys that a concrete path below CV matches (names compared without regard to case, as the
// registry compares them); empty for a key the system does not know.
std::vector<const Key*> FindRegistryKeys(std::string_view pathBelowCv);
// The value of key whose name (or name pattern) matches name, or nullptr.
const Value* FindValue(const Key& key, std::string_view name);
// Whether a concrete name matches a schema name with "%d" and "*" in it (case-blind).
bool NameMatches(std::string_view pattern, std::string_view name);

// ---- values that every check holds (the check contract of the monitors) ------------------------------
namespace check {
inline constexpr Value Enabled{"Enabled", Type::Bool, 1, "", 0, 1};
inline constexpr Value AlertLevel{"AlertLevel", Type::Dword, 1, "", 0, 3};
inline constexpr Value ActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 3};
inline constexpr Value Command{"Command", Type::String, 0, "", 0, 255};
inline constexpr Value CountBeforeAction{"CountBeforeAction", Type::Dword, 0};
inline constexpr Value NonNotificationPeriod{"NonNotificationPeriod", Type::Dword, 0};
}  // namespace check

// ---- CV itself: directories, options, web server (Settings, Logging pages; service start-up) ---------
namespace cv {
}  // namespace cv



// ---- alerting: contacts, mail, network message, alert log and database, Alert Engine ----------------
namespace alerting {
}  // namespace alerting



// ---- services (Services page, service monitor) -------------------------------------------------------
namespace services {
}  // namespace services



// ---- printers and print queues (Printer Status page, printer monitor) --------------------------------
namespace printers {
}  // namespace printers



// ---- disk space (Disk page, disk monitor) -------------------------------------------------------------
namespace disk {
}  // namespace disk



// ---- event logs (Event Logs page, event-log monitor) ---------------------------------------------------
namespace eventlogs {
}  // namespace eventlogs



// ---- log files (Event Logs page's log files, log-file monitor) -----------------------------------------
namespace logfiles {
}  // namespace logfiles



// ---- files and directories (Files page, file monitor) ----------------------------------------------------
namespace files {
}  // namespace files



// ---- performance counters (Performance page, performance monitor) --------------------------------------
namespace performance {
}  // namespace performance



// ---- web server INI file and web pages -----------------------------------------------------------------
namespace web {
// CV: the web server's settings (read once as it starts) and the Settings page's web security.
inline constexpr Value HTTPListenPortNo{"HTTPListenPortNo", Type::Dword, 0, "", 0, 65535};  // published
inline constexpr Value MaxWebServerThreads{"MaxWebServerThreads", Type::Dword, 50, "", 1, 255};
inline constexpr Value WebSessionTimeout{"WebSessionTimeout", Type::Dword, 5};  // minutes
inline constexpr Value EnableRExecSessions{"EnableRExecSessions", Type::Bool, 0, "", 0, 1};
// 1 logon for every page, 3 none, 2 (or any other) only for the command session and printer management.
inline constexpr Value WebSessionLogon{"WebSessionLogon", Type::Dword, 1, "", 1, 3};
// The administrator's web password, scrambled (at most 99 characters of clear text).
inline constexpr Value Data2{"Data2", Type::Binary};
inline constexpr Value WebSessionIPShutdownTimeout{"WebSessionIPShutdownTimeout", Type::Dword, 2};  // seconds
inline constexpr Value WebSvrIPRetryLimit{"WebSvrIPRetryLimit", Type::Dword, 10};
inline constexpr Value WebSvrIPRetryTime{"WebSvrIPRetryTime", Type::Dword, 500};  // milliseconds
inline constexpr Value WebJSRefreshTime{"WebJSRefreshTime", Type::Dword, 15};     // seconds, 0: 15
inline constexpr Value WebHomeURLPrefix{"WebHomeURLPrefix", Type::String, 0, "", 0, 99};
inline constexpr Value ImagesDirectory{"ImagesDirectory", Type::String, 0, "", 0, 259};
// The Settings page writes the logon mode and the session time-out in this letter case of their names
// (the registry matches names without regard to case, and keeps the case they were first written in).
inline constexpr Value WebSessionLogOnAsWritten{"WebSessionLogOn", Type::Dword, 1, "", 1, 3};
inline constexpr Value WebSessionTimeOutAsWritten{"WebSessionTimeOut", Type::Dword, 5};

// CV\WebAccess: the client addresses allowed (prefixes), numbered from 1 until the first missing one.
inline constexpr const char* kWebAccessKey = "WebAccess";
inline constexpr Value Address{"Address%d", Type::String, 0, "", 0, 259};

// kvPXWebServer.ini in the home directory: the section Installed names, as its keys, the sections of
// the monitors whose reports the home page offers; each such section (this monitor's own is
// PyxonFileAndPrint) holds the port of that monitor's web server and its report links.
inline constexpr const char* kIniFileName = "kvPXWebServer.ini";
inline constexpr const char* kOwnSection = "PyxonFileAndPrint";
inline constexpr const char* kInstalledSection = "Installed";
inline constexpr Value Port{"Port", Type::Dword, 0, "", 0, 65535};  // 0 or missing: 80
inline constexpr Value Icon{"Icon", Type::String, 0, "", 0, 259};
inline constexpr Value PyxonMonitorName{"PyxonMonitorName", Type::String, 0, "", 0, 149};
inline constexpr Value ReportName{"ReportName%d", Type::String, 0, "", 0, 259};
inline constexpr Value URLName{"URLName%d", Type::String, 0, "", 0, 259};
inline constexpr Value Description{"Description%d", Type::String, 0, "", 0, 259};
}  // namespace web



}  // namespace schema
