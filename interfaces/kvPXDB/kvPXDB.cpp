/*
 * Puts ODBC behind numbered handles. kvPXDB_Connect allocates an environment, a connection and one
 * statement handle, stores them in a process-wide table and gives out a connection number and a
 * statement number. Each later call looks the connection up and holds it locked through Use;
 * statement calls run on its one statement handle and close the cursor before returning. A failure
 * is a code plus a malloc'd text that the caller frees with kvPXDB_FreeErrorText. Password values
 * met while connecting are masked in those texts and wiped afterwards, and no public function lets
 * an exception out.
 */
#include "interfaces/kvPXDB/kvPXDB.h"

#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/text.h"

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 30;  // a data source that does not answer must not hang us
constexpr SQLSMALLINT kMaxDiagRecords = 8;    // enough to explain a failure; drivers can chain many
// Replaces each password found in an error text. It is eight characters long, and MaskIn resumes
// its search after this length.
constexpr const char* kSecretMask = "********";

// A text that may hold a password: wiped before its memory is given back.
class SecretText {
  public:
    // As long as the appended text fits in the reserved capacity, it stays in this one buffer.
    SecretText() { text_.reserve(1024); }
    ~SecretText() { Wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    void Append(const std::string& s) {
        // Growing would leave the old buffer behind unwiped: move to a larger one ourselves.
        if (text_.size() + s.size() > text_.capacity()) {
            // Example: 1000 characters held in a capacity of 1024, plus 100 more. A buffer for
            // 2200 gets the copy, the old buffer is wiped, and the swap leaves the wiped buffer in
            // bigger, which is freed at the end of the scope.
            std::string bigger;
            bigger.reserve(2 * (text_.size() + s.size()));
            bigger = text_;
            Wipe();
            text_.swap(bigger);
        }
        text_ += s;
    }
    const std::string& str() const { return text_; }

  private:
    // explicit_bzero is used because the compiler may not drop it as a dead store, as it could a
    // plain memset before clear.
    void Wipe() {
        if (!text_.empty()) explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }
    std::string text_;
};

// One ODBC connection with its single statement handle. A non-zero statement number passed to a
// call must equal statementId.
struct Connection {
    std::mutex mutex;  // one call at a time on a connection
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    KVDBSTATEMENT statementId = 0;

    ~Connection() { Close(); }
    // Frees in this order: the statement, then the connection (disconnected first), then the
    // environment. Each handle is reset to null, so the destructor's second Close after
    // kvPXDB_Disconnect does nothing.
    void Close() {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (connected && SQLDisconnect(dbc) == SQL_ERROR) {
            // An open transaction keeps the connection: give it up, then let go.
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        connected = false;
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
        env = SQL_NULL_HENV;
    }
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Open connections. A call holds its own reference while it runs, so a connection is released only when
// no call uses it any more, and a number is never reused while it might still be in a caller's hands.
// Never destroyed: releasing driver handles while the process exits could call into unloaded drivers.
struct Table {
    std::mutex mutex;
    // Keyed by connection number. Each value is the table's reference, which keeps the connection
    // alive.
    std::unordered_map<KVDBHANDLE, ConnectionPtr> connections;
    // The next number to try. It wraps through zero, which NextNumberLocked skips.
    uint32_t next = 1;

    // The caller must hold mutex. Returns the first number from next on that is neither a
    // connection number nor any connection's statement number, so the two kinds never collide.
    // Example: connection 1 holds statement 2 and next is 2, so 2 is skipped and 3 is returned.
    uint32_t NextNumberLocked() {
        for (;;) {
            uint32_t n = next++;
            if (n == 0) continue;
            bool used = false;
            for (const auto& [handle, c] : connections)
                if (handle == n || c->statementId == n) used = true;
            if (!used) return n;
        }
    }
};

Table& Connections() {
    static Table* table = new Table;
    return *table;
}

// Returns its own shared reference, so the connection outlives a concurrent Take while this call
// uses it. An unknown number gives null.
ConnectionPtr Find(KVDBHANDLE h) {
    Table& t = Connections();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.connections.find(h);
    return it == t.connections.end() ? nullptr : it->second;
}

// Removes the number from the table at once, so no new call can find it, and hands the table's
// reference to the caller.
ConnectionPtr Take(KVDBHANDLE h) {
    Table& t = Connections();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.connections.find(h);
    if (it == t.connections.end()) return nullptr;
    ConnectionPtr c = std::move(it->second);
    t.connections.erase(it);
    return c;
}

// The diagnostics of a handle: "SQLSTATE <state> (native error <n>): <message>", records joined by "; ".
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    if (handle == SQL_NULL_HANDLE) return out;
    // Reads at most kMaxDiagRecords records and stops at the first read that does not succeed,
    // such as after the last record.
    for (SQLSMALLINT i = 1; i <= kMaxDiagRecords; ++i) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::string message(SQL_MAX_MESSAGE_LENGTH + 1, '\0');
        SQLRETURN r =
            SQLGetDiagRec(type, handle, i, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                          static_cast<SQLSMALLINT>(message.size()), &length);
        // A message longer than the buffer comes back truncated with SQL_SUCCESS_WITH_INFO, and
        // length holds its full size. The same record is then read again into a buffer of length +
        // 1.
        if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<size_t>(length) + 1, '\0');
            r = SQLGetDiagRec(type, handle, i, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                              static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(r)) break;
        // Keeps only the characters the driver reported, never past the last byte, which is kept
        // for the NUL. A negative length counts as 0.
        message.resize(std::min(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1));
        if (!out.empty()) out += "; ";
        out += "SQLSTATE ";
        out += reinterpret_cast<const char*>(state);
        out += " (native error " + std::to_string(native) + "): " + message;
    }
    return out;
}

