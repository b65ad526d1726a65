// The spooler over a CUPS server, through libcups's IPP calls (the mapping is described in
// platform/spooler.h). Outside a spooler pass each call makes its own connection to the server: a local
// socket costs little, and a server that was restarted or stopped between calls is then simply reached or
// reported. Inside a pass (SpoolerPass) the calls of the thread share one connection, and a server that
// left one of them unanswered is not waited for again in that pass. libcups is loaded on the first call
// (platform/cups_library.h); every call starts with Connect, which loads it.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/cups_library.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/registry.h"
#include "platform/spooler_internal.h"
#include "platform/sync.h"

namespace platform::spooler_cups {
namespace {

// How long a connection may take to open, and a request to be answered, before the server is taken as
// unavailable (so that a hung server holds a check, a page or a stop for a few seconds at most).
constexpr int kConnectTimeoutMs = 5000;
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// How long the server may look for devices for the port list.
constexpr int kDeviceTimeoutSeconds = 2;
// A request that has waited this long beyond what the server needs for it (a server that works answers
// in milliseconds) makes the server a suspect: from then on, until it answers again, only one thread of
// the process at a time (the one that holds the probe) waits for it, up to the request time-out; every
// other call, and every other request that is waiting, gives up at once as if the time-out had run out.
// So a hung server holds one page or one monitor pass, never every web worker. A waiting request looks
// at this every slice.
constexpr auto kSuspectAfter = std::chrono::milliseconds(2000);
constexpr double kWaitSliceSeconds = 0.25;

// The loaded library; only called after Connect has loaded it.
const CupsLibrary& Cups() {
    return *LoadCupsLibrary();
}

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

// The spooler pass open on this thread: its connection, and whether the server failed it.
struct Pass {
    int depth = 0;
    http_t* http = nullptr;
    bool unavailable = false;
    const Event* giveUpOn = nullptr;  // the outermost pass's: its calls stop waiting once it is set
};
thread_local Pass t_pass;

bool PassGivesUp() {
    return t_pass.depth > 0 && t_pass.giveUpOn && t_pass.giveUpOn->IsSet();
}

// The connection of a pass stays open until the pass ends.
// The end of a call lets go of the probe, whatever the server did.
void ReleaseProbe();
struct HttpCloser {
    void operator()(http_t* http) const {
        if (http != t_pass.http) Cups().httpClose(http);
        ReleaseProbe();
    }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
    void operator()(ipp_t* ipp) const { Cups().ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// The server of the host setting cups_server ("/path/to/socket", "host" or "host:port"), else
// CUPS's own default (CUPS_SERVER, client.conf, the local socket).
struct Server {
    std::string host;
    int port = 0;
    bool local = false;
    std::string Text() const { return local || port == 0 ? host : host + ":" + std::to_string(port); }
};

Server ServerOfSetting() {
    Server server;
    std::string text = HostSetting("cups_server", "");
    if (text.empty()) {
        text = Cups().cupsServer();
        server.port = Cups().ippPort();
    }
    if (!text.empty() && text[0] == '/') {
        server.host = text;
        server.local = true;
        return server;
    }
    std::string host = text;
    std::string port;
    if (!host.empty() && host[0] == '[') {  // [v6 address]:port
        size_t close = host.find(']');
        if (close != std::string::npos) {
            if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    server.host = host.empty() ? "localhost" : host;
    if (!port.empty()) server.port = std::atoi(port.c_str());
    if (server.port <= 0) server.port = 631;
    return server;
}

// A server that does not answer (or cannot be reached) is logged once per outage, and once more when it
// answers again, whatever the number of calls, threads and printers that meet it meanwhile.
std::mutex g_outageLock;
std::atomic<bool> g_outage{false};
// The server left a request waiting past kSuspectAfter, or did not answer (an outage); and whether a
// thread holds the probe (t_probe on that thread).
std::atomic<bool> g_suspect{false};
std::atomic<bool> g_probeTaken{false};
thread_local bool t_probe = false;

// Takes the probe for the calling thread when no other thread holds it; true when this thread holds it.
bool TakeProbe() {
    if (t_probe) return true;
    bool expected = false;
    if (!g_probeTaken.compare_exchange_strong(expected, true)) return false;
    t_probe = true;
    return true;
}

void ReleaseProbe() {
    if (!t_probe) return;
    t_probe = false;
    g_probeTaken.store(false);
}

// Whether the calling thread must not wait for the server now: it is a suspect and another thread
// holds the probe.
bool LeaveTheWaitToTheProbe() {
    return (g_suspect.load() || g_outage.load()) && !TakeProbe();
}

void ServerUnavailable(const std::string& text) {
    if (t_pass.depth > 0) t_pass.unavailable = true;
    g_suspect.store(true);
    std::lock_guard<std::mutex> guard(g_outageLock);
    if (g_outage) return;
    g_outage = true;
    LogSpoolerMessage(text + "; further failures are not logged until it answers again");
}

void ServerAnswered() {
    g_suspect.store(false);
    if (!g_outage.load()) return;
    std::lock_guard<std::mutex> guard(g_outageLock);
    if (!g_outage) return;
    g_outage = false;
    LogSpoolerMessage("CUPS server " + ServerOfSetting().Text() + " answers again");
}

// The request the calling thread waits for: when it was sent and how long the server may take for it.
struct Waiting {
    std::chrono::steady_clock::time_point since;
    std::chrono::milliseconds needs{0};
};
thread_local Waiting t_waiting;
// The last request of the calling thread was not sent: it was left to the probe.
thread_local bool t_notSent = false;

// The status of the calling thread's last request; one that was not sent counts as unanswered.
ipp_status_t LastError() {
    return t_notSent ? IPP_STATUS_ERROR_INTERNAL : Cups().cupsLastError();
}

// Sends a request and reads its response (null when none came). needs: the time the server itself takes
// for it (the device search), beyond which the wait counts as suspect.
ipp_t* DoRequest(http_t* http, ipp_t* request, std::chrono::milliseconds needs = {}) {
    t_notSent = LeaveTheWaitToTheProbe();
    if (t_notSent) {
        Cups().ippDelete(request);
        return nullptr;
    }
    t_waiting.since = std::chrono::steady_clock::now();
    t_waiting.needs = needs;
    ipp_t* response = Cups().cupsDoRequest(http, request, "/");
    if (response) ServerAnswered();
    return response;
}

// Called by libcups every slice that the server has sent nothing: whether the request waits on (1) or
// gives up (0). It gives up when its pass gives up, at the request time-out, or at once when the server
// became a suspect and another thread holds the probe; the first request to wait past kSuspectAfter makes it
// a suspect.
int KeepWaiting(http_t*, void*) {
    if (PassGivesUp()) return 0;
    const auto waited = std::chrono::steady_clock::now() - t_waiting.since;
    if (waited >= kRequestTimeout + t_waiting.needs) return 0;
    if (t_probe) return 1;
    if (waited >= kSuspectAfter + t_waiting.needs) g_suspect.store(true);
    return LeaveTheWaitToTheProbe() ? 0 : 1;
}

// A connection to the server; null (kErrorRpcServerUnavailable, logged) when it cannot be reached.
// Without libcups there is no server to reach, and the log says why.
Http Connect(const char* what) {
    std::string why;
    if (!LoadCupsLibrary(&why)) {
        LogSpoolerMessage(std::string("CUPS ") + what + ": " + why);
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    if (t_pass.depth > 0) {
        // The pass already met a server that does not answer, or gives up: no further wait in this pass.
        if (t_pass.unavailable || PassGivesUp()) {
            SetLastError(kErrorRpcServerUnavailable);
            return nullptr;
        }
        if (t_pass.http) return Http(t_pass.http);
    }
    // A server that a request of another thread is waiting for is not connected to again meanwhile.
    if (LeaveTheWaitToTheProbe()) {
        if (t_pass.depth > 0) t_pass.unavailable = true;
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    const Server server = ServerOfSetting();
    Http http(Cups().httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC,
                                  HTTP_ENCRYPTION_IF_REQUESTED, 1, kConnectTimeoutMs, nullptr));
    if (!http) {
        ReleaseProbe();
        // errno no longer tells why once libcups has given up: its own error says it.
        const char* why = Cups().cupsLastErrorString();
        ServerUnavailable(std::string("CUPS ") + what + ": cannot connect to the CUPS server " +
                          server.Text() + ": it is not running or cannot be reached" +
                          (why && *why ? std::string(" (") + why + ")" : std::string()));
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    Cups().httpSetTimeout(http.get(), kWaitSliceSeconds, KeepWaiting, nullptr);
    // On the local socket the server takes the caller's user from the socket itself, so that the
    // caller's own rights (and a root caller's administration rights) apply without a password.
    if (server.local) Cups().httpSetAuthString(http.get(), "PeerCred", Cups().cupsUser());
    if (t_pass.depth > 0) t_pass.http = http.get();
    return http;
}

// The platform's code for the status of a failed request.
uint32_t CodeOf(ipp_status_t status, bool job) {
    switch (status) {
        case IPP_STATUS_ERROR_NOT_FOUND:
            return job ? kErrorInvalidParameter : kErrorInvalidPrinterName;
        case IPP_STATUS_ERROR_FORBIDDEN:
        case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
            return kErrorAccessDenied;
        case IPP_STATUS_ERROR_BUSY:
        case IPP_STATUS_ERROR_TOO_MANY_JOBS:
        case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
            return kErrorBusy;
        case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        case IPP_STATUS_ERROR_TIMEOUT:
            return kErrorRpcServerUnavailable;
        case IPP_STATUS_ERROR_NOT_POSSIBLE:
            return kErrorInvalidPrinterCommand;
        case IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED:
            return kErrorNotSupported;
        case IPP_STATUS_ERROR_BAD_REQUEST:
        case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
        case IPP_STATUS_ERROR_URI_SCHEME:
            return kErrorInvalidParameter;
        default:
            return kErrorGenFailure;
    }
}

// Logs the server's status and message of the request that just failed and sets its code; false. A
// request that got no answer at all (libcups's internal error without a response: the time-out ran out,
// the connection broke) counts as a server that is unavailable.
bool Failed(const char* what, const std::string& object, bool job = false, bool answered = true) {
    const ipp_status_t status = LastError();
    const bool silent = !answered && status == IPP_STATUS_ERROR_INTERNAL;
    char line[64];
    std::snprintf(line, sizeof line, " (IPP status 0x%04x)", unsigned(status));
    const std::string message = silent ? "the server did not answer" : Cups().cupsLastErrorString();
    const std::string text =
        std::string("CUPS ") + what + (object.empty() ? "" : " " + object) + ": " + message + line;
    if (silent)
        ServerUnavailable(text);
    else
        LogSpoolerMessage(text);
    return Fail(silent ? kErrorRpcServerUnavailable : CodeOf(status, job));
}

bool Accepted(const Ipp& response) {
    return response && LastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Sends a request; the response when the server accepted it, else null with the code set and the
// server's status and message in the log.
Ipp Send(http_t* http, ipp_t* request, const char* what, const std::string& object, bool job = false) {
    Ipp response(DoRequest(http, request));
    if (Accepted(response)) return response;
    Failed(what, object, job, response != nullptr);
    return nullptr;
}

std::string PrinterUri(const std::string& name) {
    char uri[HTTP_MAX_URI];
    Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                            Cups().ippPort(), "/printers/%s", name.c_str());
    return uri;
}

std::string JobUri(uint32_t jobId) {
    char uri[HTTP_MAX_URI];
    Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                            Cups().ippPort(), "/jobs/%u", jobId);
    return uri;
}

// A request on a printer (or the server when the name is empty), by the calling user.
ipp_t* NewRequest(ipp_op_t op, const std::string& printer) {
    ipp_t* request = Cups().ippNewRequest(op);
    if (!printer.empty())
        Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                            PrinterUri(printer).c_str());
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                        Cups().cupsUser());
    return request;
}

ipp_t* NewJobRequest(ipp_op_t op, uint32_t jobId) {
    ipp_t* request = Cups().ippNewRequest(op);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(jobId).c_str());
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                        Cups().cupsUser());
    return request;
}

void Request(ipp_t* request, const char* const* names, size_t count) {
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(count),
                         nullptr, names);
}

const char* const kPrinterAttributes[] = {
    "printer-name",           "printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
    "printer-is-shared",      "device-uri",    "printer-info",          "printer-location",
    "printer-make-and-model", "printer-type",  "queued-job-count",
};

// printer-state-reasons (without their -report, -warning or -error ending) and the status bit each is.
const struct {
    const char* reason;
    uint32_t bit;
} kReasonBits[] = {
    {"paused", kPrinterStatusPaused},
    {"media-empty", kPrinterStatusPaperOut},
    {"media-needed", kPrinterStatusPaperOut},
    {"media-jam", kPrinterStatusPaperJam},
    {"input-tray-missing", kPrinterStatusPaperProblem},
    {"door-open", kPrinterStatusDoorOpen},
    {"cover-open", kPrinterStatusDoorOpen},
    {"interlock-open", kPrinterStatusDoorOpen},
    {"offline", kPrinterStatusOffline},
    {"toner-low", kPrinterStatusTonerLow},
    {"marker-supply-low", kPrinterStatusTonerLow},
    {"toner-empty", kPrinterStatusNoToner},
    {"marker-supply-empty", kPrinterStatusNoToner},
    {"output-area-full", kPrinterStatusOutputBinFull},
    {"shutdown", kPrinterStatusNotAvailable},
};

uint32_t ReasonBit(const std::string& reason) {
    std::string base = reason;
    bool error = false;
    for (const char* suffix : {"-report", "-warning", "-error"}) {
        const size_t n = std::strlen(suffix);
        if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
            error = std::strcmp(suffix, "-error") == 0;
            base.resize(base.size() - n);
            break;
        }
    }
    for (const auto& r : kReasonBits)
        if (base == r.reason) return r.bit;
    // A reason the table does not name counts as a printer error only when the server calls it one.
    return error ? kPrinterStatusError : 0;
}

std::string Text(ipp_attribute_t* a) {
    const char* s = Cups().ippGetString(a, 0, nullptr);
    return s ? s : "";
}

// The printer of one group of attributes, in the platform's terms; *at moves past the group.
PrinterInfo2 ReadPrinter(ipp_t* response, ipp_attribute_t** at) {
    PrinterInfo2 info;
    info.attributes = kPrinterAttributeQueued | kPrinterAttributeLocal;
    bool accepting = true;
    ipp_attribute_t* a = *at;
    for (; a && Cups().ippGetGroupTag(a) == IPP_TAG_PRINTER; a = Cups().ippNextAttribute(response)) {
        const char* name = Cups().ippGetName(a);
        if (!name) continue;
        if (!std::strcmp(name, "printer-name")) {
            info.printerName = Text(a);
        } else if (!std::strcmp(name, "printer-state")) {
            const int state = Cups().ippGetInteger(a, 0);
            if (state == IPP_PSTATE_PROCESSING) info.status |= kPrinterStatusPrinting;
            if (state == IPP_PSTATE_STOPPED) info.status |= kPrinterStatusPaused;
        } else if (!std::strcmp(name, "printer-state-reasons")) {
            for (int i = 0; i < Cups().ippGetCount(a); ++i) {
                const char* reason = Cups().ippGetString(a, i, nullptr);
                if (reason) info.status |= ReasonBit(reason);
            }
        } else if (!std::strcmp(name, "printer-is-accepting-jobs")) {
            accepting = Cups().ippGetBoolean(a, 0) != 0;
        } else if (!std::strcmp(name, "printer-is-shared")) {
            if (Cups().ippGetBoolean(a, 0)) info.attributes |= kPrinterAttributeShared;
        } else if (!std::strcmp(name, "device-uri")) {
            info.portName = Text(a);
        } else if (!std::strcmp(name, "printer-info")) {
            info.comment = Text(a);
        } else if (!std::strcmp(name, "printer-location")) {
            info.location = Text(a);
        } else if (!std::strcmp(name, "printer-make-and-model")) {
            info.driverName = Text(a);
        } else if (!std::strcmp(name, "printer-type")) {
            if (Cups().ippGetInteger(a, 0) & CUPS_PRINTER_DEFAULT)
                info.attributes |= kPrinterAttributeDefault;
        } else if (!std::strcmp(name, "queued-job-count")) {
            info.jobs = uint32_t(std::max(0, Cups().ippGetInteger(a, 0)));
        }
    }
    *at = a;
    if (!accepting) info.attributes |= kPrinterAttributeWorkOffline;
    if (info.attributes & kPrinterAttributeShared) info.shareName = info.printerName;
    return info;
}

// The printer's information; false (code set) when it cannot be read.
bool FetchPrinter(http_t* http, const std::string& name, PrinterInfo2* info, const char* what) {
    ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    Request(request, kPrinterAttributes, sizeof kPrinterAttributes / sizeof *kPrinterAttributes);
    Ipp response = Send(http, request, what, name);
    if (!response) return false;
    ipp_attribute_t* a = Cups().ippFirstAttribute(response.get());
    while (a && Cups().ippGetGroupTag(a) != IPP_TAG_PRINTER) a = Cups().ippNextAttribute(response.get());
    if (!a) return Fail(kErrorInvalidPrinterName);
    *info = ReadPrinter(response.get(), &a);
    if (info->printerName.empty()) info->printerName = name;
    return true;
}

// Every printer of the server, in name order (letter case ignored).
bool FetchPrinters(http_t* http, std::vector<PrinterInfo2>* printers, const char* what) {
    ipp_t* request = NewRequest(IPP_OP_CUPS_GET_PRINTERS, "");
    Request(request, kPrinterAttributes, sizeof kPrinterAttributes / sizeof *kPrinterAttributes);
    Ipp response(DoRequest(http, request));
    // A server without printers answers "not found".
    if (LastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        printers->clear();
        return true;
    }
    if (!Accepted(response)) return Failed(what, "", false, response != nullptr);
    printers->clear();
    ipp_attribute_t* a = Cups().ippFirstAttribute(response.get());
    while (a) {
        if (Cups().ippGetGroupTag(a) != IPP_TAG_PRINTER) {
            a = Cups().ippNextAttribute(response.get());
            continue;
        }
        PrinterInfo2 info = ReadPrinter(response.get(), &a);
        if (!info.printerName.empty()) printers->push_back(std::move(info));
    }
    std::sort(printers->begin(), printers->end(), [](const PrinterInfo2& x, const PrinterInfo2& y) {
        return strcasecmp(x.printerName.c_str(), y.printerName.c_str()) < 0;
    });
    return true;
}

// Runs a request that answers nothing to read.
bool Simple(http_t* http, ipp_t* request, const char* what, const std::string& object, bool job = false) {
    return Send(http, request, what, object, job) != nullptr;
}

// The key of each CUPS printer under kPrintersRegistryKey, so that programs that list the printers there
// (the utility) see the server's; keys of printers the server no longer has go. Written only where
// something changed.
void MirrorInRegistry(const std::vector<PrinterInfo2>& printers) {
    std::shared_ptr<RegistryStore> store = RegistryStore::ForRoot(HostRoot());
    RegKey parent = 0;
    if (store->CreateKey(kRegRootKey, kPrintersRegistryKey, parent) != kErrorSuccess) return;
    std::vector<std::string> existing;
    store->SubkeyNames(parent, existing);
    for (const std::string& name : existing) {
        bool kept = std::any_of(printers.begin(), printers.end(), [&](const PrinterInfo2& p) {
            return strcasecmp(p.printerName.c_str(), name.c_str()) == 0;
        });
        if (!kept) store->DeleteKeyTree(kRegRootKey, std::string(kPrintersRegistryKey) + "\\" + name);
    }
    for (const PrinterInfo2& p : printers) {
        RegKey key = 0;
        if (store->CreateKey(kRegRootKey, std::string(kPrintersRegistryKey) + "\\" + p.printerName, key) !=
            kErrorSuccess)
            continue;
        const std::pair<const char*, const std::string*> values[] = {
            {"Name", &p.printerName},
            {"Share Name", &p.shareName},
            {"Port", &p.portName},
            {"Printer Driver", &p.driverName},
        };
        for (const auto& [name, text] : values) {
            RegValue stored;
            std::string current;
            if (store->QueryValue(key, name, stored) == kErrorSuccess && stored.GetString(current) &&
                current == *text)
                continue;
            RegValue value = RegValue::String(*text);
            value.name = name;
            store->SetValue(key, value);
        }
    }
}

// The ports the server offers: its printers' device URIs and the devices it finds (CUPS-Get-Devices;
// URIs only, not the bare schemes of network backends).
bool FetchPorts(http_t* http, std::vector<PortInfo1>* ports, bool withDevices) {
    std::vector<PrinterInfo2> printers;
    if (!FetchPrinters(http, &printers, "EnumPorts")) return false;
    std::set<std::string> uris;
    for (const PrinterInfo2& p : printers)
        if (!p.portName.empty()) uris.insert(p.portName);
    if (withDevices) {
        ipp_t* request = NewRequest(IPP_OP_CUPS_GET_DEVICES, "");
        Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "timeout", kDeviceTimeoutSeconds);
        static const char* const kUri[] = {"device-uri"};
        Request(request, kUri, 1);
        Ipp response(DoRequest(http, request, std::chrono::seconds(kDeviceTimeoutSeconds)));
        if (!Accepted(response)) {
            Failed("EnumPorts (devices)", "", false, response != nullptr);  // the printers' still count
        } else {
            for (ipp_attribute_t* a = Cups().ippFindAttribute(response.get(), "device-uri", IPP_TAG_URI); a;
                 a = Cups().ippFindNextAttribute(response.get(), "device-uri", IPP_TAG_URI)) {
                const std::string uri = Text(a);
                if (uri.find(':') != std::string::npos) uris.insert(uri);
            }
        }
    }
    ports->clear();
    for (const std::string& uri : uris) ports->push_back(PortInfo1{uri});
    std::sort(ports->begin(), ports->end(), [](const PortInfo1& x, const PortInfo1& y) {
        return strcasecmp(x.name.c_str(), y.name.c_str()) < 0;
    });
    return true;
}

