#include "platform/service_internal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/sqlite_store.h"
#include "platform/text.h"

namespace platform::svcinternal {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS services (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    display_name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    command_line TEXT NOT NULL,
    service_type INTEGER NOT NULL,
    start_type INTEGER NOT NULL,
    error_control INTEGER NOT NULL,
    account TEXT NOT NULL,
    delete_pending INTEGER NOT NULL DEFAULT 0,
    pid INTEGER NOT NULL DEFAULT 0,
    pid_start INTEGER NOT NULL DEFAULT 0,
    attached INTEGER NOT NULL DEFAULT 0,
    stop_requested INTEGER NOT NULL DEFAULT 0,
    socket_path TEXT NOT NULL DEFAULT '',
    start_args BLOB,
    state INTEGER NOT NULL DEFAULT 1,
    controls INTEGER NOT NULL DEFAULT 0,
    win32_exit INTEGER NOT NULL DEFAULT 0,
    specific_exit INTEGER NOT NULL DEFAULT 0,
    check_point INTEGER NOT NULL DEFAULT 0,
    wait_hint INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS status_history (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    service_id INTEGER NOT NULL,
    time_ms INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    source TEXT NOT NULL,
    state INTEGER NOT NULL,
    controls INTEGER NOT NULL,
    win32_exit INTEGER NOT NULL,
    specific_exit INTEGER NOT NULL,
    check_point INTEGER NOT NULL,
    wait_hint INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS status_history_service ON status_history(service_id, seq);
)sql";

constexpr const char* kSelectRow =
    "SELECT id, name, display_name, description, command_line, service_type, start_type, error_control, "
    "account, delete_pending, pid, pid_start, attached, stop_requested, socket_path, start_args, state, "
    "controls, win32_exit, specific_exit, check_point, wait_hint FROM services ";

// A statement of the connection's cache, reset and given back on scope exit; one prepared for this use
// alone when the cached one is in use already.
class Statement {
  public:
    Statement(ServiceDb& db, const char* sql) : db_(db) {
        stmt_ = db.Borrow(sql, rc_);
        if (!stmt_ && rc_ == SQLITE_OK) {
            own_ = true;
            rc_ = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
        }
    }
    Statement(ServiceDb& db, const std::string& sql) : Statement(db, sql.c_str()) {}
    ~Statement() {
        if (own_) {
            sqlite3_finalize(stmt_);
        } else if (stmt_) {
            db_.GiveBack(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    int rc() const { return rc_; }
    sqlite3_stmt* get() { return stmt_; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void Bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, const std::string& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    int Step() { return rc_ = sqlite3_step(stmt_); }
    int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string Text(int i) {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i))) : "";
    }
    std::string Blob(int i) {
        const void* b = sqlite3_column_blob(stmt_, i);
        return b ? std::string(static_cast<const char*>(b), size_t(sqlite3_column_bytes(stmt_, i))) : "";
    }

  private:
    ServiceDb& db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool own_ = false;
    int rc_ = SQLITE_OK;
};

// Start arguments are kept as one blob of NUL-terminated strings.
std::string PackArgs(const std::vector<std::string>& args) {
    std::string out;
    for (auto& a : args) {
        out += a;
        out += '\0';
    }
    return out;
}

std::vector<std::string> UnpackArgs(const std::string& blob) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < blob.size()) {
        size_t end = blob.find('\0', pos);
        if (end == std::string::npos) end = blob.size();
        out.push_back(blob.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

void ReadRow(Statement& s, ServiceRow& row) {
    row.id = s.Int(0);
    row.name = s.Text(1);
    row.displayName = s.Text(2);
    row.description = s.Text(3);
    row.commandLine = s.Text(4);
    row.serviceType = uint32_t(s.Int(5));
    row.startType = uint32_t(s.Int(6));
    row.errorControl = uint32_t(s.Int(7));
    row.account = s.Text(8);
    row.deletePending = s.Int(9) != 0;
    row.pid = pid_t(s.Int(10));
    row.pidStart = uint64_t(s.Int(11));
    row.attached = s.Int(12) != 0;
    row.stopRequested = s.Int(13) != 0;
    row.socketPath = s.Text(14);
    row.startArgs = UnpackArgs(s.Blob(15));
    row.status.serviceType = row.serviceType;
    row.status.currentState = uint32_t(s.Int(16));
    row.status.controlsAccepted = uint32_t(s.Int(17));
    row.status.win32ExitCode = uint32_t(s.Int(18));
    row.status.serviceSpecificExitCode = uint32_t(s.Int(19));
    row.status.checkPoint = uint32_t(s.Int(20));
    row.status.waitHint = uint32_t(s.Int(21));
}

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ServiceDb::~ServiceDb() {
    for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.statement);
    if (db_) sqlite3_close_v2(db_);
}

size_t ServiceDb::NameHash::operator()(std::string_view name) const {
    uint64_t hash = 14695981039346656037u;  // FNV-1a over the folded letters
    for (char c : name) hash = (hash ^ uint8_t(LowerChar(c))) * 1099511628211u;
    return size_t(hash);
}

bool ServiceDb::NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    return SameServiceName(a, b);
}

namespace {

// The commit headers taken in the ServiceLookScopes of this thread, by database file.
struct LookScopeState {
    int depth = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // path, header
};
thread_local LookScopeState t_LookScope;

}  // namespace

bool ServiceDb::CommitHeader(std::string& header) {
    if (t_LookScope.depth > 0) {
        for (const auto& [path, taken] : t_LookScope.headers) {
            if (path == path_) {
                header = taken;
                return true;
            }
        }
    }
    if (!commits_) commits_ = std::make_unique<sqlite::CommitWatch>(db_);
    if (!commits_->Read(header)) return false;
    if (t_LookScope.depth > 0) t_LookScope.headers.emplace_back(path_, header);
    return true;
}

bool ServiceDb::KeptRowsCurrent() {
    if (keptHeader_.empty() || sqlite3_get_autocommit(db_) == 0) return false;
    if (t_LookScope.depth > 0) {
        for (const auto& [path, taken] : t_LookScope.headers) {
            if (path == path_) return taken == keptHeader_;
        }
    }
    std::string header;
    return CommitHeader(header) && header == keptHeader_;
}

const ServiceRow* ServiceDb::KeptRowByName(const std::string& name) {
    if (keptByName_.empty() || !KeptRowsCurrent()) return nullptr;
    auto entry = keptByName_.find(std::string_view(name));
    return entry == keptByName_.end() ? nullptr : &entry->second;
}

void ServiceDb::Keep(const std::string& header, const ServiceRow& row) {
    constexpr size_t kMostKept = 256;
    if (header != keptHeader_ || keptById_.size() >= kMostKept) {
        keptByName_.clear();
        keptById_.clear();
        keptHeader_ = header;
    }
    keptByName_.insert_or_assign(row.name, row);
    keptById_[row.id] = row;
}

sqlite3_stmt* ServiceDb::Borrow(const char* sql, int& rc) {
    rc = SQLITE_OK;
    CachedStatement& cached = statements_[sql];
    if (cached.inUse) return nullptr;
    if (!cached.statement) {
        rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached.statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(cached.statement);
            cached.statement = nullptr;
            return nullptr;
        }
    }
    cached.inUse = true;
    return cached.statement;
}

void ServiceDb::GiveBack(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (auto& [sql, cached] : statements_) {
        if (cached.statement == statement) cached.inUse = false;
    }
}

// Connections let go, for the next opener of the same file. A connection is kept only between
// transactions and with no statement running.
class ServiceDbPool {
  public:
    static ServiceDbPool& Get() {
        static ServiceDbPool* pool = new ServiceDbPool;  // outlives every thread that may still let go
        return *pool;
    }