// Password texts met while connecting, wiped when the call is over.
class Secrets {
  public:
    Secrets() { list_.reserve(8); }  // no regrowth, which would leave unwiped copies behind
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    ~Secrets() {
        for (std::string& s : list_)
            if (!s.empty()) explicit_bzero(s.data(), s.size());
    }
    // Empty texts are not stored, so MaskIn never searches for an empty text.
    void Add(std::string s) {
        if (!s.empty()) list_.push_back(std::move(s));
    }
    // Masks every secret in the text, longer ones first so that a secret holding another goes whole.
    void MaskIn(std::string& text) const {
        std::vector<const std::string*> order;
        for (const std::string& s : list_) order.push_back(&s);
        std::sort(order.begin(), order.end(),
                  [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
        const size_t maskLength = std::strlen(kSecretMask);
        // The search resumes after the inserted mask, so a mask is never searched inside. Example:
        // the secret "ab" in "xabyab" gives "x********y********".
        for (const std::string* secret : order)
            for (size_t at = text.find(*secret); at != std::string::npos;
                 at = text.find(*secret, at + maskLength))
                text.replace(at, secret->size(), kSecretMask);
    }

  private:
    std::vector<std::string> list_;
};

using platform::Lower;

// The password values of a connection string (PWD=...; or PASSWORD=..., the value plain or in braces),
// both as written and as meant, so that an echo of either can be masked.
void AddPasswordsIn(const std::string& connectionString, Secrets& found) {
    // Walks the key=value pairs from left to right. Each key is trimmed of spaces and tabs and
    // lowered before it is compared.
    size_t pos = 0;
    while (pos < connectionString.size()) {
        size_t eq = connectionString.find('=', pos);
        if (eq == std::string::npos) break;
        std::string key = connectionString.substr(pos, eq - pos);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        key = Lower(key);
        size_t valueStart = eq + 1;
        size_t end;
        std::string meant;
        // A braced value runs to the first single '}', and each '}}' counts as one '}'. Example:
        // {a}}b} is written "{a}}b}" and meant "a}b".
        if (valueStart < connectionString.size() && connectionString[valueStart] == '{') {
            size_t i = valueStart + 1;
            while (i < connectionString.size()) {
                if (connectionString[i] == '}') {
                    if (i + 1 < connectionString.size() && connectionString[i + 1] == '}') {
                        meant += '}';
                        i += 2;
                        continue;
                    }
                    break;
                }
                meant += connectionString[i++];
            }
            // Text after the closing brace, up to the next ';', still belongs to this pair's
            // written form. An unclosed brace runs to the end of the string.
            end = std::min(connectionString.size(), i + 1);
            size_t semi = connectionString.find(';', end);
            end = semi == std::string::npos ? connectionString.size() : semi;
        } else {
            size_t semi = connectionString.find(';', valueStart);
            end = semi == std::string::npos ? connectionString.size() : semi;
            meant = connectionString.substr(valueStart, end - valueStart);
        }
        // Both forms are kept because a driver message may echo either the literal text or the
        // unbraced value.
        if (key == "pwd" || key == "password") {
            std::string written = connectionString.substr(valueStart, end - valueStart);
            found.Add(written);
            found.Add(meant);
        }
        // meant is wiped in every round, password or not, before it is destroyed.
        if (!meant.empty()) explicit_bzero(meant.data(), meant.size());
        // Skips the ';'. A position past the end ends the loop.
        pos = end + 1;
    }
}

// Gives the caller a copy of the text (when it asked for one); always returns `code`. Never throws.
int FailPlain(char** errorText, int code, const char* text) noexcept {
    // Without an out-pointer, only the code comes back. If malloc fails, *errorText is null and
    // the code is still returned.
    if (!errorText) return code;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    *errorText = copy;
    return code;
}

// text is taken by value, so masking changes only this copy.
int Fail(char** errorText, int code, std::string text, const Secrets* secrets = nullptr) {
    if (secrets) secrets->MaskIn(text);
    return FailPlain(errorText, code, text.c_str());
}

// Prefers the handle's diagnostics. Without them, the text names SQL_INVALID_HANDLE or the raw
// result number.
std::string CallFailed(const char* call, SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle) {
    std::string diag = Diagnostics(type, handle);
    std::string text = std::string(call) + " failed: ";
    if (!diag.empty()) return text + diag;
    if (r == SQL_INVALID_HANDLE) return text + "invalid handle";
    return text + "the driver gave no diagnostics (result " + std::to_string(r) + ")";
}

// A connection-string value, in braces when it could otherwise be misread.
std::string ConnectionStringValue(const std::string& value) {
    // A value is plain only when it is non-empty, has no ';', '{' or '}', and has no leading or
    // trailing space. Otherwise it is braced with each '}' doubled. Example: a;b} becomes {a;b}}}.
    bool plain = !value.empty() && value.find_first_of(";{}") == std::string::npos && value.front() != ' ' &&
                 value.back() != ' ';
    if (plain) return value;
    std::string braced = "{";
    for (char ch : value) {
        braced += ch;
        if (ch == '}') braced += '}';
    }
    return braced + "}";
}

int ConnectImpl(KVDBHANDLE* connection, const char* dataSource, const char* user, const char* password,
                KVDBSTATEMENT* statement, char** errorText) {
    // Declared first, so every return below masks with it, and its destructor wipes the passwords
    // after the error text is made.
    Secrets secrets;
    if (password) secrets.Add(password);
    if (!connection) return Fail(errorText, KVPXDB_ERR_ARGUMENT, "No place for the connection handle");
    if (!dataSource || !*dataSource) return Fail(errorText, KVPXDB_ERR_ARGUMENT, "No data source name");
    // Any '=' makes dataSource a connection string for SQLDriverConnect; otherwise it is a data
    // source name for SQLConnect.
    const bool isConnectionString = std::strchr(dataSource, '=') != nullptr;
    if (isConnectionString) AddPasswordsIn(dataSource, secrets);

    // Only c holds the connection until it enters the table, so any early return below frees its
    // handles through ~Connection.
    auto c = std::make_shared<Connection>();
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env);
    if (!SQL_SUCCEEDED(r)) {
        // Reset so that Close never frees a handle the failed call did not give.
        c->env = SQL_NULL_HENV;
        return Fail(errorText, KVPXDB_ERR_RESOURCES, "No ODBC environment could be allocated");
    }
    r = SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(r))
        return Fail(errorText, KVPXDB_ERR_RESOURCES, CallFailed("SQLSetEnvAttr", r, SQL_HANDLE_ENV, c->env));
    r = SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc);
    if (!SQL_SUCCEEDED(r)) {
        c->dbc = SQL_NULL_HDBC;
        return Fail(errorText, KVPXDB_ERR_RESOURCES, CallFailed("SQLAllocHandle", r, SQL_HANDLE_ENV, c->env));
    }
    // The result is not checked, so a refused login time-out does not stop the connection attempt.
    SQLSetConnectAttr(c->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);

    if (isConnectionString) {
        // Built in a SecretText so the buffers that held the password are wiped. User and password
        // are appended braced when needed; for example, user a;b gives ;UID={a;b}.
        SecretText full;
        full.Append(dataSource);
        if (user && *user) full.Append(";UID=" + ConnectionStringValue(user));
        if (password && *password) {
            std::string pwd = ConnectionStringValue(password);
            full.Append(";PWD=");
            full.Append(pwd);
            // The braced form is also masked, because that is the text the driver received.
            secrets.Add(pwd);
            explicit_bzero(pwd.data(), pwd.size());
        }
        SQLSMALLINT outLength = 0;
        r = SQLDriverConnect(c->dbc, nullptr,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(full.str().c_str())), SQL_NTS,
                             nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(r))
            return Fail(errorText, KVPXDB_ERR_CONNECT,
                        CallFailed("SQLDriverConnect", r, SQL_HANDLE_DBC, c->dbc), &secrets);
    } else {
        auto text = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s ? s : "")); };
        // A null user or password is passed as an empty string.
        r = SQLConnect(c->dbc, text(dataSource), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
        if (!SQL_SUCCEEDED(r))
            return Fail(errorText, KVPXDB_ERR_CONNECT, CallFailed("SQLConnect", r, SQL_HANDLE_DBC, c->dbc),
                        &secrets);
    }
    // Set only after a successful connect, so Close disconnects only what was actually connected.
    c->connected = true;

    r = SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &c->stmt);
    if (!SQL_SUCCEEDED(r)) {
        c->stmt = SQL_NULL_HSTMT;
        return Fail(errorText, KVPXDB_ERR_RESOURCES, CallFailed("SQLAllocHandle", r, SQL_HANDLE_DBC, c->dbc),
                    &secrets);
    }

    // Both numbers are chosen and stored under one lock, so two connects cannot take the same
    // number.
    Table& t = Connections();
    std::lock_guard<std::mutex> lock(t.mutex);
    KVDBHANDLE handle = t.NextNumberLocked();
    t.connections.emplace(handle, c);  // reserves the number before the statement's is chosen
    // Example: on a fresh table, the connection gets 1 and its statement gets 2.
    c->statementId = t.NextNumberLocked();
    *connection = handle;
    if (statement) *statement = c->statementId;
    return KVPXDB_OK;
}

