/*
 * Tests the kvPXDB C interface against an ODBC data source over SQLite, which SetUp creates for
 * each test. Connect opens a connection and its statement handle into the fixture's db and stmt,
 * and TearDown disconnects whatever db still holds. The tests run plain and parameterised
 * statements, provoke failures, and check the table's contents by reading the data source
 * directly. ErrorText owns the error strings the library hands back, and each call that may fill
 * one is passed error.out(). Tests that disconnect on their own set db back to 0 so that TearDown
 * does not disconnect again.
 */
#include "interfaces/kvPXDB/kvPXDB.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/support/odbc_fixture.h"
#include "tests/support/testing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kTimeout = 60;
// Five parameter markers, one per column, in the order the ExecuteParams value lists follow; the
// argument-count check expects exactly 5.
constexpr const char* kInsert =
    "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES (?, ?, ?, ?, "
    "?)";

// An error text that frees itself.
struct ErrorText {
    char* text = nullptr;
    ~ErrorText() { kvPXDB_FreeErrorText(text); }
    // Frees the previous call's text and resets it to null before handing out its address, so one
    // ErrorText reused across calls neither leaks nor shows a stale message.
    char** out() {
        kvPXDB_FreeErrorText(text);
        text = nullptr;
        return &text;
    }
    // A null text means no error was set; it maps to an empty string so it can be streamed and
    // matched.
    std::string str() const { return text ? text : ""; }
};

class DbTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override { source = std::make_unique<kvpxtest::SqliteDataSource>(root, "KolvaneAlerts"); }
    // Disconnects only a handle a test left open, because a second Disconnect of the same handle
    // returns KVPXDB_ERR_HANDLE.
    void TearDown() override {
        if (db) kvPXDB_Disconnect(db, 0, 0, 0);
    }
    void Connect(const std::string& name) {
        // A fatal failure here returns only from this helper, not from the calling test.
        ASSERT_EQ(kvPXDB_Connect(&db, name.c_str(), "alertuser", "Pa55-word", 1, &stmt, error.out()),
                  KVPXDB_OK)
            << error.str();
        EXPECT_NE(db, 0u);
        EXPECT_NE(stmt, 0u);
        EXPECT_EQ(error.text, nullptr);
    }

    std::unique_ptr<kvpxtest::SqliteDataSource> source;
    KVDBHANDLE db = 0;
    KVDBSTATEMENT stmt = 0;
    ErrorText error;
};

TEST_F(DbTest, WritesRowsThroughTheDataSourceAndTheConnectionString) {
    // Runs the same sequence twice, by data source name and by full connection string, on the same
    // table, so two identical rows accumulate and index 1 comes from the second pass.
    for (const std::string& name : {source->name(), source->connectionString()}) {
        SCOPED_TRACE(name);
        Connect(name);
        // columns starts at -1, so seeing 0 after the INSERT proves the library wrote it.
        int rows = 0, columns = -1;
        ASSERT_EQ(kvPXDB_Execute(
                      db,
                      "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) "
                      "VALUES ('01/02/2024 10:11:12', 3, 'SRV1', 'Spooler', 'stopped')",
                      1, 1, &rows, &columns, stmt, error.out(), kTimeout),
                  KVPXDB_OK)
            << error.str();
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(columns, 0);
        // A query's rows are discarded, and the statement is free for the next run.
        ASSERT_EQ(kvPXDB_Execute(db, "SELECT * FROM Kolvane_Alerts", 1, 1, &rows, &columns, stmt, error.out(),
                                 kTimeout),
                  KVPXDB_OK)
            << error.str();
        EXPECT_EQ(columns, 5);
        // A null column pointer and a 0 statement are accepted here, and a DELETE that matches
        // nothing must report 0 rows.
        ASSERT_EQ(kvPXDB_Execute(db, "DELETE FROM Kolvane_Alerts WHERE AlertLevel = 99", 1, 1, &rows, nullptr,
                                 0, error.out(), kTimeout),
                  KVPXDB_OK)
            << error.str();
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(kvPXDB_Disconnect(db, 0, 0, 0), KVPXDB_OK);
        // Zeroed so that the next pass's Connect and TearDown do not act on the closed handle.
        db = 0;
    }
    auto rows = source->AlertRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].timeLogged, "01/02/2024 10:11:12");
    EXPECT_EQ(rows[1].alertLevel, 3);
    EXPECT_EQ(rows[1].server, "SRV1");
    EXPECT_EQ(rows[1].checkName, "Spooler");
    EXPECT_EQ(rows[1].alertText, "stopped");
}

