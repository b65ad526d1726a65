#include "platform/clock.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

Clock& GetClock() {
    Clock* c = g_clock.load();
    return c ? *c : g_realClock;
}

void SetClock(Clock* clock) {
    g_clock.store(clock);
}

int64_t NowUtcMillis() {
    return GetClock().NowUtcMillis();
}
uint64_t UptimeMillis() {
    return GetClock().UptimeMillis();
}
const std::string& BootId() {
    static const std::string* id = [] {
        auto* text = new std::string;  // lives as long as the process
        if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
            char line[64] = "";
            if (std::fgets(line, sizeof line, file)) *text = line;
            std::fclose(file);
        }
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        return text;
    }();
    return *id;
}

uint32_t TickCount() {
    return static_cast<uint32_t>(GetClock().UptimeMillis());
}
LocalTime NowLocal() {
    return ToLocal(NowUtcMillis());
}
LocalTime NowUtc() {
    return ToUtc(NowUtcMillis());
}
void Sleep(uint64_t ms) {
    GetClock().Sleep(ms);
}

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

FakeClock::FakeClock(int64_t utcMillis, uint64_t uptimeMillis)
    : utc_(utcMillis), uptime_(uptimeMillis), owner_(static_cast<long>(gettid())) {}

FakeClock::~FakeClock() {
    std::unique_lock<std::mutex> lock(m_);
    ending_ = true;
    for (const Waiter& w : waiters_) w.cv->notify_all();
    // A thread of the code under test may still be waiting (one a test left behind); it must be out of
    // this object before the object goes.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiters_.empty(); });
}

int64_t FakeClock::NowUtcMillis() {
    std::lock_guard<std::mutex> lock(m_);
    return utc_;
}

uint64_t FakeClock::UptimeMillis() {
    std::lock_guard<std::mutex> lock(m_);
    return uptime_;
}

void FakeClock::AdvanceToLocked(uint64_t uptime) {
    if (uptime <= uptime_) return;
    utc_ += static_cast<int64_t>(uptime - uptime_);
    uptime_ = uptime;
    NotifyDueLocked();
}

void FakeClock::NotifyDueLocked() {
    for (const Waiter& w : waiters_) {
        if (w.deadline <= uptime_) w.cv->notify_all();
    }
}

void FakeClock::Advance(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    utc_ += static_cast<int64_t>(ms);
    uptime_ += ms;
    NotifyDueLocked();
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
    NotifyDueLocked();
}

void FakeClock::SetAutoAdvance(bool on, uint64_t graceMs) {
    std::lock_guard<std::mutex> lock(m_);
    auto_ = on;
    graceMs_ = graceMs;
}

size_t FakeClock::Waiters() {
    std::lock_guard<std::mutex> lock(m_);
    return waiters_.size();
}

bool FakeClock::AwaitWaiters(size_t n, uint64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                             [&] { return waiters_.size() >= n; });
}

bool FakeClock::AdvanceToNextDeadline() {
    std::lock_guard<std::mutex> lock(m_);
    if (waiters_.empty()) return false;
    uint64_t earliest = ~0ull;
    for (const Waiter& w : waiters_) earliest = std::min(earliest, w.deadline);
    AdvanceToLocked(earliest);
    return true;
}

void FakeClock::Sleep(uint64_t ms) {
    if (ms == kInfinite) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    Advance(ms);
    // Let other threads run, as a real sleep would.
    std::this_thread::yield();
}

namespace {

// The scheduler state letter of /proc/<pid>/task/<tid>/stat ('R' running, 'S' sleeping, ...), 0 when gone.
char TaskState(const std::string& statPath) {
    FILE* f = std::fopen(statPath.c_str(), "r");
    if (!f) return 0;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');  // the command name may hold anything
    return close && close[1] == ' ' ? close[2] : 0;
}

std::vector<long> ListNumbers(const std::string& dir) {
    std::vector<long> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                out.push_back(std::strtol(e->d_name, nullptr, 10));
        }
        closedir(d);
    }
    return out;
}

// How often a waiter that does not watch the process looks at its wait (real ms).
constexpr uint64_t kFollowerStepMs = 50;

