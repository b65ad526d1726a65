// The event-log monitor against the host's real event-log store, message catalogues, registry, alert
// files and commands; records of other processes are written with kvPXHost.
#include "service/monitors/eventlog_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/ini.h"
#include "service/core/state.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

// Drives the event-log monitor against the host's event-log store and registry: groups are
// configured as registry entries, records are written with platform::AppendEvent or an external
// command, and results are read back from alert files, activity lines, the log and the status
// section. SetUp resets the shared globals, the fake clock and the recent-records list, so each
// test starts with nothing loaded. Tests either call LoadAndOpen and then ProcessAll in the test
// thread, or run VerifyEventLogs(nullptr) on a thread that ends when g_StopEvent is set. Alert
// holds the fields of one alert file, in the order Alerts returns them.
struct Alert {
    std::string title, appName, message, info1, info2, info3, level, autoResponse;
};

// Polls pred every 5 ms, seconds*200 times, then checks once more after the loop, so it returns as
// soon as pred holds; the default of 20 gives about 20 seconds plus whatever time pred itself
// takes.
template <class Pred>
bool Eventually(Pred pred, int seconds = 20) {
    for (int i = 0; i < seconds * 200; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Builds a shell command for the helper program that discards its standard output; callers pass it
// to RunShell, so arguments with spaces need the shell quoting the callers add.
std::string Host(const std::string& args) {
    return kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") + " " + args + " >/dev/null";
}

class EventLogMonitorTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        home = root / "home";
        // mkdir must succeed, so home must not exist yet in the fresh root; the status file
        // kvPXConfigStatus_ULV.err is read from here.
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        // g_HomeDirectory is a fixed-size buffer; snprintf truncates a longer path rather than
        // overrunning it.
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", home.c_str());
        SetDword("MaxStoredMsgs", 500);
        // These globals outlive a test, so each is set back here: the stop event is cleared so a
        // started thread keeps running, first-run is off so configuration errors raise alerts, web
        // reports are on so the recent list fills, and the loaded count is zero so the status
        // section reports nothing monitored.
        g_StopEvent.Reset();
        g_ComponentReleaseEvent.Set();
        g_FirstRun = 0;
        g_EnableWebReports = 1;
        g_NotifyRunningActions = 0;
        g_EventLogEntriesLoaded = 0;
        // Empties the recent-records list that the status section prints, which an earlier test
        // may have left filled.
        ManageRecentEventAlerts(kRecentFreeAll, nullptr, 0, nullptr, nullptr);
        // A fixed local time, which the status section prints beside each record.
        clock->SetLocal(2024, 3, 4, 10, 0, 0);
    }
    void TearDown() override {
        // Stops and joins a thread that a test left running, so no monitor thread outlives the
        // fixture.
        if (thread.joinable()) StopThread();
        // Frees the logs that LoadEventLogConfig put in monitor.logs.
        FreeEventLogConfig(monitor.logs);
    }

    // ---- configuration ----
    static std::string Entry(int n) { return LogEntryKeyPath(n); }
    static void EntryString(int n, const char* name, const std::string& value) {
        // CreateKey is asserted to return 1 even for a key that already exists, because AddEntry
        // writes several values to the same entry; the write calls return 0 on success.
        ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(Entry(n).c_str(), name, value.c_str()), 0);
    }
    static void EntryDword(int n, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(Entry(n).c_str(), name, value), 0);
    }
    // An enabled entry with its name and include phrases.
    static void AddEntry(int n, DWORD logType, const std::string& file, const std::string& name,
                         std::vector<std::string> include = {}) {
        EntryDword(n, "LogType", logType);
        EntryDword(n, "Enabled", 1);
        EntryDword(n, "AlertLevel", 2);
        EntryString(n, "File", file);
        EntryString(n, "Name", name);
        // Include phrases are numbered from KeywordInclude1 upward, in the order given.
        for (size_t i = 0; i < include.size(); ++i)
            EntryString(n, ("KeywordInclude" + std::to_string(i + 1)).c_str(), include[i]);
    }
    static void RegisterSource(const std::string& log, const std::string& source, const std::string& files,
                               const std::string& parameterFiles = "") {
        // The source key sits under the log's key; EventMessageFile may list several files
        // separated by semicolons, as the record-text test shows.
        std::string key = platform::EventSourceKey(log, source);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "EventMessageFile", files.c_str()), 0);
        if (!parameterFiles.empty()) {
            ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "ParameterMessageFile", parameterFiles.c_str()), 0);
        }
    }
    // Writes a record from this process straight into the store, failing the test if the append
    // fails.
    static void Append(const std::string& log, const std::string& source, uint32_t id, uint16_t type,
                       std::vector<std::string> strings) {
        platform::EventRecord r;
        r.source = source;
        r.eventId = id;
        r.eventType = type;
        r.strings = std::move(strings);
        ASSERT_TRUE(platform::AppendEvent(log, r));
    }

    // ---- reading the results ----
    std::vector<Alert> Alerts() const {
        std::vector<Alert> alerts;
        // One Alert per alert file, in the order AlertNumbers gives; the tests compare these lists
        // in the order the groups alerted.
        for (int n : AlertNumbers()) {
            std::string f = AlertFile(n);
            alerts.push_back({Key(f, "ErrorTitle"), Key(f, "AppName"), Key(f, "Message"),
                              Key(f, "AdditionalInfo1"), Key(f, "AdditionalInfo2"), Key(f, "AdditionalInfo3"),
                              Key(f, "AlertLevel"), Key(f, "Auto-Response")});
        }
        return alerts;
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const Alert& a : Alerts()) titles.push_back(a.title);
        return titles;
    }
    static int ActivityCount(const std::string& line) {
        int count = 0;
        // Counts activity lines that equal line in full; because lines accumulate, callers compare
        // against a count taken earlier.
        for (const std::string& a : Activity()) count += a == line;
        return count;
    }
    std::string Section() {
        std::ostringstream out;
        // When given a request, VerifyEventLogs writes the status section into the stream and
        // returns 0 instead of running the monitor.
        ReportRequest request{&out, 0, 0};
        EXPECT_EQ(VerifyEventLogs(&request), 0u);
        return out.str();
    }

    // ---- the monitor in this thread ----
    void LoadAndOpen() {
        // LoadEventLogConfig returns how many entries it loaded; MonitorEventLog then opens each
        // log at its current end, which is why records written before this call are never
        // reported.
        ASSERT_GT(LoadEventLogConfig(monitor.logs), 0);
        for (auto& log : monitor.logs) MonitorEventLog(1, *log, monitor);
    }
    void ProcessAll() {
        // Logs that MonitorEventLog marked Failed are not read.
        for (auto& log : monitor.logs)
            if (!log->Failed) ProcessEventLog(2, *log, monitor);
    }

    // ---- the monitor thread ----
    void StartThread() {
        // Without a request, VerifyEventLogs loads the configuration itself and runs until
        // g_StopEvent is set, so it never uses the fixture's monitor.
        thread = std::thread([] { VerifyEventLogs(nullptr); });
    }
    void StopThread() {
        // Setting the stop event ends the thread's loop; join then waits for its shutdown,
        // including the shutdown log line and the freeing of the recent list that the thread test
        // checks.
        g_StopEvent.Set();
        thread.join();
    }
    // Writes probe records into the log until the monitor thread reports one: from then on it is reading
    // the log at every change. Probes match no group.
    void WaitUntilWatched(const std::string& log) {
        // The activity line the monitor writes for each record with Event ID 1 that it reads,
        // whether or not a group accepts it.
        const std::string line = "2:Event 1 has been detected in the Event Log";
        // Counted before probing, so lines left by probes of another log do not end this wait.
        int before = ActivityCount(line);
        ASSERT_TRUE(Eventually(
            [&] {
                // A fresh probe on each try covers a thread that was not yet watching when an
                // earlier probe was written; with the 20 ms pause each try takes at least 25 ms,
                // so the 800 tries for 4 seconds can last about 20 seconds.
                Append(log, "Probe", 1, platform::kEventInformation, {});
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return ActivityCount(line) > before;
            },
            4))
            << log;
    }

    // Replaces the platform clock for the fixture's lifetime; tests move it with Advance and stop
    // it with SetAutoAdvance(false).
    platform::ScopedFakeClock clock;
    std::string home;
    EventLogMonitor monitor;
    std::thread thread;
};

