// Slows the guessing of passwords from one client address: after a failed logon from an address, its
// logons are refused unchecked (answered at once as a failed logon is) for 1 s after the first failure
// and twice as long after each further one, up to kLogonBackoffCapMs; a successful logon forgets the
// address, and so does a quiet spell of kLogonBackoffForgetMs. Only one logon per address is checked at a
// time: another that arrives meanwhile is refused unchecked too, so parallel guesses gain nothing. Nothing
// here waits, so a client in its back-off holds no worker. The refusals of an address are logged at most
// once per kLogonRefusalLogMs. Each kind of logon (the web password, the command session's user logon)
// keeps its own table. Times are on the service clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

inline constexpr uint64_t kLogonBackoffFirstMs = 1000;
inline constexpr uint64_t kLogonBackoffCapMs = 60000;
inline constexpr uint64_t kLogonBackoffForgetMs = 15 * 60 * 1000;
// The most addresses remembered; beyond it the one whose last failure is oldest is forgotten.
inline constexpr size_t kLogonBackoffAddresses = 4096;
inline constexpr uint64_t kLogonRefusalLogMs = 60000;

class LogonBackoff {
  public:
    // what names the logon in the log lines ("web password", "command session").
    explicit LogonBackoff(const char* what) : what_(what) {}

    // Whether a logon from the address may be checked now. false when it must be refused without being
    // checked (its back-off has not run out, or another logon from the address is under way); logged.
    bool Begin(const std::string& address);
    // The outcome of a logon that Begin let through.
    void End(const std::string& address, bool succeeded);
    // How long logons from the address are still refused, in ms.
    uint64_t DelayMs(const std::string& address);
    // Forgets every address.
    void Clear();

  private:
    struct Entry {
        unsigned failures = 0;
        uint64_t notBefore = 0;       // uptime ms
        uint64_t lastFailure = 0;     // uptime ms
        uint64_t lastRefusalLog = 0;  // uptime ms
        bool refusalLogged = false;
        bool busy = false;
    };
    void ForgetOld(uint64_t now);
    void LogRefusal(Entry& entry, const std::string& address, uint64_t now, const char* why);

    const char* what_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

// One logon attempt: Begin at construction, End (failed unless Succeeded was called) at destruction.
class LogonAttempt {
  public:
    LogonAttempt(LogonBackoff& backoff, std::string address)
        : backoff_(backoff), address_(std::move(address)), allowed_(backoff_.Begin(address_)) {}
    ~LogonAttempt() {
        if (allowed_) backoff_.End(address_, succeeded_);
    }
    LogonAttempt(const LogonAttempt&) = delete;
    LogonAttempt& operator=(const LogonAttempt&) = delete;
    bool Allowed() const { return allowed_; }
    void Succeeded() { succeeded_ = true; }

  private:
    LogonBackoff& backoff_;
    std::string address_;
    bool allowed_;
    bool succeeded_ = false;
};

// The tables of the web password logon and of the command session's user logon.
LogonBackoff& WebPasswordBackoff();
LogonBackoff& CommandLogonBackoff();
