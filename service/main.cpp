// The monitor service program kvPXUlvar: installs or removes itself as a service, runs the whole service
// in the trace console, or hands itself to the service manager.
#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/host_restart.h"
#include "platform/process_memory.h"
#include "platform/service_dispatcher.h"
#include "service/components.h"
#include "service/core/service_control.h"
#include "service/core/state.h"

namespace {

// Ends the process without running static destructors: a component thread that had to be "terminated"
// at shut-down may still be running and use the shared objects. A restart of the host that runs on a thread
// of this process is seen through first: its last step starts this service again.
[[noreturn]] void EndProcess(int code) {
    platform::WaitForHostRestart(3 * platform::kRestartStopGraceMs);
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    platform::ServeHostRestart();
    platform::ConfigureLongRunningProcess();
    InstallServiceComponents();
    if (argc > 1) {
        if (strcasecmp(argv[1], "/register") == 0) {
            RegisterService(1);
            EndProcess(0);
        }
        if (strcasecmp(argv[1], "/unregister") == 0) {
            RegisterService(0);
            EndProcess(0);
        }
        if (ParseTraceSwitch(argv[1])) {
            g_ConsoleMode = 1;
            RunInConsole(uint32_t(argc), argv);
            EndProcess(0);
        }
        kvPXLog_WriteEvent(KVPXLOG_ERROR, "kvPXSvc", "main", "ss",
                           "The Pyxon Monitor was started with an unrecognised parameter - ", argv[1]);
        EndProcess(1);
    }
    static const platform::ServiceTableEntry kDispatchTable[] = {{kServiceName, ServiceStart},
                                                                 {nullptr, nullptr}};
    if (!platform::StartServiceCtrlDispatcher(kDispatchTable)) {
        kvPXLog_WriteEvent(
            KVPXLOG_ERROR, "kvPXSvc", "main", "sl",
            "Call to StartServiceCtrlDispatcher failed. Error: ", long(platform::GetLastError()));
        EndProcess(1);
    }
    EndProcess(0);
}
