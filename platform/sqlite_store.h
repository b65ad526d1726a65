#pragma once

// The SQLite file behind a host store (event logs, spooler): opened in WAL mode and brought to the
// store's schema. Internal to platform/; the stores keep their own schema, file name and error codes.
//
// A store is used through a Lease: the calling thread holds the process's one connection to that file
// for the length of one call. The connection stays open between calls (no open, checkpoint or sync per
// call), and statements prepared with Prepare while it is leased are kept with it and reused. What other
// processes commit is still seen: each statement starts a read of the latest committed state of the WAL.
// A file that was removed or replaced since (another inode at the path) is opened again.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Event;
}

namespace platform::sqlite {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// A statement of the leased connection's cache goes back to it (reset, bindings cleared); any other
// is finalized.
struct StmtCloser {
    bool* inUse = nullptr;
    void operator()(sqlite3_stmt* s) const;
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Tells whether any connection of any process committed to a WAL database since an earlier look, without
// a system call: the connection's own mapping of its WAL index (the -shm file) begins with two copies of a
// 48-byte header that every commit changes, the second copy written first, so a reader that finds both
// equal (and the index initialised) has the header of the last commit. The index is looked at through
// SQLite's mapping, never through a descriptor of this process's own: closing one would drop every lock
// that this process's connections hold on the file. For the connection's life, and used as the
// connection is (one thread at a time).
class CommitWatch {
  public:
    explicit CommitWatch(sqlite3* db) : db_(db) {}
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;
    // The header of the last commit; false while the index cannot be read or is being written.
    bool Read(std::string& header);

  private:
    sqlite3* db_;
};

// Runs SQL that returns no rows; true when it succeeded.
bool Exec(sqlite3* db, const char* sql);

// The prepared statement, or null when SQL does not prepare (sqlite3_errcode tells why). On the
// connection of a Lease held by this thread it comes from the lease's cache.
Stmt Prepare(sqlite3* db, const char* sql);

// A column's text as stored (empty for NULL).
std::string ColumnText(sqlite3_stmt* s, int col);

// Brings a store to its schema: when the file's user_version is not version, runs ddl, inserts each of
// the seed values with seedSql (one text parameter) and sets user_version, in one write transaction.
// False (nothing kept) when a step fails.
bool EnsureSchema(sqlite3* db, int version, const char* ddl, const char* seedSql, const char* const* seeds,
                  size_t seedCount);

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
// last error set (from errno, or codeOf of the SQLite result) on failure. A connection of the caller's
// own (a handle that reads one log for a long time); calls use Lease.
Db OpenStore(const std::string& path, const StoreOptions& options);

struct SharedConnection;

// The process's connection to the store at path, held by this thread until the lease ends (other
// threads wait). Null (get() == nullptr, last error set) when the store cannot be opened. A lease
// taken again by the thread that holds it shares it; a transaction left open at the end is rolled back.
class Lease {
  public:
    Lease(const std::string& path, const StoreOptions& options);
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

  private:
    SharedConnection* shared_ = nullptr;
    sqlite3* db_ = nullptr;
};

// From now on the waits of the calling thread's store calls (for the process's connection that another
// thread holds, and for another process's lock on the file) end once the event is set: the call fails as
// a busy store does. nullptr: they wait as long as the store's busy time-out (the start). Returns the
// event before, for the caller to put back.
const Event* ExchangeGiveUpEvent(const Event* event);

// How many connections the stores of this process have opened (tests and measurements).
uint64_t ConnectionsOpened();

}  // namespace platform::sqlite