TEST_F(EventLogMonitorTest, EachAcceptingGroupAlertsByItsFiltersInOrder) {
    // The low 16 bits of 0xC0000BB9 are 0x0BB9, that is 3001, the EventID that entry 2 filters on.
    ASSERT_TRUE(platform::SetCatalogueMessage("app.cat", 1000, "The %1 service stopped"));
    ASSERT_TRUE(platform::SetCatalogueMessage("disk.cat", 0xC0000BB9u, "Drive %1 failed"));
    RegisterSource("Application", "MySrc", "app.cat");
    RegisterSource("Application", "Disk", "disk.cat");
    // The file names differ only in letter case. Entry 2 also filters on a source in another case
    // and on EventType 1, entry 3 excludes spooler, entry 4 has no include phrase, and entry 5
    // takes EventType 2 at level 16.
    AddEntry(1, 0, "Application", "Stopped", {"stopped"});
    EntryString(1, "EventID", "1000");
    AddEntry(2, 0, "application", "High bits", {"failed"});
    EntryString(2, "EventID", "3001");
    EntryString(2, "Source", "disk");
    EntryDword(2, "EventType", 1);
    AddEntry(3, 0, "APPLICATION", "Excluded", {"stopped"});
    EntryString(3, "KeywordExclude1", "spooler");
    AddEntry(4, 0, "Application", "No keywords");
    AddEntry(5, 0, "Application", "Warnings", {"drive"});
    EntryDword(5, "EventType", 2);
    EntryDword(5, "AlertLevel", 16);
    // Written before LoadAndOpen, so it lies before the end the log is opened at.
    Append("Application", "MySrc", 1000, platform::kEventInformation, {"before the start"});
    LoadAndOpen();
    ASSERT_EQ(monitor.logs.size(), 1u);  // one log for the names in any letter case
    EXPECT_EQ(monitor.logs[0]->Groups.size(), 5u);
    ProcessAll();
    EXPECT_TRUE(Alerts().empty()) << "records written before the start are never reported";

    // Traced through the groups: the Spooler record alerts Stopped, Excluded drops it for spooler
    // in another case, and No keywords never alerts. K: matches High bits, L: and M: match
    // Warnings, and the record from Other has no message file, so its fallback text matches
    // Stopped and then Excluded.
    Append("Application", "MySrc", 1000, platform::kEventInformation, {"Spooler"});
    Append("Application", "Disk", 0xC0000BB9u, platform::kEventError, {"K:"});
    Append("Application", "Disk", 0xC0000BB9u, platform::kEventWarning, {"L:"});
    Append("Application", "Disk", 0xC0000BB9u, platform::kEventAuditFailure, {"M:"});
    Append("Application", "Other", 1000, platform::kEventInformation, {"service", "stopped"});
    ProcessAll();

    EXPECT_EQ(Titles(), (std::vector<std::string>{"Stopped", "High bits", "Warnings", "Warnings", "Stopped",
                                                  "Excluded"}));
    std::vector<Alert> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 6u);
    // The record text ends with the event id and source; AppName and AdditionalInfo1 name the log,
    // AdditionalInfo2 is the log's name and AdditionalInfo3 the group's title.
    EXPECT_EQ(alerts[0].message, "The Spooler service stopped(Event ID: 1000, Source: MySrc)");
    EXPECT_EQ(alerts[0].appName, "Application Event Log");
    EXPECT_EQ(alerts[0].info1, "Application Event Log");
    EXPECT_EQ(alerts[0].info2, "Application");
    EXPECT_EQ(alerts[0].info3, "Stopped");
    // The level comes from the AlertLevel 2 that AddEntry writes.
    EXPECT_EQ(alerts[0].level, "2");
    EXPECT_EQ(alerts[0].autoResponse, "0");
    // Formatted with the full id, shown and filtered by its low 16 bits.
    EXPECT_EQ(alerts[1].message, "Drive K: failed(Event ID: 3001, Source: Disk)");
    EXPECT_EQ(alerts[2].message, "Drive L: failed(Event ID: 3001, Source: Disk)");
    EXPECT_EQ(alerts[2].level, "16");
    // With no registered source, the text falls back to the insertion strings joined by commas,
    // and a warning naming the source is logged.
    EXPECT_EQ(alerts[4].message,
              "Internal Configuration Error. The Kolvane/Pyxon Monitor was unable to translate the Event Log "
              "message (or load the translation DLL ) for the following message: service, stopped(Event ID: "
              "1000, Source: Other)");
    EXPECT_TRUE(Logged("Warning: No message DLL was found for Other"));
}

