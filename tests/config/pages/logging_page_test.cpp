// The Logging page driven as a person would: what it shows and writes under CV\AlertLogging, the data
// sources of this computer (unixODBC) and of a remote server (its registry), the creation of a data source,
// its refusals, and a round trip in which the alert thread's own readers use what the page wrote.
#include "config/pages/logging_page.h"

#include "common/registry_check.h"
#include "platform/clock.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_records.h"
#include "service/core/scrambled_values.h"
#include "tests/config/pages/pages_test_support.h"
#include "tests/service/alerting/alert_test_support.h"
#include "tests/support/odbc_fixture.h"

namespace {

using namespace framework;
using namespace loggingids;
using pagetest::kRestartCaption;
using pagetest::kRestartQuestion;

// Builds page and sheet in Open rather than as members, so each test chooses the server and a test
// can rebuild them.
class LoggingPageTest : public pagetest::PageTest {
  protected:
    // An empty server means this computer; a name such as "FS2" makes the page list that server's
    // data sources from its registry. Each call replaces the previous page and sheet.
    void Open(const std::string& server = "") {
        page = std::make_unique<CMonitorLoggingPage>(SheetContext{server});
        sheet = std::make_unique<PropertySheet>("Sheet");
        sheet->AddPage(page.get());
        driver.Open(*sheet);
    }
    // Stores a complete AlertLogging key with database logging off and a Database name that no
    // data source has; user and password go through kvHlpSvc1 into Data1 and Data2.
    static void StoreSettings() {
        ASSERT_EQ(kvPXREG_CreateKey(kAlertLoggingKeyPath), 1);
        for (auto [name, value] : {std::pair{"EnablePerfLogging", 1u}, std::pair{"AutoDelTime", 48u},
                                   std::pair{"EnableAlertLogging", 1u}, std::pair{"EnableDBLogging", 0u}})
            kvPXREG_WriteDword(kAlertLoggingKeyPath, name, value);
        kvPXREG_WriteString(kAlertLoggingKeyPath, "PerfDataFile", "C:\\logs\\perf.csv");
        kvPXREG_WriteString(kAlertLoggingKeyPath, "AlertDataFile", "C:\\logs\\alerts.csv");
        kvPXREG_WriteString(kAlertLoggingKeyPath, "AlertString", "<$$TIMELOGGED>,<$$ERROR>");
        kvPXREG_WriteString(kAlertLoggingKeyPath, "SQL", "INSERT INTO t VALUES ('<$$ERROR>')");
        kvPXREG_WriteString(kAlertLoggingKeyPath, "Database", "Gone");
        ASSERT_EQ(kvHlpSvc1("dbuser", nullptr, kAlertLoggingKeyPath, "Data1"), 1);
        ASSERT_EQ(kvHlpSvc1("dbpass", nullptr, kAlertLoggingKeyPath, "Data2"), 1);
    }
    // Reads a value back through kvHlpSvc2 in its readable form, into a 260-byte buffer.
    static std::string Scrambled(const char* name) {
        char text[260] = "";
        EXPECT_EQ(kvHlpSvc2(nullptr, kAlertLoggingKeyPath, name, text, sizeof text), 1);
        return text;
    }
    // The data source list's entries, in the order the list holds them.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        ComboBox& list = page->GetCombo(kDataSource);
        for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetLBText(i));
        return names;
    }
    // An accepted Apply asks the restart question; the test answers No.
    void ApplyAnsweringNo() {
        driver.ExpectBox(kRestartQuestion, IDNO, kRestartCaption);
        driver.PressApply();
    }

    std::unique_ptr<CMonitorLoggingPage> page;
    std::unique_ptr<PropertySheet> sheet;
};

