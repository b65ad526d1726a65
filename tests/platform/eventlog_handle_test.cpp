// Open event-log handles, change notification across processes, and message catalogues.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/hostroot.h"
#include "platform/sync.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using platform::EventLogHandle;
using platform::EventRecord;

// Appends one record to the named log and returns its recordNumber as it stands after AppendEvent;
// a failed append is recorded by EXPECT_TRUE but does not stop the test.
uint32_t Append(const std::string& log, const std::string& source, uint32_t id,
                std::vector<std::string> strings = {}) {
    EventRecord r;
    r.source = source;
    r.eventId = id;
    r.strings = std::move(strings);
    EXPECT_TRUE(platform::AppendEvent(log, r));
    return r.recordNumber;
}

// Reduces records to their event ids so a whole block can be compared in one expectation.
std::vector<uint32_t> Ids(const std::vector<EventRecord>& records) {
    std::vector<uint32_t> ids;
    for (const EventRecord& r : records) ids.push_back(r.eventId);
    return ids;
}

// Builds a shell command that runs the built kvPXHost tool, so the log is changed from another
// process.
std::string Host(const std::string& args) {
    return kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") + " " + args;
}

TEST_F(HostTest, HandleReadsWholeRecordsThatFitAndThenWhatIsAppended) {
    for (uint32_t id = 1; id <= 5; ++id) Append("Application", "Src", id, {"text"});
    // sample matches the five appended records, including the computer name the log stores, so one
    // is the size each of them takes.
    EventRecord sample;
    sample.source = "Src";
    sample.computerName = platform::ComputerName();
    sample.strings = {"text"};
    const size_t one = platform::EventRecordSize(sample);
    EXPECT_EQ(one % 4, 0u);

    EventLogHandle log;
    // The name is matched without regard to case, and LogName gives it as the log spells it.
    ASSERT_TRUE(log.Open("APPLICATION"));
    EXPECT_EQ(log.LogName(), "Application");
    std::vector<EventRecord> block;
    uint32_t needed = 0;
    // A buffer of 2.5 records holds only two whole ones, so ids 1 and 2 come back and the read
    // position moves to record 3.
    ASSERT_TRUE(log.ReadSequential(2 * one + one / 2, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(log.ReadSequential(5000, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_FALSE(log.ReadSequential(5000, block, &needed));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorHandleEof);
    EXPECT_TRUE(block.empty());

    // A record larger than the buffer: the size it needs, and the position stays.
    Append("Application", "Src", 6, {std::string(6000, 'x')});
    Append("Application", "Src", 7);
    // The 6000-character insert makes record 6 bigger than 5000 bytes, so needed exceeds 6000 and
    // a retry with exactly that size succeeds.
    ASSERT_FALSE(log.ReadSequential(5000, block, &needed));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInsufficientBuffer);
    EXPECT_GT(needed, 6000u);
    ASSERT_TRUE(log.ReadSequential(needed, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{6}));
    ASSERT_TRUE(log.ReadSequential(5000, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{7}));

    // A seek read starts at the record named and moves the sequential position after it.
    ASSERT_TRUE(log.ReadFrom(2, 2 * one, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{2, 3}));
    ASSERT_TRUE(log.ReadSequential(one, block, &needed));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{4}));
    // Record number 99 does not exist, which is an invalid parameter rather than end-of-file.
    EXPECT_FALSE(log.ReadFrom(99, 5000, block, &needed));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(HostTest, HandleOfAClearedLogReportsFileChangedUntilReopened) {
    Append("System", "Src", 1);
    Append("System", "Src", 2);
    EventLogHandle log;
    ASSERT_TRUE(log.Open("System"));
    std::vector<EventRecord> block;
    ASSERT_TRUE(log.ReadSequential(5000, block, nullptr));
    ASSERT_TRUE(platform::ClearEventLog("System"));
    Append("System", "Src", 3);
    // The error repeats on every read, not only on the first read after the clear.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(log.ReadSequential(5000, block, nullptr));
        EXPECT_EQ(platform::GetLastError(), platform::kErrorEventlogFileChanged);
    }
    ASSERT_TRUE(log.Open("System"));  // opening again closes the old handle first
    ASSERT_TRUE(log.ReadSequential(5000, block, nullptr));
    EXPECT_EQ(Ids(block), (std::vector<uint32_t>{3}));
    // Clearing restarts the numbering, so event 3 is record 1 of the new log.
    EXPECT_EQ(block[0].recordNumber, 1u);
}

