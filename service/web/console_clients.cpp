#include "service/web/console_clients.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/web/console_protocol.h"
#include "service/web/refusal_log.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"

namespace {

constexpr const char* kModule = "kvPXConsoleHandler";
constexpr const char* kFunction = "ManageConsoleClient";
constexpr const char* kListFilePrefix = "ULV";
constexpr const char* kRealTimeField = "RTActivity";
constexpr long kHighestPort = 65535;
// A console that does not take a connection within this time (real) counts as unreachable.
constexpr int kConsoleConnectMs = 2000;
// The most broadcasts waiting for the sender; beyond it activity lines are dropped (alerts, the start
// and the stop are kept).
constexpr size_t kMostQueuedBroadcasts = 1000;
// The most consoles listed, and the most of one host: every broadcast connects to each of them, so a
// client that registers port after port cannot make every message cost thousands of connections.
constexpr size_t kMostConsoles = 256;
constexpr size_t kMostConsolesOfAHost = 16;
// The list file's consoles are checked this many at a time when the list is loaded.
constexpr size_t kLoadChecksAtOnce = 32;
static_assert(kMostConsoles == 256 && kMostConsolesOfAHost == 16, "the texts of kListFull and kHostFull");
// How long (real) the stop waits for the sender to deliver what is queued.
constexpr auto kStopDeliveryWait = std::chrono::seconds(3);

constexpr const char* kRegisterReceived = "Register/re-register request received from client ";
constexpr const char* kNoMemoryForRecord = "Insufficient memory available to allocate structure";
constexpr const char* kNoMemoryForMessage = "Insufficient memory available to generate message";
constexpr const char* kNotifyingOfEvent = "Notifying all connected Consoles of event";
constexpr const char* kBeingStopped = "*** The Pyxon Monitor is being stopped ***";
constexpr const char* kNotifyingStopping = "Notifying all connected Consoles that monitor is stopping";
constexpr const char* kSavingClients = "Saving known clients to cache";
constexpr const char* kHasStarted = "*** The Pyxon Monitor has started/restarted ***";
constexpr const char* kNoRealTimeEntry = "Cannot locate client entry for RT request";
constexpr const char* kCannotSave = "Unable to save the known clients to the file ";
constexpr const char* kCheckingConnectivity = "Checking for connectivity to/from client ";
constexpr const char* kUnableToSend = "Unable to send console message to client ";
constexpr const char* kOnPort = " on port ";
constexpr const char* kCannotConnect = ". Cannot connect to the client. Error ";
constexpr const char* kCannotRegister = "The console cannot be registered: ";
constexpr const char* kListFull = " would exceed the most consoles the list holds (256)";
constexpr const char* kHostFull = " would exceed the most consoles of one host (16)";

// One registered console.
struct ConsoleClient {
    std::string host;
    long port = 0;
    bool realTime = false;
};

// The consoles in registration order; only under g_ConsoleClientsLock.
std::list<ConsoleClient>& Clients() {
    static auto* clients = new std::list<ConsoleClient>;  // lives as long as the process (stray threads)
    return *clients;
}

std::list<ConsoleClient>::iterator FindClient(const char* host, long port) {
    auto& clients = Clients();
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->port == port && platform::EqualsNoCase(it->host, host)) return it;
    }
    return clients.end();
}

void LogError(const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "s", text);
}

// Appends the console unless it is listed; false (logged) when the record cannot be made or the list, or
// the host's part of it, is full.
bool AddClient(const char* host, long port, std::list<ConsoleClient>::iterator* where) {
    auto it = FindClient(host, port);
    if (it == Clients().end()) {
        size_t ofHost = 0;
        for (const ConsoleClient& client : Clients())
            ofHost += platform::EqualsNoCase(client.host, host) ? 1 : 0;
        if (Clients().size() >= kMostConsoles || ofHost >= kMostConsolesOfAHost) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sssls", kCannotRegister, host, ":", port,
                          Clients().size() >= kMostConsoles ? kListFull : kHostFull);
            return false;
        }
        try {
            Clients().push_back(ConsoleClient{host, port, false});
        } catch (const std::bad_alloc&) {
            LogError(kNoMemoryForRecord);
            return false;
        }
        it = std::prev(Clients().end());
    }
    if (where) *where = it;
    return true;
}

void SetRealTime(ConsoleClient& client, bool on) {
    if (client.realTime == on) return;
    client.realTime = on;
    g_RealTimeConsoleCount += on ? 1 : -1;
}

