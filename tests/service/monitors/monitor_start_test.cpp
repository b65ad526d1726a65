/*
 * Tests the monitor start-up helpers against a temporary home directory, registry key, log file
 * and fake clock that the fixture prepares for each test. Service status reports are caught by
 * swapping in a recorder for g_ServiceStatusSender. The tests cover logging a closing text when
 * there is no configuration, recording or skipping the config status entry, and waiting for a
 * StartMonitoringOn time. They also cover stopping the service during that wait.
 */
#include "service/monitors/monitor_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "tests/support/testing.h"

namespace {

// Guards g_ReportedStates, since WaitForMonitoringStart may report status from the std::async
// thread while the test thread reads the list.
std::mutex g_ReportsLock;
std::vector<DWORD> g_ReportedStates;

bool RecordStatus(const platform::ServiceStatus& status) {
    std::lock_guard<std::mutex> lock(g_ReportsLock);
    g_ReportedStates.push_back(status.currentState);
    return true;
}

class MonitorStart : public kvpxtest::HostTest {
  protected:
    // The local time is set two hours before the start time that the waiting tests write.
    void SetUp() override {
        ::mkdir((root / "home").c_str(), 0755);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "home").c_str());
        kvPXREG_CreateKey(kCurrentVersionKey);
        kvPXLog_SetFile((root / "monitor.log").c_str());
        g_StopEvent.Reset();
        g_ServiceStatusSender = RecordStatus;
        clock->SetLocal(2024, 1, 15, 10, 0, 0);
    }
    std::string Log() { return kvpxtest::ReadFile(root / "monitor.log"); }
    platform::ScopedFakeClock clock;
};

// The status section names the INI section where EndWithNoConfiguration records NoConfigValues.
const MonitorProfile kServerProfile{24,
                                    "kvPXSpecific",
                                    "SpecificMonitor",
                                    "Server-specific",
                                    "There are no monitoring tasks to perform or the monitoring interval is "
                                    "disabled. The File & Print Specific Monitor will close",
                                    WarmUpLine::kWhenValueSet};

TEST_F(MonitorStart, NoConfigurationLogsTheClosingTextAndRecordsNoConfigValues) {
    EndWithNoConfiguration(kServerProfile);
    EXPECT_NE(Log().find(kServerProfile.closingText), std::string::npos);
    EXPECT_EQ(platform::IniGetString("Server-specific", "NoConfigValues", "<none>",
                                     root / "home/kvPXConfigStatus_ULV.err"),
              "1");
}

// With a null status section only the closing text is logged, and the status file is never
// created, so stat fails.
TEST_F(MonitorStart, NoConfigurationWithoutASectionRecordsNothing) {
    MonitorProfile disk = kServerProfile;
    disk.statusSection = nullptr;
    disk.closingText = "The Generic Monitor will close";
    EndWithNoConfiguration(disk);
    EXPECT_NE(Log().find("The Generic Monitor will close"), std::string::npos);
    struct stat st {};
    EXPECT_NE(::stat((root / "home/kvPXConfigStatus_ULV.err").c_str(), &st), 0);
}

TEST_F(MonitorStart, StartTimeNotAheadMeansNoWait) {
    // An empty value, a time already past and an unparsable value all count as no wait; each
    // returns 1 without logging a wait.
    for (const char* value : {"", "14/01/2024 09:00", "not a date"}) {
        SCOPED_TRACE(value);
        kvPXREG_WriteString(kCurrentVersionKey, "StartMonitoringOn", value);
        EXPECT_EQ(WaitForMonitoringStart(kServerProfile), 1);
        EXPECT_EQ(Log().find("Waiting until"), std::string::npos);
    }
}

TEST_F(MonitorStart, WaitsUntilTheStartTime) {
    kvPXREG_WriteString(kCurrentVersionKey, "StartMonitoringOn", "15/01/2024 12:00");
    EXPECT_EQ(WaitForMonitoringStart(kServerProfile), 1);
    EXPECT_NE(Log().find("Waiting until 15/01/2024 12:00 before monitoring commences"), std::string::npos);
    EXPECT_NE(Log().find("Server timed start completed. Monitoring continues ..."), std::string::npos);
    // The check allows up to one minute of slack before the start time.
    EXPECT_GE(platform::NowUtcMillis(), platform::FromLocal(2024, 1, 15, 12, 0, 0) - 60000);
    // A wait that completes normally sends no service state report.
    EXPECT_TRUE(g_ReportedStates.empty());
}

TEST_F(MonitorStart, StopDuringTheWaitStopsTheService) {
    // With auto-advance off, the fake time never reaches the start time, so only the stop event
    // can end the wait.
    clock->SetAutoAdvance(false);
    kvPXREG_WriteString(kCurrentVersionKey, "StartMonitoringOn", "15/01/2024 12:00");
    auto waiting = std::async(std::launch::async, [] { return WaitForMonitoringStart(kServerProfile); });
    // The timeout shows the call is still blocked in its wait before the stop is set.
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    g_StopEvent.Set();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_TRUE(g_StopEvent.IsSet());
    // The lock is needed because the async thread wrote the reports.
    std::lock_guard<std::mutex> lock(g_ReportsLock);
    ASSERT_FALSE(g_ReportedStates.empty());
    EXPECT_EQ(g_ReportedStates.back(), 1u);  // stopped
    EXPECT_EQ(Log().find("Server timed start completed"), std::string::npos);
}

// The monitors' loads of the ODBC installer library are counted under the service's g_LibraryLoadLock.
TEST(OdbcInstallerLibrary, IsLoadedUnderTheLibraryLoadLock) {
    // Comparing addresses shows both names refer to the same mutex object, not merely two equal
    // ones.
    EXPECT_EQ(&OdbcInstallerLoadLock(), &g_LibraryLoadLock);
}

}  // namespace
