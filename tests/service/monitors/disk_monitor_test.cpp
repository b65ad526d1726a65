/*
 * Tests the disk-space monitor against fake volumes, a registry filled through kvPXREG, and alert
 * and response callbacks captured in CycleOperations. Each test writes numbered Disk entries,
 * calls LoadDiskChecks to fill g_DiskChecks, arms their schedules with ScanSchedule, then drives
 * RunDiskCycle or GenericMonitor. It then checks which roots were queried, the alerts raised, the
 * log and the status HTML. The fixture's volumes map, asked list and captured alerts are shared by
 * the volume query lambda, the operations and the assertions. So SetUp must install the query
 * before any check runs, and TearDown removes it.
 */
#include "service/monitors/disk_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/scan_schedule.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

// The fake volumes are given in megabytes; the query multiplies by this so the monitor receives
// bytes as from a real volume.
constexpr uint64_t kMb = 1024 * 1024;

// Sizes in megabytes; {0, 0} models a drive that reports zero capacity, which the monitor logs and
// treats as insufficient.
struct FakeVolume {
    uint64_t totalMb;
    uint64_t freeMb;
};

// Fake volumes by root ("D:\"); every root asked for is recorded.
class DiskMonitorTest : public alerttest::AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        // Any root not in volumes answers false, which the monitor reports as available -1 and
        // counts as insufficient. Half a megabyte is added to free space so the tests show that
        // the fraction is dropped: 500 MB free gives 500 * 1048576 + 524288 bytes, still read as
        // 500.
        SetVolumeQuery([this](const std::string& root, uint64_t* total, uint64_t* free) {
            asked.push_back(root);
            auto it = volumes.find(root);
            if (it == volumes.end()) return false;
            *total = it->second.totalMb * kMb;
            *free = it->second.freeMb * kMb + kMb / 2;  // fractions of a megabyte are dropped
            return true;
        });
        // Every response request answers 1 unless a test installs its own respond.
        operations.respond = [](const ResponseRequest&, std::string*) { return 1; };
        operations.notify = [this](const AlertRequest& alert) {
            alerts.push_back(alert);
            // The three detail pointers are copied into strings during the call, with null turned
            // into "(null)", so a test can tell an absent detail from an empty one.
            details.push_back({alert.details[0] ? alert.details[0] : "(null)",
                               alert.details[1] ? alert.details[1] : "(null)",
                               alert.details[2] ? alert.details[2] : "(null)"});
            return 1;
        };
        operations.clearLastRebootedFor = [](const char*) {};
    }
    // The query lambda captures this, so it is removed before the fixture is destroyed and later
    // tests cannot reach it.
    void TearDown() override { SetVolumeQuery(nullptr); }

    // For example, DiskKey(3) is kCurrentVersionKey followed by "\Disk Space\Disk3";
    // LoadDiskChecks reads these numbered keys starting from Disk1.
    static std::string DiskKey(int n) {
        return std::string(kCurrentVersionKey) + "\\Disk Space\\Disk" + std::to_string(n);
    }
    // A drive entry with the given values (DWORDs, and strings for Drive and ScanTime).
    static void AddDisk(int n, const char* drive, DWORD enabled, DWORD freeSpace, DWORD percent,
                        DWORD scanType = 0, const char* scanTime = "") {
        // CreateKey answers 1 on success while the write calls answer 0, hence the differing
        // expectations. A failed ASSERT here returns only from this helper, not from the test.
        std::string key = DiskKey(n);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", enabled), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "FreeSpace", freeSpace), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "%Used", percent), 0);
        // The alert level is fixed at 4 for every entry made by this helper.
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "AlertLevel", 4), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "ScanType", scanType), 0);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "Drive", drive), 0);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "ScanTime", scanTime), 0);
    }

    std::map<std::string, FakeVolume> volumes;
    std::vector<std::string> asked;
    std::vector<AlertRequest> alerts;
    // Kept apart from alerts because the alert only holds pointers to its detail texts.
    std::vector<std::vector<std::string>> details;  // the detail texts of each alert
    CycleOperations operations;
};

