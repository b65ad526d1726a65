// ServiceMain, ServiceStop and CleanupMonitor run in the test process on a fake clock, with the status
// reports recorded in place of the service manager's.
#include "service/core/service_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/core/service_control.h"
#include "service/core/state.h"
#include "tests/service/core/service_test_support.h"

namespace {

using servicetest::Eventually;
using servicetest::LogHas;
using servicetest::LogMessages;

constexpr const char* kMain = "kvPXUlvar ServiceMain";

// The component that stops the service tells the test that it was released (the slots are all written
// by then) and goes on only once the test has taken its thread object from its slot.
platform::Event& SelfReleased() {
    static auto* event = new platform::Event(platform::Event::kManualReset);
    return *event;
}
platform::Event& SelfMayStop() {
    static auto* event = new platform::Event(platform::Event::kManualReset);
    return *event;
}

// Holds the stubborn test threads until the test lets them go.
platform::Event& Hold() {
    static auto* hold = new platform::Event(platform::Event::kManualReset);
    return *hold;
}

// The web server thread pointer, read under its lock (ServiceStop clears it on another thread).
std::shared_ptr<platform::Thread> WebServerThread() {
    std::lock_guard<std::mutex> guard(g_WebServerThreadLock);
    return g_WebServerThread;
}

class ServiceMainTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override { servicetest::SeedDirectories(root); }
    void TearDown() override {
        Hold().Set();
        SelfMayStop().Set();
        if (main_.joinable()) {
            if (!g_StopEvent.IsSet()) ServiceStop();
            main_.join();
        }
    }

    void Start() {
        main_ = std::thread([] { ServiceMain(0, nullptr); });
    }
    // Starts the service on a held clock: start-up is moved on until it starts the component threads, and
    // from then on the clock stays put, so the release wait cannot run out however late this thread runs
    // (only a sleep, such as the pause of ServiceStop, moves it).
    void StartAndHoldTheClockFromTheComponentThreadsOn() {
        clock->SetAutoAdvance(false);
        Start();
        ASSERT_TRUE(Eventually([&] {
            if (LogHas(root, std::string("INFO ") + kMain + ": Starting component threads")) return true;
            clock->AdvanceToNextDeadline();
            return false;
        }));
    }
    void WaitUntilStopped() {
        ASSERT_TRUE(recorder.WaitForState(platform::kServiceStopped));
        main_.join();
    }
    bool Exists(const std::string& relative) {
        struct stat st {};
        return ::stat((root / relative).c_str(), &st) == 0;
    }
    // With slots 7 and 13 set to threads that ignore the stop: waits until running, stops the service and
    // checks that both were terminated after the budget.
    void StopAndExpectTheStubbornThreadsTerminatedAfterTheBudget();

    platform::ScopedFakeClock clock;
    servicetest::StatusRecorder recorder;
    std::thread main_;
};

