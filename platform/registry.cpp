/*
 * Emulates the platform registry in one SQLite file per host root (root/registry.db): keys form a
 * tree of rows in reg_keys linked by parent id, and values are rows in reg_values tied to a key
 * id. Names are stored as written and matched through an A-Z folded copy. RegistryStore::ForRoot
 * hands out one shared store per normalised root. Each public method takes the store's mutex and
 * opens the file lazily through OpenLocked, which reopens after any failure Fail marked as broken.
 * Reads answer from per-store caches that are checked against the file's data version, and writes
 * forget cached answers. SQLite result codes become platform error codes, and each new kind of
 * failure is reported once through the message hook.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"
#include "platform/sqlite_store.h"

namespace platform {
namespace {

// Waits of other processes holding the write lock are short (one statement or one small transaction);
// this is a guard against a stuck peer, not a pace.
constexpr int kBusyTimeoutMs = 10000;
// The file's user_version once the registry's initial keys have been written.
constexpr int kSeededVersion = 1;

// Guards g_hook only; Report copies the hook out under it and calls the copy after the lock is
// released, so a hook that itself calls SetRegistryMessageHook does not deadlock on this
// non-recursive mutex.
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;

// Sends one registry message to the installed hook, or as one line to stderr when no hook is set.
void Report(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        hook(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Case folding for names: A-Z and a-z only, upper case as the registry compares.
char FoldedChar(char c) {
    // The subtraction wraps to 26 or more for any byte outside 'a'..'z', including bytes with the
    // high bit set: 'c' gives 2 and becomes 'C', 'A' gives 224 and stays.
    return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - 'a' + 'A') : c;
}

// The folded form is what the UNIQUE constraints and every lookup compare, so "Software" and
// "SOFTWARE" reach the same row.
std::string Fold(const std::string& name) {
    std::string out = name;
    for (char& c : out) c = FoldedChar(c);
    return out;
}

// The key of a cached answer in out (whose room is kept from call to call): the bytes of the key number
// the name is looked up at, then the name folded. Two answers have the same key exactly when their key
// numbers are the same and their names fold alike.
void CacheKeyOf(int64_t at, const std::string& name, std::string& out) {
    // Layout: the 8 key-number bytes in host order, then the name folded byte by byte, so the
    // string's length is always 8 plus the name's length.
    out.resize(sizeof at + name.size());
    std::memcpy(out.data(), &at, sizeof at);
    char* folded = out.data() + sizeof at;
    // Eight bytes at a time: a byte below 0x80 from 'a' to 'z' loses its 0x20 bit, every other byte
    // stays as it is (as FoldedChar does it one byte at a time).
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        // Clearing each high bit first keeps the two sums below inside their byte: at most 0x7F +
        // 0x1F = 0x9E and 0x7F + 0x05 = 0x84, so no carry reaches the next byte.
        const uint64_t low = word & ~kHigh;                     // each byte's lower seven bits
        const uint64_t fromA = low + kOnes * (0x80 - 'a');      // high bit: at least 'a'
        const uint64_t pastZ = low + kOnes * (0x80 - 'z' - 1);  // high bit: past 'z'
        // Worked byte 'a' (0x61): fromA = 0x80 (high bit set), pastZ = 0x66 (clear), the original
        // byte's high bit is clear, so lower = 0x80. For '{' (0x7B), pastZ = 0x80 and the byte is
        // excluded; for 0xE1, ~word removes it.
        const uint64_t lower = fromA & ~pastZ & ~word & kHigh;  // high bit: a byte from 'a' to 'z'
        // Shifting each selected 0x80 bit right by two gives 0x20 in the same byte, and XOR clears
        // that bit: 0x61 becomes 0x41.
        word ^= lower >> 2;
        std::memcpy(folded + i, &word, 8);
    }
    // Up to seven trailing bytes are folded one at a time, giving the same result as the word
    // loop.
    for (; i < name.size(); ++i) folded[i] = FoldedChar(name[i]);
}

// Masking with 0xff turns an extended result code into its primary code, so an extended busy code
// still maps to kErrorSharingViolation.
uint32_t CodeFromSqlite(int rc) {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return kErrorSuccess;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
        case SQLITE_SCHEMA:
        case SQLITE_ERROR:  // a file without our tables or with other ones
            return kErrorFileCorrupt;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return kErrorAccessDenied;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrorSharingViolation;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_IOERR:
            return kErrorReadFault;
        case SQLITE_NOMEM:
            return kErrorNotEnoughMemory;
        case SQLITE_TOOBIG:
            return kErrorInvalidParameter;
        default:
            return kErrorGenFailure;
    }
}

// Each run creates only missing tables and adds the root key row (id 1, NULL parent, empty name)
// unless it is present. UNIQUE(parent, folded) and UNIQUE(key, folded) allow one child or value
// per folded name, and AUTOINCREMENT keeps a deleted row's id from being given to a new row.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded));"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name, folded) VALUES(1, NULL, '', '');";

}  // namespace

// Replaces the message hook for all stores; an empty function sends messages to stderr again.
void SetRegistryMessageHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

// ---- values ----

RegValue RegValue::Dword(uint32_t value) {
    // Always four bytes, low byte first whatever the host order: 0x12345678 is stored as 78 56 34
    // 12.
    RegValue v;
    v.type = kRegDword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return v;
}

RegValue RegValue::String(const std::string& text, RegType type) {
    RegValue v;
    // Any type other than kRegExpandString is stored as kRegString.
    v.type = type == kRegExpandString ? kRegExpandString : kRegString;
    // Text is cut at its first NUL ("ab\0cd" keeps "ab"), and no terminator is stored; RawBytes
    // adds one.
    v.data = text.substr(0, text.find('\0'));
    return v;
}

RegValue RegValue::Binary(const std::string& bytes) {
    RegValue v;
    v.type = kRegBinary;
    v.data = bytes;
    return v;
}

// Each string is cut at its first NUL and followed by one NUL: {"a", "bc"} gives "a\0bc\0", and an
// empty list gives empty data.
RegValue RegValue::Multi(const std::vector<std::string>& strings) {
    RegValue v;
    v.type = kRegMultiString;
    for (auto& s : strings) {
        v.data += s.substr(0, s.find('\0'));
        v.data.push_back('\0');
    }
    return v;
}

bool RegValue::GetDword(uint32_t& out) const {
    // Only a dword of exactly four bytes reads; out is untouched otherwise.
    if (type != kRegDword || data.size() != 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    out = value;
    return true;
}

bool RegValue::GetString(std::string& out) const {
    if (type != kRegString && type != kRegExpandString) return false;
    out = data;
    return true;
}

// Splits at each NUL. A final NUL adds no empty string, because pos then equals the size:
// "a\0bc\0" gives {"a", "bc"}, while "a\0\0" gives {"a", ""}, so Multi and GetMulti round-trip.
bool RegValue::GetMulti(std::vector<std::string>& out) const {
    if (type != kRegMultiString) return false;
    std::vector<std::string> strings;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\0', pos);
        if (end == std::string::npos) end = data.size();
        strings.push_back(data.substr(pos, end - pos));
        pos = end + 1;
    }
    out = std::move(strings);
    return true;
}

std::string RegValue::RawBytes() const {
    std::string out = data;
    // String types get the one terminating NUL that the stored data leaves out: Multi's "a\0bc\0"
    // becomes "a\0bc\0\0".
    if (type == kRegString || type == kRegExpandString || type == kRegMultiString) out.push_back('\0');
    return out;
}

// ---- paths ----

uint32_t SplitRegistryPath(const std::string& path, std::vector<std::string>& names) {
    // An empty path gives no names and succeeds; one trailing backslash is dropped, so "A\B\"
    // gives {"A", "B"}. Any empty part, as in "\A", "A\\B" or a lone "\", gives kErrorBadPathname.
    // names may hold a partial result when an error is returned.
    names.clear();
    if (path.empty()) return kErrorSuccess;
    std::string p = path;
    if (p.back() == '\\') p.pop_back();
    size_t pos = 0;
    // <= makes a path ending in a name run one last pass: for "A", end is 1 and pos becomes 2,
    // which ends the loop.
    while (pos <= p.size()) {
        size_t end = p.find('\\', pos);
        if (end == std::string::npos) end = p.size();
        std::string name = p.substr(pos, end - pos);
        if (name.empty()) return kErrorBadPathname;
        if (name.size() > kRegMaxKeyNameLength) return kErrorInvalidParameter;
        for (char c : name) {
            // Control bytes and DEL are refused; bytes of 0x80 and up are accepted as they stand.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return kErrorInvalidParameter;
        }
        names.push_back(std::move(name));
        // Checked after the push, so a path may have at most kRegMaxKeyDepth names.
        if (names.size() > kRegMaxKeyDepth) return kErrorInvalidParameter;
        pos = end + 1;
    }
    return kErrorSuccess;
}

// ---- the store ----

namespace {
std::mutex g_storesMutex;
// Never destroyed: threads that are still running when the process ends may still use a store.
std::map<std::string, std::shared_ptr<RegistryStore>>& Stores() {
    // Allocated once and never deleted, so a store that another thread still holds outlives static
    // destruction.
    static auto* stores = new std::map<std::string, std::shared_ptr<RegistryStore>>;
    return *stores;
}

// Drops trailing slashes but keeps a lone "/", so "/srv/h//" and "/srv/h" map to one store and one
// file.
std::string NormalRoot(const std::string& root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// A write transaction (BEGIN IMMEDIATE takes the write lock at once, so two writers never deadlock
// upgrading a read). Rolled back unless committed.
class WriteTx {
  public:
    // Callers check begun() before writing; when BEGIN failed there is nothing to roll back.
    explicit WriteTx(sqlite3* db) : db_(db) {
        rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    // Every early return inside a write undoes its partial changes here.
    ~WriteTx() {
        if (rc_ == SQLITE_OK && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int begun() const { return rc_; }
    int Commit() {
        // Set before COMMIT so the destructor never issues a second ROLLBACK after this call.
        done_ = true;
        int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        // A COMMIT that fails, for example because the database is busy, can leave the transaction
        // open; it is rolled back so the connection returns to autocommit.
        if (rc != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }

  private:
    sqlite3* db_;
    int rc_;
    bool done_ = false;
};

// Resets a cached statement when the call is done with it.
class Use {
  public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    // Resetting ends the statement's read of the file and frees it for the next call; a null
    // statement from a failed Prepare is skipped.
    ~Use() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

  private:
    sqlite3_stmt* s_;
};

void BindText(sqlite3_stmt* s, int i, const std::string& t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because callers bind temporaries such as
    // Fold(name) that are gone before sqlite3_step runs; the explicit length keeps embedded NULs.
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// A NULL column reads as an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* p = sqlite3_column_text(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string ColumnBlob(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Reads refuse rows of any other type: QueryValue and EnumValue answer kErrorInvalidData, and
// Values skips them.
bool ValidType(uint32_t t) {
    return t == kRegString || t == kRegExpandString || t == kRegBinary || t == kRegDword ||
           t == kRegMultiString;
}

const char* const kSqlDataVersion = "PRAGMA data_version";
// A cache holds at most this many answers of each kind; past it, it starts afresh.
constexpr size_t kMaxCachedAnswers = 4096;
const char* const kSqlFindChild = "SELECT id FROM reg_keys WHERE parent = ?1 AND folded = ?2";
const char* const kSqlKeyExists = "SELECT 1 FROM reg_keys WHERE id = ?1";
const char* const kSqlInsertKey = "INSERT INTO reg_keys(parent, name, folded) VALUES(?1, ?2, ?3)";
const char* const kSqlQueryValue = "SELECT name, type, data FROM reg_values WHERE key = ?1 AND folded = ?2";
// The WHERE EXISTS makes a missing key insert nothing, which SetValue reports as
// kErrorFileNotFound through zero changes. The upsert keeps the row's id and first-written name
// spelling, so the value keeps its place in EnumValue's id order.
const char* const kSqlSetValue =
    "INSERT INTO reg_values(key, name, folded, type, data) SELECT ?1, ?2, ?3, ?4, ?5"
    " WHERE EXISTS(SELECT 1 FROM reg_keys WHERE id = ?1)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
const char* const kSqlDeleteValue = "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2";
// One query per index with OFFSET: index 0 is the first child in folded order, and an index past
// the end gives no row.
const char* const kSqlEnumKey =
    "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2";
const char* const kSqlEnumValue =
    "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2";
const char* const kSqlSubkeys = "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY folded";
const char* const kSqlValues = "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id";
const char* const kSqlKeyRow = "SELECT parent, name FROM reg_keys WHERE id = ?1";
// The recursive set is the key and all its descendants; values must be deleted before keys, since
// this walk reads reg_keys and would find only ?1 once the child rows were gone.
const char* const kSqlDeleteTreeValues =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent = t.id)"
    " DELETE FROM reg_values WHERE key IN t";
const char* const kSqlDeleteTreeKeys =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent = t.id)"
    " DELETE FROM reg_keys WHERE id IN t";

}  // namespace

// The first request for a root creates its store, and every later request for the same normalised
// root gets that same object.
std::shared_ptr<RegistryStore> RegistryStore::ForRoot(const std::string& hostRoot) {
    std::string root = NormalRoot(hostRoot);
    std::lock_guard<std::mutex> lock(g_storesMutex);
    auto& stores = Stores();
    auto it = stores.find(root);
    if (it != stores.end()) return it->second;
    auto store = std::make_shared<RegistryStore>(root);
    stores.emplace(root, store);
    return store;
}

std::shared_ptr<RegistryStore> RegistryStore::Local() {
    // A root's store is never replaced, so the store this thread found for the root it found it for is
    // that root's store for good.
    thread_local std::string lastRoot;
    // Each thread keeps the root and store it last used, so the shared map's mutex is taken only
    // when HostRoot() returns a different string on this thread.
    thread_local std::shared_ptr<RegistryStore> lastStore;
    const std::string& root = HostRoot();
    if (!lastStore || root != lastRoot) {
        lastStore = ForRoot(root);
        lastRoot = root;
    }
    return lastStore;
}

// No file is touched here; the first call that needs the database opens it.
RegistryStore::RegistryStore(const std::string& hostRoot)
    : root_(NormalRoot(hostRoot)), file_(root_ + "/registry.db") {}

// Closing under the mutex keeps CloseLocked's rule that the lock is held.
RegistryStore::~RegistryStore() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

void RegistryStore::ForgetCacheLocked() {
    keyCache_.clear();
    valueCache_.clear();
    // -1 matches no data version, so the next refresh queries the file again.
    cacheVersion_ = -1;
}

namespace {
// The look scopes of this thread and the stores whose header a scope has looked at.
thread_local int t_lookScopeDepth = 0;
// Allocated by the outermost scope only; nested scopes share it, and it is deleted when the depth
// returns to 0.
thread_local std::set<const RegistryStore*>* t_lookedAt = nullptr;
}  // namespace

RegistryLookScope::RegistryLookScope() {
    if (t_lookScopeDepth++ == 0) t_lookedAt = new std::set<const RegistryStore*>;
}

RegistryLookScope::~RegistryLookScope() {
    if (--t_lookScopeDepth == 0) {
        delete t_lookedAt;
        t_lookedAt = nullptr;
    }
}

// The data version changes with every commit of another connection (this store's own writes forget the
// cache themselves), so a reader sees what another process wrote as soon as it is committed.
uint32_t RegistryStore::RefreshCacheLocked() {
    // Within a look scope the header was read at the scope's first read of this store.
    const bool withinLimits =
        keyCache_.size() <= kMaxCachedAnswers && valueCache_.size() <= kMaxCachedAnswers;
    // While the scope lasts, a store already looked at answers from its cache without checking the
    // file, so commits made by others during the scope are seen only after it ends or a cache
    // grows past its limit.
    if (t_lookedAt != nullptr && cacheVersion_ != -1 && withinLimits && t_lookedAt->count(this) != 0)
        return kErrorSuccess;
    const uint32_t rc = RefreshCacheFromHeaderLocked();
    // Only a successful look is recorded, so a failed one is tried again at the next read in the
    // scope.
    if (rc == kErrorSuccess && t_lookedAt != nullptr) t_lookedAt->insert(this);
    return rc;
}

uint32_t RegistryStore::RefreshCacheFromHeaderLocked() {
    // The watch is created on first use for the current connection and dropped by CloseLocked.
    if (!commits_) commits_ = std::make_unique<sqlite::CommitWatch>(db_);
    std::string header;
    const bool watched = commits_->Read(header);
    // An unchanged header with valid caches skips the data_version query entirely.
    if (watched && header == versionHeader_ && cacheVersion_ != -1 && keyCache_.size() <= kMaxCachedAnswers &&
        valueCache_.size() <= kMaxCachedAnswers)
        return kErrorSuccess;
    // The header read before the version: a commit between the two is seen again at the next call.
    versionHeader_ = watched ? header : std::string();
    // Caches are cleared when the version moved or a cache has grown past kMaxCachedAnswers: a
    // cache of 4097 answers is emptied at the next refresh.
    Use s(Prepare(kSqlDataVersion));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) return Fail(rc, "read");
    int64_t version = sqlite3_column_int64(s.get(), 0);
    if (version != cacheVersion_ || keyCache_.size() > kMaxCachedAnswers ||
        valueCache_.size() > kMaxCachedAnswers) {
        keyCache_.clear();
        valueCache_.clear();
        cacheVersion_ = version;
    }
    return kErrorSuccess;
}

void RegistryStore::CloseLocked() {
    ForgetCacheLocked();
    // The watch was built on db_, so it goes before the connection closes.
    commits_.reset();
    versionHeader_.clear();
    // Cached statements are finalized before the connection is closed.
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Returns the platform code for sqliteCode. A failure path that passes SQLITE_OK still yields
// kErrorGenFailure, so it never reads as success.
uint32_t RegistryStore::Fail(int sqliteCode, const char* what) {
    uint32_t code = CodeFromSqlite(sqliteCode);
    if (code == kErrorSuccess) code = kErrorGenFailure;
    std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(sqliteCode);
    // Reporting happens only when the code differs from the last reported one: ten busy failures
    // in a row give one message, and Succeeded() re-arms it.
    if (reported_ != code) {
        reported_ = code;
        Report("registry: " + file_ + ": " + what + ": " + detail);
    }
    // Anything but a busy peer may mean a damaged file or connection: start afresh at the next call (not
    // now: statements and transactions of this call still use the connection), so that a repaired or
    // replaced file is picked up.
    if (code != kErrorSharingViolation) broken_ = true;
    return code;
}

void RegistryStore::Succeeded() {
    reported_ = 0;
}

uint32_t RegistryStore::OpenLocked() {
    // The reopen happens at the start of the next call, when no statement or transaction of the
    // failed call still uses the connection.
    if (broken_) {
        CloseLocked();
        broken_ = false;
    }
    if (db_) return kErrorSuccess;
    struct stat st {};
    // A missing or non-directory host root is refused before any file is created in it.
    if (stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (reported_ != kErrorPathNotFound) {
            reported_ = kErrorPathNotFound;
            Report("registry: host root " + root_ + " does not exist");
        }
        return kErrorPathNotFound;
    }
    // Create the file ourselves so that it is private from the start; SQLite gives its -wal and -shm
    // files the same mode. Only a new file: closing a descriptor of a database that another connection of
    // this process holds open would drop its locks, and another process could then take itself for the
    // last one and remove the WAL. An existing file must not be a link, as before.
    int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat existing {};
    // With O_EXCL, a symbolic link at the path fails with EEXIST rather than being followed;
    // turning that into ELOOP reports it as an open failure instead of treating it as the existing
    // file.
    if (fd < 0 && errno == EEXIST && lstat(file_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
        errno = ELOOP;
    bool exists = fd < 0 && errno == EEXIST;
    if (fd < 0 && !exists) {
        int err = errno;
        uint32_t code = ErrorFromErrno(err);
        // An errno that ErrorFromErrno maps to success is reported as access denied, so a failure
        // never reads as success.
        if (code == kErrorSuccess) code = kErrorAccessDenied;
        if (reported_ != code) {
            reported_ = code;
            Report("registry: cannot open " + file_ + ": " + std::strerror(err));
        }
        return code;
    }
    // The new file is empty, which SQLite opens as an empty database; InitLocked then writes the
    // schema.
    if (fd >= 0) ::close(fd);
    uint32_t code = InitLocked();
    // A half-opened connection is never used: the next call starts again from the file.
    if (code != kErrorSuccess) broken_ = true;
    return code;
}

uint32_t RegistryStore::InitLocked() {
    // NOMUTEX is enough because every use of db_ happens under the store's mutex.
    int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, "cannot open");
    // With extended codes off, Fail and CodeFromSqlite see primary codes.
    sqlite3_extended_result_codes(db_, 0);
    // A busy peer makes statements wait up to 10 seconds before failing with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets readers in other processes keep reading while one connection writes; NORMAL then
    // syncs at checkpoints rather than at every commit.
    rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, "cannot open");
    rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, "cannot open");
    {
        // Schema and seed commit together under the write lock, so two processes opening a fresh
        // file cannot both seed it; the second sees user_version set and writes nothing.
        WriteTx tx(db_);
        if (tx.begun() != SQLITE_OK) return Fail(tx.begun(), "cannot open");
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return Fail(rc, "unusable registry file");
        rc = SeedLocked();
        if (rc != SQLITE_OK) return Fail(rc, "unusable registry file");
        rc = tx.Commit();
        if (rc != SQLITE_OK) return Fail(rc, "unusable registry file");
    }
    return kErrorSuccess;
}

// What the platform's registry holds from the start: the English counter-name table. Written once per
// file (the file's user_version records it), so that a table deleted later stays missing; a value that
// is there already is kept.
int RegistryStore::SeedLocked() {
    // Returns a SQLite code rather than a platform code; InitLocked passes any failure to Fail.
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
    int version = 0;
    if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (rc != SQLITE_OK) return rc;
    // A file seeded once is never seeded again, even when the seeded key or value has since been
    // removed.
    if (version >= kSeededVersion) return SQLITE_OK;

    std::vector<std::string> names;
    SplitRegistryPath(std::string(kPerflibKey) + "\\" + kPerflibEnglishSubkey, names);
    // Walks the counter key's path from the root one name at a time, creating each key that is
    // missing.
    sqlite3_int64 key = kRegRootKey;
    for (const std::string& name : names) {
        const std::string folded = Fold(name);
        // INSERT OR IGNORE leaves an existing child in place, and the following lookup then finds
        // its id whether it is new or old.
        rc = sqlite3_prepare_v2(
            db_, "INSERT OR IGNORE INTO reg_keys(parent, name, folded) VALUES(?1, ?2, ?3)", -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, key);
            BindText(s, 2, name);
            BindText(s, 3, folded);
            rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_prepare_v2(db_, kSqlFindChild, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, key);
            BindText(s, 2, folded);
            // A child that was neither inserted nor found is treated as a damaged file through
            // SQLITE_CORRUPT.
            if (sqlite3_step(s) == SQLITE_ROW)
                key = sqlite3_column_int64(s, 0);
            else
                rc = SQLITE_CORRUPT;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_OK) return rc;
    }
    // The counter names are written as one multi-string value; an existing value of that name is
    // kept.
    RegValue value = RegValue::Multi(CounterNameStrings());
    value.name = kPerflibCounterValue;
    rc = sqlite3_prepare_v2(db_,
                            "INSERT OR IGNORE INTO reg_values(key, name, folded, type, data) "
                            "VALUES(?1, ?2, ?3, ?4, ?5)",
                            -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, key);
        BindText(s, 2, value.name);
        BindText(s, 3, Fold(value.name));
        sqlite3_bind_int64(s, 4, value.type);
        sqlite3_bind_blob(s, 5, value.data.data(), static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_OK) return rc;
    // Setting the version inside the same transaction means the seed and its mark commit together
    // or not at all.
    return sqlite3_exec(db_, ("PRAGMA user_version = " + std::to_string(kSeededVersion)).c_str(), nullptr,
                        nullptr, nullptr);
}

// Statements are searched linearly and kept for the life of the connection (hence PERSISTENT). A
// failed prepare returns nullptr, and callers report sqlite3_errcode(db_).
sqlite3_stmt* RegistryStore::Prepare(const char* sql) {
    for (auto& entry : statements_) {
        if (entry.first == sql) return entry.second;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    statements_.emplace_back(sql, s);
    return s;
}

uint32_t RegistryStore::Check() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t rc = OpenLocked();
    if (rc == kErrorSuccess) {
        // A file that opens but lacks the root row is reported as corrupt, which also marks the
        // store broken so the file is reopened at the next call.
        rc = KeyExists(kRegRootKey);
        if (rc == kErrorFileNotFound) rc = Fail(SQLITE_CORRUPT, "no root key");
    }
    return rc;
}

// Both helpers below run with the lock held and the file open.
uint32_t RegistryStore::KeyExists(RegKey key) {
    // Answers only whether the key row exists; missing gives kErrorFileNotFound without a report.
    Use s(Prepare(kSqlKeyExists));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return kErrorSuccess;
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    return Fail(rc, "read");
}

// One lookup per name by parent and folded name. The base is checked separately only for an empty
// path; otherwise a missing base simply finds no child and answers kErrorFileNotFound.
uint32_t RegistryStore::Resolve(RegKey base, const std::vector<std::string>& names, RegKey& key) {
    RegKey current = base;
    if (names.empty()) {
        uint32_t rc = KeyExists(base);
        if (rc != kErrorSuccess) return rc;
    }
    for (auto& name : names) {
        Use s(Prepare(kSqlFindChild));
        if (!s) return Fail(sqlite3_errcode(db_), "read");
        sqlite3_bind_int64(s.get(), 1, current);
        BindText(s.get(), 2, Fold(name));
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) return kErrorFileNotFound;
        if (rc != SQLITE_ROW) return Fail(rc, "read");
        current = sqlite3_column_int64(s.get(), 0);
    }
    key = current;
    return kErrorSuccess;
}

uint32_t RegistryStore::OpenKey(RegKey base, const std::string& path, RegKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    if (uint32_t rc = RefreshCacheLocked(); rc != kErrorSuccess) return rc;
    return OpenKeyLocked(base, path, key);
}

// Answers are cached under base plus the folded path, so "A\b" and "a\B" share an entry. Successes
// and not-found answers are stored; path errors and SQLite failures are not.
uint32_t RegistryStore::OpenKeyLocked(RegKey base, const std::string& path, RegKey& key) {
    CacheKeyOf(base, path, lookup_);
    auto cached = keyCache_.find(lookup_);
    if (cached != keyCache_.end()) {
        if (cached->second.first == kErrorSuccess) key = cached->second.second;
        Succeeded();
        return cached->second.first;
    }
    std::vector<std::string> names;
    if (uint32_t rc = SplitRegistryPath(path, names); rc != kErrorSuccess) return rc;
    RegKey found = 0;
    uint32_t rc = Resolve(base, names, found);
    if (rc == kErrorSuccess || rc == kErrorFileNotFound) keyCache_[lookup_] = {rc, found};
    if (rc == kErrorSuccess) {
        Succeeded();
        key = found;
    }
    return rc;
}

// created, when given, reports whether the final key was made by this call.
uint32_t RegistryStore::CreateKey(RegKey base, const std::string& path, RegKey& key, bool* created) {
    std::vector<std::string> names;
    // The path is checked before the lock, so a bad path costs no file access.
    if (uint32_t rc = SplitRegistryPath(path, names); rc != kErrorSuccess) return rc;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    // Every cached answer is dropped, since a new key can turn a cached not-found into a found
    // key.
    ForgetCacheLocked();
    WriteTx tx(db_);
    if (tx.begun() != SQLITE_OK) return Fail(tx.begun(), "write");
    if (uint32_t rc = KeyExists(base); rc != kErrorSuccess) return rc;
    RegKey current = base;
    bool made = false;
    for (auto& name : names) {
        std::string folded = Fold(name);
        {
            Use s(Prepare(kSqlFindChild));
            if (!s) return Fail(sqlite3_errcode(db_), "write");
            sqlite3_bind_int64(s.get(), 1, current);
            BindText(s.get(), 2, folded);
            int rc = sqlite3_step(s.get());
            if (rc == SQLITE_ROW) {
                current = sqlite3_column_int64(s.get(), 0);
                // Once one name is missing, every later one is created too (a new key has no
                // children), so made ends true exactly when the last key was new: an existing A
                // with a missing B gives true.
                made = false;
                continue;
            }
            if (rc != SQLITE_DONE) return Fail(rc, "write");
        }
        Use ins(Prepare(kSqlInsertKey));
        if (!ins) return Fail(sqlite3_errcode(db_), "write");
        sqlite3_bind_int64(ins.get(), 1, current);
        BindText(ins.get(), 2, name);
        BindText(ins.get(), 3, folded);
        int rc = sqlite3_step(ins.get());
        if (rc != SQLITE_DONE) return Fail(rc, "write");
        current = sqlite3_last_insert_rowid(db_);
        made = true;
    }
    int rc = tx.Commit();
    if (rc != SQLITE_OK) return Fail(rc, "write");
    Succeeded();
    key = current;
    // With an empty path, key is base itself (after KeyExists) and *created is false.
    if (created) *created = made;
    return kErrorSuccess;
}

uint32_t RegistryStore::DeleteKeyTree(RegKey base, const std::string& path) {
    std::vector<std::string> names;
    if (uint32_t rc = SplitRegistryPath(path, names); rc != kErrorSuccess) return rc;
    // An empty path is refused, so base itself, the root included, can never be deleted here.
    if (names.empty()) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    ForgetCacheLocked();
    WriteTx tx(db_);
    if (tx.begun() != SQLITE_OK) return Fail(tx.begun(), "write");
    RegKey key = 0;
    if (uint32_t rc = Resolve(base, names, key); rc != kErrorSuccess) return rc;
    // Both deletes run in one transaction and are rolled back together if either fails.
    for (const char* sql : {kSqlDeleteTreeValues, kSqlDeleteTreeKeys}) {
        Use s(Prepare(sql));
        if (!s) return Fail(sqlite3_errcode(db_), "write");
        sqlite3_bind_int64(s.get(), 1, key);
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_DONE) return Fail(rc, "write");
    }
    int rc = tx.Commit();
    if (rc != SQLITE_OK) return Fail(rc, "write");
    Succeeded();
    return kErrorSuccess;
}

// The name length is checked before locking; every over-long name answers kErrorInvalidParameter.
uint32_t RegistryStore::QueryValue(RegKey key, const std::string& name, RegValue& value) {
    if (name.size() > kRegMaxValueNameLength) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    if (uint32_t rc = RefreshCacheLocked(); rc != kErrorSuccess) return rc;
    return QueryValueLocked(key, name, value);
}

uint32_t RegistryStore::QueryValueAt(RegKey base, const std::string& path, const std::string& name,
                                     RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    if (uint32_t rc = RefreshCacheLocked(); rc != kErrorSuccess) return rc;
    RegKey key = 0;
    if (uint32_t rc = OpenKeyLocked(base, path, key); rc != kErrorSuccess) return rc;
    // The name length is checked only after the key is found, so a missing key answers
    // kErrorFileNotFound even for an over-long name.
    if (name.size() > kRegMaxValueNameLength) return kErrorInvalidParameter;
    return QueryValueLocked(key, name, value);
}

// Cached answers include found values, not-found answers and kErrorInvalidData; value is written
// only on success.
uint32_t RegistryStore::QueryValueLocked(RegKey key, const std::string& name, RegValue& value) {
    CacheKeyOf(key, name, lookup_);
    auto cached = valueCache_.find(lookup_);
    if (cached != valueCache_.end()) {
        if (cached->second.code == kErrorSuccess) value = cached->second.value;
        Succeeded();
        return cached->second.code;
    }
    Use s(Prepare(kSqlQueryValue));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    BindText(s.get(), 2, Fold(name));
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) {
        valueCache_[lookup_].code = kErrorFileNotFound;
        Succeeded();
        return kErrorFileNotFound;
    }
    if (rc != SQLITE_ROW) return Fail(rc, "read");
    uint32_t type = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
    if (!ValidType(type)) {
        // The bad type is cached like other answers but not passed to Fail, so the connection is
        // not marked broken.
        valueCache_[lookup_].code = kErrorInvalidData;
        return kErrorInvalidData;
    }
    value.name = ColumnText(s.get(), 0);
    value.type = static_cast<RegType>(type);
    value.data = ColumnBlob(s.get(), 2);
    valueCache_[lookup_] = {kErrorSuccess, value};
    Succeeded();
    return kErrorSuccess;
}

uint32_t RegistryStore::SetValue(RegKey key, const RegValue& value) {
    if (value.name.size() > kRegMaxValueNameLength) return kErrorInvalidParameter;
    if (!ValidType(value.type)) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    // A value written changes no key and no other value: only its own answer is forgotten, so that a
    // process that writes one value often (the alert numbering) keeps the other answers. Commits of other
    // connections are still seen by the data version at the next read; a failed write forgets everything.
    const std::string folded = Fold(value.name);
    // Erased before writing, so neither a failed nor a successful write leaves the old answer; all
    // spellings of the name share one entry because the key is folded.
    CacheKeyOf(key, value.name, lookup_);
    valueCache_.erase(lookup_);
    // One statement with no explicit transaction, so it commits on its own.
    Use s(Prepare(kSqlSetValue));
    if (!s) {
        ForgetCacheLocked();
        return Fail(sqlite3_errcode(db_), "write");
    }
    sqlite3_bind_int64(s.get(), 1, key);
    BindText(s.get(), 2, value.name);
    BindText(s.get(), 3, folded);
    sqlite3_bind_int64(s.get(), 4, value.type);
    sqlite3_bind_blob(s.get(), 5, value.data.data(), static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE) {
        ForgetCacheLocked();
        return Fail(rc, "write");
    }
    Succeeded();
    // Zero changes means the key row is missing, since an existing value is updated in place and
    // counts as a change.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
}

uint32_t RegistryStore::DeleteValue(RegKey key, const std::string& name) {
    if (name.size() > kRegMaxValueNameLength) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    // Every cached answer is dropped before the delete.
    ForgetCacheLocked();
    Use s(Prepare(kSqlDeleteValue));
    if (!s) return Fail(sqlite3_errcode(db_), "write");
    sqlite3_bind_int64(s.get(), 1, key);
    BindText(s.get(), 2, Fold(name));
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE) return Fail(rc, "write");
    Succeeded();
    // kErrorFileNotFound covers both a missing value and a missing key.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
}

// Neither refreshes nor uses the cache: each call queries the file, and a missing key answers
// kErrorNoMoreItems at index 0.
uint32_t RegistryStore::EnumKey(RegKey key, uint32_t index, std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    Use s(Prepare(kSqlEnumKey));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    sqlite3_bind_int64(s.get(), 2, index);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) {
        Succeeded();
        return kErrorNoMoreItems;
    }
    if (rc != SQLITE_ROW) return Fail(rc, "read");
    name = ColumnText(s.get(), 0);
    Succeeded();
    return kErrorSuccess;
}

uint32_t RegistryStore::EnumValue(RegKey key, uint32_t index, RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    Use s(Prepare(kSqlEnumValue));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    sqlite3_bind_int64(s.get(), 2, index);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) {
        Succeeded();
        return kErrorNoMoreItems;
    }
    if (rc != SQLITE_ROW) return Fail(rc, "read");
    uint32_t type = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
    // A row of unknown type stops enumeration at its index with kErrorInvalidData, unlike Values,
    // which skips such rows.
    if (!ValidType(type)) return kErrorInvalidData;
    value.name = ColumnText(s.get(), 0);
    value.type = static_cast<RegType>(type);
    value.data = ColumnBlob(s.get(), 2);
    Succeeded();
    return kErrorSuccess;
}

uint32_t RegistryStore::SubkeyNames(RegKey key, std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    // A missing key answers kErrorFileNotFound rather than an empty list; names is replaced only
    // on success.
    if (uint32_t rc = KeyExists(key); rc != kErrorSuccess) return rc;
    Use s(Prepare(kSqlSubkeys));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ColumnText(s.get(), 0));
    if (rc != SQLITE_DONE) return Fail(rc, "read");
    names = std::move(out);
    Succeeded();
    return kErrorSuccess;
}

uint32_t RegistryStore::Values(RegKey key, std::vector<RegValue>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    if (uint32_t rc = KeyExists(key); rc != kErrorSuccess) return rc;
    Use s(Prepare(kSqlValues));
    if (!s) return Fail(sqlite3_errcode(db_), "read");
    sqlite3_bind_int64(s.get(), 1, key);
    std::vector<RegValue> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        uint32_t type = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
        // Rows of unknown type are left out, so the result can have fewer entries than the key has
        // rows.
        if (!ValidType(type)) continue;
        RegValue v;
        v.name = ColumnText(s.get(), 0);
        v.type = static_cast<RegType>(type);
        v.data = ColumnBlob(s.get(), 2);
        out.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) return Fail(rc, "read");
    values = std::move(out);
    Succeeded();
    return kErrorSuccess;
}

// Climbs parent links up to the root, prepending each name: C under B under A gives "A\B\C", and
// the root itself gives "".
uint32_t RegistryStore::StoredPath(RegKey key, std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uint32_t rc = OpenLocked(); rc != kErrorSuccess) return rc;
    std::string out;
    RegKey current = key;
    for (size_t depth = 0; current != kRegRootKey; ++depth) {
        // The bound makes a parent cycle end as a corrupt-file failure instead of an endless walk.
        if (depth > kRegMaxKeyDepth + 1) return Fail(SQLITE_CORRUPT, "read");  // a loop in the file
        Use s(Prepare(kSqlKeyRow));
        if (!s) return Fail(sqlite3_errcode(db_), "read");
        sqlite3_bind_int64(s.get(), 1, current);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) return kErrorFileNotFound;
        if (rc != SQLITE_ROW) return Fail(rc, "read");
        std::string name = ColumnText(s.get(), 1);
        out = out.empty() ? name : name + "\\" + out;
        // A NULL parent reads as 0 here; unless a row has id 0, the next step then answers
        // kErrorFileNotFound.
        current = sqlite3_column_int64(s.get(), 0);
    }
    path = out;
    Succeeded();
    return kErrorSuccess;
}

}  // namespace platform
