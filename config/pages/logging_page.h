// The Logging page: the performance data log, the alert data file and the alert database, all under
// CV\AlertLogging. The database user and password are kept scrambled (Data1, Data2: kvHlpSvc1 and
// kvHlpSvc2); the password field is masked.
//
// The data sources offered are the ODBC data sources of the computer configured: on this computer the
// ones the ODBC driver manager knows (platform/odbc_installer.h); on a remote server the value names of
// its registry key SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources, the only part of it reached from here. A new
// data source can be created on this computer only ("..." beside the list, CreateDataSource below).
#pragma once

#include <string>

#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace loggingids {
constexpr int kPerfLogging = 1301;  // EnablePerfLogging
constexpr int kPerfFile = 1302;     // PerfDataFile
constexpr int kPerfBrowse = 1303;
constexpr int kAutoDelHours = 1304;  // AutoDelTime
constexpr int kAlertLogging = 1305;  // EnableAlertLogging
constexpr int kAlertString = 1306;   // AlertString
constexpr int kAlertFile = 1307;     // AlertDataFile
constexpr int kAlertBrowse = 1308;
constexpr int kDbLogging = 1309;   // EnableDBLogging
constexpr int kSql = 1310;         // SQL
constexpr int kDataSource = 1311;  // Database
constexpr int kNewDataSource = 1312;
constexpr int kUser = 1313;           // Data1
constexpr int kPasswordField = 1314;  // Data2

// The data source dialog.
constexpr int kDsnName = 1701;
constexpr int kDsnDriver = 1702;
constexpr int kDsnDatabase = 1703;
}  // namespace loggingids

inline constexpr int kLoggingTemplateId = 174;
inline constexpr int kNewDataSourceTemplateId = 175;

// The registry key of a server's system data sources.
inline constexpr const char* kOdbcDataSourcesKey = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";

class CMonitorLoggingPage : public CMonitorPage {
  public:
    explicit CMonitorLoggingPage(const SheetContext& context);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    void OnOK() override;

    // Refills the data source list.
    void ListDataSources();
    void OnNewDataSource();

  private:
    bool WriteSettings();
    void OnPerfLogging();
    void OnAlertLogging();
    void OnDbLogging();
    void ApplyPerfRule();
    void ApplyAlertRule();
    void ApplyDbRule();
    void OnBrowse(int field);
    // Selects the entry of exactly this name; false when it is not listed.
    bool SelectDataSource(const std::string& name);

    SheetContext context_;
};

// Stands in for the ODBC installer's dialog that creates a data source (SQLCreateDataSource with no
// name): asks for a name, one of the installed drivers and the driver's database, and writes a user data
// source of this computer. TRUE (1) when one was created, 0 when the dialog was cancelled.
int CreateDataSource(framework::Dialog* owner);

class CNewDataSourceDlg : public framework::Dialog {
  public:
    CNewDataSourceDlg();
    bool OnInitDialog() override;
    void OnOK() override;
};
