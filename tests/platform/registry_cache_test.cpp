// Reads answered from the store's cache still see every change: this store's own, another connection's
// in the same process, and another process's.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/registry.h"
#include "tests/support/testing.h"

namespace {

using platform::kErrorFileNotFound;
using platform::kErrorInvalidData;
using platform::kErrorSuccess;
using platform::kRegRootKey;
using platform::RegistryStore;
using platform::RegKey;
using platform::RegValue;

class RegistryCacheTest : public kvpxtest::HostTest {
  protected:
    std::shared_ptr<RegistryStore> store = RegistryStore::Local();

    // The value as a read by key path gives it: its DWORD, or the failure as a negative number.
    int64_t Read(RegistryStore& from, const std::string& path, const std::string& name) {
        RegValue v;
        uint32_t rc = from.QueryValueAt(kRegRootKey, path, name, v);
        if (rc != kErrorSuccess) return -int64_t(rc);
        uint32_t number = 0;
        return v.GetDword(number) ? int64_t(number) : -int64_t(kErrorInvalidData);
    }
    void Write(RegistryStore& to, const std::string& path, const std::string& name, uint32_t number) {
        RegKey key = 0;
        ASSERT_EQ(to.CreateKey(kRegRootKey, path, key), kErrorSuccess);
        RegValue v = RegValue::Dword(number);
        v.name = name;
        ASSERT_EQ(to.SetValue(key, v), kErrorSuccess);
    }
};

TEST_F(RegistryCacheTest, CachedAnswersAreKeptApartAsNamesAndKeysAreTold) {
    // Names that fold alike share an answer; a byte outside A-Z/a-z, another key or a name that differs
    // only in where its key path ends does not.
    Write(*store, "Soft\\A", "Name\xe4", 1);
    Write(*store, "Soft\\A", "Name\xc4", 2);
    Write(*store, "Soft\\A\\B", "C", 3);
    Write(*store, "Soft\\A", "B\\C", 4);
    Write(*store, "Soft\\B", "Name\xe4", 5);
    for (int pass = 0; pass < 2; ++pass) {  // the first pass fills the cache, the second reads from it
        EXPECT_EQ(Read(*store, "Soft\\A", "NAME\xe4"), 1);
        EXPECT_EQ(Read(*store, "soft\\a", "name\xc4"), 2);
        EXPECT_EQ(Read(*store, "Soft\\A\\B", "c"), 3);
        EXPECT_EQ(Read(*store, "Soft\\A", "b\\c"), 4);
        EXPECT_EQ(Read(*store, "Soft\\B", "name\xe4"), 5);
        EXPECT_EQ(Read(*store, "Soft\\B", "name\xc4"), -int64_t(kErrorFileNotFound));
        EXPECT_EQ(Read(*store, "Soft\\C", "name\xe4"), -int64_t(kErrorFileNotFound));
    }
}

TEST_F(RegistryCacheTest, EveryByteOfANameIsMatchedAsTheStoreMatchesIt) {
    // Each byte within the first eight of a name and as the last of a longer one: only A-Z and a-z
    // match each other.
    for (const bool last : {false, true}) {
        auto name = [last](int b) {
            return last ? "xxxxxxxx" + std::string(1, char(b)) : std::string(1, char(b)) + "xxxxxxxx";
        };
        for (int b = 1; b < 256; ++b) Write(*store, "Soft", name(b), uint32_t(b));
        for (int pass = 0; pass < 2; ++pass) {
            for (int b = 1; b < 256; ++b) {
                const int expected = b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;  // "a" written after "A"
                EXPECT_EQ(Read(*store, "soft", name(b)), expected) << b << " " << last;
            }
        }
    }
}

TEST_F(RegistryCacheTest, TheLocalStoreFollowsTheHostRoot) {
    const std::string first = platform::HostRoot();
    const std::string second = first + "/other";
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    Write(*RegistryStore::Local(), "Soft", "Root", 1);
    platform::SetHostRoot(second);
    EXPECT_EQ(RegistryStore::Local()->hostRoot(), second);
    EXPECT_EQ(Read(*RegistryStore::Local(), "Soft", "Root"), -int64_t(kErrorFileNotFound));
    Write(*RegistryStore::Local(), "Soft", "Root", 2);
    platform::SetHostRoot(first + "/");
    EXPECT_EQ(RegistryStore::Local(), store);
    EXPECT_EQ(Read(*RegistryStore::Local(), "Soft", "Root"), 1);
    platform::SetHostRoot(first);
}

TEST_F(RegistryCacheTest, ChangesOfThisStoreAndOfAnotherConnectionAreSeenAtTheNextRead) {
    RegistryStore other(platform::HostRoot());  // a connection of its own, as another process has
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), -int64_t(kErrorFileNotFound));  // key missing, cached
    Write(other, "Soft\\A", "Interval", 5);
    EXPECT_EQ(Read(*store, "SOFT\\a", "interval"), 5);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), 5);  // from the cache now
    Write(other, "Soft\\A", "Interval", 6);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), 6);
    Write(*store, "Soft\\A", "Interval", 7);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), 7);
    EXPECT_EQ(Read(other, "Soft\\A", "Interval"), 7);

    // A value of another type, then deleted, then the whole key.
    RegKey key = 0;
    ASSERT_EQ(other.OpenKey(kRegRootKey, "Soft\\A", key), kErrorSuccess);
    RegValue text = RegValue::String("seven");
    text.name = "Interval";
    ASSERT_EQ(other.SetValue(key, text), kErrorSuccess);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), -int64_t(kErrorInvalidData));
    ASSERT_EQ(other.DeleteValue(key, "Interval"), kErrorSuccess);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), -int64_t(kErrorFileNotFound));
    Write(*store, "Soft\\A", "Interval", 8);
    ASSERT_EQ(other.DeleteKeyTree(kRegRootKey, "Soft"), kErrorSuccess);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), -int64_t(kErrorFileNotFound));
    // A key made again after its deletion is a new key: the cached handle of the old one is not used.
    Write(other, "Soft\\A", "Interval", 9);
    EXPECT_EQ(Read(*store, "Soft\\A", "Interval"), 9);
}

