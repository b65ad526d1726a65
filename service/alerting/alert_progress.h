// What the delivery of one alert has already done, kept in its alert message file so that an alert
// taken up again after a kill or a restart finishes without doing any channel twice.
//
// The marks are extra lines at the end of the file's only section ("Delivered<Channel>=Y",
// "MailSentTo=<entry>", "MailFailedTo=<entry>"), appended in one small write each: readers of the file see
// new keys only, and a mark is on disk before the next channel starts. Every write of a file's marks (the
// appends and the rewrites of the retry flags) is made under one lock, so none of them overwrites another. A
// mark that cannot be written (a full disk) is logged, held in memory and written by WriteHeldMarks once it
// can be; ReadAlertProgress counts the held marks too.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/settings_schema.h"

// The channels of a delivery that must not run twice, named by their marks.
inline constexpr const char* kChannelEMail = schema::alerting::alertfile::DeliveredEMail;
inline constexpr const char* kChannelNetSend = schema::alerting::alertfile::DeliveredNetSend;
inline constexpr const char* kChannelDataFile = schema::alerting::alertfile::DeliveredDataFile;
inline constexpr const char* kChannelDatabase = schema::alerting::alertfile::DeliveredDatabase;
inline constexpr const char* kChannelAlertEngine = schema::alerting::alertfile::DeliveredAlertEngine;
inline constexpr const char* kChannelAlertLog = schema::alerting::alertfile::DeliveredAlertLog;

// The marks of one alert file, read once.
struct AlertProgress {
    std::set<std::string> channels;       // channels done
    std::set<std::string> mailSent;       // e-mail entries sent by the alert thread
    std::set<std::string> delayedSent;    // e-mail entries sent by the delayed-mail thread
    bool mailRetry = false;               // the alert thread's mail failed and waits for the retry
    std::set<std::string> mailFailed;     // the entries whose mail failed then
    bool deliveryRetry = false;           // a failed channel waits to be tried again
    bool databaseAttempt = false;         // the row was handed to the database before
    std::string databaseKey;              // the key it was sent with (empty: none)
    std::set<std::string> netSendSent;    // network-message names done
    bool started = false;                 // a delivery of the alert began before
    std::set<std::string> engineEntries;  // Alert Engine entries that have run (or started in this boot)
};

// The form in which an entry (of the e-mail list or of the Alert Engine) is kept in its mark and in the
// sets above: one line without the blanks and tabs that begin or end it (a mark's value is read back
// trimmed), a CR or LF inside written as %0D or %0A. Look entries up in the sets in this form.
std::string MarkedEntry(const std::string& entry);

// The marks of the file (none when it cannot be read); text, when given, gets the file's content as it was
// read (empty when it could not be read), for a reader that wants other keys of the same reading.
AlertProgress ReadAlertProgress(const std::string& alertFilePath, std::string* text = nullptr);

// Appends one mark; false when it could not be written now (it is then held in memory, see above).
bool MarkChannelDone(const std::string& alertFilePath, const char* channel);
bool MarkMailSent(const std::string& alertFilePath, const std::string& entry, bool delayed);
bool MarkDeliveryRetry(const std::string& alertFilePath, bool waiting);
// key: the row's key in the database (empty: the database keeps none).
bool MarkDatabaseAttempt(const std::string& alertFilePath, const std::string& key = "");
bool MarkNetSendSent(const std::string& alertFilePath, const std::string& name);
bool MarkDeliveryStarted(const std::string& alertFilePath);

// Whether the end of a file (native or Windows-form path) holds text: the last text.size() + 64 KB.
bool FileTailHolds(const std::string& path, const std::string& text);
bool MarkEngineEntryDone(const std::string& alertFilePath, const std::string& entry);
// An entry's command has been started (in this boot): read back in this boot, it counts as run.
bool MarkEngineEntryLaunched(const std::string& alertFilePath, const std::string& entry);

// Flags the alert for the delayed-mail thread: SMTPDelayed "TRUE", the retry mark, the entries whose
// mail failed (in their marked form) and the e-mail channel's mark, in one rewrite, so that no kill can
// leave the channel done without its retry.
bool FlagMailForRetry(const std::string& alertFilePath, const std::vector<std::string>& failed = {});
// Adds entries to those whose mail failed (MailFailedTo lines, in their marked form).
bool NoteMailFailed(const std::string& alertFilePath, const std::vector<std::string>& failed);
// After the delayed mail went out: SMTPDelayed "FALSE", the retry mark, the failed entries and the delayed
// thread's sent entries removed, in one rewrite.
bool ClearMailRetry(const std::string& alertFilePath);

// Writes the marks held in memory; true when none is left.
bool WriteHeldMarks();
bool MarksHeld();
// Whether marks of this alert file are held in memory (its number must not be given out again yet).
bool MarksHeldFor(const std::string& alertFilePath);

// The room that the marks of the channels under way need on a full disk: new alert files and queue lines
// leave this much of the data directory's reserve (platform/disk_reserve.h) to them.
inline constexpr uint64_t kRoomKeptForMarks = 32 * 1024;
// Whether the disk of the alert file has room for the marks of one more channel (free space and reserve
// together at least twice kRoomKeptForMarks): a channel starts only then, so that what it did can be
// recorded, and a kill does not make it run again.
bool RoomForMarks(const std::string& alertFilePath);
void ForgetHeldMarksForTesting();
