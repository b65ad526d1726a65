// The file monitor's configuration, exclusion lists, loop (schedule, hold-back after an alert, responses
// with real commands), thread (start, intervals, stop, nothing to do, first run) and status section.
#include "service/monitors/file_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ini.h"
#include "service/core/config_status.h"
#include "service/monitors/scan_schedule.h"
#include "tests/service/monitors/file_monitor_support.h"

namespace {

using filetest::Entry;
using filetest::EntryKey;
using filetest::FileMonitorTest;
using filetest::RaisedAlert;

// Starts at 0xFFFFFFFF so that a value missing from the entry reads back as all ones instead of 0.
// The read's own result is not checked, so this default is the only sign that the value was
// missing.
DWORD EntryDword(int n, const char* name) {
    DWORD value = 0xFFFFFFFF;
    kvPXREG_ReadDword(EntryKey(n).c_str(), name, &value, nullptr);
    return value;
}

// Renders what WriteFileMonitorSection writes for the list into a string. loaded is passed through
// unchanged, and the tests pass the count that FileMonitor_Config returned.
std::string Section(const FileCheckList& list, int loaded) {
    std::ostringstream out;
    WriteFileMonitorSection(out, list, loaded);
    return out.str();
}

// Calls the thread entry with a ReportRequest instead of null, which the tests expect to write the
// status section to the request's stream and return 0. It is called both from inside a running
// thread and after the thread has ended.
std::string ThreadSection() {
    std::ostringstream out;
    ReportRequest request;
    request.output = &out;
    EXPECT_EQ(FileMonitor(&request), 0u);
    return out.str();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- configuration ------------------------------------------------------------------------------------

TEST_F(FileMonitorTest, OnlyEnabledEntriesLoadUntilTheFirstMissingOne) {
    SetDword("FileInterval", 5);
    // Entry 1 is disabled and entry 3 is never written. FileMonitor_Config returns the number of
    // entries it loaded, so the expected 1 shows that the disabled entry is skipped and that
    // File4, after the gap, is never read.
    Entry off;
    off.enabled = 0;
    off.name = "Off";
    WriteEntry(1, off);
    Entry on;
    on.name = "On";
    on.checkType = 3;
    on.file = "D:\\Data\\*.log";
    on.actionToTake = 2;
    WriteEntry(2, on);
    // CountBeforeAction is written as 3 outside the Entry fields, yet the loaded check keeps 0, so
    // the loader does not take this value for a file check.
    kvPXREG_WriteDword(EntryKey(2).c_str(), "CountBeforeAction", 3);
    Entry later;
    later.name = "After the gap";
    WriteEntry(4, later);

    FileCheckList list;
    DWORD interval = 0;
    ASSERT_EQ(FileMonitor_Config(&list, &interval), 1);
    EXPECT_EQ(interval, 5u);
    const FileCheck& c = list.front();
    EXPECT_EQ(c.Name, "On");
    // The File value is split at its last separator. The directory keeps the trailing backslash,
    // the mask is the rest, and the subdirectory mask defaults to "*".
    EXPECT_EQ(c.Directory, "D:\\Data\\");
    EXPECT_EQ(c.FileMask, "*.log");
    EXPECT_EQ(c.SubdirectoryMask, "*");
    // No SaveNames was written, so with CheckType 3 it takes the default 1 (see the table in the
    // next test).
    EXPECT_EQ(c.SaveNames, 1);
    // ActionToTake 2 is expected to show up as RebootOnFailure in the runtime state.
    EXPECT_EQ(c.runtime.RebootOnFailure, 1);
    EXPECT_EQ(c.settings.CountBeforeAction, 0u);  // a file check responds at its first failure
    EXPECT_EQ(c.Active, 1);
    // A freshly loaded check has not run yet. Its Status is "N/A", shown as not yet checked in the
    // status cell. Its LastValue is -1, meaning no last known value, and it has no LastChecked
    // time.
    EXPECT_EQ(c.Status, "N/A");
    EXPECT_EQ(c.LastValue, -1);
    EXPECT_TRUE(c.LastChecked.empty());
}

// One File value with its IsDirectory flag, and the Directory and FileMask that loading it must
// give.
struct SplitCase {
    const char* file;
    DWORD isDirectory;
    const char* directory;
    const char* mask;
};

// Lets gtest name a failing parameter by its File value and flag instead of its raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.file << " directory " << c.isDirectory;
}

class FileValueSplit : public FileMonitorTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FileValueSplit, GivesDirectoryAndMask) {
    Entry e;
    e.file = GetParam().file;
    e.isDirectory = GetParam().isDirectory;
    FileCheck& c = Load(e);
    EXPECT_EQ(c.Directory, GetParam().directory);
    EXPECT_EQ(c.FileMask, GetParam().mask);
}

