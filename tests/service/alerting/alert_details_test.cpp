/*
 * Tests the mapping from a Windows version to a display name and the filling of AlertDetails from
 * an INI-style alert file. AlertDetailsFill runs each test in a host test root with a fake clock,
 * so the current time and the host's version and service-pack settings are fixed. Keys missing
 * from the file, and a file that does not exist, give "N/A", and a value too long for a detail
 * field is cut.
 */
#include "service/alerting/alert_details.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

TEST(AlertOsName, ByWindowsVersion) {
    struct Case {
        // The minor number matters only for 3.x and 5.x: every 4.x is NT 4.0, 5.2 and above is "XP
        // or 2003 Server", only 3.51 is named among 3.x, and 6 and later give "N/A".
        int major, minor;
        const char* name;
    } cases[] = {
        {4, 0, "Windows NT v4.0"},
        {4, 10, "Windows NT v4.0"},
        {5, 0, "Windows 2000"},
        {5, 1, "Windows XP"},
        {5, 2, "Windows XP or 2003 Server"},
        {5, 9, "Windows XP or 2003 Server"},
        {3, 51, "Windows NT v3.51"},
        {3, 50, "N/A"},
        {6, 0, "N/A"},
        {10, 0, "N/A"},
    };
    for (const Case& c : cases) EXPECT_EQ(AlertOsName(c.major, c.minor), c.name) << c.major << "." << c.minor;
}

class AlertDetailsFill : public kvpxtest::HostTest {
  protected:
    // A member, so the fixed time holds for the whole test and timeNow is predictable.
    platform::ScopedFakeClock clock;
};

TEST_F(AlertDetailsFill, FromAnAlertFileWithDefaultsForMissingKeys) {
    // timeNow is formatted day first from this fixed local time, while timeLogged is copied from
    // the file as written.
    clock->SetLocal(2007, 2, 14, 10, 20, 30);
    ASSERT_TRUE(platform::SetHostSetting("windows_version", "5.2"));
    // An empty service-pack setting shows as "[None]".
    ASSERT_TRUE(platform::SetHostSetting("service_pack", ""));
    std::string file = root / "ULV7.err";
    ASSERT_TRUE(kvpxtest::WriteFile(file,
                                    "[Default]\r\n"
                                    "Message=Free space on C: is low\r\n"
                                    "MessageSize=23\r\n"
                                    "ErrorType=1\r\n"
                                    "AlertLevel=4\r\n"
                                    "Time=03/02/2007 09:05:07\r\n"
                                    "AppName=Disk Monitor\r\n"
                                    "ErrorTitle=" +
                                        std::string(300, 't') +
                                        "\r\n"
                                        "AdditionalInfo1=C:\r\n"));
    AlertDetails d;
    // The function returns 1 here and also for a file that does not exist.
    EXPECT_EQ(FillAlertDetailsFromFile(file, d), 1);
    EXPECT_EQ(d.message, "Free space on C: is low");
    EXPECT_EQ(d.timeLogged, "03/02/2007 09:05:07");
    EXPECT_EQ(d.timeNow, "14/02/2007 10:20:30");
    EXPECT_EQ(d.source, "Disk Monitor");
    // The 300-character title keeps only kAlertDetailTextSize - 1 characters.
    EXPECT_EQ(d.title, std::string(kAlertDetailTextSize - 1, 't'));
    EXPECT_EQ(d.info1, "C:");
    EXPECT_EQ(d.info2, "N/A");
    EXPECT_EQ(d.info3, "N/A");
    EXPECT_EQ(d.levelNumber, 3);
    EXPECT_EQ(d.osName, "Windows XP or 2003 Server");
    EXPECT_EQ(d.servicePack, "[None]");
}

TEST_F(AlertDetailsFill, LevelNumberAndServicePack) {
    ASSERT_TRUE(platform::SetHostSetting("windows_version", "5.1"));
    ASSERT_TRUE(platform::SetHostSetting("service_pack", "Service Pack 2"));
    // AlertLevel with a single bit set maps to that bit's position plus one: 1 gives 1, 4 gives 3,
    // 524288 (bit 19) gives 20. A value with two bits set, such as 6, and 0 or a missing key give
    // 0.
    struct Case {
        const char* line;
        int level;
    } cases[] = {{"AlertLevel=1\r\n", 1},
                 {"AlertLevel=524288\r\n", 20},
                 {"AlertLevel=6\r\n", 0},
                 {"AlertLevel=0\r\n", 0},
                 {"", 0}};
    for (const Case& c : cases) {
        std::string file = root / "ULV1.err";
        // The file holds only the section header and at most this one line, so every other field
        // falls back to "N/A".
        ASSERT_TRUE(kvpxtest::WriteFile(file, std::string("[Default]\r\n") + c.line));
        AlertDetails d;
        FillAlertDetailsFromFile(file, d);
        EXPECT_EQ(d.levelNumber, c.level) << c.line;
        EXPECT_EQ(d.osName, "Windows XP");
        EXPECT_EQ(d.servicePack, "Service Pack 2");
        EXPECT_EQ(d.message, "N/A");
        EXPECT_EQ(d.title, "N/A");
        EXPECT_EQ(d.timeLogged, "N/A");
    }
}

TEST_F(AlertDetailsFill, MissingFileGivesNotAvailable) {
    AlertDetails d;
    // A missing file still returns 1 and leaves every text field "N/A" and the level 0.
    EXPECT_EQ(FillAlertDetailsFromFile(root / "ULV99.err", d), 1);
    EXPECT_EQ(d.message, "N/A");
    EXPECT_EQ(d.source, "N/A");
    EXPECT_EQ(d.info3, "N/A");
    EXPECT_EQ(d.levelNumber, 0);
}

}  // namespace
