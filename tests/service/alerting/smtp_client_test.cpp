/*
 * Tests the SMTP client against scripted peers that record each command and the message data,
 * against one raw socket peer, and against a RealSmtpServer. SetUp installs a hook that copies
 * every progress line into a StatusWindow and sets a one-second reply time-out so silent peers
 * fail quickly. Most tests compare the exact dialogue, the progress lines and the log lines
 * without their time stamps. The tests cover connect, send and disconnect, alone and combined in
 * kvPXNotify_SMTPConnectAndSend, along with reply parsing, header encoding and folding, body line
 * handling, length limits, per-address sending and the longer wait for the data reply.
 */
#include "service/alerting/smtp_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "tests/service/alerting/smtp_peer.h"
#include "tests/support/smtp_server.h"
#include "tests/support/testing.h"

extern char** environ;

// The utility's list box, as far as the progress lines go.
struct StatusWindow {
    // AppendLine adds each progress text here, in order.
    std::vector<std::string> lines;
};

namespace {

using kvpxtest::FreeLoopbackPort;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::ScriptedSmtpPeer;

// The status hook: each text is stored as a new string at the end of the window's lines.
void AppendLine(StatusWindow* window, const char* text) {
    window->lines.push_back(text);
}

// Progress expected when the connection itself fails; kSendFailedLines covers a failure after
// connecting, and kSentLines covers success.
const std::vector<std::string> kConnectFailedLines = {
    "Connecting to the SMTP server ...",
    "Error: Unable to connect to the SMTP server ...",
    "Please check the server name, port number, that the SMTP service is running and is ",
    "available over the network.",
};
const std::vector<std::string> kSendFailedLines = {
    "Connecting to the SMTP server ...",
    "Sending the SMTP (e-mail) message ...",
    "Error: Unable to send the SMTP (e-mail) message ...",
    "Please check the Kolvane log file for more information on this error.",
};
const std::vector<std::string> kSentLines = {
    "Connecting to the SMTP server ...",
    "Sending the SMTP (e-mail) message ...",
    "The e-mail was sent successfully ...",
};

class SmtpClientTest : public HostTest {
  protected:
    void SetUp() override {
        SetStatusLineHook(AppendLine);
        // Replies are awaited for only 1 second here, so cases with a silent peer fail quickly;
        // the real-server test sets the normal time-out again.
        SetSmtpReplyTimeoutForTesting(1);
    }

    // The log file's lines without their time stamps.
    std::vector<std::string> LogLines() {
        // Drops the first 24 characters of each line as the time stamp. A trailing newline adds no
        // empty entry, because the loop stops at the end of the text.
        std::vector<std::string> lines;
        std::string all = ReadFile(root / "logs/KVNPX.LOG");
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            std::string line = all.substr(pos, nl - pos);
            lines.push_back(line.size() > 24 ? line.substr(24) : line);
            pos = nl == std::string::npos ? all.size() : nl + 1;
        }
        return lines;
    }

    int SendVia(int port, const char* sender, const char* recipients, const char* subject, const char* body) {
        // Every call goes to loopback with the same HELO name and reports progress into window.
        return kvPXNotify_SMTPConnectAndSend("127.0.0.1", "mail.example.net", port, sender, recipients,
                                             subject, body, &window);
    }

    StatusWindow window;
};

TEST_F(SmtpClientTest, DialogueOnTheWireIsExact) {
    ScriptedSmtpPeer peer;
    // The sender loses its leading blank, each recipient is cut at the comma and bracketed once
    // even if it already had brackets, and an empty subject still sends its header.
    ASSERT_EQ(SendVia(peer.port(), " <ops@example.net>", "alice@example.net, <bob@example.net>", "",
                      "First line\r\n.\r\n..two\r\nlast"),
              1);
    peer.Join();
    const auto& s = peer.session();
    EXPECT_EQ(s.commands, (std::vector<std::string>{"HELO mail.example.net", "MAIL FROM:<ops@example.net>",
                                                    "RCPT TO:<alice@example.net>",
                                                    "RCPT TO:<bob@example.net>", "DATA", "QUIT"}));
    // Headers repeat the list unchanged; the sender loses its blank; lines beginning with "." are
    // doubled; the body ends with an empty line and ".".
    EXPECT_EQ(s.data,
              "To: alice@example.net, <bob@example.net>\r\n"
              "From: <ops@example.net>\r\n"
              "Subject: \r\n\r\n"
              "First line\r\n..\r\n...two\r\nlast\r\n\r\n.\r\n");
    // Success gives the three kSentLines, nothing in the log, and no connection left open.
    EXPECT_EQ(window.lines, kSentLines);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(SMTPConnectionOpen());
}

