// Threads in place of the platform's thread objects: a thread carries an exit code that reads as
// kStillActive while it runs, can be waited on like an event (also inside WaitForAny), and runs its body
// guarded, so an exception that escapes ends only that thread and is logged with the thread's name.
// Also the park/release latch of the start-up protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"

namespace platform {

// The exit code of a thread whose body ended by an exception.
constexpr uint32_t kThreadFailedExitCode = 1067;

// Receives the name of a thread whose body let an exception escape, and the exception's text.
using ThreadFailureLogger = std::function<void(const std::string& threadName, const std::string& what)>;
// Installs the logger and returns the one before; an empty function restores the default, which writes
// one line to stderr. The logging library installs its own at start-up.
ThreadFailureLogger SetThreadFailureLogger(ThreadFailureLogger logger);

// A thread. The object is the thread's handle: destroying it does not stop the thread (a running thread
// goes on detached and keeps what it needs), a finished one is joined.
class Thread : public Waitable {
  public:
    Thread() = default;
    ~Thread() override;

    // Starts body on a new thread; false (GetLastError() set) when no thread can be made or this object
    // has already started one. The body's return value becomes the exit code.
    bool Start(std::string name, std::function<uint32_t()> body);

    bool Started() const;
    const std::string& Name() const { return name_; }
    // kStillActive while the thread runs; its exit code after. A thread that never started reads 0.
    uint32_t ExitCode() const;
    bool IsRunning() const { return Started() && !Ended(); }
    bool Ended() const;

    // Waits until the thread has ended (or was terminated): kWaitObject0, kWaitTimeout, or kWaitFailed
    // (kErrorInvalidHandle) when no thread was started.
    uint32_t Wait(uint64_t timeoutMs);

    // "Terminates" the thread. A thread cannot be stopped safely from outside on Linux, so this detaches
    // it, records exitCode as its exit code and signals waiters as if it had ended. The thread itself may
    // run on: every object it may still use (events, locks, shared data) must stay alive until the process
    // ends, so code that terminated a thread must not free what that thread shares. Terminating a thread
    // that has already ended changes nothing.
    void Terminate(uint32_t exitCode);
    // True when Terminate() took effect on a running thread.
    bool Terminated() const;

    // A thread that never started counts as signalled (there is nothing to wait for).
    bool TryAcquireLocked() override;

  private:
    struct State {
        std::string name;
        uint32_t exitCode = kStillActive;
        bool done = false;
        bool terminated = false;
    };
    static void Run(std::shared_ptr<State> state, std::function<uint32_t()> body);

    std::string name_;
    std::shared_ptr<State> state_;  // guarded by the dispatcher lock
    mutable std::mutex m_;          // guards thread_
    std::thread thread_;
};

// The latch by which component threads park at their start and are released together. A thread counts
// itself in and waits; the releaser looks at the count and releases all at once. A release is never lost:
// the latch stays released, so a thread that counted itself in but begins to wait only after the last
// release pass goes straight on, and releasing again (or when nobody waits) has no other effect.
class ParkLatch {
  public:
    // Counts the caller in (an interlocked increment) and returns the new count.
    long CountIn() { return ++count_; }
    // Waits until the latch is released; true when released, false on time-out.
    bool WaitForRelease(uint64_t timeoutMs = kInfinite) { return released_.Wait(timeoutMs) == kWaitObject0; }
    // CountIn() and WaitForRelease().
    void Park() {
        CountIn();
        WaitForRelease();
    }
    // The number of threads that have counted themselves in.
    long Count() const { return count_.load(); }
    // Releases every parked thread and every thread that parks later.
    void ReleaseAll() { released_.Set(); }
    bool Released() const { return released_.IsSet(); }

  private:
    std::atomic<long> count_{0};
    Event released_{Event::kManualReset};
};

}  // namespace platform
