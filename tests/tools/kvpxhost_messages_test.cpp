/*
 * Sends a message through platform::NetMessageBufferSend in this process and checks that
 * kvPXHost's messages command lists it from the spool under the test's root, then clears it.
 */
#include <string>

#include "platform/messenger.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

class KvpxHostMessagesTest : public HostTest {
  protected:
    int Run(const std::string& args, std::string* out = nullptr) {
        std::string o = root / "stdout.txt";
        int rc = RunShell("KVPX_HOST_ROOT='" + root.path() + "' " + BuiltProgram("tools/kvpxhost/kvPXHost") +
                          " " + args + " > " + o + " 2>&1");
        if (out) *out = ReadFile(o);
        return rc;
    }
};

TEST_F(KvpxHostMessagesTest, ListsTheSpoolAndClearsIt) {
    std::string out;
    ASSERT_EQ(Run("messages", &out), 0);
    EXPECT_EQ(out, "");
    const std::string text = "line one\nline two";
    ASSERT_EQ(platform::NetMessageBufferSend("\\\\FS1", "ops", nullptr, text.data(), text.size()), 0u);
    ASSERT_EQ(Run("messages", &out), 0);
    // One line per message: sender, recipient and text, tab-separated, with each backslash doubled
    // and the newline escaped, so the sender "\\FS1" prints with four backslashes.
    EXPECT_EQ(out, "\\\\\\\\FS1\tops\tline one\\nline two\n");
    ASSERT_EQ(Run("messages clear"), 0);
    ASSERT_EQ(Run("messages", &out), 0);
    EXPECT_EQ(out, "");
    // An unknown subcommand exits 2.
    EXPECT_EQ(Run("messages purge"), 2);
}

}  // namespace
