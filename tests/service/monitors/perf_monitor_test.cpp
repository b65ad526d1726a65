// The performance counter monitor on the host's real performance data: counters of the root's table
// (set and failed by the tests) and those Linux measures.
#include "service/monitors/perf_monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/html_escape.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/perfdata.h"
#include "platform/registry.h"
#include "service/core/config_status.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using platform::IniGetString;

// The activity lines of the monitor; the stop event is set at the wait whose number is stopAtWait, and
// onWait runs at every wait (before the stop).
struct Timeline {
    // Each read or write of the other fields, here and in the test helpers, is done under this
    // lock. RecordLine may append from the thread running the monitor while a test reads or resets
    // the timeline.
    std::mutex lock;
    std::vector<std::string> lines;
    // Counts only lines that begin with "Waiting for next check time". SetUp sets it back to 0,
    // and so do tests that run the thread more than once, because StopAtWait leaves it alone.
    int waits = 0;
    // SetUp puts this back to 1, so by default the first wait sets the stop event and the run ends
    // after one cycle. StopAtWait(3) gives three cycles and three log samples.
    int stopAtWait = 1;
    // Called outside the lock with the 1-based wait number. It can therefore take the lock itself
    // (Status, Traced) or change table counters before the next cycle samples them.
    std::function<void(int wait)> onWait;
};
// A function-local static, so every test shares one Timeline. SetUp clears it before each test.
Timeline& Lines() {
    static Timeline timeline;
    return timeline;
}

// The monitor's trace callback, installed by SetUp. Each letter of types reads one argument: 's' a
// C string (null adds nothing), 'l' a long, 'i' an int. The pieces are joined with no separator.
// For example, "sis" with "Waiting for next check time in ", 30, " seconds" gives the line Traced
// looks for. It always returns 0.
int RecordLine(int, const char* types, ...) {
    std::string line;
    va_list args;
    va_start(args, types);
    // Any other letter reads no argument. The caller's letters must match its arguments one for
    // one, or the next va_arg reads the wrong type.
    for (const char* t = types; *t; ++t) {
        if (*t == 's') {
            const char* s = va_arg(args, const char*);
            line += s ? s : "";
        } else if (*t == 'l') {
            line += std::to_string(va_arg(args, long));
        } else if (*t == 'i') {
            line += std::to_string(va_arg(args, int));
        }
    }
    va_end(args);
    // Copied under the lock so that the call after unlocking cannot race with StopAtWait replacing
    // the function.
    std::function<void(int)> onWait;
    int wait = 0;
    {
        std::lock_guard<std::mutex> guard(Lines().lock);
        Lines().lines.push_back(line);
        // An rfind at position 0 tests only the prefix. Any other line is just recorded, so only
        // wait lines can count, set the stop event or run onWait.
        if (line.rfind("Waiting for next check time", 0) != 0) return 0;
        wait = ++Lines().waits;
        onWait = Lines().onWait;
        // The test is >= rather than ==, so once the count reaches stopAtWait every later wait
        // sets the event too.
        if (wait >= Lines().stopAtWait) g_StopEvent.Set();
    }
    // For the stopping wait this runs after the event is already set, so changes made here affect
    // no further cycle.
    if (onWait) onWait(wait);
    return 0;
}

class PerfMonitorTest : public alerttest::AlertStoreTest {
  protected:
    // Points the monitor's home at the temporary root, so the status file and alert files land
    // under it. It also puts the globals and the shared timeline back to a known state before each
    // test.
    void SetUp() override {
        AlertStoreTest::SetUp();
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", root.path().c_str());
        // A value other than first run is needed for the monitor to raise alerts about absent
        // counters (see AbsentCountersAreRecordedAndAlertedExceptOnTheFirstRun).
        g_FirstRun = 0;
        g_EnableWebReports = 1;
        g_NotifyRunningActions = 1;
        // Cleared so that Ready() == 1 afterwards proves the run under test set it.
        g_PerfDataReady = 0;
        // A stop left set by an earlier test would end the next run before its first cycle.
        g_StopEvent.Reset();
        {
            std::lock_guard<std::mutex> guard(Lines().lock);
            Lines().lines.clear();
            Lines().waits = 0;
            Lines().stopAtWait = 1;
            Lines().onWait = nullptr;
        }
        g_Components.traceActivity = RecordLine;
        // A response result of 1 means nothing was run. Per CountsRespondsAndAlertsWithTheirTexts,
        // the plain failure alert is then raised at once, so by default a failing check alerts
        // directly.
        fake.respond = [](const ResponseRequest&, std::string*) { return 1; };
        fake.notify = [this](const AlertRequest& alert) {
            // The detail texts live in the monitor's own frame only while it notifies: keep copies.
            alerts.push_back(alert);
            // details[k] lines up with alerts[k]. A null pointer stays std::nullopt, which lets a
            // test tell a missing detail from an empty one.
            details.emplace_back();
            for (int i = 0; i < 3; ++i) {
                if (alert.details[i]) details.back()[i] = alert.details[i];
                // Nulled after copying so no stored request keeps a pointer into the monitor's
                // frame.
                alerts.back().details[i] = nullptr;
            }
            return 1;
        };
        fake.clearLastRebootedFor = [](const char*) {};
    }
    // Closing the query and clearing the current monitor makes the next test's report page start
    // from the idle "not being monitored" state.
    void TearDown() override {
        g_StopEvent.Reset();
        kvPXGen_CloseQuery();
        SetCurrentPerformanceMonitor(nullptr);
    }

