#include "platform/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

class IniTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        dir = root / "home";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(platform::MapDrive("T:", dir));
    }
    std::string dir;
    const std::string ini = "T:\\kvPXWebServer.ini";
    std::string Disk() { return ReadFile(dir + "/kvPXWebServer.ini"); }
};

TEST_F(IniTest, WritesKeepPlacesAppendAtSectionEndAndDelete) {
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini",
                          "; installed monitors\n"
                          "[Installed]\n"
                          "PyxonFileAndPrint = 1\n"
                          "Other=1\n"
                          "\n"
                          "[PyxonFileAndPrint]\n"
                          "Port = 8080\n"
                          "Icon=a.gif\n"));
    // Replaced key keeps its place (and its stored name); names match without regard to case.
    ASSERT_EQ(platform::IniWriteString("pyxonfileandprint", "PORT", "9090", ini), 1);
    // A new key goes to the end of its own section, before the blank line that ends it.
    ASSERT_EQ(platform::IniWriteString("INSTALLED", "Third", "1", ini), 1);
    // A new section goes to the end of the file.
    ASSERT_EQ(platform::IniWriteString("New", "k", "v", ini), 1);
    EXPECT_EQ(Disk(),
              "; installed monitors\r\n"
              "[Installed]\r\n"
              "PyxonFileAndPrint = 1\r\n"
              "Other=1\r\n"
              "Third=1\r\n"
              "\r\n"
              "[PyxonFileAndPrint]\r\n"
              "Port=9090\r\n"
              "Icon=a.gif\r\n"
              "[New]\r\n"
              "k=v\r\n");
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "port", 0, ini), 9090);

    // NULL value deletes the key; NULL key deletes the whole section.
    ASSERT_EQ(platform::IniWriteString("installed", "other", nullptr, ini), 1);
    ASSERT_EQ(platform::IniWriteString("PYXONFILEANDPRINT", nullptr, nullptr, ini), 1);
    EXPECT_EQ(Disk(),
              "; installed monitors\r\n"
              "[Installed]\r\n"
              "PyxonFileAndPrint = 1\r\n"
              "Third=1\r\n"
              "\r\n"
              "[New]\r\n"
              "k=v\r\n");
    EXPECT_EQ(platform::IniGetString("PyxonFileAndPrint", "Port", "gone", ini), "gone");
    std::vector<std::string> sections;
    ASSERT_TRUE(platform::IniSections(ini, sections));
    EXPECT_EQ(sections, (std::vector<std::string>{"Installed", "New"}));

    // Deleting what is not there succeeds and changes nothing.
    std::string before = Disk();
    EXPECT_EQ(platform::IniWriteString("Nowhere", nullptr, nullptr, ini), 1);
    EXPECT_EQ(platform::IniWriteString("New", "nokey", nullptr, ini), 1);
    EXPECT_EQ(Disk(), before);
}

