/*
 * Runs the alert engine entries configured for one kind of action on an alert.
 * SendAlertViaAlertEngineIn walks the numbered registry entries of that kind, filters them by
 * level, schedule and the context's hooks, and hands each to RunAlertEngineIn. That function
 * splits the entry into a script path and arguments, and compiles the template into a per-process
 * temporary file by placeholder substitution. It then either passes the file to the SysLog, SMTP
 * or HTTP sender or runs it as a batch or VBScript command, waiting with a time-out that a stop
 * event can cut short. Progress goes to the context's optional callback; failures are logged and
 * some are also raised as internal alerts.
 */
#include "service/alerting/alert_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/errors.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_escape.h"
#include "service/alerting/alert_details.h"
#include "service/alerting/alert_engine_senders.h"
#include "service/alerting/contacts.h"
#include "service/alerting/placeholders.h"
#include "service/core/activity.h"

namespace {

namespace alertfile = schema::alerting::alertfile;

constexpr const char* kConfigurationErrorTitle = "Alert Engine Configuration Error";
constexpr const char* kInternalErrorSource = "Pyxon Monitor Internal Error";
constexpr const char* kMissingEntryText =
    "One or more Pyxon Monitor Alert Engine files cannot be run due to missing configuration entries. Please "
    "verify these settings using the Configuration Utility";

// The progress callback is optional; value carries a number for the events that have one, such as
// the launch error code or the wait time-out.
void Report(const AlertEngineContext& context, int kind, AlertEngineEvent event, long value = 0) {
    if (context.progress != nullptr) context.progress(context.window, kind, event, value);
}

void Log(const AlertEngineContext& context, const char* function, const std::string& text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, context.logModule.c_str(), function, "s", text.c_str());
}

// Logs the text and raises it as an internal alert (when the context raises them).
void LogAndRaise(const AlertEngineContext& context, const char* function, const std::string& text) {
    Log(context, function, text);
    if (context.raiseInternalError == nullptr) return;
    // The text is handed on as a NUL-terminated copy in a buffer of its own.
    std::vector<char> message(text.begin(), text.end());
    message.push_back('\0');
    context.raiseInternalError(kConfigurationErrorTitle, kInternalErrorSource, message.data());
}

// The path is mapped to its native form first; an unmappable path is skipped, and a failing
// unlink, e.g. for a file that is not there, is ignored.
void DeleteWindowsFile(const std::string& path) {
    std::string native;
    if (platform::ToNativePath(path, native)) ::unlink(native.c_str());
}

const char* SenderServerName(int kind) {
    return kind == kAlertEngineSysLog ? "SysLog Server"
           : kind == kAlertEngineSMTP ? "SMTP Server"
                                      : "HTTP Server";
}

// A failed read or a value below the schema's minimum falls back to kAlertEngineDefaultTimeout.
// The value is in seconds; the caller multiplies it by 1000.
DWORD ReadActionTimeout() {
    DWORD timeout = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::ActionTimeout, &timeout, nullptr) != 0 ||
        timeout < schema::alerting::ActionTimeout.min)
        timeout = kAlertEngineDefaultTimeout;
    return timeout;
}

// The command line of a batch or VBScript run: interpreter, the compiled file in double quotes, the
// arguments (a trailing blank remains without them). /bin/sh reads the batch file's name itself, so it
// gets the native name, written so that the shell takes it as one word; the VBScript host's argument is
// translated by the process layer.
std::string RunCommandLine(int kind, const std::string& temporaryFile, const char* arguments) {
    // E.g. a batch entry with arguments "-v" gives CMD /c, the escaped native file name in quotes,
    // then -v; a VBScript keeps the path as given.
    std::string file = temporaryFile;
    const char* interpreter = "CScript /nologo";
    if (kind == kAlertEngineBatch) {
        interpreter = "CMD /c";
        file =
            platform::EscapeForShell(platform::NativePath(temporaryFile), platform::ShellContext::kUnquoted);
    }
    return std::string(interpreter) + " \"" + file + "\" " + (arguments != nullptr ? arguments : "");
}

