/*
 * Maps a drive letter and a UNC share with kvPXHost, lists and unmaps them, and checks that drive
 * type and path translation in this process see the same table.
 */
#include <sys/stat.h>

#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

TEST_F(HostTest, DrivesCommandMapsListsAndUnmaps) {
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    std::string out = root / "out.txt";
    std::string target = root / "t";
    mkdir(target.c_str(), 0755);

    ASSERT_EQ(RunShell(host + " drives map t: " + target + " remote"), 0);
    // No type is given here; the lower-case lookup below shows that share names match regardless
    // of case. The listing shows only drive letters, beside the C: entry that is always present.
    ASSERT_EQ(RunShell(host + " drives map '\\\\FS2\\Data' " + target), 0);
    ASSERT_EQ(RunShell(host + " drives > " + out), 0);
    EXPECT_EQ(ReadFile(out), "C: / fixed\nT: " + target + " remote\n");
    EXPECT_EQ(platform::GetDriveType("T:\\"), platform::kDriveRemote);
    EXPECT_EQ(platform::NativePath("\\\\fs2\\data\\x"), target + "/x");

    ASSERT_EQ(RunShell(host + " drives unmap T:"), 0);
    ASSERT_EQ(RunShell(host + " drives unmap '\\\\fs2\\data'"), 0);
    ASSERT_EQ(RunShell(host + " drives list > " + out), 0);
    EXPECT_EQ(ReadFile(out), "C: / fixed\n");

    // Unmapping an unmapped letter exits 1, while an unknown type, a non-letter drive or an
    // unknown subcommand exits 2.
    EXPECT_EQ(RunShell(host + " drives unmap T: 2> " + out), 1);
    EXPECT_NE(ReadFile(out).find("cannot unmap T:"), std::string::npos) << ReadFile(out);
    EXPECT_EQ(RunShell(host + " drives map T: " + target + " floppy 2>/dev/null"), 2);
    EXPECT_EQ(RunShell(host + " drives map 12 " + target + " 2>/dev/null"), 2);
    EXPECT_EQ(RunShell(host + " drives frobnicate 2>/dev/null"), 2);
}

}  // namespace
