/*
 * Tests the logging interface through its C entry points inside the sandbox root that HostTest
 * supplies, reading the written files back and comparing exact lines. kvPXLog_Write takes a level,
 * a show flag, a further integer, a module and a function name, and a format string whose letters
 * pick the types of the arguments that follow; it returns 1 when a line is written and 0 when the
 * level filter drops it. kvPXLog_SetLevel sets that filter, kvPXLog_SetFile moves later lines to
 * another file, kvPXLog_SetMessageBoxHook takes over shown messages, and kvPXLog_WriteEvent sends
 * to an application event log that the host tool lists. Exact line counts in these tests assume
 * each test starts with an empty default log.
 */
#include "interfaces/kvPXLog/kvPXLog.h"

#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using kvpxtest::ReadFile;

// std::getline drops each '\n' and yields no empty element after a trailing newline, so the
// vector's size equals the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LogTest : public HostTest {
  protected:
    // The file every line goes to until kvPXLog_SetFile succeeds; root / gives a std::string path
    // under the sandbox root.
    std::string DefaultLog() { return root / "logs/KVNPX.LOG"; }
};

TEST_F(LogTest, AMessageIsItsArgumentsJoinedOnOneLineOfTheDefaultFile) {
    platform::ScopedFakeClock clock;
    // A fixed local time makes every timestamp identical, with milliseconds shown as .000.
    clock->SetLocal(2026, 3, 1, 14, 5, 9);
    kvPXLog_SetLevel(3);
    // "sls" reads a string, a long and a string in turn, joined with no separator: "Port " +
    // "8080" + " in use".
    EXPECT_EQ(kvPXLog_Write(3, 0, 0, "kvPXShared", "WriteConfigStatus", "sls", "Port ", 8080L, " in use"), 1);
    // Level 1 is written as ERROR, and the largest int prints in full.
    kvPXLog_Write(1, 0, 0, "kvPXUlvarCfg", "CLoggingPage::OnApply", "isi", -5, "/", 2147483647);
    // A null string argument prints as "(null)" rather than ending the message.
    kvPXLog_Write(2, 0, 0, "kvPXUlvar", "F", "ss", nullptr, "x");
    kvPXLog_Write(2, 0, 0, "kvPXUlvar", "F", "sqs", "kept", "never read");  // unknown letter ends the text
    // The CR and the LF each become one space, so the stored line reads "two  lines" with two
    // spaces.
    kvPXLog_Write(3, 0, 0, "kvPXUlvar", "F", "s", "two\r\nlines");
    kvPXLog_Write(3, 0, 0, "kvPXUlvar", "F", "");

    // Level names are padded to seven columns ("INFO   ", "ERROR  ", "WARN   ") so the module name
    // always starts at the same offset.
    EXPECT_EQ(Lines(ReadFile(DefaultLog())),
              (std::vector<std::string>{
                  "2026-03-01 14:05:09.000 INFO   kvPXShared WriteConfigStatus: Port 8080 in use",
                  "2026-03-01 14:05:09.000 ERROR  kvPXUlvarCfg CLoggingPage::OnApply: -5/2147483647",
                  "2026-03-01 14:05:09.000 WARN   kvPXUlvar F: (null)x",
                  "2026-03-01 14:05:09.000 WARN   kvPXUlvar F: kept",
                  "2026-03-01 14:05:09.000 INFO   kvPXUlvar F: two  lines",
                  "2026-03-01 14:05:09.000 INFO   kvPXUlvar F: ",
              }));
}

