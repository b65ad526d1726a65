/*
 * Exercises the thread wrapper and the park latch. A Thread object starts at most one body,
 * reports kStillActive while it runs and the body's return value afterwards, and can be waited on
 * alone or in a list beside events. An exception that escapes a body ends only that thread, sets
 * kThreadFailedExitCode and is passed with the thread's name to the logger set by
 * SetThreadFailureLogger. Terminating or destroying a handle leaves the thread running, so the
 * state its body uses is held by shared pointers. The latch tests check that a release is kept for
 * threads that count in and wait later.
 */
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/testing.h"

namespace {

using platform::Event;
using platform::Thread;

// Sleeps in real time, unaffected by the fake clock, so the polling loops below give another
// thread a bounded while to move.
void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Threads, ExitCodeIsStillActiveWhileRunningThenTheBodysResult) {
    // With the fake clock the 120000 ms time-out below ends without two real minutes passing.
    platform::ScopedFakeClock clock;
    Event go(Event::kManualReset);
    Thread t;
    EXPECT_EQ(t.ExitCode(), 0u);
    // Before Start there is no thread, so a wait fails rather than timing out, and ExitCode reads
    // 0.
    EXPECT_EQ(t.Wait(0), platform::kWaitFailed) << "no thread yet";
    ASSERT_TRUE(t.Start("worker", [&]() -> uint32_t {
        go.Wait(platform::kInfinite);
        return 42;
    }));
    // A second Start on an object that already runs a thread returns false.
    EXPECT_FALSE(t.Start("again", [] { return 0u; })) << "one thread per object";
    EXPECT_EQ(t.ExitCode(), platform::kStillActive);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Wait(120000), platform::kWaitTimeout);
    go.Set();
    EXPECT_EQ(t.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(t.ExitCode(), 42u);
    EXPECT_FALSE(t.IsRunning());
}