TEST_F(LoggingPageTest, ShowsTheStoredSettingsWithoutBecomingModifiedAndApplyWritesThemAll) {
    StoreSettings();
    kvpxtest::SqliteDataSource first(root, "Alerts1"), second(root, "Alerts2", false, "other.db");
    Open();
    // Filling the fields from the registry must not count as an edit.
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->IsDlgButtonChecked(kPerfLogging), 1);
    EXPECT_EQ(page->GetDlgItemText(kAutoDelHours), "48");
    EXPECT_EQ(page->GetDlgItemText(kPerfFile), "C:\\logs\\perf.csv");
    EXPECT_EQ(page->GetDlgItemText(kAlertString), "<$$TIMELOGGED>,<$$ERROR>");
    EXPECT_EQ(page->GetDlgItemText(kUser), "dbuser");
    EXPECT_EQ(page->GetEdit(kPasswordField).style() & kPassword, kPassword);  // shown masked
    // File fields take up to 259 characters and the hours field 8.
    EXPECT_EQ(page->GetEdit(kPerfFile).GetLimitText(), 259);
    EXPECT_EQ(page->GetEdit(kAutoDelHours).GetLimitText(), 8);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Alerts1", "Alerts2"}));
    // "Gone" is no data source any more: the first one is shown, and stored by the next apply.
    EXPECT_EQ(page->GetDlgItemText(kDataSource), "Alerts1");
    // The database box is off: its fields are disabled, the file fields enabled.
    for (int id : {kSql, kDataSource, kNewDataSource, kUser, kPasswordField})
        EXPECT_FALSE(page->Item(id).IsWindowEnabled()) << id;
    // The file fields are enabled because the stored settings switch performance and alert logging
    // on.
    for (int id : {kPerfFile, kPerfBrowse, kAutoDelHours, kAlertString, kAlertFile, kAlertBrowse})
        EXPECT_TRUE(page->Item(id).IsWindowEnabled()) << id;

    driver.Click(kDbLogging);
    EXPECT_TRUE(page->Item(kNewDataSource).IsWindowEnabled());
    driver.Choose(kDataSource, "Alerts2");
    driver.Replace(kPasswordField, "n3w-db-pass");
    driver.Replace(kUser, "alice");
    ApplyAnsweringNo();
    // Values lists the key's values in the order they were created, here the order StoreSettings
    // used. Data1 and Data2 appear only as sizes: 20 bytes for "alice" (5 characters) and 44 for
    // "n3w-db-pass" (11), four times the text length in both.
    EXPECT_EQ(Values(kAlertLoggingKeyPath),
              (std::vector<std::string>{
                  "EnablePerfLogging=1", "AutoDelTime=48", "EnableAlertLogging=1", "EnableDBLogging=1",
                  "PerfDataFile=\"C:\\logs\\perf.csv\"", "AlertDataFile=\"C:\\logs\\alerts.csv\"",
                  "AlertString=\"<$$TIMELOGGED>,<$$ERROR>\"", "SQL=\"INSERT INTO t VALUES ('<$$ERROR>')\"",
                  "Database=\"Alerts2\"", "Data1=<20 bytes>", "Data2=<44 bytes>"}));
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
    EXPECT_EQ(Scrambled("Data1"), "alice");
    EXPECT_EQ(Scrambled("Data2"), "n3w-db-pass");
    // The new password appears neither in Data2's raw bytes nor in the log.
    EXPECT_EQ(RawValue(kAlertLoggingKeyPath, "Data2").find("n3w"), std::string::npos);
    EXPECT_EQ(kvpxtest::ReadFile(root / "logs/KVNPX.LOG").find("n3w-db-pass"), std::string::npos);
}

// Apply creates the key with every value, including an empty user and password as 0-byte Data1 and
// Data2.
TEST_F(LoggingPageTest, FromNoKeyAtAllThePageIsEmptyAndItsApplyCreatesTheKey) {
    Open();
    EXPECT_EQ(page->IsDlgButtonChecked(kPerfLogging), 0);
    EXPECT_EQ(page->GetDlgItemText(kAutoDelHours), "");
    EXPECT_FALSE(page->Item(kPerfFile).IsWindowEnabled());
    driver.Click(kAlertLogging);
    driver.Type(kAlertString, "<$$ERROR>");
    driver.Type(kAlertFile, "/tmp/alerts.csv");
    ApplyAnsweringNo();
    // Here the page created the key, so the order is the page's own write order, which differs
    // from the first test's.
    EXPECT_EQ(Values(kAlertLoggingKeyPath),
              (std::vector<std::string>{"EnablePerfLogging=0", "AutoDelTime=0", "PerfDataFile=\"\"",
                                        "EnableAlertLogging=1", "AlertDataFile=\"/tmp/alerts.csv\"",
                                        "AlertString=\"<$$ERROR>\"", "EnableDBLogging=0", "Data1=<0 bytes>",
                                        "Data2=<0 bytes>", "SQL=\"\"", "Database=\"\""}));
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
}

