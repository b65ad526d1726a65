// The log-file monitor against real files on drive T: (mapped to a directory of the test), the host's
// registry, alert files and commands, with the fake clock.
#include "service/monitors/logfile_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

struct Alert {
    std::string title, appName, message, info1, info2, info3, level, autoResponse;
};

template <class Pred>
bool Eventually(Pred pred, int seconds = 20) {
    for (int i = 0; i < seconds * 200; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The ways a log is replaced under its name. Each leaves the new text under the name; the old file, when
// it survives, is no longer written.
enum class Replacement { kTruncateInPlace, kRename, kCopyOver, kDeleteAndRecreate, kRenameOver };
const char* ReplacementName(Replacement how) {
    switch (how) {
        case Replacement::kTruncateInPlace:
            return "truncated in place and written again";
        case Replacement::kRename:
            return "renamed away, a new file made";
        case Replacement::kCopyOver:
            return "copied over (the same inode)";
        case Replacement::kDeleteAndRecreate:
            return "deleted and made again";
        case Replacement::kRenameOver:
            return "a new file renamed over it";
    }
    return "";
}

class LogFileMonitorTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        home = root / "home";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", home.c_str());
        // T:\logs\ is <root>/drive/logs/.
        const std::string drive = root / "drive";
        ASSERT_EQ(::mkdir(drive.c_str(), 0755), 0);
        logs = drive + "/logs";
        ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
        ASSERT_TRUE(platform::MapDrive("T:", drive));
        SetDword("MaxStoredMsgs", 500);
        g_StopEvent.Reset();
        g_ComponentReleaseEvent.Set();
        g_FirstRun = 0;
        g_EnableWebReports = 1;
        g_NotifyRunningActions = 0;
        g_LogFileEntriesLoaded = 0;
        ManageLatestLogRecords(kLatestFreeAll, nullptr, 0, nullptr);
        clock->SetLocal(2024, 3, 4, 10, 0, 0);
    }
    void TearDown() override {
        if (thread.joinable()) {
            g_StopEvent.Set();
            thread.join();
        }
        FreeLogFileConfig(monitor.files);
    }

    // ---- configuration ----
    static void EntryString(int n, const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_CreateKey(LogEntryKeyPath(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(LogEntryKeyPath(n).c_str(), name, value.c_str()), 0);
    }
    static void EntryDword(int n, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_CreateKey(LogEntryKeyPath(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(LogEntryKeyPath(n).c_str(), name, value), 0);
    }
    static DWORD ReadEntryDword(int n, const char* name) {
        DWORD value = 0xFFFFFFFF;
        kvPXREG_ReadDword(LogEntryKeyPath(n).c_str(), name, &value, nullptr);
        return value;
    }
    // An enabled text log-file entry with its name and keyword phrases.
    static void AddEntry(int n, const std::string& file, const std::string& name,
                         std::vector<std::string> include = {}, std::vector<std::string> exclude = {},
                         DWORD logType = 3) {
        EntryDword(n, "LogType", logType);
        EntryDword(n, "Enabled", 1);
        EntryDword(n, "AlertLevel", 2);
        EntryString(n, "File", file);
        EntryString(n, "Name", name);
        for (size_t i = 0; i < include.size(); ++i)
            EntryString(n, ("KeywordInclude" + std::to_string(i + 1)).c_str(), include[i]);
        for (size_t i = 0; i < exclude.size(); ++i)
            EntryString(n, ("KeywordExclude" + std::to_string(i + 1)).c_str(), exclude[i]);
    }

    // ---- the files ----
    std::string Native(const std::string& name) const { return logs + "/" + name; }
    void Append(const std::string& name, const std::string& text) const {
        std::ofstream out(Native(name), std::ios::binary | std::ios::app);
        out << text;
        ASSERT_TRUE(out.good()) << name;
    }
    void Replace(const std::string& name, const std::string& text) const {
        std::ofstream out(Native(name), std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << name;
    }

    // Puts text under the name the way given (Replacement), the old file (if it survives) unchanged.
    void ReplaceLog(const std::string& name, const std::string& text, Replacement how) const;

    // ---- reading the results ----
    std::vector<Alert> Alerts() const {
        std::vector<Alert> alerts;
        for (int n : AlertNumbers()) {
            std::string f = AlertFile(n);
            alerts.push_back({Key(f, "ErrorTitle"), Key(f, "AppName"), Key(f, "Message"),
                              Key(f, "AdditionalInfo1"), Key(f, "AdditionalInfo2"), Key(f, "AdditionalInfo3"),
                              Key(f, "AlertLevel"), Key(f, "Auto-Response")});
        }
        return alerts;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const Alert& a : Alerts()) messages.push_back(a.message);
        return messages;
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const Alert& a : Alerts()) titles.push_back(a.title);
        return titles;
    }
    static int ActivityCount(const std::string& line) {
        int count = 0;
        for (const std::string& a : Activity()) count += a == line;
        return count;
    }
    static std::string Section() {
        std::ostringstream out;
        ReportRequest request{&out, 0, 0};
        EXPECT_EQ(VerifyLogFiles(&request), 0u);
        return out.str();
    }

    // ---- the monitor in this thread ----
    int Load() {
        int loaded = LoadLogFileConfig(monitor.files, &monitor.anyDated);
        g_LogFileEntriesLoaded = loaded;
        for (auto& file : monitor.files) InitialiseLogFileScan(1, *file);
        return loaded;
    }
    // One poll of every file, 10 seconds after the last (so that the duplicate window has passed).
    void Poll() {
        clock->Advance(10000);
        for (auto& file : monitor.files) CheckLatestLogFileMessages(*file, monitor);
    }

    platform::ScopedFakeClock clock;
    std::string home;
    std::string logs;
    LogFileMonitor monitor;
    std::thread thread;
};

void LogFileMonitorTest::ReplaceLog(const std::string& name, const std::string& text, Replacement how) const {
    const std::string path = Native(name);
    switch (how) {
        case Replacement::kTruncateInPlace:
            ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            Append(name, text);
            break;
        case Replacement::kRename:
            ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
            Replace(name, text);
            break;
        case Replacement::kCopyOver: {  // written over the old bytes, then cut to its length
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
            ASSERT_EQ(::ftruncate(fd, off_t(text.size())), 0);
            ::close(fd);
            break;
        }
        case Replacement::kDeleteAndRecreate:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            Replace(name, text);
            break;
        case Replacement::kRenameOver:
            Replace(name + ".new", text);
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
            break;
    }
}

// ---- configuration ------------------------------------------------------------------------------------

TEST_F(LogFileMonitorTest, EntriesNamingTheSameFileShareOneRecord) {
    ASSERT_EQ(::setenv("KVPX_TEST_LOGS", "T:\\logs", 1), 0);
    AddEntry(1, "\"T:\\logs\\app.log\"", "Quoted", {"error"});
    AddEntry(2, "%KVPX_TEST_LOGS%\\APP.log", "From the environment", {"fatal"});
    AddEntry(3, "Application", "An event log", {"error"}, {}, 0);
    AddEntry(4, "T:\\logs\\off.log", "Switched off", {"error"});
    EntryDword(4, "Enabled", 0);
    AddEntry(5, "T:\\logs\\mapped.log", "Memory mapped", {"error"}, {}, 4);
    EntryDword(6, "LogType", 7);  // enabled, but without File: counted, never watched
    EntryDword(6, "Enabled", 1);
    AddEntry(8, "T:\\logs\\late.log", "After the gap", {"error"});  // 7 is missing: never read

    ASSERT_EQ(Load(), 4);
    EXPECT_EQ(monitor.anyDated, 0);
    ASSERT_EQ(monitor.files.size(), 2u);
    const MonitoredLogFile& app = *monitor.files[0];
    EXPECT_EQ(app.FilePattern, "T:\\logs\\app.log");
    EXPECT_EQ(app.FileName, "T:\\logs\\app.log");
    EXPECT_EQ(app.LogType, 3u);
    EXPECT_EQ(app.Dated, 0);
    ASSERT_EQ(app.Groups.size(), 2u);
    EXPECT_EQ(app.Groups[0].Name, "Quoted");
    EXPECT_EQ(app.Groups[1].Name, "From the environment");
    EXPECT_EQ(monitor.files[1]->LogType, 4u);
    EXPECT_EQ(monitor.files[1]->Groups.size(), 1u);

    // A group without include entries is kept, recorded, and never alerts.
    AddEntry(9, "T:\\logs\\none.log", "No keywords");
    LogFileList list;
    int dated = 0;
    ASSERT_EQ(AddLogFileConfig(list, 9, &dated), 1);
    EXPECT_EQ(platform::IniGetString("LogFiles", "NoKeywordError", "", ConfigStatusFilePath()), "1");
    EXPECT_EQ(list[0]->Groups[0].HasKeywords, 0);
    FreeLogFileConfig(list);
    EXPECT_TRUE(list.empty());
}

// ---- reading and alerting -----------------------------------------------------------------------------

TEST_F(LogFileMonitorTest, AppendedRecordsAreAlertedOnceWithTheirTexts) {
    Replace("app.log", "ERROR written before the start\n\n  \n");
    AddEntry(1, "T:\\logs\\app.log", "App errors", {"error"});
    ASSERT_EQ(Load(), 1);
    Poll();
    EXPECT_TRUE(Alerts().empty()) << "records already in the file are never reported";

    Append("app.log", "INFO all fine\nERROR disk <D:> full\n\n   \r\nerror & crlf\r\n");
    Poll();
    Poll();  // nothing new: nothing alerted again
    std::vector<Alert> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "App errors");
    EXPECT_EQ(alerts[0].message, "ERROR disk <D:> full");
    EXPECT_EQ(alerts[0].appName, "Log File T:\\logs\\app.log");
    EXPECT_EQ(alerts[0].info1, "Log File T:\\logs\\app.log");
    EXPECT_EQ(alerts[0].info2, "T:\\logs\\app.log");
    EXPECT_EQ(alerts[0].info3, "App errors");
    EXPECT_EQ(alerts[0].level, "2");
    EXPECT_EQ(alerts[0].autoResponse, "0");
    EXPECT_EQ(alerts[1].message, "error & crlf");
    // Blank lines are no records: three entries were found.
    EXPECT_EQ(ActivityCount("3:Entry found in log file T:\\logs\\app.log"), 3);
    EXPECT_EQ(ActivityCount("3:Entry is configured for alerting"), 2);

    // The latest records, newest first, with the line as read (a CR before the LF dropped).
    const RecentRecord* slot = nullptr;
    ASSERT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 0, nullptr, &slot), 1);
    EXPECT_EQ(slot->name, "App errors");
    EXPECT_EQ(slot->text, "error & crlf\n");
    ASSERT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 1, nullptr, &slot), 1);
    EXPECT_EQ(slot->text, "ERROR disk <D:> full\n");
    EXPECT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 2, nullptr, &slot), 0);

    // A record written again within 5 seconds is a duplicate; later it alerts again.
    Append("app.log", "ERROR again\n");
    Poll();
    Append("app.log", "ERROR again\n");
    clock->Advance(1000);
    CheckLatestLogFileMessages(*monitor.files[0], monitor);
    EXPECT_EQ(ActivityCount("3:Inbound text already alerted within timeframe - it will be ignored"), 1);
    Append("app.log", "ERROR again\n");
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR disk <D:> full", "error & crlf", "ERROR again",
                                                    "ERROR again"}));
}