// Whether the service's stop (a manual-reset event) is set; never when the run has no stop event.
bool Stopping(const AlertEngineContext& context) {
    // A zero time-out only tests the event, and since it is manual-reset the test does not consume
    // it.
    return context.stopEvent != nullptr &&
           platform::WaitForOne(*context.stopEvent, 0) == platform::kWaitObject0;
}

}  // namespace

// Entries are numbered from 1, and the first number whose level value cannot be read ends the
// walk, so an entry after a gap is never reached. The result is 1 unless some entry failed to read
// or run, which gives 0; an entry left to run again makes kAlertEngineRunAgain win over both.
int SendAlertViaAlertEngineIn(const AlertEngineContext& context, int kind, const char* alertFilePath,
                              const schema::alerting::EngineKind& values, DWORD alertLevel) {
    int result = 1;
    bool leftForLater = false;
    for (int n = 1;; ++n) {
        DWORD entryLevel = 0;
        if (kvPXREG_ReadDword(kAlertEngineKeyPath, values.level.Format(n).c_str(), &entryLevel, nullptr) != 0)
            return leftForLater ? kAlertEngineRunAgain : result;
        // kAllAlertLevels takes every entry; otherwise the entry's level mask must share a bit
        // with alertLevel, e.g. mask 0x6 matches level 0x2 but not level 0x1.
        if (alertLevel != kAllAlertLevels && (entryLevel & alertLevel) == 0) continue;

        char entry[kAlertEngineEntrySize] = "";
        if (kvPXREG_ReadString(kAlertEngineKeyPath, values.entry.Format(n).c_str(), entry, sizeof entry,
                               nullptr) != 0 ||
            entry[0] == '\0') {
            LogAndRaise(context, "SendAlertViaAlertEngine", kMissingEntryText);
            result = 0;
            continue;
        }
        if (!IsWithinSchedule(kAlertEngineKeyPath, values.schedule, n)) continue;
        const std::string name = values.entry.Format(n);
        // ranBefore lets a retried alert skip entries that already ended on an earlier try.
        if (context.ranBefore && context.ranBefore(name)) continue;
        // Checked before each entry rather than once, so a stop or hold-off that arrives during
        // the walk leaves the remaining entries unstarted.
        if (Stopping(context) || (context.holdOff && context.holdOff())) return kAlertEngineStopped;
        bool again = false;
        // A per-entry copy, so that runAgain and launched, which point at this iteration's locals,
        // reach only this run; runAgain is wired only when the caller tracks ended entries.
        AlertEngineContext run = context;
        if (context.ended) run.runAgain = &again;
        // The lambda captures context and name by reference; both outlive the RunAlertEngineIn
        // call that may invoke it.
        if (context.launchedEntry) run.launched = [&context, &name] { context.launchedEntry(name); };
        if (!RunAlertEngineIn(run, kind, alertFilePath, entry)) {
            Log(context, "SendAlertViaAlertEngine",
                std::string("An error occurred within the Alert Engine whilst processing the file ") + entry +
                    ". One or more alerts may not have been sent");
            result = 0;
        }
        if (again) {
            // Not ended: it runs when the alert is tried again.
            leftForLater = true;
            continue;
        }
        // An entry whose run failed still counts as ended here; only one that asked to run again
        // is left out.
        if (context.ended) context.ended(name);
    }
}

// One name per process and kind, so each entry of a process reuses it. E.g. home H, process id 412
// and batch kind give "H\412.bat".
std::string AlertEngineTemporaryFile(const std::string& homeDirectory, long processId, int kind) {
    const char* extension = kind == kAlertEngineBatch      ? ".bat"
                            : kind == kAlertEngineVBScript ? ".vbs"
                                                           : ".tmp";
    return homeDirectory + "\\" + std::to_string(processId) + extension;
}

