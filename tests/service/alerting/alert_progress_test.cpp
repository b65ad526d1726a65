// The delivery marks of an alert file as another writer may leave the file between two marks: replaced,
// appended to without a line end, removed, or named in another letter case.
#include "service/alerting/alert_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "tests/support/testing.h"

namespace {

class AlertProgressTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ForgetHeldMarksForTesting();
        file = root / "ULV1.err";
        Write(file, kAlert);
    }
    void TearDown() override { ForgetHeldMarksForTesting(); }

    static constexpr const char* kAlert = "[Default]\r\nMessage=disk full\r\nAlertLevel=1\r\n";

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Replaces the file by another of the same name, as a new alert of the same number is written.
    static void Replace(const std::string& path, const std::string& text) {
        Write(path + ".new", text);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }

    std::string file;
};

// Marks are read by their names without regard to case or the blanks around names and values, names
// compared up to a NUL; lines of the alert's own keys, lines without "=" and marks with an empty name or
// another value count for nothing.
TEST_F(AlertProgressTest, MarksAreReadByTheirNamesWhateverSurroundsThem) {
    const std::string text = std::string("[Default]\r\n") +
                             "Message=DeliveredEMail=Y\r\n"  // a key's value that looks like a mark
                             " \t deliveredemail \t= \tY \t\r\n"
                             "DELIVEREDNETSEND=N\r\n"  // not done
                             "DeliveredDataFile\r\n"   // no "="
                             "=Y\r\n"
                             "  =  DeliveredDatabase=Y\r\n"
                             "DeliveredAlertEngine" +
                             std::string(1, '\0') + "junk=Y\r\n" +  // the name ends at the NUL
                             "EDeliveredAlertLog=Y\r\n"             // another name
                             "mailsentto = a@x \r\n"
                             "DelayedMailSentTo=b@x\n"
                             "MailRetry= Y\r\n"
                             "deliveryretry=Y\r\n"
                             " DatabaseAttempt=Y\r\n"
                             "DeliveryStarted=Y\r\n"
                             "EngineEntryDone=entry one\r\n"
                             "AlertLevel=1";
    Write(file, text);
    const AlertProgress progress = ReadAlertProgress(file);
    EXPECT_EQ(progress.channels, (std::set<std::string>{kChannelEMail, kChannelAlertEngine}));
    EXPECT_EQ(progress.mailSent, (std::set<std::string>{"a@x"}));
    EXPECT_EQ(progress.delayedSent, (std::set<std::string>{"b@x"}));
    EXPECT_TRUE(progress.mailRetry);
    EXPECT_TRUE(progress.deliveryRetry);
    EXPECT_TRUE(progress.databaseAttempt);
    EXPECT_TRUE(progress.started);
    EXPECT_EQ(progress.engineEntries, (std::set<std::string>{"entry one"}));
}

// An entry whose command was started in this boot counts as run (a kill of the service left it running to
// its end); one started in another boot was ended by that boot's end and runs again.
TEST_F(AlertProgressTest, AnEngineCommandStartedInThisBootCountsAsRun) {
    ASSERT_FALSE(platform::BootId().empty());
    Write(file, std::string(kAlert) +
                    "EngineEntryLaunched=ScriptCMD7 00000000-0000-0000-0000-000000000000\r\n" +
                    "EngineEntryLaunched=ScriptCMD8\r\n");
    ASSERT_TRUE(MarkEngineEntryLaunched(file, "ScriptCMD2"));
    EXPECT_NE(Read(file).find("EngineEntryLaunched=ScriptCMD2 " + platform::BootId() + "\r\n"),
              std::string::npos);
    EXPECT_EQ(ReadAlertProgress(file).engineEntries, (std::set<std::string>{"ScriptCMD2"}));
}

