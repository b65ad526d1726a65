/*
 * Stores named event logs in one SQLite database under the host root. A logs table holds each
 * log's next record number, clear count and change count, and a records table is keyed by log and
 * record number. One-shot calls such as AppendEvent, ReadEvents and ClearEventLog borrow the
 * process's shared connection through a Lease and run their statements in one transaction, so the
 * counters and the records change together. EventLogHandle instead opens a connection of its own,
 * keeps a read position and the clear count seen at open, and fails its reads once the log has
 * been cleared. NotifyChange registers a handle with a single process-wide ChangeWatcher thread,
 * which re-reads change counts when the database files change and sets the caller's event.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/sqlite_store.h"
#include "platform/sync.h"

namespace platform {
namespace {

// CreateSchema inserts these into every new database, so they exist before anything is written to
// them.
const char* const kStandardLogs[] = {"Application", "System", "Security"};
constexpr int kSchemaVersion = 1;
// The busy timeout of every connection made with kStoreOptions; the watcher's own connections
// lower it to 100 ms.
constexpr int kBusyTimeoutMs = 15000;

using sqlite::ColumnText;
using sqlite::Db;
using sqlite::Exec;
using sqlite::Prepare;
using sqlite::Stmt;
using sqlite::WriteTxn;

uint32_t CodeOf(int rc) {
    // Only the primary result code in the low byte is matched, so an extended code falls into the
    // case of its base code; anything unlisted becomes a write fault.
    switch (rc & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kErrorEventlogFileCorrupt;
        case SQLITE_NOMEM:
            return kErrorNotEnoughMemory;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return kErrorAccessDenied;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrorSharingViolation;
        default:
            return kErrorWriteFault;
    }
}

// FailSql and FailCode always return false, so a caller can set the error and return in one
// statement.
bool FailSql(int rc) {
    SetLastError(CodeOf(rc));
    return false;
}

bool FailCode(uint32_t code) {
    SetLastError(code);
    return false;
}

bool ValidName(const std::string& log) {
    // A valid name is 1 to kMaxEventLogName bytes with no control characters; bytes of 0x80 and
    // above are allowed, so UTF-8 names pass.
    if (log.empty() || log.size() > kMaxEventLogName) return false;
    for (unsigned char c : log)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool CreateSchema(sqlite3* db) {
    // The name column compares without ASCII case under NOCASE, so a lookup of "application" finds
    // the "Application" row, and a second log that differs only in case cannot be inserted.
    return sqlite::EnsureSchema(db, kSchemaVersion,
                                "CREATE TABLE IF NOT EXISTS logs("
                                " id INTEGER PRIMARY KEY,"
                                " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                                " next_record INTEGER NOT NULL DEFAULT 1,"
                                " clear_count INTEGER NOT NULL DEFAULT 0,"
                                " change_count INTEGER NOT NULL DEFAULT 0);"
                                "CREATE TABLE IF NOT EXISTS records("
                                " log_id INTEGER NOT NULL,"
                                " number INTEGER NOT NULL,"
                                " time_generated INTEGER NOT NULL,"
                                " time_written INTEGER NOT NULL,"
                                " event_id INTEGER NOT NULL,"
                                " type INTEGER NOT NULL,"
                                " category INTEGER NOT NULL,"
                                " source TEXT NOT NULL,"
                                " computer TEXT NOT NULL,"
                                " string_count INTEGER NOT NULL,"
                                " strings BLOB NOT NULL,"
                                " data BLOB NOT NULL,"
                                " PRIMARY KEY(log_id, number)) WITHOUT ROWID;",
                                "INSERT OR IGNORE INTO logs(name) VALUES(?)", kStandardLogs,
                                std::size(kStandardLogs));
}

// Every connection, shared or private, gets the same busy timeout, schema set-up and error
// mapping.
constexpr sqlite::StoreOptions kStoreOptions{kBusyTimeoutMs, CreateSchema, CodeOf};

// A connection of its own to the host's event-log database (a handle, the change watcher), creating the
// database on first use.
Db OpenPath(const std::string& path) {
    return sqlite::OpenStore(path, kStoreOptions);
}

std::string DatabasePath() {
    return HostPath("eventlog.db");
}

// The process's connection to the database of the current host root, for one call (the event log is
// written at every start, stop and alert: no open, checkpoint or sync per call).
sqlite::Lease Open() {
    return sqlite::Lease(DatabasePath(), kStoreOptions);
}

struct LogRow {
    int64_t id = 0;
    std::string name;
    // The number the next appended record takes; it starts at 1 and goes back to 1 when the log is
    // cleared.
    int64_t nextRecord = 1;
    // Raised by each clear; a handle compares it with the value it saw at open to notice that the
    // log was cleared.
    int64_t clearCount = 0;
    // Raised by every append and every clear; the watcher compares it to notice any change.
    int64_t changeCount = 0;
};

// 1 found, 0 not found, -1 error (last error set).
int FindLog(sqlite3* db, const std::string& log, LogRow& row) {
    Stmt s = Prepare(db, "SELECT id, name, next_record, clear_count, change_count FROM logs WHERE name = ?");
    // With SQLITE_TRANSIENT, SQLite keeps its own copy of the bound text.
    if (!s || sqlite3_bind_text(s.get(), 1, log.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        FailSql(sqlite3_errcode(db));
        return -1;
    }
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) {
        FailSql(rc);
        return -1;
    }
    row.id = sqlite3_column_int64(s.get(), 0);
    // The name as stored, which may differ in case from the name asked for.
    row.name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
    row.nextRecord = sqlite3_column_int64(s.get(), 2);
    row.clearCount = sqlite3_column_int64(s.get(), 3);
    row.changeCount = sqlite3_column_int64(s.get(), 4);
    return 1;
}

// Finds the log or ends the call: false with kErrorFileNotFound when it does not exist.
bool RequireLog(sqlite3* db, const std::string& log, LogRow& row) {
    if (!ValidName(log)) return FailCode(kErrorInvalidParameter);
    int found = FindLog(db, log, row);
    if (found == 0) return FailCode(kErrorFileNotFound);
    // Here found is 1 or -1, and -1 has already set the last error.
    return found == 1;
}

// The strings are stored back to back, each ended by a NUL: {"a", "bc"} packs to a, NUL, b, c,
// NUL, which is 5 bytes.
std::string PackStrings(const std::vector<std::string>& strings) {
    std::string packed;
    for (const std::string& s : strings) {
        packed.append(s.c_str());  // an embedded NUL ends the string, as it would for the platform
        packed.push_back('\0');
    }
    return packed;
}

// Reads at most count strings and pads with empty ones, so the result has exactly count entries
// (none when count is 0 or less). A last string without a NUL ends at size, so "a\0bc\0" with
// count 3 gives "a", "bc" and "".
std::vector<std::string> UnpackStrings(const char* data, int size, int count) {
    std::vector<std::string> out;
    int pos = 0;
    while (static_cast<int>(out.size()) < count && pos < size) {
        int end = pos;
        while (end < size && data[end] != '\0') ++end;
        out.emplace_back(data + pos, data + end);
        pos = end + 1;
    }
    while (static_cast<int>(out.size()) < count) out.emplace_back();
    return out;
}

// The columns of kRecordColumns, in order, as a record.
constexpr const char* kRecordColumns =
    "number, time_generated, time_written, event_id, type, category, source, computer, string_count,"
    " strings, data";

// Column indexes follow kRecordColumns. string_count (column 8) says how many strings to cut from
// the strings blob (column 9), and an empty data blob comes back as NULL, leaving data empty.
EventRecord RowToRecord(sqlite3_stmt* s) {
    EventRecord r;
    // Record numbers and event ids are stored as 64-bit integers and narrowed back to 32 bits
    // here.
    r.recordNumber = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    r.timeGenerated = sqlite3_column_int64(s, 1);
    r.timeWritten = sqlite3_column_int64(s, 2);
    r.eventId = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
    r.eventType = static_cast<uint16_t>(sqlite3_column_int(s, 4));
    r.category = static_cast<uint16_t>(sqlite3_column_int(s, 5));
    r.source = ColumnText(s, 6);
    r.computerName = ColumnText(s, 7);
    r.strings = UnpackStrings(static_cast<const char*>(sqlite3_column_blob(s, 9)), sqlite3_column_bytes(s, 9),
                              sqlite3_column_int(s, 8));
    const void* data = sqlite3_column_blob(s, 10);
    if (data) r.data.assign(static_cast<const char*>(data), sqlite3_column_bytes(s, 10));
    return r;
}

}  // namespace

// Names come in the order their rows were created, so the standard logs made with the schema come
// first. A database that cannot be opened gives an empty list.
std::vector<std::string> EventLogNames() {
    std::vector<std::string> names;
    sqlite::Lease db = Open();
    if (!db) return names;
    Stmt s = Prepare(db.get(), "SELECT name FROM logs ORDER BY id");
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) names.push_back(ColumnText(s.get(), 0));
    return names;
}

bool EventLogExists(const std::string& log) {
    std::string name;
    return EventLogName(log, name);
}

// storedName gets the stored spelling, so a match that ignores case still returns the log's own
// case.
bool EventLogName(const std::string& log, std::string& storedName) {
    sqlite::Lease db = Open();
    if (!db) return false;
    LogRow row;
    if (!RequireLog(db.get(), log, row)) return false;
    storedName = row.name;
    return true;
}

bool AppendEvent(const std::string& log, EventRecord& record) {
    // Unlike the other calls, this one creates a missing log on its first append.
    if (!ValidName(log)) return FailCode(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    // The lookup, the insert of the record and the counter update share one write transaction,
    // committed only at the end.
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(sqlite3_errcode(db.get()));
    LogRow row;
    int found = FindLog(db.get(), log, row);
    if (found < 0) return false;
    if (found == 0) {
        Stmt ins = Prepare(db.get(), "INSERT INTO logs(name) VALUES(?)");
        if (!ins || sqlite3_bind_text(ins.get(), 1, log.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(ins.get()) != SQLITE_DONE)
            return FailSql(sqlite3_errcode(db.get()));
        if (FindLog(db.get(), log, row) != 1) return false;
    }
    // The check is made on the number this record would take, before anything is written, so
    // 0xffffffff itself is still given out.
    if (row.nextRecord > 0xffffffffLL) return FailCode(kErrorDiskFull);  // numbering exhausted: clear the log

    // Times are kept in whole seconds; timeWritten is always now, and timeGenerated is set to now
    // only when the caller left it at 0.
    int64_t now = NowUtcMillis() / 1000;
    // Works on a copy and writes the filled-in fields back only after the commit, so a failed
    // append leaves the caller's record as it was.
    EventRecord r = record;
    r.recordNumber = static_cast<uint32_t>(row.nextRecord);
    r.timeWritten = now;
    if (r.timeGenerated == 0) r.timeGenerated = now;
    if (r.computerName.empty()) r.computerName = ComputerName();
    std::string packed = PackStrings(r.strings);

    Stmt s =
        Prepare(db.get(),
                "INSERT INTO records(log_id, number, time_generated, time_written, event_id, type, category,"
                " source, computer, string_count, strings, data) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!s) return FailSql(sqlite3_errcode(db.get()));
    sqlite3_bind_int64(s.get(), 1, row.id);
    sqlite3_bind_int64(s.get(), 2, r.recordNumber);
    sqlite3_bind_int64(s.get(), 3, r.timeGenerated);
    sqlite3_bind_int64(s.get(), 4, r.timeWritten);
    sqlite3_bind_int64(s.get(), 5, r.eventId);
    sqlite3_bind_int(s.get(), 6, r.eventType);
    sqlite3_bind_int(s.get(), 7, r.category);
    sqlite3_bind_text(s.get(), 8, r.source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 9, r.computerName.c_str(), -1, SQLITE_TRANSIENT);
    // string_count is the number of strings given, even when one of them was cut short at an
    // embedded NUL while packing.
    sqlite3_bind_int(s.get(), 10, static_cast<int>(r.strings.size()));
    sqlite3_bind_blob(s.get(), 11, packed.data(), static_cast<int>(packed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s.get(), 12, r.data.data(), static_cast<int>(r.data.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return FailSql(sqlite3_errcode(db.get()));
    s.reset();

    // next_record and change_count grow in the same transaction as the insert, so a committed
    // record and the watcher's count always move together.
    Stmt up = Prepare(
        db.get(),
        "UPDATE logs SET next_record = next_record + 1, change_count = change_count + 1 WHERE id = ?");
    if (!up || sqlite3_bind_int64(up.get(), 1, row.id) != SQLITE_OK || sqlite3_step(up.get()) != SQLITE_DONE)
        return FailSql(sqlite3_errcode(db.get()));
    up.reset();
    if (!txn.Commit()) return FailSql(sqlite3_errcode(db.get()));
    record.recordNumber = r.recordNumber;
    record.timeWritten = r.timeWritten;
    record.timeGenerated = r.timeGenerated;
    record.computerName = r.computerName;
    return true;
}

bool ReadEvents(const std::string& log, uint32_t fromRecord, EventReadDirection direction, size_t maxRecords,
                std::vector<EventRecord>& out) {
    // out is emptied first, so on any failure the caller gets no partial list.
    out.clear();
    sqlite::Lease db = Open();
    if (!db) return false;
    // One read transaction, so that the records match the log as it was at one moment.
    if (!Exec(db.get(), "BEGIN")) return FailSql(sqlite3_errcode(db.get()));
    LogRow row;
    bool ok = RequireLog(db.get(), log, row);
    // maxRecords 0 reads no records but still reports whether the log exists.
    if (ok && maxRecords > 0) {
        bool forwards = direction == EventReadDirection::kForwards;
        int64_t from = fromRecord;
        // Reading backwards from record 0 means starting from the newest record: the bound becomes
        // INT64_MAX, so every number qualifies.
        if (!forwards && fromRecord == 0) from = INT64_MAX;
        Stmt s = Prepare(
            db.get(), forwards
                          ? "SELECT number, time_generated, time_written, event_id, type, category, source,"
                            " computer, string_count, strings, data FROM records"
                            " WHERE log_id = ? AND number >= ? ORDER BY number ASC LIMIT ?"
                          : "SELECT number, time_generated, time_written, event_id, type, category, source,"
                            " computer, string_count, strings, data FROM records"
                            " WHERE log_id = ? AND number <= ? ORDER BY number DESC LIMIT ?");
        if (!s) {
            ok = FailSql(sqlite3_errcode(db.get()));
        } else {
            sqlite3_bind_int64(s.get(), 1, row.id);
            sqlite3_bind_int64(s.get(), 2, from);
            sqlite3_bind_int64(s.get(), 3,
                               maxRecords > INT64_MAX ? INT64_MAX : static_cast<int64_t>(maxRecords));
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(RowToRecord(s.get()));
            if (rc != SQLITE_DONE) {
                // A step error partway through drops the records already read, so the result is
                // all or nothing.
                out.clear();
                ok = FailSql(rc);
            }
        }
    }
    // COMMIT ends the read transaction on every path after BEGIN, including the one where the log
    // is missing.
    Exec(db.get(), "COMMIT");
    return ok;
}

bool GetEventLogState(const std::string& log, EventLogState& state) {
    sqlite::Lease db = Open();
    if (!db) return false;
    if (!Exec(db.get(), "BEGIN")) return FailSql(sqlite3_errcode(db.get()));
    LogRow row;
    bool ok = RequireLog(db.get(), log, row);
    if (ok) {
        // An empty log gives a COUNT of 0 and NULL for MIN and MAX, and those read back as 0, so
        // oldest and newest are 0.
        Stmt s = Prepare(db.get(), "SELECT COUNT(*), MIN(number), MAX(number) FROM records WHERE log_id = ?");
        if (!s || sqlite3_bind_int64(s.get(), 1, row.id) != SQLITE_OK ||
            sqlite3_step(s.get()) != SQLITE_ROW) {
            ok = FailSql(sqlite3_errcode(db.get()));
        } else {
            state.count = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0));
            state.oldest = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
            state.newest = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 2));
            state.clearCount = static_cast<uint64_t>(row.clearCount);
            state.changeCount = static_cast<uint64_t>(row.changeCount);
        }
    }
    Exec(db.get(), "COMMIT");
    return ok;
}

bool ClearEventLog(const std::string& log) {
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(sqlite3_errcode(db.get()));
    LogRow row;
    if (!RequireLog(db.get(), log, row)) return false;
    // The records are deleted and next_record is reset in one write transaction. The raised
    // clear_count tells open handles that their position no longer applies, and the raised
    // change_count wakes the watcher.
    Stmt del = Prepare(db.get(), "DELETE FROM records WHERE log_id = ?");
    if (!del || sqlite3_bind_int64(del.get(), 1, row.id) != SQLITE_OK ||
        sqlite3_step(del.get()) != SQLITE_DONE)
        return FailSql(sqlite3_errcode(db.get()));
    del.reset();
    Stmt up = Prepare(db.get(),
                      "UPDATE logs SET next_record = 1, clear_count = clear_count + 1,"
                      " change_count = change_count + 1 WHERE id = ?");
    if (!up || sqlite3_bind_int64(up.get(), 1, row.id) != SQLITE_OK || sqlite3_step(up.get()) != SQLITE_DONE)
        return FailSql(sqlite3_errcode(db.get()));
    up.reset();
    return txn.Commit() || FailSql(sqlite3_errcode(db.get()));
}

// ---- open handles -----------------------------------------------------------------------------------

size_t EventRecordSize(const EventRecord& record) {
    // Adds a fixed 56 bytes, source and computer name each with a NUL, the data, and each string
    // up to its first NUL plus a NUL, matching PackStrings. The total is rounded up to a multiple
    // of 4, then 4 bytes are added. For source "App", computer "PC" and no strings or data: 56+4+3
    // = 63, rounded to 64, plus 4 gives 68.
    size_t size = 56 + record.source.size() + 1 + record.computerName.size() + 1 + record.data.size();
    for (const std::string& s : record.strings) size += std::strlen(s.c_str()) + 1;
    size = (size + 3) & ~size_t(3);
    return size + 4;
}

namespace {

// Change notification. One watcher thread per process serves every handle that asked for it: it watches
// the directories of the event-log databases (inotify), and when a database or its write-ahead log
// changes it compares each registered log's change count with the last one it saw and sets the
// registered event when the count moved. Every process that writes the store grows the count in the same
// transaction as its change, so writes of other processes are seen as well as our own.
//
// Writers commit through the WAL index (shared memory, which inotify does not report), so a check may
// run just before a commit becomes visible; the watcher therefore looks again a little later after each
// change of the store's files (kFollowUpMs), and, should a notice ever be lost, every kBackstopMs. These
// intervals are real time, not the clock seam's: the watcher runs no time-out of the system, and waiting
// on the seam would move a test's fake clock.
class ChangeWatcher {
  public:
    static ChangeWatcher& Instance() {
        static ChangeWatcher* watcher = new ChangeWatcher;  // lives as long as its detached thread
        return *watcher;
    }

    // The first registration creates the inotify descriptor and starts the thread. If
    // inotify_init1 fails, inotify_ stays negative and the thread falls back to checking every
    // kBackstopMs.
    uint64_t Add(const std::string& dbPath, int64_t logId, uint64_t baseline, Event* event) {
        std::lock_guard<std::mutex> lock(m_);
        if (!started_) {
            inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            std::thread([this] { Run(); }).detach();
            started_ = true;
        }
        // The directory is watched, not the file, so writes to the -wal file and a database put in
        // place by a rename are seen too; each directory is watched only once.
        std::string dir = dbPath.substr(0, dbPath.rfind('/') + 1);
        if (inotify_ >= 0 && watchedDirs_.insert(dir).second) {
            inotify_add_watch(inotify_, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
        }
        uint64_t id = ++lastId_;
        // lastSeen starts at the change count the handle read when it opened, not the current one.
        regs_.push_back({id, dbPath, logId, baseline, event});
        // A change made since the baseline was read is reported at once.
        CheckLocked();
        return id;
    }

    // An id that is not registered is ignored.
    void Remove(uint64_t id) {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t i = 0; i < regs_.size(); ++i) {
            if (regs_[i].id == id) {
                regs_.erase(regs_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        // Connections of databases nobody watches any more are closed.
        for (auto it = dbs_.begin(); it != dbs_.end();) {
            bool used = false;
            for (const Registration& r : regs_) used = used || r.dbPath == it->first;
            it = used ? std::next(it) : dbs_.erase(it);
        }
    }

  private:
    // After a relevant notice the watcher checks at once, then again 50 ms and 500 ms later if
    // nothing new arrives; with no follow-up pending, it wakes every 10 s.
    static constexpr int kBackstopMs = 10000;
    static constexpr int kFollowUpMs[] = {50, 500};

    struct Registration {
        uint64_t id;
        std::string dbPath;
        int64_t logId;
        uint64_t lastSeen;
        // The caller's event, used through this raw pointer until Close or a new NotifyChange
        // removes the registration.
        Event* event;
    };

    // Whether the notices read name a file of the store (an overflow may have lost such a notice).
    bool DrainNotices(char* buffer, size_t size) {
        // Reads until the non-blocking descriptor is empty, where each event is a header followed
        // by len name bytes. Any name starting with "eventlog.db" counts, which takes in the
        // database and its -wal file.
        bool relevant = false;
        ssize_t n;
        while ((n = ::read(inotify_, buffer, size)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                if ((e->mask & IN_Q_OVERFLOW) ||
                    (e->len > 0 && std::strncmp(e->name, "eventlog.db", 11) == 0))
                    relevant = true;
                at += sizeof(inotify_event) + e->len;
            }
        }
        return relevant;
    }

    void Run() {
        alignas(inotify_event) char buffer[4096];
        // followUp indexes kFollowUpMs; when it equals the array size, no follow-up is pending and
        // the backstop interval applies.
        size_t followUp = std::size(kFollowUpMs);  // none pending
        for (;;) {
            int wait = followUp < std::size(kFollowUpMs) ? kFollowUpMs[followUp] : kBackstopMs;
            bool relevant = true;  // a time-out checks anyway
            if (inotify_ >= 0) {
                pollfd p{inotify_, POLLIN, 0};
                // A poll error (a negative result) is handled like a time-out: it moves the
                // follow-up along and runs a check.
                int ready = ::poll(&p, 1, wait);
                if (ready > 0) {
                    relevant = DrainNotices(buffer, sizeof buffer);
                    // A relevant notice restarts the follow-up sequence, while notices about other
                    // files leave it as it was and skip the check.
                    if (relevant) followUp = 0;
                } else if (followUp < std::size(kFollowUpMs)) {
                    ++followUp;
                }
            } else {
                ::poll(nullptr, 0, wait);
            }
            if (!relevant) continue;
            std::lock_guard<std::mutex> lock(m_);
            // Checks run under the mutex, so Add and Remove wait for a check in progress and the
            // registrations cannot change during the loop.
            CheckLocked();
        }
    }

    void CheckLocked() {
        for (Registration& r : regs_) {
            uint64_t count = 0;
            // A failed read leaves lastSeen alone, so the change is caught by a later check. A
            // differing count sets the event once, however many writes it covers.
            if (!ReadChangeCount(r.dbPath, r.logId, count) || count == r.lastSeen) continue;
            r.lastSeen = count;
            r.event->Set();
        }
    }

    // Keeps one connection and one prepared statement for each database path, opened when first
    // needed and dropped by Remove once no registration uses the path.
    bool ReadChangeCount(const std::string& dbPath, int64_t logId, uint64_t& count) {
        auto it = dbs_.find(dbPath);
        if (it == dbs_.end()) {
            Watched watched;
            watched.db = OpenPath(dbPath);
            if (!watched.db) return false;
            // Never hold up a handle that is closing for long; the next check tries again.
            sqlite3_busy_timeout(watched.db.get(), 100);
            watched.count = Prepare(watched.db.get(), "SELECT change_count FROM logs WHERE id = ?");
            if (!watched.count) return false;
            it = dbs_.emplace(dbPath, std::move(watched)).first;
        }
        sqlite3_stmt* s = it->second.count.get();
        // The statement is reset before binding and again after the read, so no read transaction
        // stays open on this connection between checks.
        sqlite3_reset(s);
        bool ok = sqlite3_bind_int64(s, 1, logId) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
        if (ok) count = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
        return ok;
    }

    // A watched store's connection and its prepared look-up (declared after it, so finalized first).
    struct Watched {
        Db db;
        Stmt count;
    };

    std::mutex m_;
    bool started_ = false;
    int inotify_ = -1;
    std::set<std::string> watchedDirs_;
    std::vector<Registration> regs_;
    // Keyed by database path and touched only under m_, by Add, Remove and the thread's checks.
    std::map<std::string, Watched> dbs_;
    uint64_t lastId_ = 0;
};

}  // namespace

// A handle's own connection and position. clearCount and changeCount are the log's counters as
// read at Open, and position is where the next sequential read starts, record 1 after Open.
struct EventLogHandle::State {
    Db db;
    std::string dbPath;
    std::string name;
    int64_t logId = 0;
    int64_t clearCount = 0;
    int64_t changeCount = 0;
    int64_t position = 1;  // the next record number to read
    // 0 while no change notification is registered, since ids handed out start at 1.
    uint64_t registration = 0;
};

EventLogHandle::EventLogHandle() = default;

EventLogHandle::~EventLogHandle() {
    if (state_) Close();
}

bool EventLogHandle::Open(const std::string& log) {
    // Reopening closes the previous log first, even when the new open then fails.
    if (state_) Close();
    if (!ValidName(log)) return FailCode(kErrorInvalidParameter);
    auto state = std::make_unique<State>();
    state->dbPath = DatabasePath();
    state->db = OpenPath(state->dbPath);
    // On any failure the new state is dropped and the handle stays closed.
    if (!state->db) return false;
    LogRow row;
    if (!RequireLog(state->db.get(), log, row)) return false;
    state->name = row.name;
    state->logId = row.id;
    state->clearCount = row.clearCount;
    state->changeCount = row.changeCount;
    state_ = std::move(state);
    return true;
}

bool EventLogHandle::Close() {
    if (!state_) return FailCode(kErrorInvalidHandle);
    // The registration is removed before the connection goes, so the watcher stops setting the
    // caller's event.
    if (state_->registration) ChangeWatcher::Instance().Remove(state_->registration);
    state_.reset();
    return true;
}

bool EventLogHandle::IsOpen() const {
    return state_ != nullptr;
}

const std::string& EventLogHandle::LogName() const {
    // A closed handle returns a reference to a static empty string, so the reference stays valid.
    static const std::string kNone;
    return state_ ? state_->name : kNone;
}

namespace {

// The body of both reads, in one read transaction: whether the log was cleared, whether a seek target
// exists, and the records from the position that fit.
bool ReadBlock(sqlite3* db, int64_t logId, int64_t clearCount, int64_t from, bool seek, size_t bufferSize,
               std::vector<EventRecord>& out, uint32_t* bytesNeeded) {
    // clear_count is re-read inside the transaction; if it has moved since Open, the position is
    // stale and the read fails with kErrorEventlogFileChanged.
    Stmt log = Prepare(db, "SELECT clear_count FROM logs WHERE id = ?");
    if (!log || sqlite3_bind_int64(log.get(), 1, logId) != SQLITE_OK) return FailSql(sqlite3_errcode(db));
    int rc = sqlite3_step(log.get());
    if (rc != SQLITE_ROW) return FailSql(rc);
    if (sqlite3_column_int64(log.get(), 0) != clearCount) return FailCode(kErrorEventlogFileChanged);
    log.reset();
    // A seek needs a record with exactly that number; a missing one is an invalid parameter, not
    // end of file.
    if (seek) {
        Stmt exists = Prepare(db, "SELECT 1 FROM records WHERE log_id = ? AND number = ?");
        if (!exists) return FailSql(sqlite3_errcode(db));
        sqlite3_bind_int64(exists.get(), 1, logId);
        sqlite3_bind_int64(exists.get(), 2, from);
        rc = sqlite3_step(exists.get());
        if (rc == SQLITE_DONE) return FailCode(kErrorInvalidParameter);
        if (rc != SQLITE_ROW) return FailSql(rc);
    }
    std::string sql = std::string("SELECT ") + kRecordColumns +
                      " FROM records WHERE log_id = ? AND number >= ? ORDER BY number ASC LIMIT ?";
    Stmt s = Prepare(db, sql.c_str());
    if (!s) return FailSql(sqlite3_errcode(db));
    sqlite3_bind_int64(s.get(), 1, logId);
    sqlite3_bind_int64(s.get(), 2, from);
    // The rows fetched are capped at bufferSize / kMinEventRecordSize + 1, and the size loop below
    // decides how many of them are kept.
    sqlite3_bind_int64(s.get(), 3, static_cast<int64_t>(bufferSize / kMinEventRecordSize + 1));
    size_t used = 0;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        EventRecord r = RowToRecord(s.get());
        size_t size = EventRecordSize(r);
        // Records are kept while they fit, and the first that does not fit ends the block. If even
        // the first record does not fit, nothing is returned and bytesNeeded, when given, gets its
        // size: a 68-byte record with a 64-byte buffer reports 68.
        if (used + size > bufferSize) {
            if (!out.empty()) break;
            if (bytesNeeded) *bytesNeeded = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
            return FailCode(kErrorInsufficientBuffer);
        }
        used += size;
        out.push_back(std::move(r));
    }
    // Breaking out of the loop leaves rc at SQLITE_ROW, which is not an error.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        out.clear();
        return FailSql(rc);
    }
    // No record at or after the position means end of file, which a sequential reader meets once
    // it has read the newest record.
    if (out.empty()) return FailCode(kErrorHandleEof);
    return true;
}

bool ReadWithHandle(sqlite3* db, int64_t logId, int64_t clearCount, int64_t& position, int64_t from,
                    bool seek, size_t bufferSize, std::vector<EventRecord>& out, uint32_t* bytesNeeded) {
    out.clear();
    if (!Exec(db, "BEGIN")) return FailSql(sqlite3_errcode(db));
    bool ok = ReadBlock(db, logId, clearCount, from, seek, bufferSize, out, bytesNeeded);
    // ReadBlock's error is saved across the COMMIT and set again, so the caller sees the error of
    // the read itself.
    uint32_t code = GetLastError();
    Exec(db, "COMMIT");
    if (!ok) {
        SetLastError(code);
        return false;
    }
    // The position moves past the last record returned, after a seek too: a ReadFrom of record 10
    // that returns records 10 to 14 makes the next sequential read start at 15.
    position = static_cast<int64_t>(out.back().recordNumber) + 1;
    return true;
}

}  // namespace

bool EventLogHandle::ReadSequential(size_t bufferSize, std::vector<EventRecord>& out, uint32_t* bytesNeeded) {
    if (!state_) {
        out.clear();
        return FailCode(kErrorInvalidHandle);
    }
    // A sequential read starts at the handle's position and needs no record with that exact
    // number; it returns the first records at or after it.
    return ReadWithHandle(state_->db.get(), state_->logId, state_->clearCount, state_->position,
                          state_->position, false, bufferSize, out, bytesNeeded);
}

bool EventLogHandle::ReadFrom(uint32_t recordNumber, size_t bufferSize, std::vector<EventRecord>& out,
                              uint32_t* bytesNeeded) {
    if (!state_) {
        out.clear();
        return FailCode(kErrorInvalidHandle);
    }
    return ReadWithHandle(state_->db.get(), state_->logId, state_->clearCount, state_->position, recordNumber,
                          true, bufferSize, out, bytesNeeded);
}

bool EventLogHandle::NotifyChange(Event& event) {
    if (!state_) return FailCode(kErrorInvalidHandle);
    ChangeWatcher& watcher = ChangeWatcher::Instance();
    if (state_->registration) watcher.Remove(state_->registration);
    // Registering again replaces the earlier registration, so only the latest event is set. The
    // baseline is the change count read at Open, so changes made since the handle was opened are
    // reported at once.
    state_->registration =
        watcher.Add(state_->dbPath, state_->logId, static_cast<uint64_t>(state_->changeCount), &event);
    return true;
}

std::string EventTypeText(uint16_t type) {
    switch (type) {
        case kEventError:
            return "Error";
        case kEventWarning:
            return "Warning";
        case kEventInformation:
            return "Information";
        case kEventAuditSuccess:
            return "Audit Success";
        case kEventAuditFailure:
            return "Audit Failure";
        default:
            // Any other type is shown as its decimal number.
            return std::to_string(type);
    }
}

}  // namespace platform
