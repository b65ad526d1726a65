// The file checks' scans on real files of drive T:, run through the loop's check run: each check type's
// pass and failure with its exact alert text, the state kept between runs, exclusions, dated names and a
// top-level directory that cannot be reached.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/paths.h"
#include "service/monitors/file_monitor.h"
#include "tests/service/monitors/file_monitor_support.h"

namespace {

using filetest::Entry;
using filetest::FileMonitorTest;
using filetest::RaisedAlert;

// Adds to the fixture a way to take the one alert of a run and a way to assert that a run passed.
class FileScanTest : public FileMonitorTest {
  protected:
    // The one alert of a run (fails the test when there is none or more).
    RaisedAlert OneAlert(FileCheck& check) {
        // When the run raised nothing, the expectation fails and an empty RaisedAlert is returned,
        // so the test goes on without indexing an empty vector.
        std::vector<RaisedAlert> raised = Run(check);
        EXPECT_EQ(raised.size(), 1u);
        return raised.empty() ? RaisedAlert{} : raised[0];
    }
    std::string Message(FileCheck& check) { return OneAlert(check).message; }
    void Passes(FileCheck& check) {
        std::vector<RaisedAlert> raised = Run(check);
        // The streamed raised[0] is read only when the expectation fails, that is, when raised is
        // not empty. A pass must also leave no Status.
        EXPECT_TRUE(raised.empty()) << raised[0].message;
        EXPECT_FALSE(check.Status.has_value());
    }
};

TEST_F(FileScanTest, TotalSizeInMegabytesIsCutOnlyAfterTheLastStep) {
    MakeDir("data");
    // Only the two .dat files match: 1,200,000 + 1,300,000 = 2,500,000 bytes. The 50,000,000-byte
    // .txt file is outside the mask.
    MakeFile("data/a.dat", 1200000);
    MakeFile("data/b.dat", 1300000);
    MakeFile("data/other.txt", 50000000);
    Entry e;
    e.checkType = 1;
    e.file = "T:\\data\\*.dat";
    e.compareType = 3;
    e.threshold = 2;
    // CompareType 3 with ThresholdType 2 alerts when the total exceeds 2 Mb.
    e.thresholdType = 2;
    FileCheck& check = Load(e);
    Passes(check);  // 2.38 Mb is kept as 2, which is not greater than 2
    // LastValue is kept in Mb, not in bytes.
    EXPECT_EQ(check.LastValue, 2);
    // a.dat grows to 1,500,000 bytes, making a total of 2,800,000 bytes, about 2.67 Mb. The check
    // keeps this as 3, which is greater than 2.
    MakeFile("data/a.dat", 1500000);
    RaisedAlert alert = OneAlert(check);
    EXPECT_EQ(alert.title, "File Error");
    EXPECT_EQ(alert.appName, "Data check");
    EXPECT_EQ(alert.message,
              "The size of the file/path T:\\data\\*.dat has exceeded 2 Mb. The size is now 3 Mb");
    // details[0] is the mask, details[1] is empty for a size check, and details[2] is not set.
    EXPECT_EQ(alert.details[0], "*.dat");
    EXPECT_EQ(alert.details[1], "");
    EXPECT_FALSE(alert.details[2].has_value());
    EXPECT_EQ(alert.autoResponse, 0);
    // A failing run keeps its alert message as Status.
    EXPECT_EQ(check.Status, alert.message);
    EXPECT_EQ(check.LastValue, 3);
}

TEST_F(FileScanTest, AFileOfFiveGibCountsWithItsFullSize) {
    MakeDir("data");
    // The sparse file is 5 << 30 = 5,368,709,120 bytes, more than 32 bits can hold.
    MakeFile("data/huge.bin", off_t(5) << 30);
    Entry e;
    e.checkType = 1;
    // With ThresholdType 3 the size is 5 Gb, equal to the threshold 5. CompareType 0 raises when
    // the value equals the threshold, as the count cases below also show.
    e.thresholdType = 3;
    e.threshold = 5;
    FileCheck& total = Load(e);
    EXPECT_EQ(Message(total), "The size of the file/path T:\\data\\* is now 5 Gb");
    // The single-file check with CompareType 3 names huge.bin, because its 5 Gb exceeds 4 Gb.
    e.checkType = 12;
    e.compareType = 3;
    e.threshold = 4;
    FileCheck& single = Load(e);
    EXPECT_EQ(
        Message(single),
        "The size of one or more files in the file/path T:\\data\\* has exceeded 4 Gb. The following files "
        "were found ... huge.bin");
    // In bytes the kept value is the low 32 bits of the size.
    e.checkType = 1;
    e.thresholdType = 0;
    e.compareType = 2;
    e.threshold = 0;
    // In bytes, 5 × 2^30 mod 2^32 = 2^30, since 4 × 2^30 is exactly 2^32. No size can be less than
    // 0 under CompareType 2, so the run passes and only the kept value is checked.
    FileCheck& bytes = Load(e);
    Passes(bytes);
    EXPECT_EQ(bytes.LastValue, int32_t(1) << 30);
}

TEST_F(FileScanTest, SingleFileSizeNamesOnlyTheFilesThatMeetTheCondition) {
    MakeDir("data");
    // The files are 200 Kb and 50 Kb. CompareType 2 with threshold 100 and ThresholdType 1 fails
    // for any file below 100 Kb.
    MakeFile("data/big.bin", 200 * 1024);
    MakeFile("data/small.bin", 50 * 1024);
    Entry e;
    e.checkType = 12;
    e.compareType = 2;
    e.threshold = 100;
    e.thresholdType = 1;
    FileCheck& check = Load(e);
    RaisedAlert alert = OneAlert(check);
    EXPECT_EQ(
        alert.message,
        "The size of one or more files in the file/path T:\\data\\* is now less than 100 Kb. The following "
        "files were found ... small.bin");
    // small.bin is the only file that meets the condition, so it is the only one named, in the
    // message and in details[1].
    EXPECT_EQ(alert.details[1], "small.bin");
    // At 300 Kb, no file remains below 100 Kb.
    MakeFile("data/small.bin", 300 * 1024);
    Passes(check);
}

// Holds a CompareType, a threshold and a subdirectory flag with the expected alert text; an empty
// text means the run passes.
struct CountCase {
    DWORD compareType;
    DWORD threshold;
    DWORD subdirectories;
    const char* message;  // "" = passes
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "compare " << c.compareType << " threshold " << c.threshold << " subdirectories "
        << c.subdirectories;
}

class CountScan : public FileScanTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountScan, CountsMatchingFilesOnly) {
    const CountCase& c = GetParam();
    MakeDir("data");
    MakeDir("data/sub");
    MakeDir("data/folder.txt");  // a directory is never a file, whatever its name
    MakeFile("data/a.txt");
    MakeFile("data/sub/b.txt");
    // Only .txt files count: a.txt at the top and sub/b.txt below it. The count is 1, or 2 with
    // subdirectories, whatever the compare type.
    MakeFile("data/c.log");
    Entry e;
    e.checkType = 2;
    e.file = "T:\\data\\*.txt";
    e.compareType = c.compareType;
    e.threshold = c.threshold;
    e.includeSubdirectories = c.subdirectories;
    FileCheck& check = Load(e);
    if (std::string(c.message).empty()) {
        Passes(check);
    } else {
        EXPECT_EQ(Message(check), c.message);
    }
    EXPECT_EQ(check.LastValue, c.subdirectories ? 2 : 1);
}

