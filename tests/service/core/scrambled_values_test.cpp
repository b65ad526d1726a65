/*
 * Tests kvHlpSvc1 and kvHlpSvc2, which store a text as a registry binary value of one four-byte
 * little-endian word per character and read it back. Each word is scrambled::ModPow of the
 * character code under a key pair that is built in or taken from a host setting. The fixture
 * creates the AlertLogging key. Stored reads the raw bytes through the raw registry calls, and
 * LogLines strips time stamps from the service log so tests can match messages and check that no
 * stored text appears there. The cases cover round trips of every non-zero code, lengths, output
 * size, missing keys and values, a connected server, and the host-setting key.
 */
#include "service/core/scrambled_values.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/hostroot.h"
#include "platform/registry.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using kvpxtest::ReadFile;

const char* const kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";
const char* const kAlertLogging =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";

class ScrambledValuesTest : public HostTest {
  protected:
    void SetUp() override { ASSERT_EQ(kvPXREG_CreateKey(kAlertLogging), 1); }

    // The stored bytes of a value of the local registry; "<missing>" when there is none.
    static std::string Stored(const char* path, const char* name) {
        HKEY key = nullptr;
        // A failed open gives "<no key>", which the tests can tell apart from a key that exists
        // without the value.
        if (kvPXREG_RawOpenKey(nullptr, path, 0, &key) != 0) return "<no key>";
        char buffer[4096];
        DWORD size = sizeof buffer;
        int rc = kvPXREG_RawQueryValue(key, name, buffer, &size);
        kvPXREG_CloseKey(key);
        return rc == 0 ? std::string(buffer, size) : "<missing>";
    }

    // The log file's lines without their time stamps.
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::string all = ReadFile(root / "logs/KVNPX.LOG");
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            std::string line = all.substr(pos, nl - pos);
            // The first 24 characters of a log line are its time stamp, and shorter lines are kept
            // whole.
            lines.push_back(line.size() > 24 ? line.substr(24) : line);
            // A last line with no newline leaves nl at npos, which ends the loop.
            pos = nl == std::string::npos ? all.size() : nl + 1;
        }
        return lines;
    }
};

// Low byte first, matching the layout of each stored word.
std::string Word(uint32_t w) {
    std::string s;
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    return s;
}

TEST_F(ScrambledValuesTest, EveryCharacterCodeRoundTripsInTheStoredWordFormat) {
    // Two texts, since at most 128 characters are stored: codes 1-128 and 129-255.
    for (auto [first, last] : {std::pair{1, 128}, std::pair{129, 255}}) {
        std::string text;
        for (int c = first; c <= last; ++c) text.push_back(static_cast<char>(c));
        // Character code zero would end the C string, so each run starts at 1.
        ASSERT_EQ(kvHlpSvc1(text.c_str(), nullptr, kAlertLogging, "Data2"), 1);
        std::string stored = Stored(kAlertLogging, "Data2");
        // Four stored bytes per character show one word each, with no header or terminator.
        ASSERT_EQ(stored.size(), text.size() * 4);
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t expected = scrambled::ModPow(static_cast<unsigned char>(text[i]), 1031, 64507);
            ASSERT_EQ(stored.substr(i * 4, 4), Word(expected)) << "character " << i;
        }
        char out[300] = {};
        ASSERT_EQ(kvHlpSvc2(nullptr, kAlertLogging, "Data2", out, sizeof out), 1);
        EXPECT_EQ(std::string(out), text);
    }
    // Known words of the built-in key: "A" and "z".
    ASSERT_EQ(kvHlpSvc1("Az", nullptr, kAlertLogging, "Data1"), 1);
    EXPECT_EQ(Stored(kAlertLogging, "Data1"), Word(37018) + Word(37087));
}