    // For example, Cv("AlertLogging") gives kCurrentVersionKey followed by "\\AlertLogging".
    static std::string Cv(const std::string& sub) { return std::string(kCurrentVersionKey) + "\\" + sub; }
    // Writes a built-in row's settings under Performance\<title>. The title must be exactly a
    // catalogue title for the monitor to pick it up. An ASSERT here only returns from this helper;
    // the test itself goes on.
    static void EnableRow(const char* title, DWORD threshold, DWORD nonNotification = 0) {
        std::string key = Cv(std::string("Performance\\") + title);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Threshold", threshold), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "AlertLevel", 2), 0);
        // Used by ThreadAlertsAboveAndBelowAndLogsEverySample and
        // TickWrapEndsEveryNonNotificationPeriod to hold back repeat alerts. 0 holds nothing back.
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "NonNotificationPeriod", nonNotification), 0);
    }
    // Writes custom counter n under CustomPerformance\Counter<n>. comparison goes into
    // ResultComparison: as the headings in the tests show, 2 writes ">", 3 "<" and 5 "< (but not
    // 0)". delta goes into ResetCounterValue. Unlike EnableRow, no write is checked except the
    // key's creation.
    static void AddCustom(int n, const char* name, const char* display, const char* object,
                          const char* counter, const char* instance, DWORD comparison, DWORD threshold,
                          const char* suffix = "", DWORD delta = 0, DWORD enabled = 1) {
        std::string key = Cv("CustomPerformance\\Counter" + std::to_string(n));
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        kvPXREG_WriteDword(key.c_str(), "Enabled", enabled);
        kvPXREG_WriteDword(key.c_str(), "ResultComparison", comparison);
        kvPXREG_WriteDword(key.c_str(), "Threshold", threshold);
        kvPXREG_WriteDword(key.c_str(), "ResetCounterValue", delta);
        kvPXREG_WriteDword(key.c_str(), "AlertLevel", 1);
        kvPXREG_WriteString(key.c_str(), "Name", name);
        kvPXREG_WriteString(key.c_str(), "DisplayName", display);
        kvPXREG_WriteString(key.c_str(), "ObjectName", object);
        kvPXREG_WriteString(key.c_str(), "CounterName", counter);
        kvPXREG_WriteString(key.c_str(), "InstanceName", instance);
        kvPXREG_WriteString(key.c_str(), "DisplaySuffix", suffix);
    }
    // Logging on to the file (a native path), written into PerfDataFile as given.
    static void LogTo(const std::string& perfDataFile, DWORD hours = 24) {
        std::string key = Cv("AlertLogging");
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "EnablePerfLogging", 1), 0);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "PerfDataFile", perfDataFile.c_str()), 0);
        // Samples older than this many hours are dropped from the log when it is trimmed (see
        // EveryThirtySecondNewLineTrimsOldSamples).
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "AutoDelTime", hours), 0);
    }
    static void SetCounter(const std::string& path, int64_t value) {
        // Sets the value the host's counter table reports for a full counter path, such as
        // "\\Server\\Files Open". The monitor reads it at its next collection.
        ASSERT_TRUE(platform::SetTableCounter(path, value));
    }
    // Does not reset the wait count. Tests that run the thread again also zero Lines().waits, or
    // the old count would stop the new run at once.
    static void StopAtWait(int wait, std::function<void(int)> onWait = nullptr) {
        std::lock_guard<std::mutex> guard(Lines().lock);
        Lines().stopAtWait = wait;
        Lines().onWait = std::move(onWait);
    }
    // Matches a whole recorded line only, not a substring.
    static bool Traced(const std::string& line) {
        std::lock_guard<std::mutex> guard(Lines().lock);
        return std::find(Lines().lines.begin(), Lines().lines.end(), line) != Lines().lines.end();
    }
    static int Ready() {
        // The same lock the monitor holds while it works. StatusTableRows holds it from another
        // thread to get the busy page.
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        return g_PerfDataReady;
    }
    // Runs the thread on this thread until it ends.
    static DWORD RunThread(uint64_t uptimeMillis = 3600000) {
        // The clock gives the wall time in milliseconds and the uptime used for ticks.
        // TickWrapEndsEveryNonNotificationPeriod picks an uptime just below 2^32 ms.
        platform::ScopedFakeClock clock(1700000000000LL, uptimeMillis);
        // A null request runs the monitoring thread. A ReportRequest instead renders a report page
        // into request.output.
        return PerformanceCounter(nullptr);
    }
    static std::string Status(const char* key) {
        // "<missing>" shows a key or status file that does not exist, as after a run with no
        // unavailable counter.
        return IniGetString(kPerfStatusSection, key, "<missing>", ConfigStatusFilePath());
    }
    // The sample lines of a log file (its heading removed).
    static std::vector<std::string> Samples(const std::string& file) {
        std::string text = kvpxtest::ReadFile(file);
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        // The first line is the heading and is read and thrown away. An empty file gives no
        // samples.
        std::getline(in, line);
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    static std::string Heading(const std::string& file) {
        std::string text = kvpxtest::ReadFile(file);
        // If there is no newline, find returns npos and the whole text is returned.
        return text.substr(0, text.find('\n'));
    }
    // Alert files are visited in AlertNumbers order. Only messages whose ErrorTitle equals title
    // are kept, so one title's alerts can be counted apart from monitor errors.
    std::vector<std::string> AlertMessages(const std::string& title) const {
        std::vector<std::string> messages;
        for (int n : AlertNumbers())
            if (Key(AlertFile(n), "ErrorTitle") == title) messages.push_back(Key(AlertFile(n), "Message"));
        return messages;
    }

    // Stands in for the respond, notify and reboot operations that CheckCounterForError and the
    // thread call. SetUp gives it default behaviour and tests replace fake.respond as needed.
    CycleOperations fake;
    std::vector<AlertRequest> alerts;  // the detail pointers cleared: see details
    std::vector<std::array<std::optional<std::string>, 3>> details;
};

TEST(PerfCatalogue, TitlesHeadingsAndCounters) {
    const char* const titles[kCounterCatalogueSize] = {
        "High CPU usage",
        "Memory low",
        "% Paging File in use high",
        "System Registry size near or at maximum",
        "High no. Running processes",
        "Suspicious no. Server Access attempts",
        "Suspicious no. Server Logon attempts",
        "High no. Internal Server Errors",
        "High Disk Queue Length",
        "High no. Open files",
        "High no. File Access Errors",
        "High no. Directory Searches",
        "High DTC Transactions",
        "High DTC (in doubt) Transactions",
        "High no. Active Searches",
        "High no. Search Connections",
        "High no. Print Job Errors",
        "High Print Queue Length",
        "High no. Not Ready Errors",
        "High no. Out of Paper Errors",
    };
    // A fresh state copies the catalogue. Both the constant table and the copy are checked row by
    // row against the expected titles.
    PerformanceMonitorState state;
    int deltas = 0;
    for (int i = 0; i < kCounterCatalogueSize; ++i) {
        EXPECT_STREQ(kCounterCatalogue[i].title, titles[i]) << i;
        EXPECT_STREQ(state.catalogue[i].title, titles[i]) << i;
        // Only row 0, the CPU row, has instance index 0. Every other row has -1, which is the
        // "Index: -1" seen in the unavailable-counter reasons.
        EXPECT_EQ(state.catalogue[i].instanceIndex, i == 0 ? 0 : -1) << i;
        // Delta rows compare the change between two samples instead of the raw value. The sum pins
        // how the delta flags are spread across the catalogue.
        deltas += state.catalogue[i].delta;
    }
    EXPECT_EQ(deltas, 7);
    EXPECT_STREQ(state.catalogue[1].heading, "Available memory");
    EXPECT_STREQ(state.catalogue[1].units, "b");
    EXPECT_EQ(state.catalogue[1].comparison, kCompareBelow);
    EXPECT_STREQ(state.catalogue[8].units, " reqs.");
    EXPECT_STREQ(state.catalogue[2].objectName, "Paging File");
    EXPECT_EQ(state.catalogue[2].counterIndex, 702u);
}