TEST_F(HostTest, HandleFailures) {
    EventLogHandle log;
    EXPECT_FALSE(log.Open("No Such Log"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(platform::EventLogExists("No Such Log"));  // not created by the attempt
    EXPECT_FALSE(log.Open(""));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    std::vector<EventRecord> block;
    // Every operation on a handle that was never opened fails: reading and closing with an
    // invalid-handle error, and NotifyChange by returning false.
    EXPECT_FALSE(log.ReadSequential(5000, block, nullptr));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::Event event(platform::Event::kManualReset);
    EXPECT_FALSE(log.NotifyChange(event));
    EXPECT_FALSE(log.Close());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

// Another process appends and clears; the waiting thread wakes on the log's event, not on the other
// log's, and a closed handle is no longer notified.
TEST_F(HostTest, ChangeNotificationWakesAWaiterForWritesOfAnotherProcess) {
    EventLogHandle app, sys;
    ASSERT_TRUE(app.Open("Application"));
    ASSERT_TRUE(sys.Open("System"));
    // WaitForAny gives the index of the event that woke it: 0 for stop, which is never set, 1 for
    // the Application log and 2 for the System log.
    platform::Event stop(platform::Event::kManualReset);
    platform::Event appChanged(platform::Event::kManualReset);
    platform::Event sysChanged(platform::Event::kManualReset);
    ASSERT_TRUE(app.NotifyChange(appChanged));
    ASSERT_TRUE(sys.NotifyChange(sysChanged));
    EXPECT_FALSE(appChanged.IsSet());

    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write System Disk error 11 'bad block' >/dev/null")), 0);
    EXPECT_EQ(platform::WaitForAny({&stop, &appChanged, &sysChanged}, 30000), 2u);
    EXPECT_FALSE(appChanged.IsSet());
    // Manual-reset events stay set, so each one is reset before the next round, or the next wait
    // would return at once.
    sysChanged.Reset();

    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog clear System")), 0);
    EXPECT_EQ(platform::WaitForAny({&stop, &appChanged, &sysChanged}, 30000), 2u);
    sysChanged.Reset();

    ASSERT_TRUE(sys.Close());
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write System Disk error 11 >/dev/null")), 0);
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog write Application Disk error 12 >/dev/null")), 0);
    // Only the Application write can wake the waiter, since the System handle was closed before
    // its write.
    EXPECT_EQ(platform::WaitForAny({&stop, &appChanged, &sysChanged}, 30000), 1u);
    EXPECT_FALSE(sysChanged.IsSet());
}

TEST_F(HostTest, ChangeMadeBetweenOpenAndNotifyIsReportedAtOnce) {
    EventLogHandle log;
    ASSERT_TRUE(log.Open("Application"));
    // The append comes after Open but before NotifyChange, so NotifyChange sets the event at once
    // instead of waiting for the next change.
    Append("Application", "Src", 1);
    platform::Event changed(platform::Event::kManualReset);
    ASSERT_TRUE(log.NotifyChange(changed));
    EXPECT_TRUE(changed.IsSet());
}

TEST(MessageFormatting, InsertsAndEscapes) {
    // Insert %1 is "one", %3 holds percent signs that must be copied as they are, %4 to %10 are
    // empty and %11 is "eleven".
    const std::vector<std::string> inserts = {"one", "two", "%%1234", "", "", "", "", "", "", "", "eleven"};
    // Each case pairs a message with its expected text: %12 and %99 name inserts beyond the eleven
    // given and stay as written, %0 ends the output, and a percent before a space is dropped while
    // one at the very end is kept.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"The %1 and the %2.", "The one and the two."},
        {"%2%1", "twoone"},
        {"Inserts copied as they are: %3", "Inserts copied as they are: %%1234"},
        {"%11 is two digits", "eleven is two digits"},
        {"%1!s! with a format", "one with a format"},
        {"Missing %12 and %99 stay", "Missing %12 and %99 stay"},
        {"Line%nbreak%rcr%ttab%bblank", "Line\r\nbreak\rcr\ttab blank"},
        {"100%% sure%. %!", "100% sure. !"},
        {"Ends here%0 not this", "Ends here"},
        {"A lone % at the end %", "A lone  at the end %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::FormatMessageText(c.text, inserts), c.expected);
    }
    // The third argument leaves inserts unexpanded while %n still becomes CR LF.
    EXPECT_EQ(platform::FormatMessageText("%1 of %2%n", inserts, true), "%1 of %2\r\n");
}

TEST(MessageFormatting, EnvironmentVariables) {
    ::setenv("KVPX_TEST_DIR", "/opt/x", 1);
    ::unsetenv("KVPX_TEST_MISSING");
    // A known variable between percent signs is replaced; an unset one is left with its percent
    // signs.
    EXPECT_EQ(platform::ExpandEnvironmentText("%KVPX_TEST_DIR%\\a.dll"), "/opt/x\\a.dll");
    EXPECT_EQ(platform::ExpandEnvironmentText("%KVPX_TEST_MISSING%\\b;%KVPX_TEST_DIR%"),
              "%KVPX_TEST_MISSING%\\b;/opt/x");
    // A "%" that opens no variable stays, and the next one may open one.
    EXPECT_EQ(platform::ExpandEnvironmentText("50% of %KVPX_TEST_DIR%"), "50% of /opt/x");
    EXPECT_EQ(platform::ExpandEnvironmentText("100%"), "100%");
}

TEST_F(HostTest, CataloguesLoadFromTheHostDirectoryOrAPath) {
    // Messages are written to messages/app.cat under the host root, readable and writable only by
    // its owner; writing id 1000 again replaces its text, and a text holding a newline is refused.
    ASSERT_TRUE(platform::SetCatalogueMessage("app.cat", 1000, "Service %1 stopped"));
    ASSERT_TRUE(platform::SetCatalogueMessage("app.cat", 0xC0000BB9u, "Disk %1 failed%n"));
    ASSERT_TRUE(platform::SetCatalogueMessage("app.cat", 1000, "Service %1 has stopped"));  // replaced
    EXPECT_FALSE(platform::SetCatalogueMessage("app.cat", 1, "two\nlines"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    struct stat st {};
    ASSERT_EQ(::stat((root / "messages/app.cat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    platform::MessageCatalogue catalogue;
    // A bare name loads from the host's messages directory; a path loads that file.
    ASSERT_TRUE(catalogue.Load("app.cat"));
    std::string text;
    ASSERT_TRUE(catalogue.Format(1000, {"Spooler"}, text));
    EXPECT_EQ(text, "Service Spooler has stopped");
    ASSERT_TRUE(catalogue.Format(0xC0000BB9u, {"K:"}, text));
    EXPECT_EQ(text, "Disk K: failed\r\n");
    EXPECT_FALSE(catalogue.Find(0xBB9u, text));  // the full id names the message
    // An id the catalogue lacks comes from the system's message table, when that has it.
    ASSERT_TRUE(catalogue.Format(2, {}, text));
    EXPECT_EQ(text, platform::ErrorText(2));
    EXPECT_FALSE(catalogue.Format(777777, {}, text));

    // Written by hand: comments, hexadecimal ids, CR LF line ends; and a native path.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "hand.cat", "# comment\r\n; another\r\n\r\n0x10=sixteen %1\r\n"));
    // Loading replaces the previous contents, so id 1000 from app.cat is gone; the hexadecimal id
    // 0x10 is 16.
    ASSERT_TRUE(catalogue.Load(root / "hand.cat"));
    ASSERT_TRUE(catalogue.Format(16, {"x"}, text));
    EXPECT_EQ(text, "sixteen x");
    EXPECT_FALSE(catalogue.Find(1000, text));

    ASSERT_TRUE(kvpxtest::WriteFile(root / "bad.cat", "12=fine\nnot a message line\n"));
    // One line that is not of the form id=text fails the whole load with bad format, and the good
    // line before it is not kept.
    EXPECT_FALSE(catalogue.Load(root / "bad.cat"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadFormat);
    EXPECT_FALSE(catalogue.Find(12, text));
    EXPECT_FALSE(catalogue.Load("missing.dll"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(catalogue.Load("Q:\\unmapped\\x.dll"));
}

// The eventlog message command of kvPXHost writes the same catalogue that MessageCatalogue reads,
// hexadecimal ids included.
TEST_F(HostTest, KvpxHostWritesCatalogueMessages) {
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog message app.cat 0xC0000BB9 'Drive %1 is full'")), 0);
    ASSERT_EQ(kvpxtest::RunShell(Host("eventlog message app.cat 7 'Seven'")), 0);
    // A non-numeric id makes the tool exit with status 2.
    EXPECT_EQ(kvpxtest::RunShell(Host("eventlog message app.cat x 'bad id' 2>/dev/null")), 2);
    platform::MessageCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load("app.cat"));
    std::string text;
    ASSERT_TRUE(catalogue.Format(0xC0000BB9u, {"K:"}, text));
    EXPECT_EQ(text, "Drive K: is full");
    ASSERT_TRUE(catalogue.Find(7, text));
    EXPECT_EQ(text, "Seven");
}

}  // namespace
