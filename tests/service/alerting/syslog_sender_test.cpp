/*
 * Checks the SysLog sender end to end: a datagram sent to a local UDP receiver is compared byte
 * for byte, with the clock fixed so the timestamp is known. A hook collects the progress lines the
 * sender writes for its status window. The tests also cover cutting a long message to 1023 bytes,
 * the lines and log entry for an unresolvable host, and the zero-padded fields of the timestamp.
 */
#include "service/alerting/syslog_sender.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/service/alerting/alert_engine_peers.h"
#include "tests/support/testing.h"

namespace {

// A function-local static, so that RecordLine, a plain function pointer with no captures, can
// reach the collected lines; SetUp clears it before each test.
std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}
void RecordLine(StatusWindow*, const char* text) {
    Lines().push_back(text);
}
// Passed where progress lines are expected; RecordLine ignores the pointer and only records the
// text.
StatusWindow* const kWindow = reinterpret_cast<StatusWindow*>(0x1);

class SysLogTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        Lines().clear();
        SetStatusLineHook(RecordLine);
        clock->SetLocal(2024, 3, 5, 7, 8, 9);
    }
    // Unhooks so later tests do not write into the shared vector.
    void TearDown() override { SetStatusLineHook(nullptr); }
    platform::ScopedFakeClock clock;
};

TEST_F(SysLogTest, TheDatagramArrivesExactly) {
    aetest::UdpReceiver receiver;
    // Facility 14 and severity 1 give 14 * 8 + 1 = 113, the <113> expected below.
    ASSERT_EQ(kvPXSysLog_Send(kWindow, "127.0.0.1", receiver.port(), 14, 1, "FS1", "Disk C: is full"), 1);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ(datagram, "<113> Mar 05 07:08:09 FS1 Disk C: is full");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Transmitting data ...",
                                                 "The SysLog message was sent successfully ..."}));

    // The priority is facility * 8 + severity as the file gives them.
    ASSERT_EQ(kvPXSysLog_Send(nullptr, "127.0.0.1", receiver.port(), 1, 7, "H", "m"), 1);
    ASSERT_TRUE(receiver.Receive(datagram));
    // Facility 1 and severity 7 give 1 * 8 + 7 = 15.
    EXPECT_EQ(datagram, "<15> Mar 05 07:08:09 H m");
}

TEST_F(SysLogTest, ALongMessageIsCutTo1023Bytes) {
    aetest::UdpReceiver receiver;
    std::string message(5000, 'm');
    ASSERT_EQ(kvPXSysLog_Send(nullptr, "127.0.0.1", receiver.port(), 14, 1, "FS1", message.c_str()), 1);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    // 1023 bytes is the 26-byte header checked below plus 997 of the message's 5000 'm's; no
    // terminating NUL is sent.
    EXPECT_EQ(datagram.size(), 1023u);
    EXPECT_EQ(datagram.substr(0, 26), "<113> Mar 05 07:08:09 FS1 ");
    EXPECT_EQ(datagram.find('\0'), std::string::npos);
}

TEST_F(SysLogTest, AnUnknownHostFailsWithThreeProgressLines) {
    EXPECT_EQ(kvPXSysLog_Send(kWindow, "no-such-host.invalid", 514, 14, 1, "FS1", "m"), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Error: Cannot resolve the host name ...",
                           "Please check the server name and that any configured DNS server is running",
                           "& accessible over the network."}));
    EXPECT_NE(kvpxtest::ReadFile(root / "logs/KVNPX.LOG")
                  .find("kvPXSysLog kvPXSysLog_Send: Unable to resolve the host name no-such-host.invalid"),
              std::string::npos);
}

// Both ends of the year are covered, and single-digit days and hours are padded with a zero, not a
// space.
TEST_F(SysLogTest, TimestampsKeepTwoDigitDays) {
    char stamp[kSysLogTimestampSize];
    clock->SetLocal(2024, 12, 31, 23, 59, 58);
    SysLogTimestamp(stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "Dec 31 23:59:58");
    clock->SetLocal(2024, 1, 1, 0, 0, 0);
    SysLogTimestamp(stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "Jan 01 00:00:00");
}

}  // namespace