void DropClient(const std::string& host, long port);

// One message for the consoles that were listed (or registered for real-time activity) when it was
// broadcast.
struct Delivery {
    std::string message;
    std::vector<std::pair<std::string, long>> consoles;
    uint64_t sequence = 0;      // the order of posting
    std::function<void()> job;  // instead of a message: work that waits for consoles (the list's load)
};

// The sender of the broadcasts: one thread that connects to each console in turn, outside
// g_ConsoleClientsLock and with a short connect deadline, so that no component (a web worker, the alert
// thread, an activity line) waits for a console. A console that cannot be reached is dropped from the
// list; the messages queued for it before it was dropped skip it. The sender never takes
// g_ConsoleClientsLock but to drop a console: an activity line only tries that lock, and is lost while
// another holds it.
class ConsoleSender {
  public:
    // false when the delivery was dropped (queue full for an activity line, or no memory).
    bool Post(Delivery delivery, bool droppable) {
        std::lock_guard<std::mutex> lock(lock_);
        if (droppable && queue_.size() >= kMostQueuedBroadcasts) return false;
        if (!thread_) {
            auto thread = std::make_unique<platform::Thread>();
            if (!thread->Start("Console sender", [this]() -> uint32_t {
                    Run();
                    return 0;
                }))
                return false;
            thread_ = std::move(thread);
        }
        delivery.sequence = ++posted_;
        queue_.push_back(std::move(delivery));
        changed_.notify_all();
        return true;
    }

    // Waits (real time, at most wait) until everything queued so far was delivered.
    void Flush(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, wait, [this] { return queue_.empty() && !busy_; });
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty(); });
            Delivery delivery = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            if (delivery.job) delivery.job();
            for (const auto& console : delivery.consoles) {
                // Dropped after this message was queued: skipped (a later registration is in later lists).
                auto dropped = dropped_.find(console);
                if (dropped != dropped_.end() && delivery.sequence <= dropped->second) continue;
                // A console that fails again and again is logged once a minute.
                ClientLogScope logScope(console.first);
                if (!NotifyConsoleMessage(console.first.c_str(), console.second, delivery.message.c_str())) {
                    DropClient(console.first, console.second);
                    std::lock_guard<std::mutex> guard(lock_);
                    dropped_[console] = posted_;
                }
            }
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    uint64_t posted_ = 0;
    // The consoles dropped, each with the last sequence queued when it was (the sender's own).
    std::map<std::pair<std::string, long>, uint64_t> dropped_;
    std::condition_variable changed_;
    std::deque<Delivery> queue_;
    bool busy_ = false;
    std::unique_ptr<platform::Thread> thread_;
};

ConsoleSender& Sender() {
    static auto* sender = new ConsoleSender;  // its thread runs until the process ends
    return *sender;
}

// Frames the message once and queues it for every console (or every real-time console) listed now.
int Broadcast(int code, const std::string& payload, bool realTimeOnly) {
    Delivery delivery;
    if (!GenerateOutboundConsoleMessage(delivery.message, code, payload.c_str())) {
        LogError(kNoMemoryForMessage);
        return 0;
    }
    for (const auto& client : Clients()) {
        if (!realTimeOnly || client.realTime) delivery.consoles.emplace_back(client.host, client.port);
    }
    if (delivery.consoles.empty()) return 1;
    Sender().Post(std::move(delivery), realTimeOnly);
    return 1;
}

std::string Joined(std::initializer_list<const char*> fields) {
    std::string text;
    bool first = true;
    for (const char* field : fields) {
        if (!first) text += kConsoleFieldSeparator;
        text += field ? field : "";
        first = false;
    }
    return text;
}

// A value of the list file keeps to its own field and line.
std::string ListFileValue(const std::string& value) {
    std::string clean;
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != ',') clean += c;
    }
    return clean;
}

int SaveList() {
    TraceActivity(kActivityConsoleHandler, "s", kSavingClients);
    std::string content;
    try {
        for (const auto& client : Clients()) {
            char port[24];
            std::snprintf(port, sizeof port, ",%ld\n", client.port);
            content += ListFileValue(client.host) + port;
        }
    } catch (const std::bad_alloc&) {
        LogError(kNoMemoryForMessage);
        return 0;
    }
    const std::string path = ConsoleListFilePath();
    if (!platform::ReplaceFileAtomically(path, content)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss", kCannotSave, path.c_str());
        return 0;
    }
    return 1;
}

using platform::TrimBlanks;