TEST_F(IniTest, CreatesTheFileAndReadsLfOnlyFiles) {
    ASSERT_EQ(platform::IniWriteString("Default", "ErrorType", "16", "T:\\ULV7.err"), 1);
    ASSERT_EQ(platform::IniWriteString("Default", "Title", "Disk Space Low", "T:\\ULV7.err"), 1);
    EXPECT_EQ(ReadFile(dir + "/ULV7.err"), "[Default]\r\nErrorType=16\r\nTitle=Disk Space Low\r\n");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/ULV7.err").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(WriteFile(dir + "/lf.ini",
                          "[ A ]\nkey1   =   spaced value  \n  Key2=x=y\n;c=1\nnoequals\n[b]\nk=\n"));
    EXPECT_EQ(platform::IniGetString("a", "KEY1", "", "T:\\lf.ini"), "spaced value");
    EXPECT_EQ(platform::IniGetString("A", "key2", "", "T:\\lf.ini"), "x=y");
    EXPECT_EQ(platform::IniGetString("A", ";c", "none", "T:\\lf.ini"),
              "1");                                                         // found by its name, never listed
    EXPECT_EQ(platform::IniGetString("B", "k", "dflt", "T:\\lf.ini"), "");  // present but empty
    EXPECT_EQ(platform::IniGetInt("B", "k", 7, "T:\\lf.ini"), 7);
    std::vector<std::string> keys;
    ASSERT_TRUE(platform::IniKeys("a", "T:\\lf.ini", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"key1", "Key2"}));
    // A write rewrites the file with CR LF throughout and keeps the other lines.
    ASSERT_EQ(platform::IniWriteString("b", "k", "1", "T:\\lf.ini"), 1);
    EXPECT_EQ(ReadFile(dir + "/lf.ini"),
              "[ A ]\r\nkey1   =   spaced value  \r\n  Key2=x=y\r\n;c=1\r\nnoequals\r\n[b]\r\nk=1\r\n");
    // A value cannot add lines to the file.
    ASSERT_EQ(platform::IniWriteString("b", "k", "one\r\n[evil]\r\nx=1", "T:\\lf.ini"), 1);
    EXPECT_EQ(platform::IniGetString("b", "k", "", "T:\\lf.ini"), "one[evil]x=1");
    std::vector<std::string> sections;
    ASSERT_TRUE(platform::IniSections("T:\\lf.ini", sections));
    EXPECT_EQ(sections, (std::vector<std::string>{"A", "b"}));
}

