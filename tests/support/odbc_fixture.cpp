/*
 * Sets up a SQLite database as an ODBC data source for the tests. The constructor finds the SQLite
 * ODBC driver and writes the driver and source files below the test root. It then points the ODBC
 * driver manager at them through the environment and can create the Kolvane_Alerts table. The
 * helpers bypass ODBC and open the database file directly through the SQLite C library to run
 * statements and read rows back. Each call opens its own connection and closes it when it returns,
 * and the busy timeout lets such a connection wait for one that the code under test holds.
 */
#include "tests/support/odbc_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kvpxtest {

namespace {

constexpr const char* kDriverName = "SQLite3";
// How long SQLite waits for another connection's write to finish (milliseconds).
constexpr int kBusyTimeoutMs = 30000;

// sqlite3_open_v2 can return a handle even when it fails, so the handle is closed before the
// exception is thrown; only a null handle means that no memory could be had.
std::unique_ptr<sqlite3, int (*)(sqlite3*)> Open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    // Without the timeout, a test reading while the service writes would get SQLITE_BUSY at once
    // instead of waiting up to 30 s.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return {db, sqlite3_close};
}

}  // namespace

std::string SqliteDataSource::DriverPath() {
    std::vector<std::string> candidates;
#ifdef KVPX_SQLITE3_ODBC_DRIVER
    // A path fixed at build time is tried first, then the usual Debian locations; the first
    // readable file wins, and an empty result means no driver was found.
    candidates.emplace_back(KVPX_SQLITE3_ODBC_DRIVER);
#endif
    candidates.emplace_back("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    candidates.emplace_back("/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so");
    candidates.emplace_back("/usr/lib/odbc/libsqlite3odbc.so");
    for (const std::string& c : candidates)
        if (!c.empty() && access(c.c_str(), R_OK) == 0) return c;
    return {};
}

SqliteDataSource::SqliteDataSource(const TempHostRoot& root, std::string name, bool createAlertTable,
                                   std::string databaseFile)
    : name_(std::move(name)), databasePath_(root / databaseFile), configDirectory_(root / "odbc") {
    const std::string driver = DriverPath();
    if (driver.empty())
        throw std::runtime_error(
            "the SQLite3 ODBC driver (libsqliteodbc) is not installed: run scripts/setup");
    std::filesystem::create_directories(configDirectory_);

    const std::string driversFile = configDirectory_ + "/odbcinst.ini";
    // The driver file is written only when it is missing, so a second data source in the same root
    // reuses it.
    if (!std::filesystem::exists(driversFile) &&
        !WriteFile(driversFile, std::string("[") + kDriverName +
                                    "]\nDescription=SQLite3 ODBC Driver\nDriver=" + driver +
                                    "\nSetup=" + driver + "\n"))
        throw std::runtime_error("cannot write " + driversFile);

    const std::string sourcesFile = odbcIniPath();
    std::string sources = ReadFile(sourcesFile);
    // Sections are appended to what the file already holds, so several data sources can share one
    // root; the same Timeout value is given to the ODBC driver so both sides wait equally long.
    sources += "\n[" + name_ + "]\nDescription=Test alert database\nDriver=" + kDriverName +
               "\nDatabase=" + databasePath_ + "\nTimeout=" + std::to_string(kBusyTimeoutMs) + "\n";
    if (!WriteFile(sourcesFile, sources)) throw std::runtime_error("cannot write " + sourcesFile);

    // The driver manager reads system data sources from ODBCSYSINI/odbc.ini and user ones from ODBCINI:
    // both name the same file, so the data source is found either way.
    setenv("ODBCSYSINI", configDirectory_.c_str(), 1);
    setenv("ODBCINI", sourcesFile.c_str(), 1);

    // The table is created last, after the environment is set, so a failure here throws with the
    // data source already registered.
    if (createAlertTable) CreateAlertTable();
}

std::string SqliteDataSource::connectionString() const {
    // Names the driver file directly instead of the data source, for code that connects without a
    // DSN.
    return "DRIVER=" + DriverPath() + ";DATABASE=" + databasePath_ +
           ";Timeout=" + std::to_string(kBusyTimeoutMs);
}

std::string SqliteDataSource::Exec(const std::string& sql) const {
    auto db = Open(databasePath_);
    char* message = nullptr;
    // An empty string means success, and any other text is SQLite's error message; "failed" covers
    // an error that came without a message.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message ? message : "failed";
    sqlite3_free(message);
    return text;
}

std::vector<std::vector<std::optional<std::string>>> SqliteDataSource::Query(const std::string& sql) const {
    auto db = Open(databasePath_);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot prepare " + sql + ": " + sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    std::vector<std::vector<std::optional<std::string>>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        // SQL NULL becomes nullopt, so callers can tell it from an empty string; column_bytes
        // gives the length, so text with embedded zero bytes is copied whole.
        for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
            if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
            row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt.get(), i))));
        }
        rows.push_back(std::move(row));
    }
    // Any step result other than SQLITE_DONE, such as a busy timeout, throws rather than returning
    // rows that may be incomplete.
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot read " + sql + ": " + sqlite3_errmsg(db.get()));
    return rows;
}

void SqliteDataSource::CreateAlertTable() const {
    std::string error = Exec(
        "CREATE TABLE IF NOT EXISTS Kolvane_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, "
        "Server VARCHAR(64), CheckName VARCHAR(255), AlertText TEXT)");
    if (!error.empty()) throw std::runtime_error("cannot create Kolvane_Alerts: " + error);
}

std::vector<AlertRow> SqliteDataSource::AlertRows() const {
    std::vector<AlertRow> rows;
    for (auto& r : Query("SELECT TimeLogged, AlertLevel, Server, CheckName, AlertText FROM Kolvane_Alerts "
                         "ORDER BY rowid")) {
        AlertRow row;
        row.timeLogged = r[0].value_or("");
        // A NULL alert level reads as 0; a non-numeric text makes std::stoll throw.
        row.alertLevel = r[1] ? std::stoll(*r[1]) : 0;
        row.server = r[2].value_or("");
        row.checkName = r[3].value_or("");
        row.alertText = r[4].value_or("");
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kvpxtest