// Takes the connection for one call: locked, open, and the statement its own.
class Use {
  public:
    // Looks the connection up first, then waits for its lock. A closed connection, a missing
    // statement handle or a wrong non-zero statement number gives a false Use.
    Use(KVDBHANDLE handle, KVDBSTATEMENT statement) : c_(Find(handle)) {
        if (!c_) return;
        lock_ = std::unique_lock<std::mutex>(c_->mutex);
        // Statement 0 accepts the connection's own statement.
        if (!c_->connected || c_->stmt == SQL_NULL_HSTMT || (statement != 0 && statement != c_->statementId))
            c_ = nullptr;
    }
    Connection* operator->() const { return c_.get(); }
    Connection& get() const { return *c_; }
    explicit operator bool() const { return c_ != nullptr; }

  private:
    // Declared before lock_, so the lock is released before this reference is dropped.
    ConnectionPtr c_;
    std::unique_lock<std::mutex> lock_;
};

// Gets the statement ready for a new run: no open cursor, no bound values, the time-out set.
void Prepare(Connection& c, int timeoutSeconds) {
    // Clears whatever an earlier run, failed or not, left open or bound.
    SQLFreeStmt(c.stmt, SQL_CLOSE);
    SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
    // A time-out of zero or less becomes 0, which ODBC treats as no limit.
    SQLULEN timeout = timeoutSeconds > 0 ? static_cast<SQLULEN>(timeoutSeconds) : 0;
    // A driver without time-outs refuses or changes the value; the statement runs all the same.
    SQLSetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
}