TEST_F(ServiceMainTest, NormalStartAndStopLogReportAndCleanUp) {
    servicetest::SetDword("RunBefore", 0);
    ASSERT_TRUE(
        kvpxtest::WriteFile(root / "home/kvPXConfigStatus_ULV.err", "[Server-specific]\r\nTitle1=x\r\n"));
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_TRUE(Exists("data"));
    EXPECT_TRUE(Exists("html"));
    EXPECT_FALSE(Exists("home/kvPXConfigStatus_ULV.err"));
    EXPECT_EQ(g_FirstRun, 1);
    DWORD runBefore = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCurrentVersionKey, "RunBefore", &runBefore, nullptr), 0);
    EXPECT_EQ(runBefore, 1u);
    EXPECT_EQ(g_ParkedThreadCount.load(), 6);

    ServiceStop();
    WaitUntilStopped();
    EXPECT_EQ(
        LogMessages(root, kMain),
        (std::vector<std::string>{
            "---------------- Kolvane/Pyxon File & Print Monitor v4.6 - February, 2007 is starting "
            "----------------",
            "Server warm-up completed. Startup continues ...",
            "Waiting for data initialisation",
            "Starting component threads",
            "---------------- Pyxon Monitor Startup Complete ----------------",
            "---------------- The Kolvane/Pyxon File & Print Monitor is being shut down ----------------",
            "---------------- Pyxon Monitor Shutdown Complete ----------------",
        }));

    // Start pending with rising check points and no control accepted, running, stop pending, stopped.
    auto reports = recorder.Reports();
    ASSERT_GE(reports.size(), 6u);
    size_t i = 0;
    for (; i < reports.size() && reports[i].currentState == platform::kServiceStartPending; ++i) {
        EXPECT_EQ(reports[i].checkPoint, i + 1);
        EXPECT_EQ(reports[i].controlsAccepted, 0u);
        EXPECT_EQ(reports[i].waitHint, 30000u);
    }
    EXPECT_GE(i, 10u);
    ASSERT_LT(i, reports.size());
    EXPECT_EQ(reports[i].currentState, uint32_t(platform::kServiceRunning));
    EXPECT_EQ(reports[i].checkPoint, 0u);
    EXPECT_EQ(reports[i].controlsAccepted, platform::kServiceAcceptStop);
    for (++i; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].currentState, uint32_t(platform::kServiceStopPending));
        EXPECT_GT(reports[i].checkPoint, reports[i - 1].checkPoint);
    }
    EXPECT_EQ(reports.back().currentState, uint32_t(platform::kServiceStopped));
    EXPECT_EQ(reports.back().checkPoint, 0u);
    for (const auto& slot : g_ComponentThreads) EXPECT_EQ(slot, nullptr);
}

struct FatalCase {
    const char* missing;  // the registry value left out ("" for none)
    const char* text;
};

class ServiceMainFatalTest : public ServiceMainTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(ServiceMainFatalTest, MissingSettingLogsItsTextAndStops) {
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCurrentVersionKey, KEY_ALL_ACCESS, &key), 0);
    kvPXREG_DeleteValue(key, GetParam().missing);
    kvPXREG_CloseKey(key);
    Start();
    WaitUntilStopped();
    EXPECT_TRUE(LogHas(root, std::string("ERROR ") + kMain + ": " + GetParam().text));
    auto reports = recorder.Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].currentState, uint32_t(platform::kServiceStopPending));
    EXPECT_EQ(reports.back().currentState, uint32_t(platform::kServiceStopped));
    // Every missing value stops start-up before any directory is made.
    EXPECT_FALSE(Exists("data"));
    EXPECT_FALSE(Exists("html"));
    if (std::string(GetParam().missing) == "ImagesDirectory") {
        // The data and web directories were read before.
        EXPECT_EQ(std::string(g_DataDirectory), root / "data");
        EXPECT_EQ(std::string(g_HTMLTargetDirectory), root / "html");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServiceMainFatalTest,
    ::testing::Values(
        FatalCase{"Home",
                  "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local "
                  "configuration settings (home) are not defined. Please contact the System Administrator"},
        FatalCase{"DataDirectory",
                  "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local "
                  "configuration settings (DataDirectory) are not defined. Please contact the System "
                  "Administrator"},
        FatalCase{"HTMLTargetDirectory",
                  "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local "
                  "configuration settings (HTMLTargetDirectory) are not defined. Please contact the System "
                  "Administrator"},
        FatalCase{"ImagesDirectory",
                  "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local "
                  "configuration settings (ImagesDirectory) are not defined. Please contact the System "
                  "Administrator"}),
    [](const auto& info) { return std::string(info.param.missing); });

TEST_F(ServiceMainTest, DataDirectoryThatCannotBeCreatedIsFatal) {
    const std::string data = root / "no/such/data";
    servicetest::SetString("DataDirectory", data);
    Start();
    WaitUntilStopped();
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXShared CreateRequiredDirectories: An error occurred whilst creating the "
                       "Pyxon Monitor data directory (" +
                           data + ")"));
    EXPECT_TRUE(LogHas(root, std::string("ERROR ") + kMain +
                                 ": The Kolvane/Pyxon File & Print Monitor cannot be started because the "
                                 "required local directories do not exist and could not be created. Please "
                                 "contact the System Administrator"));
    EXPECT_EQ(recorder.LastState(), uint32_t(platform::kServiceStopped));
}

