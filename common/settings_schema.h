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
// The longest interval between checks and the longest start-up wait, in seconds: 31 days. A setting in
// minutes goes up to kMaxIntervalSeconds / 60.
inline constexpr uint32_t kMaxIntervalSeconds = 31u * 24 * 60 * 60;
// Directory and file names are read into buffers of the platform's MAX_PATH (260, the NUL included).
inline constexpr uint32_t kPathLength = 259;

// Service start-up; the four directories are required (start-up stops when one is missing).
inline constexpr Value Home{"Home", Type::String, 0, "", 0, kPathLength};
inline constexpr Value DataDirectory{"DataDirectory", Type::String, 0, "", 0, kPathLength};
inline constexpr Value HTMLTargetDirectory{"HTMLTargetDirectory", Type::String, 0, "", 0, kPathLength};
inline constexpr Value LogFile{"LogFile", Type::String, 0, "KVNPX.LOG", 0, kPathLength};
inline constexpr Value LogLevel{"LogLevel", Type::Dword, 3};
inline constexpr Value EnableWebReports{"EnableWebReports", Type::Bool, 0, "", 0, 1};
inline constexpr Value EnableConsoleSupport{"EnableConsoleSupport", Type::Bool, 1, "", 0, 1};
inline constexpr Value AutoAdjustPrivileges{"AutoAdjustPrivileges", Type::Bool, 0, "", 0, 1};
inline constexpr Value SendOneOffWarnings{"SendOneOffWarnings", Type::Bool, 1, "", 0, 1};
// Seconds since Windows started before monitoring begins.
inline constexpr Value InitialStartupDelay{"InitialStartupDelay", Type::Dword, 0, "", 0, kMaxIntervalSeconds};
// 0 no notification of a problem resolved automatically, 1 notify, 2 notify and run the Alert Engine.
inline constexpr Value NotifyRunningActions{"NotifyRunningActions", Type::Dword, 0, "", 0, 2};
// Missing or 0 marks the first start; written as 1 by every start.
inline constexpr Value RunBefore{"RunBefore", Type::Bool, 0, "", 0, 1};
// 1 day first, 2 month first; 0 counts as 1.
inline constexpr Value DateFormat{"DateFormat", Type::Dword, 1, "", 0, 2};
// "DD/MM/YYYY HH:MM" (month first with DateFormat 2): the monitors wait until then.
inline constexpr Value StartMonitoringOn{"StartMonitoringOn", Type::String, 0, "", 0, 99};
// Automatic actions: seconds a command may run (missing or 0: 120), and the title of the check whose
// failure last restarted Windows.
inline constexpr Value ActionTimeout{"ActionTimeout", Type::Dword, 120};
inline constexpr Value LastRebootedFor{"LastRebootedFor", Type::String};
// The utility's own: restart the service after applying without asking, and the time of the last applied
// change ("%B %d, %Y %H:%M:%S").
inline constexpr Value StartAutomatically{"StartAutomatically", Type::Bool, 0, "", 0, 1};
inline constexpr Value LastConfigUpdateTime{"LastConfigUpdateTime", Type::String};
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
}  // namespace web



}  // namespace schema
