// The console protocol without the web server: framing, completeness, the requests and their replies,
// the list operations with real consoles (listening sockets) and the list file.
#include "service/web/console_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"
#include "service/web/console_clients.h"
#include "tests/service/web/console_test_support.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::ConsoleFields;
using webtest::ConsolePeer;
using webtest::LogHas;

constexpr const char* kProduct = "Kolvane Pyxon File And Print Monitor";

std::string Framed(int code, const std::string& payload) {
    std::string message;
    EXPECT_EQ(GenerateOutboundConsoleMessage(message, code, payload.c_str()), 1);
    return message;
}

// The length field of a framed message.
size_t LengthField(const std::string& message) {
    return size_t(std::atol(message.c_str() + 5));
}

class ConsoleTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        kvPXREG_CreateKey(kCurrentVersionKey);
        ::mkdir((root / "home").c_str(), 0755);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "home").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        g_EnableConsoleSupport = 1;
        g_EnableWebReports = 1;
        InstallConsoleHandler();
    }
    void TearDown() override { ManageConsoleClient(kConsoleRelease, nullptr, 0, nullptr, nullptr, nullptr); }

    // A request from the console at address, through the handler; the reply ("" when none).
    std::string Request(const std::string& message, const char* address = "127.0.0.1", int* code = nullptr) {
        std::string reply;
        int requestCode = -1;
        const int built =
            ProcessConsoleMessage(message.c_str(), message.size(), address, reply, &requestCode);
        EXPECT_EQ(built, reply.empty() ? 0 : 1);
        if (code) *code = requestCode;
        return reply;
    }
    std::string Register(int port, int code = 5, const char* address = "127.0.0.1") {
        return Request(Framed(code, std::to_string(port)), address);
    }
    bool Listed(const char* host, long port) {
        return ManageConsoleClient(kConsoleFind, host, port, nullptr, nullptr, nullptr) == 1;
    }
    std::string Saved() {
        EXPECT_EQ(ManageConsoleClient(kConsoleSave, nullptr, 0, nullptr, nullptr, nullptr), 1);
        return kvpxtest::ReadFile(root / "home/ULV-Console.dat");
    }
    bool Logged(const std::string& level, const std::string& function, const std::string& text,
                const std::string& module = "kvPXConsoleHandler") {
        return LogHas(root, level + " " + module + " " + function + ": " + text);
    }
};

// ---- framing ---------------------------------------------------------------------------------------

TEST(ConsoleFramingTest, LengthCountsTheWholeMessageWithItsOwnDigits) {
    EXPECT_EQ(Framed(5, "1234"), "CSL##16##5##1234");
    // 98 characters without the length digits: two digits would make 100, so three: 101.
    const std::string payload(98 - std::strlen("CSL######5"), 'x');
    const std::string message = Framed(5, payload);
    EXPECT_EQ(message.size(), 101u);
    EXPECT_EQ(message.substr(0, 10), "CSL##101##");
    EXPECT_EQ(Framed(0, ""), "CSL##12##0##");
    EXPECT_EQ(Framed(14, "Access denied##N/A##0"), "CSL##34##14##Access denied##N/A##0");
    // Every size across the digit changes (9/10, 99/100, 999/1000) frames its true length.
    for (size_t n = 0; n < 1100; ++n) {
        const std::string framed = Framed(25, std::string(n, 'a'));
        ASSERT_EQ(LengthField(framed), framed.size()) << n;
        ASSERT_EQ(CheckCompleteConsoleMessage(framed.c_str()), 1) << n;
    }
}

struct CompletenessCase {
    const char* received;
    int complete;
    bool logsNotNumeric;
};

void PrintTo(const CompletenessCase& c, std::ostream* os) {
    *os << c.received;
}