// Writers that buffer their output flush in the middle of a line: the line is one record once its line
// feed comes, however many polls found its first piece unchanged.
TEST_F(LogFileMonitorTest, ALineWrittenInTwoPiecesIsOneRecord) {
    AddEntry(1, "T:\\logs\\app.log", "Disk", {"disk full"});
    Replace("app.log", "");
    ASSERT_EQ(Load(), 1);

    Append("app.log", "ERROR: disk fu");
    Poll();
    EXPECT_TRUE(Alerts().empty());
    Append("app.log", "ll on drive K\n");
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR: disk full on drive K"}));

    // Complete records before a piece are read at once; the piece grows over two polls without a line
    // feed, then stays as it is for two polls: held all the while, one record when its line ends.
    Append("app.log", "disk full one\ndisk full tw");
    Poll();
    Append("app.log", "o and");
    Poll();
    EXPECT_EQ(Messages().size(), 2u);
    Poll();
    Poll();
    Append("app.log", "\ndisk full three\n");
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR: disk full on drive K", "disk full one",
                                                    "disk full two and", "disk full three"}));

    // A piece longer than one chunk, and one ending in a carriage return, wait for their line feeds too.
    const std::string longLine = "disk full " + std::string(600, 'x');
    Append("app.log", longLine.substr(0, 550));
    Poll();
    Append("app.log", longLine.substr(550) + "\r");
    Poll();
    Append("app.log", "\n");
    Poll();
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.back(), longLine);
}

