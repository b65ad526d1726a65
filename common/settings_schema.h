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
// A value the registry does not hold reads as 0 (or empty) in the service: every default is 0.
inline constexpr Value Enabled{"Enabled", Type::Bool, 0, "", 0, 1};
// A bit mask of the levels 1 to 10 (1023 reaches every contact).
inline constexpr Value AlertLevel{"AlertLevel", Type::Dword, 0, "", 0, 1023};
// Every response code of any check: 0-4 generic, 5 restarts a service, 5-14 printer and document actions.
inline constexpr Value ActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 14};
// The same value on checks that offer only the generic responses (disk, files, performance, logs).
inline constexpr Value GenericActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 4};
inline constexpr Value Command{"Command", Type::String, 0, "", 0, 255};
// The pages show the stored count plus 1 as a signed number, so the count stays below INT_MAX.
inline constexpr Value CountBeforeAction{"CountBeforeAction", Type::Dword, 0, "", 0, 0x7FFFFFFEu};
inline constexpr Value NonNotificationPeriod{"NonNotificationPeriod", Type::Dword, 0};  // minutes

// The run time of file and disk checks: 0 every interval, 1 hourly, 2 daily, 3-9 weekly Monday-Sunday,
// at ScanTime "HH:MM".
inline constexpr Value ScanType{"ScanType", Type::Dword, 0, "", 0, 9};
inline constexpr Value ScanTime{"ScanTime", Type::String, 0, "", 0, 9};

// The longest interval between checks the service keeps: 31 days, in minutes and in seconds.
inline constexpr uint32_t kMaxIntervalMinutes = 31u * 24 * 60;
inline constexpr uint32_t kMaxIntervalSeconds = kMaxIntervalMinutes * 60;

// A key path or name with its "%d" replaced by n (the n-th entry of a numbered list).
inline std::string EntryName(const char* pattern, int n) {
    return Value{pattern, Type::String}.Format(n);
}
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
// CV: minutes between the runs of drives whose ScanType is 0; 0 switches the disk monitor off. The page
// shows 0 when the value is missing, the service uses 300.
inline constexpr Value DiskInterval{"DiskInterval", Type::Dword, 300, "", 0, check::kMaxIntervalMinutes};

inline constexpr const char* kDrivesKey = "Disk Space";
inline constexpr const char* kDriveKey = "Disk Space\\Disk%d";  // Disk1 to Disk26, without gaps
inline constexpr int kMaxDrives = 26;
// The drive: its first character is the drive letter ("C:").
inline constexpr Value Drive{"Drive", Type::String, 0, "", 0, 19};
// The minimum free space in Mb; 0 means the check works in percent.
inline constexpr Value FreeSpace{"FreeSpace", Type::Dword, 0};
// The minimum free space in percent of the capacity, used when FreeSpace is 0.
inline constexpr Value PercentUsed{"%Used", Type::Dword, 0, "", 0, 100};
}  // namespace disk



// ---- event logs (Event Logs page, event-log monitor) ---------------------------------------------------
namespace eventlogs {
}  // namespace eventlogs



// ---- log files (Event Logs page's log files, log-file monitor) -----------------------------------------
namespace logfiles {
}  // namespace logfiles



// ---- files and directories (Files page, file monitor) ----------------------------------------------------
namespace files {
// CV: minutes between the runs of checks whose ScanType is 0 (missing: 0, such checks never run).
inline constexpr Value FileInterval{"FileInterval", Type::Dword, 0, "", 0, check::kMaxIntervalMinutes};

inline constexpr const char* kChecksKey = "Files";
inline constexpr const char* kCheckKey = "Files\\File%d";  // File1, File2, ... without gaps
inline constexpr Value IsDirectory{"IsDirectory", Type::Bool, 0, "", 0, 1};
// Spelt as the page writes it; the registry compares names without regard to case.
inline constexpr Value IncludeSubdirectories{"IncludeSubDirectories", Type::Bool, 0, "", 0, 1};
inline constexpr Value IgnoreNoFileErrors{"IgnoreNoFileErrors", Type::Bool, 0, "", 0, 1};
// The unit of Threshold: sizes bytes, Kb, Mb, Gb; periods minutes, hours, days, weeks.
inline constexpr Value ThresholdType{"ThresholdType", Type::Dword, 0, "", 0, 3};
// What the check tests, 1 to 12 (the service scans any other number, a missing one too, like 2).
inline constexpr Value CheckType{"CheckType", Type::Dword, 1, "", 1, 12};
// 0 equal to, 1 not equal to, 2 less than, 3 greater than.
inline constexpr Value CompareType{"CompareType", Type::Dword, 0, "", 0, 3};
inline constexpr Value Threshold{"Threshold", Type::Dword, 0};
inline constexpr Value RequiredFileCount{"RequiredFileCount", Type::Dword, 0};
inline constexpr Value Name{"Name", Type::String, 0, "", 0, 259};  // the service keeps 255 characters
inline constexpr Value File{"File", Type::String, 0, "", 0, 259};
// File-name patterns and path fragments to skip, separated by commas or line feeds.
inline constexpr Value Exclude{"Exclude", Type::String, 0, "", 0, 999};
inline constexpr Value ExcludeDirs{"ExcludeDirs", Type::String, 0, "", 0, 999};
// Whether the names of the involved files are kept (missing: by CheckType, see the file monitor).
inline constexpr Value SaveNames{"SaveNames", Type::Bool, 0, "", 0, 1};
}  // namespace files



// ---- performance counters (Performance page, performance monitor) --------------------------------------
namespace performance {
// CV: seconds between samples; 0 switches the performance monitor off. The page shows 60 when the value
// is missing, the service uses 30.
inline constexpr Value PerfInterval{"PerfInterval", Type::Dword, 30, "", 0, check::kMaxIntervalSeconds};

// The built-in checks, one key per check title, and the custom counters Counter1, Counter2, ...
inline constexpr const char* kChecksKey = "Performance";
inline constexpr const char* kCheckKey = "Performance\\*";
inline constexpr const char* kCustomCountersKey = "CustomPerformance";
inline constexpr const char* kCustomCounterKey = "CustomPerformance\\Counter%d";
// The limit the value's counter is compared with (ResultComparison).
inline constexpr Value Threshold{"Threshold", Type::Dword, 0};
// How the value fails against Threshold: the page writes 2 above, 3 below, 5 below but not at 0.
inline constexpr Value ResultComparison{"ResultComparison", Type::Dword, 0, "", 0, 5};
// 1: the counter is cumulative, its change since the last sample is compared.
inline constexpr Value ResetCounterValue{"ResetCounterValue", Type::Bool, 0, "", 0, 1};
inline constexpr Value InstanceIndex{"InstanceIndex", Type::Dword, 0};
inline constexpr Value Name{"Name", Type::String, 0, "", 0, 99};
inline constexpr Value DisplayName{"DisplayName", Type::String, 0, "", 0, 255};
inline constexpr Value ObjectName{"ObjectName", Type::String, 0, "", 0, 255};
inline constexpr Value InstanceName{"InstanceName", Type::String, 0, "", 0, 255};
inline constexpr Value InstanceParent{"InstanceParent", Type::String, 0, "", 0, 255};
inline constexpr Value CounterName{"CounterName", Type::String, 0, "", 0, 255};
// The units shown after the value; the service uses the first 19 characters.
inline constexpr Value DisplaySuffix{"DisplaySuffix", Type::String, 0, "", 0, 29};
}  // namespace performance



// ---- web server INI file and web pages -----------------------------------------------------------------
namespace web {
}  // namespace web



}  // namespace schema