class ConsoleCompletenessTest : public kvpxtest::HostTest,
                                public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(ConsoleCompletenessTest, LengthFieldDecides) {
    const CompletenessCase& c = GetParam();
    EXPECT_EQ(CheckCompleteConsoleMessage(c.received), c.complete) << c.received;
    EXPECT_EQ(LogHas(root,
                     "ERROR kvPXConsoleShared CheckCompleteConsoleMessage: Inbound message length is not "
                     "numeric"),
              c.logsNotNumeric)
        << c.received;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleCompletenessTest,
    ::testing::Values(CompletenessCase{"CSL##16##5##12", 0, false},     // two characters still missing
                      CompletenessCase{"CSL##16##5##1234", 1, false},   // now whole
                      CompletenessCase{"CSL##16##5##12345", 1, false},  // more than enough (refused later)
                      CompletenessCase{"CSL##", 0, false},              // nothing of the length yet
                      CompletenessCase{"CSL##1", 0, false},             // the length may go on: "16"
                      CompletenessCase{"CSL##16#", 0, false},           // half of the separator
                      CompletenessCase{"CSL##0##5##1", 0, true},        // zero
                      CompletenessCase{"CSL####5##1", 0, true},         // empty
                      CompletenessCase{"CSL##1x##5##1", 0, true},       // not a number
                      CompletenessCase{"CSL##-5##5##1", 0, true},       //
                      CompletenessCase{"CSL##12a", 0, true},            // a letter before the separator
                      CompletenessCase{"CSL##00000000000000000000000000000000000000000000000001", 0, true}));

// ---- requests and replies --------------------------------------------------------------------------

TEST_F(ConsoleTest, RegistrationIsAnsweredWithTheMonitorsDetails) {
    int code = 0;
    std::string reply = Register(2000);
    std::vector<std::string> fields = ConsoleFields(reply, &code);
    EXPECT_EQ(LengthField(reply), reply.size());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fields, (std::vector<std::string>{"N/A", "1", "", "", GetWindowsDescription(), "4.6"}));
    EXPECT_TRUE(Listed("127.0.0.1", 2000));

    // The utility's stamp of the last change is passed on, cut to 49 characters; 26 registers as 5 does.
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "LastConfigUpdateTime", "March 05, 2007 14:03:09"), 0);
    g_EnableWebReports = 0;
    fields = ConsoleFields(Register(2001, 26), &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "March 05, 2007 14:03:09");
    EXPECT_EQ(fields[1], "0");
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "LastConfigUpdateTime", std::string(60, 'x').c_str()),
              0);
    fields = ConsoleFields(Register(2001), &code);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "N/A");  // longer than the service takes: as if missing
    EXPECT_EQ(Saved(), "127.0.0.1,2000\n127.0.0.1,2001\n");
}

TEST_F(ConsoleTest, SameAddressAndPortAreOneConsoleAnotherPortIsAnother) {
    Register(3000);
    Register(3000);
    Register(3000, 26, "127.0.0.1");
    Register(3001);
    Register(3000, 5, "10.0.0.7");
    EXPECT_EQ(Saved(), "127.0.0.1,3000\n127.0.0.1,3001\n10.0.0.7,3000\n");
}

TEST_F(ConsoleTest, RealTimeRegistrationAndEndKeepTheCount) {
    EXPECT_EQ(Register(4000, 23), "CSL##12##0##");
    EXPECT_EQ(g_RealTimeConsoleCount, 1);
    EXPECT_EQ(Register(4000, 23), "CSL##12##0##");  // again: still one
    EXPECT_EQ(g_RealTimeConsoleCount, 1);
    Register(4001);
    // A console that never asked for real time ends it: the other console's count stays.
    EXPECT_EQ(Register(4001, 24), "CSL##16##0##4001");
    EXPECT_EQ(g_RealTimeConsoleCount, 1);
    EXPECT_EQ(Register(4999, 24), "CSL##16##0##4999");
    EXPECT_TRUE(Logged("ERROR", "ManageConsoleClient", "Cannot locate client entry for RT request"));
    EXPECT_FALSE(Listed("127.0.0.1", 4999));
    EXPECT_EQ(g_RealTimeConsoleCount, 1);
    EXPECT_EQ(Register(4000, 24), "CSL##16##0##4000");
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
    EXPECT_TRUE(Listed("127.0.0.1", 4000));  // it stays registered for alerts
}

