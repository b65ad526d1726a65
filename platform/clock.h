// The one clock of the system: wall time (UTC and local), 32-bit millisecond ticks since boot that wrap
// like the original's, 64-bit uptime, sleeps and timed waits. Every time read, sleep and wait goes
// through here so that tests can install a FakeClock: a 120-second time-out then takes no real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace platform {

constexpr uint64_t kInfinite = ~0ull;

struct LocalTime {
    int year = 1970;  // e.g. 2026
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..59
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday .. 6 = Saturday
    int yearday = 0;  // 0..365
    bool isDst = false;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch, UTC.
    virtual int64_t NowUtcMillis() = 0;
    // Milliseconds since the host booted.
    virtual uint64_t UptimeMillis() = 0;
    // Waits on cv (lk held) until pred() holds or timeoutMs passes on this clock; returns pred().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t timeoutMs,
                         const std::function<bool()>& pred) = 0;
    virtual void Sleep(uint64_t ms) = 0;
};

// The clock in use (the real one unless a test installed another).
Clock& GetClock();
// Installs a clock for the whole process; nullptr restores the real clock. The caller keeps ownership.
void SetClock(Clock* clock);

// Shorthands over GetClock().
int64_t NowUtcMillis();
uint64_t UptimeMillis();
uint32_t TickCount();  // UptimeMillis() cut to 32 bits: wraps after 49.7 days
// The kernel's id of this boot of the machine (empty when it cannot be read): a record made in another
// boot names processes that have all ended since.
const std::string& BootId();
LocalTime NowLocal();
LocalTime NowUtc();
void Sleep(uint64_t ms);

// Conversions (local time uses the process's time zone, TZ).
LocalTime ToLocal(int64_t utcMillis);
LocalTime ToUtc(int64_t utcMillis);
// Local calendar time to UTC milliseconds; isDst < 0 lets the library decide.
int64_t FromLocal(int year, int month, int day, int hour, int minute, int second, int isDst = -1);

// A clock that moves only when told or when a wait or sleep passes on it.
//  - Sleep(ms) advances the clock by ms at once.
//  - WaitFor: a signalled wait returns at once. In manual mode an unsatisfied wait lasts until Advance()
//    (or AdvanceToNextDeadline()) reaches its deadline. In auto-advance mode (the default) the clock
//    moves by itself, but only while the process is idle: when no other thread of the process and no
//    process started by it has been seen running or runnable over half a real grace period (default
//    20 ms; looked at every few ms), the clock moves to the earliest deadline of the waits pending on it. A
//    busy machine therefore only delays fake time; a thread or child that is still working is not overtaken
//    by a time-out. A peer that sleeps in real time (a child running `sleep 1`) counts as idle: a test that
//    needs such a peer to finish first holds it on a file or event, or uses manual mode and waits on its
//    observable result. The thread that made the clock (the test's own thread, which mostly polls for
//    results) does not count as working; what it started does.
class FakeClock : public Clock {
  public:
    explicit FakeClock(int64_t utcMillis = 1700000000000LL, uint64_t uptimeMillis = 3600000);
    // Ends the waits still pending on it (as time-outs) and lets their threads leave first.
    ~FakeClock() override;
    int64_t NowUtcMillis() override;
    uint64_t UptimeMillis() override;
    bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t timeoutMs,
                 const std::function<bool()>& pred) override;
    void Sleep(uint64_t ms) override;

    void Advance(uint64_t ms);
    void SetUtcMillis(int64_t utcMillis);
    // Sets the local wall time (through FromLocal).
    void SetLocal(int year, int month, int day, int hour, int minute, int second);
    void SetUptimeMillis(uint64_t uptime);
    void SetAutoAdvance(bool on, uint64_t graceMs = 20);

    // Timed waits pending on this clock right now.
    size_t Waiters();
    // Blocks (in real time, at most realTimeoutMs) until at least n timed waits are pending; for tests in
    // manual mode that must advance the clock only once the code under test is really waiting on it.
    bool AwaitWaiters(size_t n, uint64_t realTimeoutMs = 60000);
    // Moves the clock to the earliest deadline of the pending waits; false (and no move) when none.
    bool AdvanceToNextDeadline();

  private:
    struct Waiter {
        uint64_t deadline;
        std::condition_variable* cv;
        long tid;
    };
    void AdvanceToLocked(uint64_t uptime);
    void NotifyDueLocked();

    std::mutex m_;
    std::condition_variable changed_;  // a waiter came or went
    int64_t utc_;
    uint64_t uptime_;
    bool auto_ = true;
    uint64_t graceMs_ = 20;
    bool ending_ = false;
    long owner_;  // the thread that made the clock
    std::list<Waiter> waiters_;
};

// Installs a FakeClock for the lifetime of the object (tests). Threads that wait or sleep on it must have
// left their waits before the object ends.
class ScopedFakeClock {
  public:
    explicit ScopedFakeClock(int64_t utcMillis = 1700000000000LL, uint64_t uptimeMillis = 3600000)
        : clock_(utcMillis, uptimeMillis) {
        SetClock(&clock_);
    }
    ~ScopedFakeClock() { SetClock(nullptr); }
    FakeClock& operator*() { return clock_; }
    FakeClock* operator->() { return &clock_; }

  private:
    FakeClock clock_;
};

}  // namespace platform
