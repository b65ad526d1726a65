/*
 * Thread procedures and list builders for components that do nothing yet. Each thread procedure
 * except the performance one parks with the other component threads, then blocks until g_StopEvent
 * is set and returns 0. The performance procedure instead marks its first data ready, which lets
 * ServiceMain's start-up loop go on. The list builders empty the output and report 0 entries.
 */
#include "service/core/pending_components.h"

#include "service/core/service_main.h"

namespace {

// Parking comes first so g_ParkedThreadCount reaches the count that ReleaseComponentThreads waits
// for.
DWORD ParkAndWaitForStop() {
    ParkComponentThread();
    g_StopEvent.Wait(platform::kInfinite);
    return 0;
}

}  // namespace

DWORD PendingEventLogMonitor(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingLogFileMonitor(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingDiskSpaceMonitor(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingServerMonitor(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingFileMonitor(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingAlertThread(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingDelayedAlertThread(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingWebServerThread(void*) {
    return ParkAndWaitForStop();
}
DWORD PendingSummaryThread(void*) {
    return ParkAndWaitForStop();
}

// Not parked or counted: ServiceMain polls g_PerfDataReady before it starts the counted threads.
DWORD PendingPerformanceMonitor(void*) {
    {
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        g_PerfDataReady = 1;
    }
    g_StopEvent.Wait(platform::kInfinite);
    return 0;
}

// Returning 0 makes ShouldStart's ">= 1" test fail, so the delayed alerting thread is not started.
int PendingBuildRecipientList(DWORD, int, char* output, size_t outputSize) {
    if (output && outputSize) output[0] = '\0';
    return 0;
}

int PendingBuildSummaryRecipientList(char* output, size_t outputSize) {
    if (output && outputSize) output[0] = '\0';
    return 0;
}

int PendingTraceActivity(int, const char*, ...) { return 0; }

int PendingNotifyConsolesOfAlert(const char*, const char*, const char*) { return 0; }