// With IsDirectory 1 the whole value is the directory, and a backslash is added when it lacks one.
// Without the flag, a value ending in a backslash gets the mask "*". A forward slash also splits:
// "/var/log/app.log" gives the directory "/var/log\" with a backslash in place of the last slash.
INSTANTIATE_TEST_SUITE_P(Files, FileValueSplit,
                         ::testing::Values(SplitCase{"D:\\Data\\*.log", 0, "D:\\Data\\", "*.log"},
                                           SplitCase{"D:\\Data\\", 0, "D:\\Data\\", "*"},
                                           SplitCase{"D:\\Data", 1, "D:\\Data\\", "*"},
                                           SplitCase{"D:\\Data\\", 1, "D:\\Data\\", "*"},
                                           SplitCase{"\\\\PC\\Share\\ex??.log", 0, "\\\\PC\\Share\\",
                                                     "ex??.log"},
                                           SplitCase{"/var/log/app.log", 0, "/var/log\\", "app.log"}));

TEST_F(FileMonitorTest, SaveNamesDefaultsByCheckTypeAndActiveNeedsAnInterval) {
    struct Case {
        DWORD checkType;
        std::optional<DWORD> saveNames;
        int expected;
    };
    // Without a SaveNames value, types 1, 2 and 5 default to 0 and types 3, 6 and 11 default to 1.
    // A written value wins for types 1 and 6, but types 9 and 10 keep 1 even when 0 is written.
    for (const Case& c : {Case{1, {}, 0}, Case{2, {}, 0}, Case{5, {}, 0}, Case{3, {}, 1}, Case{6, {}, 1},
                          Case{11, {}, 1}, Case{1, 1u, 1}, Case{6, 0u, 0}, Case{9, 0u, 1}, Case{10, 0u, 1}}) {
        Entry e;
        e.checkType = c.checkType;
        e.saveNames = c.saveNames;
        EXPECT_EQ(Load(e).SaveNames, c.expected) << c.checkType;
    }
    Entry e;
    // Load rewrites File1 and reloads each time, so each part sees the entry only as changed here.
    e.scanType = 0;  // by the interval, and FileInterval is missing
    // With no FileInterval, a check scanned by the interval cannot be scheduled and loads
    // inactive.
    EXPECT_EQ(Load(e).Active, 0);
    // A daily scan at a set time needs no interval: it loads active, and its time is copied into
    // the schedule.
    e.scanType = 2;
    e.scanTime = "06:30";
    FileCheck& daily = Load(e);
    EXPECT_EQ(daily.Active, 1);
    EXPECT_STREQ(daily.schedule.ScanTime, "06:30");
}