TEST_F(EventLogMonitorTest, RecordTextsFromMessageAndParameterFiles) {
    ASSERT_TRUE(platform::SetCatalogueMessage("sec.cat", 4625, "Logon failed: %1 for %2"));
    ASSERT_TRUE(platform::SetCatalogueMessage("params.cat", 2313, "Unknown user name or bad password."));
    ASSERT_TRUE(platform::SetCatalogueMessage("params.cat", 5, "access denied"));
    // This parameter text itself holds a parameter marker; the Loop case expects %%7 to stay as
    // written.
    ASSERT_TRUE(platform::SetCatalogueMessage("loop.cat", 7, "again %%%%7"));
    ::setenv("KVPX_TEST_MESSAGES", root.path().c_str(), 1);
    // A plain file of id=text lines, read as a catalogue through its path.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "native.cat", "12=From a native path: %1\n"));
    // The first file does not exist and the second is preceded by a carriage return; the expected
    // text shows sec.cat is still found after the semicolon.
    RegisterSource("Security", "Sec", "missing.dll;\rsec.cat", "params.cat");
    RegisterSource("Security", "Native", "%KVPX_TEST_MESSAGES%/native.cat");
    // Neither file exists; the fallback message names the last file tried, with the variable
    // expanded.
    RegisterSource("Security", "Gone", "first.dll;%KVPX_TEST_MESSAGES%/gone.dll");
    RegisterSource("Security", "Loop", "sec.cat", "loop.cat");
    const struct {
        const char* source;
        uint32_t id;
        std::vector<std::string> strings;
        std::string expected;
    } cases[] = {
        {"Sec",
         4625,
         {"%%2313", "%%5"},
         "Logon failed: Unknown user name or bad password. for access denied"},
        {"Sec", 4625, {"%%9999", "bob"}, "Logon failed: %%9999 for bob"},
        {"Native", 12, {"x"}, "From a native path: x"},
        {"Loop", 4625, {"%%7", "y"}, "Logon failed: %%7 for y"},
        {"Gone",
         12,
         {"a", "b"},
         "Internal Configuration Error. The Kolvane/Pyxon Monitor was unable to translate the Event Log "
         "message (or "
         "load the translation DLL " +
             root.path() + "/gone.dll) for the following message: a, b"},
    };
    // %%n insertions are replaced from the parameter file; one with no text there, such as %%9999,
    // stays as written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        platform::EventRecord r;
        r.source = c.source;
        r.eventId = c.id;
        r.strings = c.strings;
        EXPECT_EQ(BuildEventRecordText("Security", r),
                  c.expected + "(Event ID: " + std::to_string(c.id) + ", Source: " + c.source + ")");
    }
}