TEST_F(SmtpClientTest, LineBreaksInValuesCannotAddCommandsOrHeaders) {
    ScriptedSmtpPeer peer;
    // Each CR and each LF in the sender and the subject becomes a blank, so the text stays on its
    // one line, and "\r\n" gives two blanks. In the recipient list, line breaks also separate
    // addresses, giving a, b and c.
    ASSERT_EQ(SendVia(peer.port(), "ops@example.net\r\nRCPT TO:<evil@x>", "a@x\r\nb@x,\n\n c@x",
                      "Disk low\r\nBcc: evil@x", "body"),
              1);
    peer.Join();
    const auto& s = peer.session();
    EXPECT_EQ(s.commands, (std::vector<std::string>{
                              "HELO mail.example.net", "MAIL FROM:<ops@example.net  RCPT TO:<evil@x>>",
                              "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RCPT TO:<c@x>", "DATA", "QUIT"}));
    EXPECT_EQ(s.data,
              "To: a@x  b@x,   c@x\r\n"
              "From: ops@example.net  RCPT TO:<evil@x>\r\n"
              "Subject: Disk low  Bcc: evil@x\r\n\r\n"
              "body\r\n\r\n.\r\n");
}

TEST_F(SmtpClientTest, FailuresOfTheDialogueGiveTheirLogAndProgressLines) {
    // Shared prefixes of the expected log lines; each case below builds its whole lines from them.
    const std::string S =
        "ERROR  kvNotify.DLL kvPXNotify_SMTPConnect: Unable to send SMTP message as the connection to "
        "the target server 127.0.0.1";
    const std::string connectFailed =
        "ERROR  kvNotify.DLL kvPXNotify_SMTPConnectAndSend: Unable to connect to the SMTP Server 127.0.0.1";
    const std::string sendFailed =
        "ERROR  kvNotify.DLL kvPXNotify_SMTPConnectAndSend: An error occurred sending SMTP message to the "
        "Server "
        "127.0.0.1";
    const std::string send = "ERROR  kvNotify.DLL kvPXNotify_SMTPSend: Unable to send SMTP message. ";
    const std::string check =
        "ERROR  kvNotify.DLL CheckSMTPResponse: An error occurred during an SMTP transmission. ";
    // An empty greeting means the peer sends none, and commands lists what the peer received, in
    // order.
    struct Case {
        const char* name;
        std::optional<std::string> greeting;
        ScriptedSmtpPeer::Replier replier;
        std::vector<std::string> commands;
        std::vector<std::string> progress;
        std::vector<std::string> log;
    } cases[] = {
        {"HELO refused",
         "220 ready",
         [](const std::string& c) -> std::optional<std::string> {
             if (c.rfind("HELO", 0) == 0) return "501 Syntax error in parameters";
             return ScriptedSmtpPeer::Accepting(c);
         },
         {"HELO mail.example.net"},
         kConnectFailedLines,
         {S + " failed with the unexpected response 501 Syntax error in parameters  ", connectFailed}},
        {"no greeting",
         std::nullopt,
         ScriptedSmtpPeer::Accepting,
         {},
         kConnectFailedLines,
         {S + " timed out waiting for an initial response", connectFailed}},
        {"wrong greeting",
         "554 go away",
         ScriptedSmtpPeer::Accepting,
         {},
         kConnectFailedLines,
         {S + " failed with the unexpected response 554 go away  ", connectFailed}},
        {"no reply to HELO",
         "220 ready",
         [](const std::string& c) -> std::optional<std::string> {
             if (c.rfind("HELO", 0) == 0) return std::nullopt;
             return ScriptedSmtpPeer::Accepting(c);
         },
         {"HELO mail.example.net"},
         kConnectFailedLines,
         {S + " failed with the error -11", connectFailed}},
        {"second of three recipients refused",
         "220 ready",
         [](const std::string& c) -> std::optional<std::string> {
             if (c == "RCPT TO:<b@x>") return "550 No such user here";
             return ScriptedSmtpPeer::Accepting(c);
         },
         {"HELO mail.example.net", "MAIL FROM:<ops@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>"},
         kSendFailedLines,
         {check + "Response expected: 250, response received 550 No such user here  ",
          send + "The original request was RCPT TO:<b@x>  ",
          send + "The server's response (-1) was 550 No such user here  ", sendFailed}},
        {"no reply to the message",
         "220 ready",
         [](const std::string& c) -> std::optional<std::string> {
             if (c == "<message>") return std::nullopt;
             return ScriptedSmtpPeer::Accepting(c);
         },
         {"HELO mail.example.net", "MAIL FROM:<ops@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RCPT TO:<c@x>",
          "DATA"},
         kSendFailedLines,
         {send + "The original request was Subject: Alert    ", send + "The server's response (-11) was ",
          sendFailed}},
    };
    // Each case starts from an empty log and window. The peer is scoped so it has finished before
    // progress and log are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root / "logs/KVNPX.LOG");
        window.lines.clear();
        {
            ScriptedSmtpPeer peer(c.replier, c.greeting);
            // Every failure must return 0 and leave no connection open.
            EXPECT_EQ(SendVia(peer.port(), "ops@x", "a@x,b@x,c@x", "Alert", "text"), 0);
            EXPECT_FALSE(SMTPConnectionOpen());
            peer.Join();  // the client closed its connection, or this would wait
            EXPECT_EQ(peer.session().commands, c.commands);
        }
        EXPECT_EQ(window.lines, c.progress);
        EXPECT_EQ(LogLines(), c.log);
    }
}

