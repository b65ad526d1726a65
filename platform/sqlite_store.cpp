#include "platform/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"

namespace platform::sqlite {

namespace {

constexpr size_t kWalIndexHeaderBytes = 48;
constexpr uint32_t kWalIndexVersion = 3007000;

}  // namespace

bool CommitWatch::Read(std::string& header) {
    // The WAL index's first region (32 KiB), mapped by the connection once its WAL is in use; it is not
    // made or grown here.
    constexpr int kWalIndexRegionBytes = 32768;
    sqlite3_file* file = nullptr;
    if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return false;
    void volatile* region = nullptr;
    const int rc = file->pMethods->xShmMap(file, 0, kWalIndexRegionBytes, 0, &region);
    if ((rc != SQLITE_OK && rc != SQLITE_READONLY) || !region) return false;
    const volatile unsigned char* index = static_cast<const volatile unsigned char*>(region);
    // The first copy, then the second: a commit writes them the other way round.
    unsigned char both[2 * kWalIndexHeaderBytes];
    for (size_t i = 0; i < kWalIndexHeaderBytes; ++i) both[i] = index[i];
    // The barrier SQLite itself puts between the two reads.
    if (file->pMethods->xShmBarrier) file->pMethods->xShmBarrier(file);
    for (size_t i = kWalIndexHeaderBytes; i < sizeof both; ++i) both[i] = index[i];
    uint32_t version = 0;
    std::memcpy(&version, both, sizeof version);
    const bool initialised = both[12] == 1;
    if (version != kWalIndexVersion || !initialised ||
        std::memcmp(both, both + kWalIndexHeaderBytes, kWalIndexHeaderBytes) != 0)
        return false;
    header.assign(reinterpret_cast<const char*>(both), kWalIndexHeaderBytes);
    return true;
}

// A recursive lock whose wait can be given up after a time. Built on a condition variable rather than
// std::recursive_timed_mutex, whose timed wait (pthread_mutex_clocklock) the thread sanitizer does not
// see, so that it reports each later unlock as one of an unlocked mutex.
class ConnectionLock {
  public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (count_ > 0 && owner_ == me) {
            ++count_;
            return;
        }
        free_.wait(guard, [this] { return count_ == 0; });
        owner_ = me;
        count_ = 1;
    }
    bool try_lock_for(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> guard(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (count_ > 0 && owner_ == me) {
            ++count_;
            return true;
        }
        if (!free_.wait_for(guard, wait, [this] { return count_ == 0; })) return false;
        owner_ = me;
        count_ = 1;
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--count_ == 0) {
            owner_ = std::thread::id();
            free_.notify_one();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int count_ = 0;
};

// One store file's connection in this process, with the statements prepared on it.
struct SharedConnection {
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    ConnectionLock lock;
    int depth = 0;  // leases held by the locking thread
    Db db;
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, std::unique_ptr<Cached>> statements;

    void Drop() {
        for (auto& [sql, cached] : statements) sqlite3_finalize(cached->stmt);
        statements.clear();
        db.reset();
    }
};

namespace {

std::atomic<uint64_t> g_opened{0};

// The connections of the process by path. Never freed: a thread may still be using one at exit.
std::mutex& ConnectionsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::string, std::unique_ptr<SharedConnection>>& Connections() {
    static auto* connections = new std::map<std::string, std::unique_ptr<SharedConnection>>;
    return *connections;
}

// The connections this thread holds leases on, innermost last.
thread_local std::vector<SharedConnection*> t_leased;

// The event that ends this thread's store waits (ExchangeGiveUpEvent); none: they wait out the busy
// time-out.
thread_local const Event* t_giveUp = nullptr;

bool GivingUp() {
    return t_giveUp && t_giveUp->IsSet();
}

// SQLite's wait for another process's lock, as sqlite3_busy_timeout waits (its steps, about the time-out
// in all), ended by the thread's give-up event: the steps are short enough for it to be seen at once.
int BusyWait(void* timeout, int count) {
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kSteps = int(sizeof kDelays / sizeof kDelays[0]);
    const long long limit = static_cast<long long>(reinterpret_cast<intptr_t>(timeout));
    if (GivingUp()) return 0;
    long long delay = count < kSteps ? kDelays[count] : kDelays[kSteps - 1];
    const long long prior =
        count < kSteps ? kTotals[count] : kTotals[kSteps - 1] + delay * (long long)(count - (kSteps - 1));
    if (prior + delay > limit) delay = limit - prior;
    if (delay <= 0) return 0;
    sqlite3_sleep(int(delay));
    return 1;
}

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
    sqlite3_busy_handler(opened.get(), BusyWait, reinterpret_cast<void*>(intptr_t(options.busyTimeoutMs)));
    sqlite3_extended_result_codes(opened.get(), 1);
    // Keep the WAL file when the last connection closes: short-lived processes (kvPXHost) open and
    // close the store all the time, and re-creating the WAL each time would race with the next opener.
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

void StmtCloser::operator()(sqlite3_stmt* s) const {
    if (!inUse) {
        sqlite3_finalize(s);
        return;
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    *inUse = false;
}

Stmt Prepare(sqlite3* db, const char* sql) {
    for (auto it = t_leased.rbegin(); it != t_leased.rend(); ++it) {
        SharedConnection* shared = *it;
        if (shared->db.get() != db) continue;
        auto& cached = shared->statements[sql];
        if (!cached) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
                shared->statements.erase(sql);
                return nullptr;
            }
            cached = std::make_unique<SharedConnection::Cached>();
            cached->stmt = s;
        }
        if (cached->inUse) break;  // the same statement twice at once: a second, uncached one
        cached->inUse = true;
        return Stmt(cached->stmt, StmtCloser{&cached->inUse});
    }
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
        if (!IsBusy(rc) || std::chrono::steady_clock::now() >= deadline || GivingUp()) break;
        sqlite3_sleep(10);
    }
    if (rc != SQLITE_OK) {
        SetLastError(options.codeOf(rc));
        return nullptr;
    }
    g_opened.fetch_add(1, std::memory_order_relaxed);
    return db;
}

Lease::Lease(const std::string& path, const StoreOptions& options) {
    SharedConnection* shared = nullptr;
    {
        std::lock_guard<std::mutex> guard(ConnectionsLock());
        auto& slot = Connections()[path];
        if (!slot) slot = std::make_unique<SharedConnection>();
        shared = slot.get();
    }
    // Another thread's call on the connection is waited for, in steps when this thread may give up.
    if (!t_giveUp) {
        shared->lock.lock();
    } else {
        while (!shared->lock.try_lock_for(std::chrono::milliseconds(50))) {
            if (GivingUp()) {
                SetLastError(options.codeOf(SQLITE_BUSY));
                return;
            }
        }
    }
    if (shared->depth == 0) {
        // A store removed or replaced under the open connection is opened again, as a new call would.
        struct stat st {};
        bool same = shared->db && ::stat(path.c_str(), &st) == 0 && st.st_dev == shared->dev &&
                    st.st_ino == shared->ino;
        if (!same) {
            shared->Drop();
            shared->db = OpenStore(path, options);
            if (!shared->db || ::stat(path.c_str(), &st) != 0) {
                uint32_t code = GetLastError();
                shared->Drop();
                shared->lock.unlock();
                SetLastError(code);
                return;
            }
            shared->dev = st.st_dev;
            shared->ino = st.st_ino;
        }
    }
    ++shared->depth;
    shared_ = shared;
    db_ = shared->db.get();
    t_leased.push_back(shared);
}

Lease::Lease(Lease&& other) noexcept : shared_(other.shared_), db_(other.db_) {
    other.shared_ = nullptr;
    other.db_ = nullptr;
}

Lease::~Lease() {
    if (!shared_) return;
    for (auto it = t_leased.rbegin(); it != t_leased.rend(); ++it)
        if (*it == shared_) {
            t_leased.erase(std::next(it).base());
            break;
        }
    if (--shared_->depth == 0 && !sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
    shared_->lock.unlock();
}

const Event* ExchangeGiveUpEvent(const Event* event) {
    const Event* previous = t_giveUp;
    t_giveUp = event;
    return previous;
}

uint64_t ConnectionsOpened() {
    return g_opened.load(std::memory_order_relaxed);
}

bool EnsureSchema(sqlite3* db, int version, const char* ddl, const char* seedSql, const char* const* seeds,
                  size_t seedCount) {
    Stmt current = Prepare(db, "PRAGMA user_version");
    if (!current || sqlite3_step(current.get()) != SQLITE_ROW) return false;
    if (sqlite3_column_int(current.get(), 0) == version) return true;
    current.reset();
    WriteTxn txn(db);
    if (!txn.ok() || !Exec(db, ddl)) return false;
    for (size_t i = 0; i < seedCount; ++i) {
        Stmt s = Prepare(db, seedSql);
        if (!s || sqlite3_bind_text(s.get(), 1, seeds[i], -1, SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_step(s.get()) != SQLITE_DONE)
            return false;
    }
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(version);
    return Exec(db, setVersion.c_str()) && txn.Commit();
}

}  // namespace platform::sqlite