TEST_F(ConsoleTest, UnsupportedRequestsAndFailedRegistrationsAreAnswered) {
    int code = -1;
    std::string reply = Request(Framed(99, "1234"), "127.0.0.1", &code);
    EXPECT_EQ(code, 99);
    int replyCode = -1;
    EXPECT_EQ(
        ConsoleFields(reply, &replyCode),
        (std::vector<std::string>{"The Console request is not supported by this version of the Pyxon "
                                  "Monitor. You may need to upgrade your Kolvane Pyxon Monitor or Console "
                                  "applications"}));
    EXPECT_EQ(replyCode, 1);
    EXPECT_TRUE(
        Logged("ERROR", "ProcessConsoleMessage",
               "The inbound message request 99 is not supported by this version of the Pyxon Monitor"));
    // A code without a port is answered too; the port field is read only for registrations.
    EXPECT_EQ(ConsoleFields(Request(Framed(7, "")), &replyCode).size(), 1u);
    EXPECT_EQ(replyCode, 1);
    // An address the list cannot keep (longer than 31 characters) cannot be registered: reply 2.
    const std::string longAddress(32, '1');
    EXPECT_EQ(
        ConsoleFields(Register(5000, 5, longAddress.c_str()), &replyCode),
        (std::vector<std::string>{"An error prevented Console client registration. Please try again later"}));
    EXPECT_EQ(replyCode, 2);
    EXPECT_EQ(ConsoleFields(Register(5000, 23, longAddress.c_str()), &replyCode).size(), 1u);
    EXPECT_EQ(replyCode, 2);
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
}

struct MalformedCase {
    std::string message;
    const char* logged;  // the error of ProcessConsoleMessage
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.message.substr(0, 40));
}

class ConsoleMalformedTest : public ConsoleTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(ConsoleMalformedTest, IsLoggedAndGetsNoReply) {
    const MalformedCase& c = GetParam();
    std::string reply = "untouched";
    int code = -1;
    EXPECT_EQ(ProcessConsoleMessage(c.message.data(), c.message.size(), "127.0.0.1", reply, &code), 0);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(Logged("ERROR", "ProcessConsoleMessage", c.logged)) << c.message;
    EXPECT_EQ(Saved(), "");  // nobody was registered
}

constexpr const char* kLengthMissing = "Inbound message length is missing. The request cannot be processed";
constexpr const char* kLengthNotNumeric =
    "Inbound message length is not numeric. The request cannot be processed";
constexpr const char* kLengthWrong =
    "Inbound message length does not match the length of the message received. The request cannot be "
    "processed";
constexpr const char* kCodeMissing =
    "Inbound message request number is missing. The request cannot be processed";
constexpr const char* kCodeNotNumeric =
    "Inbound message request number is not numeric. The request cannot be processed";
constexpr const char* kPortMissing =
    "Inbound REGISTER request is invalid. The client's port number is missing. The request cannot be "
    "processed";
constexpr const char* kPortNotNumeric =
    "Inbound REGISTER request is invalid. The client's port number is not numeric. The request cannot be "
    "processed";

// A message of the given fields after "CSL##<length>##", with its true length.
std::string WithTrueLength(const std::string& rest) {
    std::string message;
    for (size_t length = rest.size() + 6; length < rest.size() + 12; ++length) {
        message = "CSL##" + std::to_string(length) + "##" + rest;
        if (message.size() == length) return message;
    }
    return message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleMalformedTest,
    ::testing::Values(
        MalformedCase{"CSL", kLengthMissing}, MalformedCase{"CSL#16##5##1234", kLengthMissing},
        MalformedCase{"CSL####5##1234", kLengthMissing}, MalformedCase{"CSL##0##5##1234", kLengthNotNumeric},
        MalformedCase{"CSL##1 6##5##123", kLengthNotNumeric},
        MalformedCase{"CSL##0x10##5##12", kLengthNotNumeric},
        MalformedCase{"CSL##" + std::string(1200, '1') + "##5##1", kLengthNotNumeric},
        MalformedCase{"CSL##99999999999999999999##5##1", kLengthNotNumeric},
        // The length must be the length that arrived: shorter, longer, or a NUL inside.
        MalformedCase{"CSL##15##5##1234", kLengthWrong}, MalformedCase{"CSL##17##5##1234", kLengthWrong},
        MalformedCase{"CSL##16##5##1234CSL##16##5##1234", kLengthWrong},
        MalformedCase{std::string("CSL##16##5##1\0"
                                  "34",
                                  16),
                      kLengthWrong},
        MalformedCase{WithTrueLength(""), kCodeMissing},
        MalformedCase{WithTrueLength("##1234"), kCodeMissing},
        MalformedCase{WithTrueLength("five##1234"), kCodeNotNumeric},
        MalformedCase{WithTrueLength("0##1234"), kCodeNotNumeric},
        MalformedCase{WithTrueLength("-5##1234"), kCodeNotNumeric},
        MalformedCase{WithTrueLength("5" + std::string(1000, '0') + "##1234"), kCodeNotNumeric},
        MalformedCase{WithTrueLength("5"), kPortMissing}, MalformedCase{WithTrueLength("5##"), kPortMissing},
        MalformedCase{WithTrueLength("23####1234"), kPortMissing},
        MalformedCase{WithTrueLength("5##0"), kPortNotNumeric},
        MalformedCase{WithTrueLength("26##12ab"), kPortNotNumeric},
        MalformedCase{WithTrueLength("24##65536"), kPortNotNumeric},
        MalformedCase{WithTrueLength("5##99999999999"), kPortNotNumeric},
        MalformedCase{WithTrueLength("5## 2000"), kPortNotNumeric}));