    std::unique_ptr<ServiceDb> Take(const std::string& path, const struct stat& file) {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            ServiceDb& db = **it;
            if (db.path_ != path || db.device_ != file.st_dev || db.inode_ != file.st_ino) continue;
            std::unique_ptr<ServiceDb> taken = std::move(*it);
            idle_.erase(it);
            return taken;
        }
        return nullptr;
    }

    void Put(ServiceDb* released) {
        std::unique_ptr<ServiceDb> db(released);
        // A connection inside a transaction or with a statement running is closed instead (which rolls
        // back what it holds).
        if (!db || !db->db_ || sqlite3_get_autocommit(db->db_) == 0 || AnyStatementBusy(*db)) return;
        std::unique_ptr<ServiceDb> dropped;
        std::lock_guard<std::mutex> lock(m_);
        if (idle_.size() >= kMostIdle) {
            dropped = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
        idle_.push_back(std::move(db));
    }

  private:
    static constexpr size_t kMostIdle = 8;

    static bool AnyStatementBusy(ServiceDb& db) {
        for (sqlite3_stmt* s = sqlite3_next_stmt(db.db_, nullptr); s; s = sqlite3_next_stmt(db.db_, s)) {
            if (sqlite3_stmt_busy(s)) return true;
        }
        return false;
    }

    std::mutex m_;
    std::vector<std::unique_ptr<ServiceDb>> idle_;
};

bool ServiceDb::Fail(int rc) {
    switch (rc) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            SetLastError(kErrorServiceDatabaseLocked);
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            SetLastError(kErrorFileCorrupt);
            break;
        case SQLITE_FULL:
            SetLastError(kErrorDiskFull);
            break;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
            SetLastError(kErrorAccessDenied);
            break;
        case SQLITE_NOMEM:
            SetLastError(kErrorNotEnoughMemory);
            break;
        default:
            SetLastError(kErrorGenFailure);
            break;
    }
    return false;
}