TEST(Threads, AThreadCanBeWaitedOnBesideAnEvent) {
    Event stop(Event::kManualReset);
    Thread t;
    ASSERT_TRUE(t.Start("short", [] { return 7u; }));
    // The stop event is never set, so only the thread ending can end this wait, and 1 is the
    // thread's place in the list.
    EXPECT_EQ(platform::WaitForAny({&stop, &t}, platform::kInfinite), 1u);
    EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(Threads, EscapingExceptionEndsOnlyItsThreadAndIsLoggedWithItsName) {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> logged;
    // The previous logger is kept and put back after the threads end, so later tests see it again.
    auto previous = platform::SetThreadFailureLogger([&](const std::string& name, const std::string& what) {
        std::lock_guard<std::mutex> lk(m);
        logged.emplace_back(name, what);
    });
    Event release(Event::kManualReset);
    Thread survivor, failing, odd;
    ASSERT_TRUE(survivor.Start("Disk Monitor", [&]() -> uint32_t {
        release.Wait(platform::kInfinite);
        return 1;
    }));
    ASSERT_TRUE(failing.Start("Event Log Monitor", []() -> uint32_t { throw std::runtime_error("boom"); }));
    // A thrown value that is not a std::exception still ends only its thread and is logged; the
    // test checks only its name.
    ASSERT_TRUE(odd.Start("Odd One", []() -> uint32_t { throw 5; }));
    EXPECT_EQ(failing.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(odd.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(failing.ExitCode(), platform::kThreadFailedExitCode);
    EXPECT_TRUE(survivor.IsRunning());
    release.Set();
    EXPECT_EQ(survivor.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(survivor.ExitCode(), 1u);
    platform::SetThreadFailureLogger(previous);
    std::lock_guard<std::mutex> lk(m);
    ASSERT_EQ(logged.size(), 2u);
    // The two threads fail in either order, so entries are sorted by name before they are checked.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged[0].first, "Event Log Monitor");
    EXPECT_EQ(logged[0].second, "boom");
    EXPECT_EQ(logged[1].first, "Odd One");
}

TEST(Threads, DefaultFailureLoggerWritesOneLineToStandardError) {
    // Passing nullptr selects the default logger, which writes to standard error.
    platform::SetThreadFailureLogger(nullptr);
    testing::internal::CaptureStderr();
    Thread t;
    ASSERT_TRUE(
        t.Start("Alert\nThread", []() -> uint32_t { throw std::runtime_error("line one\nline two"); }));
    t.Wait(platform::kInfinite);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Alert Thread"), std::string::npos) << err;
    EXPECT_NE(err.find("line one line two"), std::string::npos) << err;
    // Line breaks in the name and in the message become spaces, so "Alert\nThread" shows as "Alert
    // Thread" and the report holds exactly one '\n'.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Threads, TerminateDetachesRecordsTheExitCodeAndKeepsTheThreadsStateAlive) {
    // The objects the thread uses outlive the handle, as terminating requires.
    auto hold = std::make_shared<Event>(Event::kManualReset);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto t = std::make_unique<Thread>();
    ASSERT_TRUE(t->Start("Web Server", [hold, finished]() -> uint32_t {
        hold->Wait(platform::kInfinite);
        *finished = true;
        return 0;
    }));
    // -99 seen as uint32_t is 4294967197; the exit code must come back as exactly that value.
    const uint32_t minus99 = static_cast<uint32_t>(-99);
    t->Terminate(minus99);
    EXPECT_TRUE(t->Terminated());
    EXPECT_EQ(t->Wait(0), platform::kWaitObject0);
    EXPECT_EQ(t->ExitCode(), minus99);
    // Terminate on a thread that has already ended keeps the first exit code.
    t->Terminate(1);  // already ended: no change
    EXPECT_EQ(t->ExitCode(), minus99);
    t.reset();  // closing the handle of a detached thread
    hold->Set();
    // Polls up to 400 times at 5 ms, about two seconds, for the detached body to finish.
    for (int i = 0; i < 400 && !*finished; ++i) Pause(5);
    EXPECT_TRUE(*finished) << "the detached thread ran on";
}

TEST(Threads, DestroyingTheHandleOfARunningThreadLeavesItRunning) {
    auto go = std::make_shared<Event>(Event::kManualReset);
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        Thread t;
        ASSERT_TRUE(t.Start("detached", [go, done]() -> uint32_t {
            go->Wait(platform::kInfinite);
            *done = true;
            return 0;
        }));
    }
    go->Set();
    for (int i = 0; i < 400 && !*done; ++i) Pause(5);
    EXPECT_TRUE(*done);
}

TEST(ParkLatch, ReleaseBeforeTheParkedThreadBeginsToWaitIsNotLost) {
    platform::ParkLatch latch;
    Event countedIn(Event::kManualReset), mayWait(Event::kManualReset);
    std::atomic<bool> passed{false};
    Thread t;
    ASSERT_TRUE(t.Start("parker", [&]() -> uint32_t {
        latch.CountIn();
        countedIn.Set();
        // ReleaseAll runs while the thread is held here, after CountIn but before WaitForRelease,
        // so the release must stay in force for a later wait.
        mayWait.Wait(platform::kInfinite);  // the release pass happens here, before the park's wait
        latch.WaitForRelease();
        passed = true;
        return 0;
    }));
    ASSERT_EQ(countedIn.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(latch.Count(), 1);
    latch.ReleaseAll();
    // Releasing is idempotent: a second pass changes nothing.
    latch.ReleaseAll();  // a second pass has no further effect
    mayWait.Set();
    EXPECT_EQ(t.Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_TRUE(passed.load());
}

TEST(ParkLatch, ParkedThreadsWaitUntilReleasedTogether) {
    platform::ScopedFakeClock clock;
    platform::ParkLatch latch;
    std::atomic<int> passed{0};
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 5; ++i) {
        threads.push_back(std::make_unique<Thread>());
        ASSERT_TRUE(threads.back()->Start("monitor " + std::to_string(i), [&]() -> uint32_t {
            latch.Park();
            ++passed;
            return 0;
        }));
    }
    // The releaser's loop: wait 500 ms at a time (fake time) until all have counted themselves in.
    platform::Event stop(Event::kManualReset);
    // Each 500 ms wait advances the fake clock instead of sleeping, and the loop stops once all
    // five threads have counted in.
    for (int tries = 0; tries < 120 && latch.Count() != 5; ++tries) stop.Wait(500);
    ASSERT_EQ(latch.Count(), 5);
    EXPECT_EQ(passed.load(), 0);
    // WaitForRelease(0) only polls: false before ReleaseAll, true after, so the release stays set.
    EXPECT_FALSE(latch.WaitForRelease(0));
    latch.ReleaseAll();
    for (auto& t : threads) EXPECT_EQ(t->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(passed.load(), 5);
    EXPECT_TRUE(latch.WaitForRelease(0));
}

}  // namespace
