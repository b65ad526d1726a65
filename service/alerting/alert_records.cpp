#include "service/alerting/alert_records.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXDB/kvPXDB.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "service/alerting/alert_details.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/placeholders.h"
#include "service/core/activity.h"
#include "service/core/scrambled_values.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";
namespace al = schema::alerting;
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr const char* kNoMemory = "Insufficient memory available to write Alert File";

std::string ReadSetting(const char* name, unsigned size) {
    std::vector<char> buffer(size, '\0');
    if (kvPXREG_ReadString(kAlertLoggingKeyPath, name, buffer.data(), size, nullptr) != 0) return "";
    return buffer.data();
}

bool ReadSwitch(const char* name) {
    BOOL value = 0;
    if (kvPXREG_ReadBool(kAlertLoggingKeyPath, name, &value, nullptr) != 0) return false;
    return value != 0;
}

int ErrorTypeOf(const char* alertFilePath) {
    return platform::IniGetInt(kSection, alertfile::ErrorType.name, 0, alertFilePath);
}

// Fills the details, false (logged by the caller's text) when memory ran out.
bool FillDetails(const char* alertFilePath, AlertDetails& details) {
    try {
        FillAlertDetailsFromFile(alertFilePath, details);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The database settings of the run.
struct DatabaseSettings {
    std::mutex lock;
    bool read = false;
    bool enabled = false;
    std::string dataSource;
    std::string statementTemplate;
    std::string user;
    std::string password;
    // The connection kept from one alert to the next; 0 when there is none.
    KVDBHANDLE connection = 0;
    KVDBSTATEMENT statement = 0;
    // Whether the connection's database holds the table of row keys (kRowKeysTable): unknown until
    // looked at once per connection.
    enum class Keys { kUnknown, kThere, kNone } keys = Keys::kUnknown;
    bool noKeysLogged = false;
    bool purged = false;  // the keys of long ago were removed once this run
    // Rows committed with their keys whose alert files may have their marks now: (alert file, key).
    std::vector<std::pair<std::string, std::string>> committed;
};

DatabaseSettings& Database() {
    static auto* settings = new DatabaseSettings;  // lives until the process ends
    return *settings;
}

void WipeString(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The caller holds the settings' lock.
void DropConnection(DatabaseSettings& settings) {
    if (settings.connection != 0) kvPXDB_Disconnect(settings.connection, 0, 0, 0);
    settings.connection = 0;
    settings.statement = 0;
    settings.keys = DatabaseSettings::Keys::kUnknown;
}

// The caller holds the settings' lock.
void ReadDatabaseSettings(DatabaseSettings& settings) {
    if (settings.read) return;
    settings.read = true;
    settings.enabled = ReadSwitch(al::EnableDBLogging);
    settings.dataSource = ReadSetting(al::Database, kDatabaseNameSize);
    settings.statementTemplate = ReadSetting(al::SQL, kStatementTemplateSize);
    // Without the key there is nothing to unscramble (and reading would only log that the key is missing).
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kAlertLoggingKeyPath, KEY_READ, &key) != 0) {
        settings.enabled = false;
        return;
    }
    kvPXREG_CloseKey(key);
    char credential[kDatabaseCredentialSize] = "";
    kvHlpSvc2(nullptr, kAlertLoggingKeyPath, al::Data1, credential, sizeof credential);
    settings.user = credential;
    std::memset(credential, 0, sizeof credential);
    kvHlpSvc2(nullptr, kAlertLoggingKeyPath, al::Data2, credential, sizeof credential);
    settings.password = credential;
    std::memset(credential, 0, sizeof credential);
    if (settings.dataSource.empty()) settings.enabled = false;
}

// One placeholder's value as the templates would insert it (CR and LF dropped).
std::string PlaceholderValue(int errorType, const char* placeholder, const AlertDetails& details) {
    std::string value;
    SubstituteParamsForString_Dynamic(errorType, placeholder, value, details, ValueEscaping::kNone);
    return value;
}

void BlankOut(std::string& text) {
    BlankOutQuotes(text.data());
}

// The built-in row, inserted only when the same row is not there yet: used for an alert whose row was
// handed to the database before (a kill may have come between the commit and its mark).
constexpr const char* kBuiltInAlertStatementIfMissing =
    "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) SELECT ?, ?, ?, ?, ? "
    "WHERE NOT EXISTS (SELECT 1 FROM Kolvane_Alerts WHERE TimeLogged = ? AND AlertLevel = ? AND Server = ? "
    "AND CheckName = ? AND AlertText = ?)";

// Runs the alert's statement; on failure the error text is given out.
int ExecuteAlertStatement(KVDBHANDLE connection, KVDBSTATEMENT statement,
                          const std::string& statementTemplate, int errorType, const AlertDetails& details,
                          bool onlyIfMissing, char** errorText) {
    if (statementTemplate.empty()) {
        std::vector<kvPXDB_Parameter> values;
        values.emplace_back(PlaceholderValue(errorType, "<$$TIMELOGGED>", details));
        values.emplace_back(static_cast<long long>(details.levelNumber));
        values.emplace_back(PlaceholderValue(errorType, "<$$SERVER>", details));
        values.emplace_back(PlaceholderValue(errorType, "<$$TEST>", details));
        values.emplace_back(PlaceholderValue(errorType, "<$$ERROR>", details));
        if (onlyIfMissing) {
            std::vector<kvPXDB_Parameter> twice = values;
            twice.insert(twice.end(), values.begin(), values.end());
            return kvPXDB_ExecuteParams(connection, kBuiltInAlertStatementIfMissing, twice,
                                        kAlertStatementTimeoutSeconds, errorText);
        }
        return kvPXDB_ExecuteParams(connection, kBuiltInAlertStatement, values, kAlertStatementTimeoutSeconds,
                                    errorText);
    }
    std::string text;
    SubstituteParamsForString_Dynamic(errorType, statementTemplate.c_str(), text, details,
                                      ValueEscaping::kSqlData);
    int rows = 0, columns = 0;
    return kvPXDB_Execute(connection, text.c_str(), 1, 1, &rows, &columns, statement, errorText,
                          kAlertStatementTimeoutSeconds);
}

// Every row goes to the database in one transaction with a key of its own, in a table of this system:
// an alert taken up again after a kill (the commit may have come just before it, the mark of the channel
// not) finds its key and adds no second row, whatever its statement does. A key goes once the alert
// file records the row, in a later transaction (no commit of its own); keys older than a week go too.
constexpr const char* kRowKeysTable = "Kolvane_AlertMarks";
constexpr const char* kCountRowKey = "SELECT COUNT(*) FROM Kolvane_AlertMarks WHERE AlertKey = ?";
constexpr const char* kCreateRowKeys =
    "CREATE TABLE Kolvane_AlertMarks (AlertKey VARCHAR(40) NOT NULL PRIMARY KEY, Made BIGINT NOT NULL)";
constexpr const char* kInsertRowKey = "INSERT INTO Kolvane_AlertMarks (AlertKey, Made) VALUES (?, ?)";
constexpr const char* kDeleteRowKey = "DELETE FROM Kolvane_AlertMarks WHERE AlertKey = ?";
constexpr const char* kPurgeRowKeys = "DELETE FROM Kolvane_AlertMarks WHERE Made < ?";
constexpr int64_t kRowKeyLifeSeconds = 7 * 24 * 3600;
constexpr size_t kMostCommittedKept = 64;

// A key no other alert has: 32 hexadecimal digits.
std::string NewRowKey() {
    std::string key;
    if (platform::RandomHex(16, key, false)) return key;
    // No random source: the time and the process make it unique enough for one database.
    unsigned char bytes[16] = {};
    const uint64_t now = static_cast<uint64_t>(platform::NowUtcMillis());
    const uint64_t up = platform::UptimeMillis() ^ (static_cast<uint64_t>(::getpid()) << 40);
    std::memcpy(bytes, &now, sizeof now);
    std::memcpy(bytes + 8, &up, sizeof up);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

// Whether the connection's database has the key table, made when missing (looked at once per
// connection). kUnknown when neither the look nor the making worked: the database may be down, or may
// refuse the table; a trial of the alert's statement that is rolled back tells (NoRowKeys). The caller
// holds the settings' lock and has a connection.
DatabaseSettings::Keys RowKeys(DatabaseSettings& settings) {
    using Keys = DatabaseSettings::Keys;
    if (settings.keys != Keys::kUnknown) return settings.keys;
    long long count = 0;
    char* errorText = nullptr;
    if (kvPXDB_QueryInteger(settings.connection, kCountRowKey, {std::string()}, kAlertStatementTimeoutSeconds,
                            &count, &errorText) == KVPXDB_OK) {
        settings.keys = Keys::kThere;
        return settings.keys;
    }
    kvPXDB_FreeErrorText(errorText);
    errorText = nullptr;
    int rows = 0, columns = 0;
    if (kvPXDB_Execute(settings.connection, kCreateRowKeys, 1, 1, &rows, &columns, settings.statement,
                       &errorText, kAlertStatementTimeoutSeconds) == KVPXDB_OK)
        settings.keys = Keys::kThere;
    kvPXDB_FreeErrorText(errorText);
    return settings.keys;
}

// The alert's statement ran (and was rolled back) while the key table could not be had: the database
// refuses the table.
void NoRowKeys(DatabaseSettings& settings) {
    settings.keys = DatabaseSettings::Keys::kNone;
    if (settings.noKeysLogged) return;
    settings.noKeysLogged = true;
    kvPXLog_Write(
        KVPXLOG_WARNING, 0, 0, kModule, "WriteToDatabaseFromFile", "sss", "The table ", kRowKeysTable,
        " cannot be read or made in the Alert Database, so an alert taken up again after a kill of the "
        "service may write its row twice (the built-in statement's row is looked for first)");
}

// The keys of rows whose alert files record them on disk by now, and those of long ago, go in the
// transaction begun; kept gets the committed rows whose keys stay (settings.committed once the
// transaction is committed). The caller holds the settings' lock.
bool DropOldRowKeys(DatabaseSettings& settings, std::vector<std::pair<std::string, std::string>>& kept,
                    char** errorText) {
    kept.clear();
    for (const auto& [file, key] : settings.committed) {
        const bool recorded = !MarksHeldFor(file) && [&] {
            const AlertProgress progress = ReadAlertProgress(file);
            return progress.databaseKey != key || progress.channels.count(kChannelDatabase) > 0;
        }();
        if (!recorded) {
            kept.emplace_back(file, key);
            continue;
        }
        if (kvPXDB_ExecuteParams(settings.connection, kDeleteRowKey, {key}, kAlertStatementTimeoutSeconds,
                                 errorText) != KVPXDB_OK)
            return false;
    }
    if (!settings.purged) {
        const long long before = platform::NowUtcMillis() / 1000 - kRowKeyLifeSeconds;
        if (kvPXDB_ExecuteParams(settings.connection, kPurgeRowKeys, {before}, kAlertStatementTimeoutSeconds,
                                 errorText) != KVPXDB_OK)
            return false;
    }
    return true;
}

}  // namespace

namespace {

// The alert data file and the alert's line in it (without its CR LF); false when nothing is to be written
// (the data file is off or not named) or memory ran out (memoryShort set).
bool DataFileLine(const char* alertFilePath, std::string& dataFile, std::string& line, bool& memoryShort) {
    memoryShort = false;
    if (!ReadSwitch(al::EnableAlertLogging)) return false;
    dataFile = ReadSetting(al::AlertDataFile, kAlertDataFileSize);
    if (dataFile.empty()) return false;
    std::string lineTemplate = ReadSetting(al::AlertString, kAlertStringSize);
    if (lineTemplate.empty()) lineTemplate = kDefaultAlertString;
    AlertDetails details;
    if (!FillDetails(alertFilePath, details) ||
        SubstituteParamsForString_Dynamic(ErrorTypeOf(alertFilePath), lineTemplate.c_str(), line, details,
                                          ValueEscaping::kNone) != 1) {
        memoryShort = true;
        return false;
    }
    return true;
}

}  // namespace

int WriteAlertFileFromFile(const char* alertFilePath) {
    constexpr const char* kFunction = "WriteAlertFileFromFile";
    if (alertFilePath == nullptr) return 0;
    if (!ReadSwitch(al::EnableAlertLogging)) return 1;
    const std::string dataFile = ReadSetting(al::AlertDataFile, kAlertDataFileSize);
    if (dataFile.empty()) return 1;
    std::string lineTemplate = ReadSetting(al::AlertString, kAlertStringSize);
    if (lineTemplate.empty()) lineTemplate = kDefaultAlertString;
    g_Components.traceActivity(kActivityAlertNotify, "ss", "Logging alert to the file ", dataFile.c_str());

    std::string native;
    if (!platform::ToNativePath(dataFile, native)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sss",
                      "Unable to write triggered alert to the Alert File ", dataFile.c_str(),
                      ". The Alert was not written");
        return 0;
    }
    AlertDetails details;
    std::string line;
    if (!FillDetails(alertFilePath, details) ||
        SubstituteParamsForString_Dynamic(ErrorTypeOf(alertFilePath), lineTemplate.c_str(), line, details,
                                          ValueEscaping::kNone) != 1) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "s", kNoMemory);
        return 0;
    }
    line += "\r\n";
    // One write, whole or not at all: a reader of the data file never sees half a line, and a line that a
    // full disk cut short is not left for the retry to join.
    if (!platform::AppendWholeNative(native, line)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sss",
                      "Unable to write triggered alert to the Alert File ", dataFile.c_str(),
                      ". The Alert was not written");
        return 0;
    }
    return 1;
}