std::shared_ptr<ServiceDb> ServiceDb::Open(const std::string& root) {
    std::string path = root + "/services.db";
    auto letGo = [](ServiceDb* db) { ServiceDbPool::Get().Put(db); };
    // A database file there means the root is there too; without one, the root is looked at.
    struct stat file {};
    const bool fileThere = stat(path.c_str(), &file) == 0;
    struct stat st {};
    if (!fileThere && (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    if (fileThere) {
        if (std::unique_ptr<ServiceDb> kept = ServiceDbPool::Get().Take(path, file)) {
            kept->root_ = root;
            return std::shared_ptr<ServiceDb>(kept.release(), letGo);
        }
    }
    // Create the file with its mode first: the journal files that SQLite adds take the same mode. Only a
    // new file: closing a descriptor of the open database would drop every lock this process holds on
    // it (other handles' connections too), and another process that then takes itself for the last one
    // removes the WAL under them.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    } else if (errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    std::unique_ptr<ServiceDb> db(new ServiceDb());
    db->root_ = root;
    db->path_ = path;
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        db->Fail(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db->db_, 10000);
    if (!db->Exec("PRAGMA journal_mode=WAL") || !db->Exec("PRAGMA synchronous=NORMAL") || !db->Exec(kSchema))
        return nullptr;
    if (stat(path.c_str(), &file) == 0) {
        db->device_ = file.st_dev;
        db->inode_ = file.st_ino;
    }
    return std::shared_ptr<ServiceDb>(db.release(), letGo);
}

bool ServiceDb::Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(rc);
}

bool ServiceDb::Begin() {
    Statement s(*this, "BEGIN IMMEDIATE");
    return (s.ok() && s.Step() == SQLITE_DONE) || Fail(s.rc());
}
bool ServiceDb::Commit() {
    Statement s(*this, "COMMIT");
    return (s.ok() && s.Step() == SQLITE_DONE) || Fail(s.rc());
}
void ServiceDb::Rollback() {
    Statement s(*this, "ROLLBACK");
    if (s.ok()) s.Step();
}

bool ServiceDb::FindByName(const std::string& name, ServiceRow& row, bool& found) {
    return FindRow(&name, 0, row, found);
}

bool ServiceDb::FindById(int64_t id, ServiceRow& row, bool& found) {
    return FindRow(nullptr, id, row, found);
}

// A look outside a transaction is answered from the rows kept since the last commit when it can be;
// inside one (where this connection's own changes are not committed yet) the database is always read.
bool ServiceDb::FindRow(const std::string* name, int64_t id, ServiceRow& row, bool& found) {
    std::string before;
    const bool keep = sqlite3_get_autocommit(db_) != 0 && CommitHeader(before);
    if (keep && before == keptHeader_) {
        const ServiceRow* kept = nullptr;
        if (name) {
            auto entry = keptByName_.find(std::string_view(*name));
            if (entry != keptByName_.end()) kept = &entry->second;
        } else {
            auto entry = keptById_.find(id);
            if (entry != keptById_.end()) kept = &entry->second;
        }
        if (kept) {
            row = *kept;
            found = true;
            return true;
        }
    }
    Statement s(*this, std::string(kSelectRow) + (name ? "WHERE name = ?1" : "WHERE id = ?1"));
    if (!s.ok()) return Fail(s.rc());
    if (name) {
        s.Bind(1, *name);
    } else {
        s.Bind(1, id);
    }
    int rc = s.Step();
    found = rc == SQLITE_ROW;
    if (found) ReadRow(s, row);
    std::string after;
    if (found && keep && CommitHeader(after) && after == before) Keep(before, row);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(rc);
}

bool ServiceDb::AllIds(std::vector<int64_t>& ids) {
    Statement s(*this, "SELECT id FROM services ORDER BY name");
    if (!s.ok()) return Fail(s.rc());
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
    return rc == SQLITE_DONE || Fail(rc);
}

bool ServiceDb::Insert(ServiceRow& row) {
    Statement s(
        *this,
        "INSERT INTO services (name, display_name, description, command_line, service_type, start_type, "
        "error_control, account) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7)");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, row.name);
    s.Bind(2, row.displayName);
    s.Bind(3, row.commandLine);
    s.Bind(4, row.serviceType);
    s.Bind(5, row.startType);
    s.Bind(6, row.errorControl);
    s.Bind(7, row.account);
    if (s.Step() != SQLITE_DONE) return Fail(s.rc());
    row.id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool ServiceDb::Remove(int64_t id) {
    Statement h(*this, "DELETE FROM status_history WHERE service_id = ?1");
    Statement s(*this, "DELETE FROM services WHERE id = ?1");
    if (!h.ok()) return Fail(h.rc());
    if (!s.ok()) return Fail(s.rc());
    h.Bind(1, id);
    s.Bind(1, id);
    if (h.Step() != SQLITE_DONE) return Fail(h.rc());
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::SetDescription(int64_t id, const std::string& description) {
    Statement s(*this, "UPDATE services SET description = ?2 WHERE id = ?1");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    s.Bind(2, description);
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::SetDeletePending(int64_t id) {
    Statement s(*this, "UPDATE services SET delete_pending = 1 WHERE id = ?1");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::UpdateRun(const ServiceRow& row, const char* historySource) {
    Statement s(*this,
                "UPDATE services SET pid = ?2, pid_start = ?3, attached = ?4, stop_requested = ?5, "
                "socket_path = ?6, start_args = ?7, state = ?8, controls = ?9, win32_exit = ?10, "
                "specific_exit = ?11, check_point = ?12, wait_hint = ?13 WHERE id = ?1");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, row.id);
    s.Bind(2, row.pid);
    s.Bind(3, int64_t(row.pidStart));
    s.Bind(4, row.attached ? 1 : 0);
    s.Bind(5, row.stopRequested ? 1 : 0);
    s.Bind(6, row.socketPath);
    s.BindBlob(7, PackArgs(row.startArgs));
    s.Bind(8, row.status.currentState);
    s.Bind(9, row.status.controlsAccepted);
    s.Bind(10, row.status.win32ExitCode);
    s.Bind(11, row.status.serviceSpecificExitCode);
    s.Bind(12, row.status.checkPoint);
    s.Bind(13, row.status.waitHint);
    if (s.Step() != SQLITE_DONE) return Fail(s.rc());
    return !historySource || AppendHistory(row.id, row.pid, row.status, historySource);
}

bool ServiceDb::ReportStatus(int64_t id, pid_t pid, const ServiceStatus& st, const char* source,
                             bool& changed) {
    Statement s(*this,
                "UPDATE services SET state = ?3, controls = ?4, win32_exit = ?5, specific_exit = ?6, "
                "check_point = ?7, wait_hint = ?8 WHERE id = ?1 AND pid = ?2");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    s.Bind(2, pid);
    s.Bind(3, st.currentState);
    s.Bind(4, st.controlsAccepted);
    s.Bind(5, st.win32ExitCode);
    s.Bind(6, st.serviceSpecificExitCode);
    s.Bind(7, st.checkPoint);
    s.Bind(8, st.waitHint);
    if (s.Step() != SQLITE_DONE) return Fail(s.rc());
    changed = sqlite3_changes(db_) > 0;
    return !changed || AppendHistory(id, pid, st, source);
}

bool ServiceDb::AppendHistory(int64_t id, pid_t pid, const ServiceStatus& st, const char* source) {
    Statement s(*this,
                "INSERT INTO status_history (service_id, time_ms, pid, source, state, controls, win32_exit, "
                "specific_exit, check_point, wait_hint) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    s.Bind(2, NowUtcMillis());
    s.Bind(3, pid);
    s.Bind(4, std::string(source));
    s.Bind(5, st.currentState);
    s.Bind(6, st.controlsAccepted);
    s.Bind(7, st.win32ExitCode);
    s.Bind(8, st.serviceSpecificExitCode);
    s.Bind(9, st.checkPoint);
    s.Bind(10, st.waitHint);
    if (s.Step() != SQLITE_DONE) return Fail(s.rc());
    Statement prune(
        *this,
        "DELETE FROM status_history WHERE service_id = ?1 AND seq <= (SELECT seq FROM status_history "
        "WHERE service_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)");
    if (!prune.ok()) return Fail(prune.rc());
    prune.Bind(1, id);
    prune.Bind(2, kHistoryLimit);
    return prune.Step() == SQLITE_DONE || Fail(prune.rc());
}

bool ServiceDb::History(int64_t id, std::vector<ServiceStatusReport>& out) {
    Statement s(
        *this,
        "SELECT time_ms, pid, source, state, controls, win32_exit, specific_exit, check_point, wait_hint "
        "FROM status_history WHERE service_id = ?1 ORDER BY seq");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        ServiceStatusReport r;
        r.timeUtcMillis = s.Int(0);
        r.processId = uint32_t(s.Int(1));
        r.source = s.Text(2);
        r.status.currentState = uint32_t(s.Int(3));
        r.status.controlsAccepted = uint32_t(s.Int(4));
        r.status.win32ExitCode = uint32_t(s.Int(5));
        r.status.serviceSpecificExitCode = uint32_t(s.Int(6));
        r.status.checkPoint = uint32_t(s.Int(7));
        r.status.waitHint = uint32_t(s.Int(8));
        out.push_back(r);
    }
    return rc == SQLITE_DONE || Fail(rc);
}

namespace {

// What a probe needs of /proc/<pid>/stat: the state letter of the process's main thread and its start time.
struct ProcStat {
    char state = '?';
    uint64_t startTime = 0;
};

// The state letter and start time in the text of /proc/<pid>/stat; false when it does not hold them.
bool ParseProcStat(char* text, ProcStat& out) {
    const char* nameEnd = std::strrchr(text, ')');
    if (!nameEnd) return false;
    // After the command name: state is the first field and the start time the twentieth.
    const char* p = nameEnd + 1;
    for (int i = 0; i < 20; ++i) {
        while (*p == ' ') ++p;
        if (!*p) return false;
        const char* field = p;
        while (*p && *p != ' ') ++p;
        if (i == 0) out.state = *field;
        if (i == 19) {
            out.startTime = std::strtoull(field, nullptr, 10);
            return true;
        }
    }
    return false;
}

// The bytes read from the start of a /proc file into text (at most size - 1, then a terminating NUL);
// -1 when it cannot be read.
ssize_t ReadWhole(int fd, char* text, size_t size) {
    ssize_t n = 0;
    do {
        n = pread(fd, text, size - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    text[n] = '\0';
    return n;
}

int OpenProcFile(pid_t pid, const char* name) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    return open(path, O_RDONLY | O_CLOEXEC);
}

// Processes looked at before, kept for the next look at the same process. Each keeps a descriptor of its
// /proc/<pid>/stat, which stays bound to the process it was opened for (once that one is gone its reads
// fail, even when the number is used again).
//
// Building /proc/<pid>/stat costs the kernel several times what reading the process's CPU clock does, so
// a look reads the clock first (one system call, no text to build) and stat only when the clock moved
// since the last look. The clock counts the run time of all the process's threads, and the state letter
// of the main thread changes only while that thread runs (it stops itself on SIGSTOP, exits itself on any
// death), so an unchanged clock means an unchanged stat, with one exception: a continued process is
// runnable before it runs, and reads as stopped until then, as it would a moment earlier. A process that
// ended leaves the clock unreadable once it is reaped; a number used again by a new process is told by
// the kept stat descriptor, read as soon as the clock differs (the new process's run time would have to
// equal the old one's to the nanosecond). A clock that reads 0 (a process that never ran) is never
// trusted.
class ProcessLooks {
  public:
    // The process's stat now; false when the process is not there (reaped, or the pid never ran).
    bool Look(pid_t pid, ProcStat& out) {
        if (LookKept(pid, out)) return true;
        bool kept = false;
        Entry e = Take(pid, kept);
        if (LookWith(e, out)) {
            Keep(std::move(e));
            return true;
        }
        Close(e);
        if (!kept) return false;
        // The kept descriptor belonged to a process that is gone; the pid may be another's by now.
        e = Fresh(pid);
        if (LookWith(e, out)) {
            Keep(std::move(e));
            return true;
        }
        Close(e);
        return false;
    }

  private:
    struct Entry {
        pid_t pid = 0;
        int statFd = -1;
        bool hasClock = false;
        clockid_t clock = 0;
        bool known = false;    // stat was read after the clock was
        uint64_t runTime = 0;  // the clock (ns) read before stat was
        uint64_t used = 0;     // the shard's use count when it was last kept
        ProcStat stat;
    };
    // Processes are spread over shards by pid, each under its own lock, so that pages served at once
    // seldom wait for each other; at most kShards * kMostKeptPerShard processes are kept.
    static constexpr size_t kShards = 8;
    static constexpr size_t kMostKeptPerShard = 16;
    struct Shard {
        std::mutex lock;
        std::vector<Entry> kept;
        uint64_t uses = 0;
    };
    Shard& ShardOf(pid_t pid) { return shards_[size_t(pid) % kShards]; }

    // The process's run time (ns) by its CPU clock; false when the clock cannot be read (no such process).
    static bool ReadClock(clockid_t clock, uint64_t& runTime) {
        timespec now{};
        if (clock_gettime(clock, &now) != 0) return false;
        runTime = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
        return true;
    }
    static bool ReadRunTime(const Entry& e, uint64_t& runTime) {
        return e.hasClock && ReadClock(e.clock, runTime);
    }

    // The usual look: a kept process whose clock has not moved since its stat was read. The entry stays
    // in its shard meanwhile, so that threads looking at the same process at once (pages served side by
    // side) share it instead of each opening a stat of its own; only its clock is read outside the lock.
    // false when the clock moved or cannot be read, or nothing is kept: the full look decides then.
    bool LookKept(pid_t pid, ProcStat& out) {
        clockid_t clock{};
        uint64_t keptRunTime = 0;
        ProcStat keptStat;
        {
            Shard& shard = ShardOf(pid);
            std::lock_guard<std::mutex> guard(shard.lock);
            Entry* found = nullptr;
            for (Entry& e : shard.kept) {
                if (e.pid == pid) {
                    found = &e;
                    break;
                }
            }
            if (!found || !found->hasClock || !found->known || found->runTime == 0) return false;
            found->used = ++shard.uses;
            clock = found->clock;
            keptRunTime = found->runTime;
            keptStat = found->stat;
        }
        uint64_t runTime = 0;
        if (!ReadClock(clock, runTime) || runTime != keptRunTime) return false;
        out = keptStat;
        return true;
    }

    // A look through the entry's clock and descriptor (stat opened when it is not yet); false when the
    // process they belong to is gone.
    static bool LookWith(Entry& e, ProcStat& out) {
        uint64_t runTime = 0;
        const bool withClock = ReadRunTime(e, runTime);
        if (e.hasClock && !withClock && e.statFd >= 0) return false;
        if (withClock && e.known && e.runTime == runTime && runTime != 0) {
            out = e.stat;
            return true;
        }
        const bool opened = e.statFd < 0;
        if (opened) e.statFd = OpenProcFile(e.pid, "stat");
        // The line is short; what lies beyond this buffer (the fields after the start time) is not needed.
        char text[1024];
        if (e.statFd < 0 || ReadWhole(e.statFd, text, sizeof text) <= 0 || !ParseProcStat(text, e.stat))
            return false;
        e.known = withClock;
        if (withClock) {
            e.runTime = runTime;
            if (opened) {
                // The stat opened just now is the clock's process's if the clock has not moved since (a
                // new process under the same number would have run in between).
                uint64_t again = 0;
                e.known = ReadRunTime(e, again) && again == runTime;
            }
        }
        out = e.stat;
        return true;
    }

    static void Close(Entry& e) {
        if (e.statFd >= 0) close(e.statFd);
        e.statFd = -1;
    }

    // The kept entry of the pid (kept = true), or a new one whose clock is known (when it can be).
    Entry Take(pid_t pid, bool& kept) {
        {
            Shard& shard = ShardOf(pid);
            std::lock_guard<std::mutex> guard(shard.lock);
            for (size_t i = 0; i < shard.kept.size(); ++i) {
                if (shard.kept[i].pid != pid) continue;
                Entry e = std::move(shard.kept[i]);
                // The order of the kept entries does not matter (the one looked at longest ago goes
                // first, by its use count): the last one takes the place of the one taken.
                if (i + 1 != shard.kept.size()) shard.kept[i] = std::move(shard.kept.back());
                shard.kept.pop_back();
                kept = true;
                return e;
            }
        }
        kept = false;
        return Fresh(pid);
    }
    static Entry Fresh(pid_t pid) {
        Entry e;
        e.pid = pid;
        // Read before stat is, so that what stat says belongs to this clock's process.
        e.hasClock = clock_getcpuclockid(pid, &e.clock) == 0;
        return e;
    }
    void Keep(Entry e) {
        Shard& shard = ShardOf(e.pid);
        std::lock_guard<std::mutex> guard(shard.lock);
        size_t oldest = 0;
        for (size_t i = 0; i < shard.kept.size(); ++i) {
            if (shard.kept[i].pid == e.pid) {
                Close(e);  // another look at the same process kept its own meanwhile
                return;
            }
            if (shard.kept[i].used < shard.kept[oldest].used) oldest = i;
        }
        e.used = ++shard.uses;
        if (shard.kept.size() >= kMostKeptPerShard) {
            Close(shard.kept[oldest]);
            shard.kept[oldest] = std::move(e);
            return;
        }
        shard.kept.push_back(std::move(e));
    }

    Shard shards_[kShards];
};

// The state letter and start time of /proc/<pid>/stat; false when the process is not there.
bool ReadProcStat(pid_t pid, char& state, uint64_t& startTime) {
    if (pid <= 0) return false;
    static ProcessLooks* looks = new ProcessLooks;  // lives as long as the process
    ProcStat stat;
    if (!looks->Look(pid, stat)) return false;
    state = stat.state;
    startTime = stat.startTime;
    return true;
}

}  // namespace

ProcessState ProbeProcess(pid_t pid, uint64_t startTime) {
    char state = '?';
    uint64_t start = 0;
    if (!ReadProcStat(pid, state, start)) return ProcessState::kGone;
    if (state == 'Z' || state == 'X' || state == 'x') return ProcessState::kGone;
    if (startTime != 0 && start != startTime) return ProcessState::kGone;
    return state == 'T' ? ProcessState::kStopped : ProcessState::kRunning;
}

uint64_t ProcessStartTime(pid_t pid) {
    char state = '?';
    uint64_t start = 0;
    return ReadProcStat(pid, state, start) ? start : 0;
}

std::vector<std::string> SplitWindowsCommandLine(const std::string& cmd) {
    std::vector<std::string> out;
    size_t i = 0, n = cmd.size();
    auto blank = [&](size_t k) { return cmd[k] == ' ' || cmd[k] == '\t'; };
    while (i < n && blank(i)) ++i;
    if (i >= n) return out;
    // The program: quotes group it, backslashes are plain characters (they are path separators).
    std::string program;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
        if (cmd[i] == '"') {
            quoted = !quoted;
        } else {
            program += cmd[i];
        }
        ++i;
    }
    out.push_back(program);
    while (true) {
        while (i < n && blank(i)) ++i;
        if (i >= n) break;
        std::string arg;
        bool inQuote = false;
        while (i < n && (inQuote || !blank(i))) {
            if (cmd[i] == '\\') {
                size_t k = 0;
                while (i < n && cmd[i] == '\\') ++k, ++i;
                if (i < n && cmd[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(k, '\\');
                }
                continue;
            }
            if (cmd[i] == '"') {
                if (inQuote && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                inQuote = !inQuote;
                ++i;
                continue;
            }
            arg += cmd[i++];
        }
        out.push_back(arg);
    }
    return out;
}

std::string ControlSocketDir(const std::string& root) {
    std::string dir = root + "/services";
    return MakeDir(dir) ? dir : "";
}

bool SameServiceName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // Mostly a name is asked for as it was stored.
    if (a == b) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
}

}  // namespace platform::svcinternal

namespace platform {

ServiceLookScope::ServiceLookScope() {
    ++svcinternal::t_LookScope.depth;
}

ServiceLookScope::~ServiceLookScope() {
    if (--svcinternal::t_LookScope.depth == 0) svcinternal::t_LookScope.headers.clear();
}

}  // namespace platform
