// Reads answered from the store's cache still see every change: this store's own, another connection's
// in the same process, and another process's.
#include <string>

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

}  // namespace