// SQL_NO_DATA counts as success, for example a searched UPDATE or DELETE that touched no row.
bool RanWell(SQLRETURN r) {
    return SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
}

int ExecuteImpl(KVDBHANDLE connection, const char* statementText, int* rowCount, int* columnCount,
                KVDBSTATEMENT statement, char** errorText, int timeoutSeconds) {
    // The outputs get their defaults first, so any failure leaves -1 rows and 0 columns.
    if (rowCount) *rowCount = -1;
    if (columnCount) *columnCount = 0;
    if (!statementText) return Fail(errorText, KVPXDB_ERR_ARGUMENT, "No statement");
    Use c(connection, statement);
    if (!c) return Fail(errorText, KVPXDB_ERR_HANDLE, "Not an open database connection");
    Prepare(c.get(), timeoutSeconds);
    SQLRETURN r =
        SQLExecDirect(c->stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statementText)), SQL_NTS);
    if (!RanWell(r)) {
        std::string text = CallFailed("SQLExecDirect", r, SQL_HANDLE_STMT, c->stmt);
        // The diagnostics were read above, before this call on the handle could replace them.
        SQLFreeStmt(c->stmt, SQL_CLOSE);
        return Fail(errorText, KVPXDB_ERR_EXECUTE, text);
    }
    // The driver's row count is clamped to -1..INT32_MAX; for example, 5000000000 is reported as
    // 2147483647. SQL_NO_DATA gives 0, and a count the driver cannot give stays -1.
    SQLLEN rows = -1;
    if (r != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(c->stmt, &rows)) && rowCount)
        *rowCount = static_cast<int>(std::clamp<SQLLEN>(rows, -1, INT32_MAX));
    else if (r == SQL_NO_DATA && rowCount)
        *rowCount = 0;
    SQLSMALLINT columns = 0;
    // Columns are only counted. The cursor is then closed without fetching, so no result rows are
    // read here.
    if (r != SQL_NO_DATA && SQL_SUCCEEDED(SQLNumResultCols(c->stmt, &columns)) && columnCount)
        *columnCount = columns;
    SQLFreeStmt(c->stmt, SQL_CLOSE);
    return KVPXDB_OK;
}