TEST_F(SmtpClientTest, AMessageTheServerTookIsSentWhateverQuitGets) {
    // In one pass QUIT is refused with 500 and in the other it gets no reply; both must return 1
    // and log a WARN line.
    for (std::optional<std::string> quitReply :
         {std::optional<std::string>("500 Command unrecognised"), std::optional<std::string>()}) {
        SCOPED_TRACE(quitReply ? *quitReply : "no reply");
        std::filesystem::remove(root / "logs/KVNPX.LOG");
        window.lines.clear();
        ScriptedSmtpPeer peer([&](const std::string& c) -> std::optional<std::string> {
            if (c == "QUIT") return quitReply;
            return ScriptedSmtpPeer::Accepting(c);
        });
        EXPECT_EQ(SendVia(peer.port(), "ops@x", "a@x", "Alert", "text"), 1);
        EXPECT_FALSE(SMTPConnectionOpen());
        peer.Join();
        EXPECT_EQ(peer.session().commands.back(), "QUIT");
        EXPECT_EQ(window.lines, kSentLines);
        bool warned = false;
        for (const std::string& line : LogLines())
            warned |= line.find(
                          "WARN   kvNotify.DLL kvPXNotify_SMTPSend: The SMTP server accepted the message "
                          "but did not end the session as expected") != std::string::npos;
        EXPECT_TRUE(warned);
    }
}

TEST_F(SmtpClientTest, RepliesThatArriveInPiecesAreTakenWhole) {
    // A raw peer: each reply goes out in two pieces, the greeting and the HELO reply as multi-line
    // replies, each piece held until the client has had time to read the one before.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address has port 0, so the system picks one; getsockname then reads back the real
    // port for the client.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> messages{0};
    std::thread server([&] {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Sends a, waits 50 ms, then sends b, so the client gets each reply in two reads.
        auto pieces = [fd](const std::string& a, const std::string& b) {
            send(fd, a.data(), a.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send(fd, b.data(), b.size(), MSG_NOSIGNAL);
        };
        pieces("220-first line\r\n", "220 ready\r\n");
        std::string pending;
        bool inData = false;
        // Reads at most 2000 times; the loop also ends when the client closes its side.
        for (int i = 0; i < 2000; ++i) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            // Handles every complete command in pending. In data mode it waits for CRLF dot CRLF,
            // counts the message and replies.
            for (;;) {
                if (inData) {
                    size_t end = pending.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    pending.erase(0, end + 5);
                    inData = false;
                    ++messages;
                    // Even the reply code is split, into "25" and "0 taken".
                    pieces("25", "0 taken\r\n");
                    continue;
                }
                size_t eol = pending.find("\r\n");
                if (eol == std::string::npos) break;
                std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                if (command.rfind("HELO", 0) == 0) {
                    // A three-line reply, cut in the middle of its second line.
                    pieces("250-hello\r\n250-", "more\r\n250 last\r\n");
                } else if (command == "DATA") {
                    inData = true;
                    pieces("354 go", " ahead\r\n");
                } else if (command == "QUIT") {
                    pieces("221 b", "ye\r\n");
                } else {
                    pieces("2", "50 OK\r\n");
                }
            }
        }
        close(fd);
    });
    EXPECT_EQ(SendVia(ntohs(addr.sin_port), "ops@x", "a@x,b@x", "Alert", "text"), 1);
    server.join();
    close(listener);
    // Exactly one message reached the peer, and nothing was logged.
    EXPECT_EQ(messages.load(), 1);
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
}

