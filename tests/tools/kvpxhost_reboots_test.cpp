/*
 * Records two host restarts through platform::RestartHost under a fake clock and checks that
 * kvPXHost's reboots command lists them oldest first with time, pid, program and flags.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/host_restart.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

TEST_F(HostTest, RebootsListsTheRecordedRestartsOldestFirst) {
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    std::string out = root / "out.txt";
    ASSERT_EQ(RunShell(host + " reboots > " + out), 0);
    // A new host root has no recorded restarts.
    EXPECT_EQ(ReadFile(out), "");
    {
        // 2023-11-14 22:13:20 UTC, then ten seconds later.
        platform::ScopedFakeClock clock(1700000000000LL);
        // Each call appends a record instead of rebooting. The fake clock ends with the block,
        // before the tool reads the list.
        ASSERT_TRUE(platform::RestartHost(platform::kRestartReboot | platform::kRestartForce));
        clock->Advance(10000);
        ASSERT_TRUE(platform::RestartHost(platform::kRestartReboot));
    }
    ASSERT_EQ(RunShell(host + " reboots > " + out), 0);
    std::string pid = std::to_string(getpid());
    std::vector<platform::HostRestartRecord> records;
    ASSERT_TRUE(platform::ReadHostRestarts(records));
    ASSERT_EQ(records.size(), 2u);
    // The pid is this test process, which made both calls; the program name is taken from the
    // stored records, and the flags are spelled out as comma-separated words.
    EXPECT_EQ(ReadFile(out), "2023-11-14 22:13:20 UTC  pid " + pid + "  " + records[0].program +
                                 "  reboot,force\n" + "2023-11-14 22:13:30 UTC  pid " + pid + "  " +
                                 records[1].program + "  reboot\n");
    // Any extra argument is a usage error.
    EXPECT_EQ(RunShell(host + " reboots extra 2>/dev/null"), 2);
}

}  // namespace