// A read drops one pair of matching enclosing quotes, as the platform's profile read does; the file keeps
// what was written.
// As the platform's profile functions: a key named with a leading ";" is written, read and rewritten by
// that name but left out of the key list; a key that stands twice is listed twice.
TEST_F(IniTest, CommentKeysAndDuplicateKeysAsThePlatformHasThem) {
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini", "[S]\nKey1=a\nkey1=second\nKey2=b\n"));
    ASSERT_EQ(platform::IniWriteString("S", ";Key4", "hidden", ini), 1);
    EXPECT_EQ(platform::IniGetString("S", ";Key4", "dflt", ini), "hidden");
    ASSERT_EQ(platform::IniWriteString("S", ";key4", "again", ini), 1);
    EXPECT_EQ(Disk(), "[S]\r\nKey1=a\r\nkey1=second\r\nKey2=b\r\n;Key4=again\r\n");
    EXPECT_EQ(platform::IniGetString("S", "KEY1", "", ini), "a");  // the first of two counts

    std::vector<std::string> keys;
    ASSERT_TRUE(platform::IniKeys("S", ini, keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Key1", "key1", "Key2"}));
    char list[64];
    const uint32_t n = platform::IniGetString("s", nullptr, "", list, sizeof list, ini);
    EXPECT_EQ(std::string(list, n + 1), std::string("Key1\0key1\0Key2\0\0", 16));

    ASSERT_EQ(platform::IniWriteString("S", ";Key4", nullptr, ini), 1);
    EXPECT_EQ(Disk(), "[S]\r\nKey1=a\r\nkey1=second\r\nKey2=b\r\n");
}

TEST_F(IniTest, ReadsDropOnePairOfMatchingEnclosingQuotes) {
    ASSERT_TRUE(WriteFile(dir + "/quotes.ini",
                          "[S]\n"
                          "Key1=plain\n"
                          "Key2=\"quoted\"\n"
                          "Key3=\"half\n"
                          "Key4=  'single'  \n"
                          "Key5=\"\"\n"
                          "Key6=\"\n"
                          "Key7=\"mixed'\n"
                          "Key8=\"\"twice\"\"\n"
                          "Key9=\" blanks kept \"\n"
                          "Key10='a \"b\"'\n"
                          "Key11=half\"\n"
                          "Key12=in \"the\" middle\n"
                          "Key13=\"a\" and \"b\"\n"
                          "Num=\"8080\"\n"));
    const std::string file = "T:\\quotes.ini";
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"Key1", "plain"},        {"Key2", "quoted"},    {"Key3", "\"half"},
        {"Key4", "single"},       {"Key5", ""},          {"Key6", "\""},
        {"Key7", "\"mixed'"},     {"Key8", "\"twice\""}, {"Key9", " blanks kept "},
        {"Key10", "a \"b\""},     {"Key11", "half\""},   {"Key12", "in \"the\" middle"},
        {"Key13", "a\" and \"b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IniGetString("S", c.key, "dflt", file), c.expected) << c.key;
        char buf[64];
        uint32_t n = platform::IniGetString("S", c.key, "dflt", buf, sizeof buf, file);
        EXPECT_EQ(std::string(buf, n), c.expected) << c.key;
    }
    // A short buffer is cut after the quotes are gone.
    char small[4];
    EXPECT_EQ(platform::IniGetString("S", "Key2", "", small, sizeof small, file), 3u);
    EXPECT_EQ(std::string(small), "quo");
    EXPECT_EQ(platform::IniGetInt("S", "Num", 0, file), 8080);
    // Defaults are handed out as given.
    EXPECT_EQ(platform::IniGetString("S", "Missing", "\"d\"", file), "\"d\"");

    // Writes keep the value as given; only the read drops the quotes.
    ASSERT_EQ(platform::IniWriteString("W", "Title", "\"C:\\My Files\\a.log\"", file), 1);
    ASSERT_EQ(platform::IniWriteString("W", "Half", "'x", file), 1);
    EXPECT_NE(ReadFile(dir + "/quotes.ini").find("[W]\r\nTitle=\"C:\\My Files\\a.log\"\r\nHalf='x\r\n"),
              std::string::npos);
    EXPECT_EQ(platform::IniGetString("W", "Title", "", file), "C:\\My Files\\a.log");
    EXPECT_EQ(platform::IniGetString("W", "Half", "", file), "'x");
}

TEST_F(IniTest, BuffersLongValuesAndIntegers) {
    std::string longValue(5000, 'x');
    for (size_t i = 0; i < longValue.size(); i += 7) longValue[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(platform::IniWriteString("Default", "Message", longValue.c_str(), ini), 1);
    EXPECT_EQ(platform::IniGetString("default", "message", "", ini), longValue);
    std::vector<char> big(6000);
    EXPECT_EQ(platform::IniGetString("Default", "Message", "", big.data(), 6000, ini), 5000u);
    EXPECT_EQ(std::string(big.data()), longValue);

    // A truncating buffer copies size - 1 characters and returns their count; defaults too.
    char small[8];
    EXPECT_EQ(platform::IniGetString("Default", "Message", "", small, sizeof small, ini), 7u);
    EXPECT_EQ(std::string(small), longValue.substr(0, 7));
    EXPECT_EQ(platform::IniGetString("Default", "Missing", "a long default", small, sizeof small, ini), 7u);
    EXPECT_EQ(std::string(small), "a long ");
    EXPECT_EQ(platform::IniGetString("Default", "Missing", nullptr, small, sizeof small, ini), 0u);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(platform::IniGetString("Default", "Message", "", small, 1, ini), 0u);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(platform::IniGetString("Default", "Message", "", nullptr, 10, ini), 0u);

    // Key and section lists: names separated by NULs, ended by one more; a short buffer ends the cut list
    // with two NULs and returns size - 2.
    ASSERT_EQ(platform::IniWriteString("Installed", "PyxonFileAndPrint", "", ini), 1);
    ASSERT_EQ(platform::IniWriteString("Installed", "Other", "", ini), 1);
    char list[64];
    uint32_t n = platform::IniGetString("installed", nullptr, "", list, sizeof list, ini);
    EXPECT_EQ(std::string(list, n + 1), std::string("PyxonFileAndPrint\0Other\0\0", 25));
    n = platform::IniGetString("installed", nullptr, "", list, 10, ini);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(list, 10), std::string("PyxonFil\0\0", 10));
    n = platform::IniGetString(nullptr, nullptr, "", list, sizeof list, ini);
    EXPECT_EQ(std::string(list, n + 1), std::string("Default\0Installed\0\0", 19));
    n = platform::IniGetString("NoSection", nullptr, "", list, sizeof list, ini);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list[0], '\0');

    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"8080", 8080},
                 {"12abc", 12},
                 {"abc", 0},
                 {"-5", -5},
                 {"+3", 3},
                 {"99999999999", INT32_MAX},
                 {"0x10", 16},
                 {"0X1f", 31},
                 {"-0x10", -16},
                 {"0x", 0},
                 {"0xg", 0},
                 {"010", 10},
                 {"0x7fffffffff", INT32_MAX}};
    for (auto& c : cases) {
        ASSERT_EQ(platform::IniWriteString("Numbers", "n", c.value, ini), 1);
        EXPECT_EQ(platform::IniGetInt("numbers", "N", 42, ini), c.expected) << c.value;
    }
    EXPECT_EQ(platform::IniGetInt("Numbers", "missing", 42, ini), 42);
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "Port", 0, "T:\\missing.ini"), 0);
}