// Each case checks the result (1 means insufficient) and the available megabytes. F has 99 of 1000
// MB free, 9.9 %, which is below 10 %; G has 100, exactly 10 %, which is enough. In the "megabytes
// win" case G has 100 free against 100 required: that is not more, so it fails, and the 5 % that G
// would meet is ignored.
TEST_F(DiskMonitorTest, VerifyDiskSpaceThresholds) {
    volumes["D:\\"] = {1000, 500};
    volumes["E:\\"] = {1000, 501};
    volumes["F:\\"] = {1000, 99};
    volumes["G:\\"] = {1000, 100};
    volumes["Z:\\"] = {0, 0};
    struct Case {
        const char* name;
        const char* drive;
        DWORD mb, percent;
        int result;
        int64_t available;
    } cases[] = {
        {"500 required, 500 free: equality is insufficient", "D:\\", 500, 0, 1, 500},
        {"500 required, 501 free", "E:\\", 500, 0, 0, 501},
        {"10 % required, 9 % free", "F:\\", 0, 10, 1, 99},
        {"10 % required, 10 % free", "G:\\", 0, 10, 0, 100},
        {"megabytes win over percent", "G:\\", 100, 5, 1, 100},
        {"unmapped drive", "Q:\\", 10, 0, 1, -1},
        {"capacity zero in percent mode", "Z:\\", 0, 10, 1, 0},
        {"capacity zero in megabyte mode", "Z:\\", 10, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // VerifyDiskSpace takes a writable buffer of kDiskDriveSize, so each case copies its root
        // into a zeroed one.
        char drive[kDiskDriveSize] = {};
        std::snprintf(drive, sizeof drive, "%s", c.drive);
        // Both outputs start at 7, so a case where the function leaves available unwritten cannot
        // pass.
        int64_t available = 7, capacity = 7;
        EXPECT_EQ(VerifyDiskSpace(drive, c.mb, c.percent, &available, &capacity), c.result) << c.name;
        EXPECT_EQ(available, c.available) << c.name;
    }
    EXPECT_TRUE(Logged("Unable to determine available disk space. Assuming insufficient available"));
    EXPECT_TRUE(Logged("Total disk space on drive Z:\\ is reported as zero"));
}

// Disk2 is missing, so loading stops after Disk1 and never reaches Disk3; slot 2 keeps its default
// empty drive.
TEST_F(DiskMonitorTest, LoadingStopsAtTheFirstGapAndKeepsTheLetterInTheTitle) {
    AddDisk(1, "D", 1, 500, 0);
    AddDisk(3, "E:\\", 1, 100, 0);
    EXPECT_EQ(LoadDiskChecks(), 1);
    EXPECT_EQ(g_DiskInterval, kDefaultDiskInterval);  // DiskInterval missing
    EXPECT_STREQ(g_DiskChecks[0].title, "D free space");
    EXPECT_EQ(g_DiskChecks[2].settings.Enabled, 0);
    EXPECT_STREQ(g_DiskChecks[2].drive, "");

    // A disabled entry between two drives is read past but keeps its values at 0.
    AddDisk(2, "F", 0, 700, 0);
    SetDword("DiskInterval", 15);
    // Once Disk2 exists, loading reaches Disk3 and answers 2, the number of enabled entries. Slots
    // follow entry numbers: the disabled Disk2 sits in slot 1 with FreeSpace 0, and Disk3's 100 MB
    // is in slot 2.
    EXPECT_EQ(LoadDiskChecks(), 2);
    EXPECT_EQ(g_DiskInterval, 15u);
    EXPECT_EQ(g_DiskChecks[1].FreeSpace, 0u);
    EXPECT_EQ(g_DiskChecks[2].FreeSpace, 100u);

    // "D" is asked for as D:\ and the messages name D:\; the title keeps the letter alone.
    volumes["D:\\"] = {1000, 200};
    // Every slot is armed, the unused ones too, so a single cycle reaches both configured drives.
    for (DiskCheck& check : g_DiskChecks)
        ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);
    RunDiskCycle(platform::TickCount(), operations);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "D:\\");
    ASSERT_EQ(alerts.size(), 2u);  // D: low; E: not mapped (insufficient)
    EXPECT_EQ(alerts[0].title, "Disk Space Low");
    EXPECT_EQ(alerts[0].appName, "D free space");
    EXPECT_EQ(alerts[0].message,
              "Insufficient disk space has been detected on the local drive D:\\. 500Mb is required but only "
              "200Mb remains ...");
    // The alert details are the title, the required megabytes and the remaining megabytes, as
    // text.
    EXPECT_EQ(details[0], (std::vector<std::string>{"D free space", "500", "200"}));
    EXPECT_EQ(alerts[1].message,
              "Insufficient disk space has been detected on the local drive E:\\. 100Mb is required but only "
              "-1Mb remains ...");
}