TEST_F(SmtpClientTest, LongSubjectsAreFoldedOrEncodedNeverRefused) {
    // Builds "w0 ", "w3 " and so on until past 3000 characters, a subject with many blanks to fold
    // at.
    std::string words;
    while (words.size() < 3000) words += "w" + std::to_string(words.size()) + " ";
    // 986 and 987 's' stay as they are: "Subject: " plus 987 is 996 characters, within 998. 5000
    // 's' has no blank to fold at and must be encoded. The last subject is 200 blanks followed by
    // x.
    for (const std::string& subject : {std::string(986, 's'), std::string(987, 's'), std::string(5000, 's'),
                                       words, std::string(200, ' ') + "x"}) {
        SCOPED_TRACE(subject.size());
        ScriptedSmtpPeer peer;
        EXPECT_EQ(SendVia(peer.port(), "ops@x", "a@x", subject.c_str(), "b"), 1);
        peer.Join();
        const std::string& data = peer.session().data;
        const size_t headerEnd = data.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos);
        size_t start = 0;
        std::string unfolded;
        // Every header line up to the blank line must be at most 998 characters and not blanks
        // only. Joining the lines without their CRLF undoes folding done at blanks.
        while (start < headerEnd) {
            size_t end = data.find("\r\n", start);
            EXPECT_LE(end - start, 998u);
            EXPECT_NE(data.find_first_not_of(' ', start), end) << "a line of blanks only";
            unfolded += data.substr(start, end - start);
            start = end + 2;
        }
        // Folded at blanks it reads as it was; without blanks it goes as encoded words.
        const std::string subjectText = unfolded.substr(unfolded.find("Subject: ") + 9);
        if (subject.find(' ') != std::string::npos || subject.size() < 988)
            EXPECT_EQ(subjectText, subject);
        else
            EXPECT_EQ(subjectText.rfind("=?UTF-8?B?", 0), 0u);
    }
}

TEST_F(SmtpClientTest, RefusedConnectionAndMisuseAreLogged) {
    // A free port with no listener, so the connect is refused.
    int port = FreeLoopbackPort();
    EXPECT_EQ(SendVia(port, "ops@x", "a@x", "s", "b"), 0);
    EXPECT_EQ(window.lines, kConnectFailedLines);
    // Send and disconnect with no connection open both return 0 and log an error.
    EXPECT_EQ(kvPXNotify_SMTPSend("ops@x", "a@x", "s", "b"), 0);
    EXPECT_EQ(kvPXNotify_SMTPDisconnect(), 0);

    ScriptedSmtpPeer peer;
    ASSERT_EQ(kvPXNotify_SMTPConnect("127.0.0.1", "helo", peer.port()), 1);
    // An empty recipient list and an empty body are each refused with 0.
    EXPECT_EQ(kvPXNotify_SMTPSend("ops@x", "", "s", "b"), 0);
    EXPECT_EQ(kvPXNotify_SMTPSend("ops@x", "a@x", "s", ""), 0);
    // No recipient in a list of separators only.
    EXPECT_EQ(kvPXNotify_SMTPSend("ops@x", ",\n,", "s", "b"), 0);
    // The refused sends leave the connection open.
    EXPECT_TRUE(SMTPConnectionOpen());
    // A left-over connection is closed, with a warning, before the next mail.
    EXPECT_EQ(
        kvPXNotify_SMTPConnectAndSend("127.0.0.1", "helo", peer.port(), "ops@x", "a@x", "s", "b", nullptr),
        0);
    EXPECT_FALSE(SMTPConnectionOpen());
    peer.Join();
    // Over this whole sequence the peer received just one HELO and one MAIL FROM.
    EXPECT_EQ(peer.session().commands, (std::vector<std::string>{"HELO helo", "MAIL FROM:<ops@x>"}));

    std::vector<std::string> log = LogLines();
    const std::string p = "ERROR  kvNotify.DLL ";
    std::vector<std::string> expected = {
        p + "kvPXNotify_SMTPConnect: Unable to send SMTP message as a connection to the target server "
            "127.0.0.1 "
            "could not be established. Error -6",
        p + "kvPXNotify_SMTPConnectAndSend: Unable to connect to the SMTP Server 127.0.0.1",
        p + "kvPXNotify_SMTPSend: Unable to send SMTP message. No SMTP connection exists",
        p + "kvPXNotify_SMTPDisconnect: Unable to disconnect. No SMTP connection exists",
        p + "kvPXNotify_SMTPSend: Unable to send SMTP message. One or more incoming parameters have not been "
            "specified",
        p + "kvPXNotify_SMTPSend: Unable to send SMTP message. One or more incoming parameters have not been "
            "specified",
        p + "kvPXNotify_SMTPSend: Cannot send mail as there are no valid recipients",
        p + "kvPXNotify_SMTPSend: Unable to send SMTP message. The original request was MAIL FROM:<ops@x>  ",
        p + "kvPXNotify_SMTPSend: Unable to send SMTP message. The server's response (0) was 250 OK  ",
        "WARN   kvNotify.DLL kvPXNotify_SMTPConnectAndSend: An existing SMTP connection already exists. It "
        "will be "
        "disconnected",
    };
    // Only the first expected.size() log lines are compared; resize drops any that follow.
    ASSERT_GE(log.size(), expected.size());
    log.resize(expected.size());
    EXPECT_EQ(log, expected);
}

