/*
 * Works out the next run time of a scheduled check in calendar seconds, using local time for
 * hours, minutes and weekdays. The schedule keeps ScheduleBase and NextRunTime between calls, and
 * each later call moves on from the previous NextRunTime, not from the present time.
 */
#include "service/monitors/scan_schedule.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "service/core/activity.h"

namespace {

platform::LocalTime LocalOf(time_t t) {
    // The platform clock works in milliseconds, so seconds are scaled both ways.
    return platform::ToLocal(int64_t(t) * 1000);
}

// The local time of t with hour and minute replaced and second 0, back to calendar time.
time_t At(time_t t, int hour, int minute) {
    platform::LocalTime l = LocalOf(t);
    return time_t(platform::FromLocal(l.year, l.month, l.day, hour, minute, 0) / 1000);
}

}  // namespace

// Splits the text at the first colon or newline. A missing separator gives minute 0, and a part
// that is not a number gives 0: "14:30" gives 14 and 30, "7" gives 7 and 0.
void ParseScanTime(const char* scanTime, int* hour, int* minute) {
    std::string text = scanTime ? scanTime : "";
    size_t separator = text.find_first_of(":\n");
    *hour = std::atoi(text.substr(0, separator).c_str());
    *minute = separator == std::string::npos ? 0 : std::atoi(text.c_str() + separator + 1);
}

void ScanSchedule(CheckSchedule* schedule, const char* checkName, int component, DWORD intervalMinutes) {
    TraceActivity(component, "ss", "Calculating next run time for check ", checkName ? checkName : "");
    time_t now = time_t(platform::NowUtcMillis() / 1000);
    int h = 0, m = 0;
    ParseScanTime(schedule->ScanTime, &h, &m);

    // A zero ScheduleBase marks the first call. The base is then now, and type 0 runs at once.
    bool first = schedule->ScheduleBase == 0;
    if (first) {
        schedule->ScheduleBase = now;
        if (schedule->ScanType == 0) {
            schedule->NextRunTime = now;
            return;
        }
    } else {
        schedule->ScheduleBase = schedule->NextRunTime;
    }
    time_t base = schedule->ScheduleBase;
    platform::LocalTime l = LocalOf(base);

    switch (schedule->ScanType) {
        case 0:
            schedule->NextRunTime = base + time_t(intervalMinutes) * 60;
            return;
        case 1: {
            time_t atMinute = At(base, l.hour, m);
            // On later calls an equal minute also moves the run to the next hour, so a run at
            // 10:30 with m 30 next runs at 11:30.
            bool passed = first ? l.minute > m : l.minute >= m;
            schedule->NextRunTime = passed ? atMinute + 3600 : atMinute;
            return;
        }
        case 2: {
            bool tomorrow = first ? (l.hour > h || (l.hour == h && l.minute > m)) : l.hour >= h;
            schedule->NextRunTime = tomorrow ? At(base + 86400, h, m) : At(base, h, m);
            return;
        }
        default: {
            // Above 9 no time is set, although ScheduleBase has already moved to the old
            // NextRunTime.
            if (schedule->ScanType > 9) return;  // not a schedule: the old NextRunTime stays
            // Types 3 to 8 aim at weekdays 1 to 6, and 9 at weekday 0. With base weekday 5 and
            // type 3, the run falls 7 - (5 - 1) = 3 days on.
            int target = schedule->ScanType == 9 ? 0 : int(schedule->ScanType) - 2;
            int w = l.weekday;
            if (w < target) {
                schedule->NextRunTime = At(base + time_t(target - w) * 86400, h, m);
            } else if (w > target) {
                schedule->NextRunTime = At(base + time_t(7 - (w - target)) * 86400, h, m);
            } else {
                bool laterToday = l.hour < h || (l.hour == h && l.minute < m);
                // On the target weekday only the first call can run later the same day; any other
                // case runs a week on.
                schedule->NextRunTime = first && laterToday ? At(base, h, m) : At(base + 604800, h, m);
            }
            return;
        }
    }
}
