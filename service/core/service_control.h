// Service control of the monitor service: the service procedure and its control handler, the status
// reports, the trace console with its control handler and banner, and the command-line registration.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;

// Console control types delivered to ConsoleCtrlHandler: SIGINT is CTRL_C_EVENT, SIGQUIT is
// CTRL_BREAK_EVENT; any other type is not handled (the process then ends as the system decides).
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;

// The service procedure given to the dispatcher under kServiceName.
void ServiceStart(uint32_t argc, char** argv);
// The service control handler (runs on the dispatcher's thread).
void ServiceCtrlHandler(uint32_t control);

// Reports the state (2 start pending, 4 running, 3 stop pending, 1 stopped) with the exit code and wait
// hint. 1 when reported (always in the trace console), 0 when the report failed. No control is accepted
// while start pending, stop otherwise; check points count 1, 2, 3 ... over every pending report of the
// process and are 0 for running and stopped. Reports of different threads never interleave.
int ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);

// Runs the whole service in the trace console on the calling (main) thread: installs the console
// control handler, shows the banner and calls ServiceMain. Call it before any other thread is started,
// so that every thread inherits the blocked console signals. A console that goes away (a hang-up, a pipe
// whose reader closed, a write that fails) is not handled by ConsoleCtrlHandler (CTRL_CLOSE_EVENT); it
// stops the service once, as the first CTRL_C_EVENT does, without the stop's trace line.
void RunInConsole(uint32_t argc, char** argv);
// Handles CTRL_C_EVENT and CTRL_BREAK_EVENT once: prints "Stopping the Service. Please wait ...", stops
// the service and returns 1 (handled); later ones return 1 and do nothing. Other types return 0.
int ConsoleCtrlHandler(DWORD controlType);

// install 1: registers the service with the service manager; 0: stops it and removes it. Prints its
// progress on standard output.
void RegisterService(int install);

// The text of the calling thread's last error as "<text> (0x<code>)" without the text's line break;
// empty when it does not fit in size (text plus 14 characters) or there is no text. Returns buffer.
char* GetLastErrorText(char* buffer, size_t size);

// 1 when the argument holds "/TRACENOMSG", "/TRACEFULL" or "/TRACE" anywhere, in any letter case.
int ParseTraceSwitch(const char* argument);

// Sets the console title (terminal title sequence when standard output is a terminal) and prints the
// trace banner with the given title text.
void ShowTraceBanner(const char* title);

// Prints "HH:MM.SS - text" and a line break (local time).
void TraceConsoleMessage(const char* text);
