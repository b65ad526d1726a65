#include "service/alerting/alert_notify.h"

#include <cstdio>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/unsent_queue.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";
constexpr const char* kSection = "Default";
// The activity feed's component of alert recording.
constexpr int kActivityAlertNotify = 12;
// Room of the time text of an alert.
constexpr size_t kAlertTimeTextSize = 30;

// A text as it goes into the alert file: CR and LF become blanks, so that outside text can neither end
// its line nor add keys of its own.
std::string OneLine(std::string value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return value;
}

// The keys of one alert file, in the order they are written.
class AlertFileText {
public:
    AlertFileText() : text_(std::string("[") + kSection + "]\r\n") {}
    void Add(const char* key, const std::string& value) {
        text_ += key;
        text_ += '=';
        text_ += OneLine(value);
        text_ += "\r\n";
    }
    void Add(const char* key, long value) { Add(key, std::to_string(value)); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// What differs between an alert and an internal error.
struct AlertKind {
    bool internal;
    const char* function;
    const char* activityText;
};

constexpr AlertKind kAlert = {false, "NotifyError", "Recording alert information for check "};
constexpr AlertKind kInternal = {true, "NotifyInternalError",
                                 "Recording internal/configuration error information for check "};

int RecordAlert(const AlertKind& kind, int ErrorType, DWORD AlertLevel, int AlertAction, const char* title,
                const char* source, char* message, const char* info1, const char* info2, const char* info3,
                int autoResponse) {
    std::string queuePath = UnsentQueuePath();
    char timeText[kAlertTimeTextSize];
    time_t now = 0;
    FormatTimeNow(timeText, sizeof timeText, &now);

    std::string path;
    {
        platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
        path = AlertFilePath(GetNextFileNo());
        platform::DeleteFile(path);
    }

    char empty[1] = "";
    if (message == nullptr) message = empty;
    SanitiseMessageText(message);
    std::string text = message;

    AlertFileText file;
    file.Add("Message", text);
    file.Add("MessageSize", static_cast<long>(text.size()));
    file.Add("ErrorType", static_cast<long>(kind.internal ? ErrorTypeInternal : ErrorType));
    if (!kind.internal) {
        file.Add("AlertLevel", static_cast<long>(AlertLevel));
        file.Add("AlertAction", static_cast<long>(AlertAction));
        file.Add("Auto-Response", autoResponse != 0 ? "1" : "0");
    }
    file.Add("UserID", g_ComputerName);
    file.Add("Time", timeText);
    file.Add("AppName", source ? source : "");
    file.Add("Origin", "50");
    file.Add("Sent", "N");
    file.Add("RunningTime", static_cast<long>(platform::UptimeMillis() / 1000));
    file.Add("ErrorTitle", title ? title : "");
    if (!kind.internal) {
        if (info1) file.Add("AdditionalInfo1", info1);
        if (info2) file.Add("AdditionalInfo2", info2);
        if (info3) file.Add("AdditionalInfo3", info3);
    }
    file.Add("APILogged", "N");
    file.Add("LoggedOn", "N/A");
    file.Add("TestID", "N/A");
    file.Add("ErrorXStatus", "5");

    // The whole file in one replacement: a reader never sees half an alert.
    if (!platform::ReplaceFileAtomically(path, file.Text())) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kind.function, "ss",
                      "Unable to write the error message to the file ", path.c_str());
        return 0;
    }

    char storedTitle[kAlertTitleReadBackSize];
    platform::IniGetString(kSection, "ErrorTitle", "N/A", storedTitle, sizeof storedTitle, path);
    g_Components.traceActivity(kActivityAlertNotify, "ss", kind.activityText, storedTitle);

    CountAlertForSummary(kind.internal ? ErrorTypeInternal : ErrorType);

    if (!kind.internal) {
        if (!CheckFileForFile(queuePath.c_str(), path.c_str())) AddToUnsentMsgFile(path.c_str(), queuePath.c_str());
        g_AlertEvent.Set();
    }

    if (g_EnableConsoleSupport == 1) g_Components.notifyConsolesOfAlert(timeText, title ? title : "", message);
    return 1;
}

}  // namespace

int NotifyError(int ErrorType, DWORD AlertLevel, int AlertAction, const char* title, const char* source,
                char* message, const char* info1, const char* info2, const char* info3, int autoResponse) {
    return RecordAlert(kAlert, ErrorType, AlertLevel, AlertAction, title, source, message, info1, info2, info3,
                       autoResponse);
}

int NotifyInternalError(const char* title, const char* source, char* message) {
    return RecordAlert(kInternal, ErrorTypeInternal, 0, 0, title, source, message, nullptr, nullptr, nullptr, 0);
}

int GetNextFileNo() {
    constexpr const char* kFunction = "GetNextFileNo";
    // Recursive: the callers already hold it; taking it here keeps two numbers from ever being equal.
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    DWORD maxStored = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, "MaxStoredMsgs", &maxStored, nullptr) != 0) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "ss",
                      "Warning: Error reading maximum stored error msg. no. from ", kCurrentVersionKey);
        maxStored = 0;
    }
    if (maxStored == 0) {
        maxStored = kDefaultMaxStoredMsgs;
        kvPXREG_WriteDword(kCurrentVersionKey, "MaxStoredMsgs", maxStored);
    }
    DWORD stored = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "StoredMsgNo", &stored, nullptr);
    DWORD next = stored + 1;
    if (next > maxStored || next == 0) next = 1;
    if (kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", next) != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss", "Error writing StoredMsgNo to the registry key ",
                      kCurrentVersionKey);
    }
    return static_cast<int>(next);
}

void SanitiseMessageText(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n' || *p == '~' || *p == '\'' || *p == '"') *p = ' ';
    }
}

void CountAlertForSummary(int ErrorType) {
    int index;
    switch (ErrorType) {
        case ErrorTypeMonitorSpecific:
        case ErrorTypeInternal:
            index = 0;
            break;
        case ErrorTypeDiskSpace:
            index = 1;
            break;
        case ErrorTypeLog:
            index = 2;
            break;
        case ErrorTypePerformance:
            index = 3;
            break;
        default:
            return;
    }
    platform::CriticalSectionGuard stateGuard(g_StateLock);
    ++g_SummaryCounters[index];
}

std::string AlertFilePath(int number) {
    char path[kPathBufferSize + 32];
    std::snprintf(path, sizeof path, "%s\\%s%d.%s", g_DataDirectory, "ULV", number, "err");
    return path;
}

std::string UnsentQueuePath() {
    return std::string(g_DataDirectory) + "\\" + "Unsent.ulv";
}
