/*
 * Drives the kvPXHost eventlog command in child processes and checks that records written by the
 * tool and by AppendEvent in this process all appear in one listing. It also checks that the log
 * survives concurrent writers and that errors map to exit codes. Run sends stdout and stderr into
 * one file, which each call overwrites.
 */
#include <sstream>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

class EventLogCommandTest : public HostTest {
  protected:
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    std::string out = root / "out.txt";
    int Run(const std::string& args) { return RunShell(host + " " + args + " > " + out + " 2>&1"); }
};

TEST_F(EventLogCommandTest, WriteListAndClear) {
    // The tool prints the new record's number. Log names match regardless of case ("application",
    // "APPLICATION").
    ASSERT_EQ(Run("eventlog write Application Disk warning 3001 'first text' 'tab\there'"), 0);
    EXPECT_EQ(ReadFile(out), "1\n");
    // The type is given as the number 1 and listed as Error; 4294967295 is the largest id
    // accepted, and 4294967296 is refused further down.
    ASSERT_EQ(Run("eventlog write application kvPXUlvar 1 4294967295"), 0);
    EXPECT_EQ(ReadFile(out), "2\n");

    platform::EventRecord r;
    r.source = "Seeded";
    r.eventId = 7;
    r.eventType = platform::kEventAuditFailure;
    // FromLocal's result is divided by 1000 to give the record's seconds; the listing shows that
    // local time unchanged.
    r.timeGenerated = platform::FromLocal(2026, 2, 3, 4, 5, 6) / 1000;
    r.strings = {"line\nbreak"};
    ASSERT_TRUE(platform::AppendEvent("Application", r));

    ASSERT_EQ(Run("eventlog list APPLICATION"), 0);
    std::istringstream lines(ReadFile(out));
    std::string l1, l2, l3, extra;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(l1.substr(0, 2), "1\t");
    // A tab inside a string is printed as backslash-t and a newline as backslash-n, so each record
    // stays on one line with its fields tab-separated.
    EXPECT_NE(l1.find("\tWarning\tDisk\t3001\tfirst text\ttab\\there"), std::string::npos) << l1;
    EXPECT_NE(l2.find("\tError\tkvPXUlvar\t4294967295"), std::string::npos) << l2;
    EXPECT_EQ(l3, "3\t2026-02-03 04:05:06\tAudit Failure\tSeeded\t7\tline\\nbreak");

    ASSERT_EQ(Run("eventlog clear Application"), 0);
    ASSERT_EQ(Run("eventlog list Application"), 0);
    EXPECT_EQ(ReadFile(out), "");
}

// Six shell loops of ten writes each run at once, and any failed write echoes "fail". Empty
// output, together with a count and newest of 60, shows that no write was lost or numbered twice.
TEST_F(EventLogCommandTest, SeveralProcessesAppendAtOnceWithoutLoss) {
    std::string script;
    for (int p = 0; p < 6; ++p)
        script += "(for i in 1 2 3 4 5 6 7 8 9 10; do " + host + " eventlog write System P" +
                  std::to_string(p) + " information $i text >/dev/null || echo fail; done) & ";
    ASSERT_EQ(RunShell("{ " + script + "wait; } > " + out + " 2>&1"), 0);
    EXPECT_EQ(ReadFile(out), "");
    platform::EventLogState state;
    ASSERT_TRUE(platform::GetEventLogState("System", state));
    EXPECT_EQ(state.count, 60u);
    EXPECT_EQ(state.newest, 60u);
}

TEST_F(EventLogCommandTest, BadUsageAndMissingLogs) {
    struct Case {
        const char* args;
        int exitCode;
    } cases[] = {
        {"eventlog", 2},
        {"eventlog list", 2},
        {"eventlog frobnicate Application", 2},
        {"eventlog write Application src bogus 1 t", 2},
        {"eventlog write Application src error 12x t", 2},
        {"eventlog write Application src error 4294967296 t", 2},
        {"eventlog list NoSuchLog", 1},
        {"eventlog clear NoSuchLog", 1},
    };
    // Usage errors exit 2, and a log that does not exist exits 1.
    for (const Case& c : cases) EXPECT_EQ(Run(c.args), c.exitCode) << c.args;
    // This runs again because out holds only the last case's output, which came from clear.
    EXPECT_EQ(Run("eventlog list NoSuchLog"), 1);
    EXPECT_NE(ReadFile(out).find("no event log named 'NoSuchLog'"), std::string::npos);
}

}  // namespace