bool KnownPort(http_t* http, const std::string& port, bool* known) {
    for (bool withDevices : {false, true}) {
        std::vector<PortInfo1> ports;
        if (!FetchPorts(http, &ports, withDevices)) return false;
        *known = std::any_of(ports.begin(), ports.end(), [&](const PortInfo1& p) { return p.name == port; });
        if (*known) return true;
    }
    return true;
}

// A job's state and printer; false (kErrorInvalidParameter for a job that is not in the printer's queue)
// otherwise.
bool FetchJob(http_t* http, PrinterHandle handle, uint32_t jobId, int* state) {
    ipp_t* request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
    static const char* const kJobAttributes[] = {"job-state", "job-printer-uri"};
    Request(request, kJobAttributes, 2);
    const std::string object = "job " + std::to_string(jobId) + " on " + handle->printerName;
    Ipp response = Send(http, request, "SetJob", object, true);
    if (!response) return false;
    ipp_attribute_t* s = Cups().ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    ipp_attribute_t* p = Cups().ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI);
    const std::string uri = p ? Text(p) : "";
    const std::string tail = "/printers/" + handle->printerName;
    const bool ours =
        uri.size() >= tail.size() && strcasecmp(uri.c_str() + uri.size() - tail.size(), tail.c_str()) == 0;
    *state = s ? Cups().ippGetInteger(s, 0) : 0;
    if (!ours || *state >= IPP_JSTATE_CANCELED) return Fail(kErrorInvalidParameter);
    return true;
}