bool AlertDataFileHoldsLine(const char* alertFilePath) {
    if (alertFilePath == nullptr) return false;
    std::string dataFile, line;
    bool memoryShort = false;
    try {
        if (!DataFileLine(alertFilePath, dataFile, line, memoryShort)) return false;
        return FileTailHolds(dataFile, line + "\r\n");
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

enum class DatabaseResult { kDisabled, kWritten, kNoConnection, kFailed };

// The row of one alert. delivery: the alert thread's write, which marks the alert file before the row
// goes to the database (the mark must be on disk first: without it the row is not sent now). Where the
// database has the key table, the mark carries the row's key and the row is sent together with it (see
// kRowKeysTable): an alert marked so before whose key is in the database has its row. Otherwise an alert
// marked before gets its built-in row only if the same row is not there yet.
DatabaseResult WriteAlertRow(const char* alertFilePath, bool delivery) {
    using Keys = DatabaseSettings::Keys;
    constexpr const char* kFunction = "WriteToDatabaseFromFile";
    if (alertFilePath == nullptr) return DatabaseResult::kNoConnection;
    DatabaseSettings& settings = Database();
    std::lock_guard<std::mutex> guard(settings.lock);
    ReadDatabaseSettings(settings);
    if (!settings.enabled) return DatabaseResult::kDisabled;

    AlertDetails details;
    if (!FillDetails(alertFilePath, details)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "s", kNoMemory);
        return DatabaseResult::kFailed;
    }
    bool attempted = false;  // the row may be in the database already
    bool marked = !delivery;
    std::string key;
    if (delivery) {
        const AlertProgress progress = ReadAlertProgress(alertFilePath);
        attempted = progress.databaseAttempt;
        marked = attempted;
        key = progress.databaseKey;
    }
    BlankOut(details.message);
    BlankOut(details.info1);
    BlankOut(details.info2);
    BlankOut(details.info3);
    BlankOut(details.source);
    const int errorType = ErrorTypeOf(alertFilePath);

    // The connection is kept for the next alert; a kept one that fails is made again once, at once.
    char* errorText = nullptr;
    const bool kept = settings.connection != 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (settings.connection == 0 &&
            kvPXDB_Connect(&settings.connection, settings.dataSource.c_str(), settings.user.c_str(),
                           settings.password.c_str(), 1, &settings.statement, &errorText) != KVPXDB_OK) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss",
                          "Unable to write triggered alert to the Alert Database. Unable to connect to the "
                          "database. ",
                          errorText ? errorText : "");
            kvPXDB_FreeErrorText(errorText);
            DropConnection(settings);
            return DatabaseResult::kNoConnection;
        }
        g_Components.traceActivity(kActivityAlertNotify, "ss", "Logging alert to the database ",
                                   settings.dataSource.c_str());
        Keys keys = delivery ? RowKeys(settings) : Keys::kNone;
        if (keys == Keys::kUnknown) {
            // Down, or refusing the key table: a trial of the statement, rolled back, tells which. A row is
            // not sent without its key while the database is only down.
            bool tried = kvPXDB_BeginTransaction(settings.connection, &errorText) == KVPXDB_OK;
            tried = tried &&
                    ExecuteAlertStatement(settings.connection, settings.statement, settings.statementTemplate,
                                          errorType, details, attempted, &errorText) == KVPXDB_OK;
            char* endText = nullptr;
            if (kvPXDB_EndTransaction(settings.connection, false, &endText) != KVPXDB_OK) tried = false;
            kvPXDB_FreeErrorText(endText);
            if (tried) {
                NoRowKeys(settings);
                keys = Keys::kNone;
            }
        }
        if (keys != Keys::kUnknown && !marked) {
            if (keys == Keys::kThere) key = NewRowKey();
            if (!MarkDatabaseAttempt(alertFilePath, key)) return DatabaseResult::kFailed;
            marked = true;
        }
        bool ran = false;
        if (keys == Keys::kUnknown) {
            // The trial failed: nothing was sent.
        } else if (!key.empty() && keys == Keys::kThere) {
            long long found = 0;
            if (attempted &&
                kvPXDB_QueryInteger(settings.connection, kCountRowKey, {key}, kAlertStatementTimeoutSeconds,
                                    &found, &errorText) == KVPXDB_OK &&
                found > 0)
                return DatabaseResult::kWritten;
            std::vector<std::pair<std::string, std::string>> kept;
            if (errorText == nullptr &&
                kvPXDB_BeginTransaction(settings.connection, &errorText) == KVPXDB_OK) {
                ran =
                    DropOldRowKeys(settings, kept, &errorText) &&
                    kvPXDB_ExecuteParams(settings.connection, kInsertRowKey,
                                         {key, static_cast<long long>(platform::NowUtcMillis() / 1000)},
                                         kAlertStatementTimeoutSeconds, &errorText) == KVPXDB_OK &&
                    ExecuteAlertStatement(settings.connection, settings.statement, settings.statementTemplate,
                                          errorType, details, false, &errorText) == KVPXDB_OK;
                char* endText = nullptr;
                if (kvPXDB_EndTransaction(settings.connection, ran, ran ? &errorText : &endText) != KVPXDB_OK)
                    ran = false;
                kvPXDB_FreeErrorText(endText);
                if (ran) {
                    settings.committed = std::move(kept);
                    settings.purged = true;
                    if (settings.committed.size() >= kMostCommittedKept)
                        settings.committed.erase(settings.committed.begin());
                    settings.committed.emplace_back(alertFilePath, key);
                }
            }
        } else {
            ran = ExecuteAlertStatement(settings.connection, settings.statement, settings.statementTemplate,
                                        errorType, details, attempted, &errorText) == KVPXDB_OK;
        }
        if (ran) return DatabaseResult::kWritten;
        DropConnection(settings);
        if (kept && attempt == 0) {
            kvPXDB_FreeErrorText(errorText);
            errorText = nullptr;
            continue;
        }
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss",
                      "Unable to write triggered alert to the Alert Database. Error executing query. ",
                      errorText ? errorText : "");
        kvPXDB_FreeErrorText(errorText);
        break;
    }
    return DatabaseResult::kFailed;
}

}  // namespace

int WriteToDatabaseFromFile(const char* alertFilePath) {
    const DatabaseResult result = WriteAlertRow(alertFilePath, false);
    return result == DatabaseResult::kWritten || result == DatabaseResult::kFailed ? 1 : 0;
}

int WriteToDatabaseForDelivery(const char* alertFilePath) {
    const DatabaseResult result = WriteAlertRow(alertFilePath, true);
    if (result == DatabaseResult::kNoConnection) return kDatabaseNotReached;
    return result == DatabaseResult::kWritten || result == DatabaseResult::kDisabled ? 1 : 0;
}

void ForgetAlertDatabaseSettings() {
    DatabaseSettings& settings = Database();
    std::lock_guard<std::mutex> guard(settings.lock);
    DropConnection(settings);
    settings.read = false;
    settings.enabled = false;
    settings.purged = false;
    settings.dataSource.clear();
    settings.statementTemplate.clear();
    WipeString(settings.user);
    WipeString(settings.password);
}
