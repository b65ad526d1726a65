#include "service/alerting/alert_thread.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "service/alerting/alert_log.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/alert_records.h"
#include "service/alerting/contacts.h"
#include "service/alerting/delayed_mail.h"
#include "service/alerting/unsent_queue.h"
#include "service/core/activity.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr size_t kTitleSize = 260;
constexpr int kLogOnlyAction = 1;

constexpr const char* kMailFailure =
    "One or more errors occurred when sending e-mail notification. Please check that your SMTP server is "
    "running, the Pyxon Monitor's alert configuration and the Kolvane log file";
constexpr const char* kNetworkFailure =
    "One or more errors occurred when sending network message notification. Please check the Kolvane log "
    "file & Configuration Utility settings";

void Activity(const char* text) {
    g_Components.traceActivity(kActivityAlertNotify, "s", text);
}

// A failed delivery channel: logged and recorded as an internal error, which is never queued, so it
// cannot come round again.
void ReportDeliveryFailure(const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "TriggerAlertFromFile", "s", text);
    std::vector<char> message(text, text + std::strlen(text) + 1);
    NotifyInternalError("Alerting Error", "Alerting Error", message.data());
}

// What the head of the queue gave.
enum class QueueHead {
    kNone,   // no queue, or an empty one (deleted)
    kTaken,  // a line, still at the head of the queue until its delivery is done
};

// Delivered lines stay at the head of the queue until the queue holds no further line, until this many
// of them are delivered, or until the service stops; then they are removed with one rewrite of the queue.
constexpr size_t kRemovalBatch = 16;