uint32_t JobStatus(int state) {
    switch (state) {
        case IPP_JSTATE_HELD:
        case IPP_JSTATE_STOPPED:
            return kJobStatusPaused;
        case IPP_JSTATE_PROCESSING:
            return kJobStatusPrinting;
        case IPP_JSTATE_CANCELED:
            return kJobStatusDeleted;
        case IPP_JSTATE_ABORTED:
            return kJobStatusError;
        case IPP_JSTATE_COMPLETED:
            return kJobStatusPrinted;
        default:
            return 0;
    }
}

}  // namespace

void BeginPass(const Event* giveUpOn) {
    if (t_pass.depth++ == 0) t_pass.giveUpOn = giveUpOn;
}

void EndPass() {
    if (t_pass.depth <= 0 || --t_pass.depth > 0) return;
    if (t_pass.http) Cups().httpClose(t_pass.http);
    t_pass = Pass{};
}

bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess) {
    Http http = Connect("OpenPrinter");
    if (!http) return false;
    ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printerName);
    static const char* const kName[] = {"printer-name"};
    Request(request, kName, 1);
    Ipp response = Send(http.get(), request, "OpenPrinter", printerName);
    if (!response) return false;
    ipp_attribute_t* name = Cups().ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
    auto object = std::make_unique<PrinterHandleObject>();
    object->cups = true;
    object->printerName = name ? Text(name) : printerName;
    object->access = desiredAccess == 0 ? kPrinterAccessUse : desiredAccess;
    *handle = object.release();
    return true;
}

bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed) {
    Http http = Connect("GetPrinter");
    if (!http) return false;
    PrinterInfo2 current;
    if (!FetchPrinter(http.get(), handle->printerName, &current, "GetPrinter")) return false;
    if (needed) *needed = PrinterBytes(current);
    if (!info) return Fail(kErrorInsufficientBuffer);
    *info = std::move(current);
    return true;
}

bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command) {
    Http http = Connect("SetPrinter");
    if (!http) return false;
    const std::string& name = handle->printerName;
    switch (command) {
        case kPrinterControlPause:
            return Simple(http.get(), NewRequest(IPP_OP_PAUSE_PRINTER, name), "PausePrinter", name);
        case kPrinterControlResume:
            return Simple(http.get(), NewRequest(IPP_OP_RESUME_PRINTER, name), "ResumePrinter", name);
        case kPrinterControlPurge: {
            ipp_t* request = NewRequest(IPP_OP_PURGE_JOBS, name);
            Cups().ippAddBoolean(request, IPP_TAG_OPERATION, "purge-jobs",
                                 0);  // cancel them, keep the history
            return Simple(http.get(), request, "PurgePrinter", name);
        }
        default:
            break;
    }
    if (!ValidText(info->comment) || !ValidText(info->location) || !ValidPortName(info->portName))
        return Fail(kErrorInvalidParameter);
    PrinterInfo2 current;
    if (!FetchPrinter(http.get(), name, &current, "SetPrinter")) return false;
    // What CUPS keeps of the printer information: the device, its description, location and sharing.
    ipp_t* modify = NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    bool changed = false;
    if (info->portName != current.portName) {
        bool known = false;
        if (!KnownPort(http.get(), info->portName, &known)) {
            Cups().ippDelete(modify);
            return false;
        }
        if (!known) {
            Cups().ippDelete(modify);
            return Fail(kErrorUnknownPort);
        }
        Cups().ippAddString(modify, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                            info->portName.c_str());
        changed = true;
    }
    if (info->comment != current.comment) {
        Cups().ippAddString(modify, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                            info->comment.c_str());
        changed = true;
    }
    if (info->location != current.location) {
        Cups().ippAddString(modify, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                            info->location.c_str());
        changed = true;
    }
    const bool shared = (info->attributes & kPrinterAttributeShared) != 0;
    if (shared != ((current.attributes & kPrinterAttributeShared) != 0)) {
        Cups().ippAddBoolean(modify, IPP_TAG_PRINTER, "printer-is-shared", shared ? 1 : 0);
        changed = true;
    }
    if (changed) {
        if (!Simple(http.get(), modify, "SetPrinter", name)) return false;
    } else {
        Cups().ippDelete(modify);
    }
    // Off-line: the queue stops accepting jobs and stops printing; on-line undoes both.
    const bool offline = (info->attributes & kPrinterAttributeWorkOffline) != 0;
    if (offline != ((current.attributes & kPrinterAttributeWorkOffline) != 0)) {
        if (offline)
            return Simple(http.get(), NewRequest(IPP_OP_CUPS_REJECT_JOBS, name), "SetPrinter (off-line)",
                          name) &&
                   Simple(http.get(), NewRequest(IPP_OP_PAUSE_PRINTER, name), "SetPrinter (off-line)", name);
        return Simple(http.get(), NewRequest(IPP_OP_CUPS_ACCEPT_JOBS, name), "SetPrinter (on-line)", name) &&
               Simple(http.get(), NewRequest(IPP_OP_RESUME_PRINTER, name), "SetPrinter (on-line)", name);
    }
    return true;
}

