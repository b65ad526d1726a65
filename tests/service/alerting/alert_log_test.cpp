// The alert log: its header, records, the rewrite that keeps MaxStoredMsgs records, and its failures.
#include "service/alerting/alert_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

// The nine lines that AlertLogHeader("FS1") gives when the log is read line by line. The tests
// compare the first nine log lines to this, and they count records from index 9, so a change to
// the header also changes every 9u offset below.
const std::vector<std::string> kHeader = {
    "",
    "Monitor: Kolvane Pyxon File And Print Monitor",
    "Version: 4.6",
    "",
    "Recent Alerts generated from FS1 will be listed below",
    std::string(74, '-'),
    "",
    "Date/Time          \tError Source/Check Title      \tDetails or Message",
    "",
};

class AlertLogTest : public AlertStoreTest {
  protected:
    // ForgetAlertLogSettings runs after the base SetUp so that each test starts as a new run. The
    // tests below show that the first append of a run rewrites the log, and that MaxStoredMsgs is
    // read on the first call.
    void SetUp() override {
        AlertStoreTest::SetUp();
        ForgetAlertLogSettings();
    }
    // Built with "/", while the messages the code logs show the same file with "\\". The tests
    // check each form where it appears.
    std::string LogPath() const { return data + "/AlertLog.txt"; }
    // Splits on '\n' with getline. A final LF adds no empty line, and a last line without an LF is
    // still returned.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(kvpxtest::ReadFile(LogPath()));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // An alert message file as NotifyError writes it (the keys the log reads).
    std::string Alert(const std::string& name, const std::string& time, const std::string& title,
                      const std::string& message) {
        // Writes only the four keys AppendAlertLog reads, all into the Default section.
        // MessageSize is the byte count of the message as given.
        std::string file = data + "/" + name;
        platform::IniWriteString("Default", "Message", message.c_str(), file);
        platform::IniWriteString("Default", "MessageSize", std::to_string(message.size()).c_str(), file);
        platform::IniWriteString("Default", "Time", time.c_str(), file);
        platform::IniWriteString("Default", "ErrorTitle", title.c_str(), file);
        return file;
    }
    // Left-aligns time in 19 columns and title in 30, each followed by a tab. For example, "N/A"
    // becomes "N/A" plus 16 spaces. Only this prefix goes through the 400-byte buffer; the text is
    // appended afterwards, so a 5000-byte message reaches the expected line whole.
    static std::string Record(const std::string& time, const std::string& title, const std::string& text) {
        char fixed[400];
        std::snprintf(fixed, sizeof fixed, "%-19s\t%-30s\t", time.c_str(), title.c_str());
        return fixed + text;
    }
    // A log with the header and n old records "old 1" .. "old n"; record `longAt` (when given) holds
    // the long message instead.
    void SeedLog(int n, int longAt = 0, const std::string& longMessage = "") {
        // Each seeded record ends in LF, so the file is the header followed by n complete lines
        // and has nothing partial at the end.
        std::string text = AlertLogHeader("FS1");
        for (int i = 1; i <= n; ++i) {
            text += Record("01/02/2007 10:00:00", "Check " + std::to_string(i),
                           i == longAt ? longMessage : "old " + std::to_string(i)) +
                    "\n";
        }
        ASSERT_TRUE(kvpxtest::WriteFile(LogPath(), text));
    }
};

TEST_F(AlertLogTest, InitialiseCreatesTheHeaderOnlyWhenTheLogIsMissing) {
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    EXPECT_EQ(LogLines(), kHeader);
    EXPECT_EQ(kvpxtest::ReadFile(LogPath()).back(), '\n');
    // The activity line names the log with "\\", although LogPath uses "/".
    EXPECT_EQ(Activity().back(), "12:Initialising alert log " + data + "\\AlertLog.txt");

    SeedLog(3);
    // A second initialise over an existing log leaves it alone: 9 header lines plus 3 seeded
    // records give 12, with no second header.
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    EXPECT_EQ(LogLines().size(), 12u);
}

TEST_F(AlertLogTest, SixtyOldRecordsAndOneAppendLeaveTheHeaderAndTheNewestFifty) {
    const std::string longMessage(5000, 'x');
    // The default limit is 50. The rewrite keeps the newest 49 old records (12 to 60) and adds the
    // new one, for 50 records. Record 40 holds 5000 bytes to show that a long line is carried
    // through the rewrite whole.
    SeedLog(60, 40, longMessage);
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    std::string alert = Alert("ULV1.err", "03/02/2007 09:05:07", "Disk Space C:", "Only 5Mb left");
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);

    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 9u + 50u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), kHeader);
    // Records 12 .. 60 of the old log, then the new one.
    EXPECT_EQ(lines[9], Record("01/02/2007 10:00:00", "Check 12", "old 12"));
    // Index 9 is record 12, so index 9 + 28 is record 40.
    EXPECT_EQ(lines[9 + 28], Record("01/02/2007 10:00:00", "Check 40", longMessage));
    EXPECT_EQ(lines[57], Record("01/02/2007 10:00:00", "Check 60", "old 60"));
    EXPECT_EQ(lines[58], Record("03/02/2007 09:05:07", "Disk Space C:", "Only 5Mb left"));
    // The rewrite file is gone.
    struct stat st {};
    // stat fails once the rewrite has finished, so the .tmp file must not be left behind.
    EXPECT_NE(::stat((LogPath() + ".tmp").c_str(), &st), 0);
}