TEST(FileExclusions, PatternsByContainsPrefixAndSuffix) {
    std::vector<ExcludePattern> patterns;
    // Commas and newlines both separate, leading blanks are dropped and empty items are skipped.
    // The string therefore gives four patterns: "tmp", "*.bak", "old*" and "a*z".
    ASSERT_EQ(LoadExcludedFiles(&patterns, "tmp, *.bak,old*\na*z,,"), 1);
    ASSERT_EQ(patterns.size(), 4u);
    // Matching ignores case. "tmp" is found anywhere ("ATMP"), "*.bak" is a suffix ("x.BAK"),
    // "old*" is a prefix ("Old1.log"), and "a*z" is both a prefix and a suffix ("abcz").
    for (const char* name : {"mytmp.txt", "x.BAK", "Old1.log", "abcz", "ATMP"})
        EXPECT_EQ(IsExcludedFileName(patterns, name), 1) << name;
    // "bak" lacks the dot of the suffix ".bak", "xold.log" does not start with "old", and "a.zip"
    // starts with "a" but does not end with "z".
    for (const char* name : {"a.zip", "readme.txt", "bak", "xold.log"})
        EXPECT_EQ(IsExcludedFileName(patterns, name), 0) << name;

    std::vector<ExcludePattern> star;
    // A pattern that is only "*" has no part to compare and excludes nothing.
    LoadExcludedFiles(&star, "*");
    EXPECT_EQ(IsExcludedFileName(star, "anything.txt"), 0);

    ExcludePattern one;
    ParseExcludePattern(&one, "   *.log");
    EXPECT_FALSE(one.Contains);
    EXPECT_FALSE(one.HasPrefix);
    EXPECT_EQ(one.Suffix, ".log");
    // A 300-character pattern is cut to kExcludePatternLimit characters.
    ParseExcludePattern(&one, std::string(300, 'x').c_str());
    EXPECT_EQ(one.Suffix.size(), kExcludePatternLimit);
}

TEST(FileExclusions, DirectoryFragmentsMatchAnywhereInThePath) {
    std::vector<std::string> fragments;
    // Split as for file patterns, this gives "\temp", "backup" and the 600-character fragment. The
    // empty item between the comma and the newline is dropped.
    ASSERT_EQ(LoadExcludedDirs(&fragments, ("\\temp,\nbackup," + std::string(600, 'd')).c_str()), 1);
    ASSERT_EQ(fragments.size(), 3u);
    // A fragment longer than kExcludeDirFragmentLimit is cut to that length.
    EXPECT_EQ(fragments[2].size(), kExcludeDirFragmentLimit);
    // A fragment matches as a substring of the path, ignoring case. "\temp" is found in "\TEMP\x"
    // and in "\temporary", and "backup" in "\Backups". "\mytemp" has no backslash directly before
    // "temp", so it does not match.
    EXPECT_EQ(IsExcludedDirectory(fragments, "T:\\data\\TEMP\\x"), 1);
    EXPECT_EQ(IsExcludedDirectory(fragments, "T:\\Backups\\*"), 1);
    EXPECT_EQ(IsExcludedDirectory(fragments, "T:\\data\\temporary"), 1);
    EXPECT_EQ(IsExcludedDirectory(fragments, "T:\\data\\mytemp"), 0);
    // An empty fragment list excludes no directory.
    EXPECT_EQ(IsExcludedDirectory({}, "T:\\data"), 0);
}

// ---- the loop ------------------------------------------------------------------------------------------

