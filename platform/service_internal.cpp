#include "platform/service_internal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/errors.h"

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

// A prepared statement, finalised on scope exit.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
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
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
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
    if (db_) sqlite3_close_v2(db_);
}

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
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    std::string path = root + "/services.db";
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
    std::shared_ptr<ServiceDb> db(new ServiceDb());
    db->root_ = root;
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        db->Fail(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db->db_, 10000);
    if (!db->Exec("PRAGMA journal_mode=WAL") || !db->Exec("PRAGMA synchronous=NORMAL") || !db->Exec(kSchema))
        return nullptr;
    return db;
}

bool ServiceDb::Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(rc);
}

bool ServiceDb::Begin() {
    return Exec("BEGIN IMMEDIATE");
}
bool ServiceDb::Commit() {
    return Exec("COMMIT");
}
void ServiceDb::Rollback() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool ServiceDb::FindByName(const std::string& name, ServiceRow& row, bool& found) {
    Statement s(db_, (std::string(kSelectRow) + "WHERE name = ?1").c_str());
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, name);
    int rc = s.Step();
    found = rc == SQLITE_ROW;
    if (found) ReadRow(s, row);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(rc);
}

bool ServiceDb::FindById(int64_t id, ServiceRow& row, bool& found) {
    Statement s(db_, (std::string(kSelectRow) + "WHERE id = ?1").c_str());
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    int rc = s.Step();
    found = rc == SQLITE_ROW;
    if (found) ReadRow(s, row);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(rc);
}

bool ServiceDb::AllIds(std::vector<int64_t>& ids) {
    Statement s(db_, "SELECT id FROM services ORDER BY name");
    if (!s.ok()) return Fail(s.rc());
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
    return rc == SQLITE_DONE || Fail(rc);
}

bool ServiceDb::Insert(ServiceRow& row) {
    Statement s(
        db_,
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
    Statement h(db_, "DELETE FROM status_history WHERE service_id = ?1");
    Statement s(db_, "DELETE FROM services WHERE id = ?1");
    if (!h.ok()) return Fail(h.rc());
    if (!s.ok()) return Fail(s.rc());
    h.Bind(1, id);
    s.Bind(1, id);
    if (h.Step() != SQLITE_DONE) return Fail(h.rc());
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::SetDescription(int64_t id, const std::string& description) {
    Statement s(db_, "UPDATE services SET description = ?2 WHERE id = ?1");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    s.Bind(2, description);
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::SetDeletePending(int64_t id) {
    Statement s(db_, "UPDATE services SET delete_pending = 1 WHERE id = ?1");
    if (!s.ok()) return Fail(s.rc());
    s.Bind(1, id);
    return s.Step() == SQLITE_DONE || Fail(s.rc());
}

bool ServiceDb::UpdateRun(const ServiceRow& row, const char* historySource) {
    Statement s(db_,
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
    Statement s(db_,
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
    Statement s(db_,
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
        db_,
        "DELETE FROM status_history WHERE service_id = ?1 AND seq <= (SELECT seq FROM status_history "
        "WHERE service_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)");
    if (!prune.ok()) return Fail(prune.rc());
    prune.Bind(1, id);
    prune.Bind(2, kHistoryLimit);
    return prune.Step() == SQLITE_DONE || Fail(prune.rc());
}

bool ServiceDb::History(int64_t id, std::vector<ServiceStatusReport>& out) {
    Statement s(
        db_,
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

// The state letter and start time of /proc/<pid>/stat; false when the process is not there.
bool ReadProcStat(pid_t pid, char& state, uint64_t& startTime) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the command name: state is the first field and the start time the twentieth.
    for (int i = 0; i < 20 && fields >> field; ++i) {
        if (i == 0) state = field.empty() ? '?' : field[0];
        if (i == 19) {
            startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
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

bool SameServiceName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace platform::svcinternal
