/*
 * Matches concrete registry and INI names against the schema's case-blind patterns, where "%d"
 * stands for a number and "*" for any one name, and builds the tables of known keys. RegistryTable
 * and IniTable are function-local statics built on their first call from per-group arrays of Value
 * pointers. RegistryKeys, IniSections and FindRegistryKeys hand out views and pointers into those
 * tables, which stay valid for the rest of the program. A lookup calls FindRegistryKeys with a
 * path below CV, which may return several Keys (every group's "" entry for CV), then calls
 * FindValue on each of them. The catalogue and printer check paths are built once from the
 * header's title lists.
 */
#include "common/settings_schema.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/text.h"

namespace schema {

// Only the first "%d" is replaced, and a name without one comes back unchanged. For example,
// "EMail%d" with n = 2 gives "EMail2"; a negative n gives "EMail-2", which ComponentMatches
// rejects because '-' is not a digit.
std::string Value::Format(int n) const {
    std::string out = name;
    auto at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
    return out;
}

namespace {

// Both characters go through platform::LowerChar, so every match below ignores case, as the header
// says the registry does.
bool SameLetter(char a, char b) {
    return platform::LowerChar(a) == platform::LowerChar(b);
}

// One path component (or a value name) against a pattern holding at most one "%d" or being "*".
bool ComponentMatches(std::string_view pattern, std::string_view name) {
    // "*" stands for exactly one component of any spelling, but never an empty one.
    if (pattern == "*") return !name.empty();
    auto at = pattern.find("%d");
    // Without "%d" the component must equal the pattern letter for letter, case aside. "" matches
    // only "", which is how the entries with path "" are found for CV itself.
    if (at == std::string_view::npos) {
        if (pattern.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (!SameLetter(pattern[i], name[i])) return false;
        return true;
    }
    std::string_view head = pattern.substr(0, at), tail = pattern.substr(at + 2);
    // The strict comparison requires at least one character for the "%d", so "EMail%d" rejects the
    // bare name "EMail".
    if (name.size() <= head.size() + tail.size()) return false;
    // The head and the tail are compared against the two ends of the name. With an empty tail both
    // sides are "", which match.
    if (!ComponentMatches(head, name.substr(0, head.size()))) return false;
    if (!ComponentMatches(tail, name.substr(name.size() - tail.size()))) return false;
    // Everything between them must be decimal digits. "EMAIL12" matches "EMail%d" (head "EMAIL",
    // digits "12") but "EMail1a" does not; leading zeros such as "EMail01" pass.
    for (char c : name.substr(head.size(), name.size() - head.size() - tail.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Both strings are cut at backslashes and compared one component at a time, so they must have the
// same number of components.
bool NameMatches(std::string_view pattern, std::string_view name) {
    while (true) {
        auto p = pattern.find('\\'), n = name.find('\\');
        // If one side runs out of backslashes before the other, the depths differ.
        // "Printers\Printer%d" therefore does not match "Printers\Printer3\Check Printer Paused";
        // a check key is only found through its own table entry.
        if ((p == std::string_view::npos) != (n == std::string_view::npos)) return false;
        if (!ComponentMatches(pattern.substr(0, p), name.substr(0, n))) return false;
        // The last components have matched, and p and n are both npos here.
        if (p == std::string_view::npos) return true;
        // Drops the matched component and its backslash on both sides. A trailing backslash leaves
        // an empty last component, which only an empty pattern component matches.
        pattern.remove_prefix(p + 1);
        name.remove_prefix(n + 1);
    }
}

// ---- the keys of each group, in the order of the header ----------------------------------------------
namespace {

// cv
inline constexpr const Value* kCvValues[] = {
    &cv::Home,
    &cv::DataDirectory,
    &cv::HTMLTargetDirectory,
    &cv::LogFile,
    &cv::LogLevel,
    &cv::EnableWebReports,
    &cv::EnableConsoleSupport,
    &cv::AutoAdjustPrivileges,
    &cv::SendOneOffWarnings,
    &cv::InitialStartupDelay,
    &cv::NotifyRunningActions,
    &cv::RunBefore,
    &cv::DateFormat,
    &cv::StartMonitoringOn,
    &cv::StartAutomatically,
    &cv::LastConfigUpdateTime,
};

// alerting

namespace al = alerting;
// These CV values belong to alerting and sit under the same "" path as the other groups' CV
// values.
inline constexpr const Value* kAlertingCvValues[] = {&al::StoredMsgNo, &al::MaxStoredMsgs, &al::ActionTimeout,
                                                     &al::LastRebootedFor};
inline constexpr const Value* kContactsValues[] = {
    &al::EMail,
    &al::EMailLevel,
    &al::DailyReport,
    &al::EmailMask,
    &al::EmailStartTime,
    &al::EmailEndTime,
    &al::EMailServer,
    &al::EMailSender,
    &al::EMailPortNo,
    &al::NetSend,
    &al::NetSendLevel,
    &al::NetSendMask,
    &al::NetSendStartTime,
    &al::NetSendEndTime,
    &al::Sender,
    &al::DefaultEMailServer,
    &al::DefaultEMailServerPort,
    &al::NetSendServer,
    &al::MessageText,
    &al::TitleText,
    &al::DelayedSMTPCheckInterval,
};
inline constexpr const Value* kAlertEngineValues[] = {
    &al::ScriptCMD,           &al::ScriptCMDLevel,        &al::ScriptCMDMask,
    &al::ScriptCMDStartTime,  &al::ScriptCMDEndTime,      &al::ScriptVB,
    &al::ScriptVBLevel,       &al::ScriptVBMask,          &al::ScriptVBStartTime,
    &al::ScriptVBEndTime,     &al::ScriptSysLog,          &al::ScriptSysLogLevel,
    &al::ScriptSysLogMask,    &al::ScriptSysLogStartTime, &al::ScriptSysLogEndTime,
    &al::ScriptSMTP,          &al::ScriptSMTPLevel,       &al::ScriptSMTPMask,
    &al::ScriptSMTPStartTime, &al::ScriptSMTPEndTime,     &al::ScriptHTTP,
    &al::ScriptHTTPLevel,     &al::ScriptHTTPMask,        &al::ScriptHTTPStartTime,
    &al::ScriptHTTPEndTime,
};
inline constexpr const Value* kAlertLoggingValues[] = {
    &al::EnablePerfLogging,
    &al::PerfDataFile,
    &al::AutoDelTime,
    &al::EnableAlertLogging,
    &al::AlertDataFile,
    &al::AlertString,
    &al::EnableDBLogging,
    &al::Database,
    &al::SQL,
    &al::Data1,
    &al::Data2,
};
// One list serves both the alert message files and the utility's test files; the table pairs each
// file pattern with it.
inline constexpr const Value* kAlertFileValues[] = {
    &al::alertfile::Message,
    &al::alertfile::MessageSize,
    &al::alertfile::ErrorType,
    &al::alertfile::AlertLevel,
    &al::alertfile::AlertAction,
    &al::alertfile::AutoResponse,
    &al::alertfile::UserID,
    &al::alertfile::Time,
    &al::alertfile::AppName,
    &al::alertfile::Origin,
    &al::alertfile::Sent,
    &al::alertfile::RunningTime,
    &al::alertfile::ErrorTitle,
    &al::alertfile::AdditionalInfo,
    &al::alertfile::APILogged,
    &al::alertfile::LoggedOn,
    &al::alertfile::TestID,
    &al::alertfile::ErrorXStatus,
    &al::alertfile::SMTPDelayed,
    &al::alertfile::MailSentTo,
    &al::alertfile::DelayedMailSentTo,
    &al::alertfile::MailRetry,
    &al::alertfile::MailFailedTo,
    &al::alertfile::DeliveredEMail,
    &al::alertfile::DeliveredNetSend,
    &al::alertfile::DeliveredDataFile,
    &al::alertfile::DeliveredDatabase,
    &al::alertfile::DeliveredAlertEngine,
    &al::alertfile::DeliveredAlertLog,
    &al::alertfile::DeliveryRetry,
    &al::alertfile::DatabaseAttempt,
    &al::alertfile::DeliveryStarted,
    &al::alertfile::EngineEntryDone,
};

// services
constexpr const char* kServicesOwner = "Services page, service monitor";
// Catalogue rows take services::ActionToTake (0 to 5), while printer checks allow 0 to 14 and disk
// checks 0 to 4. FindValue matches by name only, so the range a stored number is judged by depends
// on which list the key names.
inline constexpr const Value* kServicesCvValues[] = {&services::UlvarInterval};
inline constexpr const Value* kCatalogueCheckValues[] = {
    &check::Enabled,   &check::AlertLevel,        &services::ActionToTake,
    &check::Command,   &check::CountBeforeAction, &check::NonNotificationPeriod,
    &services::Service};
// Custom services hold the same check values as catalogue rows, with Name and DisplayName in place
// of Service.
inline constexpr const Value* kCustomServiceValues[] = {
    &check::Enabled, &check::AlertLevel,        &services::ActionToTake,
    &check::Command, &check::CountBeforeAction, &check::NonNotificationPeriod,
    &services::Name, &services::DisplayName};
// The path of catalogue row i: Ulvar\<title>.
const char* CatalogueCheckPath(size_t i) {
    // Built on the first call and never changed afterwards, so the c_str pointers that
    // RegistryTable keeps stay valid for the program's life.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const char* title : services::CatalogueTitles)
            all.push_back(services::CatalogueCheckKeyPath(title));
        return all;
    }();
    // at() throws std::out_of_range past the last title. The table asks for indices 0 to 13, one
    // per entry of services::CatalogueTitles.
    return paths.at(i).c_str();
}

// printers
constexpr const char* kPrintersOwner = "Printer Status page, printer monitor";
// The pass interval and the wait after a printer action are values of CV itself, listed under the
// "" path.
inline constexpr const Value* kPrintersCvValues[] = {&printers::PrinterInterval,
                                                     &printers::PrintActionWaitTime};
inline constexpr const Value* kPrinterValues[] = {&printers::Printer};
inline constexpr const Value* kPrinterCheckValues[] = {
    &check::Enabled,        &check::AlertLevel,        &printers::ActionToTake,
    &check::Command,        &check::CountBeforeAction, &check::NonNotificationPeriod,
    &printers::NotifyOwner, &printers::IncludePaused,  &printers::Threshold};
// The path of check i below every printer: Printers\Printer%d\<check name>.
const char* PrinterCheckPath(size_t i) {
    // For example "Printers\Printer%d\Check Printer Paused". The "%d" stays a pattern here and is
    // matched later by NameMatches against each stored printer number.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const char* name : printers::CheckNames)
            all.push_back(std::string(printers::PrinterKey) + "\\" + name);
        return all;
    }();
    // Indices 0 to 5, one per entry of printers::CheckNames; any higher index throws
    // std::out_of_range.
    return paths.at(i).c_str();
}

// disk

inline constexpr const Value* kDiskCvValues[] = {&disk::DiskInterval};
// Drive keys take GenericActionToTake, so a stored response above 4 is out of range here.
inline constexpr const Value* kDiskDriveValues[] = {&disk::Drive,
                                                    &check::GenericActionToTake,
                                                    &check::AlertLevel,
                                                    &check::Enabled,
                                                    &check::Command,
                                                    &check::CountBeforeAction,
                                                    &check::ScanType,
                                                    &check::ScanTime,
                                                    &check::NonNotificationPeriod,
                                                    &disk::FreeSpace,
                                                    &disk::PercentUsed};

// eventlogs
constexpr const char* kEventLogsOwner = "Event Logs page, event-log and log-file monitors";
inline constexpr const Value* kEventLogsCvValues[] = {&eventlogs::EventLogPollInterval};
// Event-log and log-file entries share this one list under LOGS\Log%d; the logfiles group adds
// only its CV interval.
inline constexpr const Value* kLogEntryValues[] = {
    &check::Enabled,           &eventlogs::LogType,   &check::AlertLevel, &eventlogs::ActionToTake,
    &eventlogs::File,          &eventlogs::Name,      &check::Command,    &eventlogs::Source,
    &eventlogs::EventID,       &eventlogs::EventType, &eventlogs::And,    &eventlogs::KeyWordInclude,
    &eventlogs::KeyWordExclude};

// logfiles
constexpr const char* kLogFilesOwner = "Event Logs page, log-file monitor";
inline constexpr const Value* kLogFilesCvValues[] = {&logfiles::LogFilePollInterval};

// files

inline constexpr const Value* kFilesCvValues[] = {&files::FileInterval};
// ScanType and ScanTime come from check and are shared with the disk drive keys.
inline constexpr const Value* kFileCheckValues[] = {&check::Enabled,
                                                    &files::IsDirectory,
                                                    &check::GenericActionToTake,
                                                    &check::AlertLevel,
                                                    &check::NonNotificationPeriod,
                                                    &files::Name,
                                                    &check::Command,
                                                    &files::File,
                                                    &files::Exclude,
                                                    &files::ExcludeDirs,
                                                    &files::ThresholdType,
                                                    &files::CompareType,
                                                    &files::CheckType,
                                                    &files::Threshold,
                                                    &files::IncludeSubdirectories,
                                                    &files::IgnoreNoFileErrors,
                                                    &files::RequiredFileCount,
                                                    &check::ScanType,
                                                    &check::ScanTime,
                                                    &files::SaveNames};

// performance

inline constexpr const Value* kPerformanceCvValues[] = {&performance::PerfInterval};
inline constexpr const Value* kPerformanceCheckValues[] = {&check::AlertLevel,
                                                           &check::GenericActionToTake,
                                                           &check::CountBeforeAction,
                                                           &performance::Threshold,
                                                           &check::Enabled,
                                                           &check::NonNotificationPeriod,
                                                           &check::Command};
inline constexpr const Value* kCustomCounterValues[] = {&check::Enabled,
                                                        &performance::ResultComparison,
                                                        &performance::ResetCounterValue,
                                                        &performance::InstanceIndex,
                                                        &check::GenericActionToTake,
                                                        &check::AlertLevel,
                                                        &check::CountBeforeAction,
                                                        &performance::Threshold,
                                                        &check::NonNotificationPeriod,
                                                        &performance::Name,
                                                        &performance::DisplayName,
                                                        &performance::ObjectName,
                                                        &performance::InstanceName,
                                                        &performance::InstanceParent,
                                                        &performance::CounterName,
                                                        &performance::DisplaySuffix,
                                                        &check::Command};

// web
inline constexpr const Value* kWebCv[] = {
    &web::HTTPListenPortNo,
    &web::MaxWebServerThreads,
    &web::WebSessionTimeout,
    &web::EnableRExecSessions,
    &web::WebSessionLogon,
    &web::Data2,
    &web::WebSessionIPShutdownTimeout,
    &web::WebSvrIPRetryLimit,
    &web::WebSvrIPRetryTime,
    &web::WebJSRefreshTime,
    &web::WebHomeURLPrefix,
    &web::ImagesDirectory,
};
inline constexpr const Value* kWebAccess[] = {&web::Address};
inline constexpr const Value* kWebMonitorSection[] = {&web::Port,       &web::Icon,    &web::PyxonMonitorName,
                                                      &web::ReportName, &web::URLName, &web::Description};

// Each Key pairs a path with a span over one of the static arrays above, so the values are
// referred to, not copied. Entries with an empty list ({}) are parent keys with no values of their
// own, and FindValue finds nothing in them.
const std::vector<Key>& RegistryTable() {
    // Several entries share one path ("" for CV is held by most groups), so a path can match
    // several Keys, and a value counts as known when any of them lists it. The order of the
    // entries sets only the order in which FindRegistryKeys returns them.
    static const std::vector<Key> keys = {
        // cv
        Key{"", "service start-up and the Settings page", kCvValues},

        // alerting
        Key{"", "alerting (alert numbering, Alert Engine, automatic actions)", kAlertingCvValues},
        Key{alerting::kContactsKey, "Alerting page: contacts and message settings", kContactsValues},
        Key{alerting::kAlertEngineKey, "Alerting page: Alert Engine entries", kAlertEngineValues},
        Key{alerting::kAlertLoggingKey, "Logging page: performance log, alert data file, alert database",
            kAlertLoggingValues},

        // services
        Key{"", kServicesOwner, kServicesCvValues}, Key{services::UlvarKey, kServicesOwner, {}},
        Key{CatalogueCheckPath(0), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(1), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(2), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(3), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(4), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(5), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(6), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(7), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(8), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(9), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(10), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(11), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(12), kServicesOwner, kCatalogueCheckValues},
        Key{CatalogueCheckPath(13), kServicesOwner, kCatalogueCheckValues},
        Key{services::CustomServicesKey, kServicesOwner, {}},
        Key{services::CustomServiceKey, kServicesOwner, kCustomServiceValues},

        // printers
        Key{"", kPrintersOwner, kPrintersCvValues}, Key{printers::PrintersKey, kPrintersOwner, {}},
        Key{printers::PrinterKey, kPrintersOwner, kPrinterValues},
        Key{PrinterCheckPath(0), kPrintersOwner, kPrinterCheckValues},
        Key{PrinterCheckPath(1), kPrintersOwner, kPrinterCheckValues},
        Key{PrinterCheckPath(2), kPrintersOwner, kPrinterCheckValues},
        Key{PrinterCheckPath(3), kPrintersOwner, kPrinterCheckValues},
        Key{PrinterCheckPath(4), kPrintersOwner, kPrinterCheckValues},
        Key{PrinterCheckPath(5), kPrintersOwner, kPrinterCheckValues},

        // disk

        Key{"", "Disk Space page, disk monitor", kDiskCvValues},
        Key{disk::kDrivesKey, "Disk Space page, disk monitor", {}},
        Key{disk::kDriveKey, "Disk Space page, disk monitor", kDiskDriveValues},

        // eventlogs
        Key{"", kEventLogsOwner, kEventLogsCvValues}, Key{eventlogs::LogsKey, kEventLogsOwner, {}},
        Key{eventlogs::LogEntryKey, kEventLogsOwner, kLogEntryValues},

        // logfiles
        Key{"", kLogFilesOwner, kLogFilesCvValues},

        // files

        Key{"", "Files and Directories page, file monitor", kFilesCvValues},
        Key{files::kChecksKey, "Files and Directories page, file monitor", {}},
        Key{files::kCheckKey, "Files and Directories page, file monitor", kFileCheckValues},

        // performance

        Key{"", "Performance page, performance monitor", kPerformanceCvValues},
        Key{performance::kChecksKey, "Performance page, performance monitor", {}},
        Key{performance::kCheckKey, "Performance page, performance monitor", kPerformanceCheckValues},
        Key{performance::kCustomCountersKey, "Performance page, performance monitor", {}},
        Key{performance::kCustomCounterKey, "Performance page, performance monitor", kCustomCounterValues},

        // web
        Key{"", "Settings page (web security); web server", kWebCv},
        Key{web::kWebAccessKey, "Settings page (web security); web server access check", kWebAccess},

        // end of the registry keys
    };
    return keys;
}

const std::vector<Key>& IniTable() {
    static const std::vector<Key> sections = {
        // alerting
        Key{"ULV%d.err|Default", "alert message files", kAlertFileValues},
        Key{"Temp%d.tmp|Default", "the utility's test alert files", kAlertFileValues},

        // web
        Key{"kvPXWebServer.ini|Installed", "Settings page; home page", {}, true},
        Key{"kvPXWebServer.ini|*", "Settings page; home page", kWebMonitorSection},

        // end of the INI sections
    };
    return sections;
}

}  // namespace

// The static vector converts to a span over its elements, and the table outlives every caller.
std::span<const Key> RegistryKeys() {
    return RegistryTable();
}
std::span<const Key> IniSections() {
    return IniTable();
}

// A linear scan of every entry, returning pointers into the static table. "Contacts" yields one
// Key, "" yields every CV entry, "printers\printer2" yields the Printers\Printer%d entry, and a
// path the schema does not know yields an empty vector.
std::vector<const Key*> FindRegistryKeys(std::string_view pathBelowCv) {
    std::vector<const Key*> found;
    for (const Key& key : RegistryTable())
        if (NameMatches(key.path, pathBelowCv)) found.push_back(&key);
    return found;
}

// The first match in the key's list wins. A pattern such as "EMail%d" matches every numbered name,
// and case is ignored, so "WebSessionLogOn" finds the WebSessionLogon entry. The result is nullptr
// when the key lists no such value.
const Value* FindValue(const Key& key, std::string_view name) {
    for (const Value* value : key.values)
        if (ComponentMatches(value->name, name)) return value;
    return nullptr;
}

}  // namespace schema
