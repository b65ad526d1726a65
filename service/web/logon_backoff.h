// Slows the guessing of passwords from one client address: after a failed logon from an address, its next
// logon waits first, 1 s after the first failure and twice as long after each further one, up to
// kLogonBackoffCapMs; a successful logon forgets the address, and so does a quiet spell of
// kLogonBackoffForgetMs. Only one logon per address is waited out and checked at a time: another that
// arrives meanwhile is refused unchecked, so parallel guesses gain nothing and hold at most one worker
// per address. Each kind of logon (the web password, the command session's user logon) keeps its own
// table. Waits run on the service clock and end early when the service stops.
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

class LogonBackoff {
  public:
    // what names the logon in the log lines ("web password", "command session").
    explicit LogonBackoff(const char* what) : what_(what) {}

    // Waits out the back-off of the address. false when the logon must be refused without being
    // checked (another logon from the address is under way, or the service is stopping); logged.
    bool Begin(const std::string& address);
    // The outcome of a logon that Begin let through.
    void End(const std::string& address, bool succeeded);
    // How long the next logon from the address would wait now, in ms.
    uint64_t DelayMs(const std::string& address);
    // Forgets every address.
    void Clear();

  private:
    struct Entry {
        unsigned failures = 0;
        uint64_t notBefore = 0;    // uptime ms
        uint64_t lastFailure = 0;  // uptime ms
        bool busy = false;
    };
    void ForgetOld(uint64_t now);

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
