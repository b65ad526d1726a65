#include "service/web/web_event_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/process_memory.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/refusal_log.h"
#include "service/web/request_gathering.h"
#include "service/web/web_replies.h"
#include "service/web/web_server.h"
#include "service/web/web_worker_pool.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kServerFunction = "EmbeddedWebServer";

// ---- timing ----------------------------------------------------------------------------------------

// The whole request must have arrived this long after its connection was taken; a client that sends
// slowly is closed then, without an answer, however steadily it sends.
constexpr uint64_t kRequestDeadlineMs = 10000;
// While connections are open the loop looks at the service clock at least this often (real ms), so that
// their deadlines pass on it; with none it waits for the next client this long.
constexpr int kPendingSliceMs = 100;
constexpr int kIdleSliceMs = 1000;
// The most bytes that all requests still arriving may hold together; beyond it the largest of them is
// closed without an answer.
constexpr size_t kMostPendingBytes = 64 * 1024 * 1024;
// The most clients taken from the listener in one round, so that arriving data is read between them.
constexpr int kAcceptBurst = 64;
constexpr int kReadyBatch = 64;
constexpr uint64_t kReinitialisePauseMs = 5000;
// A lead left untaken this long (real ms) goes to another thread; the server thread looks that often
// while answers were given in the last kWatchBusyMs (real ms).
constexpr int kLeadWatchMs = 10;
constexpr int64_t kWatchBusyMs = 1000;

int64_t RealMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// At the end: how long (real time) the answers still running are waited for, and then their replies.
constexpr auto kWorkersEndWait = std::chrono::seconds(61);
constexpr auto kRepliesEndWait = std::chrono::seconds(2);

// ---- texts -----------------------------------------------------------------------------------------

constexpr const char* kInvalidFrom = "Inbound client connection was invalid from ";
constexpr const char* kReinitialising =
    "Invalid inbound connection detected. The Web Server is re-initialising";
constexpr const char* kBeingShutDown = "The server is being shut down";
constexpr const char* kToldToShutdown = "The Web server has been told to shutdown";
constexpr const char* kReceivedFrom = "Inbound client connection received from ";
constexpr const char* kNoResources = " could not be supported. No web server resources available to respond";
constexpr const char* kNoResourcesAfterDot =
    ". could not be supported. No web server resources available to respond";
constexpr const char* kMaximumThreads = "Maximum inbound threads are currently processing. The request from ";
constexpr const char* kWillBeRejected = " will be rejected";
constexpr const char* kTooBusyTitle = "Server too busy";
constexpr const char* kTooBusyText =
    "The request cannot be processed at this time. The amount of traffic exceeds the Web server's maximum "
    "capacity at the current time. Please retry the request again.<BR>If it continues to fail, please "
    "contact your System Administrator";
constexpr const char* kNoMemoryLog = "Unable to respond to client query. Insufficient memory";
constexpr const char* kInternalErrorTitle = "Internal Server Error";
constexpr const char* kNoMemoryText =
    "The request cannot be processed at this time due to insufficient server memory. Please retry the "
    "request again.<BR>If it continues to fail, please contact your System Administrator";
constexpr const char* kNoThreadText =
    "The request cannot be processed at this time due to insufficient server resources. Please retry the "
    "request again.<BR>If it continues to fail, please contact your System Administrator";
constexpr const char* kAcceptFailed = "An error occurred whilst waiting for a Client connection. Error: ";
constexpr const char* kTooLargeTitle = "Request Entity Too Large";
constexpr const char* kTooLargeText =
    "The request is larger than the Web server accepts (1048576 bytes) and cannot be processed.";
static_assert(kMaxWebRequestBytes == 1048576, "the text of kTooLargeText names the bound");

void Log(int level, const char* text) {
    kvPXLog_Write(level, 0, 0, kModule, kServerFunction, "s", text);
}

void CloseListener(KVIPHANDLE& listener) {
    g_WebListener.store(0);
    if (listener != 0) kvPXIP_Close(&listener);
}

std::atomic<long> g_PendingCount{0};
std::atomic<long> g_QueuedCount{0};

// A connection that the loop holds (one being answered is the worker's until it comes back).
struct Connection {
    // kQueued: its request is complete and waits for a worker.
    enum class State { kReading, kQueued, kSending, kClosing };
    State state = State::kReading;
    PendingRequest request;  // kReading: what has arrived
    uint64_t deadline = 0;   // service clock
    uint64_t holdMs = 0;     // kSending: the pause the close keeps after the reply
    bool peerEnded = false;  // kSending, kQueued: the client ended its side (its reading is not watched)
};