// Greater than: 2 > 1 alerts with subdirectories, while 1 > 1 passes without them. Less than: 1 <
// 5 alerts. Not equal: 2 differs from 3. Equal: 1 equals 1 and alerts. CompareType 7 makes no
// comparison and passes, but the count is still kept.
INSTANTIATE_TEST_SUITE_P(
    CompareTypes, CountScan,
    ::testing::Values(
        CountCase{
            3, 1, 1,
            "The no. of files matching the file/path T:\\data\\*.txt & sub-directories has now exceeded 1. "
            "The current no. files is 2"},
        CountCase{3, 1, 0, ""},
        CountCase{
            2, 5, 0,
            "The no. of files matching the file/path T:\\data\\*.txt is now less than 5. The current no. "
            "files is 1"},
        CountCase{
            1, 3, 1,
            "The no. of the files matching the file/path T:\\data\\*.txt & sub-directories is no longer 3. "
            "The current no. files is 2"},
        CountCase{0, 1, 0, "The no. of files matching the file/path T:\\data\\*.txt is now 1"},
        CountCase{7, 1, 0, ""}));

TEST_F(FileScanTest, AnEmptyDirectoryHasNoMatchingFiles) {
    MakeDir("data");
    Entry e;
    e.checkType = 2;
    // The default entry counts files in T:\data\* and compares the count with 0 using CompareType
    // 0. An empty directory therefore fails with the no-match text and keeps the value 0.
    FileCheck& check = Load(e);
    EXPECT_EQ(Message(check), "No files match the file/path T:\\data\\* or the directory does not exist");
    EXPECT_EQ(check.LastValue, 0);
}