TEST_F(LogTest, MessagesAboveTheLevelAreDropped) {
    kvPXLog_SetLevel(3);
    // A line is kept only when its level is at most the current level; 5 > 3, so the call returns
    // 0 and writes nothing.
    EXPECT_EQ(kvPXLog_Write(5, 0, 0, "m", "f", "s", "detail at 3"), 0);
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "information at 3");
    kvPXLog_Write(1, 0, 0, "m", "f", "s", "error at 3");
    kvPXLog_SetLevel(1);
    kvPXLog_Write(2, 0, 0, "m", "f", "s", "warning at 1");
    kvPXLog_SetLevel(5);
    kvPXLog_Write(5, 0, 0, "m", "f", "s", "detail at 5");

    std::string log = ReadFile(DefaultLog());
    EXPECT_EQ(log.find("detail at 3"), std::string::npos);
    EXPECT_EQ(log.find("warning at 1"), std::string::npos);
    EXPECT_NE(log.find("DETAIL m f: detail at 5"), std::string::npos);
    // Only "information at 3", "error at 3" and "detail at 5" pass their filters, which gives the
    // three lines.
    EXPECT_EQ(Lines(log).size(), 3u);
}

TEST_F(LogTest, SetFileSwitchesOnlyToAUsableFile) {
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "in the default");
    // A bare name is placed in the logs directory, next to the default file.
    EXPECT_NE(kvPXLog_SetFile("OTHER.LOG"), 0);
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "in the bare name");
    std::string absolute = root / "absolute.log";
    EXPECT_NE(kvPXLog_SetFile(absolute.c_str()), 0);
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "in the absolute path");

    std::string missingDir = root / "no-such-dir/x.log";
    // A missing directory, a directory itself, an empty string and a null pointer each return 0
    // and leave the current file in use.
    for (const char* unusable :
         {missingDir.c_str(), root.path().c_str(), "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(kvPXLog_SetFile(unusable), 0) << (unusable ? unusable : "(null)");
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "still in the absolute path");

    EXPECT_NE(ReadFile(DefaultLog()).find("in the default"), std::string::npos);
    EXPECT_EQ(Lines(ReadFile(root / "logs/OTHER.LOG")).size(), 1u);
    EXPECT_NE(ReadFile(root / "logs/OTHER.LOG").find("in the bare name"), std::string::npos);
    auto lines = Lines(ReadFile(absolute));
    // The absolute file holds the line from before the refused switches and the one after them, so
    // there are exactly two.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("still in the absolute path"), std::string::npos);
}

TEST_F(LogTest, ADriveLetterPathGoesThroughTheDriveMap) {
    ASSERT_TRUE(platform::MapDrive("T:", root / "tdrive"));
    // The directory is created first because kvPXLog_SetFile refuses a path whose directory does
    // not exist.
    ASSERT_EQ(kvpxtest::RunShell("mkdir -p '" + root / "tdrive/logs" + "'"), 0);
    // The backslash path is translated through the drive map to root/tdrive/logs/Monitor.log.
    EXPECT_NE(kvPXLog_SetFile("T:\\logs\\Monitor.log"), 0);
    kvPXLog_Write(3, 0, 0, "m", "f", "s", "on drive T");
    EXPECT_NE(ReadFile(root / "tdrive/logs/Monitor.log").find("on drive T"), std::string::npos);
    EXPECT_EQ(kvPXLog_SetFile("Q:\\unmapped.log"), 0);
}

