#include "service/alerting/alert_notify.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <deque>
#include <set>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/disk_reserve.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/contacts.h"
#include "service/alerting/delayed_mail.h"
#include "service/alerting/unsent_queue.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
// The activity feed's component of alert recording.
constexpr int kActivityAlertNotify = 12;
// Room of the time text of an alert.
constexpr size_t kAlertTimeTextSize = 30;
// Room of the SMTPDelayed value as the numbering reads it.
constexpr size_t kSMTPDelayedFlagSize = 10;

// A text as it goes into the alert file: CR and LF become blanks, so that outside text can neither end
// its line nor add keys of its own.
std::string OneLine(std::string value) {
    return platform::OneLine(std::move(value));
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

// An alert that could not be written because the data directory is full, kept until there is room.
struct PendingAlert {
    bool internal = false;
    std::string text;      // the alert file's content
    std::string path;      // the number drawn for it (empty: none yet); kept, so a retry takes no other
    bool written = false;  // the file is written, the queue line is still missing
};

// The alert store's state of this process; every member under g_AlertQueueLock.
struct AlertStore {
    bool lastKnown = false;  // lastNumber holds the number last given out
    DWORD lastNumber = 0;
    bool registryBehind = false;  // the last StoredMsgNo write failed: lastNumber is the truth
    DWORD ringSize = 0;           // the last MaxStoredMsgs read, kept for a failed read
    bool ringFullLogged = false;
    std::deque<PendingAlert> pending;
    // Numbers past the ring given out by this process whose files may still be there: each file goes once
    // it is free, so a burst leaves no files past the ring behind (the recent-errors page never shows
    // them, and every miss in the data directory would look through them).
    std::set<DWORD> pastTheRing;
    bool pendingLogged = false;
    bool droppedLogged = false;
};

AlertStore& Store() {
    static auto* store = new AlertStore;  // lives until the process ends
    return *store;
}

bool DiskFull(uint32_t error) {
    return error == platform::kErrorDiskFull;
}

// Writes the file of a number just drawn in place of the file that had that number before (deleted
// first), in one replacement, at native (its translated path as the numbering found it; translated here
// when empty): a new name is looked up once, not once per step. An alert to deliver may take room from
// the data directory's reserve when the disk is full (leaving the room the marks of the deliveries under
// way need); an internal error may not (it would use up the room that the alerts and their delivery marks
// need). False (last error set) when it could not be
// written.
bool WriteNewAlertFile(const std::string& path, std::string native, const std::string& text, bool internal) {
    if (native.empty() && !platform::ToNativePath(path, native)) return false;
    platform::DeleteFile(native);
    if (internal) return platform::ReplaceNativeFileAtomically(native, text);
    return platform::WithDiskRoom(
        native, [&] { return platform::ReplaceNativeFileAtomically(native, text); }, kRoomKeptForMarks);
}

// Appends the queue line and wakes the alert thread; false when the line could not be written. queued:
// whether the line may be there already (a number the numbering just found free under the same hold of
// g_AlertQueueLock is not, and the queue is not read again to see it).
bool QueueForDelivery(const std::string& path, const std::string& queuePath, bool queued) {
    if (!(queued && CheckFileForFile(queuePath.c_str(), path.c_str())) &&
        !AppendToUnsentQueue(path.c_str(), queuePath.c_str()))
        return false;
    g_AlertEvent.Set();
    return true;
}

// Writes the kept alerts in the order they were raised; stops at the first alert that still cannot be
// written (internal errors never hold back what comes after them). The caller holds g_AlertQueueLock.
void WritePendingLocked() {
    AlertStore& store = Store();
    if (store.pending.empty()) return;
    const std::string queuePath = UnsentQueuePath();
    for (auto it = store.pending.begin(); it != store.pending.end();) {
        PendingAlert& alert = *it;
        bool queued = true;  // whether the line may be in the queue already
        if (!alert.written) {
            std::string native;
            if (alert.path.empty()) {
                const DrawnAlertNumber drawn = DrawAlertNumber();
                alert.path = AlertFilePath(drawn.number);
                native = drawn.native;
                queued = !drawn.free;
            }
            if (!WriteNewAlertFile(alert.path, native, alert.text, alert.internal)) {
                if (alert.internal) {
                    ++it;
                    continue;
                }
                return;
            }
            alert.written = true;
        }
        if (!alert.internal && !QueueForDelivery(alert.path, queuePath, queued)) return;
        it = store.pending.erase(it);
    }
    if (store.pendingLogged && store.pending.empty()) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "NotifyError", "s",
                      "The data directory has room again. The alerts kept in memory have been written");
        store.pendingLogged = false;
        store.droppedLogged = false;
    }
}