TEST_F(FileScanTest, ExcludedNamesAndDirectoriesAreNeitherCountedNorSearched) {
    MakeDir("data");
    MakeDir("data/skipme");
    MakeDir("data/ok");
    MakeDir("data/ok/Skipme2");
    // keep.log and ok/ok.log are counted. x.BAK, Old1.log and mytmp.txt match the file patterns.
    // skipme and ok/Skipme2 both contain "\SKIPME" when case is ignored, so the files in them are
    // never reached.
    for (const char* name : {"keep.log", "x.BAK", "Old1.log", "mytmp.txt", "skipme/inner.log", "ok/ok.log",
                             "ok/Skipme2/deep.log"})
        MakeFile(std::string("data/") + name);
    Entry e;
    e.checkType = 2;
    e.compareType = 3;
    e.threshold = 100;
    e.includeSubdirectories = 1;
    e.exclude = "tmp, *.bak,old*";
    e.excludeDirs = "\\SKIPME";
    FileCheck& check = Load(e);
    Passes(check);
    EXPECT_EQ(check.LastValue, 2);  // keep.log and ok\ok.log
    // A fragment of the file search path itself ends the scan of the whole tree without a decision.
    e.excludeDirs = "data\\*";
    e.compareType = 0;
    e.threshold = 0;
    FileCheck& all = Load(e);
    Passes(all);
    EXPECT_EQ(all.LastValue, -1);
}

TEST_F(FileScanTest, UpdatedWithinThePeriodFailsOnlyForANewerWrite) {
    MakeDir("logs");
    MakeFile("logs/a.log");
    // a.log was written 10 minutes ago and old.log 40 minutes ago. With threshold 30 and
    // ThresholdType 0 (minutes), only a.log is within the period.
    SetWriteTime("logs/a.log", -600);
    MakeFile("logs/old.log");
    SetWriteTime("logs/old.log", -2400);
    Entry e;
    e.checkType = 3;
    e.file = "T:\\logs\\*.log";
    e.threshold = 30;
    FileCheck& check = Load(e);
    EXPECT_EQ(Message(check),
              "One or more files matching the file/path T:\\logs\\*.log have been updated within the last 30 "
              "minutes. The following files (inc. those previously alerted) were affected ... a.log");
    Passes(check);  // still within the period, but not newer than the last run's newest write
    std::ostringstream cell;
    // Although the run passed, a.log stays among the affected names, and the cell lists it.
    WriteFileCheckStatusCell(cell, check);
    EXPECT_EQ(cell.str(),
              "<td>No alert on recent check <font color=\"#D3302C\">but the following files/directories "
              "continue to be affected ... a.log</font></td>");
    // old.log becomes newer than the last run's newest write. The next run alerts and names both
    // files, including the one alerted before.
    SetWriteTime("logs/old.log", -60);
    EXPECT_EQ(OneAlert(check).details[1], "a.log, old.log");
    // Two hours on, nothing was written within the period.
    Clock().Advance(2 * 3600 * 1000);
    Passes(check);
}

