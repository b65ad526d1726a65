#include "service/web/web_server.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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
#include "service/monitors/monitor_start.h"
#include "service/web/http_request.h"
#include "service/web/web_images.h"
#include "service/web/web_replies.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kServerFunction = "EmbeddedWebServer";
constexpr const char* kWorkerFunction = "ProcessWebClientMessage";

// ---- settings --------------------------------------------------------------------------------------

constexpr const char* kIniFileName = "kvPXWebServer.ini";
constexpr const char* kIniSection = "PyxonFileAndPrint";
constexpr int kDefaultPort = 80;
constexpr DWORD kDefaultMaxWorkers = 50;
constexpr DWORD kMostWorkers = 255;
constexpr DWORD kDefaultSessionTimeout = 5;
constexpr DWORD kDefaultRExecSessions = 0;
constexpr DWORD kDefaultSessionLogon = 1;
constexpr DWORD kNoLogon = 3;
constexpr DWORD kDefaultShutdownTimeout = 2;
// The web password is read with room for 99 characters.
constexpr int kPasswordBufferSize = 100;

// ---- timing ----------------------------------------------------------------------------------------

// A worker gives up when nothing arrives for this long. It receives in slices of one second so that the
// time-out runs on the service clock.
constexpr uint64_t kReceiveTimeoutMs = 10000;
constexpr int kReceiveSliceSeconds = 1;
constexpr uint64_t kReinitialisePauseMs = 5000;
constexpr uint64_t kWorkerPollMs = 1000;
constexpr int kWorkerPolls = 61;
constexpr uint64_t kConsoleGoodbyeMs = 1000;
constexpr uint64_t kRefusalPauseMs = 3000;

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
constexpr const char* kNotDecoded = "Inbound request could not be decoded. The request will be ignored";
constexpr const char* kNoTarget = "No target page retrieved for inbound request. The request will be ignored";
constexpr const char* kNotImplementedTitle = "Not Implemented";
constexpr const char* kHeadNotSupported = "The HTTP HEAD request is not supported on this web server.";
constexpr const char* kNotFoundTitle = "Page Not Found Error";
constexpr const char* kNotFoundText =
    "The requested page could not be generated by the Web Server. Please retry the request again.<BR>If it "
    "continues to fail, please contact your System Administrator";

constexpr const char* kMonitorVersion = "4.6";
constexpr const char* kPageFilePrefix = "ULV";
constexpr const char* kRemoteExecDirectory = "RemoteExec";

// ---- the string table ------------------------------------------------------------------------------

struct StringResource {
    int id;
    const char* text;
};
// Page fragments by id; the pages that use an entry add it here.
constexpr std::array<StringResource, 0> kStringTable{};

// ---- the interim seams -----------------------------------------------------------------------------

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
    if (kvPXREG_ReadDword(kCurrentVersionKey, "MaxWebServerThreads", &value, nullptr) != 0 || value < 1) {
        value = kDefaultMaxWorkers;
    }
    settings.maxWorkers = value > kMostWorkers ? kMostWorkers : value;
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionTimeout", &settings.sessionTimeoutMinutes,
                      &kDefaultSessionTimeout);
    kvPXREG_ReadDword(kCurrentVersionKey, "EnableRExecSessions", &settings.enableRExecSessions,
                      &kDefaultRExecSessions);
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionLogon", &settings.sessionLogon, &kDefaultSessionLogon);
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionIPShutdownTimeout", &settings.shutdownTimeoutSeconds,
                      &kDefaultShutdownTimeout);
    g_WebSettings = settings;
}

// Whether the administrator's web password is set; its clear text is wiped at once.
bool WebPasswordIsSet() {
    char password[kPasswordBufferSize] = {};
    kvHlpSvc2(nullptr, kCurrentVersionKey, "Data2", password, sizeof password);
    const bool set = password[0] != '\0';
    volatile char* wipe = password;
    for (size_t i = 0; i < sizeof password; ++i) wipe[i] = '\0';
    return set;
}

// Takes the worker count down once, whichever way the worker ends; closes its connection (with the
// lingering shut-down once a request has been read) and deletes its page file.
class WorkerEnd {
  public:
    explicit WorkerEnd(KVIPHANDLE connection) : connection_(connection) {}
    ~WorkerEnd() {
        if (connection_ != 0) {
            if (requestRead_) {
                kvPXIP_ShutdownAndClose(connection_, int(g_WebSettings.shutdownTimeoutSeconds));
            } else {
                kvPXIP_Close(&connection_);
            }
        }
        if (!pageFile_.empty() && platform::FileExists(pageFile_)) platform::DeleteFile(pageFile_);
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        --g_WebWorkerCount;
    }
    WorkerEnd(const WorkerEnd&) = delete;
    WorkerEnd& operator=(const WorkerEnd&) = delete;
    void RequestRead() { requestRead_ = true; }
    void SetPageFile(std::string path) { pageFile_ = std::move(path); }

  private:
    KVIPHANDLE connection_;
    bool requestRead_ = false;
    std::string pageFile_;
};