// Splits in place by writing NULs into entryText and always returns 1. A quoted path keeps both
// quotes: "\"a b\" x" gives path "\"a b\"" and arguments "x". Unquoted, the first blank splits:
// "a.bat x y" gives "a.bat" and "x y". With no separator, or a null entry, arguments point at a
// static empty text.
int SplitScriptCommand(char* entryText, char** path, char** arguments) {
    static char empty[] = "";
    *path = entryText;
    *arguments = empty;
    if (entryText == nullptr) {
        *path = empty;
        return 1;
    }
    bool quoted = false;
    for (char* p = entryText; *p != '\0'; ++p) {
        if (*p == '"') {
            if (!quoted) {
                quoted = true;
                continue;
            }
            // The closing quote ends the path; the arguments follow the separating character.
            if (p[1] == '\0') return 1;
            // p[1] is not the end, so p + 2 is at most the terminating NUL.
            *arguments = p + 2;
            p[1] = '\0';
            return 1;
        }
        if (*p == ' ' && !quoted) {
            *p = '\0';
            *arguments = p + 1;
            return 1;
        }
    }
    return 1;
}

int RunAlertEngineIn(const AlertEngineContext& context, int kind, const char* alertFilePath,
                     const char* entryText) {
    constexpr const char* kFunction = "RunAlertEngine";
    const char* alertFile = alertFilePath != nullptr ? alertFilePath : "";
    try {
        if (context.traceActivity != nullptr)
            context.traceActivity(kActivityAlertEngine, "ss", "Preparing the command ", entryText);
        Report(context, kind, AlertEngineEvent::kCompiling);

        // Copied with its NUL into a writable buffer, because SplitScriptCommand writes into the
        // text.
        std::vector<char> entry;
        const char* text = entryText != nullptr ? entryText : "";
        entry.assign(text, text + std::strlen(text) + 1);
        char* pathPart = nullptr;
        char* argumentPart = nullptr;
        SplitScriptCommand(entry.data(), &pathPart, &argumentPart);
        std::string path = pathPart;
        std::string arguments = argumentPart;

        // The error type is read from the same file and given to SubstituteParams alongside the
        // details.
        int errorType = platform::IniGetInt(alertfile::kSection, alertfile::ErrorType.name, 0, alertFile);
        AlertDetails details;
        FillAlertDetailsFromFile(alertFile, details);

        const std::string temporaryFile =
            AlertEngineTemporaryFile(context.homeDirectory, context.processId, kind);
        const ValueEscaping escaping = EscapingForScriptKind(kind);

        if (context.traceActivity != nullptr)
            context.traceActivity(kActivityAlertEngine, "s", "Compiling ...");
        // Cleared before compiling so that no file of the same name left from an earlier entry of
        // this process stays in place.
        DeleteWindowsFile(temporaryFile);
        bool outputFailed = false;
        int compiled = SubstituteParams(errorType, path.c_str(), temporaryFile.c_str(), details, escaping,
                                        &outputFailed);
        // E.g. the entry "my script.bat" splits into path "my" and arguments "script.bat"; the
        // first compile fails to read "my", and the retry compiles "my script.bat" with no
        // arguments.
        if (!compiled && !outputFailed && !arguments.empty()) {
            // An unquoted path with blanks in it: the whole entry is the path.
            path += " " + arguments;
            arguments.clear();
            DeleteWindowsFile(temporaryFile);
            compiled = SubstituteParams(errorType, path.c_str(), temporaryFile.c_str(), details, escaping,
                                        &outputFailed);
        }
        if (!compiled && outputFailed && context.runAgain != nullptr) {
            // The template is there but its compiled copy could not be written (a full disk): the entry
            // runs when the alert is tried again.
            DeleteWindowsFile(temporaryFile);
            Report(context, kind, AlertEngineEvent::kCompileFailed);
            Log(context, kFunction,
                "The Alert Engine script " + path +
                    " could not be compiled now (its compiled file could not be written). It will be run "
                    "when the alert is tried again");
            *context.runAgain = true;
            return 0;
        }
        if (!compiled) {
            // A half-written file is never left for the next run to find.
            DeleteWindowsFile(temporaryFile);
            Report(context, kind, AlertEngineEvent::kCompileFailed);
            LogAndRaise(context, kFunction, "An error occurred while processing Alert Engine script " + path);
            return 0;
        }

        // The three senders take the compiled file as their input. A sender failure is reported
        // and raised, then still falls through to deletion, kComplete and a result of 1.
        if (kind == kAlertEngineSysLog || kind == kAlertEngineSMTP || kind == kAlertEngineHTTP) {
            Report(context, kind, AlertEngineEvent::kHandingToSender);
            int sent = kind == kAlertEngineSysLog ? AlertEngine_SysLog(temporaryFile.c_str(), context)
                       : kind == kAlertEngineSMTP ? AlertEngine_SMTP(temporaryFile.c_str(), context)
                                                  : AlertEngine_HTTP(temporaryFile.c_str(), context);
            if (!sent) {
                Report(context, kind, AlertEngineEvent::kSendFailed);
                LogAndRaise(
                    context, kFunction,
                    std::string(
                        "An error occurred whilst the Alert Engine attempted to log an alert to the ") +
                        SenderServerName(kind) + " using the file " + path +
                        ". Please check the Kolvane log file & Configuration Utility settings");
            }
        } else if (kind == kAlertEngineBatch || kind == kAlertEngineVBScript) {
            if (kind == kAlertEngineBatch) {
                // /bin/sh runs the compiled batch file by its name, which needs it to be executable.
                std::string native = platform::NativePath(temporaryFile);
                // 0700 gives the owner read, write and execute; a failing chmod is not checked.
                if (!native.empty()) ::chmod(native.c_str(), 0700);
            }
            std::string commandLine = RunCommandLine(kind, temporaryFile, arguments.c_str());
            if (context.traceActivity != nullptr)
                context.traceActivity(kActivityAlertEngine, "ss", "Running command ", commandLine.c_str());
            Report(context, kind, AlertEngineEvent::kRunning);

            std::string workingDirectory =
                context.homeDirectory.empty() ? std::string() : platform::NativePath(context.homeDirectory);
            std::unique_ptr<platform::Process> process =
                platform::StartProcess(commandLine, workingDirectory, true);
            if (!process) {
                // Taken at once, so the reported code is the one the failed start left.
                long code = static_cast<long>(platform::GetLastError());
                LogAndRaise(context, kFunction,
                            "Unable to launch the command or script " + commandLine +
                                ". The return code was " + std::to_string(code));
                DeleteWindowsFile(temporaryFile);
                Report(context, kind, AlertEngineEvent::kLaunchFailed, code);
                return 0;
            }
            // Tells the caller that the command is running; SendAlertViaAlertEngineIn turns this
            // into a per-entry launchedEntry call.
            if (context.launched) context.launched();
            DWORD timeout = ReadActionTimeout();
            if (context.traceActivity != nullptr)
                context.traceActivity(kActivityAlertEngine, "sls",
                                      "Waiting for command to complete - timeout is ",
                                      static_cast<long>(timeout), "secs. ...");
            Report(context, kind, AlertEngineEvent::kWaiting, static_cast<long>(timeout));
            // Seconds to milliseconds in 64 bits, so a large DWORD cannot overflow; e.g. 30
            // becomes 30000.
            const uint64_t timeoutMs = static_cast<uint64_t>(timeout) * 1000;
            // With a stop event the wait ends at the stop or the process's end, whichever comes
            // first. Its result is not used, since both are tested again below.
            if (context.stopEvent != nullptr)
                platform::WaitForAny({context.stopEvent, process.get()}, timeoutMs);
            else
                process->Wait(timeoutMs);
            // Only a stop that left the process running counts; a process that ended by then takes
            // the normal path and its file is deleted.
            const bool cutByStop = Stopping(context) && !process->Ended();
            // Dropping the handle never ends the process: one still running is reaped when it ends.
            process.reset();
            // A command whose wait the stop cut short runs on, and it may not have read its compiled file
            // yet: the file stays for it (no later entry of this process is started to replace it).
            if (cutByStop) {
                Report(context, kind, AlertEngineEvent::kComplete);
                return 1;
            }
        }
        DeleteWindowsFile(temporaryFile);
        Report(context, kind, AlertEngineEvent::kComplete);
        return 1;
    } catch (const std::bad_alloc&) {
        Log(context, kFunction, "Insufficient memory available to run Alert Engine");
        Report(context, kind, AlertEngineEvent::kNoMemory);
        return 0;
    }
}
