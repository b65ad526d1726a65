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
    // Dword and Bool: the default and the valid range [min, max]. Strings: defaultText, max the longest
    // valid text in bytes (kNoLimit: any length) and min the shortest (1: the value must not be empty).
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
// The longest interval between checks and the longest start-up wait, in seconds: 31 days. A setting in
// minutes goes up to kMaxIntervalSeconds / 60.
inline constexpr uint32_t kMaxIntervalSeconds = 31u * 24 * 60 * 60;
// Directory and file names are read into buffers of the platform's MAX_PATH (260, the NUL included).
inline constexpr uint32_t kPathLength = 259;

// Service start-up; the four directories are required (start-up stops when one is missing or empty).
inline constexpr Value Home{"Home", Type::String, 0, "", 1, kPathLength};
inline constexpr Value DataDirectory{"DataDirectory", Type::String, 0, "", 1, kPathLength};
inline constexpr Value HTMLTargetDirectory{"HTMLTargetDirectory", Type::String, 0, "", 1, kPathLength};
inline constexpr Value LogFile{"LogFile", Type::String, 0, "KVNPX.LOG", 0, kPathLength};
// The highest level written (1 errors ... 5 details); the logging library holds it as an int.
inline constexpr Value LogLevel{"LogLevel", Type::Dword, 3, "", 0, 0x7FFFFFFFu};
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
// The utility's own: restart the service after applying without asking, and the time of the last applied
// change ("%B %d, %Y %H:%M:%S").
inline constexpr Value StartAutomatically{"StartAutomatically", Type::Bool, 0, "", 0, 1};
inline constexpr Value LastConfigUpdateTime{"LastConfigUpdateTime", Type::String};
}  // namespace cv