class EventLoop {
  public:
    EventLoop(KVIPHANDLE& listener, int port, WebWorkerPool& pool)
        : listener_(listener),
          port_(port),
          pool_(pool),
          budget_(WebConnectionBudgetFor(platform::OpenDescriptorLimit())) {}
    ~EventLoop() {
        CloseAll();
        CloseWaits();
    }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Open() {
        chunk_.reset(new (std::nothrow) char[kWebReceiveChunkBytes]);
        return chunk_ && kvPXIP_CreateWaitSet(&set_) == KVPXIP_OK &&
               kvPXIP_CreateWakeup(&wakeup_) == KVPXIP_OK && kvPXIP_WaitSetAdd(set_, wakeup_) == KVPXIP_OK &&
               kvPXIP_WaitSetAdd(set_, listener_) == KVPXIP_OK;
    }

    // Until the server must end (on the server thread). The rounds are led by one thread at a time, the
    // one that holds the baton: a thread of the pool whenever one can take the lead. The thread that a
    // request wakes answers it itself (Lead) and takes the lead again when it is done, so that a request
    // costs no hand-over between threads; meanwhile the server thread watches: a lead left untaken for
    // kLeadWatchMs (an answer that takes long) goes to another thread of the pool, or to the server thread
    // itself when none is free. It gets the baton back at the end.
    void Run() {
        std::unique_lock<std::mutex> baton(baton_);
        for (;;) {
            if (endSeen_) return;
            if (pool_.LeadTo()) {
                baton.unlock();
                const bool lead = Watch();
                baton.lock();
                if (!lead) return;
                continue;
            }
            if (!LeadOneRound()) {
                SeeEnd();
                return;
            }
        }
    }

    // The lead on a thread of the pool: rounds until one brings a request that this thread answers
    // (returned; the lead is left for the next thread free) or the server must end (null).
    std::unique_ptr<WebWorkerRecord> Lead() {
        std::unique_lock<std::mutex> baton(baton_);
        if (endSeen_) return nullptr;
        keepOne_ = true;
        while (!kept_) {
            if (!LeadOneRound()) {
                keepOne_ = false;
                SeeEnd();
                return nullptr;
            }
            // A request queued in the pool that no thread was free to take (they are answering, and this
            // one leads) is this thread's.
            if (!kept_) kept_ = pool_.TakeQueued();
        }
        keepOne_ = false;
        pool_.LeaveLead();
        lastLeftMs_.store(RealMillis());
        {
            std::lock_guard<std::mutex> lock(watchLock_);
            if (watcherAsleep_) {
                watcherAsleep_ = false;
                watch_.notify_one();
            }
        }
        return std::move(kept_);
    }

    // The end, after Run: see RunWebEventLoop.
    void Finish() {
        CloseListener(listener_);
        for (auto& [handle, connection] : connections_) {
            if (connection.state == Connection::State::kReading ||
                connection.state == Connection::State::kQueued)
                kvPXIP_Close(&connection.request.connection);
        }
        queued_.clear();
        rotation_.clear();
        queuedCount_ = 0;
        Forget();
        const auto start = std::chrono::steady_clock::now();
        bool unused = false;
        while (WorkersRunning() && std::chrono::steady_clock::now() - start < kWorkersEndWait) {
            if (!Round(kPendingSliceMs, unused)) break;
        }
        const auto repliesStart = std::chrono::steady_clock::now();
        while (Sending() && std::chrono::steady_clock::now() - repliesStart < kRepliesEndWait) {
            if (!Round(kPendingSliceMs, unused)) break;
        }
    }

    // From a worker. The wait of the set is woken only when a leader is in it: otherwise the next round
    // takes the connection before it waits.
    void HandBack(KVIPHANDLE connection, uint64_t holdMs) {
        {
            std::lock_guard<std::mutex> lock(inboxLock_);
            try {
                inbox_.push_back({connection, holdMs});
            } catch (...) {
                kvPXIP_Close(&connection);
                return;
            }
            if (!waiting_) return;
        }
        kvPXIP_Wake(wakeup_);
    }

    void Wake() { kvPXIP_Wake(wakeup_); }

    // The wait set and the wake-up, at the very end (nobody leads any more).
    void CloseWaits() {
        if (wakeup_ != 0) kvPXIP_Close(&wakeup_);
        if (set_ != 0) kvPXIP_Close(&set_);
    }

    // Closes every connection here and those handed back since (after the loop was unpublished).
    void CloseAll() {
        TakeInbox();
        for (auto& [handle, connection] : connections_) {
            if (connection.request.connection != 0) kvPXIP_Close(&connection.request.connection);
        }
        connections_.clear();
        UpdatePendingCount();
    }

