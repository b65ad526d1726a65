// The configuration status file and the timing, directory and log-trimming helpers.
#include "service/core/check_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "tests/service/core/service_test_support.h"

namespace {

using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

// The fixture points g_HomeDirectory at a fresh home directory, where the configuration status
// file is written. It also creates the CurrentVersion key that holds DateFormat and the check
// entries.
class HelpersTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ::mkdir((root / "home").c_str(), 0755);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "home").c_str());
        kvPXREG_CreateKey(kCurrentVersionKey);
    }
    std::string StatusFile() { return root / "home/kvPXConfigStatus_ULV.err"; }
    std::string Status(const char* section, const char* key) {
        return platform::IniGetString(section, key, "<none>", StatusFile());
    }
    bool Exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    platform::ScopedFakeClock clock;
};

TEST(IsCheckDueTest, Cases) {
    struct Case {
        DWORD now, last, minutes;
        int due;
    } cases[] = {
        {5, 0, 1000, 1},                   // never alerted
        {1000, 0xFFFFFFFFu - 295, 1, 0},   // the tick wrapped 296 ms before the alert: 1296 ms passed
        {60000, 0xFFFFFFFFu - 295, 1, 1},  // 60296 ms passed
        {120000, 60000, 1, 1},             // exactly one minute
        {119999, 60000, 1, 0},
        {100, 50, 0, 1},     // no period
        {10, 1, 100000, 0},  // a period beyond 32 bits of milliseconds
    };
    // The elapsed time is now minus last in unsigned 32-bit arithmetic, so a wrap does no harm:
    // 1000 - (0xFFFFFFFF - 295) gives 1296 ms, short of one minute, while 60000 gives 60296 ms.
    // 100000 minutes is 6,000,000,000 ms, past 32 bits, and that case is not due.
    for (const Case& c : cases)
        EXPECT_EQ(IsCheckDue(c.now, c.last, c.minutes), c.due) << c.now << " " << c.last;
}

TEST(DivideRoundHalfUpTest, Cases) {
    EXPECT_EQ(DivideRoundHalfUp(1536, 1024), 2.5);
    EXPECT_EQ(int(DivideRoundHalfUp(1536, 1024)), 2);
    EXPECT_EQ(int(DivideRoundHalfUp(1535, 1024)), 1);
    EXPECT_EQ(int(DivideRoundHalfUp(2560, 1024)), 3);  // 2.5 rounds up
    EXPECT_EQ(int(DivideRoundHalfUp(0, 1024)), 0);
}

TEST_F(HelpersTest, MinutesUntilStartMonthFirst) {
    servicetest::SetDword("DateFormat", 2);
    clock->SetLocal(2030, 12, 25, 7, 0, 30);
    // From 07:00:30 to 08:30 is 89.5 minutes, and only whole minutes are returned.
    EXPECT_EQ(MinutesUntilStart("12/25/2030 08:30"), 89);  // 89.5 minutes, rounded down
    clock->SetLocal(2030, 12, 25, 8, 29, 1);
    EXPECT_EQ(MinutesUntilStart("12/25/2030 08:30"), 0);  // 59 s ahead
    clock->SetLocal(2030, 12, 26, 0, 0, 0);
    EXPECT_EQ(MinutesUntilStart("12/25/2030 08:30"), 0);  // passed
    // Text that does not parse as a date and time gives 0, the same as a start that has passed.
    EXPECT_EQ(MinutesUntilStart("Start on 12/25/2030"), 0);
    EXPECT_EQ(MinutesUntilStart(""), 0);
}

TEST_F(HelpersTest, MinutesUntilStartDayFirstAndDateFormatReadOnce) {
    clock->SetLocal(2030, 12, 25, 8, 0, 0);
    EXPECT_EQ(MinutesUntilStart("25/12/2030 09:00"), 60);
    // The day-first order read by the first call stays cached, so the changed registry value has
    // no effect and the same text again gives 60.
    servicetest::SetDword("DateFormat", 2);  // kept from the first call
    EXPECT_EQ(MinutesUntilStart("25/12/2030 09:00"), 60);
}

