#include "platform/clock.h"

#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;

TEST_F(HostTest, BootTimeSettingMovesUptime) {
    int64_t now = platform::NowUtcMillis();
    ASSERT_TRUE(platform::SetHostSetting("boot_time", std::to_string(now / 1000 - 3600)));
    uint64_t up = platform::UptimeMillis();
    EXPECT_GE(up, 3600000u - 1000);
    EXPECT_LE(up, 3600000u + 60000);
}

TEST_F(HostTest, BootTimeSettingThatIsNotANumberIsIgnored) {
    ASSERT_TRUE(platform::SetHostSetting("boot_time", "yesterday"));
    // Read as 0 it would make the host look up since 1970.
    EXPECT_LT(platform::UptimeMillis(), static_cast<uint64_t>(platform::NowUtcMillis() / 2));
}

TEST(FakeClock, TicksWrapAtThirtyTwoBits) {
    platform::ScopedFakeClock clock;
    clock->SetUptimeMillis(0xFFFFFFFFull - 5);
    EXPECT_EQ(platform::TickCount(), 0xFFFFFFFAu);
    platform::Sleep(10);
    EXPECT_EQ(platform::TickCount(), 4u);
    EXPECT_EQ(platform::UptimeMillis(), 0x100000004ull);
}

}  // namespace