TEST_F(PerfMonitorTest, ComparisonCodes) {
    // value is both the input and what CheckCounterForError writes back; compared is that
    // written-back number. For RemainderBelow, 95 becomes 100 - 95 = 5, and 5 < 10 fails. For 50
    // the remainder is also 50 and passes. Code 9 matches no comparison: -100 neither fails nor
    // changes.
    struct Case {
        DWORD comparison;
        int64_t value, threshold;
        bool fails;
        int64_t compared;
    } cases[] = {
        {kCompareEqual, 10, 10, true, 10},
        {kCompareAbove, 10, 10, false, 10},
        {kCompareAbove, 11, 10, true, 11},
        {kCompareBelow, 10, 10, false, 10},
        {kCompareBelow, 9, 10, true, 9},
        {kCompareRemainderBelow, 95, 10, true, 5},
        {kCompareRemainderBelow, 50, 10, false, 50},
        {kCompareBelowNotZero, 0, 10, false, 0},
        {kCompareBelowNotZero, 3, 10, true, 3},
        {9, -100, 10, false, -100},
    };
    for (const Case& c : cases) {
        PerformanceCheck check;
        std::snprintf(check.title, sizeof check.title, "Check %u", unsigned(c.comparison));
        check.settings.Enabled = 1;
        check.comparison = c.comparison;
        check.threshold = c.threshold;
        alerts.clear();
        details.clear();
        int64_t value = c.value;
        // The 5000 is the tick passed as the current time. It is not checked here.
        CheckCounterForError(&check, &value, 5000, fake);
        EXPECT_EQ(!alerts.empty(), c.fails) << c.comparison << " " << c.value;
        EXPECT_EQ(value, c.compared) << c.comparison << " " << c.value;
    }
}

// Traces one check through the response flow. The first CountBeforeAction failures only count.
// Then the response runs, and a result of 2 marks it taken with no alert. A further failure raises
// "Automatic response failed"; a pass after a response raises the success notice; a result of 1
// gives the plain alert at once.
TEST_F(PerfMonitorTest, CountsRespondsAndAlertsWithTheirTexts) {
    PerformanceMonitorState state;
    PerformanceCheck& check = state.catalogue[0];  // High CPU usage, units "%"
    check.settings.Enabled = 1;
    check.settings.AlertLevel = 4;
    check.settings.ActionToTake = 3;
    check.settings.CountBeforeAction = 2;
    check.threshold = 90;
    std::vector<std::string> responses;
    int responseResult = 2;
    fake.respond = [&](const ResponseRequest& r, std::string*) {
        responses.push_back(r.failureText);
        // 8 is the error type every performance check uses, for responses and alerts alike (see
        // also the ErrorType key in ThreadAlertsAboveAndBelowAndLogsEverySample).
        EXPECT_EQ(r.errorType, 8);
        EXPECT_STREQ(r.checkTitle, "High CPU usage");
        return responseResult;
    };
    auto sample = [&](int64_t raw) {
        int64_t value = raw;
        // Each sample is a new copy of raw, since CheckCounterForError may rewrite it. 7777
        // becomes LastAlertTick when an alert is raised.
        CheckCounterForError(&check, &value, 7777, fake);
    };
    const std::string failure =
        "The performance check High CPU usage failed on this server. The threshold value is 90%, but the "
        "actual value "
        "is 95% ...";
    sample(95);
    sample(95);
    EXPECT_TRUE(responses.empty());  // the first two failures only count
    EXPECT_EQ(check.runtime.FailureCount, 2);
    sample(95);
    ASSERT_EQ(responses, std::vector<std::string>{failure});
    EXPECT_TRUE(alerts.empty());  // carried out: no alert yet
    // The flag that turns the next failure into "Automatic response failed" and the next pass into
    // the success notice.
    EXPECT_EQ(check.responseTaken, 1);

    sample(96);  // still failing: the response did not help
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0].message,
        "Automatic response failed. The performance check High CPU usage failed on this server and was not "
        "corrected by running the configured action. The threshold value is 90%, but the actual value is 96% "
        "...");
    EXPECT_EQ(alerts[0].title, "High CPU usage");
    EXPECT_EQ(alerts[0].appName, "High CPU usage");
    EXPECT_EQ(alerts[0].errorType, 8);
    EXPECT_EQ(alerts[0].alertLevel, 4u);
    EXPECT_EQ(alerts[0].autoResponse, 1);
    EXPECT_EQ(details[0][0], "High CPU usage");
    EXPECT_EQ(details[0][1], "90");
    EXPECT_EQ(details[0][2], "96");
    EXPECT_EQ(check.runtime.LastAlertTick, 7777u);
    // Cleared by the alert, so the next failure counts toward a fresh response instead of
    // repeating the failure notice.
    EXPECT_EQ(check.responseTaken, 0);

    // Responded again, then passing: the notice of success.
    check.settings.CountBeforeAction = 0;
    sample(95);
    EXPECT_EQ(responses.size(), 2u);
    sample(20);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(
        alerts[1].message,
        "Automatic response was successful. The performance check High CPU usage failed previously on this "
        "server. The Kolvane/Pyxon Monitor responded automatically and the fault has now been resolved ...");
    EXPECT_EQ(alerts[1].autoResponse, 1);
    EXPECT_EQ(details[1][1], std::nullopt);
    // The success notice clears the tick. Its details hold only the title, so details[1][1] stays
    // std::nullopt.
    EXPECT_EQ(check.runtime.LastAlertTick, 0u);

    // Nothing to run: the plain failure text at once.
    responseResult = 1;
    sample(95);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[2].message, failure);
}

// Runs the real thread for three cycles 30 s apart. CPU (95 > 90) and memory (500 < 1000) fail
// every cycle, but a 10-minute non-notification period lets only the first cycle alert. The
// running-processes row shows a built-in row read from the host itself.
TEST_F(PerfMonitorTest, ThreadAlertsAboveAndBelowAndLogsEverySample) {
    EnableRow("High CPU usage", 90, 10);
    EnableRow("Memory low", 1000, 10);
    EnableRow("High no. Running processes", 100000);  // measured by Linux, far below the threshold
    SetCounter("\\Processor(_Total)\\% Processor Time", 95);
    SetCounter("\\Memory\\Available Bytes", 500);
    const std::string log = root / "perf.csv";
    LogTo(log);
    SetDword("PerfInterval", 30);
    StopAtWait(3);
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(Ready(), 1);

    // Held back by the non-notification period of 10 minutes: one alert each in three cycles.
    EXPECT_EQ(
        AlertMessages("High CPU usage"),
        std::vector<std::string>{"The performance check High CPU usage failed on this server. The threshold "
                                 "value is 90%, but the actual value is 95% ..."});
    EXPECT_EQ(AlertMessages("Memory low"),
              std::vector<std::string>{
                  "The performance check Memory low failed on this server. The threshold value is "
                  "1000b, but the actual value is 500b ..."});
    EXPECT_EQ(AlertNumbers().size(), 2u);
    // AlertNumbers()[0] is the CPU alert. AdditionalInfo2 and 3 hold the threshold and the
    // measured value, in the same order as the details.
    std::string file = AlertFile(AlertNumbers()[0]);
    EXPECT_EQ(Key(file, "ErrorType"), "8");
    EXPECT_EQ(Key(file, "AppName"), "High CPU usage");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "90");
    EXPECT_EQ(Key(file, "AdditionalInfo3"), "95");
    EXPECT_EQ(Key(file, "Auto-Response"), "1");

    // Each column is "<heading> (<op> <threshold> <units>)". The process row has empty units and
    // so ends in "100000 )", with a space left before the parenthesis.
    EXPECT_EQ(Heading(log),
              "Date/Time,CPU Usage (> 90 %),Available memory (< 1000 b),No. Running processes (> 100000 )");
    std::vector<std::string> samples = Samples(log);
    ASSERT_EQ(samples.size(), 3u);
    for (const std::string& line : samples)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d,95,500,\d+)")))
            << line;
    EXPECT_TRUE(Traced("Data is being logged to " + log));
    EXPECT_TRUE(Traced("Waiting for next check time in 30 seconds"));
    EXPECT_TRUE(Logged("The Pyxon Monitor is being shutdown"));
    EXPECT_EQ(Status("Title1"), "<missing>");  // every counter was available
}