// Whether an alert to deliver is kept in memory: a new one goes behind it, keeping their order.
bool AlertPendingLocked() {
    for (const PendingAlert& alert : Store().pending)
        if (!alert.internal) return true;
    return false;
}

// Keeps an alert that cannot be written now; false (logged) when too many are kept already.
bool KeepPending(PendingAlert alert, const char* function) {
    AlertStore& store = Store();
    if (store.pending.size() >= kMaxPendingAlerts && !alert.internal) {
        // An alert to deliver takes the place of an internal error kept.
        for (auto it = store.pending.begin(); it != store.pending.end(); ++it) {
            if (it->internal) {
                store.pending.erase(it);
                break;
            }
        }
    }
    if (store.pending.size() >= kMaxPendingAlerts) {
        if (!store.droppedLogged) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sl",
                          "The data directory is still full and no more alerts can be kept in memory. "
                          "Alerts are being lost. Alerts kept: ",
                          static_cast<long>(store.pending.size()));
            store.droppedLogged = true;
        }
        return false;
    }
    if (!store.pendingLogged) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "ss",
                      "The data directory is full. Alerts are kept in memory and will be written when there "
                      "is room again: ",
                      g_DataDirectory);
        store.pendingLogged = true;
    }
    store.pending.push_back(std::move(alert));
    // The alert thread tries the kept alerts again while there are any.
    g_AlertEvent.Set();
    return true;
}