TEST_F(HelpersTest, IsLogLineOlderThan) {
    clock->SetLocal(2030, 6, 10, 12, 0, 0);
    // The reference time is the fake clock's UTC milliseconds turned into seconds, as the function
    // expects.
    time_t now = time_t(platform::NowUtcMillis() / 1000);
    // The date and time sit before the first comma and are read day first; 09:59 is two hours and
    // one minute before noon.
    EXPECT_EQ(IsLogLineOlderThan("10/06/2030 09:59,1,2", now, 2), 1);
    EXPECT_EQ(IsLogLineOlderThan("10/06/2030 10:00,1,2", now, 2), 0);  // exactly two hours is not more
    EXPECT_EQ(IsLogLineOlderThan("10/06/2030 11:00,1,2", now, 2), 0);
    // A heading, or an empty line with no date, counts as old.
    EXPECT_EQ(IsLogLineOlderThan("Date,Counter", now, 2), 1);
    EXPECT_EQ(IsLogLineOlderThan("", now, 2), 1);
}

TEST_F(HelpersTest, TrimLogByAge) {
    clock->SetLocal(2030, 6, 10, 12, 0, 0);
    const std::string log = root / "perf.csv";
    const std::string heading = "Date,Counter\r\n";
    const std::string old1 = "10/06/2030 08:00,1\r\n", old2 = "10/06/2030 09:00,2\r\n";
    const std::string new1 = "10/06/2030 11:00,3\r\n", new2 = "10/06/2030 11:30,4";

    // A log that cannot be opened gives 0; an empty file gives 1.
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 0);  // no file

    ASSERT_TRUE(WriteFile(log, ""));
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 1);

    // The first line is kept as the heading even though an undated line counts as old. With
    // nothing stale, the file is left exactly as it was, including a last line with no line break.
    ASSERT_TRUE(WriteFile(log, heading + new1 + new2));
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 1);
    EXPECT_EQ(ReadFile(log), heading + new1 + new2);

    // A stale scratch file of an interrupted trim does not end up in the log, and the .bak, the log of
    // the previous headings, is kept.
    ASSERT_TRUE(WriteFile(log + ".trim", "left over\r\n"));
    ASSERT_TRUE(WriteFile(log + ".bak", "previous headings\r\n"));
    ASSERT_TRUE(WriteFile(log, heading + old1 + old2 + new1 + new2));
    // The 08:00 and 09:00 lines are more than two hours before noon and are removed. The trim goes
    // through the .trim scratch file, which is gone afterwards and does not carry the stale
    // content into the log.
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 1);
    EXPECT_EQ(ReadFile(log), heading + new1 + new2);
    EXPECT_FALSE(Exists(log + ".trim"));
    EXPECT_EQ(ReadFile(log + ".bak"), "previous headings\r\n");

    ASSERT_TRUE(WriteFile(log, heading + old1 + old2));
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 1);
    // When every data line is stale, only the heading survives.
    EXPECT_EQ(ReadFile(log), heading);
}

TEST_F(HelpersTest, TrimLogByAgeLeavesTheLogWhenTheScratchFileCannotBeWritten) {
    clock->SetLocal(2030, 6, 10, 12, 0, 0);
    const std::string log = root / "perf.csv";
    const std::string content = "Date\r\n10/06/2030 01:00,1\r\n10/06/2030 11:00,2\r\n";
    ASSERT_TRUE(WriteFile(log, content));
    // A directory at the scratch path makes writing the scratch file fail, so the trim returns 0
    // before touching the log.
    ASSERT_EQ(::mkdir((log + ".trim").c_str(), 0755), 0);
    EXPECT_EQ(TrimLogByAge(log.c_str(), 2), 0);
    EXPECT_EQ(ReadFile(log), content);
}

