/*
 * Keeps, per client address, a count of failed logons in a row and the uptime before which further
 * logons are refused, in one map guarded by one mutex. Begin runs before a logon is checked: it
 * first prunes the map with ForgetOld, then refuses or marks the entry busy. End must follow each
 * Begin that returned true: it clears busy, and then either erases the entry on success or raises
 * the count and moves notBefore out by the doubled delay. DelayMs only reads the table, and Clear
 * empties it.
 */
#include "service/web/logon_backoff.h"

#include <algorithm>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kFunction = "LogonBackoff";

// The first failure waits kLogonBackoffFirstMs, and each further one doubles it until the cap
// stops the loop. For example, 3 failures give 1000, 2000, then 4000 ms; 7 failures reach 64000
// and min returns 60000.
uint64_t DelayAfter(unsigned failures) {
    if (failures == 0) return 0;
    uint64_t delay = kLogonBackoffFirstMs;
    for (unsigned i = 1; i < failures && delay < kLogonBackoffCapMs; ++i) delay *= 2;
    return std::min(delay, kLogonBackoffCapMs);
}

}  // namespace

void LogonBackoff::ForgetOld(uint64_t now) {
    // Busy entries are never dropped, so the End of a logon in progress still finds its entry.
    std::erase_if(entries_, [now](const auto& item) {
        const Entry& entry = item.second;
        return !entry.busy && (entry.failures == 0 || now - entry.lastFailure >= kLogonBackoffForgetMs);
    });
    // The >= test leaves room for the entry Begin may add next. If every remaining entry is busy,
    // no oldest is found and the loop stops with the table still full.
    while (entries_.size() >= kLogonBackoffAddresses) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.busy &&
                (oldest == entries_.end() || it->second.lastFailure < oldest->second.lastFailure))
                oldest = it;
        }
        if (oldest == entries_.end()) break;
        entries_.erase(oldest);
    }
}

bool LogonBackoff::Begin(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t now = platform::UptimeMillis();
    ForgetOld(now);
    auto found = entries_.find(address);
    if (found != entries_.end() && found->second.busy) {
        LogRefusal(found->second, address, now, "another logon from that address is under way");
        return false;
    }
    if (found != entries_.end() && found->second.notBefore > now) {
        // Nothing waits here: the logon is refused now, as a failed one would be, and the client may try
        // again once the back-off has run out.
        LogRefusal(found->second, address, now, "its logons are still delayed");
        return false;
    }
    if (found == entries_.end()) {
        // The logon still goes ahead with no entry. Its End then finds nothing and returns, so a
        // failure here delays nothing.
        if (entries_.size() >= kLogonBackoffAddresses) return true;  // nobody to remember it by: unslowed
        found = entries_.emplace(address, Entry{}).first;
    }
    found->second.busy = true;
    return true;
}

void LogonBackoff::LogRefusal(Entry& entry, const std::string& address, uint64_t now, const char* why) {
    // The first refusal is always logged. After that, one entry is logged per kLogonRefusalLogMs:
    // refusals at 0, 30 and 61 s with a 60 s span are logged at 0 and 61 s.
    if (entry.refusalLogged && now - entry.lastRefusalLog < kLogonRefusalLogMs) return;
    entry.refusalLogged = true;
    entry.lastRefusalLog = now;
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "ssssss", "A logon (", what_, ") from ",
                  address.c_str(), " is refused unchecked: ", why);
}

void LogonBackoff::End(const std::string& address, bool succeeded) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(address);
    // There is no entry when Begin let the logon through without one, or when Clear ran in
    // between.
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    entry.busy = false;
    if (succeeded) {
        if (entry.failures > 0) {
            kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "sssss", "A logon (", what_,
                          ") from ", address.c_str(), " succeeded: its logons are no longer delayed");
        }
        entries_.erase(found);
        return;
    }
    const uint64_t now = platform::UptimeMillis();
    // The count stops at 64, which keeps it bounded; DelayAfter reaches the cap long before that.
    if (entry.failures < 64) ++entry.failures;
    entry.lastFailure = now;
    const uint64_t delay = DelayAfter(entry.failures);
    entry.notBefore = now + delay;
    // The delay is logged in whole seconds, so 1500 ms shows as 1 s.
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "sssssisis", "A logon (", what_, ") from ",
                  address.c_str(), " failed ", int(entry.failures),
                  " time(s) in a row: its next logon is delayed by ", int(delay / 1000), " s");
}

uint64_t LogonBackoff::DelayMs(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(address);
    const uint64_t now = platform::UptimeMillis();
    if (found == entries_.end() || found->second.notBefore <= now) return 0;
    return found->second.notBefore - now;
}

void LogonBackoff::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

LogonBackoff& WebPasswordBackoff() {
    static auto* backoff = new LogonBackoff("web password");  // outlives the workers at the process's end
    return *backoff;
}

LogonBackoff& CommandLogonBackoff() {
    static auto* backoff = new LogonBackoff("command session");
    return *backoff;
}
