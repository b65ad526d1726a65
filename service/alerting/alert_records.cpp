#include "service/alerting/alert_records.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXDB/kvPXDB.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/ini.h"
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

    platform::UniqueFile file(platform::OpenNative(dataFile, "ab"));
    if (!file) {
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
    // One write, so a reader of the data file never sees half a line.
    bool ok = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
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
// goes to the database, and inserts the built-in row of an alert marked so before only if it is missing.
DatabaseResult WriteAlertRow(const char* alertFilePath, bool delivery) {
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
    bool onlyIfMissing = false;
    if (delivery) {
        onlyIfMissing = ReadAlertProgress(alertFilePath).databaseAttempt;
        if (!onlyIfMissing) MarkDatabaseAttempt(alertFilePath);
    }
    BlankOut(details.message);
    BlankOut(details.info1);
    BlankOut(details.info2);
    BlankOut(details.info3);
    BlankOut(details.source);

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
        if (ExecuteAlertStatement(settings.connection, settings.statement, settings.statementTemplate,
                                  ErrorTypeOf(alertFilePath), details, onlyIfMissing,
                                  &errorText) == KVPXDB_OK)
            return DatabaseResult::kWritten;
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
    settings.dataSource.clear();
    settings.statementTemplate.clear();
    WipeString(settings.user);
    WipeString(settings.password);
}