// Prepares the statement on the connection's statement handle and binds the values to its markers; the
// bound buffers live in the caller's vectors. KVPXDB_OK or a failure (text given out).
int PrepareAndBind(Connection& c, const char* statementText, const std::vector<kvPXDB_Parameter>& parameters,
                   int timeoutSeconds, std::vector<SQLLEN>& lengths, std::vector<SQLBIGINT>& integers,
                   char** errorText) {
    Prepare(c, timeoutSeconds);
    SQLRETURN r = SQLPrepare(c.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statementText)), SQL_NTS);
    if (!SQL_SUCCEEDED(r))
        return Fail(errorText, KVPXDB_ERR_EXECUTE, CallFailed("SQLPrepare", r, SQL_HANDLE_STMT, c.stmt));
    SQLSMALLINT markers = 0;
    // When the driver can count markers, the counts must match. If it cannot, the values are bound
    // without this check.
    if (SQL_SUCCEEDED(SQLNumParams(c.stmt, &markers)) && static_cast<size_t>(markers) != parameters.size())
        return Fail(errorText, KVPXDB_ERR_ARGUMENT,
                    "The statement has " + std::to_string(markers) + " parameter markers but " +
                        std::to_string(parameters.size()) + " values were given");

    // Both vectors are sized once before binding, so the addresses bound for each value do not
    // move later.
    lengths.assign(parameters.size(), 0);
    integers.assign(parameters.size(), 0);
    for (size_t i = 0; i < parameters.size(); ++i) {
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        if (const auto* text = std::get_if<std::string>(&parameters[i])) {
            // The driver takes the text's length from this byte count, not from a terminator.
            lengths[i] = static_cast<SQLLEN>(text->size());
            // The column size is at least 1, even for an empty text. Texts over 4000 bytes, such
            // as one of 4001, bind as SQL_LONGVARCHAR.
            SQLULEN size = std::max<SQLULEN>(text->size(), 1);
            SQLSMALLINT sqlType = size <= 4000 ? SQL_VARCHAR : SQL_LONGVARCHAR;
            r = SQLBindParameter(c.stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size, 0,
                                 const_cast<char*>(text->data()), static_cast<SQLLEN>(text->size()),
                                 &lengths[i]);
        } else {
            // A value that is not a text is bound as a 64-bit integer from its own slot in
            // integers.
            integers[i] = std::get<long long>(parameters[i]);
            lengths[i] = 0;
            r = SQLBindParameter(c.stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                 &integers[i], 0, &lengths[i]);
        }
        if (!SQL_SUCCEEDED(r)) {
            std::string text = CallFailed("SQLBindParameter", r, SQL_HANDLE_STMT, c.stmt);
            // Unbinds whatever was already bound before returning the failure.
            SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
            return Fail(errorText, KVPXDB_ERR_EXECUTE, text + " (value " + std::to_string(i + 1) + ")");
        }
    }
    return KVPXDB_OK;
}

