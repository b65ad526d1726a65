#include "common/settings_schema.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace schema {

std::string Value::Format(int n) const {
    std::string out = name;
    auto at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
    return out;
}

namespace {

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// One path component (or a value name) against a pattern holding at most one "%d" or being "*".
bool ComponentMatches(std::string_view pattern, std::string_view name) {
    if (pattern == "*") return !name.empty();
    auto at = pattern.find("%d");
    if (at == std::string_view::npos) {
        if (pattern.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (!SameLetter(pattern[i], name[i])) return false;
        return true;
    }
    std::string_view head = pattern.substr(0, at), tail = pattern.substr(at + 2);
    if (name.size() <= head.size() + tail.size()) return false;
    if (!ComponentMatches(head, name.substr(0, head.size()))) return false;
    if (!ComponentMatches(tail, name.substr(name.size() - tail.size()))) return false;
    for (char c : name.substr(head.size(), name.size() - head.size() - tail.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

bool NameMatches(std::string_view pattern, std::string_view name) {
    while (true) {
        auto p = pattern.find('\\'), n = name.find('\\');
        if ((p == std::string_view::npos) != (n == std::string_view::npos)) return false;
        if (!ComponentMatches(pattern.substr(0, p), name.substr(0, n))) return false;
        if (p == std::string_view::npos) return true;
        pattern.remove_prefix(p + 1);
        name.remove_prefix(n + 1);
    }
}

// ---- the keys of each group, in the order of the header ----------------------------------------------
namespace {

// cv



// alerting



// services
constexpr const char* kServicesOwner = "Services page, service monitor";
inline constexpr const Value* kServicesCvValues[] = {&services::UlvarInterval};
inline constexpr const Value* kCatalogueCheckValues[] = {
    &check::Enabled, &check::AlertLevel, &services::ActionToTake, &check::Command, &check::CountBeforeAction,
    &check::NonNotificationPeriod, &services::Service};
inline constexpr const Value* kCustomServiceValues[] = {
    &check::Enabled, &check::AlertLevel, &services::ActionToTake, &check::Command, &check::CountBeforeAction,
    &check::NonNotificationPeriod, &services::Name, &services::DisplayName};
// The path of catalogue row i: Ulvar\<title>.
const char* CatalogueCheckPath(size_t i) {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const char* title : services::CatalogueTitles)
            all.push_back(services::CatalogueCheckKeyPath(title));
        return all;
    }();
    return paths.at(i).c_str();
}



// printers
constexpr const char* kPrintersOwner = "Printer Status page, printer monitor";
inline constexpr const Value* kPrintersCvValues[] = {&printers::PrinterInterval,
                                                     &printers::PrintActionWaitTime};
inline constexpr const Value* kPrinterValues[] = {&printers::Printer};
inline constexpr const Value* kPrinterCheckValues[] = {
    &check::Enabled,           &check::AlertLevel,           &printers::ActionToTake,
    &check::Command,           &check::CountBeforeAction,    &check::NonNotificationPeriod,
    &printers::NotifyOwner,    &printers::IncludePaused,     &printers::Threshold};
// The path of check i below every printer: Printers\Printer%d\<check name>.
const char* PrinterCheckPath(size_t i) {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const char* name : printers::CheckNames)
            all.push_back(std::string(printers::PrinterKey) + "\\" + name);
        return all;
    }();
    return paths.at(i).c_str();
}



// disk



// eventlogs
constexpr const char* kEventLogsOwner = "Event Logs page, event-log and log-file monitors";
inline constexpr const Value* kEventLogsCvValues[] = {&eventlogs::EventLogPollInterval};
inline constexpr const Value* kLogEntryValues[] = {
    &check::Enabled,       &eventlogs::LogType,  &check::AlertLevel,     &eventlogs::ActionToTake,
    &eventlogs::File,      &eventlogs::Name,     &check::Command,        &eventlogs::Source,
    &eventlogs::EventID,   &eventlogs::EventType, &eventlogs::And,       &eventlogs::KeyWordInclude,
    &eventlogs::KeyWordExclude};



// logfiles
constexpr const char* kLogFilesOwner = "Event Logs page, log-file monitor";
inline constexpr const Value* kLogFilesCvValues[] = {&logfiles::LogFilePollInterval};



// files



// performance



// web



const std::vector<Key>& RegistryTable() {
    static const std::vector<Key> keys = {
    // cv



    // alerting



    // services
    Key{"", kServicesOwner, kServicesCvValues},
    Key{services::UlvarKey, kServicesOwner, {}},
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
    Key{"", kPrintersOwner, kPrintersCvValues},
    Key{printers::PrintersKey, kPrintersOwner, {}},
    Key{printers::PrinterKey, kPrintersOwner, kPrinterValues},
    Key{PrinterCheckPath(0), kPrintersOwner, kPrinterCheckValues},
    Key{PrinterCheckPath(1), kPrintersOwner, kPrinterCheckValues},
    Key{PrinterCheckPath(2), kPrintersOwner, kPrinterCheckValues},
    Key{PrinterCheckPath(3), kPrintersOwner, kPrinterCheckValues},
    Key{PrinterCheckPath(4), kPrintersOwner, kPrinterCheckValues},
    Key{PrinterCheckPath(5), kPrintersOwner, kPrinterCheckValues},



    // disk



    // eventlogs
    Key{"", kEventLogsOwner, kEventLogsCvValues},
    Key{eventlogs::LogsKey, kEventLogsOwner, {}},
    Key{eventlogs::LogEntryKey, kEventLogsOwner, kLogEntryValues},



    // logfiles
    Key{"", kLogFilesOwner, kLogFilesCvValues},



    // files



    // performance



    // end of the registry keys
    };
    return keys;
}

const std::vector<Key>& IniTable() {
    static const std::vector<Key> sections = {
    // alerting



    // web



    // end of the INI sections
    };
    return sections;
}

}  // namespace

std::span<const Key> RegistryKeys() { return RegistryTable(); }
std::span<const Key> IniSections() { return IniTable(); }

std::vector<const Key*> FindRegistryKeys(std::string_view pathBelowCv) {
    std::vector<const Key*> found;
    for (const Key& key : RegistryTable())
        if (NameMatches(key.path, pathBelowCv)) found.push_back(&key);
    return found;
}

const Value* FindValue(const Key& key, std::string_view name) {
    for (const Value* value : key.values)
        if (ComponentMatches(value->name, name)) return value;
    return nullptr;
}

}  // namespace schema
