/*
 * Exercises the registry store only through its public calls: the fixture takes the local store of
 * the test's host root, the helpers create keys under the root key and set named values, and each
 * test checks the result codes and what later reads, enumerations or the file on disk show.
 * Handles returned by one call are passed to the next, so most tests depend on the order of their
 * steps, and a deleted or refused key must leave no handle or key behind.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using platform::kErrorSuccess;
using platform::kRegRootKey;
using platform::RegistryStore;
using platform::RegKey;
using platform::RegValue;

// Every test of this fixture shares one store, taken at construction, so keys made by one helper
// call are seen by the next.
class RegistryStoreTest : public HostTest {
  protected:
    std::shared_ptr<RegistryStore> store = RegistryStore::Local();

    // A failed create is recorded but does not stop the test; the key returned is then 0.
    RegKey Create(const std::string& path) {
        RegKey key = 0;
        EXPECT_EQ(store->CreateKey(kRegRootKey, path, key), kErrorSuccess) << path;
        return key;
    }
    // The value is taken by copy, so naming it leaves the caller's value as it was; an ASSERT here
    // leaves only this helper, not the test.
    void Set(RegKey key, const std::string& name, RegValue v) {
        v.name = name;
        ASSERT_EQ(store->SetValue(key, v), kErrorSuccess) << name;
    }
    // Names come back in the order the store enumerates values, which the tests compare with the
    // order of writing.
    std::vector<std::string> ValueNames(RegKey key) {
        std::vector<RegValue> values;
        EXPECT_EQ(store->Values(key, values), kErrorSuccess);
        std::vector<std::string> names;
        for (auto& v : values) names.push_back(v.name);
        return names;
    }
};

TEST_F(RegistryStoreTest, NamesMatchWithoutCaseKeepTheirCaseAndEnumerateInOrder) {
    RegKey cv = Create("Software\\Holmar\\CurrentVersion");
    RegKey same = 0;
    // A trailing separator and other letter case still reach the same key, and the very same
    // handle comes back.
    ASSERT_EQ(store->OpenKey(kRegRootKey, "SOFTWARE\\holmar\\currentversion\\", same), kErrorSuccess);
    EXPECT_EQ(same, cv);
    std::string stored;
    ASSERT_EQ(store->StoredPath(same, stored), kErrorSuccess);
    EXPECT_EQ(stored, "Software\\Holmar\\CurrentVersion");

    // Creating an existing key in other case neither duplicates nor renames it.
    bool created = true;
    RegKey again = 0;
    ASSERT_EQ(store->CreateKey(kRegRootKey, "software\\HOLMAR\\CurrentVersion\\Disk Space", again, &created),
              kErrorSuccess);
    // Only the last level is new here; the existing parents are reused, as the stored path with
    // their first-written case shows.
    EXPECT_TRUE(created);
    ASSERT_EQ(store->StoredPath(again, stored), kErrorSuccess);
    EXPECT_EQ(stored, "Software\\Holmar\\CurrentVersion\\Disk Space");
    ASSERT_EQ(store->CreateKey(kRegRootKey, "SOFTWARE\\Holmar\\currentversion", again, &created),
              kErrorSuccess);
    EXPECT_FALSE(created);
    EXPECT_EQ(again, cv);

    // Subkeys in case-insensitive order, whatever the order of creation.
    for (const char* name : {"beta", "Alpha", "GAMMA", "alphabet", "Zed"}) Create(std::string("S\\") + name);
    RegKey s = 0;
    ASSERT_EQ(store->OpenKey(kRegRootKey, "s", s), kErrorSuccess);
    std::vector<std::string> subkeys;
    ASSERT_EQ(store->SubkeyNames(s, subkeys), kErrorSuccess);
    // Compared without case, "Alpha" comes before "alphabet" as a prefix of it, and "GAMMA" sorts
    // between "beta" and "Zed".
    EXPECT_EQ(subkeys, (std::vector<std::string>{"Alpha", "alphabet", "beta", "GAMMA", "Zed"}));
    std::string name;
    // Indexes count from zero, so 2 gives the third name; 5 equals the count of subkeys and ends
    // the enumeration.
    EXPECT_EQ(store->EnumKey(s, 2, name), kErrorSuccess);
    EXPECT_EQ(name, "beta");
    EXPECT_EQ(store->EnumKey(s, 5, name), platform::kErrorNoMoreItems);

    // Values in the order first written; a rewrite in other case keeps place and stored name.
    Set(cv, "Port", RegValue::Dword(80));
    Set(cv, "DataDirectory", RegValue::String("C:\\data"));
    Set(cv, "Alpha", RegValue::Dword(1));
    // "PORT" replaces the type and data of "Port" but keeps its name and its place in the order.
    Set(cv, "PORT", RegValue::String("8080"));
    EXPECT_EQ(ValueNames(cv), (std::vector<std::string>{"Port", "DataDirectory", "Alpha"}));
    RegValue v;
    ASSERT_EQ(store->QueryValue(cv, "port", v), kErrorSuccess);
    EXPECT_EQ(v.name, "Port");
    EXPECT_EQ(v.type, platform::kRegString);
    EXPECT_EQ(v.data, "8080");
    // Deleted and written again: it moves to the end.
    EXPECT_EQ(store->DeleteValue(cv, "datadirectory"), kErrorSuccess);
    // A second deletion of the same value fails, so a caller can tell whether it removed anything.
    EXPECT_EQ(store->DeleteValue(cv, "datadirectory"), platform::kErrorFileNotFound);
    Set(cv, "DataDirectory", RegValue::String("D:\\"));
    EXPECT_EQ(ValueNames(cv), (std::vector<std::string>{"Port", "Alpha", "DataDirectory"}));
    // After the move the order is Port, Alpha, DataDirectory, so index 1 is Alpha and index 3 lies
    // past the end.
    ASSERT_EQ(store->EnumValue(cv, 1, v), kErrorSuccess);
    EXPECT_EQ(v.name, "Alpha");
    EXPECT_EQ(store->EnumValue(cv, 3, v), platform::kErrorNoMoreItems);
}

TEST_F(RegistryStoreTest, EachTypeKeepsItsFormAndReadsOnlyAsItself) {
    RegKey k = Create("Types");
    // Four different bytes make the byte order of the stored number visible in RawBytes below.
    Set(k, "d", RegValue::Dword(0xfedcba98));
    Set(k, "s", RegValue::String("text"));
    Set(k, "e", RegValue::String("%TEMP%\\x", platform::kRegExpandString));
    Set(k, "b", RegValue::Binary(std::string("\x00\x01\xff", 3)));
    Set(k, "m", RegValue::Multi({"one", "", "three"}));
    Set(k, "empty", RegValue::Multi({}));

    RegValue v;
    // Outputs are preset so the checks can see that a getter of the wrong type leaves them as they
    // were.
    uint32_t number = 7;
    std::string text = "unchanged";
    std::vector<std::string> strings;
    ASSERT_EQ(store->QueryValue(k, "d", v), kErrorSuccess);
    EXPECT_TRUE(v.GetDword(number));
    EXPECT_EQ(number, 0xfedcba98u);
    EXPECT_FALSE(v.GetString(text));
    EXPECT_EQ(text, "unchanged");
    // The DWORD is kept little-endian: 0xfedcba98 gives the bytes 98 ba dc fe.
    EXPECT_EQ(v.RawBytes(), std::string("\x98\xba\xdc\xfe", 4));

    ASSERT_EQ(store->QueryValue(k, "s", v), kErrorSuccess);
    EXPECT_FALSE(v.GetDword(number));
    EXPECT_EQ(number, 0xfedcba98u);
    EXPECT_TRUE(v.GetString(text));
    EXPECT_EQ(text, "text");
    // The raw form of a string includes its terminating zero byte, so "text" gives five bytes.
    EXPECT_EQ(v.RawBytes(), std::string("text\0", 5));

    ASSERT_EQ(store->QueryValue(k, "e", v), kErrorSuccess);
    EXPECT_EQ(v.type, platform::kRegExpandString);
    EXPECT_TRUE(v.GetString(text));
    EXPECT_EQ(text, "%TEMP%\\x");  // never expanded

    ASSERT_EQ(store->QueryValue(k, "b", v), kErrorSuccess);
    EXPECT_EQ(v.data, std::string("\x00\x01\xff", 3));
    EXPECT_FALSE(v.GetString(text));

    ASSERT_EQ(store->QueryValue(k, "m", v), kErrorSuccess);
    ASSERT_TRUE(v.GetMulti(strings));
    EXPECT_EQ(strings, (std::vector<std::string>{"one", "", "three"}));
    ASSERT_EQ(store->QueryValue(k, "empty", v), kErrorSuccess);
    ASSERT_TRUE(v.GetMulti(strings));
    EXPECT_TRUE(strings.empty());

    EXPECT_EQ(store->QueryValue(k, "missing", v), platform::kErrorFileNotFound);
}

TEST_F(RegistryStoreTest, OverlongAndMalformedNamesAreRefused) {
    RegKey k = Create("Limits");
    struct Case {
        std::string path;
        uint32_t expected;
    };
    std::string deep;
    // 513 levels joined by single separators; dropping the first "k\" below leaves exactly 512.
    for (int i = 0; i < 513; ++i) deep += (i ? "\\k" : "k");
    const Case cases[] = {
        {std::string(255, 'k'), kErrorSuccess},
        {std::string(256, 'k'), platform::kErrorInvalidParameter},
        {"a\\\\b", platform::kErrorBadPathname},
        {"\\a", platform::kErrorBadPathname},
        {"a\nb", platform::kErrorInvalidParameter},
        {deep, platform::kErrorInvalidParameter},
        {deep.substr(2), kErrorSuccess},  // 512 levels
    };
    for (auto& c : cases) {
        RegKey out = 0;
        EXPECT_EQ(store->CreateKey(k, c.path, out), c.expected) << c.path.substr(0, 40);
        // A refused path must also fail to open, so no part of it can have been created.
        if (c.expected != kErrorSuccess) {
            EXPECT_NE(store->OpenKey(k, c.path, out), kErrorSuccess);
        }
    }
    std::vector<std::string> names;
    ASSERT_EQ(store->SubkeyNames(k, names), kErrorSuccess);
    // Two names alone also show that the malformed paths, such as the one starting with "a", left
    // no key.
    EXPECT_EQ(names.size(), 2u);  // the 255-character name and the top of the deep path

    RegValue v = RegValue::Dword(1);
    // Value names up to 16383 characters are accepted; one more is refused on both write and read.
    v.name = std::string(16383, 'v');
    EXPECT_EQ(store->SetValue(k, v), kErrorSuccess);
    v.name = std::string(16384, 'v');
    EXPECT_EQ(store->SetValue(k, v), platform::kErrorInvalidParameter);
    EXPECT_EQ(store->QueryValue(k, v.name, v), platform::kErrorInvalidParameter);
    // Only the accepted long name was stored.
    EXPECT_EQ(ValueNames(k).size(), 1u);
}

TEST_F(RegistryStoreTest, DeleteKeyTreeRemovesTheSubtreeOnlyAndOldHandlesStayDead) {
    RegKey top = Create("List");
    RegKey one = Create("List\\Entry1\\Deep\\Deeper");
    RegKey two = Create("List\\Entry2");
    Set(one, "v", RegValue::Dword(1));
    Set(two, "v", RegValue::Dword(2));
    Set(top, "kept", RegValue::Dword(3));

    // The subkey name matches without case, as key paths do elsewhere.
    EXPECT_EQ(store->DeleteKeyTree(top, "ENTRY1"), kErrorSuccess);
    EXPECT_EQ(store->DeleteKeyTree(top, "Entry1"), platform::kErrorFileNotFound);
    // An empty name is refused, and the key itself with its value "kept" remains, as checked
    // below.
    EXPECT_EQ(store->DeleteKeyTree(top, ""), platform::kErrorInvalidParameter);
    RegKey out = 0;
    EXPECT_EQ(store->OpenKey(kRegRootKey, "List\\Entry1", out), platform::kErrorFileNotFound);
    EXPECT_EQ(store->OpenKey(kRegRootKey, "List\\Entry2", out), kErrorSuccess);
    EXPECT_EQ(ValueNames(top), (std::vector<std::string>{"kept"}));

    // A handle of a deleted key neither writes nor comes back to life when the name is created again.
    EXPECT_EQ(store->SetValue(one, RegValue::Dword(5)), platform::kErrorFileNotFound);
    RegKey recreated = Create("List\\Entry1\\Deep\\Deeper");
    // A key made again is a new key with a new handle, and the old value does not come back with
    // it.
    EXPECT_NE(recreated, one);
    RegValue v;
    EXPECT_EQ(store->QueryValue(recreated, "v", v), platform::kErrorFileNotFound);
}

TEST_F(RegistryStoreTest, FileIsPrivateAndClosedOnExec) {
    Set(Create("K"), "v", RegValue::Dword(1));
    struct stat st {};
    ASSERT_EQ(stat(platform::HostPath("registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int found = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Every descriptor whose target begins with the database path counts, so companion files
        // sharing that prefix are checked as well.
        if (ec || target.find(root.path() + "/registry.db") != 0) continue;
        ++found;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    }
    // At least one match is needed, or the loop above would check nothing.
    EXPECT_GE(found, 1);
}

TEST_F(RegistryStoreTest, CorruptOrUnreadableFileGivesFailureCodesAndOneMessage) {
    std::vector<std::string> messages;
    // The hook writes into a local vector by reference, which is why it is cleared before the test
    // ends.
    platform::SetRegistryMessageHook([&](const std::string& m) { messages.push_back(m); });
    std::string garbage;
    for (int i = 0; i < 512; ++i) garbage += "this is not a registry file ";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "registry.db", garbage));

    RegKey key = 0;
    RegValue v = RegValue::Dword(1);
    std::vector<std::string> names;
    // Every call fails the same way on the unreadable file instead of replacing it.
    EXPECT_EQ(store->Check(), platform::kErrorFileCorrupt);
    EXPECT_EQ(store->OpenKey(kRegRootKey, "Software", key), platform::kErrorFileCorrupt);
    EXPECT_EQ(store->CreateKey(kRegRootKey, "Software", key), platform::kErrorFileCorrupt);
    EXPECT_EQ(store->SetValue(kRegRootKey, v), platform::kErrorFileCorrupt);
    EXPECT_EQ(store->QueryValue(kRegRootKey, "v", v), platform::kErrorFileCorrupt);
    EXPECT_EQ(store->SubkeyNames(kRegRootKey, names), platform::kErrorFileCorrupt);
    // Six failed calls give a single message naming the file.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("registry.db"), std::string::npos);
    EXPECT_EQ(kvpxtest::ReadFile(root / "registry.db"), garbage);  // never overwritten

    // Once the file is replaced by a sound one, the same store works again.
    std::filesystem::remove(root / "registry.db");
    // The next call after the bad file is removed makes a new registry with the same store object.
    EXPECT_EQ(store->CreateKey(kRegRootKey, "Software", key), kErrorSuccess);

    // A registry.db that cannot be opened as a file at all.
    auto other = RegistryStore::ForRoot(root / "other");
    // A directory in place of the database file cannot be opened as a file at all.
    std::filesystem::create_directories(root / "other/registry.db");
    EXPECT_NE(other->Check(), kErrorSuccess);
    EXPECT_NE(other->CreateKey(kRegRootKey, "Software", key), kErrorSuccess);
    // The other store reports its own failure once, bringing the count to two.
    EXPECT_EQ(messages.size(), 2u);
    platform::SetRegistryMessageHook(nullptr);
}

TEST_F(RegistryStoreTest, StoresOfTwoRootsAreSeparate) {
    std::string otherRoot = root / "server2";
    std::filesystem::create_directories(otherRoot);
    auto other = RegistryStore::ForRoot(otherRoot + "/");
    // A trailing slash gives the very same store object as the path without it.
    EXPECT_EQ(other, RegistryStore::ForRoot(otherRoot));
    EXPECT_NE(other, store);
    RegKey k = 0;
    ASSERT_EQ(other->CreateKey(kRegRootKey, "OnlyThere", k), kErrorSuccess);
    EXPECT_EQ(store->OpenKey(kRegRootKey, "OnlyThere", k), platform::kErrorFileNotFound);
    EXPECT_TRUE(std::filesystem::exists(otherRoot + "/registry.db"));
    // A root that does not exist is not created.
    auto missing = RegistryStore::ForRoot(root / "no-such-server");
    // A missing root is reported as a missing path, and the directory is not made on the way.
    EXPECT_EQ(missing->Check(), platform::kErrorPathNotFound);
    EXPECT_FALSE(std::filesystem::exists(root / "no-such-server"));
}

}  // namespace

namespace {

// A new registry holds the English counter-name table; once deleted it stays missing, also for a store
// that opens the file afresh (another process).
TEST_F(RegistryStoreTest, ANewRegistryHoldsTheCounterNameTableOnce) {
    const std::string path = std::string(platform::kPerflibKey) + "\\" + platform::kPerflibEnglishSubkey;
    RegKey key = 0;
    // The upper-case path finds the table by matching names without case.
    ASSERT_EQ(
        store->OpenKey(kRegRootKey, "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\PERFLIB\\009", key),
        kErrorSuccess);
    RegValue value;
    ASSERT_EQ(store->QueryValue(key, "Counter", value), kErrorSuccess);
    std::vector<std::string> strings;
    ASSERT_TRUE(value.GetMulti(strings));
    EXPECT_EQ(strings, platform::CounterNameStrings());
    std::string stored;
    ASSERT_EQ(store->StoredPath(key, stored), kErrorSuccess);
    EXPECT_EQ(stored, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009");

    ASSERT_EQ(store->DeleteKeyTree(kRegRootKey, path), kErrorSuccess);
    // A store built directly on the same root opens its own connection, and the deleted table is
    // not put back.
    RegistryStore again(root.path());
    EXPECT_EQ(again.OpenKey(kRegRootKey, path, key), platform::kErrorFileNotFound);
    // Only the language subkey was removed; its parent key stays.
    EXPECT_EQ(again.OpenKey(kRegRootKey, platform::kPerflibKey, key), kErrorSuccess);
}

}  // namespace