// A file replaced between two marks gets the second mark, and only that one; the old one is not written
// again.
TEST_F(AlertProgressTest, AMarkAfterTheFileWasReplacedGoesToTheNewFile) {
    ASSERT_TRUE(MarkDeliveryStarted(file));
    ASSERT_TRUE(MarkChannelDone(file, kChannelEMail));
    // The new alert is as long as the old file with its marks: only the file itself tells them apart.
    const std::string marked = Read(file);
    std::string next = std::string(kAlert) + "Message2=";
    next += std::string(marked.size() - next.size() - 2, 'n') + "\r\n";
    ASSERT_EQ(next.size(), marked.size());
    Replace(file, next);
    ASSERT_TRUE(MarkChannelDone(file, kChannelNetSend));
    EXPECT_EQ(Read(file), next + "DeliveredNetSend=Y\r\n");
    const AlertProgress progress = ReadAlertProgress(file);
    EXPECT_FALSE(progress.started);
    EXPECT_EQ(progress.channels, std::set<std::string>{kChannelNetSend});
}

// Another writer's unfinished last line, of any length (also one that leaves the file at the size a mark
// would have left it), never takes the next mark into its line.
TEST_F(AlertProgressTest, AMarkAfterAnUnfinishedLineOfAnotherWriterStartsALineOfItsOwn) {
    for (const std::string& tail : {std::string("X"), std::string("Note=half"), std::string(21, 'x')}) {
        SCOPED_TRACE(tail);
        Write(file, kAlert);
        ASSERT_TRUE(MarkDeliveryStarted(file));
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << tail;
        }
        ASSERT_TRUE(MarkChannelDone(file, kChannelDataFile));
        EXPECT_EQ(Read(file),
                  std::string(kAlert) + "DeliveryStarted=Y\r\n" + tail + "\r\nDeliveredDataFile=Y\r\n");
        EXPECT_TRUE(ReadAlertProgress(file).channels.count(kChannelDataFile));
    }
}

// A file removed between two marks: the mark is held (and counted) until the file is there again, then
// written to it.
TEST_F(AlertProgressTest, AMarkForARemovedFileIsHeldUntilTheFileIsBack) {
    ASSERT_TRUE(MarkDeliveryStarted(file));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_FALSE(MarkChannelDone(file, kChannelAlertLog));
    EXPECT_TRUE(MarksHeldFor(file));
    EXPECT_TRUE(ReadAlertProgress(file).channels.count(kChannelAlertLog));
    Write(file, kAlert);
    EXPECT_TRUE(WriteHeldMarks());
    EXPECT_EQ(Read(file), std::string(kAlert) + "DeliveredAlertLog=Y\r\n");
}

// Marks to a file named in another letter case than it has go to that file, mark after mark; a file of
// the exact name made meanwhile takes the marks from then on, as a look-up of the name finds it first.
TEST_F(AlertProgressTest, MarksFollowTheFileTheNameFindsInAnyLetterCase) {
    const std::string stored = root / "ulv2.err";
    Write(stored, kAlert);
    const std::string named = root.path() + "\\ULV2.ERR";
    ASSERT_TRUE(MarkDeliveryStarted(named));
    ASSERT_TRUE(MarkChannelDone(named, kChannelEMail));
    EXPECT_EQ(Read(stored), std::string(kAlert) + "DeliveryStarted=Y\r\nDeliveredEMail=Y\r\n");
    const std::string exact = root / "ULV2.ERR";
    Write(exact, kAlert);
    ASSERT_TRUE(MarkChannelDone(named, kChannelNetSend));
    EXPECT_EQ(Read(exact), std::string(kAlert) + "DeliveredNetSend=Y\r\n");
    EXPECT_EQ(Read(stored), std::string(kAlert) + "DeliveryStarted=Y\r\nDeliveredEMail=Y\r\n");
}

// The flag of a failed mail rewrites the file; marks before and after it stay in their order.
TEST_F(AlertProgressTest, MarksAroundARewriteOfTheFlagsKeepTheirOrder) {
    ASSERT_TRUE(MarkDeliveryStarted(file));
    ASSERT_TRUE(FlagMailForRetry(file));
    ASSERT_TRUE(MarkChannelDone(file, kChannelNetSend));
    ASSERT_TRUE(ClearMailRetry(file));
    ASSERT_TRUE(MarkChannelDone(file, kChannelDataFile));
    EXPECT_EQ(Read(file), std::string(kAlert) +
                              "DeliveryStarted=Y\r\nDeliveredEMail=Y\r\nDeliveredNetSend=Y\r\n"
                              "SMTPDelayed=FALSE\r\nDeliveredDataFile=Y\r\n");
}

}  // namespace
