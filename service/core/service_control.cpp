#include "service/core/service_control.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/service_dispatcher.h"
#include "platform/service_manager.h"
#include "service/core/service_main.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXUlvar";
constexpr const char* kConsoleTitle = "Kolvane/Pyxon Monitor - Trace";
constexpr int kBannerStars = 70;

constexpr const char* kStoppingService = "Stopping the Service. Please wait ...";
constexpr const char* kHandlerFailed = "Call to RegisterServiceCtrlHandler failed. Error: ";
constexpr const char* kCannotReport = "Couldn't report the status to the SCM";
constexpr const char* kSetStatusFailed = "Call to SetServiceStatus failed. Error: ";

constexpr const char* kRegistering = "Please wait, registering the Pyxon Monitor service ...";
constexpr const char* kNoProgramPath = "Error. Unable to determine the current (running) directory ...";
constexpr const char* kNoManager = "Error. Unable to contact the Service Control Manager ...";
constexpr const char* kCannotCreate = "Error. Unable to create the Pyxon Monitor service entry ...";
constexpr const char* kRegistered = "The Pyxon Monitor service has been registered ...";
constexpr const char* kUnregistering = "Please wait, unregistering the Pyxon Monitor service ...";
constexpr const char* kStopping = "Verifying/stopping the Pyxon Monitor service ...";
constexpr const char* kStopped = "The Pyxon Monitor service is stopped ...";
constexpr const char* kCannotStop = "Error. Unable to stop the Pyxon Monitor service ...";
constexpr const char* kRemoving = "Removing the Pyxon Monitor service ...";
constexpr const char* kRemoved = "The Pyxon Monitor service has been removed ...";
constexpr const char* kNotRemoved = "The Pyxon Monitor service could not be removed due to error %s ...";

void ConsoleWrite(const std::string& text);

void PrintLine(const char* text) {
    ConsoleWrite(std::string(text) + "\n");
}

// The program's own path, as the service's command line starts it.
bool ProgramPath(std::string& path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        platform::SetLastErrorFromErrno(errno);
        return false;
    }
    buffer[n] = '\0';
    path = buffer;
    return true;
}

// The command line of the service: the program alone, quoted when its path holds a blank.
std::string CommandLineOf(const std::string& program) {
    if (program.find_first_of(" \t") == std::string::npos) return program;
    return "\"" + program + "\"";
}

void InstallService() {
    PrintLine(kRegistering);
    std::string program;
    if (!ProgramPath(program)) return PrintLine(kNoProgramPath);
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerAllAccess);
    if (!manager) return PrintLine(kNoManager);
    platform::ScHandle service =
        platform::CreateService(manager, kServiceName, kServiceDisplayName, platform::kServiceAllAccess,
                                platform::kServiceWin32OwnProcess, platform::kServiceAutoStart,
                                platform::kServiceErrorNormal, CommandLineOf(program), "LocalSystem");
    if (!service) {
        platform::CloseServiceHandle(manager);
        return PrintLine(kCannotCreate);
    }
    platform::ChangeServiceDescription(service, kServiceDescription);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    PrintLine(kRegistered);
}

void RemoveService() {
    PrintLine(kUnregistering);
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerAllAccess);
    if (!manager) return PrintLine(kNoManager);
    platform::ScHandle service = platform::OpenService(manager, kServiceName, platform::kServiceAllAccess);
    if (!service) {
        platform::CloseServiceHandle(manager);
        return PrintLine(kCannotCreate);
    }
    PrintLine(kStopping);
    platform::ServiceStatus status;
    if (platform::ControlService(service, platform::kServiceControlStop, &status)) {
        platform::Sleep(1000);
        bool stopped = false;
        for (int tries = 0; tries < 30 && !stopped; ++tries) {
            if (!platform::QueryServiceStatus(service, &status)) continue;
            if (status.currentState == platform::kServiceStopPending) {
                platform::Sleep(1000);
            } else if (status.currentState == platform::kServiceStopped) {
                PrintLine(kStopped);
                stopped = true;
            }
        }
        if (!stopped) {
            PrintLine(kCannotStop);
            platform::CloseServiceHandle(service);
            platform::CloseServiceHandle(manager);
            return;
        }
    }
    PrintLine(kRemoving);
    if (platform::DeleteService(service)) {
        PrintLine(kRemoved);
    } else {
        char error[256];
        GetLastErrorText(error, sizeof error);
        char line[sizeof error + 96];
        std::snprintf(line, sizeof line, kNotRemoved, error);
        ConsoleWrite(std::string(line) + "\n");
    }
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
}

// Set once the console's signals go to the signal thread (trace console only).
std::atomic<bool> g_ConsoleSignalsTaken{false};

// A console that is gone (its window closed, its reader gone) ends the trace run as a stop would, only
// without the stop's trace line, which nobody could read: the shut-down still runs and logs its lines.
void StopForClosedConsole() {
    if (ConsoleCtrlHandler(CTRL_CLOSE_EVENT)) return;
    if (g_ConsoleStopRequested.exchange(1) != 0) return;
    ServiceStop();
}

// The console's control events arrive as signals; they are taken here, on a thread of their own, so the
// handler may lock, log and wait as on any other thread. SIGHUP is the closed console.
void ConsoleSignalLoop(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGHUP) {
            StopForClosedConsole();
        } else {
            ConsoleCtrlHandler(signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT);
        }
    }
}

// Tells the signal thread that the console is gone; from any thread.
void ReportClosedConsole() {
    if (g_ConsoleSignalsTaken.load()) kill(getpid(), SIGHUP);
}

