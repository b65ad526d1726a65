/*
 * Tests the registry wrapper against the sandbox root, often checking through the separately built
 * kvPXHost tool, which runs as another process and reads and writes the same store. Calls that
 * take a key path open the key for that one call, while kvPXREG_OpenKey returns a handle for the
 * ReadKey, WriteKey, Enum and DeleteValue calls until kvPXREG_CloseKey; the Raw calls take a root
 * handle, where null means the local machine. Most calls return 0 on success, but
 * kvPXREG_CreateKey returns 1 on success and kvPXREG_DeleteValue returns nonzero when it removes a
 * value. Key and value names match regardless of case, and a successful kvPXREG_ConnectServer
 * sends later path-based calls to that server's store for the rest of the process.
 */
#include "interfaces/kvPXREG/kvPXREG.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostroot.h"
#include "platform/registry.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

// The key path that SetUp creates and most tests read and write.
const char* const kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

std::string Host() {
    return BuiltProgram("tools/kvpxhost/kvPXHost");
}

// Runs kvPXHost on the current host root with the given arguments (already quoted for the shell) and
// returns its exit code; out gets what it printed.
int HostCmd(const std::string& args, std::string* out = nullptr) {
    // Standard output and error both go to one file under the host root, so error text is captured
    // too; each call overwrites that file.
    std::string file = platform::HostPath("host-out.txt");
    int rc = RunShell(Host() + " " + args + " > " + file + " 2>&1");
    if (out) *out = ReadFile(file);
    return rc;
}

class KvpxRegTest : public HostTest {
  protected:
    // Every test in this fixture starts with kCV present; 1 is kvPXREG_CreateKey's success value.
    void SetUp() override { ASSERT_EQ(kvPXREG_CreateKey(kCV), 1); }
};

TEST_F(KvpxRegTest, MissingValuesLeaveOutputsOrGiveTheDefaultAndStillFail) {
    DWORD two = 2;
    BOOL yes = 1;
    // Each case is run against an existing key and a missing key, which must behave the same for
    // an absent value.
    for (const char* key : {kCV, "Software\\NoSuchKey"}) {
        SCOPED_TRACE(key);
        DWORD d = 1;
        // A failed read with no default leaves the output untouched, so d stays 1.
        EXPECT_NE(kvPXREG_ReadDword(key, "Missing", &d, nullptr), 0);
        EXPECT_EQ(d, 1u);
        // With a default, the default is copied out (d becomes 2) even though the call still
        // reports failure.
        EXPECT_NE(kvPXREG_ReadDword(key, "WebSessionIPShutdownTimeout", &d, &two), 0);
        EXPECT_EQ(d, 2u);
        BOOL b = 7;
        EXPECT_NE(kvPXREG_ReadBool(key, "Missing", &b, nullptr), 0);
        EXPECT_EQ(b, 7);
        EXPECT_NE(kvPXREG_ReadBool(key, "Missing", &b, &yes), 0);
        EXPECT_EQ(b, 1);
        char buf[16] = "preset";
        EXPECT_NE(kvPXREG_ReadString(key, "Missing", buf, sizeof buf, nullptr), 0);
        EXPECT_STREQ(buf, "preset");
        EXPECT_NE(kvPXREG_ReadString(key, "ScanTime", buf, sizeof buf, "00:00"), 0);
        EXPECT_STREQ(buf, "00:00");
        // An empty default clears the buffer, so a caller cannot tell a missing value from a
        // stored empty string by content alone.
        EXPECT_NE(kvPXREG_ReadString(key, "Missing", buf, sizeof buf, ""), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST_F(KvpxRegTest, BoolAndDwordShareOneStoredForm) {
    // A bool is stored in the same form as a dword, so either reader accepts a value written by
    // the other.
    ASSERT_EQ(kvPXREG_WriteBool(kCV, "Enabled", 1), 0);
    DWORD d = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "ENABLED", &d, nullptr), 0);
    EXPECT_EQ(d, 1u);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "RunBefore", 0), 0);
    BOOL b = 1;
    EXPECT_EQ(kvPXREG_ReadBool(kCV, "RunBefore", &b, nullptr), 0);
    EXPECT_EQ(b, 0);
    // A true other than 1 is stored as 1.
    ASSERT_EQ(kvPXREG_WriteBool(kCV, "Other", 5), 0);
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "Other", &d, nullptr), 0);
    EXPECT_EQ(d, 1u);
    std::string dumped;
    // The host tool prints the stored form, which is the number 1.
    ASSERT_EQ(HostCmd(std::string("reg get '") + kCV + "' Enabled", &dumped), 0);
    EXPECT_EQ(dumped, "1\n");
}