TEST_F(FileMonitorTest, AnAlertHoldsTheCheckBackForTheNonNotificationPeriod) {
    // The directory exists but holds no file. The default entry, which compares its count with 0,
    // therefore fails at every run it makes.
    MakeDir("data");
    SetDword("FileInterval", 5);
    Entry e;  // no file in the directory: the count 0 is 0
    // The alerts below come 60 minutes apart, so this period counts minutes.
    e.nonNotificationPeriod = 60;
    WriteEntry(1, e);
    DWORD interval = 0;
    ASSERT_EQ(FileMonitor_Config(&checks, &interval), 1);
    // Each check's schedule is set up with the interval before the first cycle. RunFileCycle
    // decides from this schedule when a check is due.
    for (FileCheck& check : checks) ScanSchedule(&check.schedule, check.Name.c_str(), 16, interval);
    std::vector<int> alertedAt, checkedAt;
    // The loop makes fifteen cycles, at minutes 0, 5, ..., 70. A changed LastChecked marks a cycle
    // in which the check actually ran.
    for (int minute = 0; minute <= 70; minute += 5) {
        alerts.clear();
        std::string before = checks.front().LastChecked;
        RunFileCycle(&checks, platform::TickCount(), interval, operations);
        if (!alerts.empty()) alertedAt.push_back(minute);
        if (checks.front().LastChecked != before) checkedAt.push_back(minute);
        // Only the fake clock moves between cycles, so the 5-minute steps are all the time the
        // cycle sees.
        Clock().Advance(5 * 60 * 1000);
    }
    // The check neither alerts nor runs from minute 5 to 55. The hold-back after an alert skips
    // the run itself, not only the notice, and it ends 60 minutes after the alert at minute 0.
    EXPECT_EQ(alertedAt, (std::vector<int>{0, 60}));
    EXPECT_EQ(checkedAt, (std::vector<int>{0, 60}));
    // A pass clears the hold-back at once.
    MakeFile("data/a.txt");
    // The last step ended at minute 75. Another hour puts the check 75 minutes past its minute-60
    // alert, beyond the hold-back, so it runs and finds a.txt.
    Clock().Advance(60 * 60 * 1000);
    RunFileCycle(&checks, platform::TickCount(), interval, operations);
    EXPECT_TRUE(alerts.empty());
    // A passing run resets LastAlertTick to 0, so a later failure alerts at once.
    EXPECT_EQ(checks.front().runtime.LastAlertTick, 0u);
}

class FileResponseTest : public FileMonitorTest {
  protected:
    void SetUp() override {
        FileMonitorTest::SetUp();
        // Commands are real processes: the response's wait must end when the command does.
        Clock().SetAutoAdvance(false);
        // Wraps the real respond operation. It records the failure text and the first two details,
        // writing a null detail as "<null>", and then calls the real operation, so the configured
        // command still runs as a process.
        auto real = operations.respond;
        operations.respond = [this, real](const ResponseRequest& r, std::string* notice) {
            responseText = r.failureText;
            responseDetails[0] = r.details[0] ? r.details[0] : "<null>";
            responseDetails[1] = r.details[1] ? r.details[1] : "<null>";
            return real(r, notice);
        };
        MakeDir("data");
    }
    // Builds an existence check on *.flag in T:\data with ActionToTake 3 and the given command,
    // which the run hands to the respond operation.
    Entry FlagEntry(const std::string& command) const {
        Entry e;
        e.checkType = 5;
        e.file = "T:\\data\\*.flag";
        e.actionToTake = 3;
        e.command = command;
        e.name = "Flag check";
        return e;
    }
    std::string responseText, responseDetails[2];
};

TEST_F(FileResponseTest, ACommandThatFixesTheProblemRaisesOnlyTheSuccessNotice) {
    // The command creates the missing file through its native path, so the recheck after the
    // response finds it.
    std::string command = "touch " + Native("data/ready.flag");
    FileCheck& check = Load(FlagEntry(command));
    std::vector<RaisedAlert> raised = Run(check);
    // The respond operation receives the failure message, the mask as details[0] and no
    // details[1].
    EXPECT_EQ(responseText, "No files matching the file/path T:\\data\\*.flag currently exist");
    EXPECT_EQ(responseDetails[0], "*.flag");
    EXPECT_EQ(responseDetails[1], "<null>");
    // Only one alert is raised: the success notice, with autoResponse 1 and no details[1]. The
    // failure itself is not announced.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].title, "File Error");
    EXPECT_EQ(raised[0].appName, "Flag check");
    EXPECT_EQ(raised[0].message,
              "Automatic response was successful. The check Flag check previously failed. The Kolvane/Pyxon "
              "Monitor automatically initiated the command " +
                  command + " in response to the error ...");
    EXPECT_EQ(raised[0].autoResponse, 1);
    EXPECT_EQ(raised[0].details[0], "*.flag");
    EXPECT_FALSE(raised[0].details[1].has_value());
    // After the fix the check counts as passed. It has no Status, and LastAlertTick stays 0, so no
    // hold-back follows.
    EXPECT_FALSE(check.Status.has_value());
    EXPECT_EQ(check.runtime.LastAlertTick, 0u);
    EXPECT_TRUE(check.AffectedNames.empty());  // an existence check keeps no names by default

    // Without NotifyRunningActions the success is not announced.
    g_NotifyRunningActions = 0;
    // Removing the file makes the next run fail again, and the command fixes it again.
    RemoveFile("data/ready.flag");
    EXPECT_TRUE(Run(check).empty());
}