int ExecuteParamsImpl(KVDBHANDLE connection, const char* statementText,
                      const std::vector<kvPXDB_Parameter>& parameters, int timeoutSeconds, long long* value,
                      char** errorText) {
    if (!statementText) return Fail(errorText, KVPXDB_ERR_ARGUMENT, "No statement");
    // 32767 is the largest count that SQLNumParams can report in its SQLSMALLINT.
    if (parameters.size() > 32767) return Fail(errorText, KVPXDB_ERR_ARGUMENT, "Too many values");
    // Statement 0 lets these calls use the connection's own statement without checking a number.
    Use c(connection, 0);
    if (!c) return Fail(errorText, KVPXDB_ERR_HANDLE, "Not an open database connection");
    // The bound buffers must stay where they are until the statement has run.
    std::vector<SQLLEN> lengths;
    std::vector<SQLBIGINT> integers;
    const int bound =
        PrepareAndBind(c.get(), statementText, parameters, timeoutSeconds, lengths, integers, errorText);
    if (bound != KVPXDB_OK) return bound;
    SQLRETURN r = SQLExecute(c->stmt);
    std::string failure;
    if (!RanWell(r)) failure = CallFailed("SQLExecute", r, SQL_HANDLE_STMT, c->stmt);
    // Only kvPXDB_QueryInteger passes value. The first column of the first row is read, and no row
    // or a NULL leaves 0.
    if (failure.empty() && value != nullptr) {
        *value = 0;
        r = SQLFetch(c->stmt);
        if (SQL_SUCCEEDED(r)) {
            SQLBIGINT number = 0;
            SQLLEN indicator = 0;
            r = SQLGetData(c->stmt, 1, SQL_C_SBIGINT, &number, sizeof number, &indicator);
            if (!SQL_SUCCEEDED(r))
                failure = CallFailed("SQLGetData", r, SQL_HANDLE_STMT, c->stmt);
            else if (indicator != SQL_NULL_DATA)
                *value = number;
        } else if (r != SQL_NO_DATA) {
            failure = CallFailed("SQLFetch", r, SQL_HANDLE_STMT, c->stmt);
        }
    }
    // Runs after success and failure alike, so the next call finds no cursor or bindings. lengths
    // and integers are still alive at this point.
    SQLFreeStmt(c->stmt, SQL_CLOSE);
    SQLFreeStmt(c->stmt, SQL_RESET_PARAMS);
    if (!failure.empty()) return Fail(errorText, KVPXDB_ERR_EXECUTE, failure);
    return KVPXDB_OK;
}

int BeginTransactionImpl(KVDBHANDLE connection, char** errorText) {
    Use c(connection, 0);
    if (!c) return Fail(errorText, KVPXDB_ERR_HANDLE, "Not an open database connection");
    // Turning autocommit off is all that beginning a transaction does. Later statements stay in
    // the transaction until EndTransaction.
    SQLRETURN r = SQLSetConnectAttr(c->dbc, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(r))
        return Fail(errorText, KVPXDB_ERR_EXECUTE,
                    CallFailed("SQLSetConnectAttr", r, SQL_HANDLE_DBC, c->dbc));
    return KVPXDB_OK;
}

int EndTransactionImpl(KVDBHANDLE connection, bool commit, char** errorText) {
    Use c(connection, 0);
    if (!c) return Fail(errorText, KVPXDB_ERR_HANDLE, "Not an open database connection");
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, c->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    std::string failure;
    if (!SQL_SUCCEEDED(r)) {
        failure = CallFailed("SQLEndTran", r, SQL_HANDLE_DBC, c->dbc);
        // What a failed commit left open goes.
        if (commit) SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_ROLLBACK);
    }
    // Autocommit is switched back on whether or not the end succeeded, and the result is not
    // checked.
    SQLSetConnectAttr(c->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      SQL_IS_UINTEGER);
    if (!failure.empty()) return Fail(errorText, KVPXDB_ERR_EXECUTE, failure);
    return KVPXDB_OK;
}