TEST_F(ServiceMainTest, WarmUpWaitsForTheRestOfTheDelay) {
    servicetest::SetDword("InitialStartupDelay", 120);
    clock->SetUptimeMillis(100000);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_GE(platform::UptimeMillis(), 120000u);
    auto messages = LogMessages(root, kMain);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Waiting for server warm-up time (20 secs.)");
    EXPECT_EQ(messages[2], "Server warm-up completed. Startup continues ...");
}

TEST_F(ServiceMainTest, WarmUpOverNeedsNoWait) {
    servicetest::SetDword("InitialStartupDelay", 120);
    clock->SetUptimeMillis(200000);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    auto messages = LogMessages(root, kMain);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Server warm-up completed. Startup continues ...");
}

TEST_F(ServiceMainTest, AWarmUpBeyondTheMaximumIsClampedAndEnds) {
    // Above 2^31 seconds: once narrowed to a negative count that was never reached.
    servicetest::SetDword("InitialStartupDelay", 4294967000u);
    clock->SetUptimeMillis(100000);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_TRUE(
        LogHas(root, std::string("WARN ") + kMain +
                         ": Warning: The value of InitialStartupDelay (4294967000) is out of range. The "
                         "maximum of 2678400 is used"));
    EXPECT_TRUE(
        LogHas(root, std::string("INFO ") + kMain + ": Waiting for server warm-up time (2678300 secs.)"));
    EXPECT_GE(platform::UptimeMillis(), 2678400000u);
}

TEST_F(ServiceMainTest, WarmUpCountsUptimeBeyondTheThirtyTwoBitTick) {
    // Up 49.7 days and 100 s: the 32-bit tick has wrapped to 100 s, the uptime has not.
    servicetest::SetDword("InitialStartupDelay", 600);
    clock->SetUptimeMillis((1ull << 32) + 100000);
    ASSERT_LT(platform::TickCount() / 1000, 600u);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_EQ(LogMessages(root, kMain)[1], "Server warm-up completed. Startup continues ...");
}

TEST_F(ServiceMainTest, StopDuringWarmUpEndsStartUp) {
    servicetest::SetDword("InitialStartupDelay", 3600);
    clock->SetUptimeMillis(1000);
    clock->SetAutoAdvance(false);
    Start();
    ASSERT_TRUE(Eventually([&] {
        return LogHas(root, std::string("INFO ") + kMain + ": Waiting for server warm-up time (3599 secs.)");
    }));
    // The clock stays put: the warm-up can end only by the stop (whose pause is a sleep, which moves the
    // clock by itself), however late the stopping thread runs.
    std::thread stopper([] { ServiceStop(); });
    WaitUntilStopped();
    stopper.join();
    EXPECT_FALSE(
        LogHas(root, std::string("INFO ") + kMain + ": Server warm-up completed. Startup continues ..."));
    EXPECT_EQ(g_ComponentThreads[3], nullptr);
}

TEST_F(ServiceMainTest, SixThreadsAreCountedAndReleasedOnceAllParked) {
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_EQ(g_ParkedThreadCount.load(), 6);
    EXPECT_TRUE(g_ComponentReleaseEvent.IsSet());
    for (int slot : {0, 1, 2, 3, 4, 7, 13}) EXPECT_NE(g_ComponentThreads[size_t(slot)], nullptr) << slot;
    for (int slot : {5, 6, 8, 9, 10, 11, 12, 14})
        EXPECT_EQ(g_ComponentThreads[size_t(slot)], nullptr) << slot;
    EXPECT_EQ(WebServerThread(), nullptr);
    EXPECT_EQ(std::string(g_ErrorsTablePath), root / "html" + "\\UlvarErrors.htm");
    // Released as soon as six had parked, long before the 60 s of the release wait.
    EXPECT_LT(platform::UptimeMillis(), 3600000u + 30000u);
}

