/*
 * Tests the tick-wrap detection and the polled monitor loop. A fake clock starts its tick counter
 * just below the 32-bit limit, so the loop's second cycle passes the wrap. The loop's wrap
 * callback clears the check's last alert tick. The cycle callback counts cycles and sets
 * g_StopEvent on the third to end the loop.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"
#include "service/monitors/standard_cycle.h"

namespace {

const MonitorProfile kProfile{20,      "kvPXGeneric", "GenericMonitor",
                              nullptr, "closing",     WarmUpLine::kWhenWaiting};

// Each call compares the tick with the one seen before it; an equal or higher tick is not a wrap,
// so repeating 0x10 after the wrap reports nothing new.
TEST(TickWrapWatch, OnlyALowerTickIsAWrap) {
    TickWrapWatch watch;
    EXPECT_FALSE(watch.Wrapped(0xFFFFFF00u));
    EXPECT_FALSE(watch.Wrapped(0xFFFFFFF0u));
    EXPECT_TRUE(watch.Wrapped(0x10u));
    EXPECT_FALSE(watch.Wrapped(0x10u));
}

// A failing check that alerted just before the counter wrapped alerts again at its first run after the
// wrap, although NonNotificationPeriod has not passed.
TEST(PolledLoop, WrapLetsEveryPendingCheckAlertAgain) {
    // The second argument is the starting tick: 30000 below 0xFFFFFFFF, so one 60000 step passes
    // the wrap.
    platform::ScopedFakeClock clock(1700000000000LL, 0xFFFFFFFFull - 30000);
    g_StopEvent.Reset();
    CheckSettings settings;
    settings.NonNotificationPeriod = 60;
    CheckRuntime runtime;
    CycleCheck check;
    check.title = "C:";
    check.settings = &settings;
    check.runtime = &runtime;
    CycleTexts texts{"Disk Space Warning", [](const std::string& f, const std::string*) { return f; },
                     [](const std::string& n) { return n; }};
    std::vector<DWORD> alertTicks;
    // The alert callback copies runtime.LastAlertTick, which the cycle has already set to the
    // current tick by the time it alerts.
    CycleOperations operations{[](const ResponseRequest&, std::string*) { return 1; },
                               [&](const AlertRequest&) {
                                   alertTicks.push_back(runtime.LastAlertTick);
                                   return 1;
                               },
                               nullptr};
    int cycles = 0;
    RunPolledLoop(
        kProfile,
        [&](DWORD tick) {
            RunStandardCycle(
                check, tick,
                [](std::string* f) {
                    *f = "low";
                    // Returning false with a failure text makes every cycle a failing check that
                    // wants to alert.
                    return false;
                },
                texts, operations);
            // Setting the stop event on the third cycle is what ends RunPolledLoop.
            if (++cycles == 3) g_StopEvent.Set();
        },
        [&] { runtime.LastAlertTick = 0; }, [] { return uint64_t(60000); });
    // Clearing the event again keeps the stop from leaking into later tests.
    g_StopEvent.Reset();
    // Cycle 1 alerts; cycle 2 comes after the wrap and alerts again; cycle 3 is held back.
    ASSERT_EQ(alertTicks.size(), 2u);
    EXPECT_EQ(alertTicks[0], 0xFFFFFFFFu - 30000);
    // 0xFFFFFFFF - 30000 + 60000 truncated to 32 bits is 29999, the tick of the cycle after the
    // wrap.
    EXPECT_EQ(alertTicks[1], DWORD(0xFFFFFFFFull - 30000 + 60000));
}

}  // namespace
