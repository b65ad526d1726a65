#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "tests/support/testing.h"

namespace {

using platform::Event;
using platform::kWaitFailed;
using platform::kWaitTimeout;

// Real time, for letting another thread reach its wait; never used to measure anything.
void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Events, StopEventEndsALongWaitAtOnceUnderTheFakeClock) {
    platform::ScopedFakeClock clock;
    clock->SetAutoAdvance(false);  // the wait can end only by the event
    Event stop(Event::kManualReset);
    Event other(Event::kAutoReset);
    uint64_t before = platform::UptimeMillis();
    std::atomic<uint32_t> result{12345};
    std::thread waiter([&] { result = platform::WaitForAny({&other, &stop}, 120000); });
    Pause(50);
    EXPECT_EQ(result.load(), 12345u) << "the wait ended before the event was set";
    stop.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 1u);
    EXPECT_EQ(platform::UptimeMillis(), before) << "no fake time may pass";
    EXPECT_TRUE(stop.IsSet()) << "a manual-reset event stays set";
}

TEST(Events, TimeOutTakesNoRealTimeUnderTheFakeClock) {
    platform::ScopedFakeClock clock;
    Event e(Event::kManualReset);
    uint64_t before = platform::UptimeMillis();
    EXPECT_EQ(e.Wait(120000), kWaitTimeout);
    EXPECT_EQ(platform::UptimeMillis(), before + 120000);
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
}

TEST(Events, ManualModeTimesOutWhenTheClockIsAdvancedPastTheDeadline) {
    platform::ScopedFakeClock clock;
    clock->SetAutoAdvance(false);
    Event e(Event::kManualReset);
    std::atomic<uint32_t> result{12345};
    std::thread waiter([&] { result = e.Wait(1000); });
    // The waiter takes its deadline from the clock as it starts to wait.
    ASSERT_TRUE(clock->AwaitWaiters(1));
    clock->Advance(999);
    Pause(30);
    EXPECT_EQ(result.load(), 12345u);
    clock->Advance(1);
    for (int i = 0; i < 12000 && result.load() == 12345u; ++i) Pause(5);
    EXPECT_EQ(result.load(), kWaitTimeout);
    waiter.join();
}

TEST(Events, AutoResetWakesExactlyOneWaiterPerSet) {
    Event e(Event::kAutoReset);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait(platform::kInfinite) == platform::kWaitObject0) ++woken;
        });
    }
    Pause(50);
    EXPECT_EQ(woken.load(), 0);
    for (int round = 1; round <= 3; ++round) {
        e.Set();
        for (int i = 0; i < 200 && woken.load() < round; ++i) Pause(5);
        Pause(50);  // room for a second (wrong) wake-up
        EXPECT_EQ(woken.load(), round);
        EXPECT_FALSE(e.IsSet()) << "the woken waiter resets the event";
    }
    for (auto& t : waiters) t.join();
}

TEST(Events, AutoResetSetWithNobodyWaitingLetsOneLaterWaitThrough) {
    platform::ScopedFakeClock clock;
    Event e(Event::kAutoReset, true);
    EXPECT_EQ(e.Wait(1000), platform::kWaitObject0);
    EXPECT_EQ(e.Wait(1000), kWaitTimeout);
    e.Set();
    e.Set();  // a second Set does not count twice
    EXPECT_EQ(e.Wait(0), platform::kWaitObject0);
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
    e.Set();
    e.Reset();
    EXPECT_EQ(e.Wait(0), kWaitTimeout);
}

TEST(Events, WaitOnAnyReturnsTheLowestSignalledIndexAndConsumesOnlyThatOne) {
    platform::ScopedFakeClock clock;
    struct Case {
        std::vector<int> set;  // indexes set before the wait
        uint32_t expected;
    };
    const Case cases[] = {
        {{}, kWaitTimeout}, {{0}, 0}, {{2}, 2}, {{1, 2}, 1}, {{3, 0}, 0}, {{3}, 3},
    };
    for (const Case& c : cases) {
        Event a(Event::kAutoReset), b(Event::kAutoReset), m(Event::kManualReset), d(Event::kAutoReset);
        Event* all[] = {&a, &b, &m, &d};
        for (int i : c.set) all[i]->Set();
        EXPECT_EQ(platform::WaitForAny({&a, &b, &m, &d}, 500), c.expected);
        for (int i : c.set) {
            bool consumed = static_cast<uint32_t>(i) == c.expected && i != 2;
            EXPECT_EQ(all[i]->IsSet(), !consumed) << "event " << i;
        }
    }
}