TEST_F(FileScanTest, NotUpdatedWithinThePeriodNamesTheOldFiles) {
    MakeDir("logs");
    MakeFile("logs/a.log");
    // a.log is two hours old and b.log is new. With threshold 1 and ThresholdType 1 (hours), only
    // a.log is outside the period.
    SetWriteTime("logs/a.log", -7200);
    MakeFile("logs/b.log");
    Entry e;
    e.checkType = 4;
    e.file = "T:\\logs\\*.log";
    e.threshold = 1;
    e.thresholdType = 1;
    FileCheck& check = Load(e);
    EXPECT_EQ(
        Message(check),
        "One or more files matching the file/path T:\\logs\\*.log have not been updated within the last 1 "
        "hours. The following files (inc. those previously alerted) have been affected ... a.log");
    // Written a minute ago, a.log is back within the hour.
    SetWriteTime("logs/a.log", -60);
    Passes(check);

    e.file = "T:\\logs\\*.none";
    // No file matches *.none. With IgnoreNoFileErrors this is a pass; without it, the run alerts
    // with the no-file text.
    e.ignoreNoFileErrors = 1;
    FileCheck& ignored = Load(e);
    Passes(ignored);
    e.ignoreNoFileErrors = 0;
    FileCheck& missing = Load(e);
    RaisedAlert alert = OneAlert(missing);
    EXPECT_EQ(alert.message, "No file(s) exist matching the entered criteria");
    EXPECT_EQ(missing.Status, "No file(s) exist matching the entered criteria");
}

TEST_F(FileScanTest, ExistenceOfADirectoryAndOfFilesBelowIt) {
    Entry e;
    e.checkType = 5;
    e.file = "T:\\gone";
    // With IsDirectory 1 the check asks for the directory itself, and the text shows it with the
    // added backslash.
    e.isDirectory = 1;
    FileCheck& directory = Load(e);
    EXPECT_EQ(Message(directory), "The directory T:\\gone\\ does not exist");
    MakeDir("gone");
    Passes(directory);

    MakeDir("data");
    MakeDir("data/sub");
    // The only .txt file is in data/sub, so the check fails unless subdirectories are included.
    MakeFile("data/sub/x.txt");
    e.file = "T:\\data\\*.txt";
    e.isDirectory = 0;
    FileCheck& shallow = Load(e);
    EXPECT_EQ(Message(shallow), "No files matching the file/path T:\\data\\*.txt currently exist");
    e.includeSubdirectories = 1;
    FileCheck& deep = Load(e);
    Passes(deep);
}

TEST_F(FileScanTest, CreatedFilesByCountOrByName) {
    MakeDir("in");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(std::string("in/") + name);
    Entry e;
    e.checkType = 6;
    e.file = "T:\\in\\*";
    // SaveNames 0 makes the check compare counts only.
    e.saveNames = 0;
    FileCheck& byCount = Load(e);
    Passes(byCount);  // the first run only records
    EXPECT_EQ(byCount.LastValue, 3);
    // The count rises from 3 to 4, which raises the alert.
    MakeFile("in/d.txt");
    EXPECT_EQ(
        Message(byCount),
        "One or more files matching the file/path T:\\in\\* have been created (since the last check). 4 "
        "file(s) now exist");
    RemoveFile("in/a.txt");
    // One file removed and one made keep the count at 4, so a count-only check sees no creation.
    MakeFile("in/e.txt");
    Passes(byCount);  // still 4

    // With names kept, the next change of this kind is caught by its new name even though the
    // count stays at 4 (c, d, e and f).
    e.saveNames = 1;
    FileCheck& byName = Load(e);
    Passes(byName);
    RemoveFile("in/b.txt");
    MakeFile("in/f.txt");
    EXPECT_EQ(
        Message(byName),
        "One or more files matching the file/path T:\\in\\* have been created (since the last check). 4 "
        "file(s) now exist. The following files have been added ... f.txt");
    // f.txt is now recorded, so the next run passes.
    Passes(byName);
}

