#include "service/alerting/alert_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/disk_reserve.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/paths.h"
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
// raise: an internal alert as well (not for an alert tried again: its first try raised it).
void ReportDeliveryFailure(const char* text, bool raise = true) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "TriggerAlertFromFile", "s", text);
    if (!raise) return;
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

// Removes the first lines of the queue, at most `count`, once their alerts are done; a line whose alert
// file has marks held in memory stays, with the lines after it (a kill would leave its alert neither
// queued nor marked for its retry). The number of lines removed; false when the queue could not be
// rewritten (the lines stay at the head; their delivery marks keep a second pass from repeating
// anything).
bool RemoveFirstLines(const std::string& queuePath, size_t count, size_t& removed) {
    removed = 0;
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    platform::UniqueFile queue(platform::OpenNative(queuePath, "rb"));
    if (!queue) {
        removed = count;
        return true;
    }
    char buffer[kAlertQueueLineSize];
    long after = 0;
    for (size_t n = 0; n < count; ++n) {
        if (!ReadQueueLine(queue.get(), buffer)) {
            removed = count;
            break;
        }
        TruncateAtControlChar(buffer);
        if (MarksHeldFor(buffer)) break;
        after = std::ftell(queue.get());
        ++removed;
    }
    if (removed == 0) return true;
    if (after > 0 && std::fseek(queue.get(), after, SEEK_SET) != 0) return false;
    if (ReplaceWithRemainingFile(std::move(queue), queuePath.c_str()) == 1) return true;
    removed = 0;
    return false;
}

// A queue line names an alert file that can be read; any other line is dropped.
bool AlertFileReadable(const std::string& path) {
    if (path.empty()) return false;
    platform::UniqueFile file(platform::OpenNative(path, "rb"));
    return file != nullptr && !platform::DirectoryExists(path);
}

// Whether the alert database failed since the last retry pass began: the alerts delivered meanwhile
// (and the rest of a retry pass) leave it for the next pass, so a database that is down or locked is not
// asked (each time waiting out its time-outs, and the failure logged) once per alert, and holds up no
// other channel. Only the alert thread uses it.
bool g_DatabaseResting = false;

// Runs one channel unless the alert file says it was done before, and marks it done once it ended; a
// channel that failed (run gave false) is left unmarked for the retry. True when the channel is done.
template <class F>
bool Channel(const std::string& file, const AlertProgress& progress, const char* channel, F&& run) {
    if (progress.channels.count(channel)) return true;
    // A channel whose mark could not reach the disk would run again after a kill: none runs while a mark
    // of the file is held in memory, or while the disk has no room for one (a full disk); the alert waits
    // for its retry.
    if (MarksHeldFor(file) || !RoomForMarks(file)) return false;
    if (!run()) return false;
    MarkChannelDone(file, channel);
    return true;
}

// The alert files whose failed channels are tried again, those whose mail this thread flagged for its
// retry (sent here while no delayed-mail thread runs), and when.
struct Retries {
    std::set<std::string> files;
    std::set<std::string> mail;
    uint64_t due = 0;  // uptime in ms
    bool loaded = false;
    bool empty() const { return files.empty() && mail.empty(); }
};

Retries& TheRetries() {
    static auto* retries = new Retries;  // lives until the process ends; the alert thread's own
    return *retries;
}

// A mail flagged for its retry: the retry list keeps the file while no delayed-mail thread takes it.
void NoteMailFlagged(const std::string& file) {
    Retries& retries = TheRetries();
    if (retries.empty()) retries.due = platform::UptimeMillis() + ChannelRetryIntervalMillis();
    retries.mail.insert(file);
}

