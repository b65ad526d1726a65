#include "service/web/web_worker_pool.h"

#include <chrono>
#include <exception>
#include <string>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "service/web/refusal_log.h"
#include "service/web/web_server.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kWorkerFunction = "ProcessWebClientMessage";
constexpr uint64_t kThreadEndWaitMs = 1000;

}  // namespace

WebWorkerPool::~WebWorkerPool() {
    End(0);
}

bool WebWorkerPool::StartThread() {
    // The threads whose answers wait outside the count (AnswerWaitScope) leave room for others.
    if (ending_ || threads_.size() >= mostThreads_ + WaitingAnswerCount()) return false;
    try {
        idle_.reserve(threads_.size() + 1);  // a thread's wait never fails for want of room
        waiters_.reserve(threads_.size() + 1);
        threads_.reserve(threads_.size() + 1);
        auto waiter = std::make_unique<Waiter>();
        auto thread = std::make_unique<platform::Thread>();
        Waiter* own = waiter.get();
        if (!thread->Start("Web worker", [this, own]() -> uint32_t {
                Work(*own);
                return 0;
            }))
            return false;
        waiters_.push_back(std::move(waiter));
        threads_.push_back(std::move(thread));
        return true;
    } catch (...) {
        return false;
    }
}

bool WebWorkerPool::Submit(std::unique_ptr<WebWorkerRecord>& record) {
    Waiter* waiter = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (ending_) return false;
        // A request finds a free thread, or one is started for it; with none at all it cannot be answered.
        if (idle_.empty() && !StartThread() && threads_.empty()) return false;
        try {
            queue_.push_back(std::move(record));
        } catch (...) {
            return false;
        }
        // The thread that waited least is woken: its stack and what it last used are still in the
        // processor's caches, where those of the one that waited longest are not.
        if (!idle_.empty()) {
            waiter = idle_.back();
            idle_.pop_back();
            waiter->called = true;
        }
    }
    // Told after the lock is let go: a thread woken under it would only wait for the lock once more. The
    // waiter lives as long as the pool, so it is there even when its thread has already seen the call
    // (woken otherwise), answered and ended.
    if (waiter) waiter->woken.notify_one();
    return true;
}

bool WebWorkerPool::CallIdleOrStart(Waiter*& waiter) {
    if (idle_.empty()) return StartThread();
    waiter = idle_.back();
    idle_.pop_back();
    waiter->called = true;
    return true;
}

bool WebWorkerPool::LeadTo() {
    Waiter* waiter = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (ending_ || !lead_ || leadWanted_ || !CallIdleOrStart(waiter)) return false;
        leadWanted_ = true;
        leadLeft_ = std::chrono::steady_clock::now();
    }
    if (waiter) waiter->woken.notify_one();
    return true;
}

std::unique_ptr<WebWorkerRecord> WebWorkerPool::TakeQueued() {
    std::lock_guard<std::mutex> lock(lock_);
    if (queue_.empty()) return nullptr;
    std::unique_ptr<WebWorkerRecord> record = std::move(queue_.front());
    queue_.pop_front();
    return record;
}

void WebWorkerPool::LeaveLead() {
    std::lock_guard<std::mutex> lock(lock_);
    leadWanted_ = true;
    leadLeft_ = std::chrono::steady_clock::now();
}

WebWorkerPool::Unclaimed WebWorkerPool::WakeForLead(int64_t unclaimedMs) {
    Waiter* waiter = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!leadWanted_ || ending_ ||
            std::chrono::steady_clock::now() - leadLeft_ < std::chrono::milliseconds(unclaimedMs))
            return Unclaimed::kNone;
        if (!CallIdleOrStart(waiter)) {
            leadWanted_ = false;
            return Unclaimed::kClaimed;
        }
        // Not again before another while: the thread woken or started takes it.
        leadLeft_ = std::chrono::steady_clock::now();
    }
    if (waiter) waiter->woken.notify_one();
    return Unclaimed::kWoken;
}

void WebWorkerPool::Work(Waiter& waiter) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        // The lead first: while nobody has it, nobody takes new clients or reads their requests.
        if (leadWanted_ && !ending_) {
            leadWanted_ = false;
            lock.unlock();
            Answer(lead_());
            lock.lock();
            continue;
        }
        if (queue_.empty()) {
            if (ending_) break;  // nothing left to answer
            waiter.called = false;
            idle_.push_back(&waiter);
            waiter.woken.wait(lock, [&waiter] { return waiter.called; });
            continue;
        }
        std::unique_ptr<WebWorkerRecord> record = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Answer(std::move(record));
        lock.lock();
    }
    ++finished_;
    changed_.notify_all();
}

void WebWorkerPool::Answer(std::unique_ptr<WebWorkerRecord> record) {
    if (!record) return;
    const std::string address = record->clientAddress;
    // The answer's own end (in ProcessWebClientMessage) closes its connection and counts it out, however
    // the answer ends.
    try {
        ProcessWebClientMessage(record.release());
    } catch (const std::exception& error) {
        ClientLogScope logScope(address);
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "ssss",
                      "The answer to the request from ", address.c_str(),
                      " ended with an exception: ", error.what());
    } catch (...) {
        ClientLogScope logScope(address);
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "sss", "The answer to the request from ",
                      address.c_str(), " ended with an exception of unknown type");
    }
}

bool WebWorkerPool::End(int waitMs) {
    std::vector<std::unique_ptr<platform::Thread>> threads;
    {
        std::unique_lock<std::mutex> lock(lock_);
        ending_ = true;
        for (Waiter* waiter : idle_) {
            waiter->called = true;
            waiter->woken.notify_one();
        }
        idle_.clear();
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                          [this] { return finished_ >= threads_.size(); });
        if (finished_ < threads_.size()) return false;
        threads.swap(threads_);
    }
    bool ended = true;
    for (auto& thread : threads) ended = thread->Wait(kThreadEndWaitMs) == platform::kWaitObject0 && ended;
    return ended;
}
