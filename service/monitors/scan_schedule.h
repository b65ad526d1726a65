// The run time of scheduled (file and disk) checks.
#pragma once

#include "service/monitors/monitor_contract.h"

// Computes schedule->NextRunTime (and moves ScheduleBase) from the current time and the schedule:
//  - first call (ScheduleBase 0): the base is now; ScanType 0 runs at once; hourly and daily include the
//    current minute (a check started at exactly HH:MM runs at once), weekly excludes it (a week later);
//  - later calls: the base is the previous NextRunTime, so runs follow the plan, not the present;
//  - ScanType 0 adds intervalMinutes; times of day convert through local time (out-of-range fields
//    carry over into the next day or week).
// Writes the activity line "Calculating next run time for check <checkName>" under component.
void ScanSchedule(CheckSchedule* schedule, const char* checkName, int component, DWORD intervalMinutes);

// The hour and minute of a ScanTime text: the numbers before and after the first ':' (or line feed); a
// missing or unreadable part is 0.
void ParseScanTime(const char* scanTime, int* hour, int* minute);
