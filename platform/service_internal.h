// Internal to the service manager and the dispatcher: the service database of a host root, the probe
// of a service's real process, and the splitting of Windows-form command lines. Not for other users.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/service_manager.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {
class CommitWatch;
}

namespace platform::svcinternal {

// Environment that the manager gives a service's process: the host root, the service's name (the
// marker that the manager started it) and the descriptor on which the dispatcher announces itself.
inline constexpr const char* kEnvHostRoot = "KVPX_HOST_ROOT";
inline constexpr const char* kEnvServiceName = "KVPX_SERVICE_NAME";
inline constexpr const char* kEnvStartFd = "KVPX_SERVICE_START_FD";

// Status reports kept per service; older ones are dropped.
inline constexpr int kHistoryLimit = 1000;

// Where a status report came from.
inline constexpr const char* kSourceService = "service";  // SetServiceStatus of the service itself
inline constexpr const char* kSourceManager = "manager";  // the manager, on the process's behalf

// One row of the service table.
struct ServiceRow {
    int64_t id = 0;
    std::string name;
    std::string displayName;
    std::string description;
    std::string commandLine;
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string account;
    bool deletePending = false;
    pid_t pid = 0;               // the service's process, 0 when none
    uint64_t pidStart = 0;       // its start time (/proc/<pid>/stat field 22), against pid reuse
    bool attached = false;       // its dispatcher has announced itself
    bool stopRequested = false;  // a stop was sent to a plain program
    std::string socketPath;      // the dispatcher's control socket
    std::vector<std::string> startArgs;
    ServiceStatus status;  // the last status report
};

class ServiceDbPool;

// The service database of one host root: <root>/services.db (SQLite, WAL). One connection, used by one
// thread at a time through lock().
class ServiceDb {
  public:
    ~ServiceDb();
    // Opens (creating when missing) the database of a root; nullptr with the last error set on failure.
    // A connection let go is kept for the next opener of the same file (opening one reads the schema
    // again, which a status page that asks about many services would pay once per service); one whose
    // file was replaced since is closed instead.
    static std::shared_ptr<ServiceDb> Open(const std::string& root);

    const std::string& root() const { return root_; }
    sqlite3* handle() const { return db_; }
    std::mutex& mutex() { return m_; }

    // All calls below expect mutex() held. Failures set the last error.
    bool Begin();  // BEGIN IMMEDIATE: the caller reads and writes under one lock of the file
    bool Commit();
    void Rollback();

    // found = false when no row matches.
    bool FindByName(const std::string& name, ServiceRow& row, bool& found);
    bool FindById(int64_t id, ServiceRow& row, bool& found);
    // The row of the name as kept since the last commit to the database, without a copy; nullptr when
    // none is kept, a commit came since, or a transaction is open. Valid while mutex() stays held and
    // nothing else is looked up.
    const ServiceRow* KeptRowByName(const std::string& name);
    bool AllIds(std::vector<int64_t>& ids);
    bool Insert(ServiceRow& row);
    bool Remove(int64_t id);
    bool SetDescription(int64_t id, const std::string& description);
    bool SetDeletePending(int64_t id);
    // Writes the run fields (pid, pidStart, attached, stopRequested, socketPath, startArgs) and the
    // status; with a source the status is also appended to the history.
    bool UpdateRun(const ServiceRow& row, const char* historySource);
    // Writes a status report of the process pid; changed = false when the row is no longer that
    // process's (deleted, or started again since).
    bool ReportStatus(int64_t id, pid_t pid, const ServiceStatus& status, const char* source, bool& changed);
    bool History(int64_t id, std::vector<ServiceStatusReport>& out);

    // The connection's prepared statement for sql (kept for its next use), reset and unbound; nullptr
    // when the statement is in use already or cannot be prepared (rc says why).
    sqlite3_stmt* Borrow(const char* sql, int& rc);
    void GiveBack(sqlite3_stmt* statement);

  private:
    friend class ServiceDbPool;
    ServiceDb() = default;
    bool Exec(const char* sql);
    bool AppendHistory(int64_t id, pid_t pid, const ServiceStatus& status, const char* source);
    bool Fail(int rc);
    // The row by name (or, without one, by id). Outside a transaction it may be one kept since the last
    // commit to the database; a row read now is kept when no commit came between.
    bool FindRow(const std::string* name, int64_t id, ServiceRow& row, bool& found);
    void Keep(const std::string& header, const ServiceRow& row);
    // The header of the database's WAL index (its -shm file), which every commit changes; false while it
    // cannot be read or is being written.
    bool CommitHeader(std::string& header);
    // Whether the kept rows are those of the database as it stands now.
    bool KeptRowsCurrent();

    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    std::string root_;
    std::string path_;
    dev_t device_ = 0;  // of the file this connection opened
    ino_t inode_ = 0;
    sqlite3* db_ = nullptr;
    std::mutex m_;
    std::map<std::string, CachedStatement> statements_;
    std::unique_ptr<sqlite::CommitWatch> commits_;  // of this connection's file, made at the first look
    std::string keptHeader_;                        // the commit header that the kept rows belong to
    // Names are matched as the database matches them (ASCII letters without regard to case), so a look-up
    // needs neither a folded copy of the name nor an allocation.
    struct NameHash {
        using is_transparent = void;
        // Not noexcept: the map then keeps each entry's hash instead of hashing the entries of a bucket
        // again at every look-up.
        size_t operator()(std::string_view name) const;
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    std::unordered_map<std::string, ServiceRow, NameHash, NameEqual> keptByName_;
    std::map<int64_t, ServiceRow> keptById_;
};

// Holds a transaction open and rolls it back unless committed.
class Transaction {
  public:
    explicit Transaction(ServiceDb& db) : db_(db), open_(db.Begin()) {}
    ~Transaction() {
        if (open_) db_.Rollback();
    }
    bool ok() const { return open_; }
    bool Commit() {
        open_ = false;
        return db_.Commit();
    }

  private:
    ServiceDb& db_;
    bool open_;
};

// The real process behind a service.
enum class ProcessState { kGone, kRunning, kStopped };
// Gone also covers a zombie and a pid that now belongs to another process (start time differs).
ProcessState ProbeProcess(pid_t pid, uint64_t startTime);
// The start time of a live process, 0 when it cannot be read.
uint64_t ProcessStartTime(pid_t pid);

// Splits a Windows-form command line as the Windows C runtime does: the first token (the program) ends
// at the closing quote or at white space; later tokens follow the backslash and quote rules.
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);

// The directory of a root that holds the control sockets, created with mode 0700.
std::string ControlSocketDir(const std::string& root);

// Case-insensitive comparison of service names.
bool SameServiceName(std::string_view a, std::string_view b) noexcept;

}  // namespace platform::svcinternal