// Snapshots taken one after another of a file that is rewritten in between (same size, same moment, by a
// plain write that is no INI write) each see the file as it stands at their own taking; the earlier ones
// keep what they saw.
TEST_F(IniTest, EachSnapshotSeesTheFileAsItStandsWhenTaken) {
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini", "[S]\r\nK=1\r\n"));
    const platform::IniSnapshot first(ini);
    const platform::IniSnapshot again(ini);
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini", "[S]\r\nK=2\r\n"));
    const platform::IniSnapshot second(ini);
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini", "[S]\r\nK=1\r\n"));
    const platform::IniSnapshot third(ini);
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini", "[T]\r\nK=3\r\n"));
    const platform::IniSnapshot fourth(ini);
    EXPECT_EQ(first.GetInt("S", "K", 0), 1);
    EXPECT_EQ(again.GetInt("S", "K", 0), 1);
    EXPECT_EQ(second.GetInt("S", "K", 0), 2);
    EXPECT_EQ(third.GetInt("S", "K", 0), 1);
    EXPECT_EQ(fourth.GetInt("S", "K", 0), 0);
    EXPECT_EQ(fourth.GetInt("T", "K", 0), 3);
    ASSERT_EQ(::unlink((dir + "/kvPXWebServer.ini").c_str()), 0);
    EXPECT_EQ(platform::IniSnapshot(ini).GetInt("T", "K", 7), 7);
}

