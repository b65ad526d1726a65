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