// The monitor's own loop, polling every 2 seconds: "ERROR: disk fu" is found, a pass finds it
// unchanged, and the rest of the line comes 5 seconds after the first piece.
TEST_F(LogFileMonitorTest, APieceLeftForSecondsWaitsForTheRestOfItsLine) {
    AddEntry(1, "T:\\logs\\app.log", "Disk", {"disk full"});
    Replace("app.log", "");
    ASSERT_EQ(Load(), 1);
    int waits = 0;
    auto wait = [&](DWORD seconds) {
        ++waits;
        if (waits == 1) Append("app.log", "ERROR: disk fu");
        if (waits == 3) {  // after the pass that found the piece unchanged
            clock->Advance(1000);
            Append("app.log", "ll on drive K\n");
            clock->Advance(uint64_t(seconds) * 1000 - 1000);
            return false;
        }
        if (waits > 5) return true;
        clock->Advance(uint64_t(seconds) * 1000);
        return false;
    };
    RunLogFileLoop(monitor, 2, wait);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR: disk full on drive K"}));
}

// However a run of lines is cut into writes, and however many polls (short of the quiet time) fall
// between the pieces, every matching line is alerted once, whole.
TEST_F(LogFileMonitorTest, AnyLineCutIntoWritesIsMatchedOnceWhole) {
    const unsigned seed = unsigned(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    AddEntry(1, "T:\\logs\\app.log", "Disk", {"disk full"});
    Replace("app.log", "");
    ASSERT_EQ(Load(), 1);

    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        std::string line =
            "record " + std::to_string(i) + " " + std::string(pick(3) == 0 ? 400 + pick(700) : pick(40), '.');
        if (pick(2)) {
            line.insert(8 + pick(line.size() - 8), " disk full ");
        }
        line += ".";  // an alert's text loses the blanks at its end
        if (line.find("disk full") != std::string::npos) expected.push_back(line);
        text += line + (pick(3) == 0 ? "\r\n" : "\n") + (pick(5) == 0 ? "\n  \n" : "");
    }
    std::vector<size_t> cuts;
    for (int i = 0; i < 150; ++i) cuts.push_back(1 + pick(text.size() - 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());  // every piece holds something
    cuts.push_back(text.size());
    size_t from = 0;
    for (size_t cut : cuts) {
        Append("app.log", text.substr(from, cut - from));
        from = cut;
        for (size_t polls = pick(3); polls > 0; --polls) Poll();
    }
    Poll();
    EXPECT_EQ(Messages(), expected);
}

// A last line that never gets its line feed is taken as it stands once it has been left unchanged for a
// minute over several polls, or when the file is replaced under it; one that was there before the file
// was watched is reported only when it ends.
TEST_F(LogFileMonitorTest, AnUnterminatedLineIsTakenOnlyWhenItCannotGoOn) {
    AddEntry(1, "T:\\logs\\app.log", "Disk", {"disk full"});
    AddEntry(2, "T:\\logs\\other.log", "Other", {"disk full"});
    Replace("app.log", "INFO old\nERROR disk full at the start, half writ");
    Replace("other.log", "INFO old\nERROR disk full at the start, never ended");
    ASSERT_EQ(Load(), 2);
    Append("app.log", "ten after it\n");
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR disk full at the start, half written after it"}));

    Append("app.log", "disk full never ended");
    for (int i = 0; i < 5; ++i) Poll();  // 50 seconds
    EXPECT_EQ(Messages().size(), 1u);
    Poll();  // a minute
    Poll();
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR disk full at the start, half written after it",
                                                    "disk full never ended"}));
    Append("app.log", "\ndisk full next\n");
    Poll();
    Append("app.log", "disk full cut by the rotation");
    Poll();
    ReplaceLog("app.log", "disk full in the new file\n", Replacement::kRename);
    Poll();
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"ERROR disk full at the start, half written after it",
                                        "disk full never ended", "disk full next",
                                        "disk full cut by the rotation", "disk full in the new file"}));
    for (const Alert& a : Alerts()) EXPECT_EQ(a.title, "Disk") << "other.log's old line is never reported";
}

