/*
 * Carries out the automatic response to a failed check. RunSpecifiedActions takes one of three
 * paths: a host restart when rebootFlag is 1, a service restart for kActionRestartService, or
 * running the configured command. Each failure is reported as an alert through NotifyError. A
 * successful service restart or command hands back a heap notice through the notice out-parameter.
 * The restart path has two guards: g_RebootInProgress lets only one check go on, and the
 * LastRebootedFor registry value refuses a second restart for the same check title until
 * ClearLastRebootedFor empties it.
 */
#include "service/alerting/automatic_actions.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host_restart.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/text.h"
#include "service/alerting/alert_details.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/placeholders.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXShared";
constexpr const char* kFunction = "RunSpecifiedActions";
constexpr int kActivityAlertNotify = 12;
// Room for LastRebootedFor as it is read back, counting the NUL.
constexpr DWORD kRebootedForSize = schema::alerting::LastRebootedFor.max + 1;

constexpr const char* kInsufficientMemory =
    "Insufficient memory available to generate the display/alert message";

std::string Text(const char* text) {
    return text ? text : "";
}

using platform::StrPrintf;

// NotifyError cleans its message in place, so it gets a writable copy.
int Alert(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* alertTitle, const char* checkTitle,
          const std::string& text, const char* info2) {
    std::vector<char> message(text.begin(), text.end());
    message.push_back('\0');
    // The check title is passed both as the check title and as the source. Callers in this file
    // ignore the returned value.
    return NotifyError(ErrorType, AlertLevel, ActionToTake, alertTitle, checkTitle, message.data(),
                       checkTitle, info2, nullptr, 0);
}

// The notice of a response, in a heap buffer of the given size; null (logged) when there is no memory.
ResponseNotice MakeNotice(const std::string& text, size_t size) {
    // With nothrow new, a failed allocation gives a null pointer instead of an exception, so the
    // caller receives a null notice.
    ResponseNotice notice(new (std::nothrow) char[size]);
    if (!notice) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "s", kInsufficientMemory);
        return nullptr;
    }
    // snprintf cuts a longer text to size - 1 characters plus the NUL.
    std::snprintf(notice.get(), size, "%s", text.c_str());
    return notice;
}

std::string ReadLastRebootedFor() {
    // The buffer starts empty, so the result is "" unless the read fills it.
    char value[kRebootedForSize] = "";
    kvPXREG_ReadString(kCurrentVersionKey, schema::alerting::LastRebootedFor, value, sizeof value, nullptr);
    return value;
}