TEST_F(ServiceMainTest, WebReportsStartTheWebServerThread) {
    servicetest::SetDword("EnableWebReports", 1);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    EXPECT_EQ(g_ParkedThreadCount.load(), 7);
    EXPECT_NE(WebServerThread(), nullptr);
    uint64_t before = platform::UptimeMillis();
    ServiceStop();
    WaitUntilStopped();
    EXPECT_EQ(WebServerThread(), nullptr);
    EXPECT_LT(platform::UptimeMillis() - before, 5000u);
    for (const auto& line : servicetest::LogLines(root)) EXPECT_EQ(line.find("Timed out"), std::string::npos);
}

DWORD NeverParks(void*) {
    g_StopEvent.Wait(platform::kInfinite);
    return 0;
}

TEST_F(ServiceMainTest, StopDuringTheReleaseWaitReleasesAtOnceThenRunsAndShutsDown) {
    g_Components.eventLogMonitor = NeverParks;
    StartAndHoldTheClockFromTheComponentThreadsOn();
    ASSERT_TRUE(Eventually([] { return g_ParkedThreadCount.load() == 5; }));
    ASSERT_FALSE(g_ComponentReleaseEvent.IsSet());
    ServiceStop();
    // The clock moves again for the shut-down; the long grace keeps a loaded machine from spending the
    // budget before the released threads are scheduled.
    clock->SetAutoAdvance(true, 250);
    WaitUntilStopped();
    EXPECT_TRUE(g_ComponentReleaseEvent.IsSet());
    auto reports = recorder.Reports();
    size_t running = 0;
    while (running < reports.size() && reports[running].currentState != platform::kServiceRunning) ++running;
    ASSERT_LT(running, reports.size());
    EXPECT_EQ(reports.back().currentState, uint32_t(platform::kServiceStopped));
    // Every released thread ended by itself.
    EXPECT_FALSE(
        LogHas(root,
               "WARN kvPXUlvar CleanupMonitor: Timed out waiting for thread: 0 to terminate. Forcing "
               "it to close"));
    for (const auto& slot : g_ComponentThreads) EXPECT_EQ(slot, nullptr);
}

// A stop during the release wait, with the web server thread parked: the thread cannot end before the
// release, and the release waits for the stop event, so ServiceStop once waited out its 30 s for the web
// server and logged that it had to force it to close.
TEST_F(ServiceMainTest, StopWhileTheWebServerThreadIsParkedDoesNotWaitForIt) {
    servicetest::SetDword("EnableWebReports", 1);
    g_Components.eventLogMonitor = NeverParks;
    StartAndHoldTheClockFromTheComponentThreadsOn();
    // The thread may park before start-up has stored its handle.
    ASSERT_TRUE(Eventually([] { return g_ParkedThreadCount.load() == 6 && WebServerThread() != nullptr; }));
    ASSERT_FALSE(g_ComponentReleaseEvent.IsSet());
    const uint64_t before = platform::UptimeMillis();
    // On a thread of its own: on the held clock a ServiceStop that waited for the web server thread would
    // not return; once the clock moves again it does, having waited its 30 s.
    std::atomic<bool> stopped{false};
    std::thread stopper([&stopped] {
        ServiceStop();
        stopped = true;
    });
    EXPECT_TRUE(Eventually([&stopped] { return stopped.load(); }));
    const uint64_t spent = platform::UptimeMillis() - before;
    clock->SetAutoAdvance(true, 250);
    stopper.join();
    // Only the pause.
    EXPECT_EQ(spent, 2500u);
    WaitUntilStopped();
    EXPECT_TRUE(g_ComponentReleaseEvent.IsSet());
    for (const auto& line : servicetest::LogLines(root)) EXPECT_EQ(line.find("Timed out"), std::string::npos);
    EXPECT_TRUE(LogHas(root, std::string("INFO ") + kMain +
                                 ": ---------------- Pyxon Monitor Shutdown Complete "
                                 "----------------"));
}

