/*
 * Tests the platform event log through its free functions on a fresh HostTest root, where the
 * whole store lives in the file eventlog.db. AppendEvent stores a record and writes its number
 * back into the caller's record, along with any times or computer name the caller left unset.
 * ReadEvents then returns records from a start number, in either direction, up to a maximum.
 * GetEventLogState reports the count, the number range and the clear and change counters. Log
 * names match in any case and keep the case of their first append.
 */
#include "platform/eventlog.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using platform::EventReadDirection;
using platform::EventRecord;

// Sets only source, id, type and strings; every other field keeps the value a default-constructed
// EventRecord gives it, so the tests can see what AppendEvent fills in.
EventRecord Record(const std::string& source, uint32_t id, uint16_t type, std::vector<std::string> strings) {
    EventRecord r;
    r.source = source;
    r.eventId = id;
    r.eventType = type;
    r.strings = std::move(strings);
    return r;
}

// Keeps the records' order, so one vector comparison checks both which records a read returned and
// in what sequence.
std::vector<uint32_t> Numbers(const std::vector<EventRecord>& records) {
    std::vector<uint32_t> n;
    for (auto& r : records) n.push_back(r.recordNumber);
    return n;
}

TEST_F(HostTest, EventLogKeepsEveryFieldAndReadsInBothDirections) {
    // The fake clock counts milliseconds: 1767225600000 ms is the 1767225600 seconds that
    // timeWritten and timeGenerated are expected to hold below.
    platform::ScopedFakeClock clock(1767225600000LL);  // 2026-01-01 00:00:00 UTC
    // The empty middle string checks that empty strings keep their place in the list when read
    // back.
    EventRecord first = Record("kvPXUlvar", 0xC0000BB9u, platform::kEventError, {"one", "", "three"});
    first.category = 7;
    first.computerName = "FS1";
    // The explicit length of 3 keeps the leading zero byte, so the read-back checks that binary
    // data with zero and 0xff bytes survives whole.
    first.data = std::string("\0\x01\xff", 3);
    ASSERT_TRUE(platform::AppendEvent("Application", first));
    EXPECT_EQ(first.recordNumber, 1u);
    EXPECT_EQ(first.timeWritten, 1767225600);
    EXPECT_EQ(first.timeGenerated, 1767225600);

    // Five seconds later, so the second record's timeWritten is 1767225600 + 5 = 1767225605, while
    // its explicit timeGenerated of 1000 is kept as given.
    clock->Advance(5000);
    EventRecord second = Record("Disk", 11, platform::kEventWarning, {});
    second.timeGenerated = 1000;
    ASSERT_TRUE(platform::AppendEvent("application", second));  // the name matches in any case
    EXPECT_EQ(second.recordNumber, 2u);
    // No computer name was set, so AppendEvent filled in the host's own name.
    EXPECT_EQ(second.computerName, platform::ComputerName());
    EventRecord third = Record("Disk", 12, platform::kEventInformation, {"x"});
    ASSERT_TRUE(platform::AppendEvent("APPLICATION", third));

    std::vector<EventRecord> got;
    // A start number of 0 read forwards begins at the oldest record.
    ASSERT_TRUE(platform::ReadEvents("Application", 0, EventReadDirection::kForwards, 10, got));
    ASSERT_EQ(Numbers(got), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(got[0].eventId, 0xC0000BB9u);
    EXPECT_EQ(got[0].eventType, platform::kEventError);
    EXPECT_EQ(got[0].category, 7);
    EXPECT_EQ(got[0].source, "kvPXUlvar");
    EXPECT_EQ(got[0].computerName, "FS1");
    EXPECT_EQ(got[0].strings, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(got[0].data, std::string("\0\x01\xff", 3));
    EXPECT_EQ(got[1].timeGenerated, 1000);
    EXPECT_EQ(got[1].timeWritten, 1767225605);
    EXPECT_TRUE(got[1].strings.empty());

    // A start past the newest (4) succeeds with nothing, 0 read backwards starts at the newest,
    // and a maximum of 0 returns nothing.
    struct Case {
        uint32_t from;
        EventReadDirection dir;
        size_t max;
        std::vector<uint32_t> numbers;
    } cases[] = {
        {2, EventReadDirection::kForwards, 10, {2, 3}},  {2, EventReadDirection::kForwards, 1, {2}},
        {4, EventReadDirection::kForwards, 10, {}},      {0, EventReadDirection::kBackwards, 2, {3, 2}},
        {2, EventReadDirection::kBackwards, 10, {2, 1}}, {1, EventReadDirection::kForwards, 0, {}},
    };
    for (const Case& c : cases) {
        // The same vector is reused on each pass, and the exact expected results show that each
        // read replaces its contents rather than adding to them.
        ASSERT_TRUE(platform::ReadEvents("Application", c.from, c.dir, c.max, got));
        EXPECT_EQ(Numbers(got), c.numbers) << "from " << c.from << " max " << c.max;
    }

    platform::EventLogState state;
    ASSERT_TRUE(platform::GetEventLogState("Application", state));
    EXPECT_EQ(state.count, 3u);
    EXPECT_EQ(state.oldest, 1u);
    EXPECT_EQ(state.newest, 3u);
    EXPECT_EQ(state.clearCount, 0u);
    // Each append adds one to changeCount; the clearing test shows that a clear adds one more.
    EXPECT_EQ(state.changeCount, 3u);

    struct stat st;
    // The store file is created with mode 0600, so only its owner can read or write it.
    ASSERT_EQ(stat((root / "eventlog.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostTest, ClearingALogRestartsItsNumbersAndIsVisibleInItsState) {
    for (int i = 0; i < 3; ++i) {
        EventRecord r = Record("s", 1, platform::kEventInformation, {"before"});
        ASSERT_TRUE(platform::AppendEvent("System", r));
    }
    ASSERT_TRUE(platform::ClearEventLog("system"));
    platform::EventLogState state;
    ASSERT_TRUE(platform::GetEventLogState("System", state));
    EXPECT_EQ(state.count, 0u);
    EXPECT_EQ(state.oldest, 0u);
    EXPECT_EQ(state.newest, 0u);
    EXPECT_EQ(state.clearCount, 1u);
    // Three appends plus one clear give changeCount 4, while clearCount counts only the clear;
    // count, oldest and newest all drop to 0 for an empty log.
    EXPECT_EQ(state.changeCount, 4u);

    EventRecord r = Record("s", 2, platform::kEventInformation, {"after"});
    ASSERT_TRUE(platform::AppendEvent("System", r));
    // Numbering restarts at 1 after a clear.
    EXPECT_EQ(r.recordNumber, 1u);
    std::vector<EventRecord> got;
    ASSERT_TRUE(platform::ReadEvents("System", 0, EventReadDirection::kForwards, 10, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].strings, std::vector<std::string>{"after"});
}

TEST_F(HostTest, LogsComeIntoBeingWithTheirFirstRecordAndKeepTheirCase) {
    // Before any append these three logs are listed, in this order; any other log does not exist
    // yet.
    EXPECT_EQ(platform::EventLogNames(), (std::vector<std::string>{"Application", "System", "Security"}));
    EXPECT_FALSE(platform::EventLogExists("Directory Service"));
    std::vector<EventRecord> got;
    // A log that does not exist yet cannot be read or cleared; both calls fail with
    // kErrorFileNotFound rather than returning an empty result.
    EXPECT_FALSE(platform::ReadEvents("Directory Service", 0, EventReadDirection::kForwards, 10, got));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::ClearEventLog("Directory Service"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);

    EventRecord r = Record("NTDS", 1, platform::kEventWarning, {});
    ASSERT_TRUE(platform::AppendEvent("Directory Service", r));
    EventRecord again = Record("NTDS", 2, platform::kEventWarning, {});
    ASSERT_TRUE(platform::AppendEvent("DIRECTORY SERVICE", again));
    std::string stored;
    // The stored name keeps the case of the first append, not that of the later "DIRECTORY
    // SERVICE".
    ASSERT_TRUE(platform::EventLogName("directory service", stored));
    EXPECT_EQ(stored, "Directory Service");
    EXPECT_EQ(platform::EventLogNames().back(), "Directory Service");
    EXPECT_EQ(platform::EventLogNames().size(), 4u);

    // An empty name, a 256-character name and a name with a newline are each refused with
    // kErrorInvalidParameter.
    for (const std::string& bad : {std::string(), std::string(256, 'x'), std::string("a\nb")}) {
        EventRecord b = Record("s", 1, platform::kEventError, {});
        EXPECT_FALSE(platform::AppendEvent(bad, b));
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    }
}

TEST_F(HostTest, ConcurrentWritersGetDistinctNumbersInTheirOwnOrder) {
    // 8 threads append 40 records each, 320 in all.
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                // The source "T<thread>" and an eventId counting up within each thread let the
                // reader work out which thread wrote each record and in what order.
                EventRecord r = Record("T" + std::to_string(t), static_cast<uint32_t>(i),
                                       platform::kEventError, {std::to_string(i)});
                if (!platform::AppendEvent("Application", r)) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<EventRecord> got;
    ASSERT_TRUE(platform::ReadEvents("Application", 0, EventReadDirection::kForwards, 1000, got));
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> nextOfThread(kThreads, 0);
    // Record numbers must run from 1 to 320 with no gaps or repeats. The records of different
    // threads may interleave, but each thread's eventIds must appear as 0, 1, 2 and so on.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].recordNumber, i + 1);
        int t = std::stoi(got[i].source.substr(1));
        EXPECT_EQ(got[i].eventId, static_cast<uint32_t>(nextOfThread[t]++));
    }
}

TEST_F(HostTest, ACorruptStoreFailsWithoutCrashing) {
    // 8192 'z' bytes are not a valid store, so every later call meets a corrupt file.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "eventlog.db", std::string(8192, 'z')));
    EventRecord r = Record("s", 1, platform::kEventError, {"x"});
    EXPECT_FALSE(platform::AppendEvent("Application", r));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorEventlogFileCorrupt);
    std::vector<EventRecord> got;
    EXPECT_FALSE(platform::ReadEvents("Application", 0, EventReadDirection::kForwards, 10, got));
    platform::EventLogState state;
    EXPECT_FALSE(platform::GetEventLogState("Application", state));
    // With a corrupt store even the three default log names are not listed.
    EXPECT_TRUE(platform::EventLogNames().empty());
}

}  // namespace