TEST_F(EventLogMonitorTest, TheSameRecordWithinFiveSecondsIsIgnored) {
    AddEntry(1, 0, "Application", "Stops", {"stopped"});
    EntryString(1, "EventID", "1000");
    LoadAndOpen();
    // The same id, type and text each time; only the last record uses a different source.
    auto record = [](const char* source) {
        Append("Application", source, 1000, platform::kEventWarning, {"Spooler STOPPED"});
    };
    record("Svc");
    // A second identical record at the same instant is dropped.
    record("Svc");
    ProcessAll();
    EXPECT_EQ(Alerts().size(), 1u);
    // At 4999 ms after the first alert the record is still inside the window; one more millisecond
    // reaches 5000 ms and it alerts again.
    clock->Advance(4999);
    record("Svc");
    ProcessAll();
    EXPECT_EQ(Alerts().size(), 1u);
    clock->Advance(1);
    record("Svc");
    record("Other source");
    ProcessAll();
    EXPECT_EQ(Alerts().size(), 3u);
    // At least the copy at the start and the one at 4999 ms write this line.
    EXPECT_GE(ActivityCount("2:Inbound event already alerted within timeframe - it will be ignored"), 2);
}

TEST(DuplicateEventRing, HoldsTenRecordsAndWorksAcrossTheTickWrap) {
    // The tick count starts 1001 below 2^32, so the 3000 ms advance below wraps it.
    platform::ScopedFakeClock clock(1700000000000LL, 0xFFFFFFFFull - 1000);
    DuplicateEventRing ring;
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one"), 0);
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one"), 1);
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one and more"), 1);  // a slot's text is a prefix
    // Not a duplicate: the stored text is longer than text, so it is no prefix of it.
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text"), 0);
    clock->Advance(3000);  // the 32-bit tick count wraps
    // At 3000 ms after the first store, across the wrap, the window still holds.
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one"), 1);
    clock->Advance(2000);
    // At 5000 ms after the first store it is no longer a duplicate; the hit at 3000 ms did not
    // renew the slot's time, or this would still match.
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one"), 0);
    // kSlots new texts replace every slot, including any holding text one.
    for (int i = 0; i < DuplicateEventRing::kSlots; ++i)
        ring.IsDuplicateEvent("Fill", std::to_string(i).c_str());
    EXPECT_EQ(ring.IsDuplicateEvent("Src", "text one"), 0);  // overwritten
}

