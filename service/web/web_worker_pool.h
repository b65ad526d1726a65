// The worker pool of the web server: the threads that answer complete requests. The event loop hands
// each admitted request (counted in g_WebWorkerCount) to Submit; a thread takes it, answers it through
// ProcessWebClientMessage and waits for the next. Threads are started as requests need them, never more
// than the worker limit and the answers that wait outside the count (AnswerWaitScope, web_server.h), and
// wait for nothing but requests and the lead of the event loop (LeadTo, LeaveLead): every other wait of a
// connection belongs to the event loop. An exception that escapes an answer is logged and the thread goes
// on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"

struct WebWorkerRecord;

class WebWorkerPool {
  public:
    explicit WebWorkerPool(size_t mostThreads) : mostThreads_(mostThreads) {}
    ~WebWorkerPool();
    WebWorkerPool(const WebWorkerPool&) = delete;
    WebWorkerPool& operator=(const WebWorkerPool&) = delete;

    // Queues the request for the next free thread; false (the record given back untouched) when no
    // thread is there to answer it and none could be started, or the pool is ending.
    bool Submit(std::unique_ptr<WebWorkerRecord>& record);

    // What a thread does when it takes the lead (LeadTo): the event loop's rounds, on that thread, until
    // they bring a request that this thread answers (returned; null when the loop ends). Set before the
    // first LeadTo.
    void SetLead(std::function<std::unique_ptr<WebWorkerRecord>()> lead) { lead_ = std::move(lead); }

    // Gives the lead to a free thread (one is started when none is free): it runs the lead before any
    // request queued. false when no thread can take it (every thread busy and no more may start, or the
    // pool is ending): the caller keeps the lead.
    bool LeadTo();

    // The request queued longest, for the leader to answer (null when none waits): while it leads, it
    // takes none from the queue as the other threads do.
    std::unique_ptr<WebWorkerRecord> TakeQueued();

    // The leader leaves the lead to answer a request of its own, waking nobody: the first thread free
    // takes it, most often the same one once it has answered.
    void LeaveLead();

    // For the thread that watches the lead (the server thread): when the lead has been left untaken for
    // at least unclaimedMs (real time), a free thread is woken for it (or started); when none can be, the
    // lead is the caller's (kClaimed).
    enum class Unclaimed { kNone, kWoken, kClaimed };
    Unclaimed WakeForLead(int64_t unclaimedMs);

    // The end: the requests queued are still answered, then every thread ends. Waits (real time) at most
    // waitMs; false when a thread is still answering (it goes on using the pool, which must then stay).
    bool End(int waitMs);

  private:
    // A thread waiting for a request: woken on its own, so that the one that waited least is woken first.
    struct Waiter {
        std::condition_variable woken;
        bool called = false;
    };

    bool StartThread();  // under lock_
    // Under lock_: the thread that waited least is called (told after the lock is let go, through
    // waiter), else one is started; false when neither can be.
    bool CallIdleOrStart(Waiter*& waiter);
    void Work(Waiter& waiter);
    static void Answer(std::unique_ptr<WebWorkerRecord> record);

    const size_t mostThreads_;
    std::mutex lock_;
    std::condition_variable changed_;  // a thread finished
    std::deque<std::unique_ptr<WebWorkerRecord>> queue_;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
    std::vector<std::unique_ptr<Waiter>> waiters_;  // one per thread, as long as the pool
    std::vector<Waiter*> idle_;                     // the threads waiting for a request, the latest last
    std::function<std::unique_ptr<WebWorkerRecord>()> lead_;
    bool leadWanted_ = false;  // LeadTo gave the lead, or LeaveLead left it: the next thread free takes it
    std::chrono::steady_clock::time_point leadLeft_{};  // LeaveLead: when
    size_t finished_ = 0;  // threads done with everything of the pool but their return
    bool ending_ = false;
};
