#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/hostroot.h"

namespace platform {
namespace {

// Longer time-outs would overflow the nanosecond arithmetic of the standard waits (and return at once);
// a century is as good as for ever.
constexpr uint64_t kLongestWaitMs = 100ull * 365 * 24 * 3600 * 1000;

int64_t MonotonicMillis(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The real clock. Uptime follows the host's boot_time setting when one is set (a recorded restart of
// Windows moves it), otherwise the machine's own boot clock. The setting is looked at once a second.
class RealClock : public Clock {
public:
    int64_t NowUtcMillis() override { return MonotonicMillis(CLOCK_REALTIME); }

    uint64_t UptimeMillis() override {
        int64_t mono = MonotonicMillis(CLOCK_MONOTONIC);
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!checked_ || mono - lastCheck_ >= 1000) {
                checked_ = true;
                lastCheck_ = mono;
                std::string boot = HostSetting("boot_time");
                char* end = nullptr;
                long long secs = boot.empty() ? -1 : std::strtoll(boot.c_str(), &end, 10);
                // A setting that is not a number is ignored, as a missing one is.
                bootUtcMillis_ = (secs < 0 || (end && *end != '\0')) ? -1 : secs * 1000;
            }
            if (bootUtcMillis_ >= 0) {
                int64_t up = NowUtcMillis() - bootUtcMillis_;
                return up < 0 ? 0 : static_cast<uint64_t>(up);
            }
        }
        return static_cast<uint64_t>(MonotonicMillis(CLOCK_BOOTTIME));
    }

    bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t timeoutMs,
                 const std::function<bool()>& pred) override {
        if (timeoutMs == kInfinite || timeoutMs > kLongestWaitMs) {
            cv.wait(lk, pred);
            return true;
        }
        return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
    }

    void Sleep(uint64_t ms) override {
        if (ms == kInfinite || ms > kLongestWaitMs) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    std::mutex m_;
    bool checked_ = false;
    int64_t lastCheck_ = 0;
    int64_t bootUtcMillis_ = -1;
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{nullptr};

LocalTime FromTm(const tm& t, int millis) {
    LocalTime lt;
    lt.year = t.tm_year + 1900;
    lt.month = t.tm_mon + 1;
    lt.day = t.tm_mday;
    lt.hour = t.tm_hour;
    lt.minute = t.tm_min;
    lt.second = t.tm_sec;
    lt.millisecond = millis;
    lt.weekday = t.tm_wday;
    lt.yearday = t.tm_yday;
    lt.isDst = t.tm_isdst > 0;
    return lt;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Clock& GetClock() {
    Clock* c = g_clock.load();
    return c ? *c : g_realClock;
}

void SetClock(Clock* clock) { g_clock.store(clock); }

int64_t NowUtcMillis() { return GetClock().NowUtcMillis(); }
uint64_t UptimeMillis() { return GetClock().UptimeMillis(); }
uint32_t TickCount() { return static_cast<uint32_t>(GetClock().UptimeMillis()); }
LocalTime NowLocal() { return ToLocal(NowUtcMillis()); }
LocalTime NowUtc() { return ToUtc(NowUtcMillis()); }
void Sleep(uint64_t ms) { GetClock().Sleep(ms); }

LocalTime ToLocal(int64_t utcMillis) {
    time_t secs = static_cast<time_t>(FloorDiv(utcMillis, 1000));
    tm t{};
    localtime_r(&secs, &t);
    return FromTm(t, static_cast<int>(utcMillis - static_cast<int64_t>(secs) * 1000));
}

LocalTime ToUtc(int64_t utcMillis) {
    time_t secs = static_cast<time_t>(FloorDiv(utcMillis, 1000));
    tm t{};
    gmtime_r(&secs, &t);
    return FromTm(t, static_cast<int>(utcMillis - static_cast<int64_t>(secs) * 1000));
}

int64_t FromLocal(int year, int month, int day, int hour, int minute, int second, int isDst) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = isDst;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

FakeClock::FakeClock(int64_t utcMillis, uint64_t uptimeMillis) : utc_(utcMillis), uptime_(uptimeMillis) {}

int64_t FakeClock::NowUtcMillis() {
    std::lock_guard<std::mutex> lock(m_);
    return utc_;
}

uint64_t FakeClock::UptimeMillis() {
    std::lock_guard<std::mutex> lock(m_);
    return uptime_;
}

void FakeClock::Advance(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    utc_ += static_cast<int64_t>(ms);
    uptime_ += ms;
}

void FakeClock::SetUtcMillis(int64_t utcMillis) {
    std::lock_guard<std::mutex> lock(m_);
    utc_ = utcMillis;
}

void FakeClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
    SetUtcMillis(FromLocal(year, month, day, hour, minute, second));
}

void FakeClock::SetUptimeMillis(uint64_t uptime) {
    std::lock_guard<std::mutex> lock(m_);
    uptime_ = uptime;
}

void FakeClock::SetAutoAdvance(bool on, uint64_t graceMs) {
    std::lock_guard<std::mutex> lock(m_);
    auto_ = on;
    graceMs_ = graceMs;
}

void FakeClock::Sleep(uint64_t ms) {
    if (ms == kInfinite) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    Advance(ms);
    // Let other threads run, as a real sleep would.
    std::this_thread::yield();
}

bool FakeClock::WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t timeoutMs,
                        const std::function<bool()>& pred) {
    if (pred()) return true;
    if (timeoutMs == kInfinite) {
        cv.wait(lk, pred);
        return true;
    }
    uint64_t start = UptimeMillis();
    uint64_t deadline = timeoutMs > ~0ull - start ? ~0ull : start + timeoutMs;
    bool autoAdvance;
    uint64_t grace;
    {
        std::lock_guard<std::mutex> lock(m_);
        autoAdvance = auto_;
        grace = graceMs_;
    }
    if (timeoutMs == 0) return pred();
    if (autoAdvance) {
        if (cv.wait_for(lk, std::chrono::milliseconds(grace), pred)) return true;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (uptime_ < deadline) {
                utc_ += static_cast<int64_t>(deadline - uptime_);
                uptime_ = deadline;
            }
        }
        return pred();
    }
    // Manual: poll the fake time in short real steps until Advance() passes the deadline.
    while (!pred()) {
        if (UptimeMillis() >= deadline) return false;
        cv.wait_for(lk, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace platform