TEST_F(PerfMonitorTest, AbsentCountersAreRecordedAndAlertedExceptOnTheFirstRun) {
    // Two built-in rows are enabled plus a custom counter. The DTC row and the custom counter
    // cannot be added on this host. Both runs record them in the status file and write N/A
    // columns; only the run that is not a first run raises the error alerts.
    const std::string reason =
        "Error initialising the Performance Counter. The counter (Object: Distributed Transaction "
        "Coordinator, "
        "Counter: Active Transactions, Parent: , Name: , Index: -1) is currently unavaialble on this host";
    // The same root and registry carry over from the first pass to the second. Only the status
    // file is deleted between them, so alerts seen in the second pass come from that pass alone.
    for (int firstRun : {1, 0}) {
        SCOPED_TRACE(firstRun);
        g_FirstRun = firstRun;
        g_EnableWebReports = 0;
        EnableRow("High CPU usage", 90);
        EnableRow("High DTC Transactions", 5);
        AddCustom(1, "Print errors HP4", "HP4 job errors", "Print Queue", "Job Errors", "HP4", 2, 1);
        const std::string log = root / "perf.csv";
        LogTo(log);
        // The first pass's run left the stop event set. Without this reset the second run would
        // stop before its first cycle.
        g_StopEvent.Reset();
        StopAtWait(1);
        {
            std::lock_guard<std::mutex> guard(Lines().lock);
            Lines().waits = 0;
        }
        EXPECT_EQ(RunThread(), 0u);
        EXPECT_EQ(Ready(), 1);
        EXPECT_TRUE(Logged("Unable to add performance counter 13 (High DTC Transactions). Skipping entry"));
        EXPECT_TRUE(Logged("Unable to add custom performance counter 1 (Print errors HP4). Skipping entry"));
        EXPECT_EQ(Status("Title1"), "No. DTC Transactions");
        EXPECT_EQ(Status("Reason1"), reason);
        EXPECT_EQ(Status("Title2"), "HP4 job errors");
        std::vector<std::string> errors = AlertMessages("Performance Monitor Error");
        if (firstRun) {
            EXPECT_TRUE(errors.empty());
        } else {
            // One alert per absent counter (the DTC row, then the custom one), then one summary
            // that names the status file under the home directory.
            ASSERT_EQ(errors.size(), 3u);
            EXPECT_EQ(
                errors[0],
                "The performance check High DTC Transactions cannot be performed on this Server because an "
                "error occurred whilst initialising the Performance Counter. The counter (Object: "
                "Distributed "
                "Transaction Coordinator, Counter: Active Transactions, Parent: , Name: , Index: -1) is not "
                "available or valid on this host. This may indicate one or more software components or "
                "counters are not installed. In this case, to prevent this warning appearing again, please "
                "disable the appropriate option in the Configuration utility. For more information, please "
                "contact the System Administrator ...");
            EXPECT_EQ(errors[2],
                      "One or more performance checks cannot be performed on server FS1 at the present "
                      "time. The provider may be unavailable or the Counter is not installed on this "
                      "server. Please refer to the file " +
                          root.path() + "\\kvPXConfigStatus_ULV.err for more information on this error ...");
        }
        // The columns of the checks that are unavailable are still written, as N/A.
        std::vector<std::string> samples = Samples(log);
        ASSERT_FALSE(samples.empty());
        // The CPU value, then N/A for the DTC row and for the custom counter, in heading order.
        EXPECT_TRUE(std::regex_match(samples.back(), std::regex(R"(.*,\d+,N/A,N/A)"))) << samples.back();
        // The first run switches nothing off.
        DWORD enabled = 0;
        // Read back to show that neither pass disabled the absent row's setting.
        kvPXREG_ReadDword(Cv("Performance\\High DTC Transactions").c_str(), "Enabled", &enabled, nullptr);
        EXPECT_EQ(enabled, 1u);
        // Deleted so the second pass's Status reads describe only that run.
        platform::DeleteFile(ConfigStatusFilePath());
    }
}

// A read failure from the second cycle on marks the check unavailable and records it in the status
// file. Clearing the failure at wait 2 does not bring the check back. With a 60 s interval it
// returns only at the recheck after the sixth wait, and the recheck removes its status entry.
TEST_F(PerfMonitorTest, FailedReadMakesACheckUnavailableUntilTheRecheck) {
    EnableRow("High no. Open files", 10);
    SetCounter("\\Server\\Files Open", 5);
    const std::string log = root / "perf.csv";
    LogTo(log);
    SetDword("PerfInterval", 60);
    std::vector<std::string> statusAfterFailure;
    StopAtWait(7, [&](int wait) {
        // Set at wait 1, so the first sample reads 5 and the second cycle's read fails.
        if (wait == 1) platform::SetCounterFailing("\\Server\\Files Open", true);
        if (wait == 2) {
            // Captured before the recheck, while the entry written by the failed read is still in
            // the status file.
            statusAfterFailure = {Status("Title1"), Status("Reason1")};
            platform::SetCounterFailing("\\Server\\Files Open", false);
        }
    });
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(statusAfterFailure,
              (std::vector<std::string>{
                  "No. Open Files",
                  "Information for the Performance Counter (Object: Server, Counter: Files "
                  "Open, Parent: , Name: , Index: -1) is currently unavaialble on this host"}));
    // Unavailable from the second sample on, added again by the recheck after the sixth wait.
    std::vector<std::string> values;
    // Drops the date/time column, keeping the single check's value.
    for (const std::string& line : Samples(log)) values.push_back(line.substr(line.find(',') + 1));
    EXPECT_EQ(values, (std::vector<std::string>{"5", "N/A", "N/A", "N/A", "N/A", "N/A", "5"}));
    EXPECT_TRUE(Traced("Rechecking available counters"));
    EXPECT_EQ(Status("Title1"), "<missing>");  // the recheck cleared the section and found the counter
    // 5 never exceeds the threshold of 10, and the unavailable cycles raise no alert either.
    EXPECT_TRUE(AlertNumbers().empty());
}