// A Ctrl+C in the console's first moments, before ServiceMain reached its events, was undone when
// start-up reset them, and the service then ran on with nothing left to stop it.
TEST_F(ServiceMainTest, ACtrlCBeforeStartUpReachesItsEventsStillEndsIt) {
    clock->SetAutoAdvance(true, 5);
    g_ConsoleMode = 1;
    ASSERT_EQ(ConsoleCtrlHandler(CTRL_C_EVENT), 1);
    std::atomic<bool> done{false};
    main_ = std::thread([&done] {
        ServiceMain(0, nullptr);
        done = true;
    });
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    main_.join();
    EXPECT_FALSE(LogHas(root, std::string("INFO ") + kMain +
                                  ": ---------------- Pyxon Monitor Startup Complete ----------------"));
    EXPECT_TRUE(LogHas(
        root, std::string("ERROR ") + kMain +
                  ": The Pyxon Monitor is being shutdown whilst waiting for Performance Data to load"));
}

DWORD WebServerThatIgnoresTheStop(void*) {
    ParkComponentThread();
    Hold().Wait(platform::kInfinite);
    return 0;
}

TEST_F(ServiceMainTest, WebServerThreadThatDoesNotEndIsTerminatedByServiceStop) {
    servicetest::SetDword("EnableWebReports", 1);
    g_Components.webServerThread = WebServerThatIgnoresTheStop;
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    std::shared_ptr<platform::Thread> web = WebServerThread();
    uint64_t before = platform::UptimeMillis();
    ServiceStop();
    EXPECT_EQ(platform::UptimeMillis() - before, 32500u);
    EXPECT_TRUE(
        LogHas(root,
               "WARN kvPXUlvar ServiceStop: Timed out waiting for the Web Server thread to terminate. "
               "Forcing it to close"));
    EXPECT_EQ(web->ExitCode(), uint32_t(-99));
    EXPECT_EQ(WebServerThread(), nullptr);
    EXPECT_TRUE(g_StopEvent.IsSet());
    WaitUntilStopped();
}

DWORD IgnoresTheStop(void*) {
    ParkComponentThread();
    Hold().Wait(platform::kInfinite);
    return 0;
}

// Ends at the stop, but only once CleanupMonitor waits for it (the one timed wait pending then): a thread
// that is still ending when it is looked at, as any may be on a busy machine.
DWORD EndsOnceWaitedFor(void*) {
    ParkComponentThread();
    g_StopEvent.Wait(platform::kInfinite);
    static_cast<platform::FakeClock&>(platform::GetClock()).AwaitWaiters(1);
    return 0;
}

// The alert thread (slot 7) and the file monitor (slot 13) ignore the stop. The service waits 2.5 s in
// ServiceStop, the one budget of 30 s for all threads, then one more second for the second thread, and
// terminates both; the threads that end at the stop cost only the (fake) time they took to end.
void ServiceMainTest::StopAndExpectTheStubbornThreadsTerminatedAfterTheBudget() {
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    std::shared_ptr<platform::Thread> alert = g_ComponentThreads[7];
    std::shared_ptr<platform::Thread> files = g_ComponentThreads[13];
    uint64_t before = platform::UptimeMillis();
    ServiceStop();
    WaitUntilStopped();
    EXPECT_EQ(platform::UptimeMillis() - before, 33500u);
    EXPECT_TRUE(LogHas(root,
                       "WARN kvPXUlvar CleanupMonitor: Timed out waiting for thread: 7 to terminate. Forcing "
                       "it to close"));
    EXPECT_TRUE(LogHas(root,
                       "WARN kvPXUlvar CleanupMonitor: Timed out waiting for thread: 13 to terminate. "
                       "Forcing it to close"));
    EXPECT_EQ(alert->ExitCode(), uint32_t(-99));
    EXPECT_EQ(files->ExitCode(), uint32_t(-99));
    EXPECT_TRUE(alert->Terminated());
    EXPECT_EQ(g_ComponentThreads[7], nullptr);
    EXPECT_EQ(recorder.LastState(), uint32_t(platform::kServiceStopped));
    EXPECT_TRUE(LogHas(root, std::string("INFO ") + kMain +
                                 ": ---------------- Pyxon Monitor Shutdown Complete ----------------"));
}

