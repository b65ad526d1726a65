// The ODBC installer of the host (stands in for the platform's ODBC administrator: its list of data
// sources and the creation of a new one), on unixODBC's driver manager and installer library.
//
// The data sources listed are the ones unixODBC gives this process: the user's (ODBCINI, else
// ~/.odbc.ini) and the system's (ODBCSYSINI/odbc.ini), user ones first, each name once. New data sources
// are written into the user's file, so creating one needs no administrator rights and changes no file of
// the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The ODBC limits of the list: a data source name of at most 32 characters and a driver description of
// at most 149, each read into a buffer of that size plus the NUL.
inline constexpr size_t kOdbcDataSourceNameSize = 33;
inline constexpr size_t kOdbcDescriptionSize = 150;

struct OdbcDataSource {
    std::string name;
    std::string description;  // the driver's name
};

// The data sources in the driver manager's order. The list ends at the first entry whose name or
// description does not fit the limits above (as the platform's list does). False when the driver manager
// cannot be used (the list is then empty).
bool ListOdbcDataSources(std::vector<OdbcDataSource>& sources);

// The names of the installed drivers (odbcinst.ini), in file order.
std::vector<std::string> ListOdbcDrivers();

// Whether a text can name a data source: 1 to 32 characters, none of them a control character or one of
// []{}(),;?*=!@\ (the installer's own rule).
bool IsValidOdbcDataSourceName(const std::string& name);

// Writes a user data source `name` for the installed driver `driver` with the driver's Database keyword
// (omitted when empty). Values lose CR and LF, so they cannot add lines to the file. False, with the
// installer's reason in error, when the name is not valid, the driver is not installed or the file cannot
// be written; an existing data source of that name is never replaced.
bool WriteOdbcUserDataSource(const std::string& name, const std::string& driver, const std::string& database,
                             std::string& error);

}  // namespace platform
