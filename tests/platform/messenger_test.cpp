/*
 * Tests the message spool under the test's host root. Each successful NetMessageBufferSend appends
 * one tab-separated line of server, recipient and text to messenger.spool. ReadMessageSpool parses
 * those lines back into records in send order, and ClearMessageSpool empties the file. The host
 * setting messenger_fail_names turns sends to the listed recipients into failures that write
 * nothing.
 */
#include "platform/messenger.h"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using kvpxtest::ReadFile;

// Returns the send's status code, where 0 means success; the third argument is always null here
// and the length is the text's byte count.
uint32_t Send(const char* server, const char* name, const std::string& text) {
    return platform::NetMessageBufferSend(server, name, nullptr, text.data(),
                                          static_cast<uint32_t>(text.size()));
}

TEST_F(HostTest, MessagesBecomeSpoolLinesThatReadBackExactly) {
    const std::string multi = "Error on FS1\nDisk C:\\ low\r\n\tsecond\\line";
    // Backslashes are doubled in the spool as well, so the server's two leading backslashes are
    // stored as four and read back as two.
    ASSERT_EQ(Send("\\\\FS1", "jsmith", multi), 0u);
    // A null server and an empty one are both stored as an empty first field, and an empty text
    // leaves the line ending right after the second tab.
    ASSERT_EQ(Send(nullptr, "OPS-PC", "short"), 0u);
    ASSERT_EQ(Send("", "empty", ""), 0u);

    // One line per message, the line breaks of the text escaped so that it stays readable.
    EXPECT_EQ(ReadFile(root / "messenger.spool"),
              "\\\\\\\\FS1\tjsmith\tError on FS1\\nDisk C:\\\\ low\\r\\n\\tsecond\\\\line\n"
              "\tOPS-PC\tshort\n"
              "\tempty\t\n");
    struct stat st {};
    ASSERT_EQ(stat((root / "messenger.spool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<platform::SpooledMessage> messages;
    ASSERT_TRUE(platform::ReadMessageSpool(messages));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].server, "\\\\FS1");
    EXPECT_EQ(messages[0].recipient, "jsmith");
    EXPECT_EQ(messages[0].text, multi);
    EXPECT_EQ(messages[1].server, "");
    EXPECT_EQ(messages[1].text, "short");
    EXPECT_EQ(messages[2].text, "");

    ASSERT_TRUE(platform::ClearMessageSpool());
    ASSERT_TRUE(platform::ReadMessageSpool(messages));
    EXPECT_TRUE(messages.empty());
}

TEST_F(HostTest, ListedNamesFailWithNameNotFoundAndAreNotSpooled) {
    // Entries are trimmed and compared without regard to case against the whole recipient name, so
    // "ghost2" and "Offline" still go through.
    ASSERT_TRUE(platform::SetHostSetting("messenger_fail_names", "Offline-PC, nobody ,GHOST"));
    struct Case {
        const char* name;
        uint32_t expected;
    } cases[] = {
        {"offline-pc", platform::kNerrNameNotFound},
        {"NOBODY", platform::kNerrNameNotFound},
        {"ghost", platform::kNerrNameNotFound},
        {"ghost2", 0},
        {"Offline", 0},
        {"", platform::kErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(nullptr, c.name, "text"), c.expected);
    }
    EXPECT_EQ(platform::NetMessageBufferSend(nullptr, nullptr, nullptr, "x", 1),
              static_cast<uint32_t>(platform::kErrorInvalidParameter));
    std::vector<platform::SpooledMessage> messages;
    ASSERT_TRUE(platform::ReadMessageSpool(messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].recipient, "ghost2");
    EXPECT_EQ(messages[1].recipient, "Offline");
}

TEST_F(HostTest, ConcurrentSendersNeverMixLines) {
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::thread> threads;
    const std::string text(3000, 'x');
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &text] {
            for (int i = 0; i < kEach; ++i) Send(nullptr, ("user" + std::to_string(t)).c_str(), text);
        });
    }
    for (auto& th : threads) th.join();
    std::vector<platform::SpooledMessage> messages;
    ASSERT_TRUE(platform::ReadMessageSpool(messages));
    // Each of the 8 threads sends 50 texts of 3000 bytes, so the spool must hold exactly 400 whole
    // lines; a split or merged line would change the count or a text.
    ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kEach));
    for (auto& m : messages) EXPECT_EQ(m.text, text);
}

}  // namespace
