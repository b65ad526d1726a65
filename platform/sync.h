// Synchronisation objects in place of the platform's kernel objects: events (manual and auto reset),
// waits on one object or on any of several with a time-out, and critical sections (recursive locks with
// try-enter). Interlocked operations are std::atomic and need nothing here.
//
// Every object that can be waited on (events here, threads in thread.h, processes in process.h) shares
// one dispatcher lock and one condition variable, so a wait on any of several objects is one atomic check
// and an auto-reset event is consumed by exactly one waiter. Every wait goes through the clock seam
// (GetClock().WaitFor), so under a FakeClock a long time-out takes no real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <thread>

#include "platform/clock.h"

namespace platform {

// Results of a wait, numbered as the platform numbers them: the index of the signalled object (0 for a
// wait on one object), a time-out, or a failure (the reason in GetLastError()).
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// The exit code of a thread or process that is still running.
constexpr uint32_t kStillActive = 259;
// The most objects one wait accepts.
constexpr size_t kMaximumWaitObjects = 64;

// Something a thread can wait on. Derived objects keep their signalled state under DispatcherLock() and
// call NotifyWaiters() after changing it (or, with the lock still held, NotifyWaitsOnLocked() when only
// the waits on this object can be satisfied by the change). Each wait has a condition of its own, so a
// change wakes only the threads that may be satisfied by it, not every waiting thread of the process.
class Waitable {
  public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

    // Called with the dispatcher lock held: true when the object is signalled; a waiter that is satisfied
    // by it consumes what it has to (an auto-reset event resets itself).
    virtual bool TryAcquireLocked() = 0;

    static std::mutex& DispatcherLock();
    static std::condition_variable& DispatcherCondition();
    // Wakes every waiter so that it looks at its objects again.
    static void NotifyWaiters();

  protected:
    // Wakes the waits that include this object; the caller holds DispatcherLock().
    void NotifyWaitsOnLocked();
};

// Waits until the object is signalled: kWaitObject0, kWaitTimeout or kWaitFailed.
uint32_t WaitForOne(Waitable& object, uint64_t timeoutMs);
// Waits until any of the objects is signalled: the lowest index of a signalled object, kWaitTimeout, or
// kWaitFailed (last error kErrorInvalidParameter) for an empty list, a null entry or more than
// kMaximumWaitObjects. Only the object whose index is returned is consumed.
uint32_t WaitForAny(std::span<Waitable* const> objects, uint64_t timeoutMs);
uint32_t WaitForAny(std::initializer_list<Waitable*> objects, uint64_t timeoutMs);

// An event. A manual-reset event stays signalled until Reset(); an auto-reset event lets exactly one
// waiter through per Set() and resets itself as that waiter leaves (if nobody waits, it stays signalled
// until the next wait).
class Event : public Waitable {
  public:
    enum Kind { kManualReset, kAutoReset };
    explicit Event(Kind kind, bool initiallySet = false);

    void Set();
    void Reset();
    // The current state, without consuming it.
    bool IsSet() const;
    // WaitForOne(*this, timeoutMs).
    uint32_t Wait(uint64_t timeoutMs);

    bool TryAcquireLocked() override;

  private:
    const bool manual_;
    bool set_;
};

// A critical section: a recursive lock. The owner may enter again (each Enter needs its Leave);
// TryEnter never waits: it fails while another thread holds the lock. Leave by a thread that does not
// own the lock is ignored.
class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();
    // True when the calling thread holds the lock.
    bool HeldByCaller() const;

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

// Holds a critical section for the lifetime of the guard.
class CriticalSectionGuard {
  public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  private:
    CriticalSection& cs_;
};

}  // namespace platform
