// Helpers that start-up and the monitor threads share: whether a check may run again after an alert, the
// delay until the monitoring start time, the service's directories and their clean-up, the trimming of
// dated log files by age, and a rounding division. Log lines carry the module kvPXShared.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/settings_schema.h"

typedef uint32_t DWORD;

// 1 when lastAlertTick is 0 or at least minutes x 60000 ms have passed since it; 0 otherwise. Ticks are
// the 32-bit millisecond counts of the clock, so the difference is taken unsigned and survives a wrap.
int IsCheckDue(DWORD now, DWORD lastAlertTick, DWORD minutes);

// Minutes (rounded down) from now until the local time written in dateText, as StartMonitoringOn holds
// it ("DD/MM/YYYY HH:MM", month first with DateFormat 2); 0 when that time has passed or the text does
// not start with a number. Runs under g_StateLock.
int MinutesUntilStart(const char* dateText);

// Creates g_DataDirectory, then g_HTMLTargetDirectory (one level each; an existing one is fine); 1 when
// both exist, else logs which could not be created and returns 0.
int CreateRequiredDirectories();

// Creates the directory (one level, result ignored) and deletes the *.tmp files in it.
void PurgeTemporaryFiles(const char* directory);

// Deletes the web server's per-request pages ULV*_*.htm of g_HTMLTargetDirectory left by the last run.
void DeleteOldReportPages();

// Drops the records older than hours at the start of a dated log file (its first line, the heading, is
// kept). The kept lines are written to "<file>.trim", which then replaces the log by a rename, so an
// interrupted trim leaves the log whole ("<file>.bak" is left alone: it holds the log of the previous
// headings). 0 when the file does not exist or the .trim cannot be written
// (the log untouched); 1 otherwise.
int TrimLogByAge(const char* filePath, DWORD hours);

// 1 when the date at the start of the line (as MinutesUntilStart reads it) is more than hours x 3600
// seconds before now, or when the line does not start with a number; 0 otherwise.
int IsLogLineOlderThan(const char* line, time_t now, DWORD hours);

// The longest interval between checks and the longest start-up wait, in seconds: 31 days. Intervals and
// waits are computed in 64 bits; a setting beyond this (also one stored from a negative number) is out
// of range.
inline constexpr uint64_t kMaxIntervalSeconds = schema::cv::kMaxIntervalSeconds;

// The largest setting, in units of unitSeconds (60 for minutes), that stays within kMaxIntervalSeconds.
constexpr DWORD MaxIntervalSetting(DWORD unitSeconds) {
    return DWORD(kMaxIntervalSeconds / (unitSeconds ? unitSeconds : 1));
}

// value of the setting, held to the setting's range in the schema: outside it, it logs as a warning of
// the caller's module and function "Warning: The value of <name> (<value>) is out of range. The maximum
// of <maximum> is used" (or the minimum) and answers that bound.
DWORD ClampSetting(const char* module, const char* function, const schema::Value& setting, DWORD value);

// value / divisor, plus 1 when the first decimal of the quotient printed with "%f" is 5 to 9: truncated
// by the caller, the quotient rounded half up.
double DivideRoundHalfUp(double value, double divisor);
