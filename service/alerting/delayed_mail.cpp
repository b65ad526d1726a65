#include "service/alerting/delayed_mail.h"

#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/sync.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/service_main.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXDelayedAlertNotification";
constexpr const char* kFunction = "DelayedAlertNotification";
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr uint64_t kMillisPerMinute = 60 * 1000;

void Activity(const char* text) {
    g_Components.traceActivity(kActivityDelayedAlertNotify, "s", text);
}

// Whether an e-mail contact of the alert's level is in schedule now. Without one, a send would tell
// nobody and still count as done, and the second mail would be lost.
bool AnyRecipientNow(const std::string& file) {
    const int levelMask = platform::IniGetInt(kSection, alertfile::AlertLevel.name, 0, file);
    std::vector<char> list(kRecipientListSize, '\0');
    return BuildRecipientList(static_cast<DWORD>(levelMask), kRecipientEMail, list.data(), list.size()) > 0;
}

// One pass over the alert files; ends early at a stop. A file whose send fails keeps its flag for the
// next pass and does not hold back the others.
void CheckAlertFiles() {
    for (const std::string& path : AlertFilesInDataDirectory()) {
        SendFlaggedMail(path);
        if (g_StopEvent.IsSet()) return;
    }
}

// Whether the thread is making its passes (set from its start until it ends).
std::atomic<bool> g_DelayedMailRunning{false};

}  // namespace

bool SendFlaggedMail(const std::string& alertFilePath) {
    platform::CriticalSectionGuard mailGuard(g_MailSendLock);
    return SendDelayedMailForFile(alertFilePath.c_str()) == 1;
}

bool DelayedMailThreadRunning() {
    return g_DelayedMailRunning.load();
}

DWORD DelayedMailIntervalMinutes() {
    DWORD interval = 0;
    if (kvPXREG_ReadDword(kContactsKeyPath, schema::alerting::DelayedSMTPCheckInterval, &interval, nullptr) !=
        0)
        interval = kDefaultDelayedMailIntervalMinutes;
    return interval;
}

uint64_t ChannelRetryIntervalMillis() {
    const DWORD interval = DelayedMailIntervalMinutes();
    return uint64_t{interval != 0 ? interval : kDefaultDelayedMailIntervalMinutes} * kMillisPerMinute;
}

int SendDelayedMailForFile(const char* alertFilePath) {
    if (alertFilePath == nullptr) return 1;
    const std::string file = alertFilePath;
    char delayed[kSMTPDelayedSize];
    platform::IniGetString(kSection, alertfile::SMTPDelayed, alertfile::SMTPDelayed.defaultText, delayed,
                           sizeof delayed, file);
    if (strcasecmp(delayed, "TRUE") != 0) return 1;
    if (!AnyRecipientNow(file)) return 1;
    // The contacts to be mailed now are owed the mail from here on, whatever happens to this send.
    NoteMailOwed(alertFilePath);
    // Contacts that already have the mail (sent before a failure cut the round short) are passed over; an
    // address the server refused for good is not tried again.
    if (SendEMailMessageOutcomeFromFile(alertFilePath, true) == MailOutcome::kRetry) return 0;
    // A mail that failed waits on while an address it failed for, still a contact of the alert's level,
    // is out of schedule: it goes out once that contact's schedule opens.
    if (AlertMailOwed(alertFilePath)) return 1;
    g_Components.traceActivity(kActivityDelayedAlertNotify, "ss",
                               "Sending delayed notification e-mail for the file ", alertFilePath);
    ClearMailRetry(file);
    return 1;
}

DWORD DelayedAlertNotification(void*) {
    ParkComponentThread();

    // Missing, the default holds: the alert thread flags its failed mails for this thread itself.
    const DWORD interval = DelayedMailIntervalMinutes();
    if (interval == 0) return 0;

    g_DelayedMailRunning = true;
    struct Ended {
        ~Ended() { g_DelayedMailRunning = false; }
    } ended;
    Activity("Starting Delayed Notification handler");
    for (;;) {
        if (g_StopEvent.IsSet()) return 0;
        Activity("Checking for delayed e-mails");
        CheckAlertFiles();
        if (g_StopEvent.Wait(uint64_t{interval} * kMillisPerMinute) != platform::kWaitTimeout) {
            kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "s",
                          "The Pyxon Monitor is being shutdown");
            return 0;
        }
    }
}