// The directory commands run in: the home directory, or the service program's own when that is empty.
std::string CommandDirectory() {
    if (g_HomeDirectory[0] != '\0') return platform::NativePath(g_HomeDirectory);
    char self[4096];
    // readlink does not NUL-terminate, so the path is built from the returned length n. One byte
    // is held back from the buffer.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // Example: "/opt/svc/bin/agent" gives "/opt/svc/bin". A program directly under the root, such
    // as "/agent", has its slash at 0 and gives "/".
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

int RebootForCheck(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* title) {
    // One exchange both tests and sets the flag: of two checks asking at once, exactly one goes on.
    if (g_RebootInProgress.exchange(1) != 0) return kResponseFinished;
    g_Components.traceActivity(kActivityAlertNotify, "ss", "Checking for repeat reboot for check ", title);

    // The same title as the last restart means the earlier restart did not clear the failure. The
    // flag is released so that other checks can still restart, and an alert is sent instead.
    if (IsRepeatReboot(title)) {
        g_Components.traceActivity(kActivityAlertNotify, "s",
                                   "Repeat reboot detected - the server will not be restarted");
        g_RebootInProgress = 0;
        Alert(ErrorType, AlertLevel, ActionToTake, "Server is Rebooting", title,
              StrPrintf(
                  "Warning: The Kolvane/Pyxon Monitor was due to restart the local server in response to the "
                  "test %s which failed. However, because a previous reboot did not resolve the problem, the "
                  "action was cancelled. Further investigation is now required ...",
                  title),
              nullptr);
        return kResponseFinished;
    }

    // The previous value is kept so that a failed restart can put it back.
    std::string previous = ReadLastRebootedFor();
    // Written before the restart, so that after the host comes back the same failing check is
    // found by IsRepeatReboot.
    SetLastRebootedFor(title);
    g_Components.traceActivity(kActivityAlertNotify, "ss",
                               "The server will be restarted in response to the check ", title);
    kvPXLog_WriteEvent(
        KVPXLOG_WARNING, kModule, kFunction, "ss",
        "The Pyxon Monitor is restarting the Windows installation in response to the check: ", title);
    const std::string stars(79, '*');
    const std::string blanks(79, ' ');
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s", stars.c_str());
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s", blanks.c_str());
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s",
                  "            The Pyxon Monitor is restarting the Windows installation           ");
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "sss",
                  "            in response to the check >>> ", title, " <<<");
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s", blanks.c_str());
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s", stars.c_str());
    Alert(ErrorType, AlertLevel, ActionToTake, "Server is Rebooting", title,
          StrPrintf(
              "Warning: The Kolvane/Pyxon Monitor is restarting the local server. This is in response to the "
              "test %s which failed...",
              title),
          nullptr);
    platform::Sleep(kRebootDelayMs);

    if (!RestartWindows()) {
        // Nothing restarted: later failures must be able to try again, and this check did not restart
        // Windows, so the guard goes back to what it was.
        uint32_t code = platform::GetLastError();
        kvPXREG_WriteString(kCurrentVersionKey, schema::alerting::LastRebootedFor, previous.c_str());
        g_RebootInProgress = 0;
        Alert(
            ErrorType, AlertLevel, ActionToTake, "Server Restart", title,
            StrPrintf(
                "The Kolvane/Pyxon Monitor was unable to restart the local server in response to the failure "
                "of check %s. The return code was %d",
                title, static_cast<int>(code)),
            std::to_string(static_cast<int>(code)).c_str());
    }
    // After a successful RestartWindows, g_RebootInProgress stays 1, so any later request in this
    // process returns at the exchange.
    return kResponseFinished;
}

int RestartServiceForCheck(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* title,
                           const std::string& service, ResponseNotice* notice) {
    g_Components.traceActivity(kActivityAlertNotify, "sss", "The service ", service.c_str(),
                               " is being restarted");
    // The configured command text is used as the service name. The notice is built only on
    // success, and it is dropped when the caller passed no notice pointer.
    if (RestartServiceFromName(service.c_str())) {
        ResponseNotice made = MakeNotice(
            "The Kolvane/Pyxon Monitor automatically initiated a service restart", kResponseNoticeSize);
        if (notice) *notice = std::move(made);
        return kResponseCarriedOut;
    }
    int code = static_cast<int>(platform::GetLastError());
    Alert(
        ErrorType, AlertLevel, ActionToTake, "Service Restart", title,
        StrPrintf(
            "The Kolvane/Pyxon Monitor was unable to restart the service in response to the failure of check "
            "%s. The return code was %d",
            title, code),
        StrPrintf("%d", code).c_str());
    return kResponseFinished;
}

// True when the command starts with the interpreter it would be wrapped in ("CMD /c", "CMD /k", "CMD.exe
// /c", "CScript"), letter case ignored.
bool NamesItsInterpreter(const std::string& command, bool vbscript) {
    // Leading spaces and tabs are skipped. Only the next 16 characters, lowercased, are tested.
    // Example: "  CMD.EXE /C dir" becomes "cmd.exe /c dir" and matches. The CScript forms need a
    // following space, so "cscriptx" does not match.
    const size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    const std::string head = platform::Lower(command.substr(start, 16));
    auto startsWith = [&](const char* word) { return head.rfind(word, 0) == 0; };
    if (vbscript) return startsWith("cscript ") || startsWith("cscript.exe ");
    return startsWith("cmd /c") || startsWith("cmd /k") || startsWith("cmd.exe /c") ||
           startsWith("cmd.exe /k");
}