TEST_F(FileResponseTest, ACommandThatDoesNotFixItIsNamedInTheAlert) {
    // "true" exits without making the file, so the problem persists after the response.
    FileCheck& check = Load(FlagEntry("true"));
    std::vector<RaisedAlert> raised = Run(check);
    ASSERT_EQ(raised.size(), 1u);
    // The failure text and the sentence naming the command are joined into one alert, with
    // autoResponse 0.
    EXPECT_EQ(raised[0].message,
              "No files matching the file/path T:\\data\\*.flag currently exist. The Kolvane/Pyxon Monitor "
              "automatically initiated the command true in response to the error but the problem persists. "
              "Further investigation is now required ...");
    EXPECT_EQ(raised[0].autoResponse, 0);
    // Here details[1] is an empty string, not absent as in the success notice.
    EXPECT_EQ(raised[0].details[1], "");
    EXPECT_EQ(check.Status, "No files matching the file/path T:\\data\\*.flag currently exist");
    // A persisting failure sets LastAlertTick to the tick that Run passed, and that tick starts
    // the hold-back.
    EXPECT_EQ(check.runtime.LastAlertTick, tick);
}

TEST_F(FileResponseTest, AStatusThatDescribesTheFailureGivesTheResponseNoText) {
    Entry e = FlagEntry("true");
    e.checkType = 2;
    // Q: is not mapped, so the top-level directory cannot be found and the status is
    // kTopLevelMissingText. The respond operation then gets an empty failure text, yet the alert
    // still begins with that status.
    e.file = "Q:\\data\\*.flag";
    FileCheck& check = Load(e);
    std::vector<RaisedAlert> raised = Run(check);
    EXPECT_EQ(responseText, "");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].message,
              std::string(kTopLevelMissingText) +
                  ". The Kolvane/Pyxon Monitor automatically initiated the command true in "
                  "response to the error but the problem persists. Further investigation is "
                  "now required ...");
}

// ---- the thread ----------------------------------------------------------------------------------------

struct Timeline {
    // Guards lines and missingRuns while the trace callback adds to them.
    std::mutex lock;
    // Holds each trace line together with platform::UptimeMillis() at the moment it was traced.
    std::vector<std::pair<uint64_t, std::string>> lines;
    // Counts how many times the check named "Missing" has started. The third start writes the
    // section and stops the service.
    int missingRuns = 0;
    // The status section as written during the third run of "Missing".
    std::string sectionDuringRun;
};

// A function-local static is used because the trace hook is a plain function pointer and cannot
// capture the test's state. It is never cleared, so its contents build up over the test run.
Timeline& Lines() {
    static Timeline timeline;
    return timeline;
}

// Keeps the lines with the fake uptime; at the third run of the failing check it writes the status
// section (the first check has just run, the second is starting) and stops the service.
int RecordTimeline(int, const char* types, ...) {
    // Builds the line from the variadic arguments in the order of the letters in types: 's' takes
    // a string, 'l' a long and 'i' an int. The first parameter is not used.
    std::string line;
    va_list args;
    va_start(args, types);
    for (const char* t = types; *t; ++t) {
        if (*t == 's')
            line += va_arg(args, const char*);
        else if (*t == 'l')
            line += std::to_string(va_arg(args, long));
        else if (*t == 'i')
            line += std::to_string(va_arg(args, int));
    }
    va_end(args);
    bool writeSection = false;
    {
        std::lock_guard<std::mutex> guard(Lines().lock);
        Lines().lines.emplace_back(platform::UptimeMillis(), line);
        // The count rises only for "Performing check Missing" lines, because && stops before the
        // increment for any other line.
        writeSection = line == "Performing check Missing" && ++Lines().missingRuns == 3;
    }
    // The section is written after the lock is released, and the lock is taken again only to store
    // it. Setting g_StopEvent makes FileMonitor return after this run.
    if (writeSection) {
        std::string section = ThreadSection();
        std::lock_guard<std::mutex> guard(Lines().lock);
        Lines().sectionDuringRun = section;
        g_StopEvent.Set();
    }
    return 0;
}