TEST_F(HelpersTest, DirectoriesAndTheirCleanUp) {
    std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", (root / "data").c_str());
    std::snprintf(g_HTMLTargetDirectory, sizeof g_HTMLTargetDirectory, "%s", (root / "html").c_str());
    // Both the data and HTML target directories are made, and a second call on existing ones still
    // gives 1.
    EXPECT_EQ(CreateRequiredDirectories(), 1);
    EXPECT_EQ(CreateRequiredDirectories(), 1);  // existing directories are fine

    ASSERT_TRUE(WriteFile(root / "data/a.tmp", "x"));
    ASSERT_TRUE(WriteFile(root / "data/B.TMP", "x"));
    ASSERT_TRUE(WriteFile(root / "data/keep.ulv", "x"));
    // Files ending in .tmp are removed whatever the case of the extension; other files are kept.
    PurgeTemporaryFiles(g_DataDirectory);
    EXPECT_FALSE(Exists(root / "data/a.tmp"));
    EXPECT_FALSE(Exists(root / "data/B.TMP"));
    EXPECT_TRUE(Exists(root / "data/keep.ulv"));

    ASSERT_TRUE(WriteFile(root / "html/ULV12_3.htm", "x"));
    ASSERT_TRUE(WriteFile(root / "html/ulv4_5.htm", "x"));
    ASSERT_EQ(::chmod((root / "html/ulv4_5.htm").c_str(), 0444), 0);  // read-only is made normal first
    ASSERT_TRUE(WriteFile(root / "html/UlvarErrors.htm", "x"));
    ASSERT_EQ(::mkdir((root / "html/ULVdir_x.htm").c_str(), 0755), 0);
    // Both ULV report pages are removed whatever the case of their names, the read-only one
    // included. UlvarErrors.htm, which lacks the underscore of the other two names, is kept, and
    // so is a directory whose name matches them.
    DeleteOldReportPages();
    EXPECT_FALSE(Exists(root / "html/ULV12_3.htm"));
    EXPECT_FALSE(Exists(root / "html/ulv4_5.htm"));
    EXPECT_TRUE(Exists(root / "html/UlvarErrors.htm"));
    EXPECT_TRUE(Exists(root / "html/ULVdir_x.htm"));
}

TEST_F(HelpersTest, HtmlDirectoryThatCannotBeCreated) {
    std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", (root / "data").c_str());
    std::snprintf(g_HTMLTargetDirectory, sizeof g_HTMLTargetDirectory, "%s", (root / "x/html").c_str());
    // The parent "x" does not exist, so the HTML directory cannot be made; the call gives 0 and
    // logs the full path.
    EXPECT_EQ(CreateRequiredDirectories(), 0);
    EXPECT_TRUE(servicetest::LogHas(root,
                                    "ERROR kvPXShared CreateRequiredDirectories: An error occurred whilst "
                                    "creating the Pyxon Monitor HTML Target directory (" +
                                        root / "x/html" + ")"));
}