  private:
    // The server thread while a thread of the pool has the lead: false at the end, true when the lead is
    // its own again (no thread of the pool can take it). While answers were given in the last second it
    // looks every kLeadWatchMs; else it sleeps until a leader leaves the lead.
    bool Watch() {
        std::unique_lock<std::mutex> lock(watchLock_);
        for (;;) {
            if (endSeen_) return false;
            if (RealMillis() - lastLeftMs_.load() < kWatchBusyMs) {
                watch_.wait_for(lock, std::chrono::milliseconds(kLeadWatchMs));
            } else {
                watcherAsleep_ = true;
                watch_.wait(lock, [this] { return endSeen_ || !watcherAsleep_; });
            }
            if (endSeen_) return false;
            lock.unlock();
            const WebWorkerPool::Unclaimed unclaimed = pool_.WakeForLead(kLeadWatchMs);
            lock.lock();
            if (unclaimed == WebWorkerPool::Unclaimed::kClaimed) return true;
        }
    }

    // The server must end (under the baton): nobody takes the lead any more.
    void SeeEnd() {
        std::lock_guard<std::mutex> lock(watchLock_);
        endSeen_ = true;
        watch_.notify_all();
    }

    // One round of the lead (under the baton): false when the server must end.
    bool LeadOneRound() {
        if (g_StopEvent.IsSet()) {
            Log(KVPXLOG_INFORMATION, kServerClosing);
            return false;
        }
        if (g_WebServerStopEvent.IsSet()) {
            // ServiceStop stops the listener too; without one (being re-made) there is nothing to wait for.
            if (listener_ == 0) return false;
            kvPXIP_StopListener(listener_);
        }
        if (reopenAt_ != 0 && platform::UptimeMillis() >= reopenAt_) Reopen();
        bool clientWaiting = false;
        if (!Round(WaitSlice(), clientWaiting)) return false;
        return !clientWaiting || AcceptClients();
    }

    struct Returned {
        KVIPHANDLE connection;
        uint64_t holdMs;
    };

    static bool WorkersRunning() {
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        return g_WebWorkerCount > 0 || WaitingAnswerCount() > 0;
    }

    bool Sending() const {
        for (const auto& [handle, connection] : connections_) {
            if (connection.state == Connection::State::kSending) return true;
        }
        return false;
    }

