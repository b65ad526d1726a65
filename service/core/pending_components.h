// Stand-ins for the components that later parts of the service build: the monitor, alert and web server
// threads, the recipient list of the delayed-mail condition, the Alert Engine run, the recent-errors
// table and the activity feed. They are the defaults of g_Components (state.h); each is replaced, one by
// one, as its component is built, by installing the real operation in service/components.cpp. Delete a
// stand-in once nothing refers to it any more.
#pragma once

#include "service/core/state.h"

// A counted component thread that is not built yet: parks with the others, waits for the stop, returns 0.
// Asked for its section of the status page (arg a ReportRequest), a monitor stand-in writes nothing.
DWORD PendingEventLogMonitor(void* arg);
DWORD PendingLogFileMonitor(void* arg);
DWORD PendingDiskSpaceMonitor(void* arg);
DWORD PendingServerMonitor(void* arg);
DWORD PendingFileMonitor(void* arg);
DWORD PendingAlertThread(void* arg);
// The web server stand-in has no listener to be stopped by ServiceStop: it parks and ends once released.
DWORD PendingWebServerThread(void* arg);
// The performance thread does not park: it reports its (empty) first fetch as done by setting
// g_PerfDataReady under g_PerfDataLock, then waits for the stop.
DWORD PendingPerformanceMonitor(void* arg);

// No contacts yet: 0 entries, the output emptied.
int PendingBuildRecipientList(DWORD levelMask, int kind, char* output, size_t outputSize);
// No console can register for activity lines yet: every line is dropped (0).
int PendingTraceActivity(int component, const char* types, ...);
// No Alert Engine yet: an alert runs no entry (1, as a run that found nothing to do).
int PendingDispatchAlertEngine(const char* alertFilePath);
// No recent-errors page yet: no table file is written (0).
// No console can register yet: a new alert reaches nobody (0).
int PendingNotifyConsolesOfAlert(const char* timeText, const char* title, const char* message);