TEST_F(AlertLogTest, EveryFiftiethAppendRewritesAndTheOthersAppend) {
    // A limit of 3 over 5 records: the first append rewrites and keeps records 4 and 5 plus the
    // new one, for 3 records.
    SetDword("MaxStoredMsgs", 3);
    SeedLog(5);
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    std::string alert = Alert("ULV1.err", "03/02/2007 09:05:07", "T", "new");
    // The first append of the run rewrites: 2 old records and the new one.
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    EXPECT_EQ(LogLines().size(), 9u + 3u);
    EXPECT_EQ(LogLines()[9], Record("01/02/2007 10:00:00", "Check 4", "old 4"));
    // The next 49 only append.
    for (int i = 0; i < 49; ++i) ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    EXPECT_EQ(LogLines().size(), 9u + 52u);
    // The 50th after the rewrite rewrites again.
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    EXPECT_EQ(LogLines().size(), 9u + 3u);
    EXPECT_EQ(Activity().back(), "12:Appending alert details to " + data + "\\AlertLog.txt");
}

TEST_F(AlertLogTest, ALongMessageAppendedAndRewrittenStaysWhole) {
    // The final '!' makes any cut in the 5000-byte message show up in the comparison.
    const std::string longMessage = std::string(4999, 'm') + "!";
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    std::string alert = Alert("ULV1.err", "03/02/2007 09:05:07", "Long", longMessage);
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);  // rewrite
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);  // append
    ForgetAlertLogSettings();                        // next run: the first append rewrites
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    // The new run's first append rewrites. It keeps both earlier copies and adds one, so there are
    // 3 identical records.
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 9; i < 12; ++i) EXPECT_EQ(lines[i], Record("03/02/2007 09:05:07", "Long", longMessage));
}

TEST_F(AlertLogTest, TimeAndTitleAreCutAndMissingKeysReadAsNotAvailable) {
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    // The time is cut to 29 bytes and the title to 255. Both are longer than Record's column
    // widths, so the expected line is built by hand.
    std::string alert = Alert("ULV1.err", std::string(40, 't'), std::string(300, 'T'), "m");
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    std::string bare = data + "/ULV2.err";
    // The file has only an Origin key, so Time, ErrorTitle and Message each read as "N/A".
    platform::IniWriteString("Default", "Origin", "50", bare);
    ASSERT_EQ(AppendAlertLog(bare.c_str(), 0), 1);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[9], std::string(29, 't') + "\t" + std::string(255, 'T') + "\tm");
    EXPECT_EQ(lines[10], Record("N/A", "N/A", "N/A"));
}

TEST_F(AlertLogTest, CountAndRewriteReadLinesOfAnyLength) {
    const std::string longLine(3000, 'a');
    // The 9 header lines are followed by a 3000-byte record, "short", and a 3000-byte record with
    // no final LF, so CountAlertLogRecords must give 3.
    std::string text = AlertLogHeader("FS1") + longLine + "\nshort\n" + longLine + "b";  // no final LF
    ASSERT_TRUE(kvpxtest::WriteFile(LogPath(), text));
    platform::UniqueFile log(std::fopen(LogPath().c_str(), "rb"));
    ASSERT_TRUE(log);
    EXPECT_EQ(CountAlertLogRecords(log.get()), 3);
    std::string outPath = data + "/copy.txt";
    {
        platform::UniqueFile out(std::fopen(outPath.c_str(), "wb"));
        // With 11 the copy starts at the "short" line, which skips the header and the first long
        // record whole. The last line is copied without adding an LF.
        ASSERT_EQ(RewriteAlertLog(log.get(), out.get(), 11), 1);
    }
    EXPECT_EQ(kvpxtest::ReadFile(outPath), "short\n" + longLine + "b");
}

TEST_F(AlertLogTest, AMissingAlertFileWritesNothing) {
    SeedLog(2);
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    const std::string before = kvpxtest::ReadFile(LogPath());
    std::string missing = data + "\\ULV9.err";
    // A missing alert file returns 0 and leaves the log byte for byte as before.
    EXPECT_EQ(AppendAlertLog(missing.c_str(), 0), 0);
    EXPECT_EQ(kvpxtest::ReadFile(LogPath()), before);
    EXPECT_TRUE(Logged("kvPXAlertNotification AppendAlertLog: Unable to open the Alert file " + missing +
                       ". No entry will be written"));
    // It did not count: the next append is still the first, and rewrites.
    std::string alert = Alert("ULV1.err", "03/02/2007 09:05:07", "T", "new");
    SetDword("MaxStoredMsgs", 2);
    // The earlier failure did not count as an append, so this one still rewrites. It keeps 2
    // records plus the new one, because the limit of 50 was read on the first call and the later
    // setting of 2 is not used.
    ASSERT_EQ(AppendAlertLog(alert.c_str(), 0), 1);
    EXPECT_EQ(LogLines().size(), 9u + 3u);  // MaxStoredMsgs was read at the first call (50)
}

TEST_F(AlertLogTest, ARewriteThatCannotBeWrittenLeavesTheOldLogWhole) {
    SeedLog(4);
    ASSERT_EQ(AppendAlertLog(nullptr, 1), 1);
    const std::string before = kvpxtest::ReadFile(LogPath());
    // A directory where the rewrite file would go.
    ASSERT_EQ(::mkdir((LogPath() + ".tmp").c_str(), 0755), 0);
    std::string alert = Alert("ULV1.err", "03/02/2007 09:05:07", "T", "new");
    // The failed rewrite returns 0 and the old log stays unchanged.
    EXPECT_EQ(AppendAlertLog(alert.c_str(), 0), 0);
    EXPECT_EQ(kvpxtest::ReadFile(LogPath()), before);
    EXPECT_TRUE(Logged("kvPXAlertNotification AppendAlertLog: Unable to open the Alert log " + data +
                       "\\AlertLog.txt.tmp. One or more entries will be missing"));
}

}  // namespace