    // One wait on the set and what it brought; false when the set itself failed.
    bool Round(int waitMs, bool& clientWaiting) {
        clientWaiting = false;
        // What was handed back since the last round, before the wait (which a hand-back from now on wakes).
        if (TakeInbox(true)) waitMs = std::min(waitMs, WaitSlice());
        const int count = kvPXIP_WaitSetWait(set_, ready_, kReadyBatch, waitMs);
        {
            std::lock_guard<std::mutex> lock(inboxLock_);
            waiting_ = false;
        }
        if (count < 0) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "si", kAcceptFailed, count);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const KVIPHANDLE handle = ready_[i];
            if (handle == wakeup_) {
                kvPXIP_WakeupClear(wakeup_);
            } else if (handle == listener_ && listener_ != 0) {
                clientWaiting = true;
            } else if (auto found = connections_.find(handle); found != connections_.end()) {
                OnReady(found->second);
            }
        }
        TakeInbox();
        Expire();
        AdmitQueued();
        Forget();
        UpdatePendingCount();
        return true;
    }

    // Sends on and closes what the workers handed back; true when there was any. beforeWait: the set's
    // wait follows, and hand-backs from now on must wake it.
    bool TakeInbox(bool beforeWait = false) {
        std::vector<Returned> returned;
        {
            std::lock_guard<std::mutex> lock(inboxLock_);
            returned.swap(inbox_);
            waiting_ = beforeWait;
        }
        for (const auto& back : returned) AfterReply(back.connection, back.holdMs);
        return !returned.empty();
    }

    // The reply is written (or queued): sent on from here, then the lingering close.
    void AfterReply(KVIPHANDLE handle, uint64_t holdMs) {
        Connection* connection = nullptr;
        try {
            connection = &connections_[handle];
        } catch (...) {
            kvPXIP_Close(&handle);
            return;
        }
        connection->request = PendingRequest{};
        connection->request.connection = handle;
        connection->holdMs = holdMs;
        connection->peerEnded = false;
        const int rc = kvPXIP_SendQueued(handle);
        if (rc == KVPXIP_OK) {
            ToClosing(*connection);
        } else if (rc == KVPXIP_ERR_WOULDBLOCK &&
                   kvPXIP_WaitSetWatch(set_, handle, KVPXIP_WATCH_RECEIVE | KVPXIP_WATCH_SEND) == KVPXIP_OK) {
            connection->state = Connection::State::kSending;
            SetDeadline(*connection, platform::UptimeMillis() + kWebReplyDeadlineMs);
            if (++sendingCount_ > budget_.sending) CloseNearest(Connection::State::kSending);
        } else {
            kvPXIP_Close(&connection->request.connection);
        }
    }

    void ToClosing(Connection& connection) {
        KVIPHANDLE& handle = connection.request.connection;
        if (kvPXIP_EndSend(handle) != KVPXIP_OK || kvPXIP_SendQueued(handle) != KVPXIP_OK ||
            kvPXIP_WaitSetWatch(set_, handle, KVPXIP_WATCH_RECEIVE) != KVPXIP_OK) {
            kvPXIP_Close(&handle);
            return;
        }
        connection.state = Connection::State::kClosing;
        SetDeadline(connection, platform::UptimeMillis() + connection.holdMs +
                                    uint64_t(g_WebSettings.shutdownTimeoutSeconds) * 1000);
        if (++closingCount_ > budget_.closing) CloseNearest(Connection::State::kClosing);
    }

    // Of the connections in the state, closes the one nearest its deadline.
    void CloseNearest(Connection::State state) {
        Connection* nearest = nullptr;
        for (auto& [handle, connection] : connections_) {
            if (connection.state == state && connection.request.connection != 0 &&
                (!nearest || connection.deadline < nearest->deadline))
                nearest = &connection;
        }
        if (nearest) kvPXIP_Close(&nearest->request.connection);
    }

    void SetDeadline(Connection& connection, uint64_t deadline) {
        connection.deadline = deadline;
        nearestDeadline_ = std::min(nearestDeadline_, deadline);
    }

    void OnReady(Connection& connection) {
        KVIPHANDLE& handle = connection.request.connection;
        if (handle == 0) return;
        switch (connection.state) {
            case Connection::State::kReading:
                Gather(connection);
                return;
            case Connection::State::kQueued: {
                // A waiting client that goes (a reset) is let go before a worker answers it. What it sends
                // meanwhile is dropped; its end of sending leaves the reply to it.
                const int read = Drain(handle);
                if (read == KVPXIP_OK || read == KVPXIP_ERR_TIMEOUT) return;
                if (read == KVPXIP_ERR_CLOSED && !connection.peerEnded) {
                    connection.peerEnded = true;
                    if (kvPXIP_WaitSetWatch(set_, handle, 0) == KVPXIP_OK) return;
                }
                Dequeue(connection.request.address, handle);
                kvPXIP_Close(&handle);
                return;
            }
            case Connection::State::kSending: {
                const int rc = kvPXIP_SendQueued(handle);
                if (rc == KVPXIP_OK) {
                    ToClosing(connection);
                    return;
                }
                if (rc != KVPXIP_ERR_WOULDBLOCK) {
                    kvPXIP_Close(&handle);
                    return;
                }
                if (connection.peerEnded) return;
                // What the client sends meanwhile is dropped; its end of sending leaves the reading to it.
                const int read = Drain(handle);
                if (read == KVPXIP_ERR_CLOSED) {
                    connection.peerEnded = true;
                    if (kvPXIP_WaitSetWatch(set_, handle, KVPXIP_WATCH_SEND) != KVPXIP_OK)
                        kvPXIP_Close(&handle);
                } else if (read != KVPXIP_OK && read != KVPXIP_ERR_TIMEOUT) {
                    kvPXIP_Close(&handle);
                }
                return;
            }
            case Connection::State::kClosing: {
                const int read = Drain(handle);
                if (read != KVPXIP_OK && read != KVPXIP_ERR_TIMEOUT) kvPXIP_Close(&handle);
                return;
            }
        }
    }

    int Drain(KVIPHANDLE handle) {
        int received = 0;
        return kvPXIP_Receive(handle, chunk_.get(), kWebReceiveChunkBytes, &received, 0, 0);
    }

    void Gather(Connection& connection) {
        PendingRequest& request = connection.request;
        // What is logged of a client's request here is logged once a minute for its address.
        ClientLogScope logScope(request.address);
        const size_t before = request.bytes.size();
        const Gathered state = GatherArrived(request, chunk_.get(), kWebReceiveChunkBytes,
                                             g_WebServerSeams.consoleMessageComplete);
        switch (state) {
            case Gathered::kWaiting:
                pendingBytes_ += request.bytes.size() - before;
                return;
            case Gathered::kGone:
                pendingBytes_ -= std::min(pendingBytes_, before);
                kvPXIP_Close(&request.connection);
                return;
            case Gathered::kTooLarge:
                pendingBytes_ -= std::min(pendingBytes_, before);
                SendHTTPError(request.connection, 413, kTooLargeTitle, kTooLargeText);
                AfterReply(request.connection, 0);
                return;
            case Gathered::kComplete:
                pendingBytes_ -= std::min(pendingBytes_, before);
                HandOver(connection);
                return;
        }
    }

    // A complete request: to a worker at once when the limit allows and no other request waits for one;
    // else it waits its turn, the addresses taking turns, so that clients that keep every worker busy
    // (however many addresses they have) let each other client in within a turn. "Server too busy" when
    // its turn has not come within kWebWorkerWaitMs, or too many wait.
    void HandOver(Connection& connection) {
        if (rotation_.empty() && Admit()) {
            Dispatch(connection);
            return;
        }
        // With the wait full, the address that has the most waiting gives up its latest for the newcomer,
        // unless the newcomer's address has (nearly) as many: then the newcomer is refused.
        if (queuedCount_ >= budget_.reading && !MakeRoomInTheWait(connection.request.address)) {
            RefuseBusy(connection);
            return;
        }
        if (!Enqueue(connection)) RefuseBusy(connection);
    }

    bool MakeRoomInTheWait(const std::string& newcomer) {
        auto busiest = queued_.end();
        for (auto it = queued_.begin(); it != queued_.end(); ++it) {
            if (busiest == queued_.end() || it->second.size() > busiest->second.size()) busiest = it;
        }
        if (busiest == queued_.end() || busiest->second.empty()) return false;
        auto own = queued_.find(newcomer);
        const size_t ownCount = own == queued_.end() ? 0 : own->second.size();
        if (busiest->second.size() <= ownCount + 1) return false;
        const std::string address = busiest->first;
        const KVIPHANDLE latest = busiest->second.back();
        Dequeue(address, latest);
        auto connection = connections_.find(latest);
        if (connection != connections_.end() && connection->second.request.connection != 0) {
            RefuseBusy(connection->second);
        }
        return true;
    }

    // Counts a request in when the limit allows.
    static bool Admit() {
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        if (g_WebWorkerCount >= int(g_WebSettings.maxWorkers)) return false;
        ++g_WebWorkerCount;
        return true;
    }

    bool Enqueue(Connection& connection) {
        try {
            auto& waiting = queued_[connection.request.address];
            if (waiting.empty()) rotation_.push_back(connection.request.address);
            waiting.push_back(connection.request.connection);
        } catch (...) {
            return false;
        }
        connection.state = Connection::State::kQueued;
        // Watched meanwhile, so that a client that goes is let go (one that came with its request whole
        // is not in the set yet); without the watch it only waits unwatched.
        kvPXIP_WaitSetWatch(set_, connection.request.connection, KVPXIP_WATCH_RECEIVE);
        SetDeadline(connection, platform::UptimeMillis() + kWebWorkerWaitMs);
        ++queuedCount_;
        return true;
    }

    // Takes the connection out of its address's turn (its wait is over).
    void Dequeue(const std::string& address, KVIPHANDLE handle) {
        auto found = queued_.find(address);
        if (found == queued_.end()) return;
        auto& waiting = found->second;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), handle), waiting.end());
        if (waiting.empty()) {
            queued_.erase(found);
            rotation_.erase(std::remove(rotation_.begin(), rotation_.end(), address), rotation_.end());
        }
        if (queuedCount_ > 0) --queuedCount_;
    }

    // Hands the waiting requests to the workers that are free, one address after the other.
    void AdmitQueued() {
        while (!rotation_.empty()) {
            const std::string address = rotation_.front();
            auto found = queued_.find(address);
            if (found == queued_.end() || found->second.empty()) {
                rotation_.pop_front();
                if (found != queued_.end()) queued_.erase(found);
                continue;
            }
            auto connection = connections_.find(found->second.front());
            if (connection == connections_.end() || connection->second.state != Connection::State::kQueued ||
                connection->second.request.connection == 0) {
                found->second.pop_front();
                if (queuedCount_ > 0) --queuedCount_;
                continue;
            }
            if (!Admit()) return;
            found->second.pop_front();
            if (queuedCount_ > 0) --queuedCount_;
            rotation_.pop_front();
            if (found->second.empty()) {
                queued_.erase(found);
            } else {
                rotation_.push_back(address);
            }
            Dispatch(connection->second);
        }
    }

    void RefuseBusy(Connection& connection) {
        PendingRequest& request = connection.request;
        const char* address = request.address.c_str();
        ClientLogScope logScope(request.address);
        TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kNoResources);
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kServerFunction, "sss", kMaximumThreads, address,
                      kWillBeRejected);
        Refuse(request, kTooBusyTitle, kTooBusyText);
    }

    // An admitted request (counted in) to the worker pool.
    void Dispatch(Connection& connection) {
        PendingRequest& request = connection.request;
        const KVIPHANDLE handle = request.connection;
        const char* address = request.address.c_str();
        std::unique_ptr<WebWorkerRecord> record(new (std::nothrow) WebWorkerRecord);
        ClientLogScope logScope(request.address);
        const char* failure = kNoMemoryLog;
        const char* explanation = kNoMemoryText;
        if (record) {
            std::snprintf(record->clientAddress, sizeof record->clientAddress, "%s", address);
            record->connection = handle;
            record->request.swap(request.bytes);
            // The worker owns the connection from here until it hands it back. A thread of the pool that
            // leads answers the first request of its lead itself, once another thread has the lead.
            kvPXIP_WaitSetRemove(set_, handle);
            request.connection = 0;
            if (keepOne_ && !kept_) {
                kept_ = std::move(record);
                return;
            }
            if (pool_.Submit(record)) return;
            request.connection = handle;
            failure = kNoThreadLog;
            explanation = kNoThreadText;
        }
        TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kNoResourcesAfterDot);
        Log(KVPXLOG_ERROR, failure);
        Refuse(request, kInternalErrorTitle, explanation);
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        --g_WebWorkerCount;
    }

    // The error page of a request no worker answers, then the close.
    void Refuse(PendingRequest& request, const char* title, const char* explanation) {
        const KVIPHANDLE handle = request.connection;
        SendHTTPError(handle, 500, title, explanation);
        AfterReply(handle, 0);
    }

    // Takes the clients waiting at the listener; false when the server must end.
    bool AcceptClients() {
        for (int taken = 0; taken < kAcceptBurst && listener_ != 0; ++taken) {
            char address[KVPXIP_PEER_ADDRESS_SIZE] = "";
            KVIPHANDLE handle = 0;
            const int rc = kvPXIP_AcceptWithin(&listener_, &handle, address, 1, 0);
            if (rc == KVPXIP_ERR_TIMEOUT) return true;
            if (g_StopEvent.IsSet()) {
                Log(KVPXLOG_INFORMATION, kServerClosing);
                if (rc == KVPXIP_OK) kvPXIP_Close(&handle);
                return false;
            }
            if (rc == KVPXIP_ERR_INVALID_INBOUND) {
                // Out of descriptors: the client waits at the listener while a request still arriving
                // makes room (the longest waiting of the address that holds the most), before the
                // listener is given up.
                if (CloseLongestWaitingOfBusiestAddress()) continue;
                TraceActivity(kActivityWebServer, "ss", kInvalidFrom, address);
                Log(KVPXLOG_WARNING, kReinitialising);
                // Made again after the pause; meanwhile the connections here are served on.
                CloseListener(listener_);
                reopenAt_ = platform::UptimeMillis() + kReinitialisePauseMs;
                return true;
            }
            if (rc == KVPXIP_ERR_STOPPED) {
                TraceActivity(kActivityWebServer, "s", kBeingShutDown);
                Log(KVPXLOG_INFORMATION, kToldToShutdown);
                return false;
            }
            if (rc != KVPXIP_OK) {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "si", kAcceptFailed, rc);
                // Without a listener that listens every accept fails at once: nothing can be served any
                // more, and going round again would only fill the log.
                if (rc == KVPXIP_ERR_HANDLE || rc == KVPXIP_ERR_ARGUMENT) return false;
                return true;
            }
            Accepted(handle, address);
        }
        return true;
    }

    void Accepted(KVIPHANDLE handle, const char* address) {
        Connection* connection = nullptr;
        try {
            connection = &connections_[handle];
            connection->request.address = address;
        } catch (...) {
            kvPXIP_Close(&handle);
            return;
        }
        connection->state = Connection::State::kReading;
        connection->request.connection = handle;
        SetDeadline(*connection, platform::UptimeMillis() + kRequestDeadlineMs);
        // No send on it ever waits: what the socket does not take goes out from here.
        kvPXIP_QueueSends(handle);
        // The request usually arrives with the connection: read it at once.
        Gather(*connection);
        if (connection->state != Connection::State::kReading || connection->request.connection == 0) return;
        if (kvPXIP_WaitSetAdd(set_, handle) != KVPXIP_OK) {
            kvPXIP_Close(&connection->request.connection);
            return;
        }
        if (++pendingCount_ > budget_.reading) {
            pendingCount_ = ReadingCount();
            if (pendingCount_ > budget_.reading && CloseLongestWaitingOfBusiestAddress()) --pendingCount_;
        }
    }

    size_t ReadingCount() const {
        size_t reading = 0;
        for (const auto& [handle, connection] : connections_) {
            if (connection.state == Connection::State::kReading && connection.request.connection != 0)
                ++reading;
        }
        return reading;
    }

    // Of the requests still arriving, closes (without an answer) the one that has waited longest of the
    // address that holds the most of them: many connections of one client make room among themselves, and
    // a client that sends its request at once is served beside them. false when none is arriving.
    bool CloseLongestWaitingOfBusiestAddress() {
        std::unordered_map<std::string_view, std::pair<size_t, Connection*>> byAddress;
        try {
            for (auto& [handle, connection] : connections_) {
                if (connection.state != Connection::State::kReading || connection.request.connection == 0)
                    continue;
                auto& [count, longest] = byAddress[connection.request.address];
                ++count;
                if (!longest || connection.deadline < longest->deadline) longest = &connection;
            }
        } catch (...) {
            return false;
        }
        Connection* victim = nullptr;
        size_t most = 0;
        for (const auto& [address, entry] : byAddress) {
            if (entry.first > most || (entry.first == most && entry.second->deadline < victim->deadline)) {
                most = entry.first;
                victim = entry.second;
            }
        }
        if (!victim) return false;
        CloseArriving(*victim);
        return true;
    }

    // Closes a connection whose request is still arriving, without an answer, and lets go of what it held.
    void CloseArriving(Connection& connection) {
        kvPXIP_Close(&connection.request.connection);
        pendingBytes_ -= std::min(pendingBytes_, connection.request.bytes.size());
        connection.request.bytes.clear();
    }

    void Reopen() {
        reopenAt_ = 0;
        bool listening = false;
        if (OpenWebListener(listener_, port_, &listening) != KVPXIP_OK || !listening) return;
        if (kvPXIP_WaitSetAdd(set_, listener_) != KVPXIP_OK) CloseListener(listener_);
    }

    // How long this round may wait for input (real ms): until the nearest deadline on the service clock,
    // looked at again every slice.
    int WaitSlice() const {
        if (connections_.empty() && reopenAt_ == 0) return kIdleSliceMs;
        const uint64_t now = platform::UptimeMillis();
        const uint64_t nearest =
            std::min<uint64_t>(nearestDeadline_, reopenAt_ == 0 ? ~uint64_t{0} : reopenAt_);
        if (nearest <= now) return 0;
        return int(std::min<uint64_t>(nearest - now, kPendingSliceMs));
    }

    // Closes the connections whose time is up; while the requests still arriving hold more than the
    // bound together, the largest of them is closed.
    void Expire() {
        const uint64_t now = platform::UptimeMillis();
        if (now >= nearestDeadline_) {
            nearestDeadline_ = ~uint64_t{0};
            for (auto& [handle, connection] : connections_) {
                if (connection.request.connection == 0) continue;
                if (now >= connection.deadline && connection.state == Connection::State::kQueued) {
                    Dequeue(connection.request.address, connection.request.connection);
                    RefuseBusy(connection);
                } else if (now >= connection.deadline) {
                    kvPXIP_Close(&connection.request.connection);
                } else {
                    nearestDeadline_ = std::min(nearestDeadline_, connection.deadline);
                }
            }
        }
        while (pendingBytes_ > kMostPendingBytes) {
            Connection* largest = nullptr;
            for (auto& [handle, connection] : connections_) {
                if (connection.state == Connection::State::kReading && connection.request.connection != 0 &&
                    (!largest || connection.request.bytes.size() > largest->request.bytes.size()))
                    largest = &connection;
            }
            if (!largest) break;
            CloseArriving(*largest);
        }
    }

    // Forgets the connections closed or handed to a worker.
    void Forget() {
        size_t pending = 0;
        size_t held = 0;
        size_t closing = 0;
        size_t sending = 0;
        size_t queued = 0;
        std::erase_if(connections_, [](const auto& entry) { return entry.second.request.connection == 0; });
        for (const auto& [handle, connection] : connections_) {
            if (connection.state == Connection::State::kReading) {
                ++pending;
                held += connection.request.bytes.size();
            } else if (connection.state == Connection::State::kQueued) {
                ++queued;
            } else if (connection.state == Connection::State::kClosing) {
                ++closing;
            } else {
                ++sending;
            }
        }
        pendingCount_ = pending;
        pendingBytes_ = held;
        closingCount_ = closing;
        sendingCount_ = sending;
        queuedCount_ = queued;
    }

    void UpdatePendingCount() {
        g_PendingCount.store(long(pendingCount_));
        g_QueuedCount.store(long(queuedCount_));
    }

    KVIPHANDLE& listener_;
    const int port_;
    WebWorkerPool& pool_;
    const WebConnectionBudget budget_;
    KVIPHANDLE set_ = 0;
    KVIPHANDLE wakeup_ = 0;
    uint64_t reopenAt_ = 0;  // service clock; 0: the listener is not being re-made
    uint64_t nearestDeadline_ = ~uint64_t{0};
    size_t pendingCount_ = 0;
    size_t pendingBytes_ = 0;
    size_t closingCount_ = 0;
    size_t sendingCount_ = 0;
    size_t queuedCount_ = 0;
    // The requests waiting for a worker, by address, and the order in which the addresses take turns.
    std::unordered_map<std::string, std::deque<KVIPHANDLE>> queued_;
    std::deque<std::string> rotation_;
    std::unique_ptr<char[]> chunk_;
    std::unordered_map<KVIPHANDLE, Connection> connections_;
    std::mutex inboxLock_;
    std::vector<Returned> inbox_;  // under inboxLock_
    bool waiting_ = false;         // under inboxLock_: a leader waits on the set, or is about to
    // Everything else of the loop is used under the baton, by the thread that leads.
    std::mutex baton_;
    // The server must end: nobody takes the lead any more. Set under the baton and watchLock_ both (so
    // that the watch, waiting under watchLock_, misses no change), read under either.
    bool endSeen_ = false;
    bool keepOne_ = false;  // a thread of the pool leads: it keeps a request for itself
    std::unique_ptr<WebWorkerRecord> kept_;
    // The server thread's watch of the lead.
    std::mutex watchLock_;
    std::condition_variable watch_;
    bool watcherAsleep_ = false;          // under watchLock_: waiting until a leader leaves the lead
    std::atomic<int64_t> lastLeftMs_{0};  // RealMillis: when a leader last left the lead
    KVIPHANDLE ready_[kReadyBatch] = {};
};