TEST_F(LogFileMonitorTest, IncludeAndExcludeGroupsOfOneFile) {
    AddEntry(1, "T:\\logs\\app.log", "Errors", {"error"}, {"ignore"});
    AddEntry(2, "T:\\logs\\app.log", "Disk full", {"disk [AND] full"});
    EntryDword(3, "LogType", 3);
    EntryDword(3, "Enabled", 1);
    EntryString(3, "File", "T:\\logs\\app.log");
    EntryString(3, "Name", "All of them");
    EntryDword(3, "And", 1);
    EntryString(3, "KeywordInclude1", "alpha");
    EntryString(3, "KeywordInclude2", "beta");
    Replace("app.log", "");
    ASSERT_EQ(Load(), 3);
    ASSERT_EQ(monitor.files.size(), 1u);

    struct Case {
        const char* line;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"Error: disk is FULL", {"Errors"}},  // the first group's match makes it a duplicate for the second
        {"error, please ignore", {}},
        {"the disk is full", {"Disk full"}},
        // Rejected by the first group's exclude entries, yet stored: not alerted for the second either.
        {"error (ignore): disk full", {}},
        {"alpha only", {}},
        {"beta and ALPHA", {"All of them"}},
        {"nothing of interest", {}},
    };
    for (const Case& c : cases) {
        size_t before = Alerts().size();
        Append("app.log", std::string(c.line) + "\n");
        Poll();
        std::vector<std::string> titles = Titles();
        titles.erase(titles.begin(), titles.begin() + long(before));
        EXPECT_EQ(titles, c.titles) << c.line;
    }
}

TEST_F(LogFileMonitorTest, LongLinesAreOneRecordUpToTheLimit) {
    AddEntry(1, "T:\\logs\\app.log", "Any", {"x"});
    Replace("app.log", "");
    ASSERT_EQ(Load(), 1);

    // Each starts differently: the duplicate test compares the first 255 characters.
    const std::string long1200 = "a" + std::string(1198, 'x') + "!";
    const std::string exact497 = "b" + std::string(495, 'x') + "1";  // a chunk of 498 with its line feed
    const std::string exact498 = "c" + std::string(496, 'x') + "2";  // a full chunk, then the line feed
    Append("app.log", long1200 + "\n" + exact497 + "\nx after 497\n" + exact498 + "\n\nx after 498\n");
    Poll();
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{long1200, exact497, "x after 497", exact498, "x after 498"}));

    // Beyond the limit: dropped with the warning, and the file is read on from its end.
    Append("app.log", std::string(40000, 'x') + "\nx skipped with it\n");
    Poll();
    EXPECT_TRUE(
        Logged("WARN   kvPXLogFile CheckLatestLogFileMessages: Warning: The log record exceeds the maximum "
               "permitted limit in the file T:\\logs\\app.log. Continuing from the end of file"));
    Append("app.log", "x next\n");
    Poll();
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages.back(), "x next");
}

