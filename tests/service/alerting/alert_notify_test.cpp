/*
 * Exercises the alert notifier through the AlertStoreTest fixture, which provides the registry
 * values, the data directory and the recorded activity, console and log lines. Each test raises
 * alerts through NotifyError or NotifyInternalError and then checks the numbered ULVn.err files,
 * the CR LF queue file, StoredMsgNo and MaxStoredMsgs, g_AlertEvent and g_SummaryCounters. The
 * numbers run in a ring of MaxStoredMsgs files. A file still waiting in the queue is never reused:
 * numbers go past the ring instead, and files past the ring are removed once they are free. The
 * event and counters are globals, so SetUp clears them for each test.
 */
#include "service/alerting/alert_notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/ini.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

class NotifyTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        // The fixed local time and an uptime of 3600000 ms (one hour) make Time and RunningTime
        // stable enough to compare with the golden file byte for byte.
        clock->SetLocal(2007, 2, 3, 9, 5, 7);
        clock->SetUptimeMillis(3600000);
        // g_AlertEvent and g_SummaryCounters outlive a test, so they are cleared here to keep one
        // test's alerts out of the next.
        g_AlertEvent.Reset();
        for (long& counter : g_SummaryCounters) counter = 0;
    }

    // NotifyError with a writable copy of the message.
    static int Raise(int type, DWORD level, int action, const char* title, const char* source,
                     std::string message, const char* info1 = nullptr, const char* info2 = nullptr,
                     const char* info3 = nullptr, int autoResponse = 0) {
        // NotifyError cleans the message buffer in place, so it is given a writable copy rather
        // than a literal.
        return NotifyError(type, level, action, title, source, message.data(), info1, info2, info3,
                           autoResponse);
    }

    // Each queue entry must end in CR LF. A trailing piece without it fails the test and is not
    // returned.
    std::vector<std::string> QueueLines() const {
        std::vector<std::string> lines;
        std::string text = kvpxtest::ReadFile(Queue());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "every queue line ends in CR LF";
            if (end == std::string::npos) break;
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }

    platform::ScopedFakeClock clock;
};

TEST_F(NotifyTest, AlertFileMatchesTheGoldenFileAndIsQueuedCountedAndSignalled) {
    SetDword("MaxStoredMsgs", 50);
    // StoredMsgNo 6 makes this alert number 7, so the file is ULV7.err and the queue gets
    // QueuedName(7).
    SetDword("StoredMsgNo", 6);
    ASSERT_EQ(
        Raise(ErrorTypeDiskSpace, 4, 0, "Disk Space Low", "Drive C", "Only 5Mb left on C:", "C:", "100", "5"),
        1);

    std::string golden =
        kvpxtest::ReadFile(std::string(KVPX_SOURCE_DIR) + "/tests/service/alerting/golden/ULV7.err");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(kvpxtest::ReadFile(AlertFile(7)), golden);
    // The configuration utility writes its test files key by key with the private-profile functions: the
    // same values in the same order give the same bytes.
    std::string keyByKey = root / "keybykey.err";
    // Rebuilds the golden file by writing each key=value line through IniWriteString. Trailing CRs
    // are stripped, and lines without '=', such as the section header, are skipped. Equal bytes
    // show that NotifyError's layout matches the private-profile writer's.
    std::istringstream lines(golden);
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of('\r') + 1);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        ASSERT_EQ(platform::IniWriteString("Default", line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(),
                                           keyByKey),
                  1);
    }
    EXPECT_EQ(kvpxtest::ReadFile(keyByKey), golden);

    EXPECT_EQ(Dword("StoredMsgNo"), 7u);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()), QueuedName(7) + "\r\n");
    EXPECT_TRUE(g_AlertEvent.IsSet());
    // Disk-space alerts are counted in entry 1, as SummaryCountsByErrorType lists.
    EXPECT_EQ(g_SummaryCounters[1], 1);
    EXPECT_EQ(Activity(),
              std::vector<std::string>{"12:Recording alert information for check Disk Space Low"});
    EXPECT_EQ(Consoles(), std::vector<std::string>{"03/02/2007 09:05:07|Disk Space Low|Only 5Mb left on C:"});
}