TEST_F(HelpersTest, WriteConfigStatusKeysAndSections) {
    // The home directory and file name are joined with a backslash whatever the host's separator.
    EXPECT_EQ(ConfigStatusFilePath(), root / "home" + "\\kvPXConfigStatus_ULV.err");
    // The key and index are joined into the INI key, "Title" and 3 making "Title3".
    WriteConfigStatus("Server-specific", "Title", 3, "Spooler", nullptr, nullptr);
    // "noconfigvalues" is stored as "NoConfigValues" = "1", and the value and index passed with it
    // are ignored.
    WriteConfigStatus("Server-specific", "noconfigvalues", 0, "ignored", nullptr, nullptr);
    // With no value given, "1" is written under the bare key, with no index appended.
    WriteConfigStatus("EventLogs", "PermanentError", 9, nullptr, nullptr, nullptr);
    EXPECT_EQ(Status("Server-specific", "Title3"), "Spooler");
    EXPECT_EQ(Status("Server-specific", "NoConfigValues"), "1");
    EXPECT_EQ(Status("EventLogs", "PermanentError"), "1");
    // A null key empties the whole named section and leaves other sections alone.
    WriteConfigStatus("Server-specific", nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(Status("Server-specific", "Title3"), "<none>");
    EXPECT_EQ(Status("EventLogs", "PermanentError"), "1");
}

TEST_F(HelpersTest, FirstRunSwitchesTheCheckOffLaterRunsDoNot) {
    const std::string services = std::string(kCurrentVersionKey) + "\\Services";
    for (const char* check : {"Spooler", "Browser"}) {
        kvPXREG_CreateKey((services + "\\" + check).c_str());
        kvPXREG_WriteBool((services + "\\" + check).c_str(), "Enabled", 1);
    }
    // With g_FirstRun set, a write that names a registry path and a check also sets that check's
    // Enabled value off. The following Reason write for the same check is still recorded, and the
    // run with g_FirstRun cleared only writes status.
    g_FirstRun = 1;
    WriteConfigStatus("Server-specific", "Title", 1, "Spooler", services.c_str(), "Spooler");
    WriteConfigStatus("Server-specific", "Reason", 1, "Service does not exist on this server",
                      services.c_str(), "Spooler");
    g_FirstRun = 0;
    WriteConfigStatus("Server-specific", "Title", 2, "Browser", services.c_str(), "Browser");
    // Each flag is preset to the opposite of the expected value, so a read that left it unchanged
    // would fail.
    BOOL spooler = 1, browser = 0;
    kvPXREG_ReadBool((services + "\\Spooler").c_str(), "Enabled", &spooler, nullptr);
    kvPXREG_ReadBool((services + "\\Browser").c_str(), "Enabled", &browser, nullptr);
    EXPECT_EQ(spooler, 0);
    EXPECT_EQ(browser, 1);
    EXPECT_EQ(Status("Server-specific", "Reason1"), "Service does not exist on this server");
    EXPECT_EQ(Status("Server-specific", "Title2"), "Browser");
}

TEST_F(HelpersTest, DisableLogEntriesForFileSwitchesOffEntriesOfTheSectionsKind) {
    struct Entry {
        const char* file;
        DWORD type;
        const char* name;
    } entries[] = {
        {"Application", 0, "App errors"},  // event log, named: recorded
        {"APPLICATION", 5, nullptr},       // event log, no name: switched off only
        {"Application", 3, "Text file"},   // a log file of that name: another kind
        {"System", 1, "System errors"},
    };
    int n = 1;
    for (const Entry& e : entries) {
        std::string key = std::string(kCurrentVersionKey) + "\\LOGS\\Log" + std::to_string(n++);
        kvPXREG_CreateKey(key.c_str());
        kvPXREG_WriteString(key.c_str(), "File", e.file);
        kvPXREG_WriteDword(key.c_str(), "LogType", e.type);
        kvPXREG_WriteBool(key.c_str(), "Enabled", 1);
        if (e.name) kvPXREG_WriteString(key.c_str(), "Name", e.name);
    }
    int counter = 4;
    DisableLogEntriesForFile("EventLogs", &counter, "application",
                             "Event log file does not exist on this server");
    // From 4, the one recorded entry takes index 5 and the counter ends at 5. The unnamed matching
    // entry is switched off but gets no index, so Title6 stays absent. The File match ignores
    // case, and the type-3 entry of the same file name and the System entry are left enabled.
    EXPECT_EQ(counter, 5);
    BOOL enabled[4];
    for (int i = 0; i < 4; ++i) {
        // 7 is neither true nor false, so a read that failed would show.
        enabled[i] = 7;
        std::string key = std::string(kCurrentVersionKey) + "\\LOGS\\Log" + std::to_string(i + 1);
        kvPXREG_ReadBool(key.c_str(), "Enabled", &enabled[i], nullptr);
    }
    EXPECT_EQ(enabled[0], 0);
    EXPECT_EQ(enabled[1], 0);
    EXPECT_EQ(enabled[2], 1);
    EXPECT_EQ(enabled[3], 1);
    EXPECT_EQ(Status("EventLogs", "Title5"), "App errors");
    EXPECT_EQ(Status("EventLogs", "Reason5"), "Event log file does not exist on this server");
    EXPECT_EQ(Status("EventLogs", "Title6"), "<none>");
}

}  // namespace
