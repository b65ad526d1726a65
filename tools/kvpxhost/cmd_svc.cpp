// kvPXHost svc: looks at and drives the services of the host (platform/service_manager.h).
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/service_manager.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

using namespace platform;

// How long "svc stop" waits for the service to reach the stopped state.
constexpr uint64_t kStopWaitMs = 35000;

// Shown on every usage error, whichever verb or argument count was wrong.
constexpr const char* kUsage =
    "usage: kvPXHost svc list\n"
    "       kvPXHost svc create NAME COMMAND-LINE [DISPLAY-NAME]\n"
    "       kvPXHost svc delete|start|stop|status|history|kill|pause|resume NAME";

// Deleter for Sc, so that each handle from OpenSCManager, OpenService or CreateService is closed
// on every return path; std::unique_ptr does not call it for a null handle.
struct Closer {
    void operator()(ScHandle h) const { CloseServiceHandle(h); }
};
using Sc = std::unique_ptr<ScHandleObject, Closer>;

// "error 1060: The specified service does not exist as an installed service."
std::string ErrorLine(uint32_t code) {
    // Trailing CR/LF is stripped so the failure stays on one stderr line; an empty text leaves
    // just "error 1060" with no colon.
    std::string text = ErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

int SvcFailure(const std::string& what, uint32_t code) {
    return Failure(what + ": " + ErrorLine(code));
}

// Number first, then name, as in "4 RUNNING" from the help text, so scripts can match on the
// leading number.
std::string StateLine(uint32_t state) {
    return std::to_string(state) + " " + ServiceStateName(state);
}

// Reads the state once and does not wait, so after start, kill, pause or resume it shows whatever
// state the service has reached at that moment.
int PrintStatus(ScHandle service, const std::string& what) {
    ServiceStatus st;
    if (!QueryServiceStatus(service, &st)) return SvcFailure(what, GetLastError());
    std::cout << StateLine(st.currentState) << "\n";
    return 0;
}

// Converts UTC milliseconds to local time for display; the fixed pattern "2024-01-02 03:04:05.006"
// needs 24 bytes, well within buf.
std::string LocalTimeText(int64_t utcMillis) {
    LocalTime t = ToLocal(utcMillis);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    return buf;
}

// Prints one tab-separated line per service, in the order EnumServicesStatus returns them.
int List(ScHandle manager) {
    std::vector<ServiceEntry> all;
    if (!EnumServicesStatus(manager, &all)) return SvcFailure("svc list", GetLastError());
    for (auto& e : all) {
        std::cout << e.serviceName << "\t" << StateLine(e.status.currentState) << "\t" << e.processId << "\t"
                  << e.displayName << "\n";
    }
    return 0;
}

int History(ScHandle service, const std::string& what) {
    std::vector<ServiceStatusReport> reports;
    if (!QueryServiceStatusHistory(service, &reports)) return SvcFailure(what, GetLastError());
    for (auto& r : reports) {
        char controls[16];
        // Formats the accepted-controls bit mask in hex, since it is a set of flags rather than a
        // count.
        std::snprintf(controls, sizeof controls, "0x%x", r.status.controlsAccepted);
        std::cout << LocalTimeText(r.timeUtcMillis) << " " << r.source << " "
                  << StateLine(r.status.currentState) << " checkpoint " << r.status.checkPoint << " waithint "
                  << r.status.waitHint << " controls " << controls << " exit " << r.status.win32ExitCode
                  << "/" << r.status.serviceSpecificExitCode << " pid " << r.processId << "\n";
    }
    return 0;
}

// Starts from the status that ControlService returns and then polls every 200 ms. If that status
// is already stopped, there is no sleep. Otherwise the check comes before each sleep, so at most
// 175 sleeps (35000 / 200) happen before it fails, reporting the last state seen.
int Stop(ScHandle service, const std::string& what) {
    ServiceStatus st;
    if (!ControlService(service, kServiceControlStop, &st)) return SvcFailure(what, GetLastError());
    for (uint64_t waited = 0; st.currentState != kServiceStopped; waited += 200) {
        if (waited >= kStopWaitMs)
            return Failure(what + ": the service did not stop within " + std::to_string(kStopWaitMs / 1000) +
                           " seconds (" + StateLine(st.currentState) + ")");
        Sleep(200);
        if (!QueryServiceStatus(service, &st)) {
            // Any other query error ends the wait as a failure.
            if (GetLastError() != kErrorServiceDoesNotExist) return SvcFailure(what, GetLastError());
            st.currentState = kServiceStopped;  // it was marked for deletion and is gone with its stop
        }
    }
    std::cout << StateLine(kServiceStopped) << "\n";
    return 0;
}

int Svc(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError(kUsage);
    const std::string& verb = args[0];
    // Opened before the arguments are checked, but its failure is reported only afterwards, so bad
    // usage always gives exit 2 rather than 1.
    Sc manager(OpenSCManager("", kScManagerAllAccess));
    if (verb == "list") {
        if (args.size() != 1) return UsageError(kUsage);
        if (!manager) return SvcFailure("svc list", GetLastError());
        return List(manager.get());
    }
    if (verb == "create") {
        if (args.size() != 3 && args.size() != 4) return UsageError(kUsage);
        std::string what = "svc create " + args[1];
        if (!manager) return SvcFailure(what, GetLastError());
        // The display name is empty when omitted. The new service runs in its own process, starts
        // on demand and uses normal error control; its handle is only checked and then closed.
        Sc service(CreateService(manager.get(), args[1], args.size() == 4 ? args[3] : "", kServiceAllAccess,
                                 kServiceWin32OwnProcess, kServiceDemandStart, kServiceErrorNormal, args[2]));
        if (!service) return SvcFailure(what, GetLastError());
        return 0;
    }
    static const std::vector<std::string> kVerbs = {"delete",  "start", "stop",  "status",
                                                    "history", "kill",  "pause", "resume"};
    bool known = false;
    // Accepts any of the eight verbs; a known verb with the wrong argument count is still a usage
    // error.
    for (auto& v : kVerbs) known = known || v == verb;
    if (!known || args.size() != 2) return UsageError(kUsage);
    std::string what = "svc " + verb + " " + args[1];
    if (!manager) return SvcFailure(what, GetLastError());
    Sc service(OpenService(manager.get(), args[1], kServiceAllAccess));
    if (!service) return SvcFailure(what, GetLastError());
    ScHandle s = service.get();

    if (verb == "status") return PrintStatus(s, what);
    if (verb == "history") return History(s, what);
    if (verb == "stop") return Stop(s, what);
    if (verb == "delete") {
        if (!DeleteService(s)) return SvcFailure(what, GetLastError());
        // DeleteService succeeding does not mean the service is gone: if it can still be opened,
        // it is running and only marked, so the user is told.
        Sc again(OpenService(manager.get(), args[1], kServiceQueryStatus));
        if (again) std::cout << args[1] << ": marked for deletion; it is removed when it stops\n";
        return 0;
    }
    // Only start, kill, pause and resume reach this point, so resume is the fallback branch.
    bool ok = verb == "start"   ? StartService(s)
              : verb == "kill"  ? KillServiceProcess(s)
              : verb == "pause" ? SuspendServiceProcess(s)
                                : ResumeServiceProcess(s);
    if (!ok) return SvcFailure(what, GetLastError());
    return PrintStatus(s, what);
}

// Registers "svc" with main's dispatch table; the usage text is what "kvPXHost help" prints.
KvpxHostCommand svcCommand(
    "svc",
    "  svc list                  the services: name, state, process id, display name\n"
    "  svc create NAME COMMAND-LINE [DISPLAY-NAME]\n"
    "                            register a service (demand start)\n"
    "  svc delete NAME           remove a service (a running one when it stops)\n"
    "  svc start|stop NAME       start it; send the stop control and wait for stopped\n"
    "  svc status NAME           its state, as number and name (4 RUNNING)\n"
    "  svc history NAME          its status reports with check points\n"
    "  svc kill NAME             end its process abruptly (SIGKILL)\n"
    "  svc pause|resume NAME     freeze (SIGSTOP) or thaw (SIGCONT) its process",
    Svc);

}  // namespace
}  // namespace kvpxhost
