/*
 * Provides Windows-style waitable events and a recursive critical section. Every event's state,
 * and the list of waits in progress, is kept under one process-wide dispatcher lock. Each
 * WaitForAny call registers a record with its own condition variable. Set wakes the records that
 * name its object, and the woken thread's predicate then tries to take each object under that
 * lock.
 */
#include "platform/sync.h"

#include <list>

#include "platform/errors.h"

namespace platform {

// The dispatcher lock and condition are never destroyed: detached threads may still signal or wait
// while the process ends.
std::mutex& Waitable::DispatcherLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& Waitable::DispatcherCondition() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

namespace {

// One wait in progress: its objects and the condition its thread waits on.
struct WaitRecord {
    std::span<Waitable* const> objects;
    std::condition_variable cv;
};

// The waits in progress, under the dispatcher lock.
std::list<WaitRecord*>& Waits() {
    static auto* waits = new std::list<WaitRecord*>;  // lives until the process ends
    return *waits;
}

}  // namespace

void Waitable::NotifyWaiters() {
    {
        std::lock_guard<std::mutex> lk(DispatcherLock());
        // Wakes every registered wait, whatever its objects; each one rechecks its own objects in
        // its predicate.
        for (WaitRecord* wait : Waits()) wait->cv.notify_one();
    }
    DispatcherCondition().notify_all();
}

// The caller holds the dispatcher lock. Only waits whose span contains this object are notified,
// once per wait even if the object appears twice.
void Waitable::NotifyWaitsOnLocked() {
    for (WaitRecord* wait : Waits()) {
        for (Waitable* object : wait->objects) {
            if (object == this) {
                wait->cv.notify_one();
                break;
            }
        }
    }
}

uint32_t WaitForAny(std::span<Waitable* const> objects, uint64_t timeoutMs) {
    // Both argument checks run before any object is tried, so a failing call consumes nothing.
    if (objects.empty() || objects.size() > kMaximumWaitObjects) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    for (Waitable* w : objects) {
        if (!w) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
    }
    std::unique_lock<std::mutex> lk(Waitable::DispatcherLock());
    // The predicate may be asked again after it once held; it must not consume a second object then.
    long found = -1;
    auto pred = [&]() {
        if (found >= 0) return true;
        // Objects are tried in span order, so the lowest ready index wins. With {a, b} both set
        // and auto-reset, the result is kWaitObject0 + 0 and b stays set.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->TryAcquireLocked()) {
                found = static_cast<long>(i);
                return true;
            }
        }
        return false;
    };
    WaitRecord wait;
    wait.objects = objects;
    std::list<WaitRecord*>& waits = Waits();
    struct Registration {
        std::list<WaitRecord*>& waits;
        std::list<WaitRecord*>::iterator at;
        ~Registration() { waits.erase(at); }
    } registration{waits, waits.insert(waits.end(), &wait)};
    GetClock().WaitFor(lk, wait.cv, timeoutMs, pred);
    if (found >= 0) return kWaitObject0 + static_cast<uint32_t>(found);
    return kWaitTimeout;
}

uint32_t WaitForAny(std::initializer_list<Waitable*> objects, uint64_t timeoutMs) {
    return WaitForAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeoutMs);
}

uint32_t WaitForOne(Waitable& object, uint64_t timeoutMs) {
    Waitable* one = &object;
    return WaitForAny(std::span<Waitable* const>(&one, 1), timeoutMs);
}

Event::Event(Kind kind, bool initiallySet) : manual_(kind == kManualReset), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    set_ = true;
    NotifyWaitsOnLocked();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    // Reset wakes no one: a cleared event cannot satisfy any waiter.
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    return set_;
}

uint32_t Event::Wait(uint64_t timeoutMs) {
    return WaitForOne(*this, timeoutMs);
}

bool Event::TryAcquireLocked() {
    if (!set_) return false;
    // An auto-reset event is cleared by the waiter that takes it, so one Set releases one wait; a
    // manual one stays set for all.
    if (!manual_) set_ = false;
    return true;
}

void CriticalSection::Enter() {
    std::unique_lock<std::mutex> lk(m_);
    auto me = std::this_thread::get_id();
    if (count_ > 0 && owner_ == me) {
        ++count_;
        return;
    }
    // A lock is not a timed wait: it needs no clock.
    cv_.wait(lk, [&] { return count_ == 0; });
    owner_ = me;
    count_ = 1;
}

bool CriticalSection::TryEnter() {
    std::lock_guard<std::mutex> lk(m_);
    auto me = std::this_thread::get_id();
    if (count_ == 0) {
        owner_ = me;
        count_ = 1;
        return true;
    }
    // TryEnter never blocks: it either takes or re-enters the lock, or fails at once.
    if (owner_ == me) {
        ++count_;
        return true;
    }
    return false;
}

void CriticalSection::Leave() {
    {
        std::lock_guard<std::mutex> lk(m_);
        // A Leave by a thread that does not own the section, or on a free one, changes nothing.
        if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
        if (--count_ > 0) return;
        owner_ = std::thread::id();
    }
    // Notified after m_ is released, so the woken thread does not block on it again.
    cv_.notify_one();
}

bool CriticalSection::HeldByCaller() const {
    std::lock_guard<std::mutex> lk(m_);
    return count_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace platform
