// The two time texts of alerts: the short time stamp written into alert files and placeholders, and the
// date in words shown on the web pages. Both read the local time through the clock seam.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "common/names.h"
#include "platform/clock.h"

// The service's settings key below HKEY_LOCAL_MACHINE.
inline constexpr const char* kCurrentVersionKeyPath = kCurrentVersionKey;

// Room a short time stamp needs: "dd/mm/yyyy hh:mm:ss" and its NUL.
constexpr size_t kTimeNowTextSize = 20;

// Order of the day and the month in short time stamps, from `DateFormat`: 2 is month first; any other
// value, and a missing one, is day first.
constexpr int kDateFormatDayFirst = 1;
constexpr int kDateFormatMonthFirst = 2;

// Reads `DateFormat` from the registry now (1 or 2 as above). The callers keep the value for the life of
// the process: a changed order takes effect when the service restarts.
int ReadDateFormat();

// "%02d/%02d/%04d %02d:%02d:%02d": day, month, year, hours, minutes, seconds, or month first with
// dateFormat 2.
std::string FormatShortTime(const platform::LocalTime& time, int dateFormat);
// "%d%s %s %04d at %02d:%02d:%02d": day with its suffix, the month's short name, year and the time.
std::string FormatLongTime(const platform::LocalTime& time);

// The local time now as a short time stamp in `DateFormat` order (read at the first call and kept). The
// output takes at least kTimeNowTextSize characters; it is cut to fit and NUL-terminated. When now is
// given it receives the current time. Returns output.
char* FormatTimeNow(char* output, size_t outputSize, time_t* now);
std::string FormatTimeNow(time_t* now = nullptr);

// The local time now in words, e.g. "22nd Sept. 2006 at 14:03:09". The output is cut to fit and
// NUL-terminated; returns output.
char* FormatLongDateTime(char* output, size_t outputSize);
std::string FormatLongDateTime();