// A rotated or replaced file is another file: whatever its size, it is read from its start.
TEST_F(LogFileMonitorTest, AReplacedFileIsReadFromItsStart) {
    AddEntry(1, "T:\\logs\\app.log", "Errors", {"error"});
    const std::string old = "ERROR an old record of a long-running file\nINFO and another one\n";
    struct Case {
        Replacement how;
        std::string next;  // the new file's text
    };
    const std::string larger = "ERROR first line of the new file\n" + std::string(300, 'i') + "\n";
    const std::string sameSize = [&] {
        std::string t = "ERROR same size as the old one\n";
        std::string old2 = old + "ERROR before the rotation\n";
        t += std::string(old2.size() - t.size() - 1, 'i') + "\n";
        return t;
    }();
    const Case cases[] = {
        {Replacement::kTruncateInPlace, "ERROR in the new file\n"},
        {Replacement::kTruncateInPlace, larger},
        {Replacement::kRename, "ERROR in the new file\n"},
        {Replacement::kRename, larger},
        {Replacement::kCopyOver, larger},
        {Replacement::kCopyOver, sameSize},
        {Replacement::kDeleteAndRecreate, sameSize},
        {Replacement::kDeleteAndRecreate, "ERROR in the new file\n"},
        {Replacement::kRenameOver, larger},
        {Replacement::kRenameOver, sameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ReplacementName(c.how)) + ", " + std::to_string(c.next.size()) + " bytes");
        FreeLogFileConfig(monitor.files);
        for (int n : AlertNumbers()) ::unlink(AlertFile(n).c_str());
        ::unlink(Native("app.log.1").c_str());
        Replace("app.log", old);
        ASSERT_EQ(Load(), 1);
        Append("app.log", "ERROR before the rotation\n");
        Poll();
        ReplaceLog("app.log", c.next, c.how);
        Poll();
        Poll();
        EXPECT_TRUE(
            Logged("WARN   kvPXLogFile CheckLatestLogFileMessages: Warning: The log file "
                   "T:\\logs\\app.log has been reset. Monitoring will continue from the new location"));
        EXPECT_GE(ActivityCount("3:The Log File T:\\logs\\app.log has been changed. Repositioning scan"), 1);
        Append("app.log", "ERROR after the reset\n");
        Poll();
        const std::string first = c.next.substr(0, c.next.find('\n'));
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{"ERROR before the rotation", first, "ERROR after the reset"}));
    }
}

// Any way a log is replaced, at any size, reads the new file from its start: every line of every file
// the name held is alerted once, whole.
TEST_F(LogFileMonitorTest, EveryLineOfEveryReplacementIsAlertedOnce) {
    const unsigned seed = unsigned(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    AddEntry(1, "T:\\logs\\app.log", "Lines", {"line"});
    Replace("app.log", "line written before the start\n");
    ASSERT_EQ(Load(), 1);

    std::vector<std::string> expected;
    int next = 0;
    // Lines of assorted lengths, all with the same start (so that the first bytes of two files agree).
    auto lines = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            std::string line =
                "line " + std::to_string(next++) + " " + std::string(size_t(pick(120)), 'x') + ".";
            expected.push_back(line);
            text += line + (pick(2) ? "\n" : "\r\n");
        }
        return text;
    };
    for (int round = 0; round < 40; ++round) {
        if (pick(3) == 0) {
            const auto how = Replacement(pick(5));
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + ReplacementName(how));
            ReplaceLog("app.log", lines(pick(6)), how);
        } else {
            Append("app.log", lines(1 + pick(3)));
        }
        Poll();
        ASSERT_EQ(Messages(), expected) << "round " << round;
    }
}
TEST_F(LogFileMonitorTest, AMissingFileIsTriedAtEveryPoll) {
    AddEntry(1, "T:\\logs\\later.log", "Later", {"error"});
    ASSERT_EQ(Load(), 1);
    EXPECT_EQ(monitor.files[0]->Position, 0);
    EXPECT_EQ(CheckLatestLogFileMessages(*monitor.files[0], monitor), 0);
    EXPECT_EQ(CheckLatestLogFileMessages(*monitor.files[0], monitor), 0);

    // Records in the file when it first appears are read: it was watched from its start.
    Replace("later.log", "ERROR first record\n");
    clock->Advance(10000);
    EXPECT_EQ(CheckLatestLogFileMessages(*monitor.files[0], monitor), 1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR first record"}));

    // Gone again: nothing, then records appended to the old length and beyond are read on.
    ASSERT_EQ(::rename(Native("later.log").c_str(), Native("saved.log").c_str()), 0);
    clock->Advance(10000);
    EXPECT_EQ(CheckLatestLogFileMessages(*monitor.files[0], monitor), 0);
    ASSERT_EQ(::rename(Native("saved.log").c_str(), Native("later.log").c_str()), 0);
    Append("later.log", "ERROR second record\n");
    Poll();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR first record", "ERROR second record"}));
}

TEST_F(LogFileMonitorTest, ResponsesRunAndAlertOnlyAsTold) {
    clock->SetAutoAdvance(false);  // the command's wait lasts until it ends
    AddEntry(1, "T:\\logs\\app.log", "Respond", {"stopped"});
    EntryDword(1, "ActionToTake", 3);
    EntryString(1, "Command", "touch " + root.path() + "/ran");
    AddEntry(2, "T:\\logs\\quiet.log", "Quiet", {"stopped"});
    EntryDword(2, "ActionToTake", 1);  // log only
    Replace("app.log", "");
    Replace("quiet.log", "");
    ASSERT_EQ(Load(), 2);

    Append("app.log", "Spooler stopped\n");
    Poll();
    struct stat st {};
    EXPECT_EQ(::stat((root / "ran").c_str(), &st), 0);
    EXPECT_TRUE(Alerts().empty());

    g_NotifyRunningActions = 1;
    Append("app.log", "Browser stopped\n");
    Append("quiet.log", "Server stopped\n");
    Poll();
    std::vector<Alert> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "Respond");
    EXPECT_EQ(alerts[0].autoResponse, "1");
    EXPECT_EQ(alerts[0].message,
              "The following error was detected in the Respond (Log File). The Kolvane/Pyxon Monitor "
              "automatically initiated the command touch " +
                  root.path() + "/ran in response to the error. Browser stopped  ...");
    EXPECT_EQ(alerts[1].title, "Quiet");
    EXPECT_EQ(alerts[1].message, "Server stopped");
    // Every accepted record is listed, whatever the response.
    const RecentRecord* slot = nullptr;
    ASSERT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 2, nullptr, &slot), 1);
    EXPECT_EQ(slot->text, "Spooler stopped\n");
}

