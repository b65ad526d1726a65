/*
 * Tests the platform clock: the boot_time host setting, which uptime is measured from, and the
 * fake clock that ScopedFakeClock installs for one test. With auto-advance, a wait's time-out is
 * jumped to only while no thread or child process is still running. In manual mode the test moves
 * time itself with AdvanceToNextDeadline. TickCount is the low 32 bits of uptime.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/hostroot.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;

// boot_time is given in whole seconds, so setting it an hour back should give about 3,600,000 ms
// of uptime, with a second of slack below for rounding and a minute above for a slow run.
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
    // 0xFFFFFFFF - 5 = 0xFFFFFFFA; sleeping 10 ms brings uptime to 0x100000004, whose low 32 bits
    // are 4, so the tick count wraps while uptime keeps counting.
    clock->SetUptimeMillis(0xFFFFFFFFull - 5);
    EXPECT_EQ(platform::TickCount(), 0xFFFFFFFAu);
    platform::Sleep(10);
    EXPECT_EQ(platform::TickCount(), 4u);
    EXPECT_EQ(platform::UptimeMillis(), 0x100000004ull);
}

TEST(FakeClock, AutoAdvanceWaitsWhileAnotherThreadIsStillWorking) {
    platform::ScopedFakeClock clock;
    platform::Event done(platform::Event::kManualReset);
    uint64_t before = platform::UptimeMillis();
    // A thread that computes for a while in real time: runnable all along, however busy the machine.
    std::thread worker([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        done.Set();
    });
    EXPECT_EQ(done.Wait(1000), platform::kWaitObject0);
    EXPECT_EQ(platform::UptimeMillis(), before) << "the time-out overtook the working thread";
    worker.join();
    // Once nothing works any more the time-out passes without real waiting.
    platform::Event never(platform::Event::kManualReset);
    EXPECT_EQ(never.Wait(1000), platform::kWaitTimeout);
    EXPECT_EQ(platform::UptimeMillis(), before + 1000);
}

TEST(FakeClock, AutoAdvanceWaitsWhileAChildProcessIsStillWorking) {
    platform::ScopedFakeClock clock;
    // The shell loop keeps the child busy in real time before it exits with status 3, and the fake
    // uptime must not move while it runs.
    auto p = platform::StartProcess("CMD /c \"i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done; exit 3\"");
    ASSERT_TRUE(p);
    uint64_t before = platform::UptimeMillis();
    EXPECT_EQ(p->Wait(1000), platform::kWaitObject0);
    EXPECT_EQ(p->ExitCode(), 3u);
    EXPECT_EQ(platform::UptimeMillis(), before);
}

TEST(FakeClock, ManualModeAdvancesToTheDeadlineOfAPendingWait) {
    platform::ScopedFakeClock clock;
    clock->SetAutoAdvance(false);
    EXPECT_FALSE(clock->AdvanceToNextDeadline()) << "nobody waits";
    platform::Event e(platform::Event::kManualReset);
    std::atomic<uint32_t> result{12345};
    uint64_t before = platform::UptimeMillis();
    std::thread waiter([&] { result = e.Wait(7000); });
    // If the test did not wait for the thread to register its wait, AdvanceToNextDeadline could
    // find nobody waiting and return false.
    ASSERT_TRUE(clock->AwaitWaiters(1));
    EXPECT_EQ(clock->Waiters(), 1u);
    EXPECT_TRUE(clock->AdvanceToNextDeadline());
    waiter.join();
    EXPECT_EQ(result.load(), platform::kWaitTimeout);
    EXPECT_EQ(platform::UptimeMillis(), before + 7000);
    EXPECT_EQ(clock->Waiters(), 0u);
}

}  // namespace