int RunCommandForCheck(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* title,
                       const char* failureText, const std::string& command, const char* info1,
                       const char* info2, const char* info3, ResponseNotice* notice) {
    AlertDetails details;
    details.message = Text(failureText);
    details.title = title;
    details.source = title;
    details.info1 = Text(info1);
    details.info2 = Text(info2);
    details.info3 = Text(info3);
    // The same stamp fills both timeLogged and timeNow.
    details.levelNumber = AlertLevelFromMask(AlertLevel);
    details.timeLogged = FormatTimeNow();
    details.timeNow = details.timeLogged;
    details.osName = AlertOsName();
    details.servicePack = AlertServicePack();

    // Inserted values must stay data inside the quoted command. "CMD /c" runs /bin/sh, whose quoting the
    // shell mode follows; the VBScript host gets the text as one argument, which only a double quote of a
    // value could end.
    bool vbscript = ActionToTake == kActionRunVBScript;
    ValueEscaping escaping = ValueEscaping::kShellCommand;
    if (vbscript) {
        escaping = ValueEscaping::kNone;
        for (std::string* value :
             {&details.message, &details.title, &details.source, &details.info1, &details.info2,
              &details.info3, &details.timeLogged, &details.timeNow, &details.osName, &details.servicePack}) {
            // Every double quote is removed from each value. Example: say "hi" becomes say hi.
            std::erase(*value, '"');
        }
    }
    std::string substituted;
    // A failed substitution is logged as a memory shortage, and the command is not run.
    if (!SubstituteParamsForString_Dynamic(ErrorType, command.c_str(), substituted, details, escaping)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "s", kInsufficientMemory);
        return kResponseFinished;
    }
    // A command that names its interpreter already is run as it stands: wrapped again, the interpreter's
    // name would reach the shell as a program of its own.
    std::string commandLine = NamesItsInterpreter(substituted, vbscript)
                                  ? substituted
                                  : std::string(vbscript ? "CScript" : "CMD /c") + " \"" + substituted + "\"";
    g_Components.traceActivity(kActivityAlertNotify, "ss", "Running the command ", commandLine.c_str());

    std::unique_ptr<platform::Process> process =
        platform::StartProcess(commandLine, CommandDirectory(), g_ConsoleMode != 1);
    // A failed start is reported with the platform error code, in the message and as info2.
    if (!process) {
        int code = static_cast<int>(platform::GetLastError());
        Alert(ErrorType, AlertLevel, ActionToTake, "Monitor/Configuration Error", title,
              StrPrintf(
                  "Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic "
                  "action for "
                  "the check %s because the command or script %s could not be run. The return code was %d",
                  title, command.c_str(), code),
              StrPrintf("%ld", static_cast<long>(code)).c_str());
        return kResponseFinished;
    }

    DWORD timeout = 0;
    // A failed read, or a value below the schema minimum, is replaced by kDefaultActionTimeout.
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::ActionTimeout, &timeout, nullptr) != 0 ||
        timeout < schema::alerting::ActionTimeout.min)
        timeout = kDefaultActionTimeout;
    g_Components.traceActivity(kActivityAlertNotify, "sls",
                               "Waiting for command to complete. Timeout will be after ",
                               static_cast<long>(timeout), " seconds");
    // The timeout is in seconds. It is widened to 64 bits before multiplying by 1000, so 4,294,968
    // seconds does not wrap. Index 0 of the wait is the stop event and index 1 is the process.
    uint32_t waited =
        platform::WaitForAny({&g_StopEvent, process.get()}, static_cast<uint64_t>(timeout) * 1000);
    // The exit code is read only when the process itself ended the wait. In every other case it is
    // 0.
    const uint32_t exitCode = waited == platform::kWaitObject0 + 1 ? process->ExitCode() : 0;
    // Dropping the handle never ends the command: one that is still running is reaped when it ends.
    process.reset();

    // A stop of the service ends the response with no alert.
    if (waited == platform::kWaitObject0) return kResponseFinished;
    // The interpreter started, but the command it was given could not be found or run (the shell's 127
    // and 126): a failed start, not an initiated command.
    if (waited == platform::kWaitObject0 + 1 && (exitCode == 126 || exitCode == 127)) {
        Alert(ErrorType, AlertLevel, ActionToTake, "Monitor/Configuration Error", title,
              StrPrintf(
                  "Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic "
                  "action for "
                  "the check %s because the command or script %s could not be run. The return code was %d",
                  title, command.c_str(), int(exitCode)),
              StrPrintf("%ld", static_cast<long>(exitCode)).c_str());
        return kResponseFinished;
    }
    // Any other wait result, a timeout or a failed wait, is reported as a timeout. The command is
    // left running.
    if (waited != platform::kWaitObject0 + 1) {
        Alert(ErrorType, AlertLevel, ActionToTake, "Monitor/Configuration Error", title,
              StrPrintf("Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic "
                        "action for "
                        "the check %s because the command %s timed out",
                        title, command.c_str()),
              "Timed Out");
        return kResponseFinished;
    }
    // The room grows with the length of the command, so a long command name takes the notice's
    // extra room instead of the fixed part's.
    ResponseNotice made = MakeNotice(
        StrPrintf("The Kolvane/Pyxon Monitor automatically initiated the command %s in response to the error",
                  command.c_str()),
        command.size() + kResponseNoticeSize);
    if (notice) *notice = std::move(made);
    return kResponseCarriedOut;
}

}  // namespace