// ---- daily files and the wait -------------------------------------------------------------------------

TEST_F(LogFileMonitorTest, ThePollDelayWakesAtMidnightWhenANameIsDated) {
    struct Case {
        int hour, minute, second, millisecond;
        DWORD interval;
        int dated;
        DWORD delay;
        int atMidnight;
    };
    const Case cases[] = {
        {10, 0, 0, 0, 10, 1, 10, 0},       {23, 59, 40, 0, 10, 1, 10, 0},  {23, 59, 50, 0, 10, 1, 10, 1},
        {23, 59, 51, 700, 10, 1, 9, 1},    {23, 59, 59, 999, 10, 1, 1, 1}, {23, 59, 55, 0, 10, 0, 10, 0},
        {12, 0, 0, 0, 86400, 1, 43200, 1},
    };
    for (const Case& c : cases) {
        clock->SetLocal(2007, 2, 14, c.hour, c.minute, c.second);
        clock->Advance(uint64_t(c.millisecond));
        int atMidnight = -1;
        const DWORD delay = GetLogFilePollDelay(c.interval, c.dated, &atMidnight);
        EXPECT_EQ(delay, c.delay) << c.hour << ":" << c.minute << ":" << c.second << "." << c.millisecond;
        EXPECT_EQ(atMidnight, c.atMidnight) << c.hour << ":" << c.minute << ":" << c.second;
        if (atMidnight == 1) {
            clock->Advance(uint64_t(delay) * 1000);
            const platform::LocalTime woken = platform::NowLocal();
            EXPECT_EQ(woken.day, 15) << "never woken before midnight";
            EXPECT_EQ(woken.hour, 0);
        }
    }
    EXPECT_EQ(ReadLogFilePollInterval(), 10u);  // missing
    SetDword("LogFilePollInterval", 0);
    EXPECT_EQ(ReadLogFilePollInterval(), 10u);
    SetDword("LogFilePollInterval", 25);
    EXPECT_EQ(ReadLogFilePollInterval(), 25u);
}

