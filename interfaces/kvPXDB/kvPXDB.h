// kvPXDB: the database library through which the alert thread writes its rows (unixODBC, any driver).
//
// A connection is a KVDBHANDLE, a number that the library fills and the caller keeps; 0 is "no
// connection". Each connection owns one statement, the auxiliary handle (KVDBSTATEMENT) that
// kvPXDB_Connect gives out and kvPXDB_Execute runs on; kvPXDB_Disconnect releases both. A handle that was
// disconnected (or never valid) is refused with KVPXDB_ERR_HANDLE, never misused, so disconnecting twice
// is harmless.
//
// Results: 0 success, else one of the negative codes below. On failure the call gives out an error text
// (when the caller passed somewhere to put it) that the caller frees with kvPXDB_FreeErrorText. The text
// is built from the driver's diagnostics (state, native code, message); it never holds the password,
// even when a driver repeats the connection string in its message.
//
// The library keeps no password: it is handed to the driver at connect time, and the copies made while
// connecting (the connection string, the texts to mask) are wiped before the call returns. Several threads
// may use the library at once, each with its own connection; calls on one connection are serialised.
#pragma once

#include <stdint.h>

#include <string>
#include <variant>
#include <vector>

typedef uint32_t KVDBHANDLE;
typedef uint32_t KVDBSTATEMENT;

#define KVPXDB_OK 0
#define KVPXDB_ERR_ARGUMENT (-1)   // a bad argument: null pointer, empty data source name, wrong values
#define KVPXDB_ERR_HANDLE (-2)     // not an open connection, or a statement of another connection
#define KVPXDB_ERR_CONNECT (-3)    // the driver manager or the driver refused the connection
#define KVPXDB_ERR_EXECUTE (-4)    // the statement failed (syntax, constraint, time-out, lost connection)
#define KVPXDB_ERR_RESOURCES (-5)  // no ODBC handle or memory could be had

// Connects to a data source. A name holding '=' is a whole connection string (DRIVER=...;DATABASE=...),
// to which the user and password are added as UID and PWD when given; any other name is a data source
// name, connected to with the user and the password (either may be null or empty). The mode is accepted
// and not used. On success *connection and *statement (when not null) are set; on failure both are 0.
int kvPXDB_Connect(KVDBHANDLE* connection, const char* dataSource, const char* user, const char* password,
                   int mode, KVDBSTATEMENT* statement, char** errorText);

// Runs one statement on the connection's statement (statement 0 also means that one), giving up after
// timeoutSeconds (0 or less: no limit; a driver may not support a limit). Rows a result set may hold are
// discarded. *rowCount gets the number of rows the statement changed (-1 when the driver does not say)
// and *columnCount the number of columns of its result (0 for statements without one); either may be
// null. Mode and flags are accepted and not used.
int kvPXDB_Execute(KVDBHANDLE connection, const char* statementText, int mode, int flags, int* rowCount,
                   int* columnCount, KVDBSTATEMENT statement, char** errorText, int timeoutSeconds);

// A value bound to a '?' marker of kvPXDB_ExecuteParams: text (bytes passed as they are) or an integer.
using kvPXDB_Parameter = std::variant<std::string, long long>;

// Runs one statement whose values are bound to its '?' markers, in order, so no value can change what the
// statement does. The number of values must match the number of markers. Time-out as kvPXDB_Execute.
int kvPXDB_ExecuteParams(KVDBHANDLE connection, const char* statementText,
                         const std::vector<kvPXDB_Parameter>& parameters, int timeoutSeconds,
                         char** errorText);

// Runs a statement whose values are bound as for kvPXDB_ExecuteParams and gives out the first column of
// its first row as an integer (*value 0 when it has no row, or the value is NULL).
int kvPXDB_QueryInteger(KVDBHANDLE connection, const char* statementText,
                        const std::vector<kvPXDB_Parameter>& parameters, int timeoutSeconds, long long* value,
                        char** errorText);

// Transactions: with automatic commits off, the statements that follow form one transaction, which
// kvPXDB_EndTransaction commits (commit true) or rolls back; automatic commits come on again with it.
// A driver without transactions refuses kvPXDB_BeginTransaction (KVPXDB_ERR_EXECUTE).
int kvPXDB_BeginTransaction(KVDBHANDLE connection, char** errorText);
int kvPXDB_EndTransaction(KVDBHANDLE connection, bool commit, char** errorText);

// Frees an error text given out by this library; null is ignored.
void kvPXDB_FreeErrorText(char* errorText);

// Releases the connection and its statement. The three values are accepted and not used.
// KVPXDB_ERR_HANDLE when the handle is not an open connection.
int kvPXDB_Disconnect(KVDBHANDLE connection, int reserved1, int reserved2, int reserved3);