int RecordAlert(const AlertKind& kind, int ErrorType, DWORD AlertLevel, int AlertAction, const char* title,
                const char* source, char* message, const char* info1, const char* info2, const char* info3,
                int autoResponse) {
    std::string queuePath = UnsentQueuePath();
    char timeText[kAlertTimeTextSize];
    time_t now = 0;
    FormatTimeNow(timeText, sizeof timeText, &now);

    char empty[1] = "";
    if (message == nullptr) message = empty;
    SanitiseMessageText(message);
    std::string text = message;

    AlertFileText file;
    file.Add(alertfile::Message, text);
    file.Add(alertfile::MessageSize, static_cast<long>(text.size()));
    file.Add(alertfile::ErrorType, static_cast<long>(kind.internal ? ErrorTypeInternal : ErrorType));
    if (!kind.internal) {
        file.Add(alertfile::AlertLevel, static_cast<long>(AlertLevel));
        file.Add(alertfile::AlertAction, static_cast<long>(AlertAction));
        file.Add(alertfile::AutoResponse, autoResponse != 0 ? "1" : "0");
    }
    file.Add(alertfile::UserID, g_ComputerName);
    file.Add(alertfile::Time, timeText);
    file.Add(alertfile::AppName, source ? source : "");
    file.Add(alertfile::Origin, static_cast<long>(alertfile::Origin.defaultNumber));
    file.Add(alertfile::Sent, alertfile::Sent.defaultText);
    file.Add(alertfile::RunningTime, static_cast<long>(platform::UptimeMillis() / 1000));
    file.Add(alertfile::ErrorTitle, title ? title : "");
    if (!kind.internal) {
        if (info1) file.Add(alertfile::AdditionalInfo.Format(1).c_str(), info1);
        if (info2) file.Add(alertfile::AdditionalInfo.Format(2).c_str(), info2);
        if (info3) file.Add(alertfile::AdditionalInfo.Format(3).c_str(), info3);
    }
    file.Add(alertfile::APILogged, alertfile::APILogged.defaultText);
    file.Add(alertfile::LoggedOn, alertfile::LoggedOn.defaultText);
    file.Add(alertfile::TestID, alertfile::TestID.defaultText);
    file.Add(alertfile::ErrorXStatus, static_cast<long>(alertfile::ErrorXStatus.defaultNumber));

    {
        // The number is drawn, the file written and the line queued under one hold of the lock: a number
        // is only free while its file is neither queued nor waiting for its delayed mail, and that must
        // not change between the choice and the write. Alerts kept from a full disk go first.
        platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
        WritePendingLocked();
        PendingAlert alert;
        alert.internal = kind.internal;
        alert.text = file.Text();
        if (!kind.internal && AlertPendingLocked()) {
            if (!KeepPending(std::move(alert), kind.function)) return 0;
        } else {
            const DrawnAlertNumber drawn = DrawAlertNumber();
            std::string path = AlertFilePath(drawn.number);
            // The whole file in one replacement: a reader never sees half an alert.
            if (!WriteNewAlertFile(path, drawn.native, file.Text(), kind.internal)) {
                if (!DiskFull(platform::GetLastError())) {
                    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kind.function, "ss",
                                  "Unable to write the error message to the file ", path.c_str());
                    return 0;
                }
                // The number stays the alert's until its file is written.
                alert.path = path;
                if (!KeepPending(std::move(alert), kind.function)) return 0;
            } else {
                // The title as a read of the file gives it, from the text just written.
                char storedTitle[kAlertTitleReadBackSize];
                platform::IniGetStringFromText(file.Text(), kSection, alertfile::ErrorTitle, "N/A",
                                               storedTitle, sizeof storedTitle);
                g_Components.traceActivity(kActivityAlertNotify, "ss", kind.activityText, storedTitle);
                if (!kind.internal && !QueueForDelivery(path, queuePath, !drawn.free)) {
                    alert.path = path;
                    alert.written = true;
                    KeepPending(std::move(alert), kind.function);
                }
            }
        }
    }

    CountAlertForSummary(kind.internal ? ErrorTypeInternal : ErrorType);

    if (g_EnableConsoleSupport == 1)
        g_Components.notifyConsolesOfAlert(timeText, title ? title : "", message);
    return 1;
}

// Whether alert number n may not be used now: its file is queued (or being delivered: the line goes only
// after the delivery), kept for a queue line, or waits for its delayed mail.
// native, when given, gets the file's translated path when the number is free (empty when the path could
// not be translated), so that the file is written without looking its name up again.
bool NumberBusy(DWORD n, const QueuedAlertFiles& queued, bool delayedMailOn, std::string* native = nullptr) {
    // Most numbers looked at while the ring is taken are queued: those are known without making their path
    // (a number past the largest int is written as AlertFilePath writes it, and looked up by its path).
    const bool asInt = n <= static_cast<DWORD>(INT_MAX);
    if (asInt && queued.ContainsNumbered(std::string(g_DataDirectory) + "\\ULV", n, ".err")) return true;
    const std::string path = AlertFilePath(static_cast<int>(n));
    if (!asInt && queued.Contains(path)) return true;
    for (const PendingAlert& alert : Store().pending) {
        if (alert.path == path) return true;
    }
    // Marks not yet written, and channels that wait for their retry, hold the file too.
    if (MarksHeldFor(path)) return true;
    // One reading of the file gives its marks and its flag (no marks of it are held, so its translated
    // path reads the same).
    std::string translated;
    if (!platform::ToNativePath(path, translated)) translated.clear();
    if (native != nullptr) *native = translated;
    std::string text;
    const AlertProgress progress = ReadAlertProgress(translated.empty() ? path : translated, &text);
    // The alert's own mail that failed holds the file until it went out (the delayed-mail thread or the
    // alert thread's retries send it).
    if (progress.deliveryRetry || progress.mailRetry) return true;
    // A mail flagged from outside only holds its file while the delayed-mail thread will send it; a file
    // that is not there (or is empty) has no flag.
    if (!delayedMailOn || text.empty()) return false;
    char delayed[kSMTPDelayedFlagSize] = "";
    platform::IniGetStringFromText(text, kSection, alertfile::SMTPDelayed, alertfile::SMTPDelayed.defaultText,
                                   delayed, sizeof delayed);
    return strcasecmp(delayed, "TRUE") == 0;
}