TEST_F(EventLogMonitorTest, ResponsesRunAndAlertOnlyAsTold) {
    clock->SetAutoAdvance(false);  // the command's wait lasts until it ends
    AddEntry(1, 0, "Application", "Respond", {"stopped"});
    // ActionToTake 3 runs the command; with g_NotifyRunningActions at 0 it raises no alert.
    EntryDword(1, "ActionToTake", 3);
    EntryString(1, "Command", "touch " + root.path() + "/ran");
    AddEntry(2, 0, "System", "Quiet", {"stopped"});
    EntryDword(2, "ActionToTake", 1);  // log only: no command, RunSpecifiedActions finds nothing to run
    LoadAndOpen();

    Append("Application", "Svc", 1, platform::kEventError, {"Spooler stopped"});
    ProcessAll();
    struct stat st {};
    // The command ran, as the file it creates shows.
    EXPECT_EQ(::stat((root / "ran").c_str(), &st), 0);
    EXPECT_TRUE(Alerts().empty());

    // With notification on, the same action also raises an alert marked as an auto-response, whose
    // message wraps the command and the record text.
    g_NotifyRunningActions = 1;
    Append("Application", "Svc", 1, platform::kEventError, {"Browser stopped"});
    ProcessAll();
    std::vector<Alert> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Respond");
    EXPECT_EQ(alerts[0].autoResponse, "1");
    EXPECT_EQ(
        alerts[0].message,
        "The following error was detected in the Respond (Event Log). The Kolvane/Pyxon Monitor "
        "automatically initiated the command touch " +
            root.path() +
            "/ran in response to the errorInternal Configuration Error. The Kolvane/Pyxon Monitor was "
            "unable to translate the Event Log message (or load the translation DLL ) for the following "
            "message: Browser stopped(Event ID: 1, Source: Svc) ...");

    // The System group, with ActionToTake 1, alerts without running anything.
    Append("System", "Svc", 1, platform::kEventError, {"Server stopped"});
    ProcessAll();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Respond", "Quiet"}));
}

TEST_F(EventLogMonitorTest, AClearedLogIsReopenedAtItsNewEnd) {
    AddEntry(1, 0, "Application", "Stops", {"stopped"});
    LoadAndOpen();
    Append("Application", "Svc", 1, platform::kEventError, {"A stopped"});
    // The clear comes after A, so the record at the open position is gone when ProcessAll reads.
    ASSERT_TRUE(platform::ClearEventLog("Application"));
    Append("Application", "Svc", 1, platform::kEventError, {"B stopped"});
    // This pass sees the changed log, logs the reset once and reopens at the new end, so B is
    // skipped as well.
    ProcessAll();
    EXPECT_TRUE(Alerts().empty()) << "records of the old log and those before the reopen are not reported";
    EXPECT_TRUE(
        Logged("WARN   kvPXEventLog ProcessEventLog: The Application Event Log has been changed and is "
               "being reset"));
    EXPECT_EQ(ActivityCount("2:The Event Log Application has been changed and is being reset"), 1);
    Append("Application", "Svc", 1, platform::kEventError, {"C stopped"});
    ProcessAll();
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_NE(Alerts()[0].message.find("C stopped"), std::string::npos);
}