TEST_F(FileScanTest, CreatedFilesInTheDirectoryAndASubdirectoryRaiseOneAlertNamingBoth) {
    MakeDir("in");
    MakeDir("in/sub");
    Entry e;
    e.checkType = 6;
    e.file = "T:\\in\\";
    e.includeSubdirectories = 1;
    e.name = "New files";
    FileCheck& check = Load(e);
    // RunFileCheck is called without operations, so alerts land in the alert store. The first run
    // only records.
    RunFileCheck(&check, 1000);
    EXPECT_TRUE(AlertNumbers().empty());
    MakeFile("in/a.txt");
    MakeFile("in/sub/b.txt");
    // Two new files, one of them in a subdirectory, give one alert naming both, relative to
    // T:\in\.
    RunFileCheck(&check, 2000);
    ASSERT_EQ(AlertNumbers().size(), 1u);
    // The stored alert holds the check name as AppName, the mask "*" taken from "T:\in\" as
    // AdditionalInfo1, and the names as AdditionalInfo2.
    std::string file = AlertFile(AlertNumbers()[0]);
    EXPECT_EQ(Key(file, "ErrorTitle"), "File Error");
    EXPECT_EQ(Key(file, "AppName"), "New files");
    EXPECT_EQ(Key(file, "ErrorType"), "2");
    EXPECT_EQ(
        Key(file, "Message"),
        "One or more files matching the file/path T:\\in\\* & sub-directories have been created (since the "
        "last check). 2 file(s) now exist. The following files have been added ... a.txt, sub\\b.txt");
    EXPECT_EQ(Key(file, "AdditionalInfo1"), "*");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "a.txt, sub\\b.txt");
    EXPECT_EQ(Key(file, "AdditionalInfo3"), "<missing>");
}

TEST_F(FileScanTest, ADeletedFileIsNamedOnce) {
    MakeDir("in");
    MakeFile("in/a.txt");
    MakeFile("in/b.txt");
    Entry e;
    e.checkType = 8;
    e.file = "T:\\in\\*.txt";
    FileCheck& check = Load(e);
    // The first run records a.txt and b.txt.
    Passes(check);
    RemoveFile("in/b.txt");
    EXPECT_EQ(
        Message(check),
        "One or more files matching the file/path T:\\in\\*.txt have been deleted (since the last check). 1 "
        "file(s) now exist. The following files have been deleted ... b.txt");
    // The deleted name is reported once. The next run passes and keeps no affected names.
    Passes(check);
    EXPECT_TRUE(check.AffectedNames.empty());
}

TEST_F(FileScanTest, UpdatedSinceTheLastRunNamesTheNewerFiles) {
    MakeDir("in");
    MakeFile("in/a.txt");
    // a.txt and b.txt were written 100 and 200 seconds ago. The first run only records their
    // times.
    SetWriteTime("in/a.txt", -100);
    MakeFile("in/b.txt");
    SetWriteTime("in/b.txt", -200);
    Entry e;
    e.checkType = 7;
    e.file = "T:\\in\\*";
    FileCheck& check = Load(e);
    Passes(check);
    // b.txt becomes newer than its recorded time, so it is the only file named.
    SetWriteTime("in/b.txt", -10);
    EXPECT_EQ(
        Message(check),
        "One or more files matching the file/path T:\\in\\* have been updated (since the last check). The "
        "following files were updated ... b.txt");
    Passes(check);
    SetWriteTime("in/a.txt", -5);
    // Now only a.txt is named; b.txt has not changed since the last run.
    EXPECT_EQ(OneAlert(check).details[1], "a.txt");
    // A deleted file is no change of this kind; it is only forgotten.
    RemoveFile("in/b.txt");
    Passes(check);
    // Only the state of a.txt is left.
    EXPECT_EQ(check.PathStates.size(), 1u);
}

