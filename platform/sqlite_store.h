#pragma once

// The SQLite file behind a host store (event logs, spooler): one connection per call, opened in WAL mode
// and brought to the store's schema. Internal to platform/; the stores keep their own schema, file name
// and error codes.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform::sqlite {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Runs SQL that returns no rows; true when it succeeded.
bool Exec(sqlite3* db, const char* sql);

// The prepared statement, or null when SQL does not prepare (sqlite3_errcode tells why).
Stmt Prepare(sqlite3* db, const char* sql);

// A column's text as stored (empty for NULL).
std::string ColumnText(sqlite3_stmt* s, int col);

// A write transaction that rolls back unless committed.
class WriteTxn {
  public:
    explicit WriteTxn(sqlite3* db) : db_(db), open_(Exec(db, "BEGIN IMMEDIATE")) {}
    ~WriteTxn() {
        if (open_) Exec(db_, "ROLLBACK");
    }
    WriteTxn(const WriteTxn&) = delete;
    WriteTxn& operator=(const WriteTxn&) = delete;
    bool ok() const { return open_; }
    bool Commit() {
        open_ = false;
        return Exec(db_, "COMMIT");
    }

  private:
    sqlite3* db_;
    bool open_;
};

// What a store needs to open its file: the busy time-out (also how long openers retry a busy file),
// its schema step (true when the schema is in place) and how it names a SQLite failure as an error code.
struct StoreOptions {
    int busyTimeoutMs;
    bool (*createSchema)(sqlite3* db);
    uint32_t (*codeOf)(int sqliteResult);
};

// Opens the store at path, creating the file private to the root's owner on first use; null with the
// last error set (from errno, or codeOf of the SQLite result) on failure.
Db OpenStore(const std::string& path, const StoreOptions& options);

}  // namespace platform::sqlite