TEST_F(KvpxRegTest, PortStoredAsTextOrAsDwordReadsOnlyAsItsOwnType) {
    ASSERT_EQ(kvPXREG_WriteString(kCV, "HTTPListenPortNo", "8080"), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "SMTPPort", 25), 0);
    DWORD port = 99;
    char text[16] = "none";
    // No conversion is made between text and numbers: "8080" stored as a string fails the dword
    // read and leaves port at 99.
    EXPECT_NE(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    EXPECT_EQ(port, 99u);
    EXPECT_EQ(kvPXREG_ReadString(kCV, "HTTPListenPortNo", text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "8080");
    strcpy(text, "none");
    EXPECT_NE(kvPXREG_ReadString(kCV, "SMTPPort", text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "none");
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "SMTPPort", &port, nullptr), 0);
    EXPECT_EQ(port, 25u);

    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_READ, &key), 0);
    port = 99;
    // The handle-based readers keep the same type rule and match names regardless of case.
    EXPECT_NE(kvPXREG_ReadKeyDword(key, "httplistenportno", &port), 0);
    EXPECT_EQ(port, 99u);
    EXPECT_EQ(kvPXREG_ReadKeyString(key, "httplistenportno", text, sizeof text), 0);
    EXPECT_STREQ(text, "8080");
    strcpy(text, "none");
    EXPECT_NE(kvPXREG_ReadKeyString(key, "SmtpPort", text, sizeof text), 0);
    EXPECT_STREQ(text, "none");
    EXPECT_EQ(kvPXREG_ReadKeyDword(key, "SmtpPort", &port), 0);
    EXPECT_EQ(port, 25u);
    kvPXREG_CloseKey(key);
}

TEST_F(KvpxRegTest, StringLongerThanTheBufferFailsAndLeavesItUnchanged) {
    // The stored text is 20 characters, so it needs 21 bytes with its NUL.
    ASSERT_EQ(kvPXREG_WriteString(kCV, "Twenty", "abcdefghijklmnopqrst"), 0);
    char buf[21];
    struct Case {
        DWORD size;
        const char* defaultText;
        bool ok;
        const char* expected;
    } cases[] = {
        {21, nullptr, true, "abcdefghijklmnopqrst"},
        {20, nullptr, false, "preset"},
        {20, "", false, ""},
        {20, "0123456789012345678901234", false, "0123456789012345678"},  // default cut to fit
    };
    for (auto& c : cases) {
        strcpy(buf, "preset");
        int rc = kvPXREG_ReadString(kCV, "Twenty", buf, c.size, c.defaultText);
        EXPECT_EQ(rc == 0, c.ok) << c.size;
        EXPECT_STREQ(buf, c.expected) << c.size;
    }
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_READ, &key), 0);
    strcpy(buf, "preset");
    // The handle-based reader has no default, so a buffer that is too small is simply left as it
    // was.
    EXPECT_NE(kvPXREG_ReadKeyString(key, "Twenty", buf, 20), 0);
    EXPECT_STREQ(buf, "preset");
    EXPECT_EQ(kvPXREG_ReadKeyString(key, "Twenty", buf, 21), 0);
    EXPECT_STREQ(buf, "abcdefghijklmnopqrst");
    kvPXREG_CloseKey(key);
}