TEST_F(FileScanTest, DirectoriesAddedAndRemoved) {
    MakeDir("tree");
    // tree holds keep, keep/deep, old and skip, and "\skip" excludes the last of these from the
    // search.
    for (const char* d : {"keep", "keep/deep", "old", "skip"}) MakeDir(std::string("tree/") + d);
    Entry e;
    e.checkType = 9;
    e.file = "T:\\tree";
    e.isDirectory = 1;
    e.includeSubdirectories = 1;
    e.excludeDirs = "\\skip";
    FileCheck& both = Load(e);
    e.checkType = 10;
    e.name = "Removed only";
    WriteEntry(2, e);
    DWORD interval = 0;
    // The removed-only entry is read into a list of its own, so the reference that Load returned
    // into checks stays valid.
    FileCheckList second;
    ASSERT_EQ(FileMonitor_Config(&second, &interval), 2);
    FileCheck& removed = second.back();
    Passes(both);  // the first run only records
    Passes(removed);

    RemoveDir("tree/old");
    RemoveDir("tree/keep/deep");
    MakeDir("tree/new");
    // Removals are listed before the creation, each by its path relative to T:\tree\.
    EXPECT_EQ(
        Message(both),
        "One or more directories or subdirectories have been added or deleted below the path T:\\tree\\ (or "
        "the top level directory does not exist) since the last scan. The following directories were "
        "affected ... keep\\deep (removed), old (removed), new (created)");
    // The removed-only check names only the removed directories.
    EXPECT_EQ(
        Message(removed),
        "One or more directories or subdirectories have been deleted below the path T:\\tree\\ (or the top "
        "level directory does not exist) since the last scan. The following directories were removed ... "
        "keep\\deep, old");
    Passes(both);

    // The excluded directory is recorded but not searched.
    MakeDir("tree/skip/inner");
    Passes(both);
    RemoveDir("tree/skip/inner");
    RemoveDir("tree/skip");
    // The removal of skip itself is seen.
    EXPECT_EQ(OneAlert(both).details[1], "skip (removed)");
}

TEST_F(FileScanTest, FilesCreatedInThePeriodAreCountedByCreationTime) {
    MakeDir("in");
    MakeFile("in/new.txt");
    Entry e;
    e.checkType = 11;
    e.file = "T:\\in\\*";
    e.requiredFileCount = 2;
    e.threshold = 1;
    // The check needs 2 files created within threshold 1 with ThresholdType 2 (days).
    e.thresholdType = 2;
    FileCheck& check = Load(e);
    // Files cannot be given an old creation time: the clock moves on instead.
    Clock().SetUtcMillis(filetest::RealNowMillis() + 12 * 3600 * 1000LL);
    // Twelve hours later new.txt is still within the last day, but 1 file is short of the 2
    // required.
    EXPECT_EQ(
        Message(check),
        "The required number of files matching the file/path T:\\in\\* have not been created in the last 1 "
        "days. 1 new file(s) were added");
    EXPECT_EQ(check.LastValue, 1);
    // Two days after creation, no file was made in the last day, so the count drops to 0.
    Clock().SetUtcMillis(filetest::RealNowMillis() + 2 * 86400 * 1000LL);
    EXPECT_EQ(
        Message(check),
        "The required number of files matching the file/path T:\\in\\* have not been created in the last 1 "
        "days. 0 new file(s) were added");
    // When only 1 file is needed within 3 days, new.txt, now two days old, is enough.
    e.requiredFileCount = 1;
    e.threshold = 3;
    FileCheck& enough = Load(e);
    Passes(enough);
    EXPECT_EQ(enough.LastValue, 1);
}

