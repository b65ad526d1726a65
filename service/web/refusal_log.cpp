#include "service/web/refusal_log.h"

#include <map>
#include <mutex>
#include <utility>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"

namespace {

// The most lines and addresses remembered; beyond it those logged over a minute ago are forgotten.
constexpr size_t kMostRemembered = 4096;

struct AddressWindow {
    uint64_t start = 0;  // service clock
    unsigned lines = 0;
};

std::mutex& g_Lock = *new std::mutex;
std::map<std::pair<std::string, std::string>, uint64_t>& g_LastLogged =
    *new std::map<std::pair<std::string, std::string>, uint64_t>;
std::map<std::string, AddressWindow>& g_Windows = *new std::map<std::string, AddressWindow>;

thread_local ClientLogScope* t_Scope = nullptr;

// Counts a line about the address in its minute; false when the address has had its share of lines.
bool TakeLineOfAddress(const std::string& address, uint64_t now) {
    auto found = g_Windows.find(address);
    if (found == g_Windows.end()) {
        if (g_Windows.size() >= kMostRemembered) {
            std::erase_if(g_Windows, [now](const auto& entry) {
                return now - entry.second.start >= kRefusalLogIntervalMs;
            });
            if (g_Windows.size() >= kMostRemembered) g_Windows.clear();
        }
        found = g_Windows.emplace(address, AddressWindow{now, 0}).first;
    }
    AddressWindow& window = found->second;
    if (now - window.start >= kRefusalLogIntervalMs) window = AddressWindow{now, 0};
    if (window.lines >= kMostLogLinesOfAnAddress) return false;
    ++window.lines;
    return true;
}

}  // namespace

bool RefusalLogDue(const std::string& kind, const std::string& address) {
    const uint64_t now = platform::UptimeMillis();
    std::lock_guard<std::mutex> lock(g_Lock);
    auto key = std::make_pair(kind, address);
    auto found = g_LastLogged.find(key);
    if (found != g_LastLogged.end()) {
        if (now - found->second < kRefusalLogIntervalMs) return false;
        if (!TakeLineOfAddress(address, now)) return false;
        found->second = now;
        return true;
    }
    if (!TakeLineOfAddress(address, now)) return false;
    if (g_LastLogged.size() >= kMostRemembered) {
        std::erase_if(g_LastLogged,
                      [now](const auto& entry) { return now - entry.second >= kRefusalLogIntervalMs; });
        if (g_LastLogged.size() >= kMostRemembered) g_LastLogged.clear();
    }
    g_LastLogged.emplace(std::move(key), now);
    return true;
}

namespace {

int ClientLogGate(void* context, int level, const char* module, const char* function, const char* message) {
    const auto* address = static_cast<const std::string*>(context);
    const std::string line = std::to_string(level) + " " + module + " " + function + ": " + message;
    return RefusalLogDue(line, *address) ? 1 : 0;
}

}  // namespace

ClientLogScope::ClientLogScope(std::string address) : address_(std::move(address)), outer_(t_Scope) {
    t_Scope = this;
    kvPXLog_SetThreadGate(ClientLogGate, &address_);
}

ClientLogScope::~ClientLogScope() {
    t_Scope = outer_;
    if (outer_) {
        kvPXLog_SetThreadGate(ClientLogGate, &outer_->address_);
    } else {
        kvPXLog_SetThreadGate(nullptr, nullptr);
    }
}