// ---- the list operations with real consoles ----------------------------------------------------------

TEST_F(ConsoleTest, AlertReachesEveryConsoleAndAnUnreachableOneIsDropped) {
    // The first of three consoles has gone away (nothing listens on its port any more).
    int gone = 0;
    {
        ConsolePeer first;
        gone = first.port();
    }
    ConsolePeer second, third;
    Register(gone);
    Register(second.port());
    Register(third.port(), 23);
    ASSERT_EQ(g_RealTimeConsoleCount, 1);

    ASSERT_EQ(g_Components.notifyConsolesOfAlert("05/03/2007 14:03:09", "Disk Space Alert", "C: is 95% full"),
              1);
    const std::vector<std::string> expected{"FILESRV1", kProduct, "05/03/2007 14:03:09", "Disk Space Alert",
                                            "C: is 95% full"};
    for (ConsolePeer* peer : {&second, &third}) {
        const auto messages = peer->WaitForMessages(1);
        ASSERT_EQ(messages.size(), 1u);
        int code = 0;
        EXPECT_EQ(ConsoleFields(messages[0], &code), expected);
        EXPECT_EQ(code, 8);
        EXPECT_EQ(LengthField(messages[0]), messages[0].size());
    }
    EXPECT_FALSE(Listed("127.0.0.1", gone));
    EXPECT_TRUE(Listed("127.0.0.1", second.port()));
    EXPECT_TRUE(Listed("127.0.0.1", third.port()));
    EXPECT_TRUE(Logged("ERROR", "NotifyConsoleMessage",
                       "Unable to send console message to client 127.0.0.1 on port " + std::to_string(gone) +
                           ". Cannot connect to the client. Error -6"));
}

TEST_F(ConsoleTest, ActivityLinesGoOnlyToRealTimeConsolesOnceTheStartIsAnnounced) {
    ConsolePeer follower, other;
    Register(follower.port(), 23);
    Register(other.port());
    // Before the start went out the feed is silent.
    EXPECT_EQ(TraceActivity(kActivityFileMonitor, "ss", "Performing check ", "Data"), 0);
    ASSERT_EQ(ManageConsoleClient(kConsoleStarted, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(g_ConsoleStarted, 1);
    // Started (to both), then the handler's own two lines to the follower.
    auto messages = follower.WaitForMessages(3);
    ASSERT_EQ(messages.size(), 3u);
    int code = 0;
    EXPECT_EQ(ConsoleFields(messages[0], &code), (std::vector<std::string>{"FILESRV1", kProduct}));
    EXPECT_EQ(code, 21);
    std::vector<std::string> fields = ConsoleFields(messages[2], &code);
    EXPECT_EQ(code, 25);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], "FILESRV1");
    EXPECT_EQ(fields[1], kProduct);
    EXPECT_EQ(fields[2], " ");
    EXPECT_EQ(fields[3], " ");
    EXPECT_NE(fields[4].find("   [Console Handler]   *** The Pyxon Monitor has started/restarted ***"),
              std::string::npos);
    EXPECT_NE(ConsoleFields(messages[1], &code).at(4).find(std::string(136, '-')), std::string::npos);

    EXPECT_EQ(TraceActivity(kActivityFileMonitor, "ss", "Performing check ", "Data"), 1);
    messages = follower.WaitForMessages(4);
    ASSERT_EQ(messages.size(), 4u);
    fields = ConsoleFields(messages[3], &code);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_NE(fields[4].find("   [File Monitor]   Performing check Data"), std::string::npos);
    // The other console had the start only.
    EXPECT_EQ(other.WaitForMessages(1).size(), 1u);
    EXPECT_EQ(other.Messages().size(), 1u);

    // A real-time console that has gone is dropped at the next line (by the sender, which no caller
    // waits for), and the feed falls silent.
    Register(follower.port(), 24);
    int gone = 0;
    {
        ConsolePeer brief;
        gone = brief.port();
    }
    Register(gone, 23);
    EXPECT_EQ(TraceActivity(kActivityFileMonitor, "s", "x"), 1);
    EXPECT_TRUE(webtest::Eventually([&] { return !Listed("127.0.0.1", gone); }));
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
    EXPECT_EQ(TraceActivity(kActivityFileMonitor, "s", "y"), 0);
}