TEST_F(NotifyTest, NumbersWrapAtMaxStoredMsgsAndTheOldFileIsReplaced) {
    SetDword("MaxStoredMsgs", 50);
    // StoredMsgNo equals the limit, so the next number wraps to 1.
    SetDword("StoredMsgNo", 50);
    ASSERT_TRUE(kvpxtest::WriteFile(AlertFile(1), "[Default]\r\nStale=1\r\nMessage=old\r\n"));
    ASSERT_EQ(Raise(ErrorTypeLog, 1, 0, "Event", "System Event Log", "new"), 1);
    EXPECT_EQ(Dword("StoredMsgNo"), 1u);
    EXPECT_EQ(Key(AlertFile(1), "Message"), "new");
    // The stale file is replaced whole rather than merged, so its extra key is gone.
    EXPECT_EQ(Key(AlertFile(1), "Stale"), "<missing>");
    EXPECT_EQ(AlertNumbers(), std::vector<int>{1});
}

TEST_F(NotifyTest, MissingMaxStoredMsgsIsWrittenAsFiftyWithAWarning) {
    ASSERT_EQ(Raise(ErrorTypePerformance, 1, 0, "Counter", "CPU", "high"), 1);
    EXPECT_EQ(Dword("MaxStoredMsgs"), 50u);
    EXPECT_EQ(Dword("StoredMsgNo"), 1u);
    EXPECT_TRUE(
        Logged("kvPXAlertNotification GetNextFileNo: Warning: Error reading maximum stored error msg. no. "
               "from Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion"));
    // A zero counts as missing too (ULV1.err delivered, so its number is free again).
    ASSERT_EQ(std::remove(Queue().c_str()), 0);
    // The queue was removed just above, so ULV1.err is free again. A zero limit is then treated as
    // missing: it is rewritten as 50, and StoredMsgNo 50 wraps to 1.
    SetDword("MaxStoredMsgs", 0);
    SetDword("StoredMsgNo", 50);
    EXPECT_EQ(GetNextFileNo(), 1);
    EXPECT_EQ(Dword("MaxStoredMsgs"), 50u);
}

TEST_F(NotifyTest, MessageIsCleanedInPlaceAndSizedAfterCleaning) {
    std::string message = "Line one\r\nline \"two\" ~ it's";
    ASSERT_EQ(
        NotifyError(ErrorTypeMonitorSpecific, 2, 0, "T", "S", message.data(), nullptr, nullptr, nullptr, 0),
        1);
    // CR, LF, '"', '~' and '\'' each become one space, so "\r\n" gives two spaces and the length
    // stays 27. MessageSize 27 matches the cleaned text.
    EXPECT_EQ(message, "Line one  line  two    it s");
    std::string file = kvpxtest::ReadFile(AlertFile(1));
    EXPECT_NE(file.find("\r\nMessage=Line one  line  two    it s\r\nMessageSize=27\r\n"), std::string::npos)
        << file;
    // Details that were not given are not written.
    EXPECT_EQ(Key(AlertFile(1), "AdditionalInfo1"), "<missing>");

    char text[] = "a\rb\nc~d'e\"f";
    SanitiseMessageText(text);
    EXPECT_STREQ(text, "a b c d e f");
    // SanitiseMessageText must return on a null pointer.
    SanitiseMessageText(nullptr);
}

TEST_F(NotifyTest, LineBreaksInAnyValueCannotAddKeys) {
    // Every line break in the title, source and details becomes a space. Injected "Key=value" or
    // "[Section]" text therefore stays inside its own value.
    ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 2, 0, "Title\r\nAlertAction=1", "Src\nSMTPDelayed=TRUE", "m",
                    "i1\r\nSent=Y", "i2\n[Other]", "i3\rAuto-Response=1"),
              1);
    std::string file = AlertFile(1);
    EXPECT_EQ(Key(file, "AlertAction"), "0");
    EXPECT_EQ(Key(file, "SMTPDelayed"), "<missing>");
    EXPECT_EQ(Key(file, "Sent"), "N");
    EXPECT_EQ(Key(file, "Auto-Response"), "0");
    EXPECT_EQ(Key(file, "ErrorTitle"), "Title  AlertAction=1");
    EXPECT_EQ(Key(file, "AppName"), "Src SMTPDelayed=TRUE");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "i2 [Other]");
    // The full key order when all three details are given.
    std::vector<std::string> expected = {"Message",
                                         "MessageSize",
                                         "ErrorType",
                                         "AlertLevel",
                                         "AlertAction",
                                         "Auto-Response",
                                         "UserID",
                                         "Time",
                                         "AppName",
                                         "Origin",
                                         "Sent",
                                         "RunningTime",
                                         "ErrorTitle",
                                         "AdditionalInfo1",
                                         "AdditionalInfo2",
                                         "AdditionalInfo3",
                                         "APILogged",
                                         "LoggedOn",
                                         "TestID",
                                         "ErrorXStatus"};
    EXPECT_EQ(Keys(file), expected);
    std::vector<std::string> sections;
    // A single Default section shows that "[Other]" did not start a section.
    ASSERT_TRUE(platform::IniSections(file, sections));
    EXPECT_EQ(sections, std::vector<std::string>{"Default"});
}