// A snapshot answers every look-up as the functions that read the file each time do, as the file stood
// when it was read.
TEST_F(IniTest, ASnapshotAnswersAsTheReadsOfTheFileDo) {
    ASSERT_TRUE(WriteFile(dir + "/kvPXWebServer.ini",
                          "; comment\r\n"
                          "[Installed]\r\nPyxonFileAndPrint=\r\nOther=1\r\nother=2\r\n"
                          "[PyxonFileAndPrint]\r\nPort = 8080 \r\nIcon=\"mon.gif\"\r\nReportName1=Status\r\n"
                          "Long=abcdefghijklmnop\r\nNeg=-12x\r\nEmpty=\r\n"
                          "[pyxonfileandprint]\r\nPort=9\r\nLater=1\r\n"));
    const platform::IniSnapshot snapshot(ini);
    struct Case {
        const char* section;
        const char* key;
        const char* defaultValue;
        uint32_t size;
    } cases[] = {
        {"PyxonFileAndPrint", "Port", "", 64},
        {"pyxonFILEandPRINT", "port", "", 64},
        {"PyxonFileAndPrint", "Icon", "", 64},
        {"PyxonFileAndPrint", "Long", "", 5},
        {"PyxonFileAndPrint", "Later", "d", 64},
        {"PyxonFileAndPrint", "Missing", "dflt", 64},
        {"PyxonFileAndPrint", "Missing", nullptr, 64},
        {"Nowhere", "Port", "dflt", 3},
        {"Installed", nullptr, "", 64},
        {"Installed", nullptr, "", 8},
        {nullptr, nullptr, "", 64},
        {nullptr, nullptr, "", 12},
        {"PyxonFileAndPrint", "Empty", "d", 64},
    };
    for (const Case& c : cases) {
        char fromFile[64] = {};
        char fromSnapshot[64] = {};
        const uint32_t n = platform::IniGetString(c.section, c.key, c.defaultValue, fromFile, c.size, ini);
        EXPECT_EQ(snapshot.GetString(c.section, c.key, c.defaultValue, fromSnapshot, c.size), n)
            << (c.section ? c.section : "-") << "/" << (c.key ? c.key : "-");
        EXPECT_EQ(std::string(fromSnapshot, c.size), std::string(fromFile, c.size))
            << (c.section ? c.section : "-") << "/" << (c.key ? c.key : "-");
    }
    for (const char* key : {"Port", "Neg", "Empty", "Missing", "Icon"}) {
        EXPECT_EQ(snapshot.GetInt("PyxonFileAndPrint", key, 42),
                  platform::IniGetInt("PyxonFileAndPrint", key, 42, ini))
            << key;
    }
    EXPECT_EQ(snapshot.GetInt("PyxonFileAndPrint", "Port", 0), 8080);
    for (const char* key : {"Port", "Icon", "Long", "Empty", "Missing"}) {
        EXPECT_EQ(snapshot.GetString("pyxonfileandprint", key, "dflt"),
                  platform::IniGetString("pyxonfileandprint", key, "dflt", ini))
            << key;
    }

    // Later writes do not reach it; a missing file gives the defaults.
    ASSERT_EQ(platform::IniWriteString("PyxonFileAndPrint", "Port", "81", ini), 1);
    EXPECT_EQ(snapshot.GetInt("PyxonFileAndPrint", "Port", 0), 8080);
    EXPECT_EQ(platform::IniSnapshot(ini).GetInt("PyxonFileAndPrint", "Port", 0), 81);
    const platform::IniSnapshot missing("T:\\missing.ini");
    char buf[8] = "x";
    EXPECT_EQ(missing.GetString("S", "K", "dflt", buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf), "dflt");
    EXPECT_EQ(missing.GetString("S", nullptr, "", buf, sizeof buf), 0u);
    EXPECT_EQ(missing.GetInt("S", "K", 7), 7);
    EXPECT_EQ(missing.GetString("S", "K", "whole default"), "whole default");
    EXPECT_EQ(missing.GetString("S", "K", "", nullptr, 4), 0u);
}

