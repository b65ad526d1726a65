// The alert data file line and the alert database row of an alert, the database through unixODBC and the
// SQLite driver.
#include "service/alerting/alert_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "service/alerting/alert_notify.h"
#include "service/core/scrambled_values.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/support/odbc_fixture.h"

namespace {

using alerttest::AlertStoreTest;

// Adds to the shared alert store a fixed computer name, a fake clock set at a known local time and
// a fresh alert logging key, so that each record's time, server and level can be compared as exact
// text.
class AlertRecordsTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        // Must run first: it makes the current-version key and the data directory that NotifyError
        // and AlertFilePath use.
        AlertStoreTest::SetUp();
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        // Month 2 and day 3 differ on purpose: the default line shows the day first (03/02/2007),
        // the MDY tag the month first (02/03/2007), so a swap shows up.
        clock->SetLocal(2007, 2, 3, 9, 5, 7);
        ASSERT_EQ(kvPXREG_CreateKey(kAlertLoggingKeyPath), 1);
        // The database settings are kept once read, so settings left over from an earlier test
        // must be dropped before this test's own are written.
        ForgetAlertDatabaseSettings();
    }
    static void SetLogging(const char* name, const std::string& value) {
        // Write calls report success as 0, while kvPXREG_CreateKey reports it as 1.
        ASSERT_EQ(kvPXREG_WriteString(kAlertLoggingKeyPath, name, value.c_str()), 0);
    }
    static void SetLoggingSwitch(const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kAlertLoggingKeyPath, name, value), 0);
    }
    // Raises an alert as a monitor does and gives the path of its alert file.
    std::string Raise(int type, DWORD level, const char* title, const char* source, std::string message,
                      const char* info1 = nullptr) {
        // Action 0 and no extra texts; NotifyError returns 1 once the alert file is written.
        EXPECT_EQ(NotifyError(type, level, 0, title, source, message.data(), info1, nullptr, nullptr, 0), 1);
        DWORD number = 0;
        // StoredMsgNo holds the number NotifyError just gave; if the read fails, number stays 0.
        kvPXREG_ReadDword(kCurrentVersionKey, "StoredMsgNo", &number, nullptr);
        return AlertFilePath(static_cast<int>(number));
    }
    void UseDatabase(const kvpxtest::SqliteDataSource& source, const std::string& sql = "") {
        // Without sql the SQL value is never written, so the built-in statement runs.
        SetLoggingSwitch("EnableDBLogging", 1);
        SetLogging("Database", source.name());
        if (!sql.empty()) SetLogging("SQL", sql);
    }
    // Under the host root, outside the data directory the alert files go to.
    std::string DataFile() const { return root / "alerts.csv"; }

    platform::ScopedFakeClock clock;
};

// ---- the alert data file ----

TEST_F(AlertRecordsTest, DataFileLinesFollowTheDefaultAndTheAdministratorsTemplate) {
    SetLoggingSwitch("EnableAlertLogging", 1);
    SetLogging("AlertDataFile", DataFile());
    // Level 4 is recorded as 3 in the line and in the database row, while level 2 below is stored
    // as 2.
    std::string first =
        Raise(ErrorTypeMonitorSpecific, 4, "Bob's share; C:", "File Monitor", "Files changed");
    ASSERT_EQ(WriteAlertFileFromFile(first.c_str()), 1);
    // Component 12 tags the alert thread's activity lines, as RecordActivity joins them.
    EXPECT_EQ(Activity().back(), "12:Logging alert to the file " + DataFile());

    SetLogging("AlertString", "<$$TIMELOGGED-MDY>|<$$DRIVE>|<$$REQDISKSPACE>|<$$ERROR>");
    // The disk space type takes info1 "C:" as its drive; no required space is given, so that tag
    // prints N/A.
    std::string second = Raise(ErrorTypeDiskSpace, 1, "Disk Space C:", "Disk Monitor", "Low", "C:");
    ASSERT_EQ(WriteAlertFileFromFile(second.c_str()), 1);
    // The first line is the default layout: time, level, server, title, source and message joined
    // by commas, ending in CR LF; the title's quote and semicolon stay as they are.
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()),
              "03/02/2007 09:05:07,3,FS1,Bob's share; C:,File Monitor,Files changed\r\n"
              "02/03/2007 09:05:07|C:|N/A|Low\r\n");
}