TEST(Events, WaitOnAnyRejectsBadLists) {
    Event a(Event::kManualReset, true);
    platform::SetLastError(0);
    EXPECT_EQ(platform::WaitForAny(std::span<platform::Waitable* const>(), 0), kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::WaitForAny({&a, nullptr}, 0), kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    std::vector<platform::Waitable*> many(platform::kMaximumWaitObjects + 1, &a);
    EXPECT_EQ(platform::WaitForAny(many, 0), kWaitFailed);
    many.pop_back();
    EXPECT_EQ(platform::WaitForAny(many, 0), 0u);
}

TEST(Events, VeryLongTimeOutOnTheRealClockStillWaits) {
    // A time-out near the top of the range must not overflow into an immediate return.
    Event e(Event::kManualReset);
    std::thread setter([&] {
        Pause(50);
        e.Set();
    });
    EXPECT_EQ(e.Wait(1ull << 62), platform::kWaitObject0);
    setter.join();
}

// An object that is never signalled and counts how often a wait looked at it.
class CountingObject : public platform::Waitable {
  public:
    bool TryAcquireLocked() override {
        ++looks;
        return false;
    }
    std::atomic<int> looks{0};
};

TEST(Events, ASetWakesOnlyTheWaitsOnItsEventAndEveryOtherChangeStillWakesThem) {
    // A thread that waits on an object of its own and on an event that stays unset, as the process's
    // monitor threads wait while the alert road signals its events.
    CountingObject idle;
    Event stop(Event::kManualReset);
    std::atomic<uint32_t> idleResult{12345};
    std::thread idleWaiter([&] { idleResult = platform::WaitForAny({&idle, &stop}, 600000); });
    // Another pair of threads hands an event to and fro, each hand-over waited for.
    Event ping(Event::kAutoReset), pong(Event::kAutoReset);
    std::thread echo([&] {
        for (int n = 0; n < 200; ++n) {
            if (platform::WaitForOne(ping, 60000) != platform::kWaitObject0) return;
            pong.Set();
        }
    });
    Pause(50);  // the idle wait has looked at its objects and sleeps
    const int looksBefore = idle.looks;
    for (int n = 0; n < 200; ++n) {
        ping.Set();
        ASSERT_EQ(platform::WaitForOne(pong, 60000), platform::kWaitObject0);
    }
    echo.join();
    // 400 sets of other events: the idle wait was not woken to look again (a spurious wake-up or two at
    // most).
    EXPECT_LE(idle.looks - looksBefore, 2);
    EXPECT_EQ(idleResult, 12345u);
    // Its own event ends it at once, and a change that wakes every wait (a thread ending) still wakes it.
    stop.Set();
    idleWaiter.join();
    EXPECT_EQ(idleResult, platform::kWaitObject0 + 1);

    CountingObject other;
    Event end(Event::kManualReset);
    std::thread otherWaiter([&] { platform::WaitForAny({&other, &end}, 600000); });
    Pause(50);
    const int otherBefore = other.looks;
    platform::Waitable::NotifyWaiters();
    for (int n = 0; n < 1000 && other.looks == otherBefore; ++n) Pause(10);
    EXPECT_GT(other.looks, otherBefore);
    end.Set();
    otherWaiter.join();
}

TEST(CriticalSections, TryEnterFailsFromAnotherThreadAndSucceedsForTheOwner) {
    platform::CriticalSection cs;
    auto tryFromOtherThread = [&] {
        bool got = false;
        std::thread t([&] {
            got = cs.TryEnter();
            if (got) cs.Leave();
        });
        t.join();
        return got;
    };
    cs.Enter();
    EXPECT_TRUE(cs.HeldByCaller());
    EXPECT_FALSE(tryFromOtherThread());
    EXPECT_TRUE(cs.TryEnter()) << "the owner enters again";
    cs.Leave();
    EXPECT_FALSE(tryFromOtherThread()) << "still held once";
    cs.Leave();
    EXPECT_FALSE(cs.HeldByCaller());
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(CriticalSections, EnterWaitsForTheOwnerAndLeaveByAnotherThreadIsIgnored) {
    platform::CriticalSection cs;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        platform::CriticalSectionGuard outer(cs);
        platform::CriticalSectionGuard inner(cs);
        bool stillHeld = true;
        std::thread([&] {
            cs.Leave();  // not the owner: ignored
            stillHeld = !cs.TryEnter();
        }).join();
        EXPECT_TRUE(stillHeld);
        other = std::thread([&] {
            platform::CriticalSectionGuard g(cs);
            entered = true;
        });
        Pause(30);
        EXPECT_FALSE(entered.load());
    }
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
