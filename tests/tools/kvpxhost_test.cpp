#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::RunShell;

TEST_F(HostTest, RootPrintsTheHostRootAndUnknownCommandsFail) {
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    std::string out = root / "out.txt";
    ASSERT_EQ(RunShell(host + " root > " + out), 0);
    EXPECT_EQ(kvpxtest::ReadFile(out), root.path() + "\n");
    EXPECT_EQ(RunShell(host + " no-such-command 2> " + out), 2);
    EXPECT_NE(kvpxtest::ReadFile(out).find("unknown command 'no-such-command'"), std::string::npos);
    EXPECT_EQ(RunShell(host + " 2>/dev/null"), 2);
    EXPECT_EQ(RunShell(host + " help > " + out), 0);
    EXPECT_NE(kvpxtest::ReadFile(out).find("root"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(HostTest, TheUsualHelpOptionsPrintTheCommandList) {
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    ASSERT_EQ(RunShell(host + " help > " + (root / "help.txt")), 0);
    const std::string help = kvpxtest::ReadFile(root / "help.txt");
    ASSERT_NE(help.find("Commands:"), std::string::npos);
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const std::string out = root / "out.txt";
        EXPECT_EQ(RunShell(host + " " + option + " > " + out), 0);
        EXPECT_EQ(kvpxtest::ReadFile(out), help);
    }
}

// A reader that stops early (| head) ends the output: the program is not killed by the broken pipe,
// and it does not report the cut output as a success.
TEST_F(HostTest, OutputWhoseReaderIsGoneFailsWithoutASignal) {
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    // A dump far larger than a pipe holds, so that writes are still to come when the reader goes.
    std::string values = "[Big]\n";
    for (int i = 0; i < 20000; ++i)
        values += "\"Value" + std::to_string(i) + "\"=string:\"" + std::string(60, 'x') + "\"\n";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "big.txt", values));
    ASSERT_EQ(RunShell(host + " reg import " + (root / "big.txt")), 0);
    // The shell reports the program's status through PIPESTATUS; 141 would be the death by SIGPIPE.
    const std::string status = root / "status.txt";
    ASSERT_EQ(
        RunShell("bash -c '" + host +
                 " reg dump 2>/dev/null | head -n 1 >/dev/null; echo ${PIPESTATUS[0]} > " + status + "'"),
        0);
    EXPECT_EQ(kvpxtest::ReadFile(status), "1\n");
}

}  // namespace
