// The alert log AlertLog.txt in the data directory: a plain-text list of the recent alerts that the
// configuration utility shows. A header of 9 lines, then one line per alert ("%-19s\t%-30s\t%s" of its
// time, title and message), the newest last; at most MaxStoredMsgs records are kept. Only the alert
// thread writes it.
//
// Log lines carry the module "kvPXAlertNotification".
#pragma once

#include <cstdio>
#include <string>

// The header's lines; records start at line 10.
constexpr int kAlertLogHeaderLines = 9;
// How many records are kept when MaxStoredMsgs is 0 or missing; also the number of appends between two
// rewrites (and where the counter starts, so the first append of a run rewrites the log).
constexpr int kAlertLogDefaultRecords = 50;
constexpr int kAlertLogRewriteEvery = 50;
// The longest time and title texts of a record.
constexpr size_t kAlertLogTimeLength = 29;
constexpr size_t kAlertLogTitleLength = 255;

// With initialise 1 (alertFilePath ignored): starts the run's counter so that the next append rewrites
// the log, and creates the log with its header when it is missing. With initialise 0: appends the alert
// of the alert message file; every 50th append (and the first of a run) rewrites the log instead, keeping
// the newest MaxStoredMsgs - 1 old records and the new one. The rewrite goes to "AlertLog.txt.tmp"
// beside the log, which is then renamed over it, so a failure at any point leaves a whole log. 1 when
// done, 0 (logged) when the alert file or the log could not be opened or written.
int AppendAlertLog(const char* alertFilePath, int initialise);
// Whether the end of the alert log already holds the record of the alert (written by a delivery that
// a kill cut short before it was marked).
bool AlertLogHoldsRecord(const char* alertFilePath);

// Copies the lines of log from line firstLine (1-based) to the end into output, each line whole however
// long. Both files are open; log is read from its beginning. 1 when copied; 0 (logged) when memory ran out.
int RewriteAlertLog(FILE* log, FILE* output, int firstLine);

// The number of lines of the open log (read from its beginning) less the 9 header lines; 0 (logged) when
// memory ran out.
int CountAlertLogRecords(FILE* log);

// The 9 header lines, each ended by a line feed, for the computer name.
std::string AlertLogHeader(const char* computerName);
// One record line with its line feed.
std::string AlertLogRecord(const std::string& time, const std::string& title, const std::string& message);

// The paths and MaxStoredMsgs are fixed at the first call of a run; the alert thread calls this when it
// starts so that each run reads them afresh.
void ForgetAlertLogSettings();
