// The service's forms of the Alert Engine: the shared runs with the service's own state.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/settings_schema.h"
#include "platform/ini.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/state.h"

AlertEngineContext ServiceAlertEngineContext() {
    AlertEngineContext context;
    context.traceActivity = g_Components.traceActivity;
    context.raiseInternalError = NotifyInternalError;
    context.hostName = g_ComputerName;
    context.homeDirectory = g_HomeDirectory;
    context.processId = static_cast<long>(::getpid());
    context.stopEvent = &g_StopEvent;
    return context;
}

int RunAlertEngine(int kind, const char* alertFilePath, const char* entryText) {
    return RunAlertEngineIn(ServiceAlertEngineContext(), kind, alertFilePath, entryText);
}

int SendAlertViaAlertEngine(int kind, const char* alertFilePath, const schema::alerting::EngineKind& values,
                            DWORD alertLevel) {
    return SendAlertViaAlertEngineIn(ServiceAlertEngineContext(), kind, alertFilePath, values, alertLevel);
}

int DispatchAlertEngine(const char* alertFilePath) {
    const std::string alertFile = alertFilePath != nullptr ? alertFilePath : "";
    namespace alertfile = schema::alerting::alertfile;
    if (platform::IniGetInt(alertfile::kSection, alertfile::AutoResponse.name, 0, alertFile) == 1 &&
        g_NotifyRunningActions != 2) {
        if (g_Components.traceActivity != nullptr)
            g_Components.traceActivity(kActivityAlertEngine, "s",
                                       "Auto-response triggered - no notification required");
        return 1;
    }
    DWORD alertLevel = static_cast<DWORD>(std::strtoul(
        platform::IniGetString(alertfile::kSection, alertfile::AlertLevel.name, "0", alertFile).c_str(),
        nullptr, 10));
    struct Kind {
        int code;
        const schema::alerting::EngineKind& values;
    };
    static constexpr Kind kKinds[] = {
        {kAlertEngineBatch, schema::alerting::kScriptCMD},
        {kAlertEngineVBScript, schema::alerting::kScriptVB},
        {kAlertEngineSMTP, schema::alerting::kScriptSMTP},
        {kAlertEngineSysLog, schema::alerting::kScriptSysLog},
        {kAlertEngineHTTP, schema::alerting::kScriptHTTP},
    };
    // Each entry is marked in the alert file once it ended, so a delivery taken up again after a kill runs
    // only the entries that had not ended.
    AlertEngineContext context = ServiceAlertEngineContext();
    const AlertProgress progress = ReadAlertProgress(alertFile);
    context.ranBefore = [&progress](const std::string& entry) {
        return progress.engineEntries.count(MarkedEntry(entry)) > 0;
    };
    context.ended = [&alertFile](const std::string& entry) { MarkEngineEntryDone(alertFile, entry); };
    // A command outlives a kill of the service: once started, it is not started again in this boot.
    context.launchedEntry = [&alertFile](const std::string& entry) {
        MarkEngineEntryLaunched(alertFile, entry);
    };
    // An entry whose end could not be recorded would run again after a kill: none starts while a mark is
    // held in memory or the disk has no room for one.
    context.holdOff = [&alertFile] { return MarksHeldFor(alertFile) || !RoomForMarks(alertFile); };
    // The failures of an alert tried again were raised at its first try.
    if (progress.deliveryRetry) context.raiseInternalError = nullptr;
    bool leftForLater = false;
    for (const Kind& kind : kKinds) {
        const int result =
            SendAlertViaAlertEngineIn(context, kind.code, alertFile.c_str(), kind.values, alertLevel);
        if (result == kAlertEngineStopped) return 0;
        if (result == kAlertEngineRunAgain) leftForLater = true;
    }
    return leftForLater ? 0 : 1;
}