// A connection the server does not hand to a worker: the error page, then the close. What the client
// has already sent is read first, so that the close does not reset the connection under the page.
void Refuse(KVIPHANDLE connection, const char* title, const char* explanation) {
    SendHTTPError(connection, 500, title, explanation);
    kvPXIP_ShutdownAndClose(connection, 0);
}

// Starts the worker of an admitted connection (the count already includes it). false when the record
// or the thread cannot be made; the caller then refuses the connection and takes the count down.
bool StartWorker(KVIPHANDLE connection, const char* address, const char** failure, const char** text) {
    auto* record = new (std::nothrow) WebWorkerRecord;
    if (!record) {
        *failure = kNoMemoryLog;
        *text = kNoMemoryText;
        return false;
    }
    std::snprintf(record->clientAddress, sizeof record->clientAddress, "%s", address);
    record->connection = connection;
    bool started = false;
    try {
        platform::Thread worker;
        started =
            worker.Start("Web worker", [record]() -> uint32_t { return ProcessWebClientMessage(record); });
    } catch (...) {
        started = false;
    }
    if (!started) {
        delete record;
        *failure = kNoThreadLog;
        *text = kNoThreadText;
    }
    return started;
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

// The accept loop; returns when the server is told to stop (or its listener is gone).
void AcceptConnections(KVIPHANDLE& listener, int port) {
    for (;;) {
        char address[KVPXIP_PEER_ADDRESS_SIZE] = "";
        KVIPHANDLE connection = 0;
        const int rc = kvPXIP_Accept(&listener, &connection, address, 1);
        if (g_StopEvent.IsSet()) {
            Log(KVPXLOG_INFORMATION, kServerFunction, kServerClosing);
            if (rc == KVPXIP_OK) kvPXIP_Close(&connection);
            return;
        }
        if (rc == KVPXIP_ERR_INVALID_INBOUND) {
            TraceActivity(kActivityWebServer, "ss", kInvalidFrom, address);
            Log(KVPXLOG_WARNING, kServerFunction, kReinitialising);
            CloseListener(listener);
            platform::Sleep(kReinitialisePauseMs);
            bool created = false;
            OpenListener(listener, port, &created);
            continue;
        }
        if (rc == KVPXIP_ERR_STOPPED) {
            TraceActivity(kActivityWebServer, "s", kBeingShutDown);
            Log(KVPXLOG_INFORMATION, kServerFunction, kToldToShutdown);
            return;
        }
        if (rc != KVPXIP_OK) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "si", kAcceptFailed, rc);
            // Without a listener that listens (its re-creation failed) every accept fails at once:
            // nothing can be served any more, and going round again would only fill the log.
            if (rc == KVPXIP_ERR_HANDLE || rc == KVPXIP_ERR_ARGUMENT) return;
            continue;
        }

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
            Refuse(connection, kTooBusyTitle, kTooBusyText);
            continue;
        }
        const char* failure = nullptr;
        const char* text = nullptr;
        if (!StartWorker(connection, address, &failure, &text)) {
            TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kNoResourcesAfterDot);
            Log(KVPXLOG_ERROR, kServerFunction, failure);
            Refuse(connection, kInternalErrorTitle, text);
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            --g_WebWorkerCount;
        }
    }
}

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

// The minimal page of the interim dispatch.
bool WriteInterimHomePage(const char* pageFile) {
    platform::UniqueFile page(platform::OpenNative(pageFile, "w"));
    if (!page) return false;
    const std::string computer = HtmlEscape(g_ComputerName);
    std::fprintf(
        page.get(),
        "<html>\n<head>\n<title>Kolvane Pyxon File &amp; Print Monitor - %s</title>\n</head>\n<body>\n"
        "<p><font face=\"Arial\" size=\"3\">Kolvane Pyxon File &amp; Print Monitor %s on %s</font></p>\n"
        "</body>\n</html>\n",
        computer.c_str(), kMonitorVersion, computer.c_str());
    return std::ferror(page.get()) == 0;
}

bool IsImageTarget(const char* target) {
    return platform::StartsWithNoCase(target, "/images");
}

}  // namespace

WebServerSeams g_WebServerSeams = {
    AnswerWithInterimPages,
    NoConsoleMessageIsComplete,
    NothingToDo,
    NothingToDo,
    NothingToDo,
    NothingToDo,
    NothingToDo,
    NothingToDo,
};

