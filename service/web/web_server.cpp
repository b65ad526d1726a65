#include "service/web/web_server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/odbc_installer.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "service/alerting/alert_notify.h"
#include "service/core/activity.h"
#include "service/core/scrambled_values.h"
#include "service/core/service_main.h"
#include "service/web/http_request.h"
#include "service/web/logon_backoff.h"
#include "service/web/page_templates.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_images.h"
#include "service/web/web_replies.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kServerFunction = "EmbeddedWebServer";
constexpr const char* kWorkerFunction = "ProcessWebClientMessage";

// ---- settings --------------------------------------------------------------------------------------

namespace web = schema::web;

constexpr int kDefaultPort = 80;  // a Port of 0 (or none)
constexpr DWORD kDefaultSessionTimeout = web::WebSessionTimeout.defaultNumber;
constexpr DWORD kDefaultRExecSessions = web::EnableRExecSessions.defaultNumber;
constexpr DWORD kDefaultSessionLogon = web::WebSessionLogon.defaultNumber;
constexpr DWORD kNoLogon = 3;
constexpr DWORD kDefaultShutdownTimeout = web::WebSessionIPShutdownTimeout.defaultNumber;
// The web password is read with room for 99 characters.
constexpr int kPasswordBufferSize = 100;

// ---- timing ----------------------------------------------------------------------------------------

// The whole request must have arrived this long after its connection was taken; a client that sends
// slowly is closed then, without an answer, however steadily it sends.
constexpr uint64_t kRequestDeadlineMs = 10000;
// While requests are arriving the server looks at the service clock at least this often (real ms), so
// that their deadlines pass on it; with nothing arriving it waits for the next client this long.
constexpr int kPendingSliceMs = 100;
constexpr int kIdleSliceMs = 1000;
// The most bytes that all requests still arriving may hold together (about what the workers held when
// each read its own request); beyond it the largest of them is closed without an answer.
constexpr size_t kMostPendingBytes = 64 * 1024 * 1024;
// The most clients taken from the listener in one round, so that arriving data is read between them.
constexpr int kAcceptBurst = 64;
constexpr uint64_t kReinitialisePauseMs = 5000;
constexpr uint64_t kWorkerPollMs = 1000;
constexpr int kWorkerPolls = 61;
constexpr uint64_t kConsoleGoodbyeMs = 1000;
constexpr uint64_t kWorkerEndWaitMs = 1000;
// How long (real time) the server waits for its workers that answer nothing to end.
constexpr int kIdleWorkersEndSeconds = 10;

// ---- texts -----------------------------------------------------------------------------------------

constexpr const char* kInitialisingSettings = "Initialising settings";
constexpr const char* kInitialisingOnPort = "Initialising on port ";
constexpr const char* kNoPassword =
    "No Administrators password was found on the local server, but the login type requires authentication. "
    "The web server is suspended";
constexpr const char* kAlertTitle = "Web Server Configuration Error";
constexpr const char* kAlertSource = "Pyxon Monitor Internal Error";
constexpr const char* kNoPasswordAlert =
    "The Pyxon Monitor Web Server cannot be started because no Administrators password was found (but a "
    "password is configured). Please specify this password using the Configuration Utility. The web server "
    "is suspended";
constexpr const char* kPortInUseAlert =
    "The Pyxon Monitor Web Server cannot be started because the specified port is currently in-use by "
    "another application. The web server is suspended";
constexpr const char* kCannotLaunch = "Unable to launch the embedded web server. Error ";
constexpr const char* kWhileConnecting = " occurred whilst connecting to port ";
constexpr const char* kWhileListening = " occurred whilst attempting to listen on port ";
constexpr const char* kListening =
    "Monitoring data loaded. The web server is now listening for inbound requests";
constexpr const char* kServerClosing = "The Server is being shutdown. The thread will close";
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
constexpr const char* kNoThreadLog = "Unable to respond to client query. Worker thread could not be created";
constexpr const char* kInternalErrorTitle = "Internal Server Error";
constexpr const char* kNoMemoryText =
    "The request cannot be processed at this time due to insufficient server memory. Please retry the "
    "request again.<BR>If it continues to fail, please contact your System Administrator";
constexpr const char* kNoThreadText =
    "The request cannot be processed at this time due to insufficient server resources. Please retry the "
    "request again.<BR>If it continues to fail, please contact your System Administrator";
constexpr const char* kAcceptFailed = "An error occurred whilst waiting for a Client connection. Error: ";
constexpr const char* kShutdownReceived = "Shutdown request received";
constexpr const char* kNoMemoryFirstChunk =
    "Unable to retrieve inbound HTTP/IP request. Insufficient memory available";
