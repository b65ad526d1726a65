/*
 * Checks ScanSchedule, which sets a CheckSchedule's NextRunTime and ScheduleBase from its
 * ScanType, its ScanTime text and the fake clock, and ParseScanTime, which splits that text into
 * hour and minute. Each table case sets the fake clock to a local time in January 2024, optionally
 * seeds the fields as a previous run would leave them, calls ScanSchedule once and compares both
 * fields in local epoch seconds. A schedule left at ScanType 0 instead advances by fixed steps of
 * the minutes passed to it.
 */
#include "service/monitors/scan_schedule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "service/core/activity.h"

namespace {

// Dates of January 2024: the 15th and 22nd are Mondays, the 20th a Saturday, the 21st a Sunday.
struct At {
    int day, hour, minute, second;
};

// FromLocal yields milliseconds, so dividing by 1000 gives the seconds that NextRunTime and
// ScheduleBase hold; day 32 is passed through as is, and the daily case named for the next month
// expects it to be 1 February.
time_t Local(const At& at) {
    return time_t(platform::FromLocal(2024, 1, at.day, at.hour, at.minute, at.second) / 1000);
}

// The case names pair ScanType 1 with hourly runs, 2 with daily runs, and 3, 8 and 9 with weekly
// runs on Monday, Saturday and Sunday.
struct ScheduleCase {
    const char* name;
    DWORD scanType;
    const char* scanTime;
    At now;
    bool first;  // first call; else a later call whose previous run was `previous`
    At previous;
    At expected;
};

TEST(ScanSchedule, RunTimes) {
    const ScheduleCase cases[] = {
        {"hourly before the minute", 1, "00:30", {15, 10, 29, 50}, true, {}, {15, 10, 30, 0}},
        {"hourly within the minute runs at once", 1, "00:30", {15, 10, 30, 20}, true, {}, {15, 10, 30, 0}},
        {"hourly after the minute", 1, "00:30", {15, 10, 31, 0}, true, {}, {15, 11, 30, 0}},
        {"hourly later call", 1, "00:30", {15, 10, 30, 5}, false, {15, 10, 30, 0}, {15, 11, 30, 0}},
        {"hourly across midnight", 1, "00:30", {15, 23, 45, 0}, true, {}, {16, 0, 30, 0}},
        {"daily within the minute runs at once", 2, "08:00", {15, 8, 0, 40}, true, {}, {15, 8, 0, 0}},
        {"daily after the minute", 2, "08:00", {15, 8, 1, 0}, true, {}, {16, 8, 0, 0}},
        {"daily before the time", 2, "08:00", {15, 7, 59, 0}, true, {}, {15, 8, 0, 0}},
        {"daily later call", 2, "08:00", {15, 8, 0, 3}, false, {15, 8, 0, 0}, {16, 8, 0, 0}},
        {"daily late evening to the next month", 2, "08:00", {31, 23, 59, 59}, true, {}, {32, 8, 0, 0}},
        {"weekly Monday at the time: a week on", 3, "09:00", {15, 9, 0, 0}, true, {}, {22, 9, 0, 0}},
        {"weekly Monday before the time: today", 3, "09:01", {15, 9, 0, 0}, true, {}, {15, 9, 1, 0}},
        {"weekly Monday from a Wednesday", 3, "09:00", {17, 12, 0, 0}, true, {}, {22, 9, 0, 0}},
        {"weekly Monday from Sunday night across the week",
         3,
         "09:00",
         {21, 23, 59, 0},
         true,
         {},
         {22, 9, 0, 0}},
        {"weekly Monday later call", 3, "09:00", {15, 9, 0, 2}, false, {15, 9, 0, 0}, {22, 9, 0, 0}},
        {"weekly Sunday before the time: today", 9, "18:15", {21, 10, 0, 0}, true, {}, {21, 18, 15, 0}},
        {"weekly Saturday from a Monday", 8, "07:05", {15, 10, 0, 0}, true, {}, {20, 7, 5, 0}},
        {"missing minute counts as 0", 2, "08", {15, 7, 0, 0}, true, {}, {15, 8, 0, 0}},
    };
    platform::ScopedFakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake clock takes UTC milliseconds while Local yields epoch seconds, hence the factor
        // of 1000.
        clock->SetUtcMillis(int64_t(Local(c.now)) * 1000);
        CheckSchedule schedule;
        schedule.ScanType = c.scanType;
        std::strncpy(schedule.ScanTime, c.scanTime, kScanTimeLimit);
        if (!c.first) {
            // A later call starts from a base one hour before the previous run; the check below
            // that the base ends up at the previous run shows the call moves the base forward to
            // it.
            schedule.ScheduleBase = Local(c.previous) - 3600;
            schedule.NextRunTime = Local(c.previous);
        }
        ScanSchedule(&schedule, "Check", kActivityFileMonitor, 15);
        EXPECT_EQ(schedule.NextRunTime, Local(c.expected));
        // A first call bases the schedule on the current time; a later call on the previous
        // planned run.
        EXPECT_EQ(schedule.ScheduleBase, c.first ? Local(c.now) : Local(c.previous));
    }
}

TEST(ScanSchedule, IntervalRunsAtOnceThenFollowsThePlan) {
    platform::ScopedFakeClock clock;
    clock->SetUtcMillis(int64_t(Local({15, 23, 50, 0})) * 1000);
    CheckSchedule schedule;  // ScanType 0
    // The last argument is the step: 15 minutes here, and with ScanType 0 the first call plans the
    // run for now, 23:50.
    ScanSchedule(&schedule, "Disk C", kActivityDiskSpaceMonitor, 15);
    EXPECT_EQ(schedule.NextRunTime, Local({15, 23, 50, 0}));
    // The run was delayed by 40 minutes: the plan catches up one step per call, across midnight.
    clock->SetUtcMillis(int64_t(Local({16, 0, 30, 0})) * 1000);
    ScanSchedule(&schedule, "Disk C", kActivityDiskSpaceMonitor, 15);
    // Each call adds one 15-minute step to the previous plan, not to the clock: 23:50 + 15 gives
    // 00:05, then 00:20, then 00:35, the first planned time past the clock's 00:30.
    EXPECT_EQ(schedule.NextRunTime, Local({16, 0, 5, 0}));
    ScanSchedule(&schedule, "Disk C", kActivityDiskSpaceMonitor, 15);
    EXPECT_EQ(schedule.NextRunTime, Local({16, 0, 20, 0}));
    ScanSchedule(&schedule, "Disk C", kActivityDiskSpaceMonitor, 15);
    EXPECT_EQ(schedule.NextRunTime, Local({16, 0, 35, 0}));
}

TEST(ScanSchedule, ParseScanTime) {
    const struct {
        const char* text;
        int hour, minute;
    } cases[] = {{"09:05", 9, 5}, {"23:59", 23, 59},  {"7", 7, 0},
                 {"", 0, 0},      {"12\n30", 12, 30}, {":45", 0, 45}};
    for (const auto& c : cases) {
        // Both outputs start at -1, so every case proves the parser writes hour and minute even
        // when the text lacks one: "" gives 0:00, "7" gives 7:00 and ":45" gives hour 0.
        int h = -1, m = -1;
        ParseScanTime(c.text, &h, &m);
        EXPECT_EQ(h, c.hour) << c.text;
        EXPECT_EQ(m, c.minute) << c.text;
    }
}

}  // namespace