// Each case starts with no AlertLogging key, switches a section on and applies. Only sections that
// are switched on are checked, and the first refusal is the one reported.
TEST_F(LoggingPageTest, LeavingThePageChecksOnlyWhatIsSwitchedOnInOrder) {
    kvpxtest::SqliteDataSource source(root, "Alerts1");
    struct Case {
        // Switches a section on and fills its fields.
        std::function<void()> act;
        std::string message;  // empty: accepted
        // The control that must receive the focus, with its whole text selected, after a refusal.
        int focus;
    } cases[] = {
        {[&] { driver.Click(kPerfLogging); }, "You must enter a valid File name", kPerfFile},
        {[&] {
             driver.Click(kPerfLogging);
             driver.Type(kPerfFile, "perf.csv");
             // 0 hours is below the range of 1 to 200.
             driver.Type(kAutoDelHours, "0");
         },
         "The number of hours specified cannot be less than 1 or exceed 200 ...", kAutoDelHours},
        {[&] {
             driver.Click(kPerfLogging);
             driver.Type(kPerfFile, "perf.csv");
             // 201 hours is one above the range.
             driver.Type(kAutoDelHours, "201");
         },
         "The number of hours specified cannot be less than 1 or exceed 200 ...", kAutoDelHours},
        {[&] {
             driver.Click(kPerfLogging);
             driver.Type(kPerfFile, "perf.csv");
             // Both ends of the range, 200 here and 1 below, are accepted.
             driver.Type(kAutoDelHours, "200");
         },
         "", 0},
        {[&] {
             driver.Click(kPerfLogging);
             driver.Type(kPerfFile, "perf.csv");
             driver.Type(kAutoDelHours, "1");
         },
         "", 0},
        {[&] { driver.Click(kAlertLogging); }, "You must enter a valid File String", kAlertString},
        {[&] {
             driver.Click(kAlertLogging);
             driver.Type(kAlertString, "x");
             // A file name made only of spaces is refused like an empty one.
             driver.Type(kAlertFile, "  ");
         },
         "You must enter a valid File name", kAlertFile},
        // The SQL string is checked before the data source.
        {[&] { driver.Click(kDbLogging); }, "You must enter a valid SQL Insert String", kSql},
        {[&] {
             driver.Click(kDbLogging);
             driver.Type(kSql, "INSERT");
             // 129 characters, one more than the limit of 128; Alerts1 exists, so the data source
             // is no cause of refusal.
             driver.Type(kPasswordField, std::string(129, 'p'));
         },
         "The Password cannot be longer than 128 characters ...", kPasswordField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        kvPXREG_DeleteKeyTree(kCurrentVersionKey, "AlertLogging", 0);
        Open();
        c.act();
        if (c.message.empty()) {
            ApplyAnsweringNo();
            EXPECT_FALSE(page->IsModified());
        } else {
            driver.ExpectBox(c.message, IDOK);
            driver.PressApply();
            EXPECT_TRUE(page->IsModified());
            EXPECT_EQ(page->GetFocusId(), c.focus);
            // The offending field's whole text is selected, ready to be typed over.
            EXPECT_EQ(page->GetEdit(c.focus).SelectedText(), page->GetDlgItemText(c.focus));
        }
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // The sheet is reset first because it holds a raw pointer to the page.
        sheet.reset();
        page.reset();
    }
    // With performance logging off the hours are stored as they stand.
    ASSERT_EQ(kvPXREG_CreateKey(kAlertLoggingKeyPath), 1);
    // Hours stored as 500, outside 1 to 200: the click switches performance logging off, which
    // disables the hours field and skips its check, so Apply writes 500 back unchanged.
    kvPXREG_WriteDword(kAlertLoggingKeyPath, "EnablePerfLogging", 1);
    kvPXREG_WriteDword(kAlertLoggingKeyPath, "AutoDelTime", 500);
    Open();
    driver.Click(kPerfLogging);
    EXPECT_FALSE(page->Item(kAutoDelHours).IsWindowEnabled());
    ApplyAnsweringNo();
    DWORD hours = 0;
    kvPXREG_ReadDword(kAlertLoggingKeyPath, "AutoDelTime", &hours, nullptr);
    EXPECT_EQ(hours, 500u);
}

// No data source exists, so the list is empty; with the SQL given, the data source check refuses
// and the focus goes to the list.
TEST_F(LoggingPageTest, ADataSourceWithoutAnyListedIsRefused) {
    Open();
    driver.Click(kDbLogging);
    driver.Type(kSql, "INSERT INTO t VALUES (1)");
    driver.ExpectBox("You must enter a valid Data Source");
    driver.PressApply();
    EXPECT_EQ(page->GetFocusId(), kDataSource);
}

TEST_F(LoggingPageTest, TheFileButtonsPutTheChosenFileIntoTheirField) {
    Open();
    driver.Click(kAlertLogging);
    // The dialog is answered with this path; the second time nullopt cancels it and the field
    // keeps its text.
    driver.boxes().ExpectFileDialog("/data/alerts.csv");
    driver.Click(kAlertBrowse);
    EXPECT_EQ(page->GetDlgItemText(kAlertFile), "/data/alerts.csv");
    ASSERT_EQ(driver.boxes().FileDialogs().size(), 1u);
    EXPECT_EQ(driver.boxes().FileDialogs()[0].title, "Select a file");
    // Filter pairs are separated by '|' and the string ends with "||".
    EXPECT_EQ(driver.boxes().FileDialogs()[0].filter, "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||");
    driver.boxes().ExpectFileDialog(std::nullopt);
    driver.Click(kAlertBrowse);
    EXPECT_EQ(page->GetDlgItemText(kAlertFile), "/data/alerts.csv");
}

// Two answers are queued for the two presses of New: the first creates a source, the second
// cancels.
TEST_F(LoggingPageTest, ANewDataSourceIsWrittenForTheUserAndListed) {
    kvpxtest::SqliteDataSource existing(root, "Existing");
    Open();
    driver.Click(kDbLogging);
    driver.AnswerModal("Create New Data Source", [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kDsnDriver), "SQLite3");
        EXPECT_EQ(d.GetEdit(kDsnName).GetLimitText(), 32);
        // ';' is refused in a name; "existing" differs from "Existing" only in case and is still
        // refused as a duplicate.
        driver.Type(kDsnName, "Bad;Name");
        driver.ExpectBox("may not contain any of the characters");
        driver.PressOK();
        driver.Replace(kDsnName, "existing");
        driver.ExpectBox("The data source could not be created: a data source of this name already exists");
        driver.PressOK();
        driver.Replace(kDsnName, "AlertDb");
        driver.Type(kDsnDatabase, (root / "new.db") + "\n[Evil]");
        driver.PressOK();
        EXPECT_FALSE(driver.IsOpen(d));
    });
    driver.AnswerModal("Create New Data Source", [&](Dialog&) { driver.PressCancel(); });
    driver.Click(kNewDataSource);
    EXPECT_TRUE(page->IsModified());
    const std::string ini = kvpxtest::ReadFile(existing.odbcIniPath());
    EXPECT_NE(ini.find("[AlertDb]"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\n[Evil]"), std::string::npos) << ini;
    const std::vector<std::string> listed = Listed();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "AlertDb"), listed.end());
    // After creation the list's selection is at index 0.
    EXPECT_EQ(page->GetCombo(kDataSource).GetCurSel(), 0);
    // Cancelled: nothing changes.
    driver.Choose(kDataSource, "Existing");
    driver.Click(kNewDataSource);
    EXPECT_EQ(page->GetDlgItemText(kDataSource), "Existing");
}