TEST_F(KvpxRegTest, WritesGoOnlyIntoExistingKeysAndKeysAreCreatedAndDeletedAsTrees) {
    std::string disk = std::string(kCV) + "\\Disk Space\\Disk1";
    // Writes do not create a missing key; both fail while Disk1 does not exist.
    EXPECT_NE(kvPXREG_WriteDword(disk.c_str(), "Enabled", 1), 0);
    EXPECT_NE(kvPXREG_WriteString(disk.c_str(), "Drive", "C"), 0);
    HKEY key = nullptr;
    EXPECT_NE(kvPXREG_OpenKey(disk.c_str(), KEY_ALL_ACCESS, &key), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_NE(kvPXREG_CloseKey(key), 0);  // the handle of a failed open is accepted

    // kvPXREG_CreateKey also creates the intermediate Disk Space key, and calling it again on an
    // existing key still returns 1.
    EXPECT_EQ(kvPXREG_CreateKey(disk.c_str()), 1);
    EXPECT_EQ(kvPXREG_CreateKey(disk.c_str()), 1);
    // A 256-character key name is refused with 0.
    EXPECT_EQ(kvPXREG_CreateKey((std::string(kCV) + "\\" + std::string(256, 'x')).c_str()), 0);
    EXPECT_EQ(kvPXREG_WriteString(disk.c_str(), "Drive", "C"), 0);
    std::string disk2 = std::string(kCV) + "\\Disk Space\\Disk2";
    ASSERT_EQ(kvPXREG_CreateKey(disk2.c_str()), 1);

    // The subtree name matches regardless of case and both Disk1 and Disk2 go with it, while kCV
    // itself stays.
    EXPECT_EQ(kvPXREG_DeleteKeyTree(kCV, "disk space", 0), 0);
    char buf[8] = "none";
    EXPECT_NE(kvPXREG_ReadString(disk.c_str(), "Drive", buf, sizeof buf, nullptr), 0);
    EXPECT_NE(kvPXREG_OpenKey(disk2.c_str(), KEY_READ, &key), 0);
    // A second delete fails because the subtree is already gone.
    EXPECT_NE(kvPXREG_DeleteKeyTree(kCV, "Disk Space", 0), 0);
    EXPECT_EQ(kvPXREG_OpenKey(kCV, KEY_READ, &key), 0);
    kvPXREG_CloseKey(key);
}

TEST_F(KvpxRegTest, OpenKeyReadsWritesAndDeletesNumberedValues) {
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_ALL_ACCESS, &key), 0);
    ASSERT_NE(key, nullptr);
    for (int i = 1; i <= 3; ++i) {
        std::string name = "Server" + std::to_string(i);
        ASSERT_EQ(kvPXREG_WriteKeyString(key, name.c_str(), ("FS" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_EQ(kvPXREG_WriteKeyBool(key, "Flag", 1), 0);
    ASSERT_EQ(kvPXREG_WriteKeyDword(key, "Count", 42), 0);
    BOOL flag = 0;
    DWORD count = 0;
    EXPECT_EQ(kvPXREG_ReadKeyBool(key, "flag", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(kvPXREG_ReadKeyDword(key, "COUNT", &count), 0);
    EXPECT_EQ(count, 42u);
    BOOL untouched = 9;
    EXPECT_NE(kvPXREG_ReadKeyBool(key, "Missing", &untouched), 0);
    EXPECT_EQ(untouched, 9);

    // The utility's loop: delete from 1 upwards until the first value that is not there.
    int deleted = 0;
    // Lowercase names still match Server1 to Server3; the loop stops at server4, the first value
    // not there.
    for (int i = 1; kvPXREG_DeleteValue(key, ("server" + std::to_string(i)).c_str()) != 0; ++i) ++deleted;
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(kvPXREG_DeleteValue(key, "Server1"), 0);

    // Over-long value names are refused.
    std::string longName(16384, 'n');
    // A value name of 16384 characters is refused while one of 16383 is accepted.
    EXPECT_NE(kvPXREG_WriteKeyDword(key, longName.c_str(), 1), 0);
    EXPECT_EQ(kvPXREG_WriteKeyDword(key, longName.substr(1).c_str(), 1), 0);

    EXPECT_EQ(kvPXREG_CloseKey(key), 0);
    EXPECT_NE(kvPXREG_CloseKey(key), 0);  // a closed handle is refused, not followed
    // A closed handle gives failure on later reads rather than reaching the store.
    EXPECT_NE(kvPXREG_ReadKeyDword(key, "Count", &count), 0);
}

TEST_F(KvpxRegTest, EnumerationGivesSubkeysByNameAndValuesInWrittenOrder) {
    const char* dsn = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
    ASSERT_EQ(kvPXREG_CreateKey(dsn), 1);
    ASSERT_EQ(kvPXREG_WriteString(dsn, "Zeta", "SQLite3 ODBC Driver"), 0);
    ASSERT_EQ(kvPXREG_WriteString(dsn, "alerts", "SQLite3 ODBC Driver"), 0);
    ASSERT_EQ(kvPXREG_WriteDword(dsn, "A-very-long-data-source-name-over-32", 1), 0);
    for (const char* sub : {"Printers\\hp", "Printers\\Canon", "Printers\\brother"}) {
        ASSERT_EQ(kvPXREG_CreateKey((std::string("SYSTEM\\") + sub).c_str()), 1);
    }

    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(dsn, KEY_READ, &key), 0);
    // name holds 32 characters plus the NUL, so the 36-character third value name does not fit.
    char name[33];
    unsigned char data[150];
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(kvPXREG_EnumValue(key, 0, name, sizeof name, &type, data, &size), 0);
    // Values come back in the order they were written, so "Zeta" is index 0 before "alerts".
    EXPECT_STREQ(name, "Zeta");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 20u);  // with its NUL
    EXPECT_STREQ(reinterpret_cast<char*>(data), "SQLite3 ODBC Driver");
    size = sizeof data;
    ASSERT_EQ(kvPXREG_EnumValue(key, 1, name, sizeof name, nullptr, data, &size), 0);
    EXPECT_STREQ(name, "alerts");
    strcpy(name, "kept");
    // The third value's name needs 37 bytes against 33, giving 234 and leaving name unchanged.
    EXPECT_EQ(kvPXREG_EnumValue(key, 2, name, sizeof name, &type, nullptr, nullptr), 234);
    EXPECT_STREQ(name, "kept");
    size = 3;
    // A 3-byte data buffer is too small for the 20-byte string, which also gives 234.
    EXPECT_EQ(kvPXREG_EnumValue(key, 1, name, sizeof name, &type, data, &size), 234);
    // An index past the last value gives 259, which ends the enumeration loops below.
    EXPECT_EQ(kvPXREG_EnumValue(key, 3, name, sizeof name, &type, nullptr, nullptr), 259);
    kvPXREG_CloseKey(key);

    ASSERT_EQ(kvPXREG_OpenKey("system\\printers", KEY_READ, &key), 0);
    std::vector<std::string> names;
    char sub[260];
    for (DWORD i = 0; kvPXREG_EnumKey(key, i, sub, sizeof sub) == 0; ++i) names.push_back(sub);
    // Subkeys are sorted by name regardless of case, unlike values.
    EXPECT_EQ(names, (std::vector<std::string>{"brother", "Canon", "hp"}));
    EXPECT_EQ(kvPXREG_EnumKey(key, 0, sub, 7), 234);  // "brother" needs 8
    kvPXREG_CloseKey(key);
}

TEST_F(KvpxRegTest, RawAccessTellsAMissingKeyFromAValueThatCannotBeRead) {
    HKEY key = nullptr;
    // A missing key fails and sets the handle to null; null as the root means the local machine.
    EXPECT_NE(kvPXREG_RawOpenKey(nullptr, "Software\\Missing", 0, &key), 0);
    EXPECT_EQ(key, nullptr);
    // The key is opened with 1 before the writes below and with 0 for the reads.
    ASSERT_EQ(kvPXREG_RawOpenKey(nullptr, kCV, 1, &key), 0);
    unsigned char words[16];
    // Bytes 0, 17, 34 and so on up to 255 make any shift or truncation visible in the comparison.
    for (int i = 0; i < 16; ++i) words[i] = static_cast<unsigned char>(i * 17);
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Data2", words, sizeof words), 0);
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Empty", nullptr, 0), 0);
    std::vector<unsigned char> big(516, 1);
    // The 516-byte value is stored without complaint; only reading it back into a
    // kvPXREG_RAW_VALUE_MAX buffer fails, while 512 bytes fit.
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Big", big.data(), static_cast<DWORD>(big.size())), 0);
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Max", big.data(), 512), 0);
    kvPXREG_CloseKey(key);

    ASSERT_EQ(kvPXREG_RawOpenKey(nullptr, kCV, 0, &key), 0);
    unsigned char buffer[kvPXREG_RAW_VALUE_MAX] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(kvPXREG_RawQueryValue(key, "data2", buffer, &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::memcmp(buffer, words, 16), 0);
    size = sizeof buffer;
    ASSERT_EQ(kvPXREG_RawQueryValue(key, "Empty", buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    size = sizeof buffer;
    EXPECT_EQ(kvPXREG_RawQueryValue(key, "Max", buffer, &size), 0);
    EXPECT_EQ(size, 512u);

    std::memset(buffer, 0, sizeof buffer);
    size = sizeof buffer;
    // A missing value gives 2 and a value too large for the buffer gives 234, so callers can tell
    // the two apart.
    EXPECT_EQ(kvPXREG_RawQueryValue(key, "Missing", buffer, &size), 2);
    EXPECT_EQ(kvPXREG_RawQueryValue(key, "Big", buffer, &size), 234);
    // The failed queries leave both size and buffer untouched.
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(buffer[0], 0);
    kvPXREG_CloseKey(key);
}

TEST_F(KvpxRegTest, ConnectingToAMappedServerAddressesItsStoreOnly) {
    std::string serverRoot = root / "servers/FS2";
    std::filesystem::create_directories(serverRoot);
    ASSERT_TRUE(platform::SetServerRoot("FS2", serverRoot));
    // GONE is mapped to a directory that is never created.
    ASSERT_TRUE(platform::SetServerRoot("GONE", root / "servers/gone"));
    // Seed the server's registry as its own host would.
    ASSERT_EQ(RunShell("KVPX_HOST_ROOT='" + serverRoot + "' " + Host() + " reg set '" + kCV +
                       "' HTTPListenPortNo dword 8081"),
              0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 80), 0);

    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
    // An unknown name and a mapped name whose directory is missing both fail and leave the local
    // store in use, as the read of 80 confirms.
    EXPECT_NE(kvPXREG_ConnectServer("NOSUCHSERVER"), 0);
    EXPECT_NE(kvPXREG_ConnectServer("\\\\gone"), 0);  // mapped, but its root is not there
    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
    DWORD port = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    EXPECT_EQ(port, 80u);

    // Leading backslashes and a different case still find FS2.
    ASSERT_EQ(kvPXREG_ConnectServer("\\\\fs2"), 0);
    HKEY serverRootKey = kvPXREG_GetServerRoot();
    ASSERT_NE(serverRootKey, nullptr);
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    EXPECT_EQ(port, 8081u);
    // Both the path-based write and the one through an opened key land in the server's store, not
    // the local one.
    ASSERT_EQ(kvPXREG_WriteString(kCV, "DataDirectory", "D:\\remote"), 0);
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(kvPXREG_WriteKeyDword(key, "ViaKey", 5), 0);
    kvPXREG_CloseKey(key);

    std::string out;
    ASSERT_EQ(RunShell("KVPX_HOST_ROOT='" + serverRoot + "' " + Host() + " reg get '" + kCV +
                       "' DataDirectory > '" + (root / "o.txt") + "'"),
              0);
    EXPECT_EQ(ReadFile(root / "o.txt"), "D:\\remote\n");
    // The local host has neither value, so the tool's lookups fail.
    EXPECT_NE(HostCmd(std::string("reg get '") + kCV + "' DataDirectory"), 0);  // not on the local host
    EXPECT_NE(HostCmd(std::string("reg get '") + kCV + "' ViaKey"), 0);

    // Raw access on the server root works there; NULL still means the local machine.
    ASSERT_EQ(kvPXREG_RawOpenKey(serverRootKey, kCV, 1, &key), 0);
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Data2", "\x01\x00\x00\x00", 4), 0);
    kvPXREG_CloseKey(key);
    ASSERT_EQ(kvPXREG_RawOpenKey(nullptr, kCV, 0, &key), 0);
    unsigned char buffer[kvPXREG_RAW_VALUE_MAX];
    DWORD size = sizeof buffer;
    // Data2 was written only through the server root, so the local read reports it missing with 2.
    EXPECT_EQ(kvPXREG_RawQueryValue(key, "Data2", buffer, &size), 2);
    kvPXREG_CloseKey(key);

    // One connection per process; the root handle survives a close.
    EXPECT_EQ(kvPXREG_CloseKey(serverRootKey), 0);
    // The root handle stays the same after kvPXREG_CloseKey.
    EXPECT_EQ(kvPXREG_GetServerRoot(), serverRootKey);
    // Connecting again to the same server succeeds, but a different name, even the local
    // computer's, is refused while FS2 stays connected.
    EXPECT_EQ(kvPXREG_ConnectServer("FS2"), 0);
    EXPECT_NE(kvPXREG_ConnectServer(platform::ComputerName().c_str()), 0);
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    EXPECT_EQ(port, 8081u);
}

TEST_F(KvpxRegTest, ValuesWrittenByAnotherProcessAreSeenAtOnce) {
    DWORD port = 0;
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 80), 0);
    ASSERT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    // The value changed by another process is read back at once, so nothing is served from a stale
    // copy.
    ASSERT_EQ(HostCmd(std::string("reg set '") + kCV + "' httplistenportno dword 8080"), 0);
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &port, nullptr), 0);
    EXPECT_EQ(port, 8080u);
    ASSERT_EQ(HostCmd(std::string("reg set '") + kCV + "\\Contacts\\Contact1' Name string 'Ann Other'"), 0);
    char name[32] = "";
    // The key and value created by the tool are found under different cases.
    EXPECT_EQ(kvPXREG_ReadString((std::string(kCV) + "\\contacts\\contact1").c_str(), "name", name,
                                 sizeof name, nullptr),
              0);
    EXPECT_STREQ(name, "Ann Other");

    ASSERT_EQ(kvPXREG_WriteString(kCV, "DataDirectory", "C:\\KVPX"), 0);
    std::string out;
    ASSERT_EQ(HostCmd(std::string("reg get '") + kCV + "' DATADIRECTORY", &out), 0);
    EXPECT_EQ(out, "C:\\KVPX\n");
}

TEST_F(KvpxRegTest, EightThreadsAndAnotherProcessWritingTheSameKeysLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 150;
    const std::string shared = std::string(kCV) + "\\Shared";
    // Another process writes into the same key meanwhile.
    std::string script =
        "for i in $(seq 1 20); do " + Host() + " reg set '" + shared + "' Proc$i dword $i || exit 1; done";
    std::thread process([&] { EXPECT_EQ(RunShell(script), 0); });
    std::vector<std::thread> threads;
    // Each thread counts only in its own element, so the counters need no locking.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                std::string sub = shared + "\\Entry" + std::to_string(i % 10);
                // The ten Entry subkeys are created many times over from several threads, and
                // every call must still return 1.
                if (kvPXREG_CreateKey(sub.c_str()) != 1) ++failures[t];
                std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                DWORD value = static_cast<DWORD>(t * 1000 + i), back = 0;
                if (kvPXREG_WriteDword(shared.c_str(), name.c_str(), value) != 0) ++failures[t];
                if (kvPXREG_ReadDword(shared.c_str(), name.c_str(), &back, nullptr) != 0 || back != value)
                    ++failures[t];
                if (kvPXREG_WriteDword(sub.c_str(), "Last", value) != 0) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    process.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(shared.c_str(), KEY_READ, &key), 0);
    int values = 0;
    char name[64];
    for (DWORD i = 0; kvPXREG_EnumValue(key, i, name, sizeof name, nullptr, nullptr, nullptr) == 0; ++i)
        ++values;
    // 8 threads times 150 names plus the 20 from the other process give 1220 values; the Entry0 to
    // Entry9 subkeys give 10.
    EXPECT_EQ(values, kThreads * kWrites + 20);
    int subkeys = 0;
    for (DWORD i = 0; kvPXREG_EnumKey(key, i, name, sizeof name) == 0; ++i) ++subkeys;
    EXPECT_EQ(subkeys, 10);
    kvPXREG_CloseKey(key);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            DWORD back = 0;
            std::string n = "T" + std::to_string(t) + "_" + std::to_string(i);
            ASSERT_EQ(kvPXREG_ReadDword(shared.c_str(), n.c_str(), &back, nullptr), 0) << n;
            ASSERT_EQ(back, static_cast<DWORD>(t * 1000 + i)) << n;
        }
    }
}