TEST_F(PerfMonitorTest, ReadyAlsoWhenTheFirstFetchFails) {
    EnableRow("Suspicious no. Server Logon attempts", 3);  // a delta check: the first fetch reads it
    SetCounter("\\Server\\Errors Logon", 10);
    const std::string log = root / "perf.csv";
    LogTo(log);
    // Collection fails from the first fetch on. The thread must still mark the data ready, mark
    // the check unavailable and log nothing but the heading.
    ASSERT_TRUE(platform::SetCollectionFailing(true));
    StopAtWait(2);
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(Ready(), 1);
    EXPECT_EQ(
        Status("Reason1"),
        "Information for the Performance Counter (Object: Server, Counter: Errors Logon, Parent: , Name: , "
        "Index: -1) is currently unavaialble on this host");
    EXPECT_TRUE(Logged("Unable to retrieve Windows Performance Data"));
    EXPECT_TRUE(Samples(log).empty());  // a failed collection logs no value
    EXPECT_TRUE(AlertNumbers().empty());
}

// The first cycle reads 100 as the baseline. The second sees +3 and passes against 4. The third
// sees +7 and fails, so exactly one alert quotes 7 and none quotes 103 or 110.
TEST_F(PerfMonitorTest, DeltaChecksCompareTheChange) {
    EnableRow("High no. Internal Server Errors", 4);
    SetCounter("\\Server\\Errors System", 100);
    StopAtWait(3, [](int wait) {
        if (wait == 1) platform::SetTableCounter("\\Server\\Errors System", 103);  // +3: passes
        if (wait == 2) platform::SetTableCounter("\\Server\\Errors System", 110);  // +7: fails
    });
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(AlertMessages("High no. Internal Server Errors"),
              std::vector<std::string>{"The performance check High no. Internal Server Errors failed on this "
                                       "server. The threshold value is 4, but the actual value is 7 ..."});
}

// Uptime starts at 2^32 - 20000 ms, so cycle 1 alerts at tick 4294948296. Cycle 2, 30 s later,
// wraps to tick 11000, below the last alert tick, and the hold is treated as over. Cycle 3 at
// 41000 is only 30 s after that and is held back.
TEST_F(PerfMonitorTest, TickWrapEndsEveryNonNotificationPeriod) {
    EnableRow("High no. Open files", 10, 10);
    SetCounter("\\Server\\Files Open", 50);
    StopAtWait(3);
    // The first cycle runs 1 s after start-up, the second 30 s later: past the wrap of the 32-bit ticks.
    EXPECT_EQ(RunThread((uint64_t(1) << 32) - 20000), 0u);
    EXPECT_EQ(AlertMessages("High no. Open files").size(), 2u);  // cycles 1 and 2; cycle 3 is held back
}

// No check is enabled. The run writes NoConfigValues, logs the closing message, ends with the data
// marked ready and deletes the existing log, whose path is given in quotes.
TEST_F(PerfMonitorTest, NothingToDoEndsWithNoConfigValues) {
    const std::string log = root / "old.csv";
    ASSERT_TRUE(kvpxtest::WriteFile(log, "Date/Time,CPU Usage (> 90 %)\n01/01/2024 00:00:00,5"));
    LogTo("\"" + log + "\"");
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(Ready(), 1);
    EXPECT_FALSE(platform::FileExists(log));
    EXPECT_EQ(Status("NoConfigValues"), "1");
    EXPECT_TRUE(
        Logged("There are no monitoring tasks to perform or the monitoring interval is disabled. The "
               "Performance Counter Monitor will close"));

    // A check but the interval 0: the same.
    platform::DeleteFile(ConfigStatusFilePath());
    // Cleared again so that Ready() == 1 below comes from the second run.
    g_PerfDataReady = 0;
    EnableRow("High CPU usage", 90);
    SetDword("PerfInterval", 0);
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(Ready(), 1);
    EXPECT_EQ(Status("NoConfigValues"), "1");
}

// The old log's threshold of 80 differs from the current 90. The file is kept as .bak and a new
// log holding only the heading is started. The second half calls the heading comparison directly.
TEST_F(PerfMonitorTest, ChangedHeadingsStartANewLogAndKeepTheOldOne) {
    const std::string log = root / "perf.csv";
    const std::string old = "Date/Time,CPU Usage (> 80 %)\n01/01/2024 00:00:00,5";
    ASSERT_TRUE(kvpxtest::WriteFile(log, old));
    EnableRow("High CPU usage", 90);
    LogTo("\"" + log + "\"");  // quoted: used without the quotes
    g_StopEvent.Set();         // the log is started, then the stop ends the run
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(Ready(), 1);
    EXPECT_EQ(kvpxtest::ReadFile(log + ".bak"), old);
    EXPECT_EQ(kvpxtest::ReadFile(log), "Date/Time,CPU Usage (> 90 %)");

    // The same checks again: samples go on in the same file (headings compared without regard to case).
    ASSERT_TRUE(kvpxtest::WriteFile(log, "Date/Time,cpu usage (> 90 %)\n01/01/2024 00:00:00,5"));
    PerformanceMonitorState state;
    DWORD interval = 0, hours = 0;
    std::string path;
    // The returned count follows the checks read: 1 with only the CPU row, 2 once a custom counter
    // is added. The path comes back still quoted.
    ASSERT_EQ(PerformanceCounter_Config(state.catalogue, &interval, &path, &hours, &state.custom), 1);
    EXPECT_EQ(path, "\"" + log + "\"");
    // The stored heading differs only in case, so it matches and samples would go on in the same
    // file.
    EXPECT_EQ(CheckCSVLogHeadings(log.c_str(), state.catalogue, state.custom), 1);
    // A custom counter more, or one less, does not match.
    AddCustom(1, "Jobs", "Jobs HP4", "Print Queue", "Jobs", "HP4", 5, 2, " jobs");
    ASSERT_EQ(PerformanceCounter_Config(state.catalogue, &interval, &path, &hours, &state.custom), 2);
    EXPECT_EQ(CheckCSVLogHeadings(log.c_str(), state.catalogue, state.custom), 0);
    // The custom suffix " jobs" keeps its leading space, hence two spaces after the threshold.
    EXPECT_EQ(PerformanceLogHeading(state.catalogue, state.custom),
              "Date/Time,CPU Usage (> 90 %),Jobs HP4 (< (but not 0) 2  jobs)");
    ASSERT_TRUE(kvpxtest::WriteFile(
        log, "Date/Time,CPU Usage (> 90 %),Jobs HP4 (< (but not 0) 2  jobs),More (> 1 )"));
    EXPECT_EQ(CheckCSVLogHeadings(log.c_str(), state.catalogue, state.custom), 0);
    // A missing file counts as a mismatch, not as a match.
    EXPECT_EQ(CheckCSVLogHeadings((root / "none.csv").c_str(), state.catalogue, state.custom), 0);
}