// A remote server's sources come from its registry, not from this computer's unixODBC, so
// LocalOnly is absent. The 33-character name is not listed, and neither is AfterTheLongOne,
// written after it.
TEST_F(LoggingPageTest, ARemoteServerListsItsOwnDataSourcesAndCannotCreateOne) {
    kvpxtest::SqliteDataSource local(root, "LocalOnly");
    ConnectRemoteServer();
    ASSERT_EQ(kvPXREG_CreateKey(kOdbcDataSourcesKey), 1);
    kvPXREG_WriteString(kOdbcDataSourcesKey, "RemoteAlerts", "SQL Server");
    kvPXREG_WriteString(kOdbcDataSourcesKey, "Payroll", "SQL Server");
    kvPXREG_WriteString(kOdbcDataSourcesKey, std::string(33, 'n').c_str(), "too long a name");
    kvPXREG_WriteString(kOdbcDataSourcesKey, "AfterTheLongOne", "SQL Server");
    ASSERT_EQ(kvPXREG_CreateKey(kAlertLoggingKeyPath), 1);
    kvPXREG_WriteString(kAlertLoggingKeyPath, "Database", "Payroll");
    kvPXREG_WriteDword(kAlertLoggingKeyPath, "EnableDBLogging", 1);
    Open("FS2");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"RemoteAlerts", "Payroll"}));
    EXPECT_EQ(page->GetDlgItemText(kDataSource), "Payroll");
    EXPECT_TRUE(page->Item(kDataSource).IsWindowEnabled());
    // A data source cannot be created on a remote server.
    EXPECT_FALSE(page->Item(kNewDataSource).IsWindowEnabled());
}

