/*
 * Tests the host root and the settings in its host.conf: directory and file permissions, defaults,
 * the derived computer name and Windows version, and the server table, whose names ignore case. It
 * also tests HostSettingsScope, under which one thread answers from one reading of the file. Other
 * threads see the file as it is, and the thread's own write or a nested scope makes it read the
 * file again.
 */
#include "platform/hostroot.h"

#include <sys/stat.h>

#include <string>
#include <thread>

#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;

TEST_F(HostTest, RootIsPrivateAndSettingsRoundTrip) {
    struct stat st {};
    ASSERT_EQ(stat(platform::HostRoot().c_str(), &st), 0);
    // Only the permission bits are compared: the root is for its owner alone, and host.conf below
    // it must be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A setting never written yields the default passed in.
    EXPECT_EQ(platform::HostSetting("service_pack", "none"), "none");
    ASSERT_TRUE(platform::SetHostSetting("service_pack", "Service Pack 2"));
    ASSERT_TRUE(platform::SetHostSetting("windows_version", "5.0"));
    ASSERT_TRUE(platform::SetHostSetting("service_pack", "Service Pack 3"));
    EXPECT_EQ(platform::ServicePackText(), "Service Pack 3");
    EXPECT_EQ(platform::WindowsMajorVersion(), 5);
    EXPECT_EQ(platform::WindowsMinorVersion(), 0);
    ASSERT_EQ(stat(platform::HostPath("host.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostTest, ComputerNameIsUpperCaseAndAtMostFifteenCharacters) {
    platform::SetHostSetting("computer_name", "fileserver-with-a-long-name");
    // Upper-cased and cut to its first 15 characters.
    EXPECT_EQ(platform::ComputerName(), "FILESERVER-WITH");
    // An empty setting falls back to a name from the host, held to the same 15-character limit.
    platform::SetHostSetting("computer_name", "");
    std::string fromHost = platform::ComputerName();
    EXPECT_FALSE(fromHost.empty());
    EXPECT_LE(fromHost.size(), 15u);
}

TEST_F(HostTest, DefaultVersionIsWindowsServer2003) {
    EXPECT_EQ(platform::WindowsMajorVersion(), 5);
    EXPECT_EQ(platform::WindowsMinorVersion(), 2);
    EXPECT_EQ(platform::ServicePackText(), "");
}

}  // namespace

namespace {

TEST_F(HostTest, ServerTableMapsNamesWithoutRegardToCase) {
    std::string other;
    EXPECT_FALSE(platform::ServerRoot("FS2", other));
    ASSERT_TRUE(platform::SetServerRoot("fs2", root / "fs2"));
    // Leading backslashes are dropped and case is ignored.
    ASSERT_TRUE(platform::ServerRoot("\\\\Fs2", other));
    EXPECT_EQ(other, root / "fs2");
    // The same name in another case replaces the one entry, which ServerNames lists upper-cased.
    ASSERT_TRUE(platform::SetServerRoot("FS2", root / "fs2b"));
    ASSERT_TRUE(platform::ServerRoot("fs2", other));
    EXPECT_EQ(other, root / "fs2b");
    EXPECT_EQ(platform::ServerNames(), std::vector<std::string>{"FS2"});
    platform::SetHostSetting("computer_name", "SELF");
    // The computer name maps to the root itself without a table entry.
    ASSERT_TRUE(platform::ServerRoot("self", other));
    EXPECT_EQ(other, root.path());
}

TEST_F(HostTest, TheVersionFollowsEveryChangeOfItsSetting) {
    struct Case {
        const char* text;
        int major, minor;
    } cases[] = {{"6.1", 6, 1}, {"6.1", 6, 1},  {"10", 10, 2},     {"x.1", 5, 2}, {" 6 .3", 6, 2},
                 {"6.1", 6, 1}, {"4.9x", 4, 9}, {"-1.-2", -1, -2}, {"", 5, 2}};
    // Rows are written one after another, so repeats show no stale reading; "x.1" gives the
    // default 5.2, "10" and " 6 .3" keep minor 2, "4.9x" ignores the trailing text.
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::SetHostSetting("windows_version", c.text));
        EXPECT_EQ(platform::WindowsMajorVersion(), c.major) << c.text;
        EXPECT_EQ(platform::WindowsMinorVersion(), c.minor) << c.text;
    }
}

TEST_F(HostTest, ASettingsScopeReadsTheSettingsOfAnotherRootWhenTheRootChanges) {
    const std::string first = platform::HostRoot();
    const std::string second = first + "/other";
    ASSERT_TRUE(platform::SetHostSetting("service_pack", "first"));
    const platform::HostSettingsScope scope;
    EXPECT_EQ(platform::ServicePackText(), "first");
    // The scope follows a change of root: the other root holds no service_pack, and switching back
    // finds "first" again.
    platform::SetHostRoot(second);
    EXPECT_EQ(platform::ServicePackText(), "");
    platform::SetHostRoot(first);
    EXPECT_EQ(platform::ServicePackText(), "first");
}

TEST_F(HostTest, ASettingsScopeReadsTheFileOnceAndTheNextScopeSeesEveryChange) {
    const std::string host = kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost");
    // Runs the kvPXHost tool against this root, so the settings change from another process.
    const std::string set = "KVPX_HOST_ROOT='" + platform::HostRoot() + "' " + host + " setting ";
    ASSERT_TRUE(platform::SetHostSetting("windows_version", "5.0"));
    {
        const platform::HostSettingsScope scope;
        EXPECT_EQ(platform::WindowsMinorVersion(), 0);
        // Another process changes the file during the scope: the scope's reading still answers ...
        ASSERT_EQ(kvpxtest::RunShell(set + "windows_version 5.2 >/dev/null"), 0);
        ASSERT_EQ(kvpxtest::RunShell(set + "service_pack 'Service Pack 1' >/dev/null"), 0);
        // Still 0 and empty: the scope answers from its earlier reading.
        EXPECT_EQ(platform::WindowsMinorVersion(), 0);
        EXPECT_EQ(platform::ServicePackText(), "");
        // ... another thread reads the file as it is ...
        std::string seen;
        std::thread([&] { seen = platform::ServicePackText(); }).join();
        EXPECT_EQ(seen, "Service Pack 1");
        // ... and the thread's own write is read back, with the file as it is then.
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS9"));
        EXPECT_EQ(platform::ComputerName(), "FS9");
        EXPECT_EQ(platform::WindowsMinorVersion(), 2);
        {
            // A nested scope reads the file anew; afterwards the outer scope keeps that reading
            // despite the next outside change.
            const platform::HostSettingsScope inner;
            EXPECT_EQ(platform::ServicePackText(), "Service Pack 1");
        }
        ASSERT_EQ(kvpxtest::RunShell(set + "service_pack 'Service Pack 2' >/dev/null"), 0);
        EXPECT_EQ(platform::ServicePackText(), "Service Pack 1");
    }
    // Out of the scope, and in the next one, every read takes the file as it is.
    EXPECT_EQ(platform::ServicePackText(), "Service Pack 2");
    ASSERT_EQ(kvpxtest::RunShell(set + "service_pack 'Service Pack 3' >/dev/null"), 0);
    // A new scope starts from the file as it then stands.
    const platform::HostSettingsScope next;
    EXPECT_EQ(platform::ServicePackText(), "Service Pack 3");
}

}  // namespace