TEST_F(RegistryCacheTest, AValueSetByAnotherProcessIsReadAtOnce) {
    const std::string host = kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost");
    const std::string env = "KVPX_HOST_ROOT='" + platform::HostRoot() + "' ";
    Write(*store, "Soft\\B", "Level", 1);
    EXPECT_EQ(Read(*store, "Soft\\B", "Level"), 1);
    for (uint32_t n = 2; n <= 4; ++n) {
        ASSERT_EQ(kvpxtest::RunShell(env + host + " reg set 'Soft\\B' Level dword " + std::to_string(n) +
                                     " >/dev/null"),
                  0);
        EXPECT_EQ(Read(*store, "Soft\\B", "Level"), int64_t(n));
    }
    ASSERT_EQ(kvpxtest::RunShell(env + host + " reg set 'Soft\\B\\New' Other dword 11 >/dev/null"), 0);
    EXPECT_EQ(Read(*store, "Soft\\B\\New", "Other"), 11);
}

TEST_F(RegistryCacheTest, AValueThisStoreWritesLeavesTheOtherAnswersTrueToEveryChange) {
    RegistryStore other(platform::HostRoot());
    Write(*store, "Soft\\C", "StoredMsgNo", 1);
    Write(*store, "Soft\\C", "MaxStoredMsgs", 50);
    Write(*store, "Soft\\D", "Level", 2);
    // Each round: the store reads its values (cached), writes one of them, and another connection
    // changes another before or after the write; every read after the write gives what is stored.
    for (uint32_t n = 2; n <= 7; ++n) {
        EXPECT_EQ(Read(*store, "Soft\\C", "MaxStoredMsgs"), 50 + int64_t(n) - 2);
        EXPECT_EQ(Read(*store, "Soft\\D", "Level"), int64_t(n));
        RegKey key = 0;
        ASSERT_EQ(store->OpenKey(kRegRootKey, "Soft\\C", key), kErrorSuccess);
        if (n % 2 == 0) Write(other, "Soft\\D", "Level", n + 1);
        RegValue number = RegValue::Dword(n);
        number.name = "storedmsgno";  // another letter case: the same value
        ASSERT_EQ(store->SetValue(key, number), kErrorSuccess);
        if (n % 2 == 1) Write(other, "Soft\\D", "Level", n + 1);
        Write(other, "Soft\\C", "MaxStoredMsgs", 50 + n - 1);
        EXPECT_EQ(Read(*store, "Soft\\C", "StoredMsgNo"), int64_t(n));
        EXPECT_EQ(Read(*store, "Soft\\D", "Level"), int64_t(n) + 1);
        EXPECT_EQ(Read(*store, "Soft\\C", "MaxStoredMsgs"), 50 + int64_t(n) - 1);
        EXPECT_EQ(Read(other, "Soft\\C", "StoredMsgNo"), int64_t(n));
    }
    // A write to a key that another connection deleted fails and leaves no stale answer behind.
    RegKey key = 0;
    ASSERT_EQ(store->OpenKey(kRegRootKey, "Soft\\C", key), kErrorSuccess);
    ASSERT_EQ(other.DeleteKeyTree(kRegRootKey, "Soft\\C"), kErrorSuccess);
    RegValue number = RegValue::Dword(99);
    number.name = "StoredMsgNo";
    EXPECT_EQ(store->SetValue(key, number), kErrorFileNotFound);
    EXPECT_EQ(Read(*store, "Soft\\C", "StoredMsgNo"), -int64_t(kErrorFileNotFound));
    EXPECT_EQ(Read(*store, "Soft\\C", "MaxStoredMsgs"), -int64_t(kErrorFileNotFound));
    EXPECT_EQ(Read(*store, "Soft\\D", "Level"), 8);
}