// ScanType 2 with ScanTime "02:00" runs the check at that time of day. Starting at 12:00:30 on 15
// January, 2880 one-minute steps cover two days and pass 02:00 on the 16th and the 17th. Those are
// the only two cycles that alert, since 50 of 1000 MB is 5 %, below 10 %.
TEST_F(DiskMonitorTest, DailyScheduleAlertsOncePerDay) {
    platform::ScopedFakeClock clock;
    (*clock).SetLocal(2024, 1, 15, 12, 0, 30);
    AddDisk(1, "D", 1, 0, 10, 2, "02:00");
    volumes["D:\\"] = {1000, 50};
    ASSERT_EQ(LoadDiskChecks(), 1);
    for (DiskCheck& check : g_DiskChecks)
        ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);
    std::vector<platform::LocalTime> alertTimes;
    for (int minute = 0; minute < 2 * 24 * 60; ++minute) {
        size_t before = alerts.size();
        RunDiskCycle(platform::TickCount(), operations);
        if (alerts.size() != before) alertTimes.push_back(platform::NowLocal());
        (*clock).Advance(60000);
    }
    ASSERT_EQ(alertTimes.size(), 2u);
    for (const platform::LocalTime& at : alertTimes) {
        EXPECT_EQ(at.hour, 2);
        EXPECT_EQ(at.minute, 0);
    }
    EXPECT_EQ(
        alerts[0].message,
        "Insufficient disk space has been detected on the local drive D:\\. 10% free space is required, "
        "but only 50Mb remains ...");
}

TEST_F(DiskMonitorTest, ResponseTextsInPercentMode) {
    AddDisk(1, "D", 1, 0, 20);
    // ActionToTake 3 makes a failing check call respond before anything else happens.
    ASSERT_EQ(kvPXREG_WriteDword(DiskKey(1).c_str(), "ActionToTake", 3), 0);
    volumes["D:\\"] = {1000, 100};
    ASSERT_EQ(LoadDiskChecks(), 1);
    std::vector<std::vector<std::string>> responses;
    // The response request carries the drive, the percent and the free megabytes in its details.
    // Answering 2 with the volume unchanged leads to a single "Automatic response failed" alert,
    // whose text joins the failure text and the notice.
    operations.respond = [&](const ResponseRequest& request, std::string* notice) {
        responses.push_back(
            {request.failureText, request.details[0], request.details[1], request.details[2]});
        *notice = "The command cleanup.cmd was run";
        return 2;
    };
    auto run = [&] {
        // Clearing NextRunTime makes the check due on every call, whatever the interval.
        g_DiskChecks[0].schedule.NextRunTime = 0;
        RunDiskCycle(platform::TickCount(), operations);
    };
    run();  // the response does not help
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], (std::vector<std::string>{
                                "Insufficient disk space has been detected on the local drive D:\\. 20% "
                                "free space is required, but only 100Mb remains ...",
                                "D:\\", "20", "100"}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0].message,
        "Automatic response failed. Insufficient disk space has been detected on the local drive D:\\. 20% "
        "free space is required, but only 100Mb remains. The command cleanup.cmd was run but the problem "
        "persists. Further investigation is now required ...");

    // The response frees enough space: the notice of success, without detail values (when such notices
    // are wanted).
    g_NotifyRunningActions = 1;
    // The response raises free space to 600 MB, 60 %, so the check now passes and the success
    // notice has autoResponse 1 and no detail values.
    operations.respond = [&](const ResponseRequest&, std::string* notice) {
        volumes["D:\\"] = {1000, 600};
        *notice = "The command cleanup.cmd was run";
        return 2;
    };
    alerts.clear();
    details.clear();
    run();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Automatic Response Taken");
    EXPECT_EQ(alerts[0].appName, "D free space");
    EXPECT_EQ(alerts[0].autoResponse, 1);
    EXPECT_EQ(details[0], (std::vector<std::string>{"(null)", "(null)", "(null)"}));
    EXPECT_EQ(
        alerts[0].message,
        "Automatic response was successful. The check D free space, which previously failed has now been "
        "resolved. The command cleanup.cmd was run ...");
}

