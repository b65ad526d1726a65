/*
 * Implements Thread on std::thread with a shared State record that both the running body and the
 * handle hold, so a detached thread keeps its record after the handle is destroyed. State is read
 * and written under the dispatcher lock, and each change of done is followed by NotifyWaiters so
 * that WaitForOne and WaitForAny look again. An exception escaping a body is passed to the
 * installed failure logger, or to a default that writes to stderr, and the thread ends with
 * kThreadFailedExitCode.
 */
#include "platform/thread.h"

#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/errors.h"
#include "platform/text.h"

namespace platform {
namespace {

// Allocated once and never deleted, so a thread still running while static objects are destroyed
// at exit can still reach the lock.
std::mutex& LoggerLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Never deleted, for the same reason as the lock; an empty function here selects DefaultLogger.
ThreadFailureLogger& InstalledLogger() {
    static ThreadFailureLogger* logger = new ThreadFailureLogger;
    return *logger;
}

void DefaultLogger(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "Thread \"%s\" ended by an unhandled exception: %s\n", OneLine(name).c_str(),
                 OneLine(what).c_str());
    std::fflush(stderr);
}

// Copies the logger under the lock and calls the copy outside it, so a logger that calls
// SetThreadFailureLogger does not deadlock, and a replacement during the call does not destroy the
// function being run.
void ReportFailure(const std::string& name, const std::string& what) {
    ThreadFailureLogger logger;
    {
        std::lock_guard<std::mutex> lk(LoggerLock());
        logger = InstalledLogger();
    }
    try {
        if (logger) {
            logger(name, what);
        } else {
            DefaultLogger(name, what);
        }
    } catch (...) {
        // A failing logger must not take the process down with the thread.
    }
}

}  // namespace

ThreadFailureLogger SetThreadFailureLogger(ThreadFailureLogger logger) {
    std::lock_guard<std::mutex> lk(LoggerLock());
    ThreadFailureLogger previous = std::move(InstalledLogger());
    InstalledLogger() = std::move(logger);
    return previous;
}

// code starts as kThreadFailedExitCode and is replaced only when body returns, so a body ended by
// an exception exits with that code. The destructor keeps an exit code already recorded by
// Terminate.
void Thread::Run(std::shared_ptr<State> state, std::function<uint32_t()> body) {
    // Marks the end on every way out, also when the thread is unwound by pthread_exit.
    struct Finish {
        State& s;
        uint32_t code = kThreadFailedExitCode;
        ~Finish() {
            {
                std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
                if (!s.terminated) s.exitCode = code;
                s.done = true;
            }
            Waitable::NotifyWaiters();
        }
    } finish{*state};
    try {
        finish.code = body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        ReportFailure(state->name, e.what());
    } catch (...) {
        ReportFailure(state->name, "unknown exception");
    }
}

// Joins only a thread that finished by itself and is not the calling thread; a running or
// terminated thread is detached, since joining it could block without end.
Thread::~Thread() {
    std::lock_guard<std::mutex> lk(m_);
    if (!thread_.joinable()) return;
    bool finished;
    {
        std::lock_guard<std::mutex> dl(DispatcherLock());
        finished = state_->done && !state_->terminated;
    }
    if (finished && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

// state_ is published under the dispatcher lock before the std::thread exists, so the body's
// Finish has a record to mark. If construction throws, state_ is cleared again so Started() reads
// false; EAGAIN, meaning no resources for a thread, is reported as kErrorNotEnoughMemory.
bool Thread::Start(std::string name, std::function<uint32_t()> body) {
    std::lock_guard<std::mutex> lk(m_);
    if (Started() || !body) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    try {
        auto state = std::make_shared<State>();
        state->name = name;
        {
            std::lock_guard<std::mutex> dl(DispatcherLock());
            state_ = state;
        }
        name_ = std::move(name);
        thread_ = std::thread(&Thread::Run, state, std::move(body));
        return true;
    } catch (const std::system_error& e) {
        SetLastError(e.code().value() == EAGAIN ? kErrorNotEnoughMemory : ErrorFromErrno(e.code().value()));
    } catch (...) {
        SetLastError(kErrorNotEnoughMemory);
    }
    std::lock_guard<std::mutex> dl(DispatcherLock());
    state_.reset();
    return false;
}

bool Thread::Started() const {
    std::lock_guard<std::mutex> dl(DispatcherLock());
    return state_ != nullptr;
}

uint32_t Thread::ExitCode() const {
    std::lock_guard<std::mutex> dl(DispatcherLock());
    return state_ ? state_->exitCode : 0;
}

bool Thread::Ended() const {
    std::lock_guard<std::mutex> dl(DispatcherLock());
    return state_ && state_->done;
}

uint32_t Thread::Wait(uint64_t timeoutMs) {
    if (!Started()) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    return WaitForOne(*this, timeoutMs);
}

// Sets terminated, the code and done in one step under the lock, so waiters wake to the terminated
// code; the body's Finish later sees terminated and keeps that code.
void Thread::Terminate(uint32_t exitCode) {
    std::lock_guard<std::mutex> lk(m_);
    {
        std::lock_guard<std::mutex> dl(DispatcherLock());
        if (!state_ || state_->done) return;
        state_->terminated = true;
        state_->exitCode = exitCode;
        state_->done = true;
    }
    NotifyWaiters();
    if (thread_.joinable()) thread_.detach();
}

bool Thread::Terminated() const {
    std::lock_guard<std::mutex> dl(DispatcherLock());
    return state_ && state_->terminated;
}

// Runs with the dispatcher lock held, which guards state_; nothing is consumed, so a finished
// thread satisfies every waiter.
bool Thread::TryAcquireLocked() {
    return !state_ || state_->done;
}

}  // namespace platform