// A daily file named in double quotes: the day's last records are read at midnight, then the new day's
// file is watched (from its start when it does not exist yet, from its end when it does).
TEST_F(LogFileMonitorTest, ADailyFileSwitchesToTheNewDayAtMidnight) {
    SetDword("LogFilePollInterval", 10);
    AddEntry(1, "\"T:\\logs\\ex$$YYMMDD.log\"", "Web log", {"error"});
    AddEntry(2, "T:\\logs\\app$$DD.log", "App log", {"error"});
    AddEntry(3, "T:\\logs\\fixed.log", "Fixed", {"error"});
    Replace("ex070214.log", "ERROR old record\n");
    Replace("app14.log", "");
    Replace("app15.log", "ERROR made before midnight\n");
    Replace("fixed.log", "");
    clock->SetLocal(2007, 2, 14, 23, 59, 42);
    ASSERT_EQ(Load(), 3);
    ASSERT_EQ(monitor.anyDated, 1);
    EXPECT_EQ(monitor.files[0]->FilePattern, "T:\\logs\\ex$$YYMMDD.log");
    EXPECT_EQ(monitor.files[0]->FileName, "T:\\logs\\ex070214.log");
    EXPECT_EQ(monitor.files[0]->Dated, 1);
    EXPECT_EQ(monitor.files[2]->Dated, 0);

    std::vector<DWORD> delays;
    auto wait = [&](DWORD seconds) {
        delays.push_back(seconds);
        switch (delays.size()) {
            case 1:  // 23:59:42 -> 23:59:52
                Append("ex070214.log", "ERROR late on the 14th\n");
                break;
            case 2:  // 23:59:52 -> midnight: the 14th's last records are read first
                Append("ex070214.log", "ERROR last of the 14th\n");
                Append("app14.log", "ERROR last app record\n");
                break;
            case 3:
                Replace("ex070215.log", "ERROR first of the 15th\n");
                Append("ex070214.log", "ERROR no longer watched\n");
                Append("app15.log", "ERROR app on the 15th\n");
                Append("fixed.log", "ERROR fixed still watched\n");
                break;
            default:
                return true;
        }
        clock->Advance(uint64_t(seconds) * 1000);
        return false;
    };
    RunLogFileLoop(monitor, ReadLogFilePollInterval(), wait);

    EXPECT_EQ(delays, (std::vector<DWORD>{10, 8, 10, 10}));
    EXPECT_EQ(monitor.files[0]->FileName, "T:\\logs\\ex070215.log");
    EXPECT_EQ(monitor.files[1]->FileName, "T:\\logs\\app15.log");
    std::vector<Alert> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 6u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR late on the 14th", "ERROR last of the 14th",
                                                    "ERROR last app record", "ERROR first of the 15th",
                                                    "ERROR app on the 15th", "ERROR fixed still watched"}));
    EXPECT_EQ(alerts[1].info2, "T:\\logs\\ex070214.log");
    EXPECT_EQ(alerts[3].info2, "T:\\logs\\ex070215.log");
    EXPECT_EQ(alerts[3].appName, "Log File T:\\logs\\ex070215.log");
    EXPECT_TRUE(Logged("INFO   kvPXLogFile VerifyLogFiles: The Pyxon Monitor is being shutdown"));
}

// ---- the thread ---------------------------------------------------------------------------------------

TEST_F(LogFileMonitorTest, NothingToMonitorEndsTheThread) {
    AddEntry(1, "T:\\logs\\app.log", "Disabled", {"x"});
    EntryDword(1, "Enabled", 0);
    AddEntry(2, "Application", "An event log", {"x"}, {}, 0);
    EXPECT_EQ(VerifyLogFiles(nullptr), 0u);
    EXPECT_TRUE(
        Logged("INFO   kvPXLogFile VerifyLogFiles: There are no monitoring tasks to perform. The Log File "
               "Monitor will close"));
    EXPECT_EQ(platform::IniGetString("LogFiles", "NoConfigValues", "", ConfigStatusFilePath()), "1");
    EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 0);
    EXPECT_TRUE(Contains(Section(), "Not being monitored or no data currently available ..."));
}

// The thread polls (the fake clock moves through each wait) until the stop; records written while it runs
// are alerted once each.
TEST_F(LogFileMonitorTest, TheThreadReadsTheFilesUntilTheStop) {
    AddEntry(1, "T:\\logs\\app.log", "App", {"error"});
    Replace("app.log", "ERROR written before the start\n");
    const long parkedBefore = g_ParkedThreadCount.load();
    thread = std::thread([] { VerifyLogFiles(nullptr); });
    // Probes until the thread has started watching (the probes written before are behind its start).
    int probes = 0;
    ASSERT_TRUE(Eventually([&] {
        Append("app.log", "ERROR probe " + std::to_string(++probes) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Alerts().empty();
    }));
    EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 1);
    EXPECT_EQ(g_ParkedThreadCount.load(), parkedBefore + 1);
    Append("app.log", "ERROR while running\n");
    ASSERT_TRUE(Eventually([&] {
        std::vector<std::string> m = Messages();
        return !m.empty() && m.back() == "ERROR while running";
    }));
    EXPECT_TRUE(Contains(Section(), "ERROR while running"));
    g_StopEvent.Set();
    thread.join();

    std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ERROR while running"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ERROR written before the start"), 0);
    for (size_t i = 1; i < messages.size(); ++i) EXPECT_NE(messages[i], messages[i - 1]);
    EXPECT_TRUE(Logged("INFO   kvPXLogFile VerifyLogFiles: The Pyxon Monitor is being shutdown"));
    EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 0);
    EXPECT_EQ(g_LogFileEntriesLoaded.load(), 1);
    EXPECT_TRUE(Contains(Section(), "No entries logged since Kolvane was started ..."))
        << "the list is freed when the thread ends";
}

