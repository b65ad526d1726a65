// Stand-ins for the service's components, for the in-process tests that run start-up, the monitors, the
// alert thread or the web pages without the real components: the monitor, alert and web server threads,
// the recipient list of the delayed-mail condition, the Alert Engine run, the consoles and the activity
// feed. Linking this library installs them into g_Components (service/core/state.h) before a test starts;
// a test replaces any of them with its own. The service program installs the real components instead
// (service/components.cpp).
#pragma once

#include "service/core/state.h"

// A counted component thread: parks with the others, waits for the stop, returns 0. Asked for its
// section of the status page (arg a ReportRequest), a monitor stand-in writes nothing.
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

// No contacts: 0 entries, the output emptied.
int PendingBuildRecipientList(DWORD levelMask, int kind, char* output, size_t outputSize);
// No console registered for activity lines: every line is dropped (0).
int PendingTraceActivity(int component, const char* types, ...);
// No Alert Engine: an alert runs no entry (1, as a run that found nothing to do).
int PendingDispatchAlertEngine(const char* alertFilePath);
// No console registered: a new alert reaches nobody (0).
int PendingNotifyConsolesOfAlert(const char* timeText, const char* title, const char* message);

// Puts every stand-in above into g_Components, and clears the operations that have none (the
// delayed-mail and summary threads, the summary recipients, the recent-errors table): what the tests
// find when they start.
void InstallComponentStandIns();
