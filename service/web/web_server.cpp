#include "service/web/web_server.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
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
#include "service/web/refusal_log.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_event_loop.h"
#include "service/web/web_images.h"
#include "service/web/web_replies.h"
#include "service/web/web_worker_pool.h"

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

constexpr uint64_t kConsoleGoodbyeMs = 1000;
// How long (real time) the end of the server waits for its worker threads once their answers are out.
constexpr int kPoolEndWaitMs = 1000;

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
constexpr const char* kShutdownReceived = "Shutdown request received";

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

// The answers whose threads wait outside the count (AnswerWaitScope); changed under g_WebWorkersLock.
std::atomic<size_t> g_WaitingAnswers{0};
// Whether the calling thread answers a request counted in g_WebWorkerCount.
thread_local bool t_Counted = false;

// Takes the worker count down once, whichever way the worker ends; hands its connection back to the event
// loop (which sends what is left of the reply and closes it, after the refusal's pause, once a request
// has been read) and deletes its page file.
class WorkerEnd {
  public:
    explicit WorkerEnd(KVIPHANDLE connection) : connection_(connection) { t_Counted = true; }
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
            t_Counted = false;
        }
        if (connection_ == 0) return;
        if (!requestRead_) {
            kvPXIP_Close(&connection_);
            return;
        }
        // The reply and the end of sending go out from here as far as the socket takes them now (never
        // waiting), so that the client need not wait for the event loop to take the connection back;
        // what is left is sent from there.
        if (kvPXIP_EndSend(connection_) == KVPXIP_OK) kvPXIP_SendQueued(connection_);
        if (!HandAnsweredConnectionBack(connection_, holdMs_)) {
            kvPXIP_ShutdownAndClose(connection_, int(g_WebSettings.shutdownTimeoutSeconds));
        }
    }
    WorkerEnd(const WorkerEnd&) = delete;
    WorkerEnd& operator=(const WorkerEnd&) = delete;
    void RequestRead() { requestRead_ = true; }
    void SetPageFile(std::string path) { pageFile_ = std::move(path); }
    void PageBuiltInMemory() { pageInMemory_ = true; }
    void HoldAfterReply(uint64_t ms) { holdMs_ = ms; }

  private:
    KVIPHANDLE connection_;
    bool requestRead_ = false;
    bool pageInMemory_ = false;
    uint64_t holdMs_ = 0;
    std::string pageFile_;
};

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
    // Neither number changes for the life of the process or thread: asked for once.
    static const long processId = long(::getpid());
    thread_local const long threadId = long(::gettid());
    return std::string(g_HTMLTargetDirectory) + "\\" + kPageFilePrefix + std::to_string(processId) + "_" +
           std::to_string(threadId) + ".htm";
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
    // What is logged while the request is answered is logged once a minute for its client's address.
    ClientLogScope logScope(address);
    WorkerEnd end(connection);
    // A request that reaches a worker once the server is being stopped is not begun.
    if (g_StopEvent.IsSet() || g_WebServerStopEvent.IsSet()) {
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
    end.HoldAfterReply(webRequest.holdAfterReplyMs);
    return 0;
}

size_t WebPendingRequestCount() {
    return WebEventLoopPendingCount();
}

size_t WebQueuedRequestCount() {
    return WebEventLoopQueuedCount();
}

AnswerWaitScope::AnswerWaitScope() {
    if (!t_Counted) return;
    {
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        if (g_WaitingAnswers.load() >= kMostWaitingAnswers) return;
        --g_WebWorkerCount;
        g_WaitingAnswers.fetch_add(1);
        left_ = true;
        t_Counted = false;
    }
    // A request waiting for a worker may go in now.
    WakeWebEventLoop();
}

AnswerWaitScope::~AnswerWaitScope() {
    if (!left_) return;
    platform::CriticalSectionGuard guard(g_WebWorkersLock);
    ++g_WebWorkerCount;
    g_WaitingAnswers.fetch_sub(1);
    t_Counted = true;
}

size_t WaitingAnswerCount() {
    return g_WaitingAnswers.load();
}

DWORD EmbeddedWebServer(void*) {
    OdbcInstallerLibrary library;
    ParkComponentThread();
    // A stop that came while parked: ServiceStop did not wait for this thread, so nothing is opened.
    if (g_StopEvent.IsSet() || g_WebServerStopEvent.IsSet()) return 0;
    TraceActivity(kActivityWebServer, "s", kInitialisingSettings);

    const std::string iniFile = std::string(g_HomeDirectory) + "\\" + web::kIniFileName;
    int port = platform::IniGetInt(web::kOwnSection, web::Port.name, 0, iniFile);
    if (port == 0) port = kDefaultPort;
    g_WebSettings.port = port;
    TraceActivity(kActivityWebServer, "si", kInitialisingOnPort, port);
    kvPXREG_WriteDword(kCurrentVersionKey, web::HTTPListenPortNo, DWORD(port));

    // g_WebWorkersLock and g_WebSessionsLock live as long as the process (state.h): nothing to create.
    g_WebServerSeams.rebuildErrorsTable();
    ReadWebSettings();
    if (g_WebSettings.sessionLogon != kNoLogon && !WebPasswordIsSet()) {
        Log(KVPXLOG_ERROR, kServerFunction, kNoPassword);
        RaiseConfigurationAlert(kNoPasswordAlert);
        return 0;
    }
    PrepareWebDirectories(g_HTMLTargetDirectory);
    InstallWebImages(g_ImagesDirectory);  // the pages' own images, where the directory lacks them

    KVIPHANDLE listener = 0;
    bool created = false;
    const int rc = OpenWebListener(listener, port, &created);
    if (rc != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "sisi", kCannotLaunch, rc,
                      created ? kWhileListening : kWhileConnecting, port);
        RaiseConfigurationAlert(kPortInUseAlert);
        g_WebListener.store(0);
        if (listener != 0) kvPXIP_Close(&listener);
        return 0;
    }
    Log(KVPXLOG_INFORMATION, kServerFunction, kListening);
    if (g_EnableConsoleSupport == 1) g_WebServerSeams.announceStartToConsoles();

    {
        // One thread more than the answers that may run at once: the one that leads the event loop.
        auto pool = std::make_unique<WebWorkerPool>(size_t(g_WebSettings.maxWorkers) + 1);
        if (!RunWebEventLoop(listener, port, *pool)) Log(KVPXLOG_ERROR, kServerFunction, kNoThreadLog);
        TraceActivity(kActivityWebServer, "s", kShutdownReceived);
        // A worker still answering after the wait goes on using the pool: it stays until the process ends.
        if (!pool->End(kPoolEndWaitMs)) (void)pool.release();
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