TEST_F(ScrambledValuesTest, LengthsEmptyCutAndOutputSize) {
    // An empty text is an empty binary value and reads back as an empty text.
    ASSERT_EQ(kvHlpSvc1("", nullptr, kCV, "Data2"), 1);
    // An empty text becomes a zero-length value, and reading it overwrites "preset" with an empty
    // string.
    EXPECT_EQ(Stored(kCV, "Data2"), "");
    char out[64] = "preset";
    ASSERT_EQ(kvHlpSvc2(nullptr, kCV, "Data2", out, sizeof out), 1);
    EXPECT_STREQ(out, "");

    // Longer texts are cut to 128 characters.
    std::string longText(200, 'p');
    ASSERT_EQ(kvHlpSvc1(longText.c_str(), nullptr, kCV, "Long"), 1);
    // The 200 characters are cut to 128, and 128 words of four bytes make 512.
    EXPECT_EQ(Stored(kCV, "Long").size(), 512u);
    char big[300] = {};
    ASSERT_EQ(kvHlpSvc2(nullptr, kCV, "Long", big, sizeof big), 1);
    EXPECT_EQ(std::string(big), std::string(128, 'p'));

    // 20 characters need an output of 21.
    const char* twenty = "abcdefghij0123456789";
    ASSERT_EQ(kvHlpSvc1(twenty, nullptr, kCV, "Twenty"), 1);
    char small[21];
    std::memset(small, '#', sizeof small);
    // The output must hold the text and its terminator: 20 bytes fail and leave the buffer
    // untouched, 21 succeed, and a size of 0 also fails.
    EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "Twenty", small, 20), 0);
    EXPECT_EQ(small[0], '#');
    EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "Twenty", small, 21), 1);
    EXPECT_STREQ(small, twenty);
    EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "Twenty", small, 0), 0);

    std::vector<std::string> log = LogLines();
    // The two failed reads, at sizes 20 and 0, each log internal error #3.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(
        log[0],
        "ERROR  kvHlpSvcs kvHlpSvc2: Internal error #3 - insufficient memory to read the requested value "
        "from the Registry");
    // No log line ever holds the text.
    for (auto& line : LogLines()) EXPECT_EQ(line.find(twenty), std::string::npos) << line;
}

TEST_F(ScrambledValuesTest, MissingValueKeepsTheOutputAndMissingKeyFails) {
    char out[32] = "preset";
    // A missing value counts as success and leaves the output as it was.
    EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "NoSuchValue", out, sizeof out), 1);
    EXPECT_STREQ(out, "preset");

    // A value longer than 512 bytes is not read: like a missing one.
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_RawOpenKey(nullptr, kCV, 1, &key), 0);
    // 516 bytes would be 129 words, one more than the 128-character limit of 512 bytes.
    std::string tooLong(516, '\x01');
    ASSERT_EQ(kvPXREG_RawSetBinary(key, "Huge", tooLong.data(), tooLong.size()), 0);
    kvPXREG_CloseKey(key);
    EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "Huge", out, sizeof out), 1);
    EXPECT_STREQ(out, "preset");

    EXPECT_EQ(kvHlpSvc2(nullptr, "Software\\NoSuchKey", "Data2", out, sizeof out), 0);
    EXPECT_STREQ(out, "preset");
    EXPECT_EQ(kvHlpSvc1("secret", nullptr, "Software\\NoSuchKey", "Data2"), 0);
    EXPECT_EQ(kvPXREG_CreateKey("Software\\NoSuchKey"), 1);  // was not created by the write
    EXPECT_EQ(Stored("Software\\NoSuchKey", "Data2"), "<missing>");

    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(
        log[0],
        "ERROR  kvHlpSvcs kvHlpSvc2: Internal error #1 - unable to open the requested key in the Registry");
    EXPECT_EQ(
        log[1],
        "ERROR  kvHlpSvcs kvHlpSvc1: Internal error #1 - unable to save the requested value to the Registry");
}