TEST_F(FileMonitorTest, TheThreadRunsEachCheckAtItsIntervalUntilTheStop) {
    MakeDir("data");
    // T:\data holds one file, so the counted check sees 1, which is not greater than 10, and it
    // passes at each run.
    MakeFile("data/a.txt");
    SetDword("FileInterval", 5);
    Entry counted;
    // The angle brackets show whether the section escapes check names.
    counted.name = "Data <count>";
    counted.compareType = 3;
    counted.threshold = 10;
    WriteEntry(1, counted);
    Entry missing;
    missing.name = "Missing";
    missing.checkType = 5;
    // T:\none does not exist, so this existence check fails at every run and is the only one that
    // raises alerts.
    missing.file = "T:\\none\\*.x";
    WriteEntry(2, missing);
    g_Components.traceActivity = RecordTimeline;
    g_StopEvent.Reset();
    g_ComponentReleaseEvent.Set();
    // With a null request, FileMonitor runs the monitoring loop on this thread until
    // RecordTimeline sets the stop event, then returns 0.
    EXPECT_EQ(FileMonitor(nullptr), 0u);
    // Resetting the event again keeps the stop from carrying over to later tests.
    g_StopEvent.Reset();

    std::vector<uint64_t> runs;
    for (const auto& [at, line] : Lines().lines)
        if (line == "Performing check Data <count>") runs.push_back(at);
    // "Data <count>" has run three times when the third run of "Missing" stops the service. With
    // FileInterval 5, its runs are 5 × 60 × 1000 = 300000 ms apart on the recorded uptime.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1] - runs[0], 300000u);
    EXPECT_EQ(runs[2] - runs[1], 300000u);
    EXPECT_EQ(Lines().lines.front().second, "Retrieving configuration details");
    // Only "Missing" fails, and it ran three times, so the alert store holds three alerts.
    EXPECT_EQ(AlertNumbers().size(), 3u);
    EXPECT_TRUE(Logged("kvPXUlvarFileMonitor FileMonitor: The Pyxon Monitor is being shutdown"));

    const std::string& page = Lines().sectionDuringRun;
    EXPECT_TRUE(Contains(page, "File Monitoring Status ...")) << page;
    EXPECT_TRUE(Contains(page, "<img src=\"images/File.bmp\" width=\"32\" height=\"32\">"));
    EXPECT_TRUE(Contains(page,
                         "<td><b>File Path/Check Name</b></td><td><b>Last Checked</b></td><td><b>Trigger "
                         "Alert When</b></td><td><b>Last Known Status</b></td>"));
    EXPECT_TRUE(Contains(page, "<td>Data &lt;count&gt;</td>"));
    // By the third cycle, "Data <count>" has the last known value 1 and no failure.
    EXPECT_TRUE(Contains(page, "<td>No. files greater than 10</td><td>OK (last known value 1)</td>"));
    // "Missing" is in its own run while the section is written, so its cell shows the run in
    // progress.
    EXPECT_TRUE(
        Contains(page, "<td>File(s) do not exist</td><td><i>Check is currently in progress ...</i></td>"));
    // Both checks have run, so no Last Checked cell still reads N/A.
    EXPECT_FALSE(Contains(page, "<td>N/A</td>"));

    // The checks are freed with the thread.
    EXPECT_TRUE(Contains(ThreadSection(), "<i>Not being monitored ...</i>"));
}