TEST_F(AlertRecordsTest, DataFileOffOrUnwritable) {
    std::string alert = Raise(ErrorTypeMonitorSpecific, 1, "T", "S", "M");
    // Off, or on without a file: nothing to do, and that is success.
    SetLogging("AlertDataFile", DataFile());
    // EnableAlertLogging is not set yet, so logging is off: nothing is written and the result is
    // still 1.
    EXPECT_EQ(WriteAlertFileFromFile(alert.c_str()), 1);
    SetLoggingSwitch("EnableAlertLogging", 1);
    SetLogging("AlertDataFile", "");
    EXPECT_EQ(WriteAlertFileFromFile(alert.c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(DataFile()), "");

    const std::string unwritable = root / "no/such/dir/alerts.csv";
    SetLogging("AlertDataFile", unwritable);
    // A directory that does not exist makes the write fail; only this case returns 0 and logs the
    // file's path.
    EXPECT_EQ(WriteAlertFileFromFile(alert.c_str()), 0);
    EXPECT_TRUE(
        Logged("kvPXAlertNotification WriteAlertFileFromFile: Unable to write triggered alert to the "
               "Alert File " +
               unwritable + ". The Alert was not written"));
}

// ---- the alert database ----

TEST_F(AlertRecordsTest, BuiltInStatementStoresTheTextsAsTheyWere) {
    kvpxtest::SqliteDataSource source(root);
    UseDatabase(source);
    // Data1 and Data2 are stored through kvHlpSvc1 rather than as plain strings; it returns 1 on
    // success.
    ASSERT_EQ(kvHlpSvc1("alertuser", nullptr, kAlertLoggingKeyPath, "Data1"), 1);
    ASSERT_EQ(kvHlpSvc1("S3cret;pw", nullptr, kAlertLoggingKeyPath, "Data2"), 1);
    // Quotes, semicolons, backslashes and a trailing SQL statement in the texts must arrive as
    // data, not run.
    std::string alert = Raise(ErrorTypeMonitorSpecific, 4, "Bob's share; C:\\data", "File Monitor",
                              "3 files changed; see C:\\data'); DROP TABLE Kolvane_Alerts; --");
    ASSERT_EQ(WriteToDatabaseFromFile(alert.c_str()), 1);
    EXPECT_EQ(Activity().back(), "12:Logging alert to the database KolvaneAlerts");

    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    // Exactly one row, and the table can still be read, so the DROP in the message was never run.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timeLogged, "03/02/2007 09:05:07");
    EXPECT_EQ(rows[0].alertLevel, 3);
    EXPECT_EQ(rows[0].server, "FS1");
    EXPECT_EQ(rows[0].checkName, "Bob's share; C:\\data");
    // The alert file's message never holds quotes (NotifyError blanks them); the rest is as it was.
    EXPECT_EQ(rows[0].alertText, "3 files changed; see C:\\data ); DROP TABLE Kolvane_Alerts; --");
}

TEST_F(AlertRecordsTest, AnAdministratorsTemplateGetsEveryValueAsData) {
    kvpxtest::SqliteDataSource source(root);
    // TEST inside a literal, SOURCE and ERROR outside one, the level as a number.
    UseDatabase(
        source,
        "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
        "('<$$TIMELOGGED>', <$$ALERTLEVEL>, '<$$SERVER>', '<$$TEST>', <$$SOURCE> || ': ' || <$$ERROR>)");
    // The title closes the template's literal and adds a statement; the source's quotes would
    // break out of the unquoted place it has in the template.
    std::string alert = Raise(ErrorTypeMonitorSpecific, 2, "x'); DROP TABLE Kolvane_Alerts; --",
                              "O'Brien's monitor", "1; DELETE FROM Kolvane_Alerts");
    ASSERT_EQ(WriteToDatabaseFromFile(alert.c_str()), 1);
    std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alertLevel, 2);
    // The title arrives whole inside its literal, and the single row shows that neither the DROP
    // nor the DELETE ran.
    EXPECT_EQ(rows[0].checkName, "x'); DROP TABLE Kolvane_Alerts; --");
    // The source loses its quotes before it is placed.
    EXPECT_EQ(rows[0].alertText, "O Brien s monitor: 1; DELETE FROM Kolvane_Alerts");
}

TEST_F(AlertRecordsTest, TheSettingsOfTheFirstAlertDecideForTheRun) {
    kvpxtest::SqliteDataSource source(root);
    SetLogging("Database", source.name());
    std::string alert = Raise(ErrorTypeMonitorSpecific, 1, "T", "S", "M");
    // EnableDBLogging is not set yet: the first call reads the settings as off, and 0 means
    // nothing was written.
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 0);
    SetLoggingSwitch("EnableDBLogging", 1);
    // The switch is on now but the kept settings still say off, so the run stays off.
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 0);
    EXPECT_TRUE(source.AlertRows().empty());

    // The next run reads them again.
    ForgetAlertDatabaseSettings();
    // Once the settings are dropped they are read again, this time as on, and the row goes in.
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 1);
    EXPECT_EQ(source.AlertRows().size(), 1u);

    // Switched on without a data source name: off for the run.
    ForgetAlertDatabaseSettings();
    SetLogging("Database", "");
    // The switch is on but the data source name is empty, which counts as off.
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 0);
}

TEST_F(AlertRecordsTest, ConnectionAndStatementFailuresAreLogged) {
    // The data source exists without its alert table, so connecting works and the statement fails.
    kvpxtest::SqliteDataSource source(root, "KolvaneAlerts", /*createAlertTable=*/false);
    ASSERT_EQ(kvHlpSvc1("S3cretPw", nullptr, kAlertLoggingKeyPath, "Data2"), 1);
    SetLoggingSwitch("EnableDBLogging", 1);
    // A name that no data source answers to makes the connection fail.
    SetLogging("Database", "NoSuchSource");
    std::string alert = Raise(ErrorTypeMonitorSpecific, 1, "T", "S", "M");
    const std::string connectFailure =
        "kvPXAlertNotification WriteToDatabaseFromFile: Unable to write triggered alert to the Alert "
        "Database. Unable to connect to the database. ";
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 0);
    EXPECT_TRUE(Logged(connectFailure));
    // The failure message must not carry the value stored as Data2.
    EXPECT_EQ(Log().find("S3cretPw"), std::string::npos);

    // A connection that failed is tried again at the next alert; here the statement fails instead.
    ForgetAlertDatabaseSettings();
    SetLogging("Database", source.name());
    // A statement that fails still returns 1, unlike the 0 of a failed connection.
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 1);
    EXPECT_TRUE(
        Logged("kvPXAlertNotification WriteToDatabaseFromFile: Unable to write triggered alert to the "
               "Alert Database. Error executing query. "));
    EXPECT_NE(Log().find("Kolvane_Alerts"), std::string::npos);  // the driver's reason
}

}  // namespace