TEST_F(EventLogMonitorTest, ALogThatDoesNotExistIsSwitchedOff) {
    // The second pass runs with the first pass's alert still stored, so the counts below include
    // it.
    for (int firstRun : {0, 1}) {
        SCOPED_TRACE(firstRun);
        g_FirstRun = firstRun;
        // LogType 5 entries for a log that does not exist; entries 1 and 3 differ only in case and
        // share one log, so three entries load into two logs.
        AddEntry(1, 5, "NoSuchLog", "Ghost", {"x"});
        AddEntry(2, 0, "Application", "Stops", {"stopped"});
        AddEntry(3, 5, "nosuchlog", "Ghost two", {"y"});
        EventLogMonitor own;
        ASSERT_EQ(LoadEventLogConfig(own.logs), 3);
        ASSERT_EQ(own.logs.size(), 2u);
        // logs[0] is the missing log from entry 1; MonitorEventLog returns 0 and marks it Failed.
        EXPECT_EQ(MonitorEventLog(1, *own.logs[0], own), 0);
        EXPECT_EQ(own.logs[0]->Failed, 1);
        EXPECT_FALSE(platform::EventLogExists("NoSuchLog"));
        std::vector<Alert> alerts = Alerts();
        // On a first run the missing log raises no alert.
        if (firstRun) {
            EXPECT_EQ(alerts.size(), 1u);  // the one of the pass before
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].title, "Monitor/Configuration Error");
            EXPECT_EQ(alerts[0].appName, "NoSuchLog Event Log");
            EXPECT_EQ(
                alerts[0].message,
                "Please investigate - the event log NoSuchLog cannot be monitored because it does not exist "
                "on this host. Please report this error to the System Administrator");
            // The configuration error uses level 1023 and <missing> as the group, not the entry's
            // AlertLevel.
            EXPECT_EQ(alerts[0].level, "1023");
            EXPECT_EQ(alerts[0].info1, "NoSuchLog Event Log");
            EXPECT_EQ(alerts[0].info2, "NoSuchLog");
            EXPECT_EQ(alerts[0].info3, "<missing>");
        }
        // Both entries that name the missing log are disabled in the registry; the start value 9
        // makes a failed read show up.
        for (int n : {1, 3}) {
            DWORD enabled = 9;
            kvPXREG_ReadDword(Entry(n).c_str(), "Enabled", &enabled, nullptr);
            EXPECT_EQ(enabled, 0u) << n;
        }
        DWORD enabled = 9;
        kvPXREG_ReadDword(Entry(2).c_str(), "Enabled", &enabled, nullptr);
        EXPECT_EQ(enabled, 1u);
        // The status file records the failing entry's title and reason under numbered keys.
        const std::string status = home + "/kvPXConfigStatus_ULV.err";
        EXPECT_EQ(platform::IniGetString("EventLogs", "Title1", "", status), "Ghost");
        EXPECT_EQ(platform::IniGetString("EventLogs", "Reason2", "", status),
                  "Event log file does not exist on this server");
        EXPECT_TRUE(
            Logged("The event log NoSuchLog could not be accessed. Please check the name matches an "
                   "available event log and contact your System Administrator. Error: 2"));
        FreeEventLogConfig(own.logs);
    }
}

