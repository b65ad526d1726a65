// The Alert Engine: for every alert that the alert thread delivers (unless it is log-only), the entries
// under CV\AlertEngine whose level mask and weekly schedule accept the alert are compiled (placeholders
// filled, placeholders.h) and run (batch files through "CMD /c", VBScript files through "CScript /nologo")
// or sent (SysLog, SMTP and HTTP alert files, alert_engine_senders.h).
//
// Entries of a kind are numbered from 1 and end at the first missing level value: "<Kind>Level<n>"
// (DWORD mask), "<Kind><n>" (path, optionally quoted, optionally followed by a blank and arguments; at
// most 519 characters) and the schedule values "<Kind>Mask<n>", "<Kind>StartTime<n>", "<Kind>EndTime<n>",
// with the kinds ScriptCMD, ScriptVB, ScriptSysLog, ScriptSMTP and ScriptHTTP. Everything is read afresh
// for every alert. A compiled file lies in the home directory, named after the process id, and exists
// from its compilation to the end of its run. A batch or VBScript run is awaited at most ActionTimeout
// seconds (CV, DWORD; missing or below 1: 120) and is never stopped.
//
// Values of the alert placed into a batch file are escaped for /bin/sh (which runs it here), those in a
// VBScript file for a VBScript string: no alert text can add a command. The configured arguments are
// the administrator's own and are passed as written.
//
// Log module "kvPXAlertEngine"; activity lines as component 1 (Alert Engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/settings_schema.h"
#include "service/alerting/alert_engine_context.h"

typedef uint32_t DWORD;

inline constexpr const char* kAlertEngineKeyPath = schema::alerting::kAlertEngineKeyPath;
// Room of an entry value, counting the NUL.
constexpr size_t kAlertEngineEntrySize = schema::alerting::ScriptCMD.max + 1;
// The wait for a batch or VBScript run when ActionTimeout is missing or below 1, in seconds.
constexpr DWORD kAlertEngineDefaultTimeout = schema::alerting::ActionTimeout.defaultNumber;

// ---- the service's forms -------------------------------------------------------------------------------

// The per-alert entry the alert thread calls with the alert message file (Windows-form path). A notice
// of an automatic response (Auto-Response 1) runs nothing unless NotifyRunningActions is 2; otherwise the
// kinds run in the order batch, VBScript, SMTP, SysLog, HTTP. Returns 1, or 0 when the service's stop
// came before every entry had its turn (the entries that did not run are left for the delivery taken up
// again after the restart), when a mark of the alert file is held in memory (no entry starts then), or
// when an entry could not run now (its compiled file could not be written, its server not reached): the
// alert thread tries the alert again. An alert tried again raises no internal alert for its entries.
int DispatchAlertEngine(const char* alertFilePath);

// Runs the entries of one kind that accept the alert's mask (every entry for mask 1023). 1 when every
// matching entry ran, 0 when at least one was incomplete or failed; a failed entry does not stop the
// others.
int SendAlertViaAlertEngine(int kind, const char* alertFilePath, const schema::alerting::EngineKind& values,
                            DWORD alertLevel);

// Compiles and runs (or sends) one entry for the alert. 1 when the file was compiled and run or handed
// to its sender (also when the send then failed: that raises an internal alert), 0 when it could not be
// compiled or its process could not be started.
int RunAlertEngine(int kind, const char* alertFilePath, const char* entryText);

// The service's context: g_HomeDirectory, this process's id, g_ComputerName, g_StopEvent, the activity
// feed and NotifyInternalError.
AlertEngineContext ServiceAlertEngineContext();

// ---- shared by the service and the utility's test run ---------------------------------------------------

// SendAlertViaAlertEngine in the given context. With a stop event that is set (or while the context holds
// entries off), no further entry is started and the answer is kAlertEngineStopped; when every entry had
// its turn but some could not run now and were not reported as ended (AlertEngineContext::runAgain), the
// answer is kAlertEngineRunAgain.
constexpr int kAlertEngineStopped = -1;
constexpr int kAlertEngineRunAgain = -2;
int SendAlertViaAlertEngineIn(const AlertEngineContext& context, int kind, const char* alertFilePath,
                              const schema::alerting::EngineKind& values, DWORD alertLevel);

// RunAlertEngine in the given context.
int RunAlertEngineIn(const AlertEngineContext& context, int kind, const char* alertFilePath,
                     const char* entryText);

// Splits an entry into its path and arguments: a quoted path runs to its closing quote (quotes kept) and
// the arguments begin two characters later; otherwise the first blank ends the path; without either the
// whole entry is the path. The entry is cut in place (path and arguments point into it). Returns 1.
int SplitScriptCommand(char* entryText, char** path, char** arguments);

// The compiled file of a kind: "<home>\<pid>.bat", ".vbs" or ".tmp".
std::string AlertEngineTemporaryFile(const std::string& homeDirectory, long processId, int kind);