TEST_F(FileMonitorTest, NothingToDoOnTheFirstStartSwitchesNoCheckOff) {
    // This is a first start with both entries disabled, so nothing can be loaded.
    g_FirstRun = 1;
    Entry off;
    off.enabled = 0;
    WriteEntry(1, off);
    WriteEntry(2, off);
    g_StopEvent.Reset();
    g_ComponentReleaseEvent.Set();
    EXPECT_EQ(FileMonitor(nullptr), 0u);
    // The thread records NoConfigValues 1 in the File-specific section of the config status file,
    // and it logs why it closes.
    EXPECT_EQ(platform::IniGetString("File-specific", "NoConfigValues", "", ConfigStatusFilePath()), "1");
    EXPECT_TRUE(
        Logged("kvPXUlvarFileMonitor FileMonitor: There are no monitoring tasks to perform, or the "
               "monitoring interval is not specified. The File Monitor will close"));
    // Both entries stay as written: File1 remains disabled and File2 keeps CheckType 2. A deleted
    // value would read back as 0xFFFFFFFF.
    EXPECT_EQ(EntryDword(1, "Enabled"), 0u);
    EXPECT_EQ(EntryDword(2, "CheckType"), 2u);
    EXPECT_TRUE(Contains(ThreadSection(), "<i>Not being monitored ...</i>"));
}

TEST_F(FileMonitorTest, OnTheFirstStartAFailingCheckStillAlertsAndStaysOn) {
    g_FirstRun = 1;
    SetDword("FileInterval", 5);
    Entry e;
    // Q: is not mapped, so the check fails with the top-level text.
    e.file = "Q:\\unreachable\\*";
    WriteEntry(1, e);
    DWORD interval = 0;
    ASSERT_EQ(FileMonitor_Config(&checks, &interval), 1);
    for (FileCheck& check : checks) ScanSchedule(&check.schedule, check.Name.c_str(), 16, interval);
    RunFileCycle(&checks, platform::TickCount(), interval, operations);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, kTopLevelMissingText);
    EXPECT_EQ(EntryDword(1, "Enabled"), 1u);
    EXPECT_EQ(platform::IniGetString("File-specific", "NoConfigValues", "<none>", ConfigStatusFilePath()),
              "<none>");
}

// ---- status section ----------------------------------------------------------------------------------

TEST_F(FileMonitorTest, TheSectionShowsActiveChecksOnly) {
    Entry idle;
    idle.name = "Idle";
    // Idle uses the interval scan type, but no FileInterval exists, so it loads inactive.
    WriteEntry(1, idle);
    Entry nightly;
    nightly.name = "Nightly & daily";
    nightly.checkType = 3;
    nightly.threshold = 2;
    nightly.thresholdType = 1;
    nightly.scanType = 2;
    nightly.scanTime = "23:00";
    WriteEntry(2, nightly);
    DWORD interval = 0;
    // Both entries load, the inactive one included, and the count 2 is passed to the section.
    ASSERT_EQ(FileMonitor_Config(&checks, &interval), 2);
    std::string page = Section(checks, 2);
    // An inactive check gets no row.
    EXPECT_FALSE(Contains(page, "Idle"));
    // The active row escapes "&" and shows N/A for a check that has never run. It describes
    // threshold 2 with ThresholdType 1 for CheckType 3 in hours, and it turns the initial status
    // into the not-yet-checked text.
    EXPECT_TRUE(Contains(page,
                         "<td>Nightly &amp; daily</td><td>N/A</td><td>File(s) updated within last 2 "
                         "hours</td><td>[Not Yet Checked or Disabled]</td>"))
        << page;
    EXPECT_FALSE(Contains(page, "Not being monitored"));

    FileCheckList onlyIdle;
    onlyIdle.push_back(checks.front());
    // With only an inactive check and one loaded, the heading is still written but no row follows
    // it.
    std::string headingOnly = Section(onlyIdle, 1);
    EXPECT_TRUE(Contains(headingOnly, "File Path/Check Name"));
    EXPECT_FALSE(Contains(headingOnly, "Idle"));
    // An empty list with none loaded gives the not-monitored line instead of the table.
    EXPECT_TRUE(Contains(Section({}, 0), "<i>Not being monitored ...</i>"));
}