TEST_F(EventLogMonitorTest, StatusSectionListsTheLatestThirtyNewestFirst) {
    // Before any entries are loaded, the section says nothing is monitored.
    EXPECT_NE(Section().find("<i>Not being monitored or no data currently available ...</i>"),
              std::string::npos);
    AddEntry(1, 0, "Application", "Web <b>group</b>", {"stopped"});
    LoadAndOpen();
    // Set by hand here; the thread test shows VerifyEventLogs setting it to the number of entries
    // loaded.
    g_EventLogEntriesLoaded = 1;
    std::string empty = Section();
    EXPECT_NE(empty.find("<i>No entries logged since Kolvane was started ...</i>"), std::string::npos);
    EXPECT_NE(empty.find("Latest Event Log Records ..."), std::string::npos);
    EXPECT_NE(empty.find("images/EventLog.bmp"), std::string::npos);
    EXPECT_NE(empty.find("<b>Message (Source, Event ID)</b>"), std::string::npos);

    Append("Application", "Svc", 1, platform::kEventError, {"<script>x</script> stopped"});
    ProcessAll();
    std::string one = Section();
    // Both the record text and the group name are HTML-escaped, so no markup from a record reaches
    // the page.
    EXPECT_EQ(one.find("<script>"), std::string::npos);
    EXPECT_NE(one.find("&lt;script&gt;x&lt;/script&gt; stopped(Event ID: 1, Source: Svc)"),
              std::string::npos);
    EXPECT_NE(one.find("Web &lt;b&gt;group&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(one.find("04/03/2024 10:00:00"), std::string::npos);
    EXPECT_EQ(one.find("No entries logged"), std::string::npos);

    // 31 more records after the one above: the list keeps the latest 30, newest first, so the
    // processed record and record 1 drop out.
    for (int i = 1; i <= 31; ++i)
        ManageRecentEventAlerts(kRecentAdd, "G", 0, "t", ("record " + std::to_string(i) + ".").c_str());
    std::string full = Section();
    EXPECT_NE(full.find("record 31."), std::string::npos);
    EXPECT_NE(full.find("record 2."), std::string::npos);
    EXPECT_EQ(full.find("record 1."), std::string::npos);
    EXPECT_EQ(full.find("stopped(Event ID"), std::string::npos);
    EXPECT_LT(full.find("record 31."), full.find("record 30."));
    const RecentRecord* slot = nullptr;
    // Index 30 is past the end and returns 0; index 29 holds the oldest record kept.
    EXPECT_EQ(ManageRecentEventAlerts(kRecentGet, nullptr, 30, nullptr, nullptr, &slot), 0);
    ASSERT_EQ(ManageRecentEventAlerts(kRecentGet, nullptr, 29, nullptr, nullptr, &slot), 1);
    EXPECT_EQ(slot->text, "record 2.");

    // Without web reports the list is not filled.
    ManageRecentEventAlerts(kRecentFreeAll, nullptr, 0, nullptr, nullptr);
    // With web reports off, alerts are still written but the list stays empty.
    g_EnableWebReports = 0;
    Append("Application", "Svc", 1, platform::kEventError, {"again stopped"});
    ProcessAll();
    EXPECT_EQ(Alerts().size(), 2u);
    EXPECT_NE(Section().find("No entries logged since Kolvane was started ..."), std::string::npos);
}

TEST_F(EventLogMonitorTest, NothingToMonitorEndsTheThread) {
    // Neither entry gives the event-log monitor work: one is disabled, and LogType 3 is skipped.
    AddEntry(1, 0, "Application", "Disabled", {"x"});
    EntryDword(1, "Enabled", 0);
    AddEntry(2, 3, "C:\\app.log", "A log file", {"x"});
    // With nothing to do, VerifyEventLogs returns 0 at once, logs that it is closing and sets
    // NoConfigValues in the status file.
    EXPECT_EQ(VerifyEventLogs(nullptr), 0u);
    EXPECT_TRUE(
        Logged("INFO   kvPXEventLog VerifyEventLogs: There are no monitoring tasks to perform. The Event "
               "Log Monitor will close"));
    EXPECT_EQ(platform::IniGetString("EventLogs", "NoConfigValues", "", home + "/kvPXConfigStatus_ULV.err"),
              "1");
    EXPECT_NE(Section().find("Not being monitored"), std::string::npos);
}

// The thread wakes for records that another process writes (the poll interval is an hour and the clock
// stands still); entries of other kinds are skipped, an entry without LogType ends the list, and a log
// that does not exist leaves the others watched; a clear is followed by a reopen.
TEST_F(EventLogMonitorTest, ThreadWakesOnRecordsOfAnotherProcess) {
    // The clock stands still, and the poll interval set next is an hour, so every alert below
    // comes from the thread waking on a change.
    clock->SetAutoAdvance(false);
    SetDword("EventLogPollInterval", 3600);
    ASSERT_TRUE(platform::SetCatalogueMessage("app.cat", 1000, "The %1 service stopped"));
    RegisterSource("Application", "MySrc", "app.cat");
    AddEntry(1, 0, "Application", "App stops", {"stopped"});
    AddEntry(2, 3, "C:\\x.log", "Text log", {"stopped"});
    AddEntry(3, 5, "NoSuchLog", "Ghost", {"stopped"});
    AddEntry(4, 0, "APPLICATION", "Any 1000");
    EntryString(4, "KeywordInclude1", " [AND]");  // any text
    EntryString(4, "EventID", "1000");
    AddEntry(5, 1, "System", "Sys", {"disk"});
    AddEntry(7, 1, "System", "Hidden", {"disk"});  // after the gap at 6: never loaded
    Append("Application", "MySrc", 1000, platform::kEventInformation, {"Old"});

    StartThread();
    WaitUntilWatched("Application");
    WaitUntilWatched("System");
    // Entries 1, 3, 4 and 5 load; entry 2 is of another kind, and entry 7 lies after the missing
    // entry 6.
    EXPECT_EQ(g_EventLogEntriesLoaded.load(), 4);
    EXPECT_TRUE(Logged("Warning: Unable to monitor the Windows Event Log: NoSuchLog"));
    // So far only the error for the missing log, since the Old record came before the start.
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Monitor/Configuration Error"}));

    // One record matches both App stops and Any 1000, so this write gives two alerts.
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write Application MySrc information 1000 Spooler")), 0);
    ASSERT_TRUE(Eventually([&] { return Alerts().size() == 3; }));
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write System Disk error 7 'disk gone'")), 0);
    ASSERT_TRUE(Eventually([&] { return Alerts().size() == 4; }));

    // After a clear the thread resets the log, and it must be watching again before the next write
    // counts.
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog clear Application")), 0);
    ASSERT_TRUE(
        Eventually([&] { return Logged("The Application Event Log has been changed and is being reset"); }));
    WaitUntilWatched("Application");
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write Application MySrc warning 1000 Browser")), 0);
    // Both Application groups alert again, for six alerts in all.
    ASSERT_TRUE(Eventually([&] { return Alerts().size() == 6; }));

    StopThread();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Monitor/Configuration Error", "App stops", "Any 1000",
                                                  "Sys", "App stops", "Any 1000"}));
    EXPECT_EQ(Alerts()[5].message, "The Browser service stopped(Event ID: 1000, Source: MySrc)");
    EXPECT_TRUE(Logged("INFO   kvPXEventLog VerifyEventLogs: The Pyxon Monitor is being shutdown"));
    EXPECT_NE(Section().find("No entries logged since Kolvane was started"), std::string::npos)
        << "the list is freed when the thread ends";
}

