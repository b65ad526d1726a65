// kvPXLog: the logging library that both programs write every diagnostic message through.
//
// Messages are built from an argument-type string with one letter per argument: 's' text (const char*,
// a null pointer writes "(null)"), 'l' long, 'i' int; integers in decimal, all joined in order with
// nothing between them. An unknown letter ends the message there (the arguments after it cannot be read
// safely).
//
// Log file: one line per message, appended with a single write so that lines of several threads and
// processes never mix:
//     2026-03-01 14:05:09.123 INFO   kvPXUlvar FetchAndSetLogging: message text
// that is, the local date and time with milliseconds, the level (ERROR, WARN, INFO, DETAIL, or "L<n>"
// for other levels) padded to six characters, the module, the function and a colon, then the message.
// Carriage returns and line feeds in the message become blanks so that a message stays on its line.
// Before kvPXLog_SetFile the file is <host root>/logs/KVNPX.LOG.
//
// All functions are safe for concurrent calls.
#pragma once

#include <string>

// Levels of kvPXLog_Write.
#define KVPXLOG_ERROR 1
#define KVPXLOG_WARNING 2
#define KVPXLOG_INFORMATION 3
#define KVPXLOG_DETAIL 5
// The information level of kvPXLog_WriteEvent.
#define KVPXLOG_EVENT_INFORMATION 6

// Writes a message to the log file when level is not above the level set by kvPXLog_SetLevel (3 until
// then). With showUser nonzero the message is also shown to the interactive user, whatever the level:
// through the message-box hook when a program installed one, otherwise on standard error. The third
// argument is reserved (0). 1 when the line was written, 0 when it was dropped or could not be written.
int kvPXLog_Write(int level, int showUser, int reserved, const char* module, const char* function,
                  const char* types, ...);

// Appends the message to the host's "Application" event log with the source "kvPXUlvar", as one
// insertion string, instead of writing it to the log file. The level chooses the event type: 1 error,
// 2 warning, anything else information; the event id is the level itself (1, 2 or 6), so that a message
// catalogue maps each of them to its one insertion string. Not subject to the level filter. When the event
// log cannot be written the message goes to the log file instead, so it is not lost. 1 when appended.
int kvPXLog_WriteEvent(int level, const char* module, const char* function, const char* types, ...);

// Highest level written from now on. Returns 1.
int kvPXLog_SetLevel(int level);

// Switches to another log file: nonzero when the file is now in use; 0 when it cannot be opened for
// appending, and logging goes on in the file used before. A bare file name ("KVNPX.LOG") or a relative
// path is placed in <host root>/logs/ (created when missing); a path that begins with '/' is used as it
// stands. A Windows path (a drive letter or a backslash) is used once it maps to a native path; one
// function of the library (LogFileNativePath) does that mapping.
int kvPXLog_SetFile(const char* fileName);

// The native path of the file that kvPXLog_SetFile would use for this name (the same mapping: a bare
// name lies in <host root>/logs/); empty when the name has no native form. For a program that shows the
// log, so that it opens the file the programs write.
std::string kvPXLog_FilePath(const char* fileName);

// A program that shows messages to its user installs a hook; it is called for each message written
// with showUser nonzero, outside the library's lock, on the writing thread. nullptr removes the hook.
// The service installs none.
typedef void (*kvPXLog_MessageBoxHook)(int level, const char* module, const char* function,
                                       const char* message);
void kvPXLog_SetMessageBoxHook(kvPXLog_MessageBoxHook hook);

// A thread that handles requests from outside can keep repeats out of the log: while a gate is set on the
// calling thread, a message that passes the level filter is written only when the gate, asked with the
// message as it would be written, returns nonzero. One gate per thread; nullptr removes it. The message
// shown to the user (showUser) is not gated.
typedef int (*kvPXLog_ThreadGate)(void* context, int level, const char* module, const char* function,
                                  const char* message);
void kvPXLog_SetThreadGate(kvPXLog_ThreadGate gate, void* context);