TEST_F(NotifyTest, InternalErrorIsNumberedAndCountedButNeverQueued) {
    SetDword("MaxStoredMsgs", 50);
    std::string message = "Cannot \"send\"";
    // Internal errors are also cleaned in place: each '"' becomes a space.
    ASSERT_EQ(NotifyInternalError("SMTP Error", "Alert Thread", message.data()), 1);
    EXPECT_EQ(message, "Cannot  send ");
    // Internal errors carry no AlertLevel, AlertAction, Auto-Response or AdditionalInfo keys. They
    // take a ring number and count in entry 0, but they are never queued and never set the event.
    // A console line is still written.
    std::vector<std::string> expected = {"Message",   "MessageSize", "ErrorType", "UserID",      "Time",
                                         "AppName",   "Origin",      "Sent",      "RunningTime", "ErrorTitle",
                                         "APILogged", "LoggedOn",    "TestID",    "ErrorXStatus"};
    EXPECT_EQ(Keys(AlertFile(1)), expected);
    EXPECT_EQ(Key(AlertFile(1), "ErrorType"), "16");
    EXPECT_EQ(Dword("StoredMsgNo"), 1u);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()), "");
    EXPECT_FALSE(g_AlertEvent.IsSet());
    EXPECT_EQ(g_SummaryCounters[0], 1);
    EXPECT_EQ(Activity(), std::vector<std::string>{
                              "12:Recording internal/configuration error information for check SMTP Error"});
    EXPECT_EQ(Consoles().size(), 1u);
}

TEST_F(NotifyTest, AQueuedAlertFileIsNeverTakenAndConsolesCanBeOff) {
    // Both files of the ring wait for delivery: the new alert goes past the ring instead of over one.
    SetDword("MaxStoredMsgs", 2);
    ASSERT_TRUE(kvpxtest::WriteFile(AlertFile(1), "[Default]\r\nErrorTitle=one\r\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), QueuedName(1) + "\r\n" + QueuedName(2) + "\r\n"));
    g_EnableConsoleSupport = 0;
    ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 1, 0, "T", "S", "again"), 1);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()),
              QueuedName(1) + "\r\n" + QueuedName(2) + "\r\n" + QueuedName(3) + "\r\n");
    EXPECT_EQ(Key(AlertFile(1), "ErrorTitle"), "one");
    EXPECT_EQ(Key(AlertFile(3), "Message"), "again");
    EXPECT_EQ(Dword("StoredMsgNo"), 3u);
    EXPECT_TRUE(
        Logged("All 2 alert files are waiting for delivery. New alerts are numbered beyond "
               "MaxStoredMsgs until alert files are free again"));
    EXPECT_TRUE(g_AlertEvent.IsSet());
    EXPECT_TRUE(Consoles().empty());

    // Once the queue has moved on, the ring is used again from the number after the newest.
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), QueuedName(3) + "\r\n"));
    // Only 3 is queued now. The number after the newest, 3, lies beyond the limit of 2, so it
    // wraps to 1.
    ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 1, 0, "T", "S", "next"), 1);
    EXPECT_EQ(Key(AlertFile(1), "Message"), "next");
}