constexpr const char* kNoMemoryLaterChunk =
    "Unable to retrieve inbound HTTP/IP request. Insufficient memory available during buffer expansion";
constexpr const char* kTooLargeLog =
    "The inbound HTTP/IP request exceeds the largest request the Web server accepts. The request from ";
constexpr const char* kTooLargeTitle = "Request Entity Too Large";
constexpr const char* kTooLargeText =
    "The request is larger than the Web server accepts (1048576 bytes) and cannot be processed.";
static_assert(kMaxWebRequestBytes == 1048576, "the text of kTooLargeText names the bound");

constexpr const char* kMonitorVersion = "4.6";
constexpr const char* kPageFilePrefix = "ULV";
constexpr const char* kRemoteExecDirectory = "RemoteExec";

// ---- the seams until their parts install them --------------------------------------------------------

int NoConsoleMessageIsComplete(const char*) {
    return 0;
}
void NothingToDo() {}

void Log(int level, const char* function, const char* text) {
    kvPXLog_Write(level, 0, 0, kModule, function, "s", text);
}

// The one configuration alert of the web server per run.
std::atomic<int> g_ConfigurationAlertRaised{0};

void RaiseConfigurationAlert(const char* text) {
    if (g_SendOneOffWarnings != 1 || g_ConfigurationAlertRaised.exchange(1) != 0) return;
    std::string message = text;
    NotifyInternalError(kAlertTitle, kAlertSource, message.data());
}

// Settings read once as the server starts (step 4 and 5 of its start).
void ReadWebSettings() {
    WebServerSettings settings;
    settings.port = g_WebSettings.port;
    DWORD value = 0;
    // Missing or below the range: the default; above it: the most.
    if (kvPXREG_ReadDword(kCurrentVersionKey, web::MaxWebServerThreads, &value, nullptr) != 0 ||
        value < web::MaxWebServerThreads.min) {
        value = web::MaxWebServerThreads.defaultNumber;
    }
    settings.maxWorkers = web::MaxWebServerThreads.Clamp(value);
    kvPXREG_ReadDword(kCurrentVersionKey, web::WebSessionTimeout, &settings.sessionTimeoutMinutes,
                      &kDefaultSessionTimeout);
    kvPXREG_ReadDword(kCurrentVersionKey, web::EnableRExecSessions, &settings.enableRExecSessions,
                      &kDefaultRExecSessions);
    kvPXREG_ReadDword(kCurrentVersionKey, web::WebSessionLogon, &settings.sessionLogon,
                      &kDefaultSessionLogon);
    kvPXREG_ReadDword(kCurrentVersionKey, web::WebSessionIPShutdownTimeout, &settings.shutdownTimeoutSeconds,
                      &kDefaultShutdownTimeout);
    settings.shutdownTimeoutSeconds = web::WebSessionIPShutdownTimeout.Clamp(settings.shutdownTimeoutSeconds);
    g_WebSettings = settings;
}

// Whether the administrator's web password is set; its clear text is wiped at once.
bool WebPasswordIsSet() {
    char password[kPasswordBufferSize] = {};
    kvHlpSvc2(nullptr, kCurrentVersionKey, web::Data2, password, sizeof password);
    const bool set = password[0] != '\0';
    volatile char* wipe = password;
    for (size_t i = 0; i < sizeof password; ++i) wipe[i] = '\0';
    return set;
}

class RequestGatherer;

// The gatherer of the worker thread that runs (none on other threads): an answered connection is left to
// it for its lingering close, so that the worker is free for the next request at once.
thread_local RequestGatherer* t_Gatherer = nullptr;

void CloseAnswered(KVIPHANDLE connection);

// Takes the worker count down once, whichever way the worker ends; closes its connection (with the
// lingering shut-down once a request has been read) and deletes its page file.
class WorkerEnd {
  public:
    explicit WorkerEnd(KVIPHANDLE connection) : connection_(connection) {}
    ~WorkerEnd() {
        // A page built in memory never made the file.
        if (!pageFile_.empty() && !pageInMemory_ && platform::FileExists(pageFile_)) {
            platform::DeleteFile(pageFile_);
        }
        // Counted out before the client can see the end of the reply: a client that connects again at
        // once must find this worker free.
        {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            --g_WebWorkerCount;
        }
        if (connection_ != 0) {
            if (requestRead_) {
                CloseAnswered(connection_);
            } else {
                kvPXIP_Close(&connection_);
            }
        }
    }
    WorkerEnd(const WorkerEnd&) = delete;
    WorkerEnd& operator=(const WorkerEnd&) = delete;
    void RequestRead() { requestRead_ = true; }
    void SetPageFile(std::string path) { pageFile_ = std::move(path); }
    void PageBuiltInMemory() { pageInMemory_ = true; }

