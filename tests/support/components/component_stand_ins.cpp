#include "tests/support/components/component_stand_ins.h"

#include "service/core/service_main.h"

namespace {

DWORD ParkAndWaitForStop() {
    ParkComponentThread();
    g_StopEvent.Wait(platform::kInfinite);
    return 0;
}

}  // namespace

DWORD PendingEventLogMonitor(void* arg) {
    return arg ? 0 : ParkAndWaitForStop();
}
DWORD PendingLogFileMonitor(void* arg) {
    return arg ? 0 : ParkAndWaitForStop();
}
DWORD PendingDiskSpaceMonitor(void* arg) {
    return arg ? 0 : ParkAndWaitForStop();
}
DWORD PendingServerMonitor(void* arg) {
    return arg ? 0 : ParkAndWaitForStop();
}
DWORD PendingFileMonitor(void* arg) {
    return arg ? 0 : ParkAndWaitForStop();
}
DWORD PendingAlertThread(void*) {
    return ParkAndWaitForStop();
}
// ServiceStop waits for the web server thread to end before it sets g_StopEvent (the real thread leaves
// when its listener is stopped), so the stand-in, which has no listener, ends as soon as it is released.
DWORD PendingWebServerThread(void*) {
    ParkComponentThread();
    return 0;
}

DWORD PendingPerformanceMonitor(void* arg) {
    if (arg) return 0;
    {
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        g_PerfDataReady = 1;
    }
    g_StopEvent.Wait(platform::kInfinite);
    return 0;
}

int PendingBuildRecipientList(DWORD, int, char* output, size_t outputSize) {
    if (output && outputSize) output[0] = '\0';
    return 0;
}

int PendingTraceActivity(int, const char*, ...) {
    return 0;
}

int PendingNotifyConsolesOfAlert(const char*, const char*, const char*) {
    return 0;
}

int PendingDispatchAlertEngine(const char*) {
    return 1;
}

void InstallComponentStandIns() {
    g_Components = ServiceComponents{
        .eventLogMonitor = PendingEventLogMonitor,
        .logFileMonitor = PendingLogFileMonitor,
        .diskSpaceMonitor = PendingDiskSpaceMonitor,
        .performanceMonitor = PendingPerformanceMonitor,
        .serverMonitor = PendingServerMonitor,
        .fileMonitor = PendingFileMonitor,
        .alertThread = PendingAlertThread,
        .webServerThread = PendingWebServerThread,
        .buildRecipientList = PendingBuildRecipientList,
        .traceActivity = PendingTraceActivity,
        .notifyConsolesOfAlert = PendingNotifyConsolesOfAlert,
        .dispatchAlertEngine = PendingDispatchAlertEngine,
    };
}

namespace {

// Before main, so before any test: every test of a program that links this library starts with them.
const bool g_StandInsInstalled = (InstallComponentStandIns(), true);

}  // namespace
