// The activity feed: every component reports what it is doing as short lines ("Performing check ...")
// that go to the consoles registered for real-time activity. With no such console, the normal case, a
// line is dropped before it is built. TraceActivity sits in the core so that every library (core,
// alerting, monitors, web) can call it without depending on the web server; the console handler of the
// web library installs the broadcast that carries the lines to the consoles.
#pragma once

#include <cstddef>
#include <string>

// Component ids of the activity lines.
enum ActivityComponent {
    kActivityAlertEngine = 1,
    kActivityEventLogMonitor = 2,
    kActivityLogFileMonitor = 3,
    kActivityPerformanceMonitor = 4,
    kActivityAlertNotify = 12,
    kActivityWebServer = 13,
    kActivitySummary = 14,
    kActivityFileMonitor = 16,
    kActivityDelayedAlertNotify = 19,
    kActivityDiskSpaceMonitor = 20,
    kActivityMainServer = 21,
    kActivityConsoleHandler = 22,
    kActivityFilePrintMonitor = 24,
};

// The name shown in the lines of the component; "" for any other id.
const char* ActivityComponentName(int component);

// The longest activity line, in characters.
inline constexpr size_t kActivityLineLimit = 1000;

// Builds and hands on one line: types has one letter per argument, "i" int, "l" long, "s" text (NULL
// counts as ""). 1 when the line went to the real-time consoles; 0 when dropped: g_ConsoleClientsLock
// busy (never waited for), console support off, the consoles' start not announced, or no real-time
// console registered. Then nothing is formatted.
int TraceActivity(int component, const char* types, ...);

// The hand-over of a finished line to the consoles (the console list's real-time broadcast); called under
// g_ConsoleClientsLock. Until the console handler installs one, lines are built and dropped.
using ActivityBroadcast = void (*)(const char* line);
void SetActivityBroadcast(ActivityBroadcast broadcast);

// The line as TraceActivity builds it for the local time now (for tests and the console handler's own
// lines): "DD/MM/YY HH:MM.SS   [name]   " (month first unless DateFormat is 1), then the arguments, cut
// at kActivityLineLimit characters.
std::string FormatActivityLine(int component, const char* types, ...);