  private:
    KVIPHANDLE connection_;
    bool requestRead_ = false;
    bool pageInMemory_ = false;
    std::string pageFile_;
};

// A connection the server does not hand to a worker: the error page, then the close. What the client
// has already sent is read first, so that the close does not reset the connection under the page.
void Refuse(KVIPHANDLE connection, const char* title, const char* explanation) {
    SendHTTPError(connection, 500, title, explanation);
    kvPXIP_ShutdownAndClose(connection, 0);
}

// Creates the listener and listens on the port, publishing it for ServiceStop as soon as it exists.
// 0 on success, else the failing code; which step failed in *listening.
int OpenListener(KVIPHANDLE& listener, int port, bool* listening) {
    *listening = false;
    int rc = kvPXIP_CreateListener(&listener, port, 1, "", 0);
    if (rc != KVPXIP_OK) return rc;
    g_WebListener.store(listener);
    *listening = true;
    return kvPXIP_Listen(&listener);
}

void CloseListener(KVIPHANDLE& listener) {
    g_WebListener.store(0);
    if (listener != 0) kvPXIP_Close(&listener);
}

// The listener that the wait set of every worker holds. A worker that finds it out of descriptors
// replaces it; the others take the new one into their sets when they see the generation change.
struct SharedListener {
    std::mutex lock;
    KVIPHANDLE handle = 0;    // under lock
    uint64_t generation = 0;  // under lock: grows with each replacement
    bool replacing = false;   // under lock: closed, and opened again after a pause
    std::atomic<bool> stopAnnounced{false};
};

// A connection whose request is still arriving. It holds no worker: the gatherer of the thread that
// took it gathers what arrives and answers the request only once it is complete, so clients that send
// slowly cannot keep the workers from others.
struct PendingRequest {
    KVIPHANDLE connection = 0;
    std::string address;
    std::vector<char> bytes;  // what has arrived so far
    uint64_t deadline = 0;    // service clock
    bool inSet = false;       // in the gatherer's wait set
};

// A connection whose reply is out (an answered request, or a refusal): what the client still sends is
// read and dropped until it closes or the deadline passes, so that the close does not reset the
// connection under the page.
struct ClosingConnection {
    KVIPHANDLE connection = 0;
    uint64_t deadline = 0;  // service clock
};

// Over all gatherers: the requests still arriving, and the bytes they hold.
std::atomic<long> g_PendingRequestCount{0};
std::atomic<long> g_PendingBytes{0};

// One worker thread's own connections: those it accepted whose requests are still arriving, those it
// answered that are closing, and its wait set, which also holds the shared listener. Only its thread
// uses it.
class RequestGatherer {
  public:
    RequestGatherer(SharedListener& listener, int port) : listener_(listener), port_(port) {}
    ~RequestGatherer() {
        CloseAll();
        if (set_ != 0) kvPXIP_Close(&set_);
    }
    RequestGatherer(const RequestGatherer&) = delete;
    RequestGatherer& operator=(const RequestGatherer&) = delete;

    // false when the wait set or the receive area cannot be had.
    bool Open() {
        if (kvPXIP_CreateWaitSet(&set_) != KVPXIP_OK) return false;
        chunk_.reset(new (std::nothrow) char[kWebReceiveChunkBytes]);
        if (!chunk_) {
            Log(KVPXLOG_ERROR, kWorkerFunction, kNoMemoryFirstChunk);
            return false;
        }
        return true;
    }

    // Closes every connection still here, without an answer (a closing one as it is); a counted request
    // that was not answered is counted out.
    void CloseAll() {
        for (auto& [handle, pending] : pending_) kvPXIP_Close(&pending.connection);
        for (auto& [handle, closing] : closing_) kvPXIP_Close(&closing.connection);
        pending_.clear();
        closing_.clear();
        for (auto& record : admitted_) {
            kvPXIP_Close(&record->connection);
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            --g_WebWorkerCount;
        }
        admitted_.clear();
        Recount();
    }