TEST_F(ScrambledValuesTest, ConnectedServerIsUsedWhateverRootIsGiven) {
    kvpxtest::TempHostRoot remoteDir;  // sets the host root: put it back
    platform::SetHostRoot(root.path());
    platform::RegKey created = 0;
    ASSERT_EQ(
        platform::RegistryStore::ForRoot(remoteDir.path())->CreateKey(platform::kRegRootKey, kCV, created),
        0u);
    ASSERT_TRUE(platform::SetServerRoot("FS2", remoteDir.path()));
    // Once \\FS2 is connected, both calls use that server's registry, whether the root passed is
    // null or a local key.
    ASSERT_EQ(kvPXREG_ConnectServer("\\\\FS2"), 0);

    HKEY localCV = nullptr;
    ASSERT_EQ(kvPXREG_RawOpenKey(nullptr, "Software", 0, &localCV), 0);  // a root the call must not use
    for (HKEY given : {static_cast<HKEY>(nullptr), localCV}) {
        ASSERT_EQ(kvHlpSvc1("remote-pass", given, kCV, "Data2"), 1);
        char out[32] = {};
        ASSERT_EQ(kvHlpSvc2(given, kCV, "Data2", out, sizeof out), 1);
        EXPECT_STREQ(out, "remote-pass");
    }
    kvPXREG_CloseKey(localCV);
    // Written on the server's registry only.
    platform::RegValue v;
    platform::RegKey cv = 0;
    auto remote = platform::RegistryStore::ForRoot(remoteDir.path());
    ASSERT_EQ(remote->OpenKey(platform::kRegRootKey, kCV, cv), 0u);
    ASSERT_EQ(remote->QueryValue(cv, "Data2", v), 0u);
    EXPECT_EQ(v.type, platform::kRegBinary);
    // "remote-pass" has 11 characters, so 44 bytes.
    EXPECT_EQ(v.data.size(), 11u * 4);
    // The local registry never got the value, so the server connection fully replaced it.
    EXPECT_EQ(Stored(kCV, "Data2"), "<missing>");
}

TEST_F(ScrambledValuesTest, KeyComesFromTheHostSettingAndAnInvalidOneFailsBothWays) {
    ASSERT_EQ(kvHlpSvc1("built-in", nullptr, kCV, "Old"), 1);
    // Another RSA pair over 251 x 257.
    ASSERT_TRUE(platform::SetHostSetting(scrambled::kKeySetting, "13, 59077, 64507"));
    ASSERT_EQ(kvHlpSvc1("A", nullptr, kCV, "Data2"), 1);
    // The stored word now follows the setting's first and third numbers instead of the built-in
    // pair.
    EXPECT_EQ(Stored(kCV, "Data2"), Word(scrambled::ModPow(65, 13, 64507)));
    char out[32] = {};
    ASSERT_EQ(kvHlpSvc2(nullptr, kCV, "Data2", out, sizeof out), 1);
    EXPECT_STREQ(out, "A");

    // Both calls refuse each of these settings with 0. The read leaves its output untouched and
    // the write leaves the stored value untouched.
    for (const char* bad : {"13,59078,64507", "13,59077", "x,1,64507", "3,3,70000", "1,1,256"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(platform::SetHostSetting(scrambled::kKeySetting, bad));
        EXPECT_EQ(kvHlpSvc1("secret", nullptr, kCV, "Data2"), 0);
        char keep[32] = "preset";
        EXPECT_EQ(kvHlpSvc2(nullptr, kCV, "Data2", keep, sizeof keep), 0);
        EXPECT_STREQ(keep, "preset");
    }
    EXPECT_EQ(Stored(kCV, "Data2"), Word(scrambled::ModPow(65, 13, 64507)));  // never overwritten
    std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    // The first refused write logs internal error #4 naming the host setting, and no line holds
    // the text.
    EXPECT_EQ(
        log[0],
        "ERROR  kvHlpSvcs kvHlpSvc1: Internal error #4 - the host setting scrambled_value_key is not a valid "
        "scrambling key");
    for (auto& line : log) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