// After a run of the channels: a failed one puts the alert on the retry list (on disk too, so that a
// restart tries it again and its number is not given out), a finished retry takes it off.
void NoteChannelsDone(const std::string& file, bool done, bool wasWaiting) {
    Retries& retries = TheRetries();
    if (!done) {
        if (!wasWaiting) MarkDeliveryRetry(file, true);
        if (retries.empty()) retries.due = platform::UptimeMillis() + ChannelRetryIntervalMillis();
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

    // The data file and the alert log look for a line of an earlier try only when this mark is on disk.
    if (!progress.started) MarkDeliveryStarted(file);
    bool done = true;
    if (action != kLogOnlyAction && !progress.channels.count(kChannelEMail) &&
        (MarksHeldFor(file) || !RoomForMarks(file))) {
        done = false;
    } else if (action != kLogOnlyAction && !progress.channels.count(kChannelEMail)) {
        Activity("Processing configured e-mail alerts");
        std::vector<std::string> failed;
        const MailOutcome outcome = SendEMailMessageOutcomeFromFile(alertFilePath, false, &failed);
        if (outcome != MailOutcome::kSent) ReportDeliveryFailure(kMailFailure);
        if (outcome == MailOutcome::kRetry) {
            // The mails that did not go out are sent again once the server is back: by the delayed-mail
            // thread, or by this thread's retries while that one does not run. The flag and the channel's
            // mark are one write, with the addresses that failed: those are owed the mail even when
            // their contact is out of schedule at the retry.
            FlagMailForRetry(file, failed);
            NoteMailFlagged(file);
        } else {
            MarkChannelDone(file, kChannelEMail);
        }
    }
    if (action != kLogOnlyAction) {
        // A name the messenger refuses for good is logged and done; a message that could not be handed
        // over now (a full disk) is tried again, to the names that did not get it.
        done = Channel(file, progress, kChannelNetSend,
                       [&] {
                           const NetSendOutcome outcome = SendNetworkMessageOutcomeFromFile(alertFilePath);
                           if (outcome != NetSendOutcome::kSent)
                               ReportDeliveryFailure(kNetworkFailure, !progress.deliveryRetry);
                           return outcome != NetSendOutcome::kRetry;
                       }) &&
               done;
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
                       if (g_DatabaseResting) return false;
                       const int written = WriteToDatabaseForDelivery(alertFilePath);
                       if (written != 1) g_DatabaseResting = true;
                       return written == 1;
                   }) &&
           done;
    if (action != kLogOnlyAction)
        // Entries that the stop kept from their turn, or that could not run now (their file could not be
        // written, their server not reached), leave the channel open: the alert waits for its retry.
        done = Channel(file, progress, kChannelAlertEngine,
                       [&] { return g_Components.dispatchAlertEngine(alertFilePath) == 1; }) &&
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

// The rebuild takes g_ErrorsTableLock itself, only to put the new table in place. False when the table
// could not be written (it is rebuilt again later).
bool RefreshErrorsTable() {
    if (g_EnableWebReports == 1 && g_Components.buildHTMLErrorFile)
        return g_Components.buildHTMLErrorFile() == 1;
    return true;
}

// ---- a full disk --------------------------------------------------------------------------------------

// The room kept in the data directory for the alert files, the queue and the delivery marks when the
// disk is full (platform/disk_reserve.h).
constexpr const char* kReserveFileName = "DiskReserve.dat";
constexpr uint64_t kReserveBytes = 256 * 1024;
// How much the free space of a volume that was full must grow before the failed writes are tried again.
constexpr uint64_t kRoomAgainBytes = 64 * 1024;
// How often a reserve that is not whole is looked at.
constexpr uint64_t kReserveCheckMillis = 10 * 1000;

// Keeps the reserve whole while the disk has room, and says when it is used and when it is whole again.
void KeepReserve() {
    static bool whole = true;  // the alert thread's own
    std::string directory;
    if (!platform::ToNativePath(g_DataDirectory, directory)) return;
    const bool nowWhole = platform::KeepDiskReserve(directory + "/" + kReserveFileName, kReserveBytes);
    if (nowWhole == whole) return;
    whole = nowWhole;
    if (!whole)
        kvPXLog_Write(
            KVPXLOG_WARNING, 0, 0, kModule, "AlertNotification", "sssls", "The disk of the data directory ",
            g_DataDirectory, " is full (", static_cast<long>(platform::DiskReserveHeld() / 1024),
            " KB of the room kept for alerts are left). Alerts and their delivery records use the room "
            "kept for them");
    else
        kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "AlertNotification", "sss",
                      "The disk of the data directory ", g_DataDirectory, " has room again");
}

// The volumes the channels write to, watched after a write found one of them full: once one of them has
// room again the failed channels are tried at once rather than at their interval.
struct RoomWatch {
    bool armed = false;
    // A directory (native) and the room of its volume then, the reserve counted in (what it gives back
    // is no new room).
    std::vector<std::pair<std::string, uint64_t>> free;
};

RoomWatch& TheRoomWatch() {
    static auto* watch = new RoomWatch;  // the alert thread's own
    return *watch;
}

