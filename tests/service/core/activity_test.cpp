/*
 * Tests the activity trace at a fixed local time with all three real-time console gates open.
 * SetUp routes every broadcast line into g_Broadcasted through SetActivityBroadcast, and TearDown
 * resets the hook to nullptr. TraceActivity builds a line with FormatActivityLine and hands it to
 * the hook, returning 1 when it is sent and 0 when it is dropped. The tests cover the date order
 * taken from the DateFormat registry value, each console gate, the console-list lock, the line
 * length limit and the component-name table.
 */
#include "service/core/activity.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/core/state.h"
#include "tests/support/testing.h"

namespace {

// Collects, in order, each line the trace hands to the broadcast hook; SetUp clears it so no test
// sees another's lines.
std::vector<std::string> g_Broadcasted;
void Record(const char* line) {
    g_Broadcasted.push_back(line);
}

class Activity : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        kvPXREG_CreateKey(kCurrentVersionKey);
        clock->SetLocal(2007, 3, 5, 14, 3, 9);
        // Zero here is the value the drop test expects to find unchanged when no line was ever
        // built.
        g_ActivityDateFormat = 0;
        // The three console flags start open so lines are sent; the drop test closes one at a
        // time.
        g_EnableConsoleSupport = 1;
        g_ConsoleStarted = 1;
        g_RealTimeConsoleCount = 1;
        g_Broadcasted.clear();
        SetActivityBroadcast(Record);
    }
    void TearDown() override { SetActivityBroadcast(nullptr); }
    platform::ScopedFakeClock clock;
};

TEST_F(Activity, LineWithDateFormat2IsMonthFirst) {
    kvPXREG_WriteDword(kCurrentVersionKey, "DateFormat", 2);
    // The format letters take the arguments in order and append them with no separator, so
    // "Performing check " + "42" + "7" ends the line in "427".
    EXPECT_EQ(TraceActivity(kActivityDiskSpaceMonitor, "sil", "Performing check ", 42, 7L), 1);
    ASSERT_EQ(g_Broadcasted.size(), 1u);
    // DateFormat 2 puts the month first and uses a two-digit year, followed by HH:MM.SS, three
    // spaces, the bracketed component name, three spaces and the text.
    EXPECT_EQ(g_Broadcasted[0], "03/05/07 14:03.09   [Disk Space Monitor]   Performing check 427");
}

TEST_F(Activity, DayFirstWhenDateFormatMissingOrOne) {
    // Component 99 has no name, so the brackets stay empty; with no DateFormat value written, the
    // day comes first.
    EXPECT_EQ(FormatActivityLine(99, "s", "x"), "05/03/07 14:03.09   []   x");
}

TEST_F(Activity, DroppedUnlessAConsoleTakesRealTimeLines) {
    struct Case {
        int support, started, count;
    } cases[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    for (const auto& c : cases) {
        g_EnableConsoleSupport = c.support;
        g_ConsoleStarted = c.started;
        g_RealTimeConsoleCount = c.count;
        EXPECT_EQ(TraceActivity(kActivityWebServer, "s", "Generating web data"), 0);
    }
    EXPECT_TRUE(g_Broadcasted.empty());
    // DateFormat was never needed: no line was built.
    EXPECT_EQ(g_ActivityDateFormat.load(), 0);
}

TEST_F(Activity, DroppedWhileTheConsoleListIsBusy) {
    // This thread holds the console client lock while another thread traces, and the join comes
    // before Leave, so a TraceActivity that waited for the lock would hang the test instead of
    // returning 0.
    g_ConsoleClientsLock.Enter();
    int result = -1;
    std::thread other([&] { result = TraceActivity(kActivityMainServer, "s", "busy"); });
    other.join();
    g_ConsoleClientsLock.Leave();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(g_Broadcasted.empty());
}

TEST_F(Activity, LineIsCutAtTheLimit) {
    // An empty format yields only the date, time and bracketed name, which the later fillers are
    // sized against.
    const std::string prefix = FormatActivityLine(kActivityFileMonitor, "");
    std::string longText(2000, 'x');
    // The 2000-character text overflows the limit; its last three kept characters become "..." and
    // "never" is not appended.
    std::string line = FormatActivityLine(kActivityFileMonitor, "ss", longText.c_str(), "never");
    EXPECT_EQ(line.size(), kActivityLineLimit);
    EXPECT_EQ(line.substr(line.size() - 4), "x...");

    // A number that does not fit is replaced by "...", and nothing follows.
    std::string filler(kActivityLineLimit - prefix.size() - 2, 'y');
    // Two characters of room remain after the filler, and 12345 needs five, so even the ellipsis
    // is cut to two dots and "z" is dropped.
    line = FormatActivityLine(kActivityFileMonitor, "sis", filler.c_str(), 12345, "z");
    EXPECT_EQ(line, prefix + filler + "..");  // only two characters of room were left
    filler.resize(kActivityLineLimit - prefix.size() - 5);
    // Five characters of room remain and 123456 needs six, so "..." takes three of them and the
    // line ends two short of the limit.
    line = FormatActivityLine(kActivityFileMonitor, "sis", filler.c_str(), 123456, "z");
    EXPECT_EQ(line, prefix + filler + "...");
    // A text that fits exactly is kept whole.
    std::string exact(kActivityLineLimit - prefix.size(), 'w');
    EXPECT_EQ(FormatActivityLine(kActivityFileMonitor, "s", exact.c_str()), prefix + exact);
}

TEST(ActivityNames, Table) {
    const std::pair<int, const char*> names[] = {{1, "Alert Engine"},
                                                 {2, "Event Log Monitor"},
                                                 {3, "Log File Monitor"},
                                                 {4, "Performance Monitor"},
                                                 {12, "Alert/Notify"},
                                                 {13, "Web Server"},
                                                 {14, "Summary"},
                                                 {16, "File Monitor"},
                                                 {19, "Delayed Alert/Notify"},
                                                 {20, "Disk Space Monitor"},
                                                 {21, "Main Server"},
                                                 {22, "Console Handler"},
                                                 {24, "File/Print Monitor"},
                                                 {0, ""},
                                                 {5, ""},
                                                 {23, ""}};
    // Ids with no entry (0, 5, 23) give an empty string rather than a null, and the id is streamed
    // so a failure names it.
    for (const auto& [id, name] : names) EXPECT_STREQ(ActivityComponentName(id), name) << id;
}

}  // namespace