TEST_F(IniTest, BadInputFailsWithItsCode) {
    char buf[16];
    platform::SetLastError(0);
    EXPECT_EQ(platform::IniGetString("S", "k", "dflt", buf, sizeof buf, "T:\\missing.ini"), 4u);
    EXPECT_EQ(std::string(buf), "dflt");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    std::vector<std::string> keys;
    EXPECT_FALSE(platform::IniKeys("S", "T:\\missing.ini", keys));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::IniSections("Q:\\x.ini", keys));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);

    EXPECT_EQ(platform::IniWriteString("S", "k", "v", "T:\\nodir\\x.ini"), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::IniWriteString(nullptr, "k", "v", ini), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    // Deleting from a file that does not exist succeeds without creating it.
    EXPECT_EQ(platform::IniWriteString("S", nullptr, nullptr, ini), 1);
    EXPECT_FALSE(platform::FileExists(ini));
    // A directory in the file's place, and a read-only file.
    ASSERT_TRUE(platform::CreateDirectory("T:\\dir.ini"));
    EXPECT_EQ(platform::IniWriteString("S", "k", "v", "T:\\dir.ini"), 0);
    EXPECT_EQ(platform::IniGetString("S", "k", "d", "T:\\dir.ini"), "d");
    ASSERT_EQ(platform::IniWriteString("S", "k", "v", ini), 1);
    ASSERT_TRUE(platform::SetFileAttributes(ini, platform::kFileAttributeReadonly));
    EXPECT_EQ(platform::IniWriteString("S", "k", "w", ini), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(platform::IniGetString("S", "k", "", ini), "v");
}

TEST_F(IniTest, ThreadsOnDifferentFilesAndOnTheSameFile) {
    constexpr int kThreads = 4;
    constexpr int kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string own = "T:\\own" + std::to_string(t) + ".ini";
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "K" + std::to_string(k);
                std::string value = std::to_string(t * 1000 + k);
                platform::IniWriteString("S", key.c_str(), value.c_str(), own);
                // Every thread also adds its keys to one shared file: no write may be lost.
                std::string shared = "T" + std::to_string(t) + "_" + key;
                platform::IniWriteString("Shared", shared.c_str(), value.c_str(), "T:\\shared.ini");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string own = "T:\\own" + std::to_string(t) + ".ini";
        std::vector<std::string> keys;
        ASSERT_TRUE(platform::IniKeys("S", own, keys));
        EXPECT_EQ(keys.size(), static_cast<size_t>(kKeys));
        EXPECT_EQ(platform::IniGetInt("S", "K39", 0, own), t * 1000 + 39);
    }
    std::vector<std::string> shared;
    ASSERT_TRUE(platform::IniKeys("Shared", "T:\\shared.ini", shared));
    EXPECT_EQ(shared.size(), static_cast<size_t>(kThreads * kKeys));
    // No temporary files are left beside the INI files.
    std::vector<platform::FindData> found;
    ASSERT_TRUE(platform::FindFiles("T:\\*", found));
    EXPECT_EQ(found.size(), 2u + kThreads + 1);
}

TEST_F(IniTest, AReadScopeReadsItsFileOnceForItsThreadAndReadsBackItsOwnWrites) {
    const std::string alert = "T:\\ULV7.err";
    const std::string other = "T:\\other.ini";
    ASSERT_TRUE(WriteFile(dir + "/ULV7.err", "[Error]\r\nTitle=first\r\nLevel=4\r\n"));
    ASSERT_TRUE(WriteFile(dir + "/other.ini", "[S]\r\nK=one\r\n"));
    char buf[64];
    {
        const platform::IniReadScope scope(alert);
        EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "first");
        // Changed behind the thread's back: the scope's reading still answers, for every kind of read.
        ASSERT_TRUE(WriteFile(dir + "/ULV7.err", "[Error]\r\nTitle=second\r\nLevel=8\r\nNew=x\r\n"));
        EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "first");
        EXPECT_EQ(platform::IniGetInt("Error", "Level", 0, alert), 4);
        platform::IniGetString("Error", "New", "none", buf, sizeof buf, alert);
        EXPECT_STREQ(buf, "none");
        EXPECT_EQ(platform::IniSnapshot(alert).GetString("Error", "Title", ""), "first");
        // Another thread, and another file, read the file as it is now.
        std::string seen;
        std::thread([&] { seen = platform::IniGetString("Error", "Title", "", alert); }).join();
        EXPECT_EQ(seen, "second");
        ASSERT_TRUE(WriteFile(dir + "/other.ini", "[S]\r\nK=two\r\n"));
        EXPECT_EQ(platform::IniGetString("S", "K", "", other), "two");
        // A path written differently is another file for the scope.
        EXPECT_EQ(platform::IniGetString("Error", "Title", "", "T:\\ulv7.ERR"), "second");
        // The thread's own INI write is read back (with what changed before it).
        ASSERT_EQ(platform::IniWriteString("Error", "Mine", "Y", alert), 1);
        EXPECT_EQ(platform::IniGetString("Error", "Mine", "", alert), "Y");
        EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "second");
        {
            // An inner scope of the same file reads it afresh; the outer one keeps its reading.
            ASSERT_TRUE(WriteFile(dir + "/ULV7.err", "[Error]\r\nTitle=third\r\n"));
            const platform::IniReadScope inner(alert);
            EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "third");
        }
        EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "second");
    }
    // Once the scope ended, reads take the file as it is.
    EXPECT_EQ(platform::IniGetString("Error", "Title", "", alert), "third");

    // A file that could not be read is not kept as missing: it is read once it is there.
    const std::string later = "T:\\ULV8.err";
    const platform::IniReadScope scope(later);
    EXPECT_EQ(platform::IniGetString("Error", "Title", "missing", later), "missing");
    ASSERT_TRUE(WriteFile(dir + "/ULV8.err", "[Error]\r\nTitle=there\r\n"));
    EXPECT_EQ(platform::IniGetString("Error", "Title", "missing", later), "there");
    ASSERT_TRUE(WriteFile(dir + "/ULV8.err", "[Error]\r\nTitle=changed\r\n"));
    EXPECT_EQ(platform::IniGetString("Error", "Title", "missing", later), "there");
}