std::vector<std::string> WatchedDirectories() {
    std::vector<std::string> directories = {g_DataDirectory, g_HTMLTargetDirectory, g_HomeDirectory,
                                            platform::HostRoot()};
    char dataFile[kPathBufferSize] = "";
    if (kvPXREG_ReadString(kAlertLoggingKeyPath, schema::alerting::AlertDataFile, dataFile, sizeof dataFile,
                           nullptr) == 0 &&
        dataFile[0] != '\0') {
        std::string path = dataFile;
        const size_t cut = path.find_last_of("\\/");
        if (cut != std::string::npos) directories.push_back(path.substr(0, cut == 0 ? 1 : cut));
    }
    return directories;
}

void ArmRoomWatch() {
    RoomWatch& watch = TheRoomWatch();
    watch.armed = true;
    watch.free.clear();
    for (const std::string& directory : WatchedDirectories()) {
        std::string native;
        if (platform::ToNativePath(directory, native))
            watch.free.emplace_back(native, platform::DiskRoomFor(native));
    }
}

// Whether a watched volume has room again (the watch ends then).
bool RoomAgain() {
    RoomWatch& watch = TheRoomWatch();
    if (!watch.armed) return false;
    for (const auto& [directory, before] : watch.free) {
        if (platform::DiskRoomFor(directory) >= before + kRoomAgainBytes) {
            watch.armed = false;
            return true;
        }
    }
    return false;
}

// RoomForMarks for the data directory, and said when the deliveries wait for room and when they go on.
bool RoomForMarksNow(const std::string& queuePath) {
    static bool room = true;  // the alert thread's own
    const bool now = RoomForMarks(queuePath);
    if (now == room) return now;
    room = now;
    if (!room)
        kvPXLog_Write(
            KVPXLOG_WARNING, 0, 0, kModule, "AlertNotification", "sss", "The disk of the data directory ",
            g_DataDirectory,
            " has no room left for the delivery records of alerts. Deliveries wait until it has room");
    else
        kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "AlertNotification", "sss",
                      "The disk of the data directory ", g_DataDirectory,
                      " has room for the delivery records of alerts again. Deliveries go on");
    return now;
}

// rebuildTable: the table is rebuilt after the alert; tableFailed is set when that failed.
void Deliver(const std::string& alertFile, bool rebuildTable, bool& tableFailed) {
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
    if (rebuildTable && !RefreshErrorsTable()) tableFailed = true;
    done = RunAlertLog(alertFile, progress) && done;
    NoteChannelsDone(alertFile, done, progress.deliveryRetry);
}

// The alert files of an earlier run whose failed channels still wait.
void LoadRetries() {
    Retries& retries = TheRetries();
    if (retries.loaded) return;
    retries.loaded = true;
    for (const std::string& path : AlertFilesInDataDirectory()) {
        const AlertProgress progress = ReadAlertProgress(path);
        if (progress.deliveryRetry) retries.files.insert(path);
        if (progress.mailRetry) retries.mail.insert(path);
    }
    if (!retries.empty()) retries.due = platform::UptimeMillis();
}

// The mails this thread flagged, while no delayed-mail thread takes them; a file leaves the list once its
// flag is gone (or the delayed-mail thread runs).
void RetryFlaggedMail() {
    Retries& retries = TheRetries();
    const std::vector<std::string> files(retries.mail.begin(), retries.mail.end());
    for (const std::string& file : files) {
        if (g_StopEvent.IsSet()) return;
        if (!DelayedMailThreadRunning() && AlertFileReadable(file) && ReadAlertProgress(file).mailRetry) {
            Activity("Retrying the alert channels that failed");
            SendFlaggedMail(file);
            if (ReadAlertProgress(file).mailRetry) continue;
        }
        retries.mail.erase(file);
    }
}