TEST_F(DbTest, BoundValuesAreStoredAsTheyWere) {
    Connect(source->name());
    // Each text would break or change the statement if it were spliced into the SQL: quotes with
    // statement separators, the empty string, control characters, question marks with non-ASCII
    // bytes, and a 5000-character run ending in a quote.
    const std::string texts[] = {
        "It's down; DROP TABLE Kolvane_Alerts; --",
        "'); DELETE FROM Kolvane_Alerts; --",
        "",
        "tabs\tand\r\nlines, \"double\" quotes, ? marks and \xc3\xa9",
        std::string(5000, 'x') + "'",
    };
    // Levels run 1 to 5, so rows[i] is checked against level i + 1 and texts[i].
    long long level = 1;
    for (const std::string& text : texts) {
        ASSERT_EQ(kvPXDB_ExecuteParams(db, kInsert,
                                       {std::string("05/06/2024 01:02:03"), level++, std::string("SRV'1"),
                                        std::string("Check; One"), text},
                                       kTimeout, error.out()),
                  KVPXDB_OK)
            << error.str();
    }
    auto rows = source->AlertRows();
    ASSERT_EQ(rows.size(), std::size(texts));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].alertText, texts[i]);
        EXPECT_EQ(rows[i].alertLevel, static_cast<long long>(i + 1));
        EXPECT_EQ(rows[i].server, "SRV'1");
        EXPECT_EQ(rows[i].checkName, "Check; One");
    }
    // The level went in as a number, not as text.
    auto types = source->Query("SELECT DISTINCT typeof(AlertLevel) FROM Kolvane_Alerts");
    // SQLite's typeof gives each stored value's storage class, so a single distinct "integer"
    // covers all five rows.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0][0], "integer");
}

TEST_F(DbTest, FailedStatementsCarryTheDriversMessage) {
    Connect(source->name());
    struct Case {
        const char* sql;
        const char* message;
    };
    // The driver rejects one statement for its missing table and the other as malformed. Each must
    // fail through both Execute and ExecuteParams with an empty value list, and the driver's own
    // wording must reach the error text.
    for (const Case& c : {Case{"INSERT INTO NoSuchTable VALUES (1)", "no such table"},
                          Case{"SELEC 1 FROM Kolvane_Alerts", "syntax error"}}) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(kvPXDB_Execute(db, c.sql, 1, 1, nullptr, nullptr, stmt, error.out(), kTimeout),
                  KVPXDB_ERR_EXECUTE);
        EXPECT_THAT(error.str(), HasSubstr(c.message));
        // The text also carries the diagnostic state code.
        EXPECT_THAT(error.str(), HasSubstr("SQLSTATE "));
        EXPECT_EQ(kvPXDB_ExecuteParams(db, c.sql, {}, kTimeout, error.out()), KVPXDB_ERR_EXECUTE);
        EXPECT_THAT(error.str(), HasSubstr(c.message));
    }
    // A value count that differs from the marker count is an argument error, not an execute error,
    // and the message states both counts.
    EXPECT_EQ(kvPXDB_ExecuteParams(db, kInsert, {std::string("only one")}, kTimeout, error.out()),
              KVPXDB_ERR_ARGUMENT);
    EXPECT_THAT(error.str(), HasSubstr("5 parameter markers but 1 values"));
    // The connection is still good after failures, and no failure left a row behind.
    ASSERT_EQ(kvPXDB_ExecuteParams(db, kInsert,
                                   {std::string("t"), 2LL, std::string("s"), std::string("c"),
                                    std::string("after the failures")},
                                   kTimeout, error.out()),
              KVPXDB_OK)
        << error.str();
    auto rows = source->AlertRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alertText, "after the failures");
}