TEST_F(IniTest, ASnapshotOfTextAnswersAsOneOfTheFileWould) {
    const std::string text = "[Error]\r\nSMTPDelayed=\"TRUE\"\r\nsmtpdelayed=FALSE\r\n[Other]\r\nK=1\r\n";
    ASSERT_TRUE(WriteFile(dir + "/a.ini", text));
    const platform::IniSnapshot fromFile("T:\\a.ini");
    const platform::IniSnapshot fromText(platform::IniSnapshot::Content{text});
    for (const char* key : {"SMTPDelayed", "smtpdelayed", "K", "Missing"}) {
        for (const char* section : {"Error", "Other", "None"}) {
            EXPECT_EQ(fromText.GetString(section, key, "d"), fromFile.GetString(section, key, "d"))
                << section << " " << key;
        }
    }
    EXPECT_EQ(fromText.GetString("Error", "SMTPDelayed", ""), "TRUE");
    EXPECT_EQ(platform::IniSnapshot(platform::IniSnapshot::Content{""}).GetString("Error", "K", "d"), "d");
}

TEST_F(IniTest, OneKeyFoundInATextIsWhatASnapshotOfTheTextGives) {
    // Texts made of pieces that touch every rule of a reading: keys before any section, a section that
    // comes twice, a key twice, names in other cases, blanks, quotes, comment keys, a header without
    // its "]", lines without "=", both line ends and a last line without one.
    const std::vector<std::string> pieces = {
        "[Error]", "[error ]", " [Other]",  "[Err",  "K=1", " k = \"2\" ", "K=",    ";K=c", "=v", "K", "",
        "   ",     "Title=a",  "TITLE = b", "x=y=z", "[]",  "\"K\"=q",     "K='s'", "[None"};
    const std::vector<std::string> sections = {"Error", "error", "Other", "Err", "", "None", "Missing"};
    const std::vector<std::string> keys = {"K", "k", ";K", "Title", "x", "\"K\"", "", "Missing"};
    std::mt19937 random(29);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
            if (i + 1 < count || random() % 2) text += random() % 2 ? "\r\n" : "\n";
        }
        const platform::IniSnapshot snapshot(platform::IniSnapshot::Content{text});
        for (const std::string& section : sections) {
            for (const std::string& key : keys) {
                char fromText[16], fromSnapshot[16];
                const uint32_t n = platform::IniGetStringFromText(text, section.c_str(), key.c_str(), "d",
                                                                  fromText, sizeof fromText);
                const uint32_t m =
                    snapshot.GetString(section.c_str(), key.c_str(), "d", fromSnapshot, sizeof fromSnapshot);
                EXPECT_EQ(n, m) << text << " [" << section << "] " << key;
                EXPECT_STREQ(fromText, fromSnapshot) << text << " [" << section << "] " << key;
            }
        }
    }
}

}  // namespace