void InstallConsoleCtrlHandler() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGQUIT);
    sigaddset(&signals, SIGHUP);
    // Blocked before any other thread exists, so only the signal thread ever takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    g_ConsoleSignalsTaken.store(true);
    std::thread(ConsoleSignalLoop, signals).detach();
    // A reader that goes away while nothing is written is seen too.
    platform::WatchConsoleClosed(ReportClosedConsole);
}

// Writes what the console shows; a write that fails means the console is gone.
void ConsoleWrite(const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) ReportClosedConsole();
}

// True once the stopped state has gone out: the manager takes no report after it (the status handle is
// closed), so nothing more is sent until a new start; the last stop-pending report of a ServiceStop on
// the handler's thread can come after ServiceMain's stopped one. Under g_ServiceStatusLock.
bool g_StoppedReported = false;

// One report as a whole: counter step, record update and send, with g_ServiceStatusLock held.
int ReportWithLockHeld(DWORD state, DWORD exitCode, DWORD waitHint) {
    if (g_StoppedReported && state != platform::kServiceStartPending) return 1;
    g_ServiceStatus.serviceType = platform::kServiceWin32OwnProcess;
    g_ServiceStatus.currentState = state;
    g_ServiceStatus.controlsAccepted =
        state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
    g_ServiceStatus.win32ExitCode = exitCode;
    g_ServiceStatus.serviceSpecificExitCode = 0;
    g_ServiceStatus.waitHint = waitHint;
    if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
        g_ServiceStatus.checkPoint = 0;
    } else {
        g_ServiceStatus.checkPoint = g_CheckPoint++;
    }
    if (!g_ServiceStatusSender(g_ServiceStatus)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ServiceStart", "sl", kSetStatusFailed,
                      long(platform::GetLastError()));
        return 0;
    }
    g_StoppedReported = state == platform::kServiceStopped;
    return 1;
}

}  // namespace

int ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
    if (g_ConsoleMode == 1) return 1;
    std::lock_guard<std::mutex> lock(g_ServiceStatusLock);
    return ReportWithLockHeld(state, exitCode, waitHint);
}

void ServiceStart(uint32_t argc, char** argv) {
    g_ServiceStatusHandle = platform::RegisterServiceCtrlHandler(kServiceName, ServiceCtrlHandler);
    if (!g_ServiceStatusHandle) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ServiceStart", "sl", kHandlerFailed,
                      long(platform::GetLastError()));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_ServiceStatusLock);
        g_ServiceStatus.serviceType = platform::kServiceWin32OwnProcess;
        g_ServiceStatus.serviceSpecificExitCode = 0;
    }
    if (ReportServiceStatus(platform::kServiceStartPending, 0, 30000)) {
        ServiceMain(argc, argv);
        ReportServiceStatus(platform::kServiceStopped, 0, 0);
    } else {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ServiceStart", "s", kCannotReport);
    }
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == platform::kServiceControlStop) {
        ReportServiceStatus(platform::kServiceStopPending, 0, 0);
        ServiceStop();
    }
    // Read and sent under one hold of the lock; after the stopped report (ServiceMain's, made meanwhile)
    // nothing more goes out.
    if (g_ConsoleMode == 1) return;
    std::lock_guard<std::mutex> lock(g_ServiceStatusLock);
    ReportWithLockHeld(g_ServiceStatus.currentState, 0, 0);
}

void RunInConsole(uint32_t argc, char** argv) {
    InstallConsoleCtrlHandler();
    ShowTraceBanner(kServiceDisplayName);
    ServiceMain(argc, argv);
}

int ConsoleCtrlHandler(DWORD controlType) {
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return 0;
    if (g_ConsoleStopRequested.exchange(1) != 0) return 1;
    TraceConsoleMessage(kStoppingService);
    ServiceStop();
    return 1;
}

void RegisterService(int install) {
    if (install) {
        InstallService();
    } else {
        RemoveService();
    }
}

char* GetLastErrorText(char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    uint32_t code = platform::GetLastError();
    std::string text = platform::ErrorText(code);
    if (text.empty() || size < text.size() + 14) {
        buffer[0] = '\0';
        return buffer;
    }
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    std::snprintf(buffer, size, "%s (0x%x)", text.c_str(), code);
    return buffer;
}

int ParseTraceSwitch(const char* argument) {
    if (!argument) return 0;
    static constexpr const char* kSwitches[] = {"/TRACENOMSG", "/TRACEFULL", "/TRACE"};
    for (const char* position = argument; *position; ++position) {
        for (const char* word : kSwitches) {
            if (strncasecmp(position, word, std::strlen(word)) == 0) return 1;
        }
    }
    return 0;
}

void ShowTraceBanner(const char* title) {
    std::string banner;
    if (isatty(STDOUT_FILENO)) banner = std::string("\033]0;") + kConsoleTitle + "\007";
    const std::string stars = std::string(kBannerStars, '*') + " ";
    banner += "\n" + stars + "\n\n" + (title ? title : "") + "\n\n";
    banner += "The monitor has been started in trace mode. To stop,\n";
    banner += "hit CTRL-C, CTRL-BRK, or close this window\n";
    banner += "\n" + stars + "\n\n";
    ConsoleWrite(banner);
}

void TraceConsoleMessage(const char* text) {
    platform::LocalTime now = platform::NowLocal();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d.%02d - ", now.hour, now.minute, now.second);
    ConsoleWrite(stamp + std::string(text ? text : "") + "\n");
}
