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
// CV: minutes between two passes of the service checks; 0 switches them off. The service takes 5 when
// the value is missing (the Services page shows a missing one as 0); the longest pass interval is 31 days.
inline constexpr Value UlvarInterval{"UlvarInterval", Type::Dword, 5, "", 0, 31u * 24 * 60};
// Responses of a service check: the generic ones 0 to 4, and 5 restarts the watched service.
inline constexpr Value ActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 5};
// Ulvar\<title>: the Windows service name, when it is not the catalogue row's own.
inline constexpr Value Service{"Service", Type::String, 0, "", 0, 255};
// CustomServices\Service%d: the Windows service's key name and display name (also the check's title).
inline constexpr Value Name{"Name", Type::String, 0, "", 0, 255};
inline constexpr Value DisplayName{"DisplayName", Type::String, 0, "", 0, 255};

// The built-in service checks: each a key below Ulvar, named by its title (the utility lists them in an
// order of its own).
inline constexpr const char* AlerterCheck = "Ensure Alerter service is running";
inline constexpr const char* DfsCheck = "Ensure Distributed File System (DFS) service is running";
inline constexpr const char* DtcCheck = "Ensure DTC service is running";
inline constexpr const char* EventLogCheck = "Ensure Event Log service is running";
inline constexpr const char* FileReplicationCheck = "Ensure File Replication System service is running";
inline constexpr const char* IndexingCheck = "Ensure Indexing service is running";
inline constexpr const char* MessengerCheck = "Ensure Messenger service is running";
inline constexpr const char* SamCheck = "Ensure Security Accounts Manager (SAM) service is running";
inline constexpr const char* PrintSpoolerCheck = "Ensure Print Spooler service is running";
inline constexpr const char* RemovableStorageCheck = "Ensure Removable Storage service is running";
inline constexpr const char* TaskSchedulerCheck = "Ensure Task Scheduler service is running";
inline constexpr const char* UpsCheck = "Ensure UPS service is running";
inline constexpr const char* WmiCheck = "Ensure WMI service is running";
inline constexpr const char* WindowsTimeCheck = "Ensure Windows Time service is running";
inline constexpr const char* CatalogueTitles[] = {
    AlerterCheck,
    DfsCheck,
    DtcCheck,
    EventLogCheck,
    FileReplicationCheck,
    IndexingCheck,
    MessengerCheck,
    SamCheck,
    PrintSpoolerCheck,
    RemovableStorageCheck,
    TaskSchedulerCheck,
    UpsCheck,
    WmiCheck,
    WindowsTimeCheck,
};

// Keys below CV: the catalogue's keys under Ulvar; the custom services numbered from 1.
inline constexpr const char* UlvarKey = "Ulvar";
inline constexpr const char* CustomServicesKey = "CustomServices";
inline constexpr const char* CustomServiceKey = "CustomServices\\Service%d";

// The path below CV of a catalogue row's key, and of custom service n.
inline std::string CatalogueCheckKeyPath(std::string_view title) {
    return std::string(UlvarKey) + "\\" + std::string(title);
}
inline std::string CustomServiceKeyPath(int n) { return Value{CustomServiceKey, Type::String}.Format(n); }
}  // namespace services



// ---- printers and print queues (Printer Status page, printer monitor) --------------------------------
namespace printers {
// CV: seconds between two printer passes; 0 switches the printer checks off. The service takes 5 when the
// value is missing (the Printer Status page shows a missing one as 0); the longest pass interval is 31
// days.
inline constexpr Value PrinterInterval{"PrinterInterval", Type::Dword, 5, "", 0, 31u * 24 * 60 * 60};
// CV: seconds the printer monitor waits after a printer action before it tests again (Settings page).
inline constexpr Value PrintActionWaitTime{"PrintActionWaitTime", Type::Dword, 0};
// Printers\Printer%d: the printer's name as the spooler knows it.
inline constexpr Value Printer{"Printer", Type::String, 0, "", 0, 259};
// Printers\Printer%d\<check>: besides Enabled, AlertLevel, Command, CountBeforeAction and
// NonNotificationPeriod of every check. Responses 0 to 4 are the generic ones, 5 to 10 act on the
// printer, 11 to 14 on the document.
inline constexpr Value ActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 14};
inline constexpr Value NotifyOwner{"NotifyOwner", Type::Bool, 0, "", 0, 1};
inline constexpr Value IncludePaused{"IncludePaused", Type::Bool, 0, "", 0, 1};
// The limit of the queue-length (documents), document-size (Kb) and page-count checks.
inline constexpr Value Threshold{"Threshold", Type::Dword, 0};