// The loop that runs, for the workers' hand-backs.
std::mutex& g_LoopLock = *new std::mutex;
EventLoop* g_Loop = nullptr;  // under g_LoopLock

}  // namespace

WebConnectionBudget WebConnectionBudgetFor(size_t openLimit) {
    const size_t available =
        openLimit > 2 * kWebReservedDescriptors ? openLimit - kWebReservedDescriptors : openLimit / 2;
    return {std::clamp<size_t>(available / 2, 8, kWebMostReading),
            std::clamp<size_t>(available / 4, 4, kWebMostSending),
            std::clamp<size_t>(available / 4, 4, kWebMostClosing)};
}

int OpenWebListener(KVIPHANDLE& listener, int port, bool* listening) {
    *listening = false;
    int rc = kvPXIP_CreateListener(&listener, port, 1, "", 0);
    if (rc != KVPXIP_OK) return rc;
    g_WebListener.store(listener);
    *listening = true;
    return kvPXIP_Listen(&listener);
}

bool RunWebEventLoop(KVIPHANDLE& listener, int port, WebWorkerPool& pool) {
    // Shared with the pool's lead: a thread that takes the lead after the end finds the loop still there
    // (and ended).
    auto loop = std::make_shared<EventLoop>(listener, port, pool);
    if (!loop->Open()) {
        CloseListener(listener);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_LoopLock);
        g_Loop = loop.get();
    }
    pool.SetLead([loop]() { return loop->Lead(); });
    loop->Run();
    loop->Finish();
    {
        std::lock_guard<std::mutex> lock(g_LoopLock);
        g_Loop = nullptr;
    }
    loop->CloseAll();
    loop->CloseWaits();
    CloseListener(listener);
    g_PendingCount.store(0);
    g_QueuedCount.store(0);
    return true;
}

bool HandAnsweredConnectionBack(KVIPHANDLE connection, uint64_t holdMs) {
    std::lock_guard<std::mutex> lock(g_LoopLock);
    if (!g_Loop) return false;
    g_Loop->HandBack(connection, holdMs);
    return true;
}

void WakeWebEventLoop() {
    std::lock_guard<std::mutex> lock(g_LoopLock);
    if (g_Loop) g_Loop->Wake();
}

size_t WebEventLoopPendingCount() {
    return size_t(std::max(0L, g_PendingCount.load()));
}

size_t WebEventLoopQueuedCount() {
    return size_t(std::max(0L, g_QueuedCount.load()));
}