class TopLevelMissing : public FileScanTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(TopLevelMissing, IsTheAlertTextOfEveryScan) {
    Entry e;
    // Every check type listed below fails with the same top-level text. Each keeps the mask as
    // details[0] and shows the text in red in the status cell.
    e.checkType = GetParam();
    e.file = "Q:\\data\\*.log";  // Q: is not mapped: the directory cannot be determined
    FileCheck& check = Load(e);
    RaisedAlert alert = OneAlert(check);
    EXPECT_EQ(alert.message, kTopLevelMissingText);
    EXPECT_EQ(alert.details[0], "*.log");
    EXPECT_EQ(check.Status, kTopLevelMissingText);
    std::ostringstream cell;
    WriteFileCheckStatusCell(cell, check);
    EXPECT_EQ(cell.str(),
              std::string("<td><font color=\"#D3302C\">") + kTopLevelMissingText + "</font></td>");
}

INSTANTIATE_TEST_SUITE_P(CheckTypes, TopLevelMissing, ::testing::Values(1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12));

TEST_F(FileScanTest, AMissingTreeIsForgottenAndRecordedAgainWhenItIsBack) {
    MakeDir("tree");
    MakeDir("tree/a");
    Entry e;
    e.checkType = 9;
    e.file = "T:\\tree\\";
    FileCheck& check = Load(e);
    // The first run records directory a.
    Passes(check);
    RemoveDir("tree/a");
    RemoveDir("tree");
    // With the tree gone, the run alerts with the top-level text and forgets the recorded
    // directories.
    EXPECT_EQ(Message(check), kTopLevelMissingText);
    EXPECT_TRUE(check.PathStates.empty());
    MakeDir("tree");
    MakeDir("tree/b");
    Passes(check);  // only records
    RemoveDir("tree/b");
    // Only b, recorded after the tree came back, is reported; a is not reported again.
    EXPECT_EQ(OneAlert(check).details[1], "b (removed)");
}

TEST_F(FileScanTest, DatedNamesFollowTheDayAcrossMidnightAndMonthEnd) {
    // The local clock is set to the last minute of a month's last day.
    Clock().SetLocal(2007, 1, 31, 23, 59, 0);
    MakeDir("logs");
    MakeDir("logs/070131");
    MakeFile("logs/070131/app31.log");
    Entry e;
    e.checkType = 5;
    // $$YYMMDD and $$DD are taken from the local date at each run. Directory keeps the tokens,
    // while ExpandedDirectory and ExpandedMask hold the current day's names.
    e.file = "T:\\logs\\$$YYMMDD\\app$$DD.log";
    FileCheck& check = Load(e);
    Passes(check);
    EXPECT_EQ(check.ExpandedDirectory, "T:\\logs\\070131\\");
    EXPECT_EQ(check.ExpandedMask, "app31.log");
    EXPECT_EQ(check.Directory, "T:\\logs\\$$YYMMDD\\");
    // Two minutes later it is the first of the next month, so both names change and that day's
    // file does not exist.
    Clock().Advance(2 * 60 * 1000);
    RaisedAlert alert = OneAlert(check);
    EXPECT_EQ(alert.message, "No files matching the file/path T:\\logs\\070201\\app01.log currently exist");
    EXPECT_EQ(alert.details[0], "app01.log");

    // Yesterday's directory and file, on the first of the month.
    e.file = "T:\\logs\\0701$$DD-1\\app$$DD-1.log";
    FileCheck& yesterday = Load(e);
    Passes(yesterday);
    EXPECT_EQ(yesterday.ExpandedMask, "app31.log");
}

}  // namespace
