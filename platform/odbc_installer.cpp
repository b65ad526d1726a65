/*
 * Lists, checks and creates ODBC data sources through unixODBC. ListOdbcDataSources walks
 * SQLDataSources on a fresh ODBC 3 environment, and ListOdbcDrivers reads the installed driver
 * names. WriteOdbcUserDataSource checks the name, confirms that the driver is in the driver list
 * and that the name is not yet taken, then writes the entry with the installer in user mode.
 * ConfigModeScope restores the previous mode on every return, and InstallerError turns the
 * installer's first error record into the caller's text.
 */
#include "platform/odbc_installer.h"

#include <sql.h>
#include <sqlext.h>
//
#include <odbcinst.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

bool SameNameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folding is ASCII only, adding 32 to A to Z, so "MyDSN" equals "mydsn" while other
               // bytes are compared as they are.
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string WithoutLineBreaks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string InstallerError() {
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH] = "";
    WORD length = 0;
    // Reads error record 1; when there is none, or its message is empty, the fixed text below is
    // used.
    if (SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS && message[0] != '\0')
        return message;
    return "the ODBC installer refused the data source";
}

// Restores the installer's configuration mode however the write ends.
class ConfigModeScope {
  public:
    explicit ConfigModeScope(UWORD mode) {
        // If the current mode cannot be read, ODBC_BOTH_DSN is the mode restored at the end.
        if (!SQLGetConfigMode(&old_)) old_ = ODBC_BOTH_DSN;
        SQLSetConfigMode(mode);
    }
    ~ConfigModeScope() { SQLSetConfigMode(old_); }
    ConfigModeScope(const ConfigModeScope&) = delete;
    ConfigModeScope& operator=(const ConfigModeScope&) = delete;

  private:
    UWORD old_ = ODBC_BOTH_DSN;
};

}  // namespace

bool ListOdbcDataSources(std::vector<OdbcDataSource>& sources) {
    sources.clear();
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // Only the first call uses SQL_FETCH_FIRST and later calls use SQL_FETCH_NEXT; the loop ends
    // at the first result that is not a success, such as the end of the list.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[kOdbcDataSourceNameSize] = {};
        SQLCHAR description[kOdbcDescriptionSize] = {};
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN rc = SQLDataSources(env, direction, name, SQLSMALLINT(sizeof name), &nameLength,
                                      description, SQLSMALLINT(sizeof description), &descriptionLength);
        direction = SQL_FETCH_NEXT;
        if (!SQL_SUCCEEDED(rc)) break;
        // A name or description cut to the buffer ends the list.
        if (size_t(nameLength) >= sizeof name || size_t(descriptionLength) >= sizeof description) break;
        OdbcDataSource source{reinterpret_cast<char*>(name), reinterpret_cast<char*>(description)};
        // The first entry with a given name is kept, and later ones with the same name in any
        // letter case are dropped.
        bool listed = std::any_of(sources.begin(), sources.end(), [&](const OdbcDataSource& s) {
            return SameNameNoCase(s.name, source.name);
        });
        if (!listed) sources.push_back(std::move(source));
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return true;
}

std::vector<std::string> ListOdbcDrivers() {
    std::vector<std::string> drivers;
    std::vector<char> buffer(16384, '\0');
    WORD length = 0;
    // The names come back as NUL-terminated strings followed by an empty one. One byte is held
    // back so the zero-filled buffer always ends in a NUL.
    if (!SQLGetInstalledDrivers(buffer.data(), WORD(buffer.size() - 1), &length)) return drivers;
    for (const char* p = buffer.data(); *p != '\0' && p < buffer.data() + buffer.size();
         p += std::strlen(p) + 1)
        drivers.emplace_back(p);
    return drivers;
}

bool IsValidOdbcDataSourceName(const std::string& name) {
    if (name.empty() || name.size() >= kOdbcDataSourceNameSize) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || std::strchr("[]{}(),;?*=!@\\", c)) return false;
    return SQLValidDSN(name.c_str()) != 0;
}

bool WriteOdbcUserDataSource(const std::string& name, const std::string& driver, const std::string& database,
                             std::string& error) {
    if (!IsValidOdbcDataSourceName(name)) {
        error = "the data source name is not valid";
        return false;
    }
    std::vector<std::string> drivers = ListOdbcDrivers();
    if (driver.empty() ||
        std::none_of(drivers.begin(), drivers.end(), [&](const std::string& d) { return d == driver; })) {
        error = "the driver is not installed";
        return false;
    }
    std::vector<OdbcDataSource> existing;
    ListOdbcDataSources(existing);
    // The comparison ignores case, so an existing "Sales" blocks "SALES".
    for (const OdbcDataSource& s : existing)
        if (SameNameNoCase(s.name, name)) {
            error = "a data source of this name already exists";
            return false;
        }
    // User mode sends the writes below to the user's odbc.ini, and the scope puts the old mode
    // back on every return.
    ConfigModeScope mode(ODBC_USER_DSN);
    if (!SQLWriteDSNToIni(name.c_str(), driver.c_str())) {
        error = InstallerError();
        return false;
    }
    // CR and LF are removed so the value stays on one line of the ini file.
    const std::string value = WithoutLineBreaks(database);
    if (!value.empty() &&
        !SQLWritePrivateProfileString(name.c_str(), "Database", value.c_str(), "odbc.ini")) {
        error = InstallerError();
        // The entry made just above is removed, so a failed Database write leaves no half-made
        // data source.
        SQLRemoveDSNFromIni(name.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
