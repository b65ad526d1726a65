// An SQLite data source reached through unixODBC, for tests of everything that writes to a database.
//
// The SQLite3 ODBC driver and the data source are registered in files below the test's host root, and
// ODBCSYSINI and ODBCINI point this process (and the processes it starts) at them, so no file of the
// machine changes. The variables stay set for the rest of the process; each test is a process of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace kvpxtest {

// One row of Kolvane_Alerts as the database holds it.
struct AlertRow {
    std::string timeLogged;
    long long alertLevel = 0;
    std::string server;
    std::string checkName;
    std::string alertText;
};

class SqliteDataSource {
  public:
    // Registers the data source `name` for the database file `databaseFile` below the root (created by
    // SQLite when first opened) and, when asked, creates the table Kolvane_Alerts (TimeLogged, AlertLevel,
    // Server, CheckName, AlertText). A second data source of the same root is added beside the first.
    explicit SqliteDataSource(const TempHostRoot& root, std::string name = "KolvaneAlerts",
                              bool createAlertTable = true, std::string databaseFile = "alerts.db");

    const std::string& name() const { return name_; }
    const std::string& databasePath() const { return databasePath_; }
    // The directory of odbcinst.ini and odbc.ini (ODBCSYSINI) and the data source file (ODBCINI), for
    // processes started with an environment of their own.
    const std::string& configDirectory() const { return configDirectory_; }
    std::string odbcIniPath() const { return configDirectory_ + "/odbc.ini"; }
    // A connection string reaching the same database without the data source: DRIVER=...;DATABASE=...
    std::string connectionString() const;
    // The SQLite3 ODBC driver library of this machine.
    static std::string DriverPath();

    // Straight through SQLite, past ODBC: runs statements (empty on success, else SQLite's message) and
    // reads rows back, every value as text (NULL as nullopt).
    std::string Exec(const std::string& sql) const;
    std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql) const;
    void CreateAlertTable() const;
    std::vector<AlertRow> AlertRows() const;  // in the order they were inserted

  private:
    std::string name_;
    std::string databasePath_;
    std::string configDirectory_;
};

}  // namespace kvpxtest
