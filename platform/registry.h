// The registry of the emulated host (stands in for the Windows registry's HKEY_LOCAL_MACHINE).
//
// One store per host root: the SQLite file <root>/registry.db (mode 0600, WAL), shared by every process
// that uses the root and by every thread of a process. A "connected server" is just another host root
// (ServerRoot in platform/hostroot.h), so a caller picks the store of that root.
//
// Names: key and value names match without regard to the case of A-Z/a-z and are stored with the case
// they were first written with (writing "port" over an existing "Port" keeps "Port"). Bytes outside
// ASCII are compared as they are.
// Order: subkeys enumerate in case-insensitive name order; values in the order they were first written
// (rewriting a value keeps its place; deleting and writing it again moves it to the end).
// Types: DWORD, string, expandable string (stored and returned as written, never expanded), binary and
// multi-string. A bool is a DWORD 0 or 1. Reading a value as another type fails with
// kErrorInvalidData; the caller decides whether to try another type.
// Limits (refused with kErrorInvalidParameter, nothing written):
//   a key name: 1 to 255 bytes, no backslash, no control characters (so a dump stays line based);
//   a key path: at most 512 key names below the key it starts from, separated by single backslashes
//     (one trailing backslash is ignored; an empty name inside the path is refused);
//   a value name: at most 16383 bytes (empty names the key's default value).
// A new registry file holds the English counter-name table under kPerflibKey (platform/perfdata.h), as
// the platform's registry does; it is written once per file, so deleting it makes the table missing.
// Failures of the file itself (unreadable, not a database, corrupt) return kErrorFileCorrupt or the
// nearest code of platform/errors.h and are reported through the message hook below; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {
class CommitWatch;
}

namespace platform {

// Value types, numbered as the registry numbers them.
enum RegType : uint32_t {
    kRegNone = 0,
    kRegString = 1,
    kRegExpandString = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiString = 7,
};

constexpr size_t kRegMaxKeyNameLength = 255;
constexpr size_t kRegMaxKeyDepth = 512;
constexpr size_t kRegMaxValueNameLength = 16383;

// One value. data holds the stored bytes: a DWORD as 4 bytes little-endian, a string without its NUL,
// binary as it is, a multi-string as each string followed by one NUL.
struct RegValue {
    std::string name;
    RegType type = kRegNone;
    std::string data;

    static RegValue Dword(uint32_t value);
    static RegValue String(const std::string& text, RegType type = kRegString);
    static RegValue Binary(const std::string& bytes);
    static RegValue Multi(const std::vector<std::string>& strings);

    // Each is false (output untouched) when the value is of another type.
    bool GetDword(uint32_t& out) const;
    bool GetString(std::string& out) const;  // kRegString or kRegExpandString
    bool GetMulti(std::vector<std::string>& out) const;
    // The value as the platform hands it to a caller's byte buffer: strings with a terminating NUL,
    // a multi-string with one more NUL at the end, everything else as stored.
    std::string RawBytes() const;
};

// A key of one store. Handles stay valid until the key is deleted; a deleted key is never reused.
using RegKey = int64_t;
constexpr RegKey kRegRootKey = 1;  // HKEY_LOCAL_MACHINE of the store's host

// Messages about the registry file (corrupt, unreadable). Without a hook they go to standard error.
// Each kind of failure is reported once until the store works again.
void SetRegistryMessageHook(std::function<void(const std::string&)> hook);

// While one lives on a thread, that thread's reads of a store look at the header of its WAL index (a read
// of its -shm file, which tells whether anybody committed) once, at the first read, instead of at every
// read: the answers kept since the last commit answer every later read of the scope. This process's own
// writes are read back as always; a commit of another connection or process during the scope is seen
// from the next scope on. For a task that reads many settings at once (the delivery of one alert).
// Scopes nest.
class RegistryLookScope {
  public:
    RegistryLookScope();
    ~RegistryLookScope();
    RegistryLookScope(const RegistryLookScope&) = delete;
    RegistryLookScope& operator=(const RegistryLookScope&) = delete;
};

class RegistryStore {
  public:
    // The store of a host root, shared by every caller in the process (created on first use; the file
    // is created when the root directory exists).
    static std::shared_ptr<RegistryStore> ForRoot(const std::string& hostRoot);
    // The store of the current host root (platform::HostRoot()).
    static std::shared_ptr<RegistryStore> Local();