TEST_F(DiskMonitorTest, ThreadClosesWithNothingToDoAndOtherwiseChecksUntilStopped) {
    // With the release event already set, GenericMonitor goes straight to its own setup instead of
    // waiting.
    g_ComponentReleaseEvent.Set();  // start-up has released the parked threads
    AddDisk(1, "D", 1, 500, 0);
    SetDword("DiskInterval", 0);  // 0 closes the monitor
    // An interval of 0 makes the monitor return 0 without querying any volume, as asked stays
    // empty.
    EXPECT_EQ(GenericMonitor(nullptr), 0u);
    EXPECT_TRUE(
        Logged("There are no monitoring tasks to perform or the monitoring interval is disabled. The "
               "Generic Monitor will close"));
    EXPECT_TRUE(asked.empty());

    SetDword("DiskInterval", 10);
    volumes["D:\\"] = {1000, 100};
    // The stop event is set before the call, so exactly one cycle runs; it is reset afterwards so
    // later tests start unstopped.
    g_StopEvent.Set();  // the first cycle runs, then the loop sees the stop
    EXPECT_EQ(GenericMonitor(nullptr), 0u);
    g_StopEvent.Reset();
    EXPECT_EQ(asked, std::vector<std::string>{"D:\\"});
    // Without test operations, alerts go to the alert store as numbered files.
    EXPECT_EQ(AlertNumbers(), std::vector<int>{1});  // through the service's own alerting
    EXPECT_TRUE(Logged("The Pyxon Monitor is being shutdown"));
}

TEST_F(DiskMonitorTest, AlertFileOfALowDrive) {
    AddDisk(1, "T:\\", 1, 500, 0);
    volumes["T:\\"] = {2000, 120};
    ASSERT_EQ(LoadDiskChecks(), 1);
    ScanSchedule(&g_DiskChecks[0].schedule, g_DiskChecks[0].title, kActivityDiskSpaceMonitor, g_DiskInterval);
    // Called without operations, the cycle writes alert file 1. The configured "T:\" is kept as
    // given in AppName and in the first detail.
    RunDiskCycle(platform::TickCount());
    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    std::string file = AlertFile(1);
    EXPECT_EQ(Key(file, "ErrorTitle"), "Disk Space Low");
    EXPECT_EQ(Key(file, "ErrorType"), "1");
    EXPECT_EQ(Key(file, "AppName"), "T:\\ free space");
    EXPECT_EQ(Key(file, "AdditionalInfo1"), "T:\\ free space");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "500");
    EXPECT_EQ(Key(file, "AdditionalInfo3"), "120");
    EXPECT_EQ(Key(file, "Message"),
              "Insufficient disk space has been detected on the local drive T:\\. 500Mb is required but only "
              "120Mb remains ...");
}

TEST_F(DiskMonitorTest, StatusSectionRows) {
    std::ostringstream empty;
    // With no drives counted, the status section still writes its headings with a placeholder row.
    g_DiskCount = 0;
    ReportRequest request;
    request.output = &empty;
    // Passing a request makes GenericMonitor write the status section into request.output instead
    // of monitoring.
    EXPECT_EQ(GenericMonitor(&request), 0u);
    EXPECT_NE(empty.str().find("<i>Not being monitored or no data currently available ...</i>"),
              std::string::npos);
    EXPECT_NE(empty.str().find("% Disk Free"), std::string::npos);
    EXPECT_NE(empty.str().find("Last Checked: "), std::string::npos);

    AddDisk(1, "D", 1, 500, 0);  // low: red
    AddDisk(2, "E", 1, 0, 10);   // enough: green
    AddDisk(3, "Q", 1, 100, 0);  // not mapped: N/A
    volumes["D:\\"] = {1000, 250};
    volumes["E:\\"] = {4000, 1000};
    ASSERT_EQ(LoadDiskChecks(), 3);
    std::ostringstream out;
    request.output = &out;
    GenericMonitor(&request);
    std::string page = out.str();
    // The bar width is the free percentage: 250 of 1000 is 25 %, red because it is below the 500
    // MB required. E is 1000 of 4000, also 25 %, and green against its 10 % threshold.
    EXPECT_NE(page.find("<td>D:\\</td><td>250</td><td>1000</td><td>500</td>"
                        "<td><hr size=\"10\" width=\"25%\" color=\"#FF0000\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>E:\\</td><td>1000</td><td>4000</td><td>10 (% free)</td>"
                        "<td><hr size=\"10\" width=\"25%\" color=\"#008000\""),
              std::string::npos)
        << page;
    // An unmapped drive shows N/A in every figure, with a full green bar.
    EXPECT_NE(page.find("<td>Q:\\</td><td>N/A</td><td>N/A</td><td>N/A</td>"
                        "<td><hr size=\"10\" width=\"100%\" color=\"#008000\""),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("Not being monitored"), std::string::npos);
    EXPECT_TRUE(alerts.empty());  // the section raises nothing
}

