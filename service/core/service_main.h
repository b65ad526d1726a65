// Start-up and shut-down of the monitor service: ServiceMain sets up logging, reads the directories and
// options, prepares the directories, waits for the warm-up, starts the component threads, releases them
// together, reports running and, on the stop event, shuts everything down.
#pragma once

#include <cstdint>
#include <string>

#include "service/core/state.h"

// The body of the service, run by ServiceStart under the service manager or by RunInConsole; returns when
// the service has stopped or failed to start.
void ServiceMain(uint32_t argc, char** argv);

// Starts a shut-down from any thread: sets g_WebServerStopEvent and stops the web listener, gives the web
// server thread 2.5 s plus up to 30 s to end (none while the threads are still parked), then sets
// g_StopEvent. Returns after the stop event is set.
void ServiceStop();

// Waits (one budget of 30 s, then 1 s each) for the component threads to end, "terminates" what still
// runs, and closes the shared objects. Runs its body once per process; later calls return at once. Called
// from a component thread, it neither waits for nor terminates that thread.
void CleanupMonitor();

// Reads LogFile and LogLevel and configures the logging library.
void FetchAndSetLogging();

// With wait 1: up to 120 times 500 ms, until `expected` threads have parked or the stop event is set.
// Then releases every parked thread (and every one that parks later). 1 when released after the count was
// reached or the wait ran out, 0 when the stop event ended the wait.
int ReleaseComponentThreads(int wait, int expected);

// Called by every counted component thread at its start: counts itself in and waits until released (or
// until the service stops while it is still parked).
void ParkComponentThread();

// Starts proc(NULL) on a new thread named label into g_ComponentThreads[slot], or into g_WebServerThread
// for slot kWebServerThreadSlot. false with the last error set when no thread can be made.
bool StartComponentThread(int slot, const char* label, ComponentThreadProc proc);