// A file past the ring goes once it is free (neither queued nor kept), as the queue is seen when a later
// number is drawn, whoever changed the queue; a file still queued stays, and a number the grown ring
// takes in is left alone.
TEST_F(NotifyTest, FilesPastTheRingAreRemovedOnceFreeAndQueuedOnesStay) {
    // Numbers 1 and 2 are queued, so the three alerts take 3, 4 and 5. No ULV1 or ULV2 file
    // exists, which is why AlertNumbers lists only 3 to 5.
    SetDword("MaxStoredMsgs", 2);
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), QueuedName(1) + "\r\n" + QueuedName(2) + "\r\n"));
    for (const char* message : {"three", "four", "five"})
        ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 1, 0, "T", "S", message), 1);
    EXPECT_EQ(Key(AlertFile(5), "Message"), "five");
    EXPECT_EQ(AlertNumbers(), (std::vector<int>{3, 4, 5}));

    // The queue moves on past 1, 2 and 3, as another writer leaves it: 3 is removed when the next number
    // is drawn (ring number 1); 4 and 5 are still queued.
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), QueuedName(4) + "\r\n" + QueuedName(5) + "\r\n"));
    // This draw gives ring number 1. File 3 is neither queued nor inside the ring, so it is
    // removed; 4 and 5 are queued and stay.
    ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 1, 0, "T", "S", "ring again"), 1);
    EXPECT_EQ(Key(AlertFile(1), "Message"), "ring again");
    EXPECT_EQ(AlertNumbers(), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(Key(AlertFile(4), "Message"), "four");

    // The ring grows to take in 4: only 5 is past it, and it goes once free.
    SetDword("MaxStoredMsgs", 4);
    // With the limit raised to 4 and an empty queue, the next number is 2. File 5 lies past the
    // grown ring and is free, so it goes; file 4 is now inside the ring and is kept.
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), ""));
    ASSERT_EQ(Raise(ErrorTypeMonitorSpecific, 1, 0, "T", "S", "two"), 1);
    EXPECT_EQ(AlertNumbers(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(Key(AlertFile(4), "Message"), "four");
}

TEST_F(NotifyTest, AnAlertThatCannotBeWrittenIsLostLoggedAndNeitherQueuedNorCounted) {
    std::string missing = root / "no-such-dir";
    // Points the data directory at a directory that does not exist, so writing ULV1.err fails.
    std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", missing.c_str());
    // A write failure returns 0 and leaves no trace beyond the logged message: nothing is queued,
    // counted, signalled, or sent to activity or the consoles.
    EXPECT_EQ(Raise(ErrorTypeDiskSpace, 1, 0, "T", "S", "lost"), 0);
    EXPECT_TRUE(Logged("kvPXAlertNotification NotifyError: Unable to write the error message to the file " +
                       missing + "\\ULV1.err"));
    EXPECT_EQ(g_SummaryCounters[1], 0);
    EXPECT_FALSE(g_AlertEvent.IsSet());
    EXPECT_TRUE(Activity().empty());
    EXPECT_TRUE(Consoles().empty());
}

TEST_F(NotifyTest, SummaryCountsByErrorType) {
    struct Case {
        int type;
        // An index of -1 means CountAlertForSummary must leave all four entries unchanged.
        int index;  // -1: not counted
    } cases[] = {
        {ErrorTypeDiskSpace, 1}, {ErrorTypeMonitorSpecific, 0}, {ErrorTypeLog, 2}, {ErrorTypePerformance, 3},
        {ErrorTypeInternal, 0},  {ErrorTypeGeneral, -1},        {3, -1},           {0, -1}};
    for (const Case& c : cases) {
        long before[4];
        // A snapshot before each call lets each case check only its own increment.
        std::copy(std::begin(g_SummaryCounters), std::end(g_SummaryCounters), before);
        CountAlertForSummary(c.type);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g_SummaryCounters[i], before[i] + (i == c.index ? 1 : 0))
                << "type " << c.type << " entry " << i;
    }
}

TEST_F(NotifyTest, EightThreadsRaisingTwoHundredAlertsEachGetDistinctNumbersAllQueuedOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    constexpr int kTotal = kThreads * kPerThread;
    // A limit of 5000 is above the 1600 alerts raised, so no number wraps, and numbers 1 to 1600
    // must each be handed out exactly once.
    SetDword("MaxStoredMsgs", 5000);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own failures entry, so the counts need no lock.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string message = "thread " + std::to_string(t) + " alert " + std::to_string(i);
                if (NotifyError(ErrorTypeMonitorSpecific, 1, 0, "Load", "Test", message.data(), nullptr,
                                nullptr, nullptr, 0) != 1)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

    EXPECT_EQ(Dword("StoredMsgNo"), static_cast<DWORD>(kTotal));
    std::vector<int> numbers = AlertNumbers();
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kTotal));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), kTotal);
    // Every alert kept its own file: no number was handed out twice.
    std::set<std::string> messages;
    // 1600 distinct messages prove that no file was overwritten by another thread.
    for (int n : numbers) messages.insert(Key(AlertFile(n), "Message"));
    EXPECT_EQ(messages.size(), static_cast<size_t>(kTotal));

    // Every number appears once in the queue, and no line is duplicated or torn.
    std::vector<std::string> lines = QueueLines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kTotal));
    std::set<std::string> queued(lines.begin(), lines.end());
    EXPECT_EQ(queued.size(), static_cast<size_t>(kTotal));
    for (int n = 1; n <= kTotal; ++n) EXPECT_EQ(queued.count(QueuedName(n)), 1u) << n;
    // Monitor-specific alerts count in entry 0, so it reaches 1600.
    EXPECT_EQ(g_SummaryCounters[0], kTotal);
}

}  // namespace