    // Gathers requests until one is complete and admitted (true, the record in record) or the server
    // must end (false: told to stop, or its listener is gone).
    bool Next(std::unique_ptr<WebWorkerRecord>& record) {
        if (ending_ || g_StopEvent.IsSet()) return End();
        while (admitted_.empty()) {
            if (!WatchListener()) return End();
            const int count = kvPXIP_WaitSetWait(set_, ready_, kReadyBatch, WaitSlice());
            if (count < 0) {
                // The set itself failed: this thread can wait for nothing any more.
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "si", kAcceptFailed, count);
                return End();
            }
            if (g_StopEvent.IsSet()) {
                Log(KVPXLOG_INFORMATION, kServerFunction, kServerClosing);
                return End();
            }
            bool clientWaiting = false;
            for (int i = 0; i < count; ++i) {
                const KVIPHANDLE handle = ready_[i];
                if (handle == watched_) {
                    clientWaiting = true;
                } else if (auto pending = pending_.find(handle); pending != pending_.end()) {
                    Read(pending->second);
                } else if (auto closing = closing_.find(handle); closing != closing_.end()) {
                    Drain(closing->second);
                }
            }
            DropFinished();
            if (clientWaiting && !AcceptClients()) return End();
            Recount();
        }
        record = std::move(admitted_.front());
        admitted_.pop_front();
        return true;
    }

    // An answered connection, whose sending side is ended: closed once the client closes, or at the
    // deadline.
    void CloseAfterReply(KVIPHANDLE connection) {
        if (kvPXIP_WaitSetAdd(set_, connection) != KVPXIP_OK) {
            kvPXIP_Close(&connection);
            return;
        }
        ClosingConnection closing;
        closing.connection = connection;
        closing.deadline = platform::UptimeMillis() + uint64_t(g_WebSettings.shutdownTimeoutSeconds) * 1000;
        closing_[connection] = closing;
    }

  private:
    static constexpr int kReadyBatch = 64;

    bool End() {
        ending_ = true;
        CloseAll();
        return false;
    }

    // This gatherer's part of the counts over all gatherers.
    void Recount() {
        const size_t pendingNow = pending_.size();
        size_t held = 0;
        for (const auto& [handle, pending] : pending_) held += pending.bytes.size();
        g_PendingRequestCount.fetch_add(long(pendingNow) - long(pendingCounted_));
        g_PendingBytes.fetch_add(long(held) - long(bytesCounted_));
        pendingCounted_ = pendingNow;
        bytesCounted_ = held;
    }

    // Holds the listener of the latest generation in the wait set; false when there is none any more
    // (the server is ending).
    bool WatchListener() {
        std::lock_guard<std::mutex> lock(listener_.lock);
        if (listener_.generation != generation_) {
            if (watched_ != 0) kvPXIP_WaitSetRemove(set_, watched_);
            watched_ = 0;
            generation_ = listener_.generation;
            if (listener_.handle != 0 && kvPXIP_WaitSetAdd(set_, listener_.handle) == KVPXIP_OK)
                watched_ = listener_.handle;
        }
        return watched_ != 0 || listener_.replacing;
    }

    // Whether the listener this set holds was (or is being) replaced by another worker.
    bool ListenerReplaced() {
        std::lock_guard<std::mutex> lock(listener_.lock);
        return listener_.replacing || listener_.generation != generation_;
    }

    // Out of descriptors: the listener is closed and, after a pause, made again on the same port (the
    // results are not looked at).
    void ReplaceListener() {
        {
            std::lock_guard<std::mutex> lock(listener_.lock);
            if (listener_.replacing || listener_.generation != generation_) return;
            listener_.replacing = true;
            CloseListener(listener_.handle);
            ++listener_.generation;
        }
        platform::Sleep(kReinitialisePauseMs);
        std::lock_guard<std::mutex> lock(listener_.lock);
        bool created = false;
        OpenListener(listener_.handle, port_, &created);
        ++listener_.generation;
        listener_.replacing = false;
    }

    // How long this round may wait for input (real ms): until the nearest deadline on the service clock,
    // looked at again every slice.
    int WaitSlice() const {
        if (pending_.empty() && closing_.empty()) return kIdleSliceMs;
        const uint64_t now = platform::UptimeMillis();
        uint64_t nearest = ~0ull;
        for (const auto& [handle, pending] : pending_) nearest = std::min(nearest, pending.deadline);
        for (const auto& [handle, closing] : closing_) nearest = std::min(nearest, closing.deadline);
        if (nearest <= now) return 0;
        return int(std::min<uint64_t>(nearest - now, kPendingSliceMs));
    }

    // Takes the clients waiting at the listener, until one brings a complete request (this thread
    // answers it; the listener wakes another for the clients after it); false when the server must end.
    bool AcceptClients() {
        for (int taken = 0; taken < kAcceptBurst && admitted_.empty(); ++taken) {
            char address[KVPXIP_PEER_ADDRESS_SIZE] = "";
            KVIPHANDLE connection = 0;
            const int rc = kvPXIP_AcceptWithin(&watched_, &connection, address, 1, 0);
            if (rc == KVPXIP_ERR_TIMEOUT) return true;
            if (g_StopEvent.IsSet()) {
                Log(KVPXLOG_INFORMATION, kServerFunction, kServerClosing);
                if (rc == KVPXIP_OK) kvPXIP_Close(&connection);
                return false;
            }
            if (rc != KVPXIP_OK && ListenerReplaced()) return true;
            if (rc == KVPXIP_ERR_INVALID_INBOUND) {
                TraceActivity(kActivityWebServer, "ss", kInvalidFrom, address);
                Log(KVPXLOG_WARNING, kServerFunction, kReinitialising);
                ReplaceListener();
                return true;
            }
            if (rc == KVPXIP_ERR_STOPPED) {
                if (!listener_.stopAnnounced.exchange(true)) {
                    TraceActivity(kActivityWebServer, "s", kBeingShutDown);
                    Log(KVPXLOG_INFORMATION, kServerFunction, kToldToShutdown);
                }
                return false;
            }
            if (rc != KVPXIP_OK) {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "si", kAcceptFailed, rc);
                // Without a listener that listens (its re-creation failed) every accept fails at once:
                // nothing can be served any more, and going round again would only fill the log.
                if (rc == KVPXIP_ERR_HANDLE || rc == KVPXIP_ERR_ARGUMENT) return false;
                return true;
            }
            PendingRequest pending;
            pending.connection = connection;
            pending.address = address;
            pending.deadline = platform::UptimeMillis() + kRequestDeadlineMs;
            // The request usually arrives with the connection: read it at once.
            Read(pending);
            if (pending.connection == 0) continue;
            // Still arriving: wait for the rest in the set.
            if (kvPXIP_WaitSetAdd(set_, connection) != KVPXIP_OK) {
                kvPXIP_Close(&pending.connection);
                continue;
            }
            pending.inSet = true;
            pending_.emplace(connection, std::move(pending));
        }
        return true;
    }

    // Reads what has arrived; hands a complete request on (the connection then leaves this list).
    void Read(PendingRequest& pending) {
        int received = 0;
        const int rc =
            kvPXIP_Receive(pending.connection, chunk_.get(), kWebReceiveChunkBytes, &received, 0, 0);
        if (rc == KVPXIP_ERR_TIMEOUT) return;
        if (rc != KVPXIP_OK) {  // closed or failed: no answer
            kvPXIP_Close(&pending.connection);
            return;
        }
        const bool first = pending.bytes.empty();
        try {
            pending.bytes.insert(pending.bytes.end(), chunk_.get(), chunk_.get() + received);
            pending.bytes.push_back('\0');
        } catch (const std::bad_alloc&) {
            Log(KVPXLOG_ERROR, kWorkerFunction, first ? kNoMemoryFirstChunk : kNoMemoryLaterChunk);
            kvPXIP_Close(&pending.connection);
            return;
        }
        const RequestState state = CheckRequestComplete(pending.bytes.data(), pending.bytes.size() - 1,
                                                        g_WebServerSeams.consoleMessageComplete);
        if (state == RequestState::kComplete) {
            if (pending.inSet) kvPXIP_WaitSetRemove(set_, pending.connection);
            pending.inSet = false;
            HandOver(pending);
            return;
        }
        pending.bytes.pop_back();
        if (state == RequestState::kTooLarge) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "sss", kTooLargeLog,
                          pending.address.c_str(), kWillBeRejected);
            SendHTTPError(pending.connection, 413, kTooLargeTitle, kTooLargeText);
            CloseAfterReply(pending.connection);
            pending.connection = 0;
        }
    }

    // A complete request: to this thread's worker when the limit allows, else "Server too busy".
    void HandOver(PendingRequest& pending) {
        const char* address = pending.address.c_str();
        bool admitted = false;
        {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            if (g_WebWorkerCount < int(g_WebSettings.maxWorkers)) {
                ++g_WebWorkerCount;
                admitted = true;
            }
        }
        if (!admitted) {
            TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kNoResources);
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kServerFunction, "sss", kMaximumThreads, address,
                          kWillBeRejected);
            Refuse(pending.connection, kTooBusyTitle, kTooBusyText);
            pending.connection = 0;
            return;
        }
        auto* record = new (std::nothrow) WebWorkerRecord;
        if (record) {
            std::snprintf(record->clientAddress, sizeof record->clientAddress, "%s", address);
            record->connection = pending.connection;
            record->request.swap(pending.bytes);
            try {
                admitted_.emplace_back(record);
            } catch (...) {
                delete record;
                record = nullptr;
            }
        }
        if (!record) {
            TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kNoResourcesAfterDot);
            Log(KVPXLOG_ERROR, kServerFunction, kNoMemoryLog);
            Refuse(pending.connection, kInternalErrorTitle, kNoMemoryText);
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            --g_WebWorkerCount;
        }
        pending.connection = 0;
    }

    void Drain(ClosingConnection& closing) {
        int received = 0;
        const int rc =
            kvPXIP_Receive(closing.connection, chunk_.get(), kWebReceiveChunkBytes, &received, 0, 0);
        if (rc != KVPXIP_OK && rc != KVPXIP_ERR_TIMEOUT) kvPXIP_Close(&closing.connection);
    }

    // Closes the connections whose time is up and forgets those handed on or closed. While the requests
    // still arriving hold more than the bound together, the largest of this gatherer's is closed.
    void DropFinished() {
        const uint64_t now = platform::UptimeMillis();
        size_t held = 0;
        for (auto& [handle, pending] : pending_) {
            if (pending.connection != 0 && now >= pending.deadline) kvPXIP_Close(&pending.connection);
            if (pending.connection != 0) held += pending.bytes.size();
        }
        long overall = g_PendingBytes.load() - long(bytesCounted_) + long(held);
        while (overall > long(kMostPendingBytes)) {
            PendingRequest* largest = nullptr;
            for (auto& [handle, pending] : pending_) {
                if (pending.connection != 0 && (!largest || pending.bytes.size() > largest->bytes.size()))
                    largest = &pending;
            }
            if (!largest) break;
            kvPXIP_Close(&largest->connection);
            overall -= long(largest->bytes.size());
        }
        for (auto& [handle, closing] : closing_) {
            if (closing.connection != 0 && now >= closing.deadline) kvPXIP_Close(&closing.connection);
        }
        std::erase_if(pending_, [](const auto& entry) { return entry.second.connection == 0; });
        std::erase_if(closing_, [](const auto& entry) { return entry.second.connection == 0; });
    }

    SharedListener& listener_;
    const int port_;
    bool ending_ = false;
    KVIPHANDLE set_ = 0;
    KVIPHANDLE watched_ = 0;       // the listener in the set
    uint64_t generation_ = ~0ull;  // of the listener in the set
    size_t pendingCounted_ = 0;    // this gatherer's part of g_PendingRequestCount
    size_t bytesCounted_ = 0;      // and of g_PendingBytes
    std::unique_ptr<char[]> chunk_;
    std::unordered_map<KVIPHANDLE, PendingRequest> pending_;
    std::unordered_map<KVIPHANDLE, ClosingConnection> closing_;
    std::deque<std::unique_ptr<WebWorkerRecord>> admitted_;  // complete requests, counted, not yet taken
    KVIPHANDLE ready_[kReadyBatch] = {};
};