// A comma in a counter's name once split its heading column: every start took the heading for a changed
// one and renewed the log, and the history page shifted its columns.
TEST_F(PerfMonitorTest, ACommaInANameKeepsTheLogAcrossStartsAndTheColumnsInPlace) {
    const std::string log = root / "perf.csv";
    LogTo(log);
    // The display name and suffix hold a comma and CR/LF. The heading below shows each comma
    // written as ';' and each of '\r' and '\n' as a space, so the log keeps one column per
    // counter.
    AddCustom(1, "Jobs", "Jobs, HP4", "Print Queue", "Jobs", "HP4", 2, 100, " jobs,\r\nqueued");
    SetCounter("\\Print Queue(HP4)\\Jobs", 150);
    SetDword("PerfInterval", 30);
    // Three separate starts, two samples each. If the heading did not match what was written, a
    // start would rename the log to .bak and the count would fall back to 2.
    for (int start = 1; start <= 3; ++start) {
        {
            std::lock_guard<std::mutex> guard(Lines().lock);
            Lines().waits = 0;
        }
        StopAtWait(2);
        g_StopEvent.Reset();
        EXPECT_EQ(RunThread(), 0u);
        // 2, 4, then 6 samples: each start appended to the same file.
        EXPECT_EQ(Samples(log).size(), size_t(2 * start)) << "start " << start;
    }
    EXPECT_FALSE(std::filesystem::exists(log + ".bak"));
    EXPECT_EQ(Heading(log), "Date/Time,Jobs; HP4 (> 100  jobs;  queued)");

    // The history page reads the one column with its threshold: 150 > 100 fails, in red.
    ReportRequest request;
    request.mode = 1;
    std::ostringstream page;
    request.output = &page;
    // Mode 1 renders the history page. The value 150 is compared with the heading's threshold of
    // 100 under ">", and fails.
    PerformanceCounter(&request);
    EXPECT_NE(page.str().find("Jobs; HP4 (&gt; 100  jobs;  queued)"), std::string::npos) << page.str();
    EXPECT_NE(page.str().find("<td bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">150</font></td></tr>"),
              std::string::npos)
        << page.str();
}

// Drives the log writer directly with a fake local time. The single sample already in the file is
// older than the 24 hours passed in, so it must be gone once trimming has run.
TEST_F(PerfMonitorTest, EveryThirtySecondNewLineTrimsOldSamples) {
    platform::ScopedFakeClock clock;
    (*clock).SetLocal(2024, 6, 15, 12, 0, 0);
    const std::string log = root / "perf.csv";
    ASSERT_TRUE(kvpxtest::WriteFile(log, "Date/Time,CPU Usage (> 90 %)\n10/06/2024 12:00:00,1"));
    // Restarts the writer's count of new lines, so the trim point counts from this test's first
    // append.
    ResetPerformanceLogLineCount();
    // The third argument 1 starts a new line with the current time. 0 appends the value to the
    // current line.
    for (int line = 1; line <= 31; ++line) ASSERT_EQ(AppendPerformanceLogValue(log.c_str(), 24, 1, line), 1);
    // After these 31 new lines the old sample is still there. The trim shows only after the next
    // two calls.
    EXPECT_NE(kvpxtest::ReadFile(log).find("10/06/2024"), std::string::npos);
    // The not-read marker is written as "N/A", as the expected last line shows.
    ASSERT_EQ(AppendPerformanceLogValue(log.c_str(), 24, 1, kPerfValueNotRead), 1);
    ASSERT_EQ(AppendPerformanceLogValue(log.c_str(), 24, 0, 7), 1);
    std::string text = kvpxtest::ReadFile(log);
    EXPECT_EQ(text.find("10/06/2024"), std::string::npos);  // older than 24 hours: dropped
    // The heading is kept and the first new sample follows it directly.
    EXPECT_EQ(text.rfind("Date/Time,CPU Usage (> 90 %)\n15/06/2024 12:00:00,1\n", 0), 0u) << text;
    const std::string last = "\n15/06/2024 12:00:00,N/A,7";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    // A path whose directory does not exist returns 0 rather than creating anything.
    EXPECT_EQ(AppendPerformanceLogValue((root / "no/such/dir.csv").c_str(), 24, 1, 1), 0);
}

// The host's language setting selects a counter-name table given as pairs of index and name. Row 0
// finds both its object and counter index and is translated. Row 1 lacks one of its two and keeps
// its English names. The call returns 0 while any enabled row is left untranslated.
TEST_F(PerfMonitorTest, TranslationNeedsBothIndicesOfARow) {
    ASSERT_TRUE(platform::SetHostSetting("system_language_id", "0x0407"));
    auto store = platform::RegistryStore::Local();
    platform::RegKey key = 0;
    ASSERT_EQ(store->CreateKey(platform::kRegRootKey,
                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\007", key),
              0u);
    platform::RegValue names =
        platform::RegValue::Multi({"238", "Prozessor", "6", "Prozessorzeit (%)", "4", "Speicher"});
    names.name = "Counter";
    ASSERT_EQ(store->SetValue(key, names), 0u);
    PerformanceMonitorState state;
    state.catalogue[0].settings.Enabled = 1;
    state.catalogue[1].settings.Enabled = 1;  // "Memory low": its counter index 24 is missing
    EXPECT_EQ(TranslateCounterNames(state.catalogue), 0);
    EXPECT_STREQ(state.catalogue[0].objectName, "Prozessor");
    EXPECT_STREQ(state.catalogue[0].counterName, "Prozessorzeit (%)");
    EXPECT_STREQ(state.catalogue[1].objectName, "Memory");
    EXPECT_STREQ(state.catalogue[1].counterName, "Available Bytes");
    EXPECT_STREQ(state.catalogue[2].objectName, "Paging File");  // not enabled: untouched

    // The host's own English table, deleted: the table is really missing.
    ASSERT_TRUE(platform::SetHostSetting("system_language_id", "0x0409"));
    // Deletes the table for the English language setting, so the translation has no table to list.
    // It logs that and returns 0.
    ASSERT_EQ(store->DeleteKeyTree(platform::kRegRootKey,
                                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009"),
              0u);
    EXPECT_EQ(TranslateCounterNames(state.catalogue), 0);
    EXPECT_TRUE(Logged("Cannot list counter key names for the given language"));
}

// The host's own counter-name table translates every built-in row to the names the host offers.
TEST_F(PerfMonitorTest, TheHostsOwnTableTranslatesEveryBuiltInRow) {
    PerformanceMonitorState state;
    for (int i = 0; i < kCounterCatalogueSize; ++i) state.catalogue[i].settings.Enabled = 1;
    // Returns 1 here, with every row enabled and the host's own table in place.
    EXPECT_EQ(TranslateCounterNames(state.catalogue), 1);
    EXPECT_STREQ(state.catalogue[0].objectName, "Processor");
    EXPECT_STREQ(state.catalogue[0].counterName, "% Processor Time");
    EXPECT_STREQ(state.catalogue[3].counterName, "% Registry Quota In Use");
    EXPECT_STREQ(state.catalogue[7].objectName, "Server");
    EXPECT_STREQ(state.catalogue[7].counterName, "Errors System");
    EXPECT_FALSE(Logged("Cannot list counter key names for the given language"));
    // Neither failure text was logged for any row.
    EXPECT_FALSE(Logged("counter translation names"));
}

// A monitor state as the thread leaves it after its first cycle, with the checks given.
std::shared_ptr<PerformanceMonitorState> RunningState() {
    // Fills in what the status page reads from a running monitor: the open query, the interval,
    // the first-cycle flag and the last-checked text. The caller adds the checks and makes the
    // state current.
    auto state = std::make_shared<PerformanceMonitorState>();
    state->interval = 30;
    KVGENHANDLE query = 0;
    EXPECT_NE(kvPXGen_OpenQuery(4, &query), 0);
    state->query = query;
    state->firstCycleDone = 1;
    state->SetLastChecked("15/06/2024 12:00:00");
    return state;
}

void AddToQuery(PerformanceMonitorState& state, PerformanceCheck& check) {
    KVGENHANDLE handle = 0;
    EXPECT_EQ(kvPXGen_AddCounter(4, &handle, state.query, "", check.objectName, check.counterName,
                                 check.instanceName, check.parentName, 0),
              1);
    // The handle the status page samples for this check. A check without one, like the DTC row
    // below, shows N/A when marked unavailable.
    check.counter = handle;
}

TEST_F(PerfMonitorTest, StatusTableRows) {
    // Mode 3 renders the status table. With no current monitor the page shows the idle text and
    // "Last Checked: N/A" and still prints the custom section headers.
    ReportRequest request;
    std::ostringstream idle;
    request.output = &idle;
    request.mode = 3;
    PerformanceCounter(&request);
    std::string page = idle.str();
    EXPECT_NE(
        page.find("<b>Server Performance ...</b></td></tr>\n<tr><td></td><td colspan=\"4\"><i>Not being "
                  "monitored or no data currently available ...</i>"),
        std::string::npos)
        << page;
    EXPECT_EQ(page.find("File/Print Server Performance"), std::string::npos);
    EXPECT_NE(page.find("Last Checked: N/A"), std::string::npos);
    EXPECT_NE(page.find("% Status (1 - 100)"), std::string::npos);
    EXPECT_TRUE(Traced("Generating web data"));

    auto state = RunningState();
    PerformanceCheck& cpu = state->catalogue[0];
    cpu.settings.Enabled = 1;
    cpu.threshold = 90;
    SetCounter("\\Processor(_Total)\\% Processor Time", 42);
    AddToQuery(*state, cpu);
    PerformanceCheck& logons = state->catalogue[6];  // a delta check
    logons.settings.Enabled = 1;
    logons.threshold = 5;
    logons.previousValue = 10;
    SetCounter("\\Server\\Errors Logon", 18);
    AddToQuery(*state, logons);
    state->catalogue[12].settings.Enabled = 1;  // DTC: unavailable
    state->catalogue[12].unavailable = 1;
    // Custom checks are owned by state->custom through unique_ptr. free is moved in after its
    // counter is added, and is not touched after the move.
    auto free = std::make_unique<PerformanceCheck>();
    std::snprintf(free->heading, sizeof free->heading, "%s", "Free <space>");
    std::snprintf(free->objectName, sizeof free->objectName, "%s", "LogicalDisk");
    std::snprintf(free->instanceName, sizeof free->instanceName, "%s", "C:");
    std::snprintf(free->counterName, sizeof free->counterName, "%s", "% Free Space");
    std::snprintf(free->units, sizeof free->units, "%s", "%");
    free->comparison = kCompareRemainderBelow;
    free->threshold = 10;
    SetCounter("\\LogicalDisk(C:)\\% Free Space", 95);
    AddToQuery(*state, *free);
    state->custom.push_back(std::move(free));
    // Counts the CPU row, the logon row, the DTC row and the custom check.
    state->enabledCount = 4;
    SetCurrentPerformanceMonitor(state);

    std::ostringstream out;
    request.output = &out;
    PerformanceCounter(&request);
    page = out.str();
    EXPECT_NE(page.find("Last Checked: 15/06/2024 12:00:00"), std::string::npos);
    // 42 is written right-aligned in 20 characters. The bar is 42/90, about 46% wide, and green
    // because 42 does not exceed 90.
    EXPECT_NE(
        page.find("<td>CPU Usage</td><td>                  42%</td><td>&gt; 90%</td><td><hr size=\"10\" "
                  "width=\"46%\" color=\"#008000\""),
        std::string::npos)
        << page;
    // A delta row shows the change and the raw value: 18 - 10 = 8 > 5 fails. 8/5 is above 1, and
    // the bar is 100% wide and red.
    EXPECT_NE(
        page.find(
            "<td>No. Recent Suspect Logon Attempts</td><td>8 (18)</td><td>&gt; 5</td><td><hr size=\"10\" "
            "width=\"100%\" color=\"#D3302C\""),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>No. DTC Transactions</td><td>N/A</td><td>N/A</td><td>N/A</td>"),
              std::string::npos);
    // Code 4, sampled 95, threshold 10: 100 - 95 = 5 fails; the bar is 95 % wide and red.
    EXPECT_NE(
        page.find("<td>Free &lt;space&gt;</td><td>95%</td><td>&lt; 10%</td><td><hr size=\"10\" width=\"95%\" "
                  "color=\"#D3302C\""),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("Custom Performance Monitoring ..."), std::string::npos);
    // The page computes the change without storing it, so the next cycle's delta is still measured
    // from 10.
    EXPECT_EQ(logons.previousValue, 10);  // the page stores nothing

    // The monitor holds the lock: busy, and "Last Checked: N/A".
    std::atomic<int> phase{0};
    // The phase handshake makes sure the holder owns g_PerfDataLock before the page is rendered.
    // The holder keeps it until the page is done and phase becomes 2.
    std::thread holder([&] {
        platform::CriticalSectionGuard guard(g_PerfDataLock);
        phase = 1;
        while (phase != 2) std::this_thread::yield();
    });
    while (phase != 1) std::this_thread::yield();
    std::ostringstream busy;
    request.output = &busy;
    PerformanceCounter(&request);
    phase = 2;
    holder.join();
    EXPECT_NE(busy.str().find("Last Checked: N/A"), std::string::npos);
    EXPECT_NE(busy.str().find("The Server is currently busy. Data is unavailable at this time ..."),
              std::string::npos);

    // With collection failing, the page cannot sample the counters and shows an error row instead.
    ASSERT_TRUE(platform::SetCollectionFailing(true));
    std::ostringstream failed;
    request.output = &failed;
    PerformanceCounter(&request);
    EXPECT_NE(failed.str().find("Error retrieving info. ..."), std::string::npos);
}

// A value row's numbers read as printf writes them: the current value right-aligned in 20 characters (or
// the change with the raw value, or the remainder), the threshold after its comparison, each with its
// units and at most 95 characters long.
TEST(PerfStatusRow, NumbersReadAsPrintfWritesThem) {
    // The 96-byte buffer caps each text at 95 characters. The 120-character units check that cap
    // on both the value and the threshold.
    auto printed = [](const char* format, long long value, const char* units) {
        char text[96];
        std::snprintf(text, sizeof text, format, value, units);
        return std::string(text);
    };
    const std::string longUnits(120, 'u');
    for (int64_t value :
         {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{123456789012}, INT64_MAX, INT64_MIN + 1000}) {
        for (const char* units : {"", "%", " KB", longUnits.c_str()}) {
            for (DWORD comparison : {DWORD(kCompareAbove), DWORD(kCompareEqual), DWORD(kCompareBelow),
                                     DWORD(kCompareRemainderBelow), DWORD(kCompareBelowNotZero)}) {
                for (bool hasRaw : {false, true}) {
                    // Gives a threshold that differs from the value, except at 0.
                    const int64_t threshold = value / 3;
                    std::ostringstream out;
                    WritePerformanceRow(out, kPerfRowValue, "Name", units, value, hasRaw, value - 1,
                                        threshold, comparison, false);
                    // A raw value takes precedence over the comparison: "current (raw)". Otherwise
                    // RemainderBelow shows 100 - value, and every other comparison shows the value
                    // right-aligned in 20 characters.
                    const std::string current = hasRaw ? printed("%lld%s", value, units) + " (" +
                                                             printed("%lld%s", value - 1, units) + ")"
                                                : comparison == kCompareRemainderBelow
                                                    ? printed("%lld%s", 100 - value, units)
                                                    : printed("%20lld%s", value, units);
                    const char* limitFormat = comparison == kCompareEqual ? "= %lld%s"
                                              : comparison == kCompareBelow ||
                                                      comparison == kCompareRemainderBelow ||
                                                      comparison == kCompareBelowNotZero
                                                  ? "< %lld%s"
                                                  : "> %lld%s";
                    std::string limit = printed(limitFormat, threshold, units);
                    // The only comparison whose limit text gets an extra note after the units.
                    if (comparison == kCompareBelowNotZero) limit += " (> 0)";
                    const std::string row = out.str();
                    // The expected texts are HTML-escaped, since the limits contain '<' and '>'.
                    EXPECT_NE(row.find("<td>Name</td><td>" + HtmlEscape(current) + "</td><td>" +
                                       HtmlEscape(limit) + "</td>"),
                              std::string::npos)
                        << row;
                }
            }
        }
    }
}

// Mode 1 renders the history page in three states. With logging not set up there is a message and
// no form. With a log path but no file there is a form defaulting to 100 lines. With a log file
// the table shows the newest request.value lines, or 100 when it is 0.
TEST_F(PerfMonitorTest, HistoryPage) {
    ReportRequest request;
    request.mode = 1;
    std::ostringstream off;
    request.output = &off;
    PerformanceCounter(&request);
    EXPECT_NE(off.str().find(
                  "Performance logging is not defined on this machine. To enable it, please run the Pyxon "
                  "Monitor's Configuration Utility ..."),
              std::string::npos);
    EXPECT_EQ(off.str().find("<form"), std::string::npos);

    const std::string log = root / "perf.csv";
    LogTo(log);
    std::ostringstream missing;
    request.output = &missing;
    PerformanceCounter(&request);
    EXPECT_NE(missing.str().find("Performance logging has yet to be collected."), std::string::npos);
    EXPECT_NE(missing.str().find("name=\"NoLines\" size=\"6\" value=\"100\""), std::string::npos);

    // The checks as the monitor reads them: CPU (> 90), a custom counter (> 2), then one more (< 5).
    EnableRow("High CPU usage", 90);
    // Two custom counters on object "X". Their column order and thresholds must match the heading
    // written below, so each cell is judged against its own column.
    AddCustom(1, "A", "Column A", "X", "A", "", 2, 2);
    AddCustom(2, "B", "Column B", "X", "B", "", 3, 5);
    std::string text = "Date/Time,CPU Usage (> 90 %),Column A (> 2 ),Column B (< 5 )";
    // 150 sample lines. CPU is n, A is 1 (passes > 2) and B is 9 (passes < 5), except the last
    // line, which has "n/a" and 3.
    for (int n = 1; n <= 150; ++n)
        text += "\n15/06/2024 12:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 50) + "," +
                std::to_string(n) + (n == 150 ? ",n/a,3" : ",1,9");
    ASSERT_TRUE(kvpxtest::WriteFile(log, text));
    // Counts sample rows by the grey first cell that opens each of them.
    auto rows = [](const std::string& page) {
        size_t count = 0;
        for (size_t at = page.find("<tr><td bgcolor=\"#C0C0C0\">15/06"); at != std::string::npos;
             at = page.find("<tr><td bgcolor=\"#C0C0C0\">15/06", at + 1))
            ++count;
        return count;
    };
    std::ostringstream newest;
    request.output = &newest;
    request.value = 0;
    PerformanceCounter(&request);
    // 0 falls back to the default of 100 lines: the newest 100 of the 150.
    EXPECT_EQ(rows(newest.str()), 100u);
    EXPECT_NE(newest.str().find("records from " + log), std::string::npos);
    // The last line: CPU 150 fails, A is N/A (yellow), B 3 < 5 fails against its own threshold.
    EXPECT_NE(newest.str().find(
                  "<td bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">150</font></td><td "
                  "bgcolor=\"#FFFF00\">N/A</td><td bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">3</font>"
                  "</td></tr>"),
              std::string::npos)
        << newest.str();
    EXPECT_NE(newest.str().find("<td bgcolor=\"#C0C0C0\">Column B (&lt; 5 )</td>"), std::string::npos);
    std::ostringstream all;
    request.output = &all;
    // More than the file holds, so every one of the 150 lines is shown.
    request.value = 500;
    PerformanceCounter(&request);
    EXPECT_EQ(rows(all.str()), 150u);
}

}  // namespace