// ---- alerting: contacts, mail, network message, alert log and database, Alert Engine ----------------
namespace alerting {
// The keys below CV, and the same keys' full paths below HKEY_LOCAL_MACHINE (the kvPXREG calls take these).
inline constexpr const char* kContactsKey = "Contacts";
inline constexpr const char* kAlertEngineKey = "AlertEngine";
inline constexpr const char* kAlertLoggingKey = "AlertLogging";
inline constexpr const char* kContactsKeyPath =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";
inline constexpr const char* kAlertEngineKeyPath =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertEngine";
inline constexpr const char* kAlertLoggingKeyPath =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";

// A level mask: bit n-1 for alert level n, levels 1 to 10.
inline constexpr uint32_t kAllLevelsMask = 1023;

// CV: the alert numbering, the Alert Engine's and the automatic actions' wait, the last reboot.
inline constexpr Value StoredMsgNo{"StoredMsgNo", Type::Dword, 0};
// How many alert files (and alert-log records) are kept; 0 or missing counts as the default.
inline constexpr Value MaxStoredMsgs{"MaxStoredMsgs", Type::Dword, 50, "", 0, 0x7FFFFFFFu};
inline constexpr Value ActionTimeout{"ActionTimeout", Type::Dword, 120, "", 1};
inline constexpr Value LastRebootedFor{"LastRebootedFor", Type::String, 0, "", 0, 1023};

// CV\Contacts. The service spells the numbered names as here and reads them without regard to case;
// the utility writes them in capitals (EMAIL1, EMAILLEVEL1, ...).
inline constexpr Value EMail{"EMail%d", Type::String, 0, "", 0, 259};
inline constexpr Value EMailLevel{"EMailLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value DailyReport{"DailyReport%d", Type::Bool, 0, "", 0, 1};
inline constexpr Value EmailMask{"EmailMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value EmailStartTime{"EmailStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value EmailEndTime{"EmailEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value EMailServer{"EMailServer%d", Type::String, 0, "", 0, 259};
inline constexpr Value EMailSender{"EMailSender%d", Type::String, 0, "", 0, 259};
// Written as a DWORD; the service also takes it as text. 0: no server of its own (the mail goes to 25).
inline constexpr Value EMailPortNo{"EMailPortNo%d", Type::Dword, 0, "", 0, 32767};
inline constexpr Value NetSend{"NetSend%d", Type::String, 0, "", 0, 259};
inline constexpr Value NetSendLevel{"NetSendLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value NetSendMask{"NetSendMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value NetSendStartTime{"NetSendStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value NetSendEndTime{"NetSendEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value Sender{"Sender", Type::String, 0, "Kolvane/PX", 0, 259};
inline constexpr Value DefaultEMailServer{"E-Mail Server", Type::String, 0, "", 0, 259};
inline constexpr Value DefaultEMailServerPort{"E-Mail Server Port", Type::Dword, 25, "", 0, 65535};
inline constexpr Value NetSendServer{"NetSend Server", Type::String, 0, "", 0, 259};
// Empty or "NONE" (any case): the built-in texts.
inline constexpr Value MessageText{"MessageText", Type::String, 0, "", 0, 599};
inline constexpr Value TitleText{
    "TitleText", Type::String, 0, "* Error detected on Server <$$SERVER> (<$$TEST>)", 0, 259};
// Minutes between the passes of the delayed-mail thread (and the retries of failed channels); 0: no
// delayed mail; missing: the default.
inline constexpr Value DelayedSMTPCheckInterval{"DelayedSMTPCheckInterval", Type::Dword, 1};

// The weekly schedule of a numbered contact or Alert Engine entry: day mask ("0"/"1" from Sunday) and
// "HH:MM" times; when one of them is missing or empty the entry always runs.
struct Schedule {
    const Value& mask;
    const Value& start;
    const Value& end;
};
inline constexpr Schedule kEMailSchedule{EmailMask, EmailStartTime, EmailEndTime};
inline constexpr Schedule kNetSendSchedule{NetSendMask, NetSendStartTime, NetSendEndTime};

// CV\AlertEngine: entry n of each kind (the file and its arguments, its level mask, its schedule).
inline constexpr Value ScriptCMD{"ScriptCMD%d", Type::String, 0, "", 0, 519};
inline constexpr Value ScriptCMDLevel{"ScriptCMDLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value ScriptCMDMask{"ScriptCMDMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value ScriptCMDStartTime{"ScriptCMDStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptCMDEndTime{"ScriptCMDEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptVB{"ScriptVB%d", Type::String, 0, "", 0, 519};
inline constexpr Value ScriptVBLevel{"ScriptVBLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value ScriptVBMask{"ScriptVBMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value ScriptVBStartTime{"ScriptVBStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptVBEndTime{"ScriptVBEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptSysLog{"ScriptSysLog%d", Type::String, 0, "", 0, 519};
inline constexpr Value ScriptSysLogLevel{"ScriptSysLogLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value ScriptSysLogMask{"ScriptSysLogMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value ScriptSysLogStartTime{"ScriptSysLogStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptSysLogEndTime{"ScriptSysLogEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptSMTP{"ScriptSMTP%d", Type::String, 0, "", 0, 519};
inline constexpr Value ScriptSMTPLevel{"ScriptSMTPLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value ScriptSMTPMask{"ScriptSMTPMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value ScriptSMTPStartTime{"ScriptSMTPStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptSMTPEndTime{"ScriptSMTPEndTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptHTTP{"ScriptHTTP%d", Type::String, 0, "", 0, 519};
inline constexpr Value ScriptHTTPLevel{"ScriptHTTPLevel%d", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value ScriptHTTPMask{"ScriptHTTPMask%d", Type::String, 0, "", 0, 7};
inline constexpr Value ScriptHTTPStartTime{"ScriptHTTPStartTime%d", Type::String, 0, "", 0, 5};
inline constexpr Value ScriptHTTPEndTime{"ScriptHTTPEndTime%d", Type::String, 0, "", 0, 5};

// One kind of Alert Engine entry and its values.
struct EngineKind {
    const Value& entry;
    const Value& level;
    Schedule schedule;
};
inline constexpr EngineKind kScriptCMD{
    ScriptCMD, ScriptCMDLevel, {ScriptCMDMask, ScriptCMDStartTime, ScriptCMDEndTime}};
inline constexpr EngineKind kScriptVB{
    ScriptVB, ScriptVBLevel, {ScriptVBMask, ScriptVBStartTime, ScriptVBEndTime}};
inline constexpr EngineKind kScriptSysLog{
    ScriptSysLog, ScriptSysLogLevel, {ScriptSysLogMask, ScriptSysLogStartTime, ScriptSysLogEndTime}};
inline constexpr EngineKind kScriptSMTP{
    ScriptSMTP, ScriptSMTPLevel, {ScriptSMTPMask, ScriptSMTPStartTime, ScriptSMTPEndTime}};
inline constexpr EngineKind kScriptHTTP{
    ScriptHTTP, ScriptHTTPLevel, {ScriptHTTPMask, ScriptHTTPStartTime, ScriptHTTPEndTime}};

// CV\AlertLogging (Logging page): the performance data log, the alert data file and the alert database.
inline constexpr Value EnablePerfLogging{"EnablePerfLogging", Type::Bool, 0, "", 0, 1};
inline constexpr Value PerfDataFile{"PerfDataFile", Type::String, 0, "", 0, 259};
// Hours of samples kept (the page asks for 1 to 200 while performance logging is on, and stores the field
// as it stands otherwise); unreadable: 24.
inline constexpr Value AutoDelTime{"AutoDelTime", Type::Dword, 24, "", 0, 200};
inline constexpr Value EnableAlertLogging{"EnableAlertLogging", Type::Bool, 0, "", 0, 1};
inline constexpr Value AlertDataFile{"AlertDataFile", Type::String, 0, "", 0, 259};
// Empty: the default line.
inline constexpr Value AlertString{"AlertString",
                                   Type::String,
                                   0,
                                   "<$$TIMELOGGED>,<$$ALERTLEVEL>,<$$SERVER>,<$$TEST>,<$$SOURCE>,<$$ERROR>",
                                   0,
                                   519};
inline constexpr Value EnableDBLogging{"EnableDBLogging", Type::Bool, 0, "", 0, 1};
inline constexpr Value Database{"Database", Type::String, 0, "", 0, 255};
// Empty: the built-in insert.
inline constexpr Value SQL{"SQL", Type::String, 0, "", 0, 519};
// The database user and password, scrambled.
inline constexpr Value Data1{"Data1", Type::Binary};
inline constexpr Value Data2{"Data2", Type::Binary};

// The keys of an alert message file (ULV<n>.err in the data directory, and the utility's test file
// Temp<pid>.tmp in the home directory), all in its one section.
namespace alertfile {
inline constexpr const char* kSection = "Default";
inline constexpr Value Message{"Message", Type::String};
inline constexpr Value MessageSize{"MessageSize", Type::Dword};
inline constexpr Value ErrorType{"ErrorType", Type::Dword};
inline constexpr Value AlertLevel{"AlertLevel", Type::Dword, 0, "", 0, kAllLevelsMask};
inline constexpr Value AlertAction{"AlertAction", Type::Dword};
inline constexpr Value AutoResponse{"Auto-Response", Type::Bool, 0, "", 0, 1};
inline constexpr Value UserID{"UserID", Type::String};
inline constexpr Value Time{"Time", Type::String};
inline constexpr Value AppName{"AppName", Type::String};
inline constexpr Value Origin{"Origin", Type::Dword, 50};
inline constexpr Value Sent{"Sent", Type::String, 0, "N"};
inline constexpr Value RunningTime{"RunningTime", Type::Dword};
inline constexpr Value ErrorTitle{"ErrorTitle", Type::String};
inline constexpr Value AdditionalInfo{"AdditionalInfo%d", Type::String};
inline constexpr Value APILogged{"APILogged", Type::String, 0, "N"};
inline constexpr Value LoggedOn{"LoggedOn", Type::String, 0, "N/A"};
inline constexpr Value TestID{"TestID", Type::String, 0, "N/A"};
inline constexpr Value ErrorXStatus{"ErrorXStatus", Type::Dword, 5};
// "TRUE" (any case) asks for the alert's e-mail once more.
inline constexpr Value SMTPDelayed{"SMTPDelayed", Type::String, 0, "FALSE"};
// The delivery record of the alert's e-mail (one line per recipient reached) and its retry mark.
inline constexpr Value MailSentTo{"MailSentTo", Type::String};
inline constexpr Value DelayedMailSentTo{"DelayedMailSentTo", Type::String};
inline constexpr Value MailRetry{"MailRetry", Type::String};
// One line per address whose mail failed (noted with the alert thread's flag, and before each send of the
// delayed-mail thread): the flag stays until each of them that is still a contact of the alert's level has
// had the mail.
inline constexpr Value MailFailedTo{"MailFailedTo", Type::String};
// "Y" once a channel of the alert's delivery is done.
inline constexpr Value DeliveredEMail{"DeliveredEMail", Type::String};
inline constexpr Value DeliveredNetSend{"DeliveredNetSend", Type::String};
inline constexpr Value DeliveredDataFile{"DeliveredDataFile", Type::String};
inline constexpr Value DeliveredDatabase{"DeliveredDatabase", Type::String};
inline constexpr Value DeliveredAlertEngine{"DeliveredAlertEngine", Type::String};
inline constexpr Value DeliveredAlertLog{"DeliveredAlertLog", Type::String};
// "Y" while a channel that failed (alert data file, alert database, alert log) waits to be tried again,
// "N" once every channel is done; the last line counts.
inline constexpr Value DeliveryRetry{"DeliveryRetry", Type::String};
// Set once the alert's row was handed to the database: the key the row was sent with (in the database's
// Kolvane_AlertMarks), or "Y" where the database keeps no keys; a later attempt adds no second row.
inline constexpr Value DatabaseAttempt{"DatabaseAttempt", Type::String};
// "Y" once a delivery of the alert began: a later one looks for the alert's line in the alert data file
// and the alert log before it writes it again.
inline constexpr Value DeliveryStarted{"DeliveryStarted", Type::String};
// One line per Alert Engine entry that has run for the alert ("ScriptCMD3").
inline constexpr Value EngineEntryDone{"EngineEntryDone", Type::String};
// One line per Alert Engine command started for the alert, with the boot it was started in
// ("ScriptCMD3 <boot id>"): a command started in this boot has run (a kill of the service leaves it
// running to its end), so a delivery taken up again does not start it a second time.
inline constexpr Value EngineEntryLaunched{"EngineEntryLaunched", Type::String};
// One line per network-message name the alert's message was handed to (or that the messenger refused
// for good).
inline constexpr Value NetSendSentTo{"NetSendSentTo", Type::String};
}  // namespace alertfile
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
    AlerterCheck,       DfsCheck,       DtcCheck, EventLogCheck,     FileReplicationCheck,
    IndexingCheck,      MessengerCheck, SamCheck, PrintSpoolerCheck, RemovableStorageCheck,
    TaskSchedulerCheck, UpsCheck,       WmiCheck, WindowsTimeCheck,
};

// Keys below CV: the catalogue's keys under Ulvar; the custom services numbered from 1.
inline constexpr const char* UlvarKey = "Ulvar";
inline constexpr const char* CustomServicesKey = "CustomServices";
inline constexpr const char* CustomServiceKey = "CustomServices\\Service%d";

// The path below CV of a catalogue row's key, and of custom service n.
inline std::string CatalogueCheckKeyPath(std::string_view title) {
    return std::string(UlvarKey) + "\\" + std::string(title);
}
inline std::string CustomServiceKeyPath(int n) {
    return Value{CustomServiceKey, Type::String}.Format(n);
}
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
inline std::string PrinterKeyPath(int n) {
    return Value{PrinterKey, Type::String}.Format(n);
}
inline std::string PrinterCheckKeyPath(int n, std::string_view check) {
    return PrinterKeyPath(n) + "\\" + std::string(check);
}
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
inline std::string LogEntryKeyName(int n) {
    return Value{LogEntryName, Type::String}.Format(n);
}
inline std::string LogEntryKeyPath(int n) {
    return std::string(LogsKey) + "\\" + LogEntryKeyName(n);
}
}  // namespace eventlogs

// ---- log files (Event Logs page's log files, log-file monitor) -----------------------------------------
namespace logfiles {
// CV: seconds between two polls of the watched log files; a missing value or 0 means 10. At most 31 days.
// The log-file checks themselves are entries of eventlogs::LogEntryKey.
inline constexpr Value LogFilePollInterval{"LogFilePollInterval", Type::Dword, 10, "", 0, 31u * 24 * 60 * 60};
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
// CV: the web server's settings (read once as it starts) and the Settings page's web security.
inline constexpr Value HTTPListenPortNo{"HTTPListenPortNo", Type::Dword, 0, "", 0, 65535};  // published
inline constexpr Value MaxWebServerThreads{"MaxWebServerThreads", Type::Dword, 50, "", 1, 255};
inline constexpr Value WebSessionTimeout{"WebSessionTimeout", Type::Dword, 5};  // minutes
inline constexpr Value EnableRExecSessions{"EnableRExecSessions", Type::Bool, 0, "", 0, 1};
// 1 logon for every page, 3 none, 2 (or any other) only for the command session and printer management.
inline constexpr Value WebSessionLogon{"WebSessionLogon", Type::Dword, 1, "", 1, 3};
// The administrator's web password, scrambled (at most 99 characters of clear text).
inline constexpr Value Data2{"Data2", Type::Binary};
// Seconds a closed connection may linger; the socket library takes them as an int.
inline constexpr Value WebSessionIPShutdownTimeout{
    "WebSessionIPShutdownTimeout", Type::Dword, 2, "", 0, 0x7FFFFFFFu};
inline constexpr Value WebSvrIPRetryLimit{"WebSvrIPRetryLimit", Type::Dword, 10};
inline constexpr Value WebSvrIPRetryTime{"WebSvrIPRetryTime", Type::Dword, 500};  // milliseconds
inline constexpr Value WebJSRefreshTime{"WebJSRefreshTime", Type::Dword, 15};     // seconds, 0: 15
inline constexpr Value WebHomeURLPrefix{"WebHomeURLPrefix", Type::String, 0, "", 0, 99};
inline constexpr Value ImagesDirectory{"ImagesDirectory", Type::String, 0, "", 1, 259};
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