TEST_F(LogTest, ConcurrentWritersNeverMixTheirLines) {
    // Each thread writes 200 lines that end with 100 copies of the letter 'a' + t; any line mixed
    // with another thread's output breaks either the total count or the letter check.
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                kvPXLog_Write(3, 0, 0, "m", "f", "isis", t, ":", i, std::string(100, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    auto lines = Lines(ReadFile(DefaultLog()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    for (const std::string& line : lines) {
        size_t colon = line.find("m f: ");
        ASSERT_NE(colon, std::string::npos) << line;
        // t is 0 to 7, a single digit, so the character five past the start of "m f: " is the
        // thread number.
        int t = line[colon + 5] - '0';
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'a' + t)) << line;
    }
}

// Each call to the hook is recorded here; the store is global because RecordBox receives no
// context pointer.
struct Shown {
    int level;
    std::string module, function, message;
};
std::vector<Shown> g_shown;
void RecordBox(int level, const char* module, const char* function, const char* message) {
    g_shown.push_back({level, module, function, message});
}

TEST_F(LogTest, ShownMessagesGoToTheHookOrElseToStandardError) {
    kvPXLog_SetLevel(0);  // shown whatever the level; the log line still follows the filter
    kvPXLog_SetMessageBoxHook(RecordBox);
    // A show flag of 1 hands the joined text to the hook; a flag of 0 on the next call does not.
    kvPXLog_Write(1, 1, 0, "kvPXUTL", "CheckEditField", "sis", "Enter a value from 1 to ", 99, ".");
    kvPXLog_Write(1, 0, 0, "kvPXUTL", "CheckEditField", "s", "not shown");
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].level, 1);
    EXPECT_EQ(g_shown[0].module, "kvPXUTL");
    EXPECT_EQ(g_shown[0].function, "CheckEditField");
    EXPECT_EQ(g_shown[0].message, "Enter a value from 1 to 99.");

    kvPXLog_SetMessageBoxHook(nullptr);
    kvPXLog_SetLevel(3);
    testing::internal::CaptureStderr();
    // With no hook, a shown message goes to standard error as "module function: message" and,
    // since 1 <= 3, is also written to the log file.
    kvPXLog_Write(1, 1, 0, "kvPXUTL", "CheckEditField", "s", "to the terminal");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kvPXUTL CheckEditField: to the terminal\n");
    EXPECT_EQ(g_shown.size(), 1u);
    EXPECT_NE(ReadFile(DefaultLog()).find("ERROR  kvPXUTL CheckEditField: to the terminal"),
              std::string::npos);
}

TEST_F(LogTest, EventsReachTheApplicationLogThatAnotherProcessLists) {
    // kvPXLog_WriteEvent returns 1 once the event is stored; the host tool then lists the
    // Application log from a separate process, one event per line.
    EXPECT_EQ(kvPXLog_WriteEvent(6, "kvPXUlvar", "ServiceStart", "ss", "The Pyxon Monitor ", "has started"),
              1);
    EXPECT_EQ(kvPXLog_WriteEvent(1, "kvPXSvc", "main", "ss", "unrecognised parameter - ", "-x"), 1);
    EXPECT_EQ(kvPXLog_WriteEvent(2, "kvPXUlvar", "F", "sl", "warned ", 3L), 1);

    std::string out = root / "list.txt";
    ASSERT_EQ(kvpxtest::RunShell(kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") +
                                 " eventlog list Application > " + out),
              0);
    auto lines = Lines(ReadFile(out));
    ASSERT_EQ(lines.size(), 3u);
    const char* expected[] = {"\tInformation\tkvPXUlvar\t6\tThe Pyxon Monitor has started",
                              "\tError\tkvPXUlvar\t1\tunrecognised parameter - -x",
                              "\tWarning\tkvPXUlvar\t2\twarned 3"};
    for (int i = 0; i < 3; ++i) {
        // Each listed line starts with its ordinal (1 to 3) and a tab, and ends with the
        // tab-separated type, source, number and text.
        EXPECT_EQ(lines[i].substr(0, 2), std::to_string(i + 1) + "\t");
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - std::string(expected[i]).size()), expected[i]);
    }
    // Events are not copied into the log file.
    EXPECT_EQ(ReadFile(DefaultLog()).find("has started"), std::string::npos);
}

TEST_F(LogTest, AnEventThatCannotBeStoredIsKeptInTheLogFile) {
    // Filling eventlog.db with 4096 'z' bytes leaves a store that cannot take the event, so the
    // call returns 0 and the message is written to the default log as an ERROR line.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "eventlog.db", std::string(4096, 'z')));
    EXPECT_EQ(kvPXLog_WriteEvent(1, "kvPXSvc", "main", "s", "dispatcher failed"), 0);
    EXPECT_NE(ReadFile(DefaultLog()).find("ERROR  kvPXSvc main: dispatcher failed"), std::string::npos);
}

}  // namespace
