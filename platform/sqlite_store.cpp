#include "platform/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/errors.h"

namespace platform::sqlite {
namespace {

bool IsBusy(int rc) {
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// One attempt to open and prepare the database; the SQLite result code of the failure, SQLITE_OK with
// the connection in db otherwise.
int TryOpen(const std::string& path, const StoreOptions& options, Db& db) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db opened(raw);
    if (rc != SQLITE_OK) return rc;
    sqlite3_busy_timeout(opened.get(), options.busyTimeoutMs);
    sqlite3_extended_result_codes(opened.get(), 1);
    // Keep the WAL file when the last connection closes: every call opens its own connection, and
    // re-creating the WAL each time would race with the next opener.
    int persist = 1;
    sqlite3_file_control(opened.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // journal_mode reports its result as a row; a file that is not a database fails here.
    Stmt wal = Prepare(opened.get(), "PRAGMA journal_mode=WAL");
    if (!wal) return sqlite3_errcode(opened.get());
    rc = sqlite3_step(wal.get());
    wal.reset();
    if (rc != SQLITE_ROW) return rc;
    if (!Exec(opened.get(), "PRAGMA synchronous=NORMAL") || !options.createSchema(opened.get()))
        return sqlite3_errcode(opened.get());
    db = std::move(opened);
    return SQLITE_OK;
}

}  // namespace

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
}

std::string ColumnText(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, col)))
             : std::string();
}

Db OpenStore(const std::string& path, const StoreOptions& options) {
    // Create the file ourselves so that it (and the WAL files, which take its mode) is private. Only a
    // new file: closing a descriptor of a database that other connections of this process hold open
    // drops their locks, and another process then takes itself for the last one and removes the WAL.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // Switching a new database to WAL takes an exclusive lock without the busy handler's help, so
    // processes that open it at the same moment try again for a while (on the real clock: they wait
    // for each other's file locks).
    Db db;
    int rc = SQLITE_BUSY;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyTimeoutMs);
    for (;;) {
        rc = TryOpen(path, options, db);
        if (!IsBusy(rc) || std::chrono::steady_clock::now() >= deadline) break;
        sqlite3_sleep(10);
    }
    if (rc != SQLITE_OK) {
        SetLastError(options.codeOf(rc));
        return nullptr;
    }
    return db;
}

}  // namespace platform::sqlite