// The lingering close of an answered connection: on a worker thread its gatherer does it while the
// thread goes on (the sending side ends now, so the client reads the end of the reply at once);
// elsewhere it is waited for here.
void CloseAnswered(KVIPHANDLE connection) {
    if (t_Gatherer && kvPXIP_EndSend(connection) == KVPXIP_OK) {
        t_Gatherer->CloseAfterReply(connection);
        return;
    }
    kvPXIP_ShutdownAndClose(connection, int(g_WebSettings.shutdownTimeoutSeconds));
}

// The worker threads. Each waits on its own set, which holds the shared listener, and answers the
// complete requests that its set brings; the listener wakes one waiting thread per client, the same one
// for as long as it is free, so a single client is served by one thread and no request waits for a
// hand-over between threads. A thread that takes a request to answer starts another when none is left
// waiting: MaxWebServerThreads answering and one waiting at most. The server thread only starts the
// first and waits for the end.
class Workers {
  public:
    Workers(SharedListener& listener, int port) : listener_(listener), port_(port) {}

    // Until the server must end; false when no worker thread could be started.
    bool Serve() {
        std::unique_lock<std::mutex> lock(lock_);
        if (!StartThread()) return false;
        platform::GetClock().WaitFor(lock, changed_, platform::kInfinite, [this] { return ending_; });
        return true;
    }