// Removes the files past the ring that are free now, except the one of the number just drawn. A number
// that the ring has grown to take in is the ring's again and is only forgotten here. The caller holds
// g_AlertQueueLock.
void RemoveFreeFilesPastTheRing(DWORD maxStored, DWORD drawn, const QueuedAlertFiles& queued,
                                bool delayedMailOn) {
    std::set<DWORD>& past = Store().pastTheRing;
    for (auto it = past.begin(); it != past.end();) {
        const DWORD n = *it;
        if (n == drawn || (n > maxStored && NumberBusy(n, queued, delayedMailOn))) {
            ++it;
            continue;
        }
        if (n > maxStored) platform::DeleteFile(AlertFilePath(static_cast<int>(n)));
        it = past.erase(it);
    }
}

}  // namespace

int NotifyError(int ErrorType, DWORD AlertLevel, int AlertAction, const char* title, const char* source,
                char* message, const char* info1, const char* info2, const char* info3, int autoResponse) {
    return RecordAlert(kAlert, ErrorType, AlertLevel, AlertAction, title, source, message, info1, info2,
                       info3, autoResponse);
}

int NotifyInternalError(const char* title, const char* source, char* message) {
    return RecordAlert(kInternal, ErrorTypeInternal, 0, 0, title, source, message, nullptr, nullptr, nullptr,
                       0);
}

int GetNextFileNo() {
    return DrawAlertNumber().number;
}

DrawnAlertNumber DrawAlertNumber() {
    constexpr const char* kFunction = "GetNextFileNo";
    DrawnAlertNumber drawn;
    // Recursive: the callers already hold it; taking it here keeps two numbers from ever being equal.
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    AlertStore& store = Store();
    DWORD maxStored = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::MaxStoredMsgs, &maxStored, nullptr) != 0) {
        maxStored = 0;
        if (store.ringSize != 0) {
            // A busy registry: the size read before still holds.
            maxStored = store.ringSize;
        } else {
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "ss",
                          "Warning: Error reading maximum stored error msg. no. from ", kCurrentVersionKey);
        }
    }
    if (maxStored == 0) {
        maxStored = kDefaultMaxStoredMsgs;
        kvPXREG_WriteDword(kCurrentVersionKey, schema::alerting::MaxStoredMsgs, maxStored);
    }
    // Alert numbers are ints: a larger ring ends at the largest of them.
    if (maxStored > schema::alerting::MaxStoredMsgs.max) maxStored = schema::alerting::MaxStoredMsgs.max;
    store.ringSize = maxStored;

    // The number given out last: the registry's, unless its last write failed (or it cannot be read);
    // then the one kept here, so the numbering never goes back over a file just written.
    DWORD stored = 0;
    const bool read =
        kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::StoredMsgNo, &stored, nullptr) == 0;
    if (store.lastKnown && (store.registryBehind || !read)) stored = store.lastNumber;
    if (!read && !store.lastKnown) stored = 0;

    const QueuedAlertFiles queued(UnsentQueuePath().c_str());
    const bool delayedMailOn = DelayedMailIntervalMinutes() != 0;
    DWORD next = 0;
    DWORD candidate = stored >= maxStored ? 1 : stored + 1;
    for (DWORD tried = 0; tried < maxStored; ++tried) {
        if (!NumberBusy(candidate, queued, delayedMailOn, &drawn.native)) {
            next = candidate;
            drawn.free = true;
            break;
        }
        candidate = candidate >= maxStored ? 1 : candidate + 1;
    }
    if (next == 0) {
        // Every file of the ring still waits for delivery: go on past the ring rather than overwrite one.
        if (!store.ringFullLogged) {
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFunction, "sls", "All ",
                          static_cast<long>(maxStored),
                          " alert files are waiting for delivery. New alerts are numbered beyond "
                          "MaxStoredMsgs until alert files are free again");
            store.ringFullLogged = true;
        }
        candidate = maxStored + 1;
        while (candidate != 0 && NumberBusy(candidate, queued, delayedMailOn, &drawn.native)) ++candidate;
        next = candidate == 0 ? 1 : candidate;
        drawn.free = candidate != 0;
    } else if (next <= maxStored) {
        store.ringFullLogged = false;
    }

    if (next > maxStored) store.pastTheRing.insert(next);
    RemoveFreeFilesPastTheRing(maxStored, next, queued, delayedMailOn);

    store.lastKnown = true;
    store.lastNumber = next;
    if (kvPXREG_WriteDword(kCurrentVersionKey, schema::alerting::StoredMsgNo, next) != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss",
                      "Error writing StoredMsgNo to the registry key ", kCurrentVersionKey);
        store.registryBehind = true;
    } else {
        store.registryBehind = false;
    }
    drawn.number = static_cast<int>(next);
    if (!drawn.free) drawn.native.clear();
    return drawn;
}