void AnswerWithInterimPages(WebRequest& request) {
    char* target = nullptr;
    char* cookie = nullptr;
    std::unique_ptr<char[]> query;
    const int method = DecodeRequestType(request.text, std::strlen(request.text), &target, &cookie, &query);
    if (method == kHttpUnsupported) {
        Log(KVPXLOG_ERROR, kWorkerFunction, kNotDecoded);
        return;
    }
    if (method == kHttpHead) {
        SendHTTPError(request.connection, 501, kNotImplementedTitle, kHeadNotSupported);
        platform::Sleep(kRefusalPauseMs);
        return;
    }
    if (!target || !*target) {
        Log(KVPXLOG_ERROR, kWorkerFunction, kNoTarget);
        return;
    }
    if (IsImageTarget(target)) {
        std::string image;
        std::string native;
        if (ImageFilePath(target, image) && platform::ToNativePath(image, native)) {
            kvPXIP_SendFile(request.connection, native.c_str(), KVPXIP_SENDFILE_HTTP);
            return;
        }
    } else if ((std::strcmp(target, "/") == 0 || platform::EqualsNoCase(target, "/PXHome.htm")) &&
               WriteInterimHomePage(request.pageFile)) {
        SendWebPageToClient(request.connection, request.pageFile, "");
        return;
    }
    SendHTTPError(request.connection, 404, kNotFoundTitle, kNotFoundText);
}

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
    {
        std::unique_ptr<WebWorkerRecord> owned(record);
        if (owned) {
            address = owned->clientAddress;
            connection = owned->connection;
        }
    }
    WorkerEnd end(connection);
    if (g_StopEvent.IsSet()) {
        Log(KVPXLOG_INFORMATION, kWorkerFunction, kServerClosing);
        return 0;
    }

    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kWebReceiveChunkBytes + 1]);
    std::vector<char> request;  // the bytes so far and a NUL after them
    if (!chunk) {
        Log(KVPXLOG_ERROR, kWorkerFunction, kNoMemoryFirstChunk);
        return 0;
    }
    uint64_t deadline = platform::UptimeMillis() + kReceiveTimeoutMs;
    for (;;) {
        int received = 0;
        const int rc = kvPXIP_Receive(connection, chunk.get(), kWebReceiveChunkBytes, &received,
                                      kReceiveSliceSeconds, 0);
        if (rc == KVPXIP_ERR_TIMEOUT && platform::UptimeMillis() < deadline) continue;
        if (rc != KVPXIP_OK) return 0;  // timed out, closed or failed: no answer
        const bool first = request.empty();
        try {
            if (!first) request.pop_back();
            request.insert(request.end(), chunk.get(), chunk.get() + received);
            request.push_back('\0');
        } catch (const std::bad_alloc&) {
            Log(KVPXLOG_ERROR, kWorkerFunction, first ? kNoMemoryFirstChunk : kNoMemoryLaterChunk);
            return 0;
        }
        deadline = platform::UptimeMillis() + kReceiveTimeoutMs;
        const RequestState state =
            CheckRequestComplete(request.data(), request.size() - 1, g_WebServerSeams.consoleMessageComplete);
        if (state == RequestState::kComplete) break;
        if (state == RequestState::kTooLarge) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "sss", kTooLargeLog, address.c_str(),
                          kWillBeRejected);
            end.RequestRead();
            SendHTTPError(connection, 413, kTooLargeTitle, kTooLargeText);
            return 0;
        }
        if (g_StopEvent.IsSet()) {
            Log(KVPXLOG_INFORMATION, kWorkerFunction, kServerClosing);
            return 0;
        }
    }

    end.RequestRead();
    const std::string pageFile = WorkerPageFilePath();
    end.SetPageFile(pageFile);
    WebRequest webRequest;
    webRequest.text = request.data();
    webRequest.length = request.size() - 1;
    webRequest.clientAddress = address.c_str();
    webRequest.connection = connection;
    webRequest.pageFile = pageFile.c_str();
    g_WebServerSeams.dispatchRequest(webRequest);
    return 0;
}

DWORD EmbeddedWebServer(void*) {
    OdbcInstallerLibrary library;
    ParkComponentThread();
    if (g_StopEvent.IsSet()) return 0;
    TraceActivity(kActivityWebServer, "s", kInitialisingSettings);

    const std::string iniFile = std::string(g_HomeDirectory) + "\\" + kIniFileName;
    int port = platform::IniGetInt(kIniSection, "Port", 0, iniFile);
    if (port == 0) port = kDefaultPort;
    g_WebSettings.port = port;
    TraceActivity(kActivityWebServer, "si", kInitialisingOnPort, port);
    kvPXREG_WriteDword(kCurrentVersionKey, "HTTPListenPortNo", DWORD(port));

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

    KVIPHANDLE listener = 0;
    bool created = false;
    const int rc = OpenListener(listener, port, &created);
    if (rc != KVPXIP_OK) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kServerFunction, "sisi", kCannotLaunch, rc,
                      created ? kWhileListening : kWhileConnecting, port);
        RaiseConfigurationAlert(kPortInUseAlert);
        CloseListener(listener);
        return 0;
    }
    Log(KVPXLOG_INFORMATION, kServerFunction, kListening);
    if (g_EnableConsoleSupport == 1) g_WebServerSeams.announceStartToConsoles();

    AcceptConnections(listener, port);

    TraceActivity(kActivityWebServer, "s", kShutdownReceived);
    CloseListener(listener);
    WaitForWorkers();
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

void WriteStringResource(FILE* pageFile, int id) {
    if (!pageFile) return;
    for (const auto& entry : kStringTable) {
        if (entry.id != id || !entry.text) continue;
        std::fwrite(entry.text, 1, strnlen(entry.text, kStringResourceLimit), pageFile);
        return;
    }
}

void GetMonitorVersion(char* buffer, size_t bufferSize) {
    if (buffer && bufferSize) std::snprintf(buffer, bufferSize, "%s", kMonitorVersion);
}
