#include "service/web/refusal_log.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace {

// The most kinds and addresses remembered; beyond it those logged over a minute ago are forgotten.
constexpr size_t kMostRemembered = 4096;

std::mutex& g_Lock = *new std::mutex;
std::map<std::pair<std::string, std::string>, uint64_t>& g_LastLogged =
    *new std::map<std::pair<std::string, std::string>, uint64_t>;

}  // namespace

bool RefusalLogDue(const char* kind, const char* address) {
    const uint64_t now = platform::UptimeMillis();
    std::lock_guard<std::mutex> lock(g_Lock);
    auto key = std::make_pair(std::string(kind ? kind : ""), std::string(address ? address : ""));
    auto found = g_LastLogged.find(key);
    if (found != g_LastLogged.end()) {
        if (now - found->second < kRefusalLogIntervalMs) return false;
        found->second = now;
        return true;
    }
    if (g_LastLogged.size() >= kMostRemembered) {
        std::erase_if(g_LastLogged,
                      [now](const auto& entry) { return now - entry.second >= kRefusalLogIntervalMs; });
        if (g_LastLogged.size() >= kMostRemembered) g_LastLogged.clear();
    }
    g_LastLogged.emplace(std::move(key), now);
    return true;
}