// A Drive value that is not a drive once became an empty drive without a word: "on the local drive .".
// The value is logged once and shown as configured; the page escapes it.
TEST_F(DiskMonitorTest, ABadDriveValueIsLoggedOnceAndShownAsConfigured) {
    // A value longer than a drive root and holding HTML characters, followed by an empty one; both
    // still load, giving 2.
    AddDisk(1, "D:\\data<b>&more-than-19", 1, 10, 0);
    AddDisk(2, "", 1, 10, 0);
    ASSERT_EQ(LoadDiskChecks(), 2);
    EXPECT_TRUE(
        Logged("WARN   kvPXGenericMonitor LoadDiskChecks: Warning: The Drive value \"D:\\data<b>&more-"
               "than-19\" of the disk entry Disk1 is not a drive. The check fails until it is corrected"));
    EXPECT_TRUE(Logged("Warning: The Drive value \"\" of the disk entry Disk2 is not a drive."));
    for (DiskCheck& check : g_DiskChecks)
        ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);
    RunDiskCycle(platform::TickCount(), operations);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message,
              "Insufficient disk space has been detected on the local drive \"D:\\data<b>&more-than-19\". "
              "10Mb is required but only -1Mb remains ...");
    EXPECT_EQ(alerts[0].title, "Disk Space Low");
    // The title quotes the configured value instead of a drive letter.
    EXPECT_EQ(details[0][0], "\"D:\\data<b>&more-than-19\" free space");
    EXPECT_EQ(alerts[1].message,
              "Insufficient disk space has been detected on the local drive \"\". 10Mb is required but "
              "only -1Mb remains ...");
    std::ostringstream out;
    ReportRequest request;
    request.output = &out;
    GenericMonitor(&request);
    // The status row escapes the quotes, angle brackets and ampersand of the configured value.
    EXPECT_NE(out.str().find("<td>&quot;D:\\data&lt;b&gt;&amp;more-than-19&quot;</td><td>N/A</td>"),
              std::string::npos)
        << out.str();
    // The first and last occurrences match, so the warning was written once across the load, the
    // cycle and the report.
    EXPECT_EQ(Log().find("Disk1 is not a drive"), Log().rfind("Disk1 is not a drive"));  // once
}

// Only while it waits for StartMonitoringOn does the disk monitor say that it waits.
TEST_F(DiskMonitorTest, WaitingForTheStartTimeIsShown) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 1, 15, 10, 0, 0);
    g_ComponentReleaseEvent.Set();
    AddDisk(1, "D", 1, 500, 0);
    SetDword("DiskInterval", 10);
    volumes["D:\\"] = {1000, 900};
    // The activity lines as a listening console receives them.
    static std::mutex linesLock;
    static std::vector<std::string> lines;
    g_EnableConsoleSupport = 1;
    g_ConsoleStarted = 1;
    g_RealTimeConsoleCount = 1;
    SetActivityBroadcast([](const char* line) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.push_back(line);
    });
    auto warmUpLines = [] {
        std::lock_guard<std::mutex> guard(linesLock);
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Waiting for Windows to warm up") != std::string::npos;
        });
    };
    // At 10:00 a start time of 09:00 has already passed, so no warm-up line is broadcast. The stop
    // event set beforehand ends the call after its first cycle.
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "StartMonitoringOn", "15/01/2024 09:00"), 0);
    g_StopEvent.Set();
    EXPECT_EQ(GenericMonitor(nullptr), 0u);
    EXPECT_EQ(warmUpLines(), 0) << "a start time passed: no wait";

    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "StartMonitoringOn", "15/01/2024 12:00"), 0);
    g_StopEvent.Reset();
    // A start time of 12:00 is still ahead, so the monitor runs on its own thread. The test polls
    // the log every 5 ms for up to 4000 tries before stopping it and joining.
    std::thread monitor([] { GenericMonitor(nullptr); });
    for (int i = 0; i < 4000 && !Logged("Server timed start completed. Monitoring continues ..."); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_StopEvent.Set();
    monitor.join();
    g_StopEvent.Reset();
    EXPECT_TRUE(Logged("Waiting until 15/01/2024 12:00 before monitoring commences"));
    // Exactly one warm-up line is broadcast, and only during this wait.
    EXPECT_EQ(warmUpLines(), 1);
    SetActivityBroadcast(nullptr);
    g_RealTimeConsoleCount = 0;
    g_ConsoleStarted = 0;
}

}  // namespace