// A port of the list file: a whole decimal number from 1 to 65535, else 0.
long ListFilePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port <= kHighestPort ? port : 0;
}

// One console of the list file.
struct ListedConsole {
    std::string host;
    long port = 0;
    bool realTime = false;
    int reached = 0;
};

// Checks the consoles' connectivity, kLoadChecksAtOnce at a time, each within the connect deadline.
void CheckConsoles(std::vector<ListedConsole>& consoles) {
    for (size_t first = 0; first < consoles.size(); first += kLoadChecksAtOnce) {
        const size_t end = std::min(consoles.size(), first + kLoadChecksAtOnce);
        std::vector<std::future<int>> checks;
        for (size_t i = first; i < end; ++i) {
            ListedConsole& console = consoles[i];
            try {
                checks.push_back(std::async(std::launch::async, [&console] {
                    return CheckClientConnectivity(console.host.c_str(), console.port);
                }));
            } catch (...) {
                checks.emplace_back();  // no thread for it: checked here
            }
        }
        for (size_t i = first; i < end; ++i) {
            std::future<int>& check = checks[i - first];
            consoles[i].reached = check.valid()
                                      ? check.get()
                                      : CheckClientConnectivity(consoles[i].host.c_str(), consoles[i].port);
        }
    }
}

// Reads the list file and checks its consoles without holding the list's lock (the checks wait for the
// consoles), then registers them under it.
int LoadList() {
    std::string content;
    if (!platform::ReadWholeFile(ConsoleListFilePath(), content)) return 1;  // no list yet
    std::vector<ListedConsole> consoles;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;) {
            const size_t comma = line.find(',', from);
            fields.push_back(
                TrimBlanks(line.substr(from, comma == std::string::npos ? comma : comma - from)));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (fields.size() < 2 || fields[0].empty() || fields[0].size() > kConsoleHostLimit) continue;
        const long port = ListFilePort(fields[1]);
        if (port == 0) continue;
        if (consoles.size() >= kMostConsoles) break;
        consoles.push_back(
            {fields[0], port, fields.size() >= 3 && platform::EqualsNoCase(fields[2], kRealTimeField), 0});
    }
    CheckConsoles(consoles);
    for (const ListedConsole& console : consoles) {
        const char* host = console.host.c_str();
        if (console.reached) ManageConsoleClient(kConsoleRegister, host, console.port, "", "", "");
        if (console.realTime) ManageConsoleClient(kConsoleRealTimeRegister, host, console.port, "", "", "");
    }
    return 1;
}

// The operations that name one console (host and port).
bool NeedsHost(int operation) {
    switch (operation) {
        case kConsoleRegister:
        case kConsoleReRegister:
        case kConsoleFind:
        case kConsoleRealTimeRegister:
        case kConsoleRealTimeEnd:
            return true;
        default:
            return false;
    }
}

int Operate(int operation, const char* host, long port, const char* time, const char* title,
            const char* text) {
    if (NeedsHost(operation) && (!host || !*host || std::strlen(host) > kConsoleHostLimit)) return 0;
    switch (operation) {
        case kConsoleRegister:
        case kConsoleReRegister:
            TraceActivity(kActivityConsoleHandler, "ss", kRegisterReceived, host);
            return AddClient(host, port, nullptr) ? 1 : 0;
        case kConsoleFind:
            return FindClient(host, port) != Clients().end() ? 1 : 0;
        case kConsoleAlert:
            TraceActivity(kActivityConsoleHandler, "s", kNotifyingOfEvent);
            return Broadcast(kConsoleMessageAlert,
                             Joined({g_ComputerName, kConsoleProductName, time, title, text}), false);
        case kConsoleRelease:
            SaveList();
            TraceActivity(kActivityConsoleHandler, "s", kBeingStopped);
            g_ConsoleStarted = 0;
            Clients().clear();
            g_RealTimeConsoleCount = 0;
            return 1;
        case kConsoleStopping:
            TraceActivity(kActivityConsoleHandler, "s", kNotifyingStopping);
            return Broadcast(kConsoleMessageStopping, Joined({g_ComputerName, kConsoleProductName}), false);
        case kConsoleLoad:
            return LoadList();
        case kConsoleSave:
            return SaveList();
        case kConsoleStarted: {
            const int sent =
                Broadcast(kConsoleMessageStarted, Joined({g_ComputerName, kConsoleProductName}), false);
            if (!sent) return 0;
            g_ConsoleStarted = 1;
            TraceActivity(kActivityConsoleHandler, "s", std::string(136, '-').c_str());
            TraceActivity(kActivityConsoleHandler, "s", kHasStarted);
            return 1;
        }
        case kConsoleRealTimeRegister: {
            std::list<ConsoleClient>::iterator it;
            if (!AddClient(host, port, &it)) return 0;
            SetRealTime(*it, true);
            return 1;
        }
        case kConsoleRealTimeEnd: {
            auto it = FindClient(host, port);
            if (it == Clients().end()) {
                LogError(kNoRealTimeEntry);
                return 1;
            }
            SetRealTime(*it, false);
            return 1;
        }
        case kConsoleActivity:
            return Broadcast(kConsoleMessageActivity,
                             Joined({g_ComputerName, kConsoleProductName, " ", " ", time}), true);
        default:
            return 0;
    }
}