TEST_F(RegistryCacheTest, ALookScopeReadsTheHeaderOnceAndTheNextScopeSeesEveryChange) {
    RegistryStore other(platform::HostRoot());
    Write(*store, "Soft\\E", "Interval", 1);
    Write(*store, "Soft\\E", "Level", 10);
    EXPECT_EQ(Read(*store, "Soft\\E", "Interval"), 1);
    {
        const platform::RegistryLookScope scope;
        EXPECT_EQ(Read(*store, "Soft\\E", "Interval"), 1);
        // Another connection's commit during the scope: the answers kept still answer ...
        Write(other, "Soft\\E", "Interval", 2);
        EXPECT_EQ(Read(*store, "Soft\\E", "Interval"), 1);
        // ... but a value not read before is read as stored, and the store's own writes are read back.
        Write(other, "Soft\\E", "New", 5);
        EXPECT_EQ(Read(*store, "Soft\\E", "New"), 5);
        Write(*store, "Soft\\E", "Level", 11);
        EXPECT_EQ(Read(*store, "Soft\\E", "Level"), 11);
        // Another thread is not in the scope.
        int64_t seen = 0;
        std::thread([&] { seen = Read(*store, "Soft\\E", "Interval"); }).join();
        EXPECT_EQ(seen, 2);
    }
    // The scope has ended: the change is seen at the next read, and in the next scope.
    Write(other, "Soft\\E", "Interval", 3);
    {
        const platform::RegistryLookScope scope;
        EXPECT_EQ(Read(*store, "Soft\\E", "Interval"), 3);
        EXPECT_EQ(Read(*store, "Soft\\E", "Level"), 11);
    }
    Write(other, "Soft\\E", "Interval", 4);
    EXPECT_EQ(Read(*store, "Soft\\E", "Interval"), 4);
}

// What another process finds locked on the database's WAL index: 1 when the write lock is taken, 2 when
// the lock that tells a connection it is not the first (and must not make the index anew) is taken.
int LocksSeenByAnotherProcess(const std::string& file) {
    constexpr off_t kWriteLockByte = 120;
    constexpr off_t kFirstConnectionByte = 128;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open((file + "-shm").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) _exit(100);
        int seen = 0;
        for (const off_t byte : {kWriteLockByte, kFirstConnectionByte}) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = byte;
            lock.l_len = 1;
            if (fcntl(fd, F_GETLK, &lock) != 0) _exit(101);
            if (lock.l_type != F_UNLCK) seen |= byte == kWriteLockByte ? 1 : 2;
        }
        _exit(seen);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) >= 100) {
        ADD_FAILURE() << "the other process did not look";
        return -1;
    }
    return WEXITSTATUS(status);
}

// The commit header is read without a descriptor of its own on the WAL index: closing one would have
// dropped every lock this process holds there, so that another process could write beside a transaction
// of this one, or take itself for the first connection and make the index anew under this one.
TEST_F(RegistryCacheTest, LookingForCommitsNeverDropsTheLocksOfThisProcess) {
    Write(*store, "Soft\\F", "Interval", 1);
    // Stores of their own that have looked for commits (opening makes the schema, which writes).
    std::vector<std::unique_ptr<RegistryStore>> readers;
    for (int n = 0; n < 3; ++n) {
        readers.push_back(std::make_unique<RegistryStore>(platform::HostRoot()));
        EXPECT_EQ(Read(*readers.back(), "Soft\\F", "Interval"), 1);
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->filePath().c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(LocksSeenByAnotherProcess(store->filePath()), 3);
    // The stores look again and go, with the transaction still open.
    while (!readers.empty()) {
        EXPECT_EQ(Read(*readers.back(), "Soft\\F", "Interval"), 1);
        readers.pop_back();
        EXPECT_EQ(LocksSeenByAnotherProcess(store->filePath()), 3) << readers.size() << " stores left";
    }
    EXPECT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(writer);
    // The first store is still open.
    EXPECT_EQ(LocksSeenByAnotherProcess(store->filePath()), 2);
}

}  // namespace
