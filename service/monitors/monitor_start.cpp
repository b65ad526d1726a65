/*
 * Carries out the start and loop steps that the monitor threads share: parking the thread until
 * start-up releases it, ending a run that has nothing to do, waiting for a configured start time,
 * and running the polled loop. WaitForMonitoringStart reads StartMonitoringOn once and, when that
 * time lies ahead, waits on g_StopEvent for the minutes until then; a stop during that wait is
 * finished by this thread itself. RunPolledLoop pairs a TickWrapWatch with each cycle so that
 * alert ticks are cleared after the 32-bit tick count wraps, and it ends only when g_StopEvent is
 * signalled.
 */
#include "service/monitors/monitor_start.h"

#include <string>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/service_control.h"
#include "service/core/service_main.h"
#include "service/core/state.h"

namespace {

// The state handed to ReportServiceStatus when the start-time wait is cut short by the stop event.
constexpr DWORD kServiceStoppedState = 1;

}  // namespace

void ParkMonitorThread() {
    ParkComponentThread();
}

void EndWithNoConfiguration(const MonitorProfile& profile) {
    TraceActivity(profile.component, "s", kNoConfiguration);
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, profile.module, profile.function, "s", profile.closingText);
    if (profile.statusSection) {
        WriteConfigStatus(profile.statusSection, "NoConfigValues", 0, nullptr, nullptr, nullptr);
    }
}

int WaitForMonitoringStart(const MonitorProfile& profile) {
    char startOn[schema::cv::StartMonitoringOn.max + 1] = {};
    kvPXREG_ReadString(kCurrentVersionKey, schema::cv::StartMonitoringOn, startOn, sizeof startOn,
                       schema::cv::StartMonitoringOn.defaultText);
    // An empty StartMonitoringOn means there is no timed start: monitoring begins at once, and no
    // warm-up line is written.
    if (startOn[0] == '\0') return 1;
    if (profile.warmUpLine == WarmUpLine::kWhenValueSet) {
        TraceActivity(profile.component, "s", "Waiting for Windows to warm up");
    }
    // A time that is not ahead (0 or fewer minutes) starts monitoring at once. kWhenValueSet has
    // already written the warm-up line by then; kWhenWaiting writes it only when a real wait
    // follows.
    int minutes = MinutesUntilStart(startOn);
    if (minutes <= 0) return 1;
    if (profile.warmUpLine == WarmUpLine::kWhenWaiting) {
        TraceActivity(profile.component, "s", "Waiting for Windows to warm up");
    }
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, profile.module, profile.function, "sss", "Waiting until ",
                  startOn, " before monitoring commences");
    // The minutes are widened to 64 bits before multiplying, so that 100000 minutes gives
    // 6,000,000,000 ms instead of wrapping at 32 bits.
    if (g_StopEvent.Wait(uint64_t(minutes) * 60000) == platform::kWaitObject0) {
        // Nobody else is left to finish the stop: start-up has handed over and is waiting on the event.
        ServiceStop();
        CleanupMonitor();
        ReportServiceStatus(kServiceStoppedState, 0, 0);
        return 0;
    }
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, profile.module, profile.function, "s",
                  "Server timed start completed. Monitoring continues ...");
    return 1;
}

void RunPolledLoop(const MonitorProfile& profile, const std::function<void(DWORD tick)>& cycle,
                   const std::function<void()>& resetAlertTicks, const std::function<uint64_t()>& waitMs) {
    TickWrapWatch watch;
    for (;;) {
        DWORD tick = platform::TickCount();
        // The reset runs before the cycle, so the checks of this cycle already compare against
        // cleared ticks.
        if (watch.Wrapped(tick)) resetAlertTicks();
        cycle(tick);
        // waitMs() is asked again on every cycle, so a changed interval takes effect at the next
        // wait.
        if (g_StopEvent.Wait(waitMs()) == platform::kWaitObject0) break;
    }
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, profile.module, profile.function, "s", kMonitorShutdown);
}