TEST(FileStatusCell, ShowsTheFirstCaseThatApplies) {
    struct Case {
        std::optional<std::string> status;
        int32_t lastValue;
        bool names;
        DWORD checkType;
        const char* cell;
    };
    // The cases follow the order in which the cell decides. A status of "n/a" in any case wins,
    // even over affected names, and the two progress texts have their own forms. Any other status
    // is shown in red and HTML-escaped. Without a status, or with an empty one, the cell reads OK,
    // with the last value when it is not -1. Affected names appear for types 3 and 6 but not for
    // type 11.
    const Case cases[] = {
        {"n/a", 3, true, 2, "[Not Yet Checked or Disabled]"},
        {"Check in progress ...", 3, false, 2, "<i>Check is currently in progress ...</i>"},
        {"Recheck in progress ...", 3, false, 2, "<font color=\"#D3302C\">Recheck in progress ...</font>"},
        {"a <b> & c", -1, false, 2, "<font color=\"#D3302C\">a &lt;b&gt; &amp; c</font>"},
        {std::nullopt, -1, false, 2, "OK"},
        {std::nullopt, 3, false, 2, "OK (last known value 3)"},
        {std::string(), 3, false, 2, "OK (last known value 3)"},
        {std::nullopt, 4, true, 11, "OK (last known value 4)"},
        {std::nullopt, -1, true, 3,
         "No alert on recent check <font color=\"#D3302C\">but the following "
         "files/directories continue to be affected ... x&lt;1&gt;.txt, sub\\y.txt</font>"},
        {std::nullopt, 4, true, 6,
         "No alert on recent check (last known value 4) <font color=\"#D3302C\">but the "
         "following files/directories continue to be affected ... x&lt;1&gt;.txt, "
         "sub\\y.txt</font>"},
    };
    for (const Case& c : cases) {
        FileCheck check;
        check.Status = c.status;
        check.LastValue = c.lastValue;
        check.CheckType = FileCheckType(c.checkType);
        check.ExpandedDirectory = "T:\\d\\";
        // Both names lie under ExpandedDirectory, so the cell shows them as "x<1>.txt" and
        // "sub\y.txt" before escaping.
        if (c.names) check.AffectedNames = {"T:\\d\\x<1>.txt", "T:\\d\\sub\\y.txt"};
        std::ostringstream out;
        WriteFileCheckStatusCell(out, check);
        EXPECT_EQ(out.str(), std::string("<td>") + c.cell + "</td>");
    }
}

TEST(FileAlertText, CompareTypesOutsideTheTableGiveNoText) {
    FileCheck check;
    check.ExpandedDirectory = "T:\\d\\";
    check.ExpandedMask = "*";
    check.LastValue = 0;
    // Compare type 4 gives these check types no text. The message is cleared from "x" to empty
    // while the call still returns 1, Status becomes an empty string and the trigger description
    // is empty.
    for (DWORD type : {1u, 2u, 12u, 13u}) {
        check.CheckType = FileCheckType(type);
        check.CompareType = FileCompareType(4);
        std::string text = "x";
        EXPECT_EQ(GenerateFileNotifyMsg(&text, kFileMessageSize, &check, 1), 1);
        EXPECT_EQ(text, "") << type;
        EXPECT_EQ(check.Status, "");
        EXPECT_EQ(DescribeTrigger(check), "");
    }
    check.CheckType = FileCheckType::kTotalSize;
    check.CompareType = FileCompareType::kNotEqual;
    check.Threshold = 7;
    // ThresholdType 9 is no known unit, so the size and the threshold are given in bytes.
    check.ThresholdType = 9;  // not a unit: bytes
    // IncludeSubdirectories adds "& sub-directories" after the path in the message, but not in the
    // trigger description.
    check.IncludeSubdirectories = 1;
    std::string text;
    GenerateFileNotifyMsg(&text, kFileMessageSize, &check, 1);
    EXPECT_EQ(text,
              "The size of the file/path T:\\d\\* & sub-directories is no longer 7 bytes or the "
              "file/directory does "
              "not exist. The size is now 0 bytes");
    EXPECT_EQ(DescribeTrigger(check), "Size is not 7 bytes");
}

}  // namespace