TEST_F(SmtpClientTest, CommandLinesLongerThanTheBufferAreRefusedWhole) {
    // With the 13 extra characters, a 987-character address makes a 1000-character command, which
    // is sent; 988 makes 1001, which is refused.
    struct Case {
        std::string recipient, subject;
        bool sent;
    } cases[] = {
        // "RCPT TO:<" + address + ">\r\n" and the NUL: 13 characters besides the address.
        {std::string(987, 'r'), "s", true},
        {std::string(988, 'r'), "s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient.size() + c.subject.size());
        ScriptedSmtpPeer peer;
        EXPECT_EQ(SendVia(peer.port(), "ops@x", c.recipient.c_str(), c.subject.c_str(), "b"), c.sent ? 1 : 0);
        peer.Join();
        const auto& s = peer.session();
        if (c.sent) {
            EXPECT_NE(s.transcript.find("RCPT TO:<" + c.recipient + ">\r\n"), std::string::npos);
            EXPECT_NE(s.data.find("Subject: " + c.subject + "\r\n\r\n"), std::string::npos);
        } else {
            EXPECT_TRUE(s.data.empty());  // nothing cut or half sent
            // No command the peer received reached 1000 characters.
            for (auto& cmd : s.commands) EXPECT_LT(cmd.size(), 1000u);
        }
    }
    bool logged = false;
    for (auto& line : LogLines())
        logged |=
            line.find("A command line would be longer than the 1000 characters allowed") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(CheckSMTPResponse, ComparesTheCodeOverItsLengthWithoutCase) {
    // This test has no fixture, so TempHostRoot supplies the root whose log is read below.
    kvpxtest::TempHostRoot root;
    struct Case {
        const char* reply;
        const char* expected;
        int result;
    } cases[] = {
        {"250 OK\r\n", "250", 1}, {"250-first line of several\r\n", "250", 1},
        {"ok Fine", "OK", 1},     {"25", "250", 0},
        {"", "221", 0},           {"550 rejected", "250", 0},
    };
    // Only as many characters as the expected code has are compared, ignoring case. "ok Fine"
    // matches "OK" and "250-…" matches "250", while "25" is too short to match "250".
    for (const Case& c : cases) EXPECT_EQ(CheckSMTPResponse(c.reply, c.expected), c.result) << c.reply;
    // The 104-character reply is logged cut to 49 characters, "500 " and 45 'x', and then the line
    // ends.
    std::string longReply = "500 " + std::string(100, 'x');
    EXPECT_EQ(CheckSMTPResponse(longReply.c_str(), "221"), 0);
    std::string log = ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_NE(log.find("Response expected: 221, response received 500 " + std::string(45, 'x') + "\n"),
              std::string::npos);
}

TEST_F(SmtpClientTest, TwoThreadsSendAtOnceEachOnItsOwnConnection) {
    // The peer greets only once both clients are connected, so both sessions are open at the same time.
    ScriptedSmtpPeer peer(ScriptedSmtpPeer::Accepting, "220 ready", 2, true);
    // Each thread writes only its own slot, and the slots are read after both joins.
    int results[2] = {0, 0};
    std::thread a([&] {
        results[0] = kvPXNotify_SMTPConnectAndSend("127.0.0.1", "h", peer.port(), "ops@x", "one@x", "1",
                                                   "first", nullptr);
    });
    std::thread b([&] {
        results[1] = kvPXNotify_SMTPConnectAndSend("127.0.0.1", "h", peer.port(), "ops@x", "two@x", "2",
                                                   "second", nullptr);
    });
    a.join();
    b.join();
    peer.Join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    std::vector<std::string> bodies;
    for (int i = 0; i < 2; ++i) {
        const auto& s = peer.session(i);
        ASSERT_EQ(s.commands.size(), 5u);
        // Each session has HELO, MAIL, RCPT, DATA and QUIT; the RCPT, third, tells which thread's
        // mail it carried.
        bool one = s.commands[2] == "RCPT TO:<one@x>";
        EXPECT_EQ(s.data, one ? "To: one@x\r\nFrom: ops@x\r\nSubject: 1\r\n\r\nfirst\r\n\r\n.\r\n"
                              : "To: two@x\r\nFrom: ops@x\r\nSubject: 2\r\n\r\nsecond\r\n\r\n.\r\n");
        bodies.push_back(s.commands[2]);
    }
    // bodies holds the two RCPT commands, and their difference shows the two sessions carried
    // different mails.
    EXPECT_NE(bodies[0], bodies[1]);
    EXPECT_TRUE(LogLines().empty());  // in particular no "existing SMTP connection" warning
}

using kvpxtest::RealSmtpServer;

TEST_F(SmtpClientTest, AlertMailArrivesAtARealServerWithExactHeadersAndBody) {
    // Restores the normal reply time-out for a real server, whose replies may take longer than 1
    // second.
    SetSmtpReplyTimeoutForTesting(kSmtpReplyTimeoutSeconds);
    RealSmtpServer server(root / "mail");
    ASSERT_TRUE(server.WaitReady());
    const std::string body =
        "\r\nThe Kolvane/Pyxon File & Print Monitor has detected the following error on server FS1 ...\r\n"
        "\r\n"
        "Disk C: is below 10%\r\n"
        ".\r\n"
        ".hidden line\r\n"
        "\r\n"
        "- - - -\r\n";
    ASSERT_EQ(
        kvPXNotify_SMTPConnectAndSend("127.0.0.1", "127.0.0.1", server.port(), "kv@example.net",
                                      "ops@example.net, <boss@example.net>",
                                      "* Error detected on Server FS1 (Disk Space)", body.c_str(), &window),
        1);
    EXPECT_EQ(window.lines, kSentLines);
    std::string envelope, data;
    ASSERT_TRUE(server.Message(1, envelope, data));
    // The server stores the envelope addresses without brackets, one per line.
    EXPECT_EQ(envelope, "MAIL FROM:kv@example.net\nRCPT TO:ops@example.net\nRCPT TO:boss@example.net\n");
    // The body's dot lines arrive without their added dots, so the stored data is the body as
    // given followed by two CRLFs.
    EXPECT_EQ(data,
              "To: ops@example.net, <boss@example.net>\r\n"
              "From: kv@example.net\r\n"
              "Subject: * Error detected on Server FS1 (Disk Space)\r\n"
              "\r\n" +
                  body + "\r\n\r\n");
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SmtpClientTest, BodyLinesEndInCrLfAndLongOnesAreCutToTheLimitBeforeDotStuffing) {
    ScriptedSmtpPeer peer;
    // 990 'a', a blank and 20 'b' make 1011 characters, over the limit, so the line is broken
    // after the blank, into 991 and 20 characters.
    const std::string blanks = std::string(990, 'a') + " " + std::string(20, 'b');
    // 998 'c' fill a line, so ".dddddddddd" begins the next one and only then gets its extra dot.
    const std::string solid = std::string(998, 'c') + "." + std::string(10, 'd');
    // A bare LF and a bare CR each end a line, sent as CRLF.
    const std::string body = "\nbare LF\nbare CR\r" + blanks + "\r\n" + solid;
    ASSERT_EQ(SendVia(peer.port(), "ops@example.net", "a@x", "s", body.c_str()), 1);
    peer.Join();
    EXPECT_EQ(peer.session().data,
              "To: a@x\r\nFrom: ops@example.net\r\nSubject: s\r\n\r\n"
              "\r\nbare LF\r\nbare CR\r\n" +
                  std::string(990, 'a') + " \r\n" + std::string(20, 'b') + "\r\n" + std::string(998, 'c') +
                  "\r\n..dddddddddd\r\n\r\n.\r\n");
}

TEST_F(SmtpClientTest, EmptyLinesAndLineEndsOfEveryKindAtTheEndOfTheBodyEachEndALine) {
    // "a\r\n\r\rb\n" shows that each lone CR ends a line of its own: a, two empty lines, b, then
    // the final empty line. In ".\r" the dot is doubled before its CR becomes CRLF.
    struct Case {
        const char* body;
        const char* data;
    } cases[] = {{"\n", "\r\n\r\n"},
                 {"a\r\n\r\rb\n", "a\r\n\r\n\r\nb\r\n\r\n"},
                 {"\r\n\r\n", "\r\n\r\n\r\n"},
                 {".\r", "..\r\n\r\n"}};
    for (const Case& c : cases) {
        ScriptedSmtpPeer peer;
        ASSERT_EQ(SendVia(peer.port(), "ops@example.net", "a@x", "s", c.body), 1);
        peer.Join();
        EXPECT_EQ(peer.session().data, std::string("To: a@x\r\nFrom: ops@example.net\r\nSubject: s\r\n\r\n") +
                                           c.data + "\r\n.\r\n")
            << c.body;
    }
}

TEST_F(SmtpClientTest, ASubjectAndSenderNameOutsideAsciiAreEncodedWords) {
    ScriptedSmtpPeer peer;
    // The non-ASCII sender bytes go into MAIL FROM unchanged, display name included. The From
    // header carries the name as a UTF-8 B encoded word and keeps the address plain.
    ASSERT_EQ(SendVia(peer.port(),
                      "\xC3\x9C"
                      "berwachung <mon@example.net>",
                      "a@x", "St\xC3\xB6rung auf FS1", "body"),
              1);
    peer.Join();
    const auto& s = peer.session();
    EXPECT_EQ(s.commands[1],
              "MAIL FROM:<\xC3\x9C"
              "berwachung <mon@example.net>>");
    EXPECT_EQ(s.data,
              "To: a@x\r\n"
              "From: =?UTF-8?B?w5xiZXJ3YWNodW5n?= <mon@example.net>\r\n"
              "Subject: =?UTF-8?B?U3TDtnJ1bmcgYXVmIEZTMQ==?=\r\n\r\n"
              "body\r\n\r\n.\r\n");

    // A long subject is split into words of at most 75 characters, never inside a character, on folded
    // lines; Latin-1 text is named as such.
    ScriptedSmtpPeer second;
    std::string subject;
    // Forty repeats make a subject far longer than one encoded word can hold, so it must be split
    // across folded lines.
    for (int i = 0; i < 40; ++i) subject += "\xC3\xA9t\xC3\xA9 ";
    ASSERT_EQ(SendVia(second.port(), "ops@example.net", "a@x", subject.c_str(), "b"), 1);
    second.Join();
    const std::string& data = second.session().data;
    size_t start = data.find("Subject: ") + 9;
    size_t end = data.find("\r\n\r\n");
    std::string header = data.substr(start, end - start);
    size_t pos = 0;
    // Splits the header at each CRLF-and-blank fold and checks that every piece is one UTF-8
    // encoded word of at most 75 characters.
    while (pos < header.size()) {
        size_t next = header.find("\r\n ", pos);
        std::string word = header.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        pos = next == std::string::npos ? header.size() : next + 3;
    }
    ScriptedSmtpPeer third;
    // A high byte that does not form UTF-8 makes the client label the subject ISO-8859-1.
    ASSERT_EQ(SendVia(third.port(), "ops@example.net", "a@x", "Caf\xE9", "b"), 1);
    third.Join();
    EXPECT_NE(third.session().data.find("Subject: =?ISO-8859-1?B?Q2Fm6Q==?=\r\n"), std::string::npos);
}

// A reply counts for a code only when its first and its last line both carry it (a server that ends a
// multi-line reply with another code did not say the first one); RCPT is accepted with 250 or 251 (a
// server that forwards the mail).
TEST_F(SmtpClientTest, RepliesAreTakenByBothTheirFirstAndTheirLastLineAndRcptTakes251) {
    struct Case {
        const char* step;   // the command whose reply is given, "<message>" for the end of the data, "" for
                            // the greeting
        const char* reply;  // lines separated by CR LF (the last one's added)
        int result;
        bool messageSent;  // whether the data went out
    } cases[] = {
        {"RCPT", "251 2.1.5 user not local; will forward", 1, true},
        {"RCPT", "250-2.1.5 ok\r\n550 5.1.1 no such user after all", 0, false},
        {"<message>", "250-2.0.0 queued\r\n554 5.7.1 rejected after all", 0, true},
        {"<message>", "250-2.0.0 queued\r\na line without a code\r\n250 2.0.0 as 123", 1, true},
        {"", "220-hello\r\n554 5.3.2 no service today", 0, false},
        {"HELO", "250-hello\r\n250-PIPELINING\r\n250 8BITMIME", 1, true},
        {"DATA", "354-go\r\n451 4.3.0 not now", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.reply);
        const std::string step = c.step;
        // An empty step puts the reply in the greeting; otherwise the reply answers each command
        // starting with step, for example "RCPT" matches "RCPT TO:<a@x>".
        ScriptedSmtpPeer peer(
            [&](const std::string& command) -> std::optional<std::string> {
                if (!step.empty() && command.rfind(step, 0) == 0) return std::string(c.reply);
                return ScriptedSmtpPeer::Accepting(command);
            },
            step.empty() ? std::string(c.reply) : "220 peer ready");
        EXPECT_EQ(SendVia(peer.port(), "ops@x", "a@x", "Alert", "text"), c.result);
        peer.Join();
        // The message went out exactly when the peer recorded non-empty data.
        EXPECT_EQ(!peer.session().data.empty(), c.messageSent);
    }
}

// The alert mail's send, address by address: a refusal for good or a transient one of one address does
// not keep the message from the others; the caller hears of the delivery at once, before QUIT.
TEST_F(SmtpClientTest, AddressByAddressTheOthersGetTheMessageAndTheCallerHearsBeforeQuit) {
    std::vector<std::string> commandsAtDelivery;
    std::vector<std::string> seen;
    ScriptedSmtpPeer peer([&](const std::string& command) -> std::optional<std::string> {
        seen.push_back(command);
        if (command.find("gone@") != std::string::npos) return "550 5.1.1 no such mailbox";
        if (command.find("busy@") != std::string::npos) return "452 4.2.2 mailbox full";
        if (command.find("fwd@") != std::string::npos) return "251 2.1.5 will forward";
        return ScriptedSmtpPeer::Accepting(command);
    });
    SmtpAddressSend send;
    send.addresses = {"a@x", "gone@x", "busy@x", "<fwd@x>"};
    // The callback copies the commands seen so far. Its last entry being "<message>" shows it ran
    // after the data reply and before QUIT.
    send.delivered = [&](const std::vector<SmtpAddressResult>&) { commandsAtDelivery = seen; };
    // Returns 0 here although two addresses were delivered; the per-address outcome is in
    // send.results, where 550 means refused, 452 failed, and 251 delivered like 250.
    EXPECT_EQ(kvPXNotify_SMTPSendToEach("127.0.0.1", "h", peer.port(), "ops@x", "a@x\nbusy@x", "Alert",
                                        "text", send),
              0);
    EXPECT_FALSE(SMTPConnectionOpen());
    peer.Join();
    EXPECT_EQ(send.results,
              (std::vector<SmtpAddressResult>{SmtpAddressResult::kDelivered, SmtpAddressResult::kRefused,
                                              SmtpAddressResult::kFailed, SmtpAddressResult::kDelivered}));
    EXPECT_EQ(peer.session().commands,
              (std::vector<std::string>{"HELO h", "MAIL FROM:<ops@x>", "RCPT TO:<a@x>", "RCPT TO:<gone@x>",
                                        "RCPT TO:<busy@x>", "RCPT TO:<fwd@x>", "DATA", "QUIT"}));
    ASSERT_FALSE(commandsAtDelivery.empty());
    EXPECT_EQ(commandsAtDelivery.back(), "<message>");
    // The To header comes from the recipient text, with its LF turned into a blank.
    EXPECT_NE(peer.session().data.find("To: a@x busy@x\r\n"), std::string::npos) << peer.session().data;

    // A reply out of step (or 421, the server closing) ends the session: what was not delivered failed.
    for (const char* reply : {"354 go ahead", "421 4.3.2 closing", "hello"}) {
        // A 354 to RCPT, a 421, and a line with no code each end the session, so all three
        // addresses fail and no data is sent.
        SCOPED_TRACE(reply);
        ScriptedSmtpPeer odd([&](const std::string& command) -> std::optional<std::string> {
            if (command.find("odd@") != std::string::npos) return std::string(reply);
            return ScriptedSmtpPeer::Accepting(command);
        });
        SmtpAddressSend oddSend;
        oddSend.addresses = {"a@x", "odd@x", "b@x"};
        EXPECT_EQ(
            kvPXNotify_SMTPSendToEach("127.0.0.1", "h", odd.port(), "ops@x", "a@x", "Alert", "text", oddSend),
            0);
        odd.Join();
        EXPECT_EQ(oddSend.results, std::vector<SmtpAddressResult>(3, SmtpAddressResult::kFailed));
        EXPECT_TRUE(odd.session().data.empty());
    }
}

// The reply to the data may come later than the reply time-out: the wait the service sets holds for it;
// while the stop event is set the wait lasts no longer than its stop bound (here 4 s; the reply time-out
// is 1 s).
TEST_F(SmtpClientTest, TheReplyToTheDataIsWaitedForLongerUnlessTheStopComes) {
    // A manual-reset event: once set in the stopping pass it stays set, and nothing here resets
    // it.
    platform::Event stop(platform::Event::kManualReset);
    // Sets a 60-second wait for the data reply and a 4-second bound while stop is set.
    SetSmtpDataReplyWait(60, &stop, 4);
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "during a stop" : "no stop");
        ScriptedSmtpPeer slow([&](const std::string& command) -> std::optional<std::string> {
            if (command == "<message>") {
                if (stopping) stop.Set();
                // 2.5 seconds is past the 1-second reply time-out but within both 60 and 4
                // seconds, so both passes must succeed.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            }
            return ScriptedSmtpPeer::Accepting(command);
        });
        EXPECT_EQ(SendVia(slow.port(), "ops@x", "a@x", "Alert", "text"), 1);
        slow.Join();
    }
    {
        std::atomic<bool> release{false};
        ScriptedSmtpPeer silent([&](const std::string& command) -> std::optional<std::string> {
            if (command != "<message>") return ScriptedSmtpPeer::Accepting(command);
            // Silent until the client gave up (the test's bound: 30 s).
            for (int i = 0; i < 300 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return std::nullopt;
        });
        // stop is still set from the second pass, so the client gives up after the 4-second bound
        // and returns 0; release then lets the peer's thread finish.
        EXPECT_EQ(SendVia(silent.port(), "ops@x", "a@x", "Alert", "text"), 0);
        release = true;
        silent.Join();
    }
    // Clears the wait so later tests use the plain reply time-out.
    SetSmtpDataReplyWait(0, nullptr, 0);
}

}  // namespace