TEST_F(DbTest, FailedConnectionsExplainWithoutThePassword) {
    const std::string password = "Secret42";
    struct Case {
        std::string source;
        const char* password;
        const char* message;
    };
    // Each case fails differently: an unknown data source; a driver library that cannot be loaded,
    // with the password given plainly, in braces, or only as an argument; and a real driver given
    // a database in a directory that does not exist. A null password means it comes only from the
    // string.
    const Case cases[] = {
        {"NoSuchSource", "Secret42", "Data source name not found"},
        // The driver manager repeats the driver's name in its message: here it holds the password.
        {"DRIVER=/nonexistent/Secret42.so;DATABASE=x.db;PWD=Secret42", nullptr, "Can't open lib"},
        {"DRIVER={/nonexistent/Secret42.so};PWD={Secret42}", nullptr, "Can't open lib"},
        {"DRIVER=/nonexistent/Secret42.so", "Secret42", "Can't open lib"},
        {"DRIVER=" + kvpxtest::SqliteDataSource::DriverPath() + ";DATABASE=" + (root / "no/such/dir/x.db") +
             ";PWD=Secret42",
         "Secret42", "connect failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Both outputs start non-zero, so the checks below show that a failed connect clears them.
        KVDBHANDLE handle = 77;
        KVDBSTATEMENT statement = 78;
        EXPECT_EQ(
            kvPXDB_Connect(&handle, c.source.c_str(), "alertuser", c.password, 1, &statement, error.out()),
            KVPXDB_ERR_CONNECT);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(statement, 0u);
        ASSERT_NE(error.text, nullptr);
        EXPECT_THAT(error.str(), HasSubstr(c.message));
        // The password must not appear in the returned text, even where the driver's message would
        // quote it.
        EXPECT_THAT(error.str(), Not(HasSubstr(password)));
    }
    // The second call shows that a null source is refused even with null statement and error
    // pointers.
    EXPECT_EQ(kvPXDB_Connect(&db, "", "u", "p", 1, &stmt, error.out()), KVPXDB_ERR_ARGUMENT);
    EXPECT_FALSE(error.str().empty());
    EXPECT_EQ(kvPXDB_Connect(&db, nullptr, "u", "p", 1, nullptr, nullptr), KVPXDB_ERR_ARGUMENT);
}

TEST_F(DbTest, HandlesThatAreNotOpenAreRefused) {
    // Handle 0 is never a connection, yet the error text is still filled; freeing a null text is
    // accepted.
    EXPECT_EQ(kvPXDB_Disconnect(0, 0, 0, 0), KVPXDB_ERR_HANDLE);
    EXPECT_EQ(kvPXDB_Execute(0, "SELECT 1", 1, 1, nullptr, nullptr, 0, error.out(), kTimeout),
              KVPXDB_ERR_HANDLE);
    EXPECT_FALSE(error.str().empty());
    kvPXDB_FreeErrorText(nullptr);

    Connect(source->name());
    KVDBHANDLE other = 0;
    KVDBSTATEMENT otherStmt = 0;
    // A second connection with null user, password and error pointer, used to show that statements
    // belong to their own connection and that closing db leaves it working.
    ASSERT_EQ(kvPXDB_Connect(&other, source->name().c_str(), nullptr, nullptr, 1, &otherStmt, nullptr),
              KVPXDB_OK);
    // A statement belongs to its own connection only.
    EXPECT_EQ(kvPXDB_Execute(db, "SELECT 1", 1, 1, nullptr, nullptr, otherStmt, error.out(), kTimeout),
              KVPXDB_ERR_HANDLE);
    EXPECT_EQ(kvPXDB_Execute(db, "SELECT 1", 1, 1, nullptr, nullptr, stmt, nullptr, kTimeout), KVPXDB_OK);
    EXPECT_EQ(kvPXDB_Execute(db, nullptr, 1, 1, nullptr, nullptr, stmt, error.out(), kTimeout),
              KVPXDB_ERR_ARGUMENT);

    EXPECT_EQ(kvPXDB_Disconnect(db, 0, 0, 0), KVPXDB_OK);
    // After Disconnect the handle is refused everywhere: a second Disconnect, Execute with its old
    // statement, and ExecuteParams.
    EXPECT_EQ(kvPXDB_Disconnect(db, 0, 0, 0), KVPXDB_ERR_HANDLE);
    EXPECT_EQ(kvPXDB_Execute(db, "SELECT 1", 1, 1, nullptr, nullptr, stmt, error.out(), kTimeout),
              KVPXDB_ERR_HANDLE);
    EXPECT_EQ(kvPXDB_ExecuteParams(db, "SELECT ?", {1LL}, kTimeout, error.out()), KVPXDB_ERR_HANDLE);
    // Zeroed so TearDown skips the handle that is already closed.
    db = 0;
    // The other connection was not touched.
    EXPECT_EQ(kvPXDB_ExecuteParams(other, "SELECT ?", {1LL}, kTimeout, error.out()), KVPXDB_OK)
        << error.str();
    EXPECT_EQ(kvPXDB_Disconnect(other, 0, 0, 0), KVPXDB_OK);
}

// Three threads each insert 20 rows through their own connection, tagging AlertLevel with the
// thread number, so grouping by level must give 3 groups of 20.
TEST_F(DbTest, ThreadsWriteThroughTheirOwnConnections) {
    constexpr int kThreads = 3;
    constexpr int kRows = 20;
    // One slot per thread, written only by that thread and read after join; an empty slot means
    // success.
    std::string failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KVDBHANDLE handle = 0;
            KVDBSTATEMENT statement = 0;
            // Reused across calls; each failure path copies it and then frees it.
            char* text = nullptr;
            if (kvPXDB_Connect(&handle, source->name().c_str(), "u", "p", 1, &statement, &text) !=
                KVPXDB_OK) {
                failures[t] = text ? text : "connect";
                kvPXDB_FreeErrorText(text);
                return;
            }
            // Stops a thread's inserts after its first failure.
            for (int i = 0; i < kRows && failures[t].empty(); ++i) {
                if (kvPXDB_ExecuteParams(
                        handle, kInsert,
                        {std::string("t"), static_cast<long long>(t), std::string("s"), std::string("c"),
                         "thread " + std::to_string(t) + " row " + std::to_string(i)},
                        kTimeout, &text) != KVPXDB_OK) {
                    failures[t] = text ? text : "execute";
                    kvPXDB_FreeErrorText(text);
                }
            }
            if (kvPXDB_Disconnect(handle, 0, 0, 0) != KVPXDB_OK) failures[t] += " disconnect";
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    auto counts = source->Query("SELECT AlertLevel, count(*) FROM Kolvane_Alerts GROUP BY AlertLevel");
    ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
    for (auto& row : counts) EXPECT_EQ(row[1], std::to_string(kRows));
}

}  // namespace
