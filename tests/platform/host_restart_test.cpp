#include "platform/host_restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;

class HostRestartTest : public kvpxtest::HostTest {
  protected:
    ScopedFakeClock clock{1700000000000LL};
};

TEST_F(HostRestartTest, ARestartIsRecordedAndMovesTheBootTime) {
    ASSERT_TRUE(SetHostSetting("boot_time", "1600000000"));
    ASSERT_TRUE(OpenShutdownToken());
    ASSERT_TRUE(EnableTokenPrivilege(kShutdownPrivilegeName));
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_TRUE(RestartHost(kRestartReboot | kRestartForce));
    EXPECT_EQ(HostSetting("boot_time"), "1700000000");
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
    EXPECT_EQ(RestartFlagsText(kRestartReboot | 0x10), "reboot,0x10");
}

TEST_F(HostRestartTest, EachStepCanBeMadeToFail) {
    ASSERT_TRUE(SetHostSetting("restart_fail_token", "5"));
    EXPECT_FALSE(OpenShutdownToken());
    EXPECT_EQ(GetLastError(), 5u);

    // Like the platform's adjustment, a privilege that is not granted shows only in the last error.
    ASSERT_TRUE(SetHostSetting("restart_fail_privilege", "1300"));
    EXPECT_TRUE(EnableTokenPrivilege(kShutdownPrivilegeName));
    EXPECT_EQ(GetLastError(), 1300u);
    EXPECT_FALSE(EnableTokenPrivilege("SeNoSuchPrivilege"));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorNoSuchPrivilege));

    ASSERT_TRUE(SetHostSetting("boot_time", "1600000000"));
    ASSERT_TRUE(SetHostSetting("restart_fail_restart", "1115"));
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
