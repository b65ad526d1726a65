// Raising alerts. Every alert of the service is written as one alert message file, "ULV<n>.err" in the
// data directory (a Windows INI file, all keys in section "Default"), counted for the daily summary and
// handed to the connected consoles; an alert to deliver is also queued in Unsent.ulv for the alert
// thread. Alert numbers run 1 .. MaxStoredMsgs and start again, so a new alert overwrites the oldest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_schema.h"

typedef uint32_t DWORD;

// ErrorType: the source category of an alert.
constexpr int ErrorTypeDiskSpace = 1;
constexpr int ErrorTypeMonitorSpecific = 2;  // file, service and printer checks
constexpr int ErrorTypeLog = 4;              // event logs and log files
constexpr int ErrorTypePerformance = 8;
constexpr int ErrorTypeGeneral = 15;   // the test alert of the configuration-check page, the utility's tests
constexpr int ErrorTypeInternal = 16;  // the service's own configuration and delivery errors

// How many alert files are kept when MaxStoredMsgs is 0 or missing.
constexpr DWORD kDefaultMaxStoredMsgs = schema::alerting::MaxStoredMsgs.defaultNumber;
// Room of the title as it is read back for the activity line, counting the NUL.
constexpr size_t kAlertTitleReadBackSize = 260;

// Raises an alert: writes the alert file, counts it, queues it unless it is queued already, sets
// g_AlertEvent and hands it to the consoles (when console support is on). The message is cleaned in place
// (SanitiseMessageText); CR and LF in every other text become blanks in the file. info1 .. info3 may each
// be null (the key is then not written). 1 when the alert file was written, or kept in memory because
// the data directory is full (logged once; written when there is room again); 0 (logged; the alert is
// lost) when it could not be.
int NotifyError(int ErrorType, DWORD AlertLevel, int AlertAction, const char* title, const char* source,
                char* message, const char* info1, const char* info2, const char* info3, int autoResponse);

// Records one of the service's own errors: written and numbered like an alert (ErrorType 16, no level,
// action, auto-response or detail keys), counted as monitor-specific, handed to the consoles, but never
// queued for delivery.
int NotifyInternalError(const char* title, const char* source, char* message);

// The next alert number (MaxStoredMsgs and StoredMsgNo of the settings key); the caller holds
// g_AlertQueueLock. Numbers run 1 .. MaxStoredMsgs and start again, but a number whose file is still
// queued (or in delivery) or waits for its delayed mail is passed over; when the whole ring is taken the
// numbers go on past MaxStoredMsgs (logged once). The number given out is also kept in memory: when a
// StoredMsgNo write fails (logged) the next number follows the kept one, never the stale registry value.
int GetNextFileNo();
// The number of the newest alert file: StoredMsgNo, or the number this process gave out last when its
// StoredMsgNo write failed (a full disk) or the value cannot be read; 0 when there is none.
DWORD NewestAlertNumber();
// Queues the newest alert file when a stop of the process between putting it in place and queuing its
// line left it out of the queue: it is not queued, no delivery of it began, and it is no internal error
// (those are never queued; the look goes back over them, a few numbers at most). Called once as the
// alert thread starts; true when a file was queued (logged).
bool QueueNewestAlertLeftOut();
// The same, with what the numbering found of the number: its file's translated path (empty when not
// known) and whether the number was found free (not queued, no marks held, no retry, no delayed mail).
// The caller holds g_AlertQueueLock until the file is written and queued.
struct DrawnAlertNumber {
    int number = 0;
    std::string native;
    bool free = false;
};
DrawnAlertNumber DrawAlertNumber();

// How many alerts are kept in memory while the data directory is full; later ones are lost (logged).
constexpr size_t kMaxPendingAlerts = 1000;
// Writes (and queues) the alerts kept in memory because the data directory was full, in the order they
// were raised; those that still cannot be written stay kept. Every NotifyError does this first.
void WritePendingAlerts();
// True while alerts are kept in memory.
bool AlertsPending();
// Forgets the numbering and the kept alerts of this process (tests only).
void ForgetAlertStoreForTesting();

// Replaces every CR, LF, "~", single and double quote by a blank, in place.
void SanitiseMessageText(char* text);

// Adds 1 to the g_SummaryCounters entry of the ErrorType, under g_StateLock: 2 and 16 monitor-specific,
// 1 disk space, 4 event log and log file, 8 performance; other types are not counted.
void CountAlertForSummary(int ErrorType);

// "<g_DataDirectory>\ULV<number>.err".
std::string AlertFilePath(int number);
// "<g_DataDirectory>\Unsent.ulv".
std::string UnsentQueuePath();
// The paths of the alert files (ULV*.err) in g_DataDirectory as they stand now; none when it cannot be
// listed.
std::vector<std::string> AlertFilesInDataDirectory();