// Not KvpxRegTest: this process must meet the broken file without having used the registry before.
class KvpxRegCorruptTest : public HostTest {};

TEST_F(KvpxRegCorruptTest, CorruptRegistryFileGivesFailureCodesNotACrash) {
    // The tool creates a valid store first, so the file exists before it is overwritten.
    ASSERT_EQ(HostCmd(std::string("reg set '") + kCV + "' HTTPListenPortNo dword 80"), 0);
    std::vector<std::string> messages;
    // Registry error messages are collected so the test can check that at least one was reported.
    platform::SetRegistryMessageHook([&](const std::string& m) { messages.push_back(m); });
    std::string garbage;
    // 1000 bytes from a fixed formula, so every run writes the same content.
    for (int i = 0; i < 1000; ++i) garbage += static_cast<char>((i * 7919) % 251);
    ASSERT_TRUE(kvpxtest::WriteFile(root / "registry.db", garbage));
    // Removing the side files named after registry.db leaves only the overwritten file to be read.
    std::filesystem::remove(root / "registry.db-wal");
    std::filesystem::remove(root / "registry.db-shm");

    // A fresh process meets the broken file first.
    std::string out;
    // The tool exits with 1 and names registry.db in its output; setting and dumping fail the same
    // way.
    EXPECT_EQ(HostCmd(std::string("reg get '") + kCV + "' HTTPListenPortNo", &out), 1);
    EXPECT_NE(out.find("registry.db"), std::string::npos) << out;
    EXPECT_EQ(HostCmd(std::string("reg set '") + kCV + "' X dword 1"), 1);
    EXPECT_EQ(HostCmd("reg dump"), 1);

    DWORD d = 1;
    // The failed read leaves d at 1 instead of crashing or writing a value.
    EXPECT_NE(kvPXREG_ReadDword(kCV, "HTTPListenPortNo", &d, nullptr), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_NE(kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 80), 0);
    // kvPXREG_CreateKey reports failure as 0, unlike the other calls.
    EXPECT_EQ(kvPXREG_CreateKey("Software\\New"), 0);
    HKEY key = nullptr;
    EXPECT_NE(kvPXREG_OpenKey(kCV, KEY_READ, &key), 0);
    EXPECT_NE(kvPXREG_RawOpenKey(nullptr, kCV, 0, &key), 0);
    EXPECT_FALSE(messages.empty());
    // Clearing the hook stops it from capturing the test's local messages vector after it goes out
    // of scope.
    platform::SetRegistryMessageHook(nullptr);
}

}  // namespace
