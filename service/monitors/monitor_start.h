// The start sequence and the polled loop that the monitor threads share (see monitor_contract.h).
#pragma once

#include <functional>

#include "common/odbc_installer.h"  // OdbcInstallerLibrary, held by the disk, log-file and performance monitors
#include "service/monitors/monitor_contract.h"

// Where a monitor writes the "Waiting for Windows to warm up" activity line.
enum class WarmUpLine { kNone, kWhenValueSet, kWhenWaiting };

// How one monitor starts and ends; one constant per monitor.
struct MonitorProfile {
    int component = 0;                    // ActivityComponent id
    const char* module = "";              // module of its log lines
    const char* function = "";            // function of its log lines (the thread procedure)
    const char* statusSection = nullptr;  // configuration status file section for NoConfigValues, or none
    const char* closingText = "";         // logged at level 3 when there is nothing to do
    WarmUpLine warmUpLine = WarmUpLine::kNone;
};

// Counts the thread among the parked threads and waits for the release of start-up.
void ParkMonitorThread();

// Nothing to do: the activity line, the closing text at level 3, and NoConfigValues in the monitor's
// section of the configuration status file (when it has one). The thread then returns 0.
void EndWithNoConfiguration(const MonitorProfile& profile);

// Waits until CV StartMonitoringOn ("DD/MM/YYYY HH:MM") when it lies ahead. 1: go on monitoring. 0: the
// stop event was set during the wait; this thread has then stopped the service (ServiceStop,
// CleanupMonitor, service reported stopped) and must return at once.
int WaitForMonitoringStart(const MonitorProfile& profile);

// The loop of a polled monitor. Each cycle reads the tick count; when it is below the previous one (the
// 32-bit counter wrapped) resetAlertTicks() clears every check's LastAlertTick first; then cycle(tick)
// runs the checks that are due, and the loop waits waitMs() on the stop event. On the stop it logs
// kMonitorShutdown at level 3 and returns; the caller frees its records and returns 0.
void RunPolledLoop(const MonitorProfile& profile, const std::function<void(DWORD tick)>& cycle,
                   const std::function<void()>& resetAlertTicks, const std::function<uint64_t()>& waitMs);

// The tick comparison of RunPolledLoop on its own: true when now is below the previous tick.
class TickWrapWatch {
  public:
    bool Wrapped(DWORD now) {
        bool wrapped = started_ && now < previous_;
        previous_ = now;
        started_ = true;
        return wrapped;
    }

  private:
    DWORD previous_ = 0;
    bool started_ = false;
};