DWORD NewestAlertNumber() {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    const AlertStore& store = Store();
    DWORD stored = 0;
    const bool read =
        kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::StoredMsgNo, &stored, nullptr) == 0;
    if (store.lastKnown && (store.registryBehind || !read)) return store.lastNumber;
    return read ? stored : 0;
}

bool QueueNewestAlertLeftOut() {
    // Only the newest can be left out: numbers are drawn, files written and lines queued one alert at a
    // time under the lock, and an alert kept in memory for a full disk takes no number before it is
    // written. Internal errors drawn meanwhile are looked past.
    constexpr int kLookBack = 8;
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    const std::string queuePath = UnsentQueuePath();
    const QueuedAlertFiles queued(queuePath.c_str());
    DWORD n = NewestAlertNumber();
    for (int looked = 0; looked < kLookBack && n != 0 && n <= static_cast<DWORD>(INT_MAX); ++looked, --n) {
        const std::string path = AlertFilePath(static_cast<int>(n));
        if (queued.Contains(path) || MarksHeldFor(path)) return false;
        std::string text;
        const AlertProgress progress = ReadAlertProgress(path, &text);
        if (text.empty()) return false;
        const platform::IniSnapshot keys(platform::IniSnapshot::Content{text});
        if (keys.GetInt(kSection, alertfile::ErrorType.name, ErrorTypeInternal) == ErrorTypeInternal)
            continue;
        if (progress.started || !progress.channels.empty() || progress.deliveryRetry || progress.mailRetry)
            return false;
        if (!AppendToUnsentQueue(path.c_str(), queuePath.c_str())) return false;
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "AlertNotification", "sss", "The alert file ",
                      path.c_str(),
                      " was written but not queued when the service last ended. It is queued now");
        g_AlertEvent.Set();
        return true;
    }
    return false;
}

void WritePendingAlerts() {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    WritePendingLocked();
}

bool AlertsPending() {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    return !Store().pending.empty();
}

void ForgetAlertStoreForTesting() {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    AlertStore& store = Store();
    store = AlertStore();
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
    // The numbering asks for many of them while the ring is taken: no format string to parse.
    std::string path = g_DataDirectory;
    path += "\\ULV";
    path += std::to_string(number);
    path += ".err";
    return path;
}

std::string UnsentQueuePath() {
    return std::string(g_DataDirectory) + "\\" + "Unsent.ulv";
}

std::vector<std::string> AlertFilesInDataDirectory() {
    const std::string directory = g_DataDirectory;
    std::vector<platform::FindData> found;
    std::vector<std::string> paths;
    if (!platform::FindFiles(directory + "\\ULV*.err", found)) return paths;
    for (const platform::FindData& file : found) {
        if (!(file.attributes & platform::kFileAttributeDirectory))
            paths.push_back(directory + "\\" + file.name);
    }
    return paths;
}
