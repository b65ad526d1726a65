// The two records of every delivered alert besides the alert log: a line in the alert data file and a
// row in the alert database (any ODBC data source, through kvPXDB). Their settings live under
// CV\AlertLogging.
//
// Log lines carry the module "kvPXAlertNotification".
#pragma once

#include "common/settings_schema.h"

inline constexpr const char* kAlertLoggingKeyPath = schema::alerting::kAlertLoggingKeyPath;

// The line template when AlertString is empty.
inline constexpr const char* kDefaultAlertString = schema::alerting::AlertString.defaultText;
// The built-in statement (when SQL is empty): the values TIMELOGGED, ALERTLEVEL (a number), SERVER, TEST
// and ERROR are bound to its markers in this order.
inline constexpr const char* kBuiltInAlertStatement =
    "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES (?, ?, ?, ?, "
    "?)";
// Rooms of the settings, counting the NUL.
inline constexpr unsigned kAlertDataFileSize = schema::alerting::AlertDataFile.max + 1;
inline constexpr unsigned kAlertStringSize = schema::alerting::AlertString.max + 1;
inline constexpr unsigned kDatabaseNameSize = schema::alerting::Database.max + 1;
inline constexpr unsigned kStatementTemplateSize = schema::alerting::SQL.max + 1;
inline constexpr int kDatabaseCredentialSize = 256;
// How long a statement may run.
inline constexpr int kAlertStatementTimeoutSeconds = 60;

// Appends the alert of the alert message file to the alert data file as one line ("\r\n" ended) built
// from AlertString. The settings are read for every alert. 1 when written or when the data file is off
// (EnableAlertLogging 0 or no AlertDataFile); 0 (logged) when the data file cannot be opened.
int WriteAlertFileFromFile(const char* alertFilePath);

// Inserts a row for the alert into the alert database. The settings (EnableDBLogging, Database, SQL and
// the scrambled user and password Data1 and Data2) are read at the first call of the run and decide for
// the whole run. Every value of the alert is data only: bound to the built-in statement, or escaped as
// SQL data in an administrator's template, so no alert text can change the statement. 1 when the
// statement was run or failed after connecting (the failure logged); 0 when the database is off or the
// connection failed (logged; the next alert tries again).
int WriteToDatabaseFromFile(const char* alertFilePath);
// Whether the end of the alert data file already holds the alert's line (written by a delivery that a
// kill cut short before it was marked); false when the data file is off.
bool AlertDataFileHoldsLine(const char* alertFilePath);
// The same row as the alert thread writes it: 1 when it is in the database (or the database is off), 0
// when it must be tried again (the statement failed: a missing table or file, a lock), and
// kDatabaseNotReached when no connection could be made (to be tried again too).
// The alert file is marked before the row is handed over; an alert marked so before gets its built-in
// row only when the same row is not there yet, so a kill between the commit and the channel's mark
// writes no second row.
constexpr int kDatabaseNotReached = -1;
int WriteToDatabaseForDelivery(const char* alertFilePath);

// The database settings are read once per run; the alert thread calls this when it starts so that each
// run reads them afresh.
void ForgetAlertDatabaseSettings();