    explicit RegistryStore(const std::string& hostRoot);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const std::string& hostRoot() const { return root_; }
    const std::string& filePath() const { return file_; }

    // Every call returns kErrorSuccess (0) or an error code of platform/errors.h.
    // Checks that the file can be used (opens it, creating the tables when it is new).
    uint32_t Check();

    // path is relative to base; "" names base itself. Missing key: kErrorFileNotFound.
    uint32_t OpenKey(RegKey base, const std::string& path, RegKey& key);
    // Creates the key and every missing key above it; created tells whether the last one is new.
    uint32_t CreateKey(RegKey base, const std::string& path, RegKey& key, bool* created = nullptr);
    // Deletes the key at path (not base itself when path is empty: refused) with everything below it.
    uint32_t DeleteKeyTree(RegKey base, const std::string& path);

    // Missing: kErrorFileNotFound.
    uint32_t QueryValue(RegKey key, const std::string& name, RegValue& value);
    // OpenKey and QueryValue in one call (what a read by key path needs).
    uint32_t QueryValueAt(RegKey base, const std::string& path, const std::string& name, RegValue& value);
    // Writes (adds or replaces) value.name in an existing key.
    uint32_t SetValue(RegKey key, const RegValue& value);
    // kErrorFileNotFound when there was no such value.
    uint32_t DeleteValue(RegKey key, const std::string& name);

    // By index; kErrorNoMoreItems past the end.
    uint32_t EnumKey(RegKey key, uint32_t index, std::string& name);
    uint32_t EnumValue(RegKey key, uint32_t index, RegValue& value);
    // All at once, in the same orders.
    uint32_t SubkeyNames(RegKey key, std::vector<std::string>& names);
    uint32_t Values(RegKey key, std::vector<RegValue>& values);

    // Names of a key path as stored (the case they were created with), e.g. for a dump.
    uint32_t StoredPath(RegKey key, std::string& path);

  private:
    uint32_t OpenLocked();
    uint32_t InitLocked();
    int SeedLocked();
    void CloseLocked();
    sqlite3_stmt* Prepare(const char* sql);
    uint32_t Fail(int sqliteCode, const char* what);
    void Succeeded();
    uint32_t Resolve(RegKey base, const std::vector<std::string>& names, RegKey& key);
    uint32_t KeyExists(RegKey key);
    // Readers ask the cache first; it is emptied by every change of this store and, through the file's
    // data version, by every change another connection committed since the last call.
    uint32_t RefreshCacheLocked();
    uint32_t RefreshCacheFromHeaderLocked();
    uint32_t OpenKeyLocked(RegKey base, const std::string& path, RegKey& key);
    uint32_t QueryValueLocked(RegKey key, const std::string& name, RegValue& value);
    void ForgetCacheLocked();

    std::string root_;
    std::string file_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
    uint32_t reported_ = 0;  // the failure last reported, so that a broken file is not reported per call
    bool broken_ = false;    // the connection is closed and opened again at the next call
    // What the cache holds was read at this data version of the file (-1: nothing read yet).
    int64_t cacheVersion_ = -1;
    // The file's commits, watched for as long as the connection is open: while the last commit is the
    // one seen when the data version was read, the version is the same without a read of the file.
    std::unique_ptr<sqlite::CommitWatch> commits_;
    std::string versionHeader_;
    struct CachedValue {
        uint32_t code = 0;  // kErrorSuccess, or the failure a read gave (missing, wrong type)
        RegValue value;
    };
    std::unordered_map<std::string, std::pair<uint32_t, RegKey>> keyCache_;  // base, folded path
    std::unordered_map<std::string, CachedValue> valueCache_;                // key, folded name
    std::string lookup_;  // the cache key of the answer looked for (its room kept from read to read)
};

// Splits a key path into its key names and checks the limits above (kErrorInvalidParameter,
// kErrorBadPathname for an empty name inside the path).
uint32_t SplitRegistryPath(const std::string& path, std::vector<std::string>& names);

}  // namespace platform