int RunSpecifiedActions(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* title,
                        const char* failureText, int rebootFlag, const char* command, const char* info1,
                        const char* info2, const char* info3, ResponseNotice* notice) {
    // The notice is cleared first, so it stays null unless a restart or command succeeds.
    if (notice) notice->reset();
    const char* checkTitle = title ? title : "";
    std::string configured = Text(command);
    // The restart flag comes before ActionToTake. The service path runs before the empty-command
    // test, and an empty command on any other action returns kResponseNone with nothing done.
    if (rebootFlag == 1) return RebootForCheck(ErrorType, AlertLevel, ActionToTake, checkTitle);
    if (ActionToTake == kActionRestartService)
        return RestartServiceForCheck(ErrorType, AlertLevel, ActionToTake, checkTitle, configured, notice);
    if (configured.empty()) return kResponseNone;
    return RunCommandForCheck(ErrorType, AlertLevel, ActionToTake, checkTitle, failureText, configured, info1,
                              info2, info3, notice);
}

void ClearLastRebootedFor(const char* title) {
    // Clears the guard only when the stored title matches this one, so another check's recovery
    // leaves it in place.
    if (IsRepeatReboot(title)) kvPXREG_WriteString(kCurrentVersionKey, schema::alerting::LastRebootedFor, "");
}

int IsRepeatReboot(const char* title) {
    // The comparison ignores letter case. A null title compares as "".
    return strcasecmp(ReadLastRebootedFor().c_str(), title ? title : "") == 0 ? 1 : 0;
}

void SetLastRebootedFor(const char* title) {
    kvPXREG_WriteString(kCurrentVersionKey, schema::alerting::LastRebootedFor, title ? title : "");
}

int RestartWindows() {
    constexpr const char* kRestartFunction = "RestartWindows";
    // After logging, the error code is put back with SetLastError, so the caller's GetLastError
    // still sees it. Every failure returns 0.
    auto fail = [kRestartFunction](const char* text) {
        uint32_t code = platform::GetLastError();
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kRestartFunction, "sl", text, static_cast<long>(code));
        platform::SetLastError(code);
        return 0;
    };
    if (!platform::OpenShutdownToken())
        return fail(
            "Unable to restart the Windows installation due to the following error retrieving the process "
            "token: ");
    platform::EnableTokenPrivilege(platform::kShutdownPrivilegeName);
    // Whether the privilege was enabled is judged from the last error being 0, not from a return
    // value.
    if (platform::GetLastError() != 0)
        return fail(
            "Unable to restart the Windows installation due to the following error adjusting the process "
            "token: ");
    // Asks for a forced restart of the host.
    if (!platform::RestartHost(platform::kRestartReboot | platform::kRestartForce))
        return fail(
            "Unable to restart the Windows installation due to the following error performing the "
            "restart: ");
    return 1;
}

int RestartServiceFromName(const char* serviceName) {
    // When OpenSCManager fails, 0 is returned with the last error as that call left it.
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerEnumerateService);
    if (manager == nullptr) return 0;
    platform::ScHandle service =
        platform::OpenService(manager, serviceName ? serviceName : "", platform::kServiceAllAccess);
    if (service == nullptr) {
        uint32_t code = platform::GetLastError();
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "RestartServiceFromName", "ss",
                      "Unable to open the service ", serviceName ? serviceName : "");
        platform::CloseServiceHandle(manager);
        platform::SetLastError(code);
        return 0;
    }
    bool started = platform::StartService(service);
    // The code is read before the handles are closed and set again afterwards: 0 on success, the
    // StartService error on failure, so callers can read it with GetLastError.
    uint32_t code = platform::GetLastError();
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    platform::SetLastError(started ? 0 : code);
    return started ? 1 : 0;
}
