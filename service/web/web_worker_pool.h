// The worker pool of the web server: the threads that answer complete requests. The event loop hands
// each admitted request (counted in g_WebWorkerCount) to Submit; a thread takes it, answers it through
// ProcessWebClientMessage and waits for the next. Threads are started as requests need them, never more
// than the worker limit and the answers that wait outside the count (AnswerWaitScope, web_server.h), and
// wait for nothing but requests: every other wait of a connection belongs to the event loop. An exception
// that escapes an answer is logged and the thread goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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
    void Work(Waiter& waiter);

    const size_t mostThreads_;
    std::mutex lock_;
    std::condition_variable changed_;  // a thread finished
    std::deque<std::unique_ptr<WebWorkerRecord>> queue_;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
    std::vector<std::unique_ptr<Waiter>> waiters_;  // one per thread, as long as the pool
    std::vector<Waiter*> idle_;                     // the threads waiting for a request, the latest last
    size_t finished_ = 0;  // threads done with everything of the pool but their return
    bool ending_ = false;
};