    // Once the listener is stopped (and before it is closed, so that its stop still wakes every worker
    // that waits on it): the workers that answer nothing end, waited for in real time, whatever the
    // service clock does meanwhile; those answering end when their answer is out.
    void LetIdleWorkersEnd() {
        std::unique_lock<std::mutex> lock(lock_);
        ending_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(kIdleWorkersEndSeconds),
                          [&] { return finished_ + answering_ >= int(threads_.size()); });
    }

    // After the running requests were waited for: lets every worker thread go. false when one is still
    // answering (it goes on using this object).
    bool End() {
        LetIdleWorkersEnd();
        std::vector<std::unique_ptr<platform::Thread>> threads;
        {
            std::lock_guard<std::mutex> lock(lock_);
            threads.swap(threads_);
        }
        // A worker still answering after the server's wait is left to end on its own (its thread object
        // lets it go).
        bool ended = true;
        for (auto& thread : threads)
            ended = thread->Wait(kWorkerEndWaitMs) == platform::kWaitObject0 && ended;
        return ended;
    }

  private:
    // Under lock_.
    bool StartThread() {
        if (ending_ || threads_.size() > size_t(g_WebSettings.maxWorkers)) return false;
        try {
            auto thread = std::make_unique<platform::Thread>();
            if (!thread->Start("Web worker", [this]() -> uint32_t { return Work(); })) return false;
            threads_.push_back(std::move(thread));
            return true;
        } catch (...) {
            return false;
        }
    }

    uint32_t Work() {
        WorkUntilEnd(listener_, port_);
        std::lock_guard<std::mutex> lock(lock_);
        ++finished_;
        changed_.notify_all();
        return 0;
    }

    void WorkUntilEnd(SharedListener& listener, int port) {
        RequestGatherer gatherer(listener, port);
        const bool open = gatherer.Open();
        t_Gatherer = open ? &gatherer : nullptr;
        std::unique_lock<std::mutex> lock(lock_);
        while (open && !ending_) {
            ++waiting_;
            lock.unlock();
            std::unique_ptr<WebWorkerRecord> record;
            bool got = false;
            try {
                got = gatherer.Next(record);
            } catch (...) {
                // Without its gatherer this thread can serve nothing more: the server ends rather than hang.
                Log(KVPXLOG_ERROR, kServerFunction, kNoMemoryFirstChunk);
                got = false;
            }
            lock.lock();
            --waiting_;
            if (!got) break;
            if (waiting_ == 0 && !ending_ && !StartThread())
                Log(KVPXLOG_WARNING, kServerFunction, kNoThreadLog);
            ++answering_;
            lock.unlock();
            try {
                ProcessWebClientMessage(record.release());
            } catch (...) {
                // The request's own end has closed its connection and counted it out; this worker goes on.
            }
            lock.lock();
            --answering_;
        }
        ending_ = true;
        changed_.notify_all();
        lock.unlock();
        t_Gatherer = nullptr;
        gatherer.CloseAll();
    }

    SharedListener& listener_;
    const int port_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
    int waiting_ = 0;    // threads waiting on their sets
    int answering_ = 0;  // threads answering a request
    int finished_ = 0;   // threads that are done with everything of this object but their return
    bool ending_ = false;
};

