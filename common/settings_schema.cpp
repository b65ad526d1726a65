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



// printers



// disk



// eventlogs



// logfiles



// files



// performance



// web
inline constexpr const Value* kWebCv[] = {
    &web::HTTPListenPortNo,   &web::MaxWebServerThreads,        &web::WebSessionTimeout,  &web::EnableRExecSessions,
    &web::WebSessionLogon,    &web::Data2,                      &web::WebSessionIPShutdownTimeout,
    &web::WebSvrIPRetryLimit, &web::WebSvrIPRetryTime,          &web::WebJSRefreshTime,   &web::WebHomeURLPrefix,
    &web::ImagesDirectory,
};
inline constexpr const Value* kWebAccess[] = {&web::Address};
inline constexpr const Value* kWebMonitorSection[] = {&web::Port,       &web::Icon,    &web::PyxonMonitorName,
                                                      &web::ReportName, &web::URLName, &web::Description};



const std::vector<Key>& RegistryTable() {
    static const std::vector<Key> keys = {
    // cv



    // alerting



    // services



    // printers



    // disk



    // eventlogs



    // logfiles



    // files



    // performance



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



    // web
    Key{"kvPXWebServer.ini|Installed", "Settings page; home page", {}, true},
    Key{"kvPXWebServer.ini|*", "Settings page; home page", kWebMonitorSection},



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
