// Contacts: who is told of an alert by e-mail or network message, when (level mask and weekly schedule),
// and the texts they get. The contacts live under CV\Contacts as numbered values ("EMail1", "NetSend1",
// ...); they are read again for every alert.
//
// Log lines carry the module "kvPXAlertNotification" (e-mail) or "kvPXNetSend" (network messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_schema.h"

typedef uint32_t DWORD;

inline constexpr const char* kContactsKeyPath = schema::alerting::kContactsKeyPath;

// Kinds of BuildRecipientList.
constexpr int kRecipientNetworkMessage = 1;
constexpr int kRecipientEMail = 2;
// The room of a recipient list, counting the NUL.
constexpr size_t kRecipientListSize = 7000;
// The room of one list entry as SendEMailMessage reads it, counting the NUL.
constexpr size_t kRecipientEntrySize = 1000;
// The alert mask that reaches every contact, whatever its own mask.
constexpr DWORD kAllAlertLevels = schema::alerting::kAllLevelsMask;

// Writes the contacts of the kind whose level mask and schedule accept the alert's mask into output as
// one list separated by ","; an e-mail contact with a server of its own is "address~server~sender~port"
// ("<NONE>" for no sender), each address of its value that commas separate so (blank ones left out). A
// contact that does not fit is dropped with a log line. The list ends at the first missing address; a
// contact value of the wrong type or too long is logged (once per run and value) and that contact is
// passed over. Returns the number of contacts written.
int BuildRecipientList(DWORD levelMask, int kind, char* output, size_t outputSize);

// 1 when the schedule values of entry n under keyPath (day mask, start and end time) accept the local
// time now (always when one of them is missing or empty), else 0. A window whose end hour is before its
// start hour runs past midnight and counts with the flag of the day it began.
int IsWithinSchedule(const char* keyPath, const schema::alerting::Schedule& schedule, int n);

// The next entry of a recipient list from position: commas and carriage returns before it are skipped,
// the entry runs to the next comma or carriage return (consumed) or the end. Copied into output, cut to
// fit and NUL-terminated. Returns the position after the entry.
const char* GetNextListEntry(const char* position, char* output, size_t outputSize);

// E-mail for the alert of an alert message file (Windows-form path). 1 when every send succeeded or
// nobody was to be told, 0 otherwise. The addresses of an entry (one, or several separated by line
// breaks) go in one session, each on its own (kvPXNotify_SMTPSendToEach): one refused or put off does not
// keep the mail from the others. Each address delivered (as soon as the server took the message) or
// refused for good is marked in the alert file (alert_progress.h), by the address and the entry's own
// server ("address~server~sender~port"), and an address marked before, or named again by a later entry on
// the same road, is not mailed again; delayed: the send of the delayed-mail thread, which passes over its
// own earlier sends, and those of the alert thread when the alert thread flagged the retry.
int SendEMailMessageFromFile(const char* alertFilePath);
int SendEMailMessageFromFile(const char* alertFilePath, bool delayed);
// How the mail of an alert went: sent to every address left (or nobody was to be told); some address
// failed and waits for a retry; or the only failures were addresses that the server refused for good (a 5xx
// reply to RCPT), which are logged once with the address, marked as done and never tried again.
enum class MailOutcome { kSent, kRetry, kRefused };
// failed: on kRetry, the marks of the addresses that did not get the mail.
MailOutcome SendEMailMessageOutcomeFromFile(const char* alertFilePath, bool delayed,
                                            std::vector<std::string>* failed = nullptr);
// Before a send of the delayed-mail thread: the addresses of the contacts in schedule now that it is to
// mail are noted among the alert's failed ones (MailFailedTo), so that a failure, or a kill, leaves them
// owed. False when the note could not be written (it is then held, as marks are).
bool NoteMailOwed(const char* alertFilePath);
// Whether an address noted as failed for the alert, and still named by an e-mail contact of the alert's
// level (in schedule now or not), lacks the alert's mail by the delayed-mail thread's reckoning (its own
// sends, and the alert thread's once that thread flagged the retry; an address refused for good counts as
// done).
bool AlertMailOwed(const char* alertFilePath);
// Sends one mail (subject, body) to each entry of the recipient list, one at a time under
// g_MailSendLock. 1 when every send succeeded; a failed entry does not stop the others.
int SendEMailMessage(const char* title, const char* subject, const char* body, const char* recipients);

// Network message for the alert of an alert message file. Returns 1 (failures are only logged).
int SendNetworkMessageFromFile(const char* alertFilePath);
// The same for the alert thread, which tells how it went: handed to every name left (or nobody was to be
// told); some name could not get it now (the messenger failed otherwise than by not knowing the name,
// for example on a full disk) and waits for a retry; or the only failures were names the messenger does
// not know, which are logged and not tried again. Each name done is marked in the alert file
// (NetSendSentTo) and one marked before is passed over.
enum class NetSendOutcome { kSent, kRetry, kRefused };
NetSendOutcome SendNetworkMessageOutcomeFromFile(const char* alertFilePath);
// Sends text to each name of the list (separated by commas or line feeds) through "NetSend Server".
// Returns 1 whatever the sends gave.
int SendNetworkMessage(const char* title, const char* text, const char* recipients);

// A warning to the level-1 contacts of both kinds, network messages first.
void SendOneOffWarning(const char* text);

// ---- the built-in layouts, rendered here only ----

struct NotificationFields {
    std::string message;      // Message
    std::string title;        // ErrorTitle
    std::string timeLogged;   // Time
    std::string timeNow;      // FormatTimeNow
    std::string source;       // AppName
    std::string computer;     // g_ComputerName
    std::string osName;       // NotificationOsName
    std::string servicePack;  // service pack or "[None]"
};

// "* Error detected on Server %s (%s)".
std::string BuiltInEMailSubject(const NotificationFields& fields);
// The built-in e-mail body (lines end in CR LF).
std::string BuiltInEMailBody(const NotificationFields& fields);
// The built-in network-message text (lines end in LF).
std::string BuiltInNetworkMessage(const NotificationFields& fields);
// The Windows name of notifications: as alert details name it, but other 5.x versions are
// "Windows XP, 2003 or above Server".
std::string NotificationOsName(int majorVersion, int minorVersion);

// The templates MessageText and TitleText are read at the first use and kept for the run; tests that
// change them within one process forget the kept copies here.
void ForgetKeptNotificationTextsForTesting();