// True when a thread of process pid (but those in skip) or of a process it started is running, runnable
// or in uninterruptible sleep. Zombies and sleepers count as idle.
bool ProcessTreeBusy(long pid, const std::vector<long>& skip, int depth) {
    std::string base = "/proc/" + std::to_string(pid) + "/task/";
    for (long tid : ListNumbers(base)) {
        std::string taskDir = base + std::to_string(tid);
        // The skipped threads themselves do not count, but the processes they started do.
        if (std::find(skip.begin(), skip.end(), tid) == skip.end()) {
            char state = TaskState(taskDir + "/stat");
            if (state == 'R' || state == 'D' || state == 'W') return true;
        }
        if (depth >= 16) continue;
        FILE* f = std::fopen((taskDir + "/children").c_str(), "r");
        if (!f) continue;
        std::vector<long> children;
        long child;
        while (std::fscanf(f, "%ld", &child) == 1) children.push_back(child);
        std::fclose(f);
        for (long c : children) {
            if (ProcessTreeBusy(c, {}, depth + 1)) return true;
        }
    }
    return false;
}

}  // namespace

bool FakeClock::WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t timeoutMs,
                        const std::function<bool()>& pred) {
    if (pred()) return true;
    if (timeoutMs == kInfinite) {
        cv.wait(lk, pred);
        return true;
    }
    if (timeoutMs == 0) return false;
    long self = static_cast<long>(gettid());
    std::list<Waiter>::iterator me;
    uint64_t deadline;
    {
        std::lock_guard<std::mutex> lock(m_);
        deadline = timeoutMs > ~0ull - uptime_ ? ~0ull : uptime_ + timeoutMs;
        me = waiters_.insert(waiters_.end(), Waiter{deadline, &cv, self});
        changed_.notify_all();
    }
    using Steady = std::chrono::steady_clock;
    bool idle = false;
    Steady::time_point idleSince;
    bool result;
    for (;;) {
        if (pred()) {
            result = true;
            break;
        }
        bool autoAdvance, leader;
        uint64_t grace;
        std::vector<long> waiting;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (uptime_ >= deadline || ending_) {
                result = false;
                break;
            }
            autoAdvance = auto_;
            grace = graceMs_;
            // One waiter (the oldest) watches the process for idleness, so that many waits cost no more
            // than one. The other waiters count like any thread: one that was signalled but has not run
            // yet is runnable, and the clock must not move past the work it is about to do.
            leader = me == waiters_.begin();
            if (autoAdvance && leader) {
                waiting.push_back(owner_);
                waiting.push_back(self);
            }
        }
        // The other waiters look again only now and then (a signal, the clock reaching their deadline or
        // their turn to lead wakes them at once), so that their own look is seldom seen as work.
        uint64_t stepMs = leader ? std::clamp<uint64_t>(grace / 4, 1, 5) : kFollowerStepMs;
        cv.wait_for(lk, std::chrono::milliseconds(stepMs));
        if (!autoAdvance || !leader) {
            idle = false;
            continue;
        }
        if (pred()) continue;
        // The caller's lock is let go while looking: a thread that is about to signal may need it.
        lk.unlock();
        bool busy = ProcessTreeBusy(static_cast<long>(getpid()), waiting, 0);
        lk.lock();
        Steady::time_point now = Steady::now();
        if (busy) {
            idle = false;
        } else if (!idle) {
            idle = true;
            idleSince = now;
        } else if (now - idleSince >= std::chrono::milliseconds(grace / 2)) {
            idle = false;
            if (pred()) continue;
            std::lock_guard<std::mutex> lock(m_);
            uint64_t earliest = ~0ull;
            for (const Waiter& w : waiters_) earliest = std::min(earliest, w.deadline);
            AdvanceToLocked(earliest);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        const bool leading = me == waiters_.begin();
        waiters_.erase(me);
        // The next waiter takes over the watch at once.
        if (leading && !waiters_.empty()) waiters_.front().cv->notify_all();
        changed_.notify_all();
    }
    return result;
}

}  // namespace platform
