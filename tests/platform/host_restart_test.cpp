/*
 * Exercises the simulated host restart: RestartHost records each restart at the fake clock's time
 * and moves the boot_time setting, and ReadHostRestarts and RestartFlagsText read the records
 * back. Host settings named restart_fail_* make one step fail with the number they hold as the
 * last error. A reboot also stops every service, then starts the auto-start ones whether or not
 * they were running.
 */
#include "platform/host_restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;

class HostRestartTest : public kvpxtest::HostTest {
  protected:
    // Fixed in milliseconds so restart times are known; boot_time is kept in whole seconds, so a
    // restart now sets it to 1700000000.
    ScopedFakeClock clock{1700000000000LL};
};

TEST_F(HostRestartTest, ARestartIsRecordedAndMovesTheBootTime) {
    ASSERT_TRUE(SetHostSetting("boot_time", "1600000000"));
    ASSERT_TRUE(OpenShutdownToken());
    ASSERT_TRUE(EnableTokenPrivilege(kShutdownPrivilegeName));
    // A granted privilege leaves the last error at 0.
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_TRUE(RestartHost(kRestartReboot | kRestartForce));
    EXPECT_EQ(HostSetting("boot_time"), "1700000000");
    // Five seconds on, the second record reads 1700000005000 and boot_time 1700000005.
    clock->Advance(5000);
    ASSERT_TRUE(RestartHost(kRestartReboot));

    std::vector<HostRestartRecord> records;
    ASSERT_TRUE(ReadHostRestarts(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].timeUtcMillis, 1700000000000LL);
    EXPECT_EQ(records[0].processId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(records[0].flags, kRestartReboot | kRestartForce);
    EXPECT_FALSE(records[0].program.empty());
    EXPECT_EQ(records[1].timeUtcMillis, 1700000005000LL);
    EXPECT_EQ(HostSetting("boot_time"), "1700000005");
    EXPECT_EQ(RestartFlagsText(records[0].flags), "reboot,force");
    EXPECT_EQ(RestartFlagsText(0), "none");
    // Bits without a name follow the named ones in hexadecimal; no bits at all give "none".
    EXPECT_EQ(RestartFlagsText(kRestartReboot | 0x10), "reboot,0x10");
}

TEST_F(HostRestartTest, EachStepCanBeMadeToFail) {
    // The number in a restart_fail_* setting is the error that step fails with.
    ASSERT_TRUE(SetHostSetting("restart_fail_token", "5"));
    EXPECT_FALSE(OpenShutdownToken());
    EXPECT_EQ(GetLastError(), 5u);

    // Like the platform's adjustment, a privilege that is not granted shows only in the last error.
    ASSERT_TRUE(SetHostSetting("restart_fail_privilege", "1300"));
    // The call returns true although the privilege is not granted; only the last error, 1300,
    // tells.
    EXPECT_TRUE(EnableTokenPrivilege(kShutdownPrivilegeName));
    EXPECT_EQ(GetLastError(), 1300u);
    // An unknown privilege name fails outright, unlike a known one that is not granted.
    EXPECT_FALSE(EnableTokenPrivilege("SeNoSuchPrivilege"));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorNoSuchPrivilege));

    ASSERT_TRUE(SetHostSetting("boot_time", "1600000000"));
    ASSERT_TRUE(SetHostSetting("restart_fail_restart", "1115"));
    // A failed restart changes nothing: boot_time keeps its old value and no record is written.
    EXPECT_FALSE(RestartHost(kRestartReboot | kRestartForce));
    EXPECT_EQ(GetLastError(), 1115u);
    EXPECT_EQ(HostSetting("boot_time"), "1600000000");
    std::vector<HostRestartRecord> records;
    ASSERT_TRUE(ReadHostRestarts(records));
    EXPECT_TRUE(records.empty());

    ASSERT_TRUE(SetHostSetting("restart_fail_restart", "0"));
    EXPECT_TRUE(RestartHost(kRestartReboot));
}

}  // namespace

namespace {

// A restart once left every service running as it was; at a reboot they all stop, and the ones set to
// start automatically start again in new processes.
TEST_F(HostRestartTest, ARestartStopsTheServicesAndStartsTheAutomaticOnes) {
    ScHandle manager = OpenSCManager("", kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    auto create = [&](const char* name, uint32_t startType) {
        ScHandle s = CreateService(manager, name, "", kServiceAllAccess, kServiceWin32OwnProcess, startType,
                                   kServiceErrorNormal, "/bin/sleep 1000");
        EXPECT_NE(s, nullptr) << name;
        return s;
    };
    // AutoStopped is never started yet runs after the reboot; ManualRunning runs now yet is
    // stopped after it.
    ScHandle automatic = create("AutoRunning", kServiceAutoStart);
    ScHandle manual = create("ManualRunning", kServiceDemandStart);
    ScHandle idle = create("AutoStopped", kServiceAutoStart);
    ScHandle disabled = create("Disabled", kServiceDisabled);
    ASSERT_TRUE(StartService(automatic));
    ASSERT_TRUE(StartService(manual));
    uint32_t before = 0;
    ServiceStatus status;
    // The value filled in here is compared after the reboot; a different one shows the service
    // came back anew.
    ASSERT_TRUE(QueryServiceStatusEx(automatic, &status, &before));

    ASSERT_TRUE(RestartHost(kRestartReboot | kRestartForce));
    ASSERT_TRUE(WaitForHostRestart(120000));
    uint32_t after = 0;
    ASSERT_TRUE(QueryServiceStatusEx(automatic, &status, &after));
    EXPECT_EQ(status.currentState, uint32_t(kServiceRunning));
    EXPECT_NE(after, before);
    ASSERT_TRUE(QueryServiceStatus(manual, &status));
    EXPECT_EQ(status.currentState, uint32_t(kServiceStopped));
    ASSERT_TRUE(QueryServiceStatus(idle, &status));
    EXPECT_EQ(status.currentState, uint32_t(kServiceRunning));
    ASSERT_TRUE(QueryServiceStatus(disabled, &status));
    EXPECT_EQ(status.currentState, uint32_t(kServiceStopped));
    // Each service runs /bin/sleep 1000, so its process is ended before the handle is closed.
    for (ScHandle s : {automatic, manual, idle, disabled}) {
        KillServiceProcess(s);
        CloseServiceHandle(s);
    }
    CloseServiceHandle(manager);
}

}  // namespace