bool EnumPrinters(uint32_t, std::vector<PrinterInfo2>* printers, uint32_t* needed) {
    Http http = Connect("EnumPrinters");
    if (!http) return false;
    std::vector<PrinterInfo2> all;
    if (!FetchPrinters(http.get(), &all, "EnumPrinters")) return false;
    MirrorInRegistry(all);
    uint32_t bytes = 0;
    for (const PrinterInfo2& p : all) bytes += PrinterBytes(p);
    if (needed) *needed = bytes;
    if (!printers) return all.empty() ? true : Fail(kErrorInsufficientBuffer);
    *printers = std::move(all);
    return true;
}

bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed) {
    Http http = Connect("EnumJobs");
    if (!http) return false;
    ipp_t* request = NewRequest(IPP_OP_GET_JOBS, handle->printerName);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    static const char* const kJobAttributes[] = {
        "job-id",       "job-name",        "job-originating-user-name",  "job-originating-host-name",
        "job-k-octets", "job-impressions", "job-media-sheets-completed", "job-impressions-completed",
        "job-state",    "job-priority",    "time-at-creation",
    };
    Request(request, kJobAttributes, sizeof kJobAttributes / sizeof *kJobAttributes);
    Ipp response(DoRequest(http.get(), request));
    std::vector<JobInfo2> all;
    if (LastError() != IPP_STATUS_ERROR_NOT_FOUND || !response) {
        if (!Accepted(response)) return Failed("EnumJobs", handle->printerName, false, response != nullptr);
        JobInfo2 job;
        bool any = false;
        uint32_t printed = 0;
        auto finish = [&]() {
            if (!any) return;
            if (job.pagesPrinted == 0) job.pagesPrinted = printed;
            job.printerName = handle->printerName;
            if (job.notifyName.empty()) job.notifyName = job.userName;
            all.push_back(job);
            job = JobInfo2();
            any = false;
            printed = 0;
        };
        for (ipp_attribute_t* a = Cups().ippFirstAttribute(response.get()); a;
             a = Cups().ippNextAttribute(response.get())) {
            if (Cups().ippGetGroupTag(a) != IPP_TAG_JOB) {
                finish();
                continue;
            }
            const char* name = Cups().ippGetName(a);
            if (!name) continue;
            any = true;
            const int value = Cups().ippGetInteger(a, 0);
            if (!std::strcmp(name, "job-id")) {
                job.jobId = uint32_t(value);
            } else if (!std::strcmp(name, "job-name")) {
                job.document = Text(a);
            } else if (!std::strcmp(name, "job-originating-user-name")) {
                job.userName = Text(a);
            } else if (!std::strcmp(name, "job-originating-host-name")) {
                job.machineName = Text(a);
            } else if (!std::strcmp(name, "job-k-octets")) {
                job.size = uint32_t(std::min<int64_t>(int64_t(std::max(0, value)) * 1024, UINT32_MAX));
            } else if (!std::strcmp(name, "job-impressions")) {
                job.totalPages = uint32_t(std::max(0, value));
            } else if (!std::strcmp(name, "job-media-sheets-completed")) {
                job.pagesPrinted = uint32_t(std::max(0, value));
            } else if (!std::strcmp(name, "job-impressions-completed")) {
                printed = uint32_t(std::max(0, value));
            } else if (!std::strcmp(name, "job-state")) {
                job.status = JobStatus(value);
            } else if (!std::strcmp(name, "job-priority")) {
                job.priority = uint32_t(std::clamp(value, 1, 99));
            } else if (!std::strcmp(name, "time-at-creation")) {
                job.submittedUtcMillis = int64_t(value) * 1000;
            }
        }
        finish();
    }
    std::vector<JobInfo2> read;
    uint32_t bytes = 0;
    for (size_t i = firstJob; i < all.size() && read.size() < count; ++i) {
        all[i].position = uint32_t(i) + 1;
        bytes += JobBytes(all[i]);
        read.push_back(std::move(all[i]));
    }
    if (needed) *needed = bytes;
    if (!jobs) return read.empty() ? true : Fail(kErrorInsufficientBuffer);
    *jobs = std::move(read);
    return true;
}

bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) {
    Http http = Connect("SetJob");
    if (!http) return false;
    int state = 0;
    if (!FetchJob(http.get(), handle, jobId, &state)) return false;
    const std::string object = "job " + std::to_string(jobId) + " on " + handle->printerName;
    switch (command) {
        case kJobControlPause:
            if (state == IPP_JSTATE_HELD) return true;
            return Simple(http.get(), NewJobRequest(IPP_OP_HOLD_JOB, jobId), "PauseJob", object, true);
        case kJobControlResume:
            if (state != IPP_JSTATE_HELD) return true;
            return Simple(http.get(), NewJobRequest(IPP_OP_RELEASE_JOB, jobId), "ResumeJob", object, true);
        case kJobControlRestart:
            // A job that has not started is at its beginning already; one that is printing starts again
            // by being held and released; one that stopped is restarted.
            if (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_HELD) return true;
            if (state == IPP_JSTATE_PROCESSING)
                return Simple(http.get(), NewJobRequest(IPP_OP_HOLD_JOB, jobId), "RestartJob", object,
                              true) &&
                       Simple(http.get(), NewJobRequest(IPP_OP_RELEASE_JOB, jobId), "RestartJob", object,
                              true);
            return Simple(http.get(), NewJobRequest(IPP_OP_RESTART_JOB, jobId), "RestartJob", object, true);
        default:  // cancel, delete
            return Simple(http.get(), NewJobRequest(IPP_OP_CANCEL_JOB, jobId), "DeleteJob", object, true);
    }
}

bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed) {
    Http http = Connect("EnumPorts");
    if (!http) return false;
    std::vector<PortInfo1> all;
    if (!FetchPorts(http.get(), &all, true)) return false;
    uint32_t bytes = 0;
    for (const PortInfo1& p : all) bytes += PortBytes(p);
    if (needed) *needed = bytes;
    if (!ports) return all.empty() ? true : Fail(kErrorInsufficientBuffer);
    *ports = std::move(all);
    return true;
}

}  // namespace platform::spooler_cups