// Many records from other processes, with this process writing too: once a write of this process dropped
// the file locks of the monitor's open log, another process then removed the WAL under it, and records
// written later were never seen until a restart.
TEST_F(EventLogMonitorTest, RecordsOfOtherProcessesAreSeenAfterManyWrites) {
    clock->SetAutoAdvance(false);
    SetDword("EventLogPollInterval", 3600);
    AddEntry(1, 0, "Application", "App failures", {"failed"});
    StartThread();
    WaitUntilWatched("Application");
    // Each round mixes 25 writes by another process, 100 rows put straight into the store and five
    // writes by this process, then ends with one failing record from another process that must
    // alert.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(kvpxtest::RunShell("for i in $(seq 1 25); do " +
                                     Host("eventlog write Application Filler "
                                          "information 1 filler") +
                                     "; done"),
                  0);
        // Adds 100 rows numbered from the log's next_record, then advances next_record by 100 so
        // the numbering stays continuous; none of their text contains failed.
        ASSERT_EQ(
            kvpxtest::RunShell(
                "sqlite3 " + (root / "eventlog.db") +
                " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
                "INSERT INTO records SELECT l.id, l.next_record + i - 1, 1, 1, 1, 4, 0, 'Direct', 'PC', 1, "
                "CAST('direct' AS BLOB), X'' FROM logs l, n WHERE l.name='Application'; UPDATE logs SET "
                "next_record = next_record + 100 WHERE name='Application';\""),
            0);
        for (int i = 0; i < 5; ++i) Append("Application", "Filler", 1, platform::kEventInformation, {"x"});
        const std::string text = "job " + std::to_string(round) + " failed";
        ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write Application MySrc error 7 '" + text + "'")), 0);
        // Only the job records contain failed, so the count grows by one each round.
        ASSERT_TRUE(Eventually([&] { return Alerts().size() == size_t(round + 1); })) << round;
    }
    StopThread();
}

// A read that fails once ended the pass without a word; it is logged once and the next pass reads on.
TEST_F(EventLogMonitorTest, AReadFailureIsLoggedOnceAndTheNextPassReadsOn) {
    AddEntry(1, 0, "Application", "App failures", {"failed"});
    LoadAndOpen();
    const std::string sqlite = "sqlite3 " + (root / "eventlog.db") + " ";
    // Renaming the records table makes every read of the log fail until it is renamed back.
    ASSERT_EQ(kvpxtest::RunShell(sqlite + "'ALTER TABLE records RENAME TO away'"), 0);
    ProcessAll();
    ProcessAll();
    const std::string warning =
        "WARN   kvPXEventLog ProcessEventLog: Warning: The Application Event Log could not be read; it is "
        "read "
        "again at the next change or poll. Error: ";
    EXPECT_TRUE(Logged(warning));
    // The first and last positions of the warning in the log coincide, so it appears only once
    // over the two failing passes.
    EXPECT_EQ(Log().find(warning), Log().rfind(warning)) << "logged once";
    ASSERT_EQ(kvpxtest::RunShell(sqlite + "'ALTER TABLE away RENAME TO records'"), 0);
    // Written after the table is back, so the next pass reads it.
    Append("Application", "MySrc", 7, platform::kEventError, {"job failed"});
    ProcessAll();
    EXPECT_EQ(Titles(), std::vector<std::string>{"App failures"});
}

// More logs than one wait takes: the thread reads every log at each poll interval instead.
TEST_F(EventLogMonitorTest, TooManyLogsForOneWaitAreReadAtEveryPollInterval) {
    // A one-second poll interval, so in the fallback each log is read about once a second.
    SetDword("EventLogPollInterval", 1);
    for (int n = 1; n <= 64; ++n) {
        std::string log = "Log number " + std::to_string(n);
        // A seed record makes each log exist, so the LogType 5 check for a missing log passes.
        Append(log, "Seed", 2, platform::kEventInformation, {});
        AddEntry(n, 5, log, "Group " + std::to_string(n), {"stopped"});
    }
    StartThread();
    // The last log is watched only once polling reaches it.
    WaitUntilWatched("Log number 64");
    Append("Log number 64", "Svc", 3, platform::kEventError, {"it stopped"});
    ASSERT_TRUE(Eventually([&] { return Alerts().size() == 1; }));
    StopThread();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Group 64"}));
    EXPECT_TRUE(
        Logged("The wait for the event logs failed; they are read at every poll interval. Error: 87"));
}

}  // namespace