TEST_F(ConsoleTest, ListFileIsReadWithItsRulesAndWrittenHostAndPortOnly) {
    ConsolePeer reachable, realTime;
    int gone = 0;
    {
        ConsolePeer brief;
        gone = brief.port();
    }
    const std::string p = std::to_string(reachable.port());
    const std::string r = std::to_string(realTime.port());
    const std::string g = std::to_string(gone);
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/ULV-Console.dat",
                                    "127.0.0.1," + p +
                                        "\r\n"             // reached: registered
                                        "127.0.0.1,0\n"    // port 0: skipped
                                        "127.0.0.1,abc\n"  // no port: skipped
                                        "\n"
                                        "127.0.0.1\n"  // no port field
                                        "1234567890123456789012345678901234567890," +
                                        p +
                                        "\n"  // host too long
                                        "127.0.0.1," +
                                        g +
                                        "\n"  // not reached: not registered
                                        "localhost," +
                                        r +
                                        ",rtactivity\n"  // real time, by host name
                                        "127.0.0.1," +
                                        g + ",RTActivity"));  // real time although not reached
    ASSERT_EQ(ManageConsoleClient(kConsoleLoad, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(g_RealTimeConsoleCount, 2);
    EXPECT_TRUE(webtest::Eventually([&] { return reachable.EmptyConnections() == 1; }));  // the check
    EXPECT_EQ(Saved(), "127.0.0.1," + p + "\nlocalhost," + r + "\n127.0.0.1," + g + "\n");

    // What a record would add to a line is left out: the file keeps one console per line.
    ASSERT_EQ(ManageConsoleClient(kConsoleRegister, "127.0.0.1\r\n,5", gone, nullptr, nullptr, nullptr), 1);
    const std::string saved = Saved();
    EXPECT_EQ(saved.substr(saved.rfind('\n', saved.size() - 2) + 1), "127.0.0.15," + g + "\n");

    // Released: saved once more, forgotten, the feed closed; loading again brings the consoles back
    // (real-time flags are not kept). The console that is not there follows the feed no more, so that
    // the release's own lines do not drop it before the list is saved.
    ManageConsoleClient(kConsoleRealTimeEnd, "127.0.0.1", gone, nullptr, nullptr, nullptr);
    g_ConsoleStarted = 1;
    ASSERT_EQ(ManageConsoleClient(kConsoleRelease, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(g_ConsoleStarted, 0);
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
    EXPECT_FALSE(Listed("127.0.0.1", reachable.port()));
    EXPECT_EQ(kvpxtest::ReadFile(root / "home/ULV-Console.dat"), saved);
    ASSERT_EQ(ManageConsoleClient(kConsoleLoad, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(Listed("127.0.0.1", reachable.port()));
    EXPECT_TRUE(Listed("LOCALHOST", realTime.port()));  // hosts compare without regard to case
    EXPECT_FALSE(Listed("127.0.0.1", gone));
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
}

TEST_F(ConsoleTest, MissingListFileLoadsNothingAndAnUnwritableOneIsLogged) {
    ASSERT_EQ(ManageConsoleClient(kConsoleLoad, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Saved(), "");
    std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "no/such/dir").c_str());
    EXPECT_EQ(ManageConsoleClient(kConsoleSave, nullptr, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(Logged("ERROR", "ManageConsoleClient",
                       "Unable to save the known clients to the file " + ConsoleListFilePath()));
}

}  // namespace