// Runs call; an exception is the failure `code` with `unexpected` as its text (out of memory its own).
template <class Call>
int Guarded(char** errorText, int code, const char* unexpected, Call&& call) {
    // An out-of-memory error gets KVPXDB_ERR_RESOURCES with a fixed text. FailPlain is noexcept
    // and copies with malloc, so neither handler throws.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return FailPlain(errorText, KVPXDB_ERR_RESOURCES, "Out of memory");
    } catch (...) {
        return FailPlain(errorText, code, unexpected);
    }
}

}  // namespace

int kvPXDB_Connect(KVDBHANDLE* connection, const char* dataSource, const char* user, const char* password,
                   int /*mode*/, KVDBSTATEMENT* statement, char** errorText) {
    // The outputs are cleared before anything can fail. A caller therefore finds null or a fresh
    // error text, and handle 0 after a failure.
    if (errorText) *errorText = nullptr;
    if (connection) *connection = 0;
    if (statement) *statement = 0;
    return Guarded(errorText, KVPXDB_ERR_CONNECT, "Unexpected failure while connecting",
                   [&] { return ConnectImpl(connection, dataSource, user, password, statement, errorText); });
}

int kvPXDB_Execute(KVDBHANDLE connection, const char* statementText, int /*mode*/, int /*flags*/,
                   int* rowCount, int* columnCount, KVDBSTATEMENT statement, char** errorText,
                   int timeoutSeconds) {
    if (errorText) *errorText = nullptr;
    return Guarded(errorText, KVPXDB_ERR_EXECUTE, "Unexpected failure while executing", [&] {
        return ExecuteImpl(connection, statementText, rowCount, columnCount, statement, errorText,
                           timeoutSeconds);
    });
}

int kvPXDB_ExecuteParams(KVDBHANDLE connection, const char* statementText,
                         const std::vector<kvPXDB_Parameter>& parameters, int timeoutSeconds,
                         char** errorText) {
    if (errorText) *errorText = nullptr;
    return Guarded(errorText, KVPXDB_ERR_EXECUTE, "Unexpected failure while executing", [&] {
        return ExecuteParamsImpl(connection, statementText, parameters, timeoutSeconds, nullptr, errorText);
    });
}

int kvPXDB_QueryInteger(KVDBHANDLE connection, const char* statementText,
                        const std::vector<kvPXDB_Parameter>& parameters, int timeoutSeconds, long long* value,
                        char** errorText) {
    if (errorText) *errorText = nullptr;
    // Checked outside Guarded because FailPlain cannot throw.
    if (!value) return FailPlain(errorText, KVPXDB_ERR_ARGUMENT, "No place for the value");
    *value = 0;
    return Guarded(errorText, KVPXDB_ERR_EXECUTE, "Unexpected failure while executing", [&] {
        return ExecuteParamsImpl(connection, statementText, parameters, timeoutSeconds, value, errorText);
    });
}

int kvPXDB_BeginTransaction(KVDBHANDLE connection, char** errorText) {
    if (errorText) *errorText = nullptr;
    return Guarded(errorText, KVPXDB_ERR_EXECUTE, "Unexpected failure while beginning a transaction",
                   [&] { return BeginTransactionImpl(connection, errorText); });
}

int kvPXDB_EndTransaction(KVDBHANDLE connection, bool commit, char** errorText) {
    if (errorText) *errorText = nullptr;
    return Guarded(errorText, KVPXDB_ERR_EXECUTE, "Unexpected failure while ending a transaction",
                   [&] { return EndTransactionImpl(connection, commit, errorText); });
}

// Frees texts made by FailPlain with malloc. A null pointer does nothing.
void kvPXDB_FreeErrorText(char* errorText) {
    std::free(errorText);
}

int kvPXDB_Disconnect(KVDBHANDLE connection, int /*reserved1*/, int /*reserved2*/, int /*reserved3*/) {
    try {
        // Once Take has removed the number, new calls fail with KVPXDB_ERR_HANDLE. A call already
        // running keeps its own reference, and the lock below waits for it.
        ConnectionPtr c = Take(connection);
        // The number is unknown or already disconnected.
        if (!c) return KVPXDB_ERR_HANDLE;
        std::lock_guard<std::mutex> lock(c->mutex);  // waits for a call still running on it
        c->Close();
        return KVPXDB_OK;
    } catch (...) {
        return KVPXDB_ERR_RESOURCES;
    }
}