// The list is loaded and the start announced by the sender, so that the web server serves meanwhile
// however many listed consoles cannot be reached.
void AnnounceStart() {
    Delivery start;
    start.job = [] {
        LoadList();
        ManageConsoleClient(kConsoleStarted, nullptr, 0, nullptr, nullptr, nullptr);
    };
    if (!Sender().Post(std::move(start), false)) {
        LoadList();
        ManageConsoleClient(kConsoleStarted, nullptr, 0, nullptr, nullptr, nullptr);
    }
}
void AnnounceStop() {
    ManageConsoleClient(kConsoleStopping, nullptr, 0, nullptr, nullptr, nullptr);
    Sender().Flush(kStopDeliveryWait);
}

void DropClient(const std::string& host, long port) {
    platform::CriticalSectionGuard guard(g_ConsoleClientsLock);
    auto it = FindClient(host.c_str(), port);
    if (it == Clients().end()) return;
    SetRealTime(*it, false);
    Clients().erase(it);
}
void SaveAndRelease() {
    ManageConsoleClient(kConsoleRelease, nullptr, 0, nullptr, nullptr, nullptr);
}
void BroadcastActivity(const char* line) {
    ManageConsoleClient(kConsoleActivity, nullptr, 0, line, nullptr, nullptr);
}
int NotifyConsolesOfAlert(const char* timeText, const char* title, const char* message) {
    return ManageConsoleClient(kConsoleAlert, nullptr, 0, timeText, title, message);
}

}  // namespace

int ManageConsoleClient(int operation, const char* host, long port, const char* time, const char* title,
                        const char* text) {
    platform::CriticalSectionGuard guard(g_ConsoleClientsLock);
    try {
        return Operate(operation, host, port, time, title, text);
    } catch (const std::bad_alloc&) {
        LogError(kNoMemoryForMessage);
        return 0;
    }
}

int NotifyConsoleMessage(const char* host, long port, const char* message) {
    KVIPHANDLE connection = 0;
    const int rc = kvPXIP_ConnectWithin(&connection, host ? host : "", int(port), kConsoleConnectMs);
    if (rc != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "NotifyConsoleMessage", "ssslsi", kUnableToSend,
                      host ? host : "", kOnPort, port, kCannotConnect, rc);
        return 0;
    }
    // A console that takes the connection but does not read is not waited for longer than one that does
    // not take it.
    const int sent = SendConsoleMessageWithin(connection, message, host, port, kConsoleConnectMs);
    kvPXIP_Close(&connection);
    return sent;
}

int CheckClientConnectivity(const char* host, long port) {
    TraceActivity(kActivityConsoleHandler, "ss", kCheckingConnectivity, host ? host : "");
    KVIPHANDLE connection = 0;
    if (kvPXIP_ConnectWithin(&connection, host ? host : "", int(port), kConsoleConnectMs) != KVPXIP_OK)
        return 0;
    kvPXIP_Close(&connection);
    return 1;
}

std::string ConsoleListFilePath() {
    return std::string(g_HomeDirectory) + "\\" + kListFilePrefix + "-Console.dat";
}

void InstallConsoleHandler() {
    g_WebServerSeams.consoleMessageComplete = CheckCompleteConsoleMessage;
    g_WebServerSeams.announceStartToConsoles = AnnounceStart;
    g_WebServerSeams.announceStopToConsoles = AnnounceStop;
    g_WebServerSeams.saveConsoleList = SaveAndRelease;
    SetActivityBroadcast(BroadcastActivity);
    g_Components.notifyConsolesOfAlert = NotifyConsolesOfAlert;
    g_ConsoleRequestHandler = AnswerDispatchedConsoleRequest;
}