// The six printer checks: each a key below its printer, named by the check.
inline constexpr const char* CheckErrorConditions = "Check Error Conditions";
inline constexpr const char* CheckQueueLength = "Check Print Queue Length";
inline constexpr const char* CheckDocumentSize = "Check Document Size (Kb)";
inline constexpr const char* CheckPageCount = "Check No of Pages in Print Document";
inline constexpr const char* CheckPrinterPaused = "Check Printer Paused";
inline constexpr const char* CheckPrinterOffline = "Check Printer Offline";
inline constexpr const char* CheckNames[] = {CheckErrorConditions, CheckQueueLength,   CheckDocumentSize,
                                             CheckPageCount,       CheckPrinterPaused, CheckPrinterOffline};

// Keys below CV: the printers numbered from 1, each with one key per check.
inline constexpr const char* PrintersKey = "Printers";
inline constexpr const char* PrinterKey = "Printers\\Printer%d";

// The path below CV of printer n's key, and of its check's key.
inline std::string PrinterKeyPath(int n) { return Value{PrinterKey, Type::String}.Format(n); }
inline std::string PrinterCheckKeyPath(int n, std::string_view check) {
    return PrinterKeyPath(n) + "\\" + std::string(check);
}
}  // namespace printers



// ---- disk space (Disk page, disk monitor) -------------------------------------------------------------
namespace disk {
}  // namespace disk



// ---- event logs (Event Logs page, event-log monitor) ---------------------------------------------------
namespace eventlogs {
// CV: the longest wait, in seconds, between two reads of every watched event log; a missing value or one
// below 1 means 10. At most 31 days.
inline constexpr Value EventLogPollInterval{"EventLogPollInterval", Type::Dword, 10, "", 0,
                                            31u * 24 * 60 * 60};

// LOGS\Log%d: one entry of the Event Logs page, an event-log check or a log-file check by its LogType
// (0 Application, 1 System, 2 Security, 3 text log file, 4 memory-mapped log file, 5 any other event log
// named by File, 6 and 7 log files). Both the event-log and the log-file monitor read these values.
inline constexpr Value LogType{"LogType", Type::Dword, 0, "", 0, 7};
// The event log's name or the log file's path (in double quotes, with environment variables and date
// placeholders as may be).
inline constexpr Value File{"File", Type::String, 0, "", 0, 259};
// The check's name in alerts, on the status page and in the page's list. The page takes up to 259
// characters, but the service reads a longer name than 255 as none.
inline constexpr Value Name{"Name", Type::String, 0, "", 0, 255};
// 1: every include phrase must be present; 0: one is enough.
inline constexpr Value And{"And", Type::Bool, 0, "", 0, 1};
// Responses of event-log and log-file checks: the generic ones, 0 to 4.
inline constexpr Value ActionToTake{"ActionToTake", Type::Dword, 0, "", 0, 4};
// Event-log checks only: 0 any type, 1 error or success audit, 2 warning or failure audit, 3 information;
// the record's event id and source (empty: any).
inline constexpr Value EventType{"EventType", Type::Dword, 0, "", 0, 3};
inline constexpr Value EventID{"EventID", Type::String, 0, "", 0, 259};
inline constexpr Value Source{"Source", Type::String, 0, "", 0, 259};
// The include and exclude phrases, numbered from 1 each; " [AND]" joins parts that must all be present.
// Spelled as the Event Logs page writes them; the service reads them without regard to case. The service
// reads up to 259 characters, the page up to 255: a longer phrase ends the page's list.
inline constexpr Value KeyWordInclude{"KeyWordInclude%d", Type::String, 0, "", 0, 255};
inline constexpr Value KeyWordExclude{"KeyWordExclude%d", Type::String, 0, "", 0, 255};

// Keys below CV: the entries numbered from 1, LOGS\Log%d.
inline constexpr const char* LogsKey = "LOGS";
inline constexpr const char* LogEntryName = "Log%d";
inline constexpr const char* LogEntryKey = "LOGS\\Log%d";
// The key name of entry n below LOGS ("Log<n>"), and its path below CV.
inline std::string LogEntryKeyName(int n) { return Value{LogEntryName, Type::String}.Format(n); }
inline std::string LogEntryKeyPath(int n) { return std::string(LogsKey) + "\\" + LogEntryKeyName(n); }
}  // namespace eventlogs



// ---- log files (Event Logs page's log files, log-file monitor) -----------------------------------------
namespace logfiles {
// CV: seconds between two polls of the watched log files; a missing value or 0 means 10. At most 31 days.
// The log-file checks themselves are entries of eventlogs::LogEntryKey.
inline constexpr Value LogFilePollInterval{"LogFilePollInterval", Type::Dword, 10, "", 0,
                                           31u * 24 * 60 * 60};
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