TEST_F(LoggingPageTest, ShowingThePageAgainRefillsTheListAndKeepsTheChoice) {
    kvpxtest::SqliteDataSource a(root, "Alpha"), b(root, "Beta", false, "b.db");
    Open();
    driver.Click(kDbLogging);
    driver.Choose(kDataSource, "Beta");
    kvpxtest::SqliteDataSource c(root, "Gamma", false, "c.db");
    // Showing the page again rereads the sources: Gamma, created after Open, appears, and the
    // chosen Beta stays selected.
    page->OnSetActive();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(page->GetDlgItemText(kDataSource), "Beta");
}

// ---- the alert thread reads what the page wrote ----

class LoggingRoundTripTest : public alerttest::AlertStoreTest {
  protected:
    // Declared before the driver, so it is constructed first and destroyed last.
    framework::test::ScopedGTestFailures failures_;
    framework::headless::Driver driver;
};

TEST_F(LoggingRoundTripTest, TheAlertThreadsReadersUseTheFileAndTheDatabaseThePageConfigured) {
    platform::ScopedFakeClock clock;
    // The fixed local time becomes <$$TIMELOGGED> in the database row.
    clock->SetLocal(2026, 3, 1, 9, 5, 7);
    // The computer name becomes <$$SERVER>.
    ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
    kvpxtest::SqliteDataSource source(root, "KolvaneAlerts");
    const std::string dataFile = root / "alerts.csv";
    {
        CMonitorLoggingPage page(SheetContext{});
        PropertySheet sheet("Sheet");
        sheet.AddPage(&page);
        driver.Open(sheet);
        driver.Click(kAlertLogging);
        driver.Type(kAlertString, "<$$SERVER>|<$$TEST>|<$$ERROR>");
        driver.Type(kAlertFile, dataFile);
        driver.Click(kDbLogging);
        driver.Type(
            kSql,
            "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
            "('<$$TIMELOGGED>', 3, '<$$SERVER>', '<$$TEST>', '<$$ERROR>')");
        driver.Choose(kDataSource, "KolvaneAlerts");
        driver.Type(kUser, "ignored-by-sqlite");
        driver.ExpectBox(pagetest::kRestartQuestion, IDNO, pagetest::kRestartCaption);
        // OK applies the page like Apply does, so the restart question is answered here too.
        driver.PressOK();
    }
    ForgetAlertDatabaseSettings();
    char message[] = "Queue stalled; 3 jobs waiting";
    // The alert is stored under the number kept in StoredMsgNo, which the next lines read to find
    // its file.
    ASSERT_EQ(NotifyError(ErrorTypeMonitorSpecific, 4, 0, "Printer HP1", "Printer Monitor", message, nullptr,
                          nullptr, nullptr, 0),
              1);
    DWORD number = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "StoredMsgNo", &number, nullptr);
    const std::string alert = AlertFilePath(int(number));
    EXPECT_EQ(WriteAlertFileFromFile(alert.c_str()), 1);
    // The alert string's fields joined by '|': server, check name for <$$TEST>, message for
    // <$$ERROR>, ending in CRLF.
    EXPECT_EQ(kvpxtest::ReadFile(dataFile), "FS1|Printer HP1|Queue stalled; 3 jobs waiting\r\n");
    EXPECT_EQ(WriteToDatabaseFromFile(alert.c_str()), 1);
    const std::vector<kvpxtest::AlertRow> rows = source.AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].server, "FS1");
    EXPECT_EQ(rows[0].checkName, "Printer HP1");
    EXPECT_EQ(rows[0].alertText, "Queue stalled; 3 jobs waiting");
    // The fake clock's time in the row, day before month.
    EXPECT_EQ(rows[0].timeLogged, "01/03/2026 09:05:07");
}

}  // namespace