// The running thread, with the log rotated under it: renamed away with a new file made, then replaced
// by a larger file renamed over it. The first matching line of each new file is alerted once.
TEST_F(LogFileMonitorTest, TheThreadReadsEachRotatedFileFromItsStart) {
    AddEntry(1, "T:\\logs\\app.log", "App", {"error"});
    Replace("app.log", "INFO the first file\n");
    thread = std::thread([] { VerifyLogFiles(nullptr); });
    int probes = 0;
    ASSERT_TRUE(Eventually([&] {
        Append("app.log", "ERROR probe " + std::to_string(++probes) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Alerts().empty();
    }));
    auto alerted = [&](const std::string& text) {
        return Eventually([&] {
            std::vector<std::string> m = Messages();
            return std::count(m.begin(), m.end(), text) > 0;
        });
    };
    ASSERT_TRUE(alerted("ERROR probe " + std::to_string(probes)));
    const std::string filler = "INFO " + std::string(2000, 'f') + "\n";

    ASSERT_EQ(::rename(Native("app.log").c_str(), Native("app.log.1").c_str()), 0);
    Replace("app.log", "ERROR first line of the second file\n" + filler);
    ASSERT_TRUE(alerted("ERROR first line of the second file"));

    Replace("app.log.new", "ERROR first line of the third file\n" + filler + filler);
    ASSERT_EQ(::rename(Native("app.log.new").c_str(), Native("app.log").c_str()), 0);
    ASSERT_TRUE(alerted("ERROR first line of the third file"));
    Append("app.log", "ERROR appended to the third file\n");
    ASSERT_TRUE(alerted("ERROR appended to the third file"));
    g_StopEvent.Set();
    thread.join();

    std::vector<std::string> messages = Messages();
    for (const char* text : {"ERROR first line of the second file", "ERROR first line of the third file",
                             "ERROR appended to the third file"})
        EXPECT_EQ(std::count(messages.begin(), messages.end(), text), 1) << text;
}

// ---- the status section -------------------------------------------------------------------------------

TEST_F(LogFileMonitorTest, TheSectionListsTheLatestRecordsEscaped) {
    std::string page = Section();
    EXPECT_TRUE(Contains(page, "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"777\">"));
    EXPECT_TRUE(Contains(page, "<img src=\"images/File.bmp\""));
    EXPECT_TRUE(Contains(page, "<b>Latest Logged Records ...</b>"));
    EXPECT_TRUE(Contains(page, "<b>Log File</b>"));
    EXPECT_TRUE(Contains(page, "<b>Message Text</b>"));
    EXPECT_TRUE(Contains(page, "<i>Not being monitored or no data currently available ...</i>"));
    EXPECT_EQ(ActivityCount("3:Generating web data"), 1);

    g_LogFileEntriesLoaded = 2;
    EXPECT_TRUE(Contains(Section(), "<i>No entries logged since Kolvane was started ...</i>"));

    for (int i = 1; i <= 16; ++i)
        ManageLatestLogRecords(kLatestAdd, ("Check " + std::to_string(i)).c_str(), 0,
                               ("record " + std::to_string(i) + "\n").c_str());
    ManageLatestLogRecords(kLatestAdd, "<b>Name</b> & co", 0, "<script>alert('x')</script> \"quoted\"");
    ManageLatestLogRecords(kLatestAdd, std::string(300, 'n').c_str(), 0, "long name");
    page = Section();
    EXPECT_FALSE(Contains(page, "<script>"));
    EXPECT_FALSE(Contains(page, "<b>Name</b>"));
    EXPECT_TRUE(Contains(page, "&lt;b&gt;Name&lt;/b&gt; &amp; co"));
    EXPECT_TRUE(Contains(page, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &quot;quoted&quot;")) << page;
    EXPECT_TRUE(Contains(page, ">" + std::string(255, 'n') + "<"));
    EXPECT_FALSE(Contains(page, "No entries logged"));
    // 15 rows, newest first: records 1 to 3 fell off.
    EXPECT_FALSE(Contains(page, ">record 3\n<"));
    EXPECT_TRUE(Contains(page, ">record 4\n<"));
    EXPECT_LT(page.find("long name"), page.find("&lt;script"));
    EXPECT_LT(page.find("record 16"), page.find("record 4\n"));
    EXPECT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 15, nullptr), 0);
    EXPECT_EQ(ManageLatestLogRecords(kLatestGet, nullptr, 14, nullptr), 1);

    // Without web reports the list is not filled.
    ManageLatestLogRecords(kLatestFreeAll, nullptr, 0, nullptr);
    g_EnableWebReports = 0;
    AddEntry(1, "T:\\logs\\app.log", "App", {"error"});
    Replace("app.log", "");
    ASSERT_EQ(Load(), 1);
    Append("app.log", "ERROR unlisted\n");
    Poll();
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_TRUE(Contains(Section(), "No entries logged since Kolvane was started ..."));
}

}  // namespace