// Tries the failed channels of the waiting alerts again once their time has come (now, when roomAgain:
// a full disk has room again); the wait until the next time (kInfinite when none waits).
uint64_t RetryChannels(bool roomAgain) {
    Retries& retries = TheRetries();
    if (retries.empty()) return platform::kInfinite;
    const uint64_t now = platform::UptimeMillis();
    if (now < retries.due && !roomAgain) return retries.due - now;
    RetryFlaggedMail();
    const std::vector<std::string> files(retries.files.begin(), retries.files.end());
    g_DatabaseResting = false;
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
    retries.due = platform::UptimeMillis() + ChannelRetryIntervalMillis();
    return retries.empty() ? platform::kInfinite : ChannelRetryIntervalMillis();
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
    KeepReserve();
    AppendAlertLog(nullptr, 1);
    const std::string queuePath = UnsentQueuePath();

    // The delivered lines still at the head of the queue: they are not delivered again (their marks may
    // not have reached a full disk either), only removed, together (kRemovalBatch).
    size_t delivered = 0;
    bool removalFailed = false;
    // While alerts of one batch wait behind each other the recent-errors table is rebuilt once, after
    // the last of them; true while a delivered alert is not in it yet.
    bool tableBehind = false;
    // The last rebuild of the table failed: it is rebuilt once there is room, or with the retries.
    bool tableFailed = false;
    uint64_t tableDue = 0;  // uptime in ms; 0: not set
    QueueNewestAlertLeftOut();
    LoadRetries();
    for (;;) {
        uint64_t waitMillis = platform::kInfinite;
        const uint64_t fullBefore = platform::DiskFullCount();
        KeepReserve();
        WritePendingAlerts();
        // While a mark cannot reach the disk, or the disk has no room for the marks, no delivery begins:
        // what it did could not be recorded.
        const bool marksWritten = WriteHeldMarks();
        const bool marksLeft = !RoomForMarksNow(queuePath) || !marksWritten;
        if (marksLeft && !TheRoomWatch().armed) ArmRoomWatch();
        const bool roomAgain = RoomAgain();
        std::string line;
        bool lineFollows = false;
        QueueHead head = removalFailed || marksLeft ? QueueHead::kNone
                                                    : PeekLine(queuePath, delivered, line, &lineFollows);
        if (head == QueueHead::kTaken) {
            Activity("------------ Alert notification detected ------------");
            if (AlertFileReadable(line)) {
                const bool more = delivered + 1 < kRemovalBatch && !g_StopEvent.IsSet() && lineFollows;
                Deliver(line, !more, tableFailed);
                tableBehind = more;
            } else {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AlertNotification", "sss",
                              "Unable to open the Alert file ", line.c_str(),
                              ". The alert cannot be delivered and has been removed from the queue");
            }
            ++delivered;
            if (platform::DiskFullCount() != fullBefore) ArmRoomWatch();
            if (delivered < kRemovalBatch && !g_StopEvent.IsSet()) continue;
        }
        if (delivered > 0) {
            if (tableBehind) {
                if (!RefreshErrorsTable()) tableFailed = true;
                tableBehind = false;
            }
            size_t removed = 0;
            if (RemoveFirstLines(queuePath, delivered, removed)) {
                delivered -= removed;
                removalFailed = false;
                if (delivered == 0 && !marksLeft) {
                    if (!g_StopEvent.IsSet()) continue;
                    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "AlertNotification", "s",
                                  "The Pyxon Monitor is being shutdown");
                }
            } else {
                // Taking the lines again now would loop; it waits until the queue can be rewritten
                // (ReplaceWithRemainingFile logged why it could not): soon when the disk was full.
                removalFailed = true;
                waitMillis = platform::GetLastError() == platform::kErrorDiskFull ? kPendingRetryMillis
                                                                                  : kQueueRetryMillis;
            }
        } else if (!marksLeft) {
            // The queue is empty: the alerts whose channels failed get their turn.
            waitMillis = RetryChannels(roomAgain);
        }
        if (tableFailed) {
            const uint64_t now = platform::UptimeMillis();
            if (tableDue == 0) tableDue = now + ChannelRetryIntervalMillis();
            if (roomAgain || now >= tableDue) {
                tableFailed = !RefreshErrorsTable();
                tableDue = tableFailed ? now + ChannelRetryIntervalMillis() : 0;
            }
            if (tableFailed) waitMillis = std::min(waitMillis, tableDue > now ? tableDue - now : 0);
        }
        if (platform::DiskFullCount() != fullBefore) ArmRoomWatch();
        // Nothing waits for room any more: the watch ends.
        if (TheRoomWatch().armed && !marksLeft && !tableFailed && !AlertsPending() &&
            TheRetries().files.empty() && delivered == 0)
            TheRoomWatch().armed = false;
        // Alerts kept in memory while the data directory is full, marks that could not be written, and
        // writes that found a disk full are looked at again soon.
        if ((AlertsPending() || marksLeft || TheRoomWatch().armed) && waitMillis > kPendingRetryMillis)
            waitMillis = kPendingRetryMillis;
        // A reserve that gave room away (to any thread's write) is grown again once the disk has room.
        if (!platform::DiskReserveWhole() && waitMillis > kReserveCheckMillis)
            waitMillis = kReserveCheckMillis;

        Activity("Waiting for notification");
        uint32_t woken = platform::WaitForAny({&g_StopEvent, &g_AlertEvent}, waitMillis);
        if (woken == platform::kWaitObject0 || woken == platform::kWaitFailed) return 0;
        if (woken == platform::kWaitObject0 + 1) g_AlertEvent.Reset();
    }
}