// Reads one queue line (the rest of an overlong line goes with it, so its tail never counts as a line
// of its own); false at the end of the queue.
bool ReadQueueLine(FILE* queue, char (&buffer)[kAlertQueueLineSize]) {
    if (std::fgets(buffer, sizeof buffer, queue) == nullptr) return false;
    if (std::strchr(buffer, '\n') == nullptr) {
        int c;
        while ((c = std::fgetc(queue)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Reads the line after the first `skip` lines of the queue, under g_AlertQueueLock. The line stays in
// the queue while the alert is delivered, so an alert in delivery survives a kill and its number is not
// given out again. An empty queue is deleted. more, when given, tells whether another line follows it
// (from the same reading of the queue).
QueueHead PeekLine(const std::string& queuePath, size_t skip, std::string& line, bool* more = nullptr) {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    platform::UniqueFile queue(platform::OpenNative(queuePath, "rb"));
    if (!queue) return QueueHead::kNone;
    char buffer[kAlertQueueLineSize];
    for (size_t n = 0; n < skip; ++n) {
        if (!ReadQueueLine(queue.get(), buffer)) return QueueHead::kNone;
    }
    if (std::fgets(buffer, sizeof buffer, queue.get()) == nullptr) {
        queue.reset();
        if (skip == 0) platform::DeleteFile(queuePath);
        return QueueHead::kNone;
    }
    if (more != nullptr) {
        // The rest of an overlong line goes with it; what follows its line end is the next line.
        bool ended = std::strchr(buffer, '\n') != nullptr;
        int c = 0;
        while (!ended && (c = std::fgetc(queue.get())) != EOF) ended = c == '\n';
        *more = ended && std::fgetc(queue.get()) != EOF;
    }
    TruncateAtControlChar(buffer);
    line = buffer;
    return QueueHead::kTaken;
}

// Removes the first `count` lines of the queue once their alerts are done; false when the queue could
// not be rewritten (the lines stay at the head; their delivery marks keep a second pass from repeating
// anything).
bool RemoveFirstLines(const std::string& queuePath, size_t count) {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    platform::UniqueFile queue(platform::OpenNative(queuePath, "rb"));
    if (!queue) return true;
    char buffer[kAlertQueueLineSize];
    for (size_t n = 0; n < count; ++n) {
        if (!ReadQueueLine(queue.get(), buffer)) break;
    }
    return ReplaceWithRemainingFile(std::move(queue), queuePath.c_str()) == 1;
}

// A queue line names an alert file that can be read; any other line is dropped.
bool AlertFileReadable(const std::string& path) {
    if (path.empty()) return false;
    platform::UniqueFile file(platform::OpenNative(path, "rb"));
    return file != nullptr && !platform::DirectoryExists(path);
}

// During a retry pass, whether the alert database could not be connected to for an alert of the pass:
// the later alerts of the pass leave it for the next pass, so a database that is down is not asked (and
// the failure logged) once per waiting alert. Only the alert thread uses them.
bool g_InRetryPass = false;
bool g_DatabaseDownThisPass = false;

// Runs one channel unless the alert file says it was done before, and marks it done once it ended; a
// channel that failed (run gave false) is left unmarked for the retry. True when the channel is done.
template <class F>
bool Channel(const std::string& file, const AlertProgress& progress, const char* channel, F&& run) {
    if (progress.channels.count(channel)) return true;
    if (!run()) return false;
    MarkChannelDone(file, channel);
    return true;
}

// The alert files whose failed channels are tried again, and when.
struct Retries {
    std::set<std::string> files;
    uint64_t due = 0;  // uptime in ms
    bool loaded = false;
};

Retries& TheRetries() {
    static auto* retries = new Retries;  // lives until the process ends; the alert thread's own
    return *retries;
}

// After a run of the channels: a failed one puts the alert on the retry list (on disk too, so that a
// restart tries it again and its number is not given out), a finished retry takes it off.
void NoteChannelsDone(const std::string& file, bool done, bool wasWaiting) {
    Retries& retries = TheRetries();
    if (!done) {
        if (!wasWaiting) MarkDeliveryRetry(file, true);
        if (retries.files.empty()) retries.due = platform::UptimeMillis() + ChannelRetryIntervalMillis();
        retries.files.insert(file);
        return;
    }
    if (wasWaiting) MarkDeliveryRetry(file, false);
    retries.files.erase(file);
}

// Every channel but the recent-errors page and the alert log; true when all are done.
bool RunChannels(const std::string& file, const AlertProgress& progress) {
    const char* alertFilePath = file.c_str();
    char title[kTitleSize];
    platform::IniGetString(kSection, alertfile::ErrorTitle, "N/A", title, sizeof title, file);
    g_Components.traceActivity(kActivityAlertNotify, "ss", "Triggering alert ", title);
    const int action = platform::IniGetInt(kSection, alertfile::AlertAction.name, 0, file);
    // An alert file cut short (a full disk, another writer) has no level: no contact would get it.
    if (platform::IniGetString(kSection, alertfile::AlertLevel.name, "", file).empty())
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "TriggerAlertFromFile", "sss", "The Alert file ",
                      alertFilePath,
                      " has no AlertLevel (it may have been cut short). It reaches no e-mail or network "
                      "message contact");

    if (!progress.started) MarkDeliveryStarted(file);
    bool done = true;
    if (action != kLogOnlyAction && !progress.channels.count(kChannelEMail)) {
        Activity("Processing configured e-mail alerts");
        const MailOutcome outcome = SendEMailMessageOutcomeFromFile(alertFilePath, false);
        if (outcome != MailOutcome::kSent) ReportDeliveryFailure(kMailFailure);
        if (outcome == MailOutcome::kRetry) {
            // The mails that did not go out are sent by the delayed-mail thread once the server is back.
            // The flag and the channel's mark are one write, under the queue lock that thread holds.
            platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
            FlagMailForRetry(file);
        } else {
            MarkChannelDone(file, kChannelEMail);
        }
    }
    if (action != kLogOnlyAction) {
        Channel(file, progress, kChannelNetSend, [&] {
            if (SendNetworkMessageFromFile(alertFilePath) != 1) ReportDeliveryFailure(kNetworkFailure);
            return true;
        });
    }
    // A line that a delivery cut short by a kill wrote before its mark is not written twice.
    done = Channel(file, progress, kChannelDataFile,
                   [&] {
                       if (progress.started && AlertDataFileHoldsLine(alertFilePath)) return true;
                       return WriteAlertFileFromFile(alertFilePath) == 1;
                   }) &&
           done;
    done = Channel(file, progress, kChannelDatabase,
                   [&] {
                       if (g_InRetryPass && g_DatabaseDownThisPass) return false;
                       const int written = WriteToDatabaseForDelivery(alertFilePath);
                       if (written == kDatabaseNotReached && g_InRetryPass) g_DatabaseDownThisPass = true;
                       return written == 1;
                   }) &&
           done;
    if (action != kLogOnlyAction)
        // Entries that the stop kept from their turn leave the channel open: the alert stays queued.
        done =
            Channel(file, progress, kChannelAlertEngine,
                    [&] {
                        return g_Components.dispatchAlertEngine(alertFilePath) != 0 || !g_StopEvent.IsSet();
                    }) &&
            done;
    return done;
}

// progress: the marks as the delivery found them when it began. Only a delivery that began before (cut
// short by a kill, or tried again) looks for its record at the end of the alert log: a new alert whose
// record reads the same as one just written (the same check failing the same way within one second) has
// its own record.
bool RunAlertLog(const std::string& file, const AlertProgress& progress) {
    return Channel(file, progress, kChannelAlertLog, [&] {
        if (progress.started && AlertLogHoldsRecord(file.c_str())) return true;
        return AppendAlertLog(file.c_str(), 0) == 1;
    });
}

// The rebuild takes g_ErrorsTableLock itself, only to put the new table in place.
void RefreshErrorsTable() {
    if (g_EnableWebReports == 1 && g_Components.buildHTMLErrorFile) g_Components.buildHTMLErrorFile();
}

void Deliver(const std::string& alertFile, bool rebuildTable) {
    // The channels look up the alert's own keys many times; none of them changes during the delivery
    // (the marks are keys of their own, read from the file itself).
    const platform::IniReadScope alertKeys(alertFile);
    // The channels' settings are read as they stood when the delivery began (the registry's header is
    // looked at once for all of them); a change reaches the next alert.
    const platform::RegistryLookScope settings;
    const platform::HostSettingsScope hostFacts;  // the server's name and version in every channel
    const AlertProgress progress = ReadAlertProgress(alertFile);
    bool done = RunChannels(alertFile, progress);
    Activity("------------ Alert notification complete ------------");
    if (rebuildTable) RefreshErrorsTable();
    done = RunAlertLog(alertFile, progress) && done;
    NoteChannelsDone(alertFile, done, progress.deliveryRetry);
}

// The alert files of an earlier run whose failed channels still wait.
void LoadRetries() {
    Retries& retries = TheRetries();
    if (retries.loaded) return;
    retries.loaded = true;
    for (const std::string& path : AlertFilesInDataDirectory()) {
        if (ReadAlertProgress(path).deliveryRetry) retries.files.insert(path);
    }
    if (!retries.files.empty()) retries.due = platform::UptimeMillis();
}

// Tries the failed channels of the waiting alerts again once their time has come; the wait until the
// next time (kInfinite when none waits).
uint64_t RetryChannels() {
    Retries& retries = TheRetries();
    if (retries.files.empty()) return platform::kInfinite;
    const uint64_t now = platform::UptimeMillis();
    if (now < retries.due) return retries.due - now;
    const std::vector<std::string> files(retries.files.begin(), retries.files.end());
    g_InRetryPass = true;
    g_DatabaseDownThisPass = false;
    for (const std::string& file : files) {
        if (g_StopEvent.IsSet()) break;
        if (!AlertFileReadable(file)) {
            retries.files.erase(file);
            continue;
        }
        Activity("Retrying the alert channels that failed");
        const platform::IniReadScope alertKeys(file);
        const platform::RegistryLookScope settings;
        const platform::HostSettingsScope hostFacts;
        const AlertProgress progress = ReadAlertProgress(file);
        if (!progress.deliveryRetry && progress.channels.count(kChannelAlertLog)) {
            // Done, or the file was given to a new alert meanwhile.
            retries.files.erase(file);
            continue;
        }
        bool done = RunChannels(file, progress);
        done = RunAlertLog(file, progress) && done;
        NoteChannelsDone(file, done, true);
    }
    g_InRetryPass = false;
    retries.due = platform::UptimeMillis() + ChannelRetryIntervalMillis();
    return retries.files.empty() ? platform::kInfinite : ChannelRetryIntervalMillis();
}

}  // namespace

int TriggerAlertFromFile(const char* alertFilePath) {
    if (alertFilePath == nullptr) return 1;
    const std::string file = alertFilePath;
    const platform::IniReadScope alertKeys(file);
    // What an earlier, interrupted delivery of this alert already did is not done again.
    RunChannels(file, ReadAlertProgress(file));
    return 1;
}

DWORD AlertNotification(void*) {
    // Each run reads the once-read settings afresh.
    ForgetAlertLogSettings();
    ForgetAlertDatabaseSettings();
    ParkComponentThread();

    Activity("Starting Alert Notification handler");
    AppendAlertLog(nullptr, 1);
    const std::string queuePath = UnsentQueuePath();

    // The delivered lines still at the head of the queue: they are not delivered again (their marks may
    // not have reached a full disk either), only removed, together (kRemovalBatch).
    size_t delivered = 0;
    bool removalFailed = false;
    // While alerts of one batch wait behind each other the recent-errors table is rebuilt once, after
    // the last of them; true while a delivered alert is not in it yet.
    bool tableBehind = false;
    LoadRetries();
    for (;;) {
        uint64_t waitMillis = platform::kInfinite;
        WritePendingAlerts();
        const bool marksLeft = !WriteHeldMarks();
        std::string line;
        bool lineFollows = false;
        QueueHead head =
            removalFailed ? QueueHead::kNone : PeekLine(queuePath, delivered, line, &lineFollows);
        if (head == QueueHead::kTaken) {
            Activity("------------ Alert notification detected ------------");
            if (AlertFileReadable(line)) {
                const bool more = delivered + 1 < kRemovalBatch && !g_StopEvent.IsSet() && lineFollows;
                Deliver(line, !more);
                tableBehind = more;
            } else {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AlertNotification", "sss",
                              "Unable to open the Alert file ", line.c_str(),
                              ". The alert cannot be delivered and has been removed from the queue");
            }
            ++delivered;
            if (delivered < kRemovalBatch && !g_StopEvent.IsSet()) continue;
        }
        if (delivered > 0) {
            if (tableBehind) {
                RefreshErrorsTable();
                tableBehind = false;
            }
            if (RemoveFirstLines(queuePath, delivered)) {
                delivered = 0;
                removalFailed = false;
                if (!g_StopEvent.IsSet()) continue;
                kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "AlertNotification", "s",
                              "The Pyxon Monitor is being shutdown");
            } else {
                // Taking the lines again now would loop; it waits until the queue can be rewritten
                // (ReplaceWithRemainingFile logged why it could not).
                removalFailed = true;
                waitMillis = kQueueRetryMillis;
            }
        } else {
            // The queue is empty: the alerts whose channels failed get their turn.
            waitMillis = RetryChannels();
        }
        // Alerts kept in memory while the data directory is full are tried again soon.
        if ((AlertsPending() || marksLeft) && waitMillis > kPendingRetryMillis)
            waitMillis = kPendingRetryMillis;

        Activity("Waiting for notification");
        uint32_t woken = platform::WaitForAny({&g_StopEvent, &g_AlertEvent}, waitMillis);
        if (woken == platform::kWaitObject0 || woken == platform::kWaitFailed) return 0;
        if (woken == platform::kWaitObject0 + 1) g_AlertEvent.Reset();
    }
}