TEST_F(ServiceMainTest, ThreadsThatIgnoreTheStopAreTerminatedAfterTheBudget) {
    g_Components.alertThread = IgnoresTheStop;
    g_Components.fileMonitor = IgnoresTheStop;
    Start();
    StopAndExpectTheStubbornThreadsTerminatedAfterTheBudget();
}

// A wait for a thread that ends in it was once counted as a whole second of the budget, so every thread
// still ending when it was looked at took a second from those that ignore the stop.
TEST_F(ServiceMainTest, AThreadThatEndsWhileWaitedForLeavesTheWholeBudgetToTheOthers) {
    g_Components.eventLogMonitor = EndsOnceWaitedFor;
    g_Components.alertThread = IgnoresTheStop;
    g_Components.fileMonitor = IgnoresTheStop;
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    std::shared_ptr<platform::Thread> late = g_ComponentThreads[0];
    ASSERT_NE(late, nullptr);
    StopAndExpectTheStubbornThreadsTerminatedAfterTheBudget();
    EXPECT_EQ(late->ExitCode(), 0u);
    EXPECT_FALSE(late->Terminated());
    EXPECT_FALSE(
        LogHas(root,
               "WARN kvPXUlvar CleanupMonitor: Timed out waiting for thread: 0 to terminate. Forcing "
               "it to close"));
}

TEST_F(ServiceMainTest, SecondCleanupAndSecondStopDoNothingMore) {
    servicetest::SetDword("EnableWebReports", 1);
    Start();
    ASSERT_TRUE(recorder.WaitForState(platform::kServiceRunning));
    ServiceStop();
    WaitUntilStopped();
    size_t reports = recorder.Reports().size();
    uint64_t before = platform::UptimeMillis();
    CleanupMonitor();
    EXPECT_EQ(platform::UptimeMillis(), before);
    EXPECT_EQ(recorder.Reports().size(), reports);
    ServiceStop();
    // Only the 2.5 s pause: no web server thread is waited for again.
    EXPECT_EQ(platform::UptimeMillis(), before + 2500);
    // Its stop-pending reports come after the stopped one: the manager is sent none of them.
    EXPECT_EQ(recorder.Reports().size(), reports);
}

DWORD StopsTheServiceItself(void*) {
    ParkComponentThread();
    SelfReleased().Set();
    SelfMayStop().Wait(platform::kInfinite);
    ServiceStop();
    CleanupMonitor();
    ReportServiceStatus(platform::kServiceStopped, 0, 0);
    return 7;
}

TEST_F(ServiceMainTest, CleanupFromAComponentThreadLeavesThatThreadAlone) {
    g_Components.fileMonitor = StopsTheServiceItself;
    // The other threads end at the stop event; a long grace keeps a loaded machine from spending their
    // budget in fake seconds before they are scheduled.
    clock->SetAutoAdvance(true, 250);
    SelfReleased().Reset();
    SelfMayStop().Reset();
    Start();
    ASSERT_TRUE(Eventually([] { return SelfReleased().IsSet(); }));
    std::shared_ptr<platform::Thread> self = g_ComponentThreads[13];
    ASSERT_NE(self, nullptr);
    SelfMayStop().Set();
    WaitUntilStopped();
    EXPECT_EQ(self->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(self->ExitCode(), 7u);
    EXPECT_FALSE(self->Terminated());
    for (const auto& line : servicetest::LogLines(root)) EXPECT_EQ(line.find("Timed out"), std::string::npos);
    // The slot keeps the ended thread (as in the service, until its next start); letting it go here
    // joins the thread before the test process ends.
    g_ComponentThreads[13].reset();
}

}  // namespace