// Waits for the running workers: the count read under the lock, 1 s between reads, at most 61 reads.
void WaitForWorkers() {
    for (int i = 0; i < kWorkerPolls; ++i) {
        {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            if (g_WebWorkerCount <= 0) return;
        }
        platform::Sleep(kWorkerPollMs);
    }
}

bool IsImageTarget(const char* target) {
    return platform::StartsWithNoCase(target, "/images");
}

}  // namespace

WebServerSeams g_WebServerSeams = {
    DispatchWebRequest, NoConsoleMessageIsComplete,
    NothingToDo,        NothingToDo,
    NothingToDo,        NothingToDo,
    NothingToDo,        NothingToDo,
};

bool ImageFilePath(const char* target, std::string& path) {
    if (!target || !IsImageTarget(target)) return false;
    const char* rest = target + std::strlen("/images");
    if (*rest == '\0' || rest[1] == '\0') return false;
    const std::string name = rest + 1;
    if (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    path = std::string(g_ImagesDirectory) + "\\" + name;
    return true;
}

std::string WorkerPageFilePath() {
    return std::string(g_HTMLTargetDirectory) + "\\" + kPageFilePrefix + std::to_string(long(::getpid())) +
           "_" + std::to_string(long(::gettid())) + ".htm";
}

DWORD ProcessWebClientMessage(WebWorkerRecord* record) {
    std::string address;
    KVIPHANDLE connection = 0;
    std::vector<char> request;
    {
        std::unique_ptr<WebWorkerRecord> owned(record);
        if (owned) {
            address = owned->clientAddress;
            connection = owned->connection;
            request.swap(owned->request);
        }
    }
    WorkerEnd end(connection);
    if (g_StopEvent.IsSet()) {
        Log(KVPXLOG_INFORMATION, kWorkerFunction, kServerClosing);
        return 0;
    }
    if (request.empty() || request.back() != '\0') return 0;

    end.RequestRead();
    const std::string pageFile = WorkerPageFilePath();
    end.SetPageFile(pageFile);
    PageInMemory page(pageFile);
    WebRequest webRequest;
    webRequest.text = request.data();
    webRequest.length = request.size() - 1;
    webRequest.clientAddress = address.c_str();
    webRequest.connection = connection;
    webRequest.pageFile = pageFile.c_str();
    g_WebServerSeams.dispatchRequest(webRequest);
    if (page.Written()) end.PageBuiltInMemory();
    return 0;
}

size_t WebPendingRequestCount() {
    return size_t(std::max(0L, g_PendingRequestCount.load()));
}

DWORD EmbeddedWebServer(void*) {
    OdbcInstallerLibrary library;
    ParkComponentThread();
    if (g_StopEvent.IsSet()) return 0;
    TraceActivity(kActivityWebServer, "s", kInitialisingSettings);

    const std::string iniFile = std::string(g_HomeDirectory) + "\\" + web::kIniFileName;
    int port = platform::IniGetInt(web::kOwnSection, web::Port.name, 0, iniFile);
    if (port == 0) port = kDefaultPort;
    g_WebSettings.port = port;
    TraceActivity(kActivityWebServer, "si", kInitialisingOnPort, port);
    kvPXREG_WriteDword(kCurrentVersionKey, web::HTTPListenPortNo, DWORD(port));

    // g_WebWorkersLock and g_WebSessionsLock live as long as the process (state.h): nothing to create.
    {
        platform::CriticalSectionGuard guard(g_ErrorsTableLock);
        g_WebServerSeams.rebuildErrorsTable();
    }
    ReadWebSettings();
    if (g_WebSettings.sessionLogon != kNoLogon && !WebPasswordIsSet()) {
        Log(KVPXLOG_ERROR, kServerFunction, kNoPassword);
        RaiseConfigurationAlert(kNoPasswordAlert);
        return 0;
    }
    PrepareWebDirectories(g_HTMLTargetDirectory);
    InstallWebImages(g_ImagesDirectory);  // the pages' own images, where the directory lacks them

    auto listener = std::make_unique<SharedListener>();
    bool created = false;
    const int rc = OpenListener(listener->handle, port, &created);
    if (rc != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "sisi", kCannotLaunch, rc,
                      created ? kWhileListening : kWhileConnecting, port);
        RaiseConfigurationAlert(kPortInUseAlert);
        CloseListener(listener->handle);
        return 0;
    }
    Log(KVPXLOG_INFORMATION, kServerFunction, kListening);
    if (g_EnableConsoleSupport == 1) g_WebServerSeams.announceStartToConsoles();

    {
        auto workers = std::make_unique<Workers>(*listener, port);
        if (!workers->Serve()) Log(KVPXLOG_ERROR, kServerFunction, kNoThreadLog);
        TraceActivity(kActivityWebServer, "s", kShutdownReceived);
        {
            std::lock_guard<std::mutex> lock(listener->lock);
            if (listener->handle != 0) kvPXIP_StopListener(listener->handle);
        }
        // Stopped, it wakes every worker that waits on it for as long as it is open.
        workers->LetIdleWorkersEnd();
        {
            std::lock_guard<std::mutex> lock(listener->lock);
            CloseListener(listener->handle);
            ++listener->generation;
        }
        WaitForWorkers();
        if (!workers->End()) {
            // A worker still answering goes on using both: they stay until the process ends.
            (void)workers.release();
            (void)listener.release();
        }
    }
    WebPasswordBackoff().Clear();
    CommandLogonBackoff().Clear();
    g_WebServerSeams.freeWebSessions();
    if (g_EnableConsoleSupport == 1) {
        g_WebServerSeams.announceStopToConsoles();
        platform::Sleep(kConsoleGoodbyeMs);
        g_WebServerSeams.saveConsoleList();
    }
    g_WebServerSeams.freeAccessList();
    PrepareWebDirectories(g_HTMLTargetDirectory);
    return 0;
}

void PrepareWebDirectories(const char* directory) {
    if (!directory) return;
    const std::string remoteExec = std::string(directory) + "\\" + kRemoteExecDirectory;
    platform::CreateDirectory(directory);
    platform::CreateDirectory(remoteExec);
    for (const char* mask : {"*.bat", "*.out", "*.err"}) DeleteFilesByMask(mask, remoteExec.c_str());
}

void DeleteFilesByMask(const char* mask, const char* directory) {
    if (!mask || !directory) return;
    std::vector<platform::FindData> found;
    if (!platform::FindFiles(std::string(directory) + "\\" + mask, found)) return;
    for (const auto& entry : found) {
        if (entry.attributes & platform::kFileAttributeDirectory) continue;
        platform::DeleteFile(std::string(directory) + "\\" + entry.name);
    }
}

void GetMonitorVersion(char* buffer, size_t bufferSize) {
    if (buffer && bufferSize) std::snprintf(buffer, bufferSize, "%s", kMonitorVersion);
}
