// Consoles and the running web server: requests on the web port answered on their connection, the list
// loaded and the start announced when the server listens, alerts of NotifyError, the real-time feed, and
// the stop notice and the saved list when the server ends. Real sockets on both sides; the service clock
// is fake (the server's pauses pass at once).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/alerting/alert_notify.h"
#include "service/core/activity.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/web/console_clients.h"
#include "service/web/console_protocol.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"
#include "tests/service/web/console_test_support.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::ConsoleFields;
using webtest::ConsolePeer;
using webtest::Eventually;
using webtest::Exchange;
using webtest::LogHas;

constexpr const char* kProduct = "Kolvane Pyxon File And Print Monitor";

std::atomic<bool> g_AllowConsoles{true};
int TestAccessCheck(int mode, const char*) {
    return mode == 0 && g_AllowConsoles.load() ? 1 : 0;
}

// The dispatch as the web server's request dispatch joins it: console messages to the handler.
void TestDispatch(WebRequest& request) {
    if (IsConsoleRequest(request)) {
        HandleConsoleRequest(request, TestAccessCheck);
        return;
    }
    webtest::AnswerMinimally(request);
}

std::string Framed(int code, const std::string& payload) {
    std::string message;
    GenerateOutboundConsoleMessage(message, code, payload.c_str());
    return message;
}

// The console handler changes the flag under the console list's lock.
int ConsoleStarted() {
    platform::CriticalSectionGuard guard(g_ConsoleClientsLock);
    return g_ConsoleStarted;
}

class ConsoleServerTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        g_ConsoleMode = 1;
        g_EnableConsoleSupport = 1;
        g_EnableWebReports = 1;
        kvPXREG_CreateKey(kCurrentVersionKey);
        kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 3);
        for (const char* dir : {"home", "data", "html", "images"}) ::mkdir((root / dir).c_str(), 0755);
        std::snprintf(g_HomeDirectory, kPathBufferSize, "%s", (root / "home").c_str());
        std::snprintf(g_DataDirectory, kPathBufferSize, "%s", (root / "data").c_str());
        std::snprintf(g_HTMLTargetDirectory, kPathBufferSize, "%s", (root / "html").c_str());
        std::snprintf(g_ImagesDirectory, kPathBufferSize, "%s", (root / "images").c_str());
        std::snprintf(g_ComputerName, kPathBufferSize, "%s", "FILESRV1");
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        InstallConsoleHandler();
        g_WebServerSeams.dispatchRequest = TestDispatch;
    }
    void TearDown() override {
        if (started && !g_StopEvent.IsSet()) ServiceStop();
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
    }
    void StartListening() {
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started = true;
        ReleaseComponentThreads(0, 1);
        ASSERT_TRUE(Eventually([&] { return ConsoleStarted() == 1; }));
    }
    // One console request on the web port; the reply up to the server's close.
    std::string Ask(int code, const std::string& payload) { return Exchange(port, Framed(code, payload)); }

    platform::ScopedFakeClock clock;
    int port = 0;
    bool started = false;
};

TEST_F(ConsoleServerTest, ListedConsolesHearTheStartAlertsAndTheStopAndTheListIsKept) {
    ConsolePeer listed, newcomer;
    int gone = 0;
    {
        ConsolePeer brief;
        gone = brief.port();
    }
    ASSERT_TRUE(kvpxtest::WriteFile(
        root / "home/ULV-Console.dat",
        "127.0.0.1," + std::to_string(listed.port()) + "\n127.0.0.1," + std::to_string(gone) + "\n"));
    StartListening();
    auto messages = listed.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    int code = 0;
    EXPECT_EQ(ConsoleFields(messages[0], &code), (std::vector<std::string>{"FILESRV1", kProduct}));
    EXPECT_EQ(code, 21);

    // A new console registers on the web port and is answered on that connection.
    const std::string reply = Ask(5, std::to_string(newcomer.port()));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.substr(0, 5), "CSL##");
    std::vector<std::string> fields = ConsoleFields(reply, &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[5], "4.6");

    // An alert raised anywhere in the service reaches both consoles.
    std::string text = "The disk C: is 95% full";
    ASSERT_EQ(NotifyError(ErrorTypeDiskSpace, 1, 0, "Disk Space Alert", "Disk Space Monitor", text.data(),
                          nullptr, nullptr, nullptr, 0),
              1);
    for (ConsolePeer* peer : {&listed, &newcomer}) {
        messages = peer->WaitForMessages(peer == &listed ? 2 : 1);
        ASSERT_FALSE(messages.empty());
        fields = ConsoleFields(messages.back(), &code);
        EXPECT_EQ(code, 8);
        ASSERT_EQ(fields.size(), 5u);
        EXPECT_EQ(fields[0], "FILESRV1");
        EXPECT_EQ(fields[1], kProduct);
        EXPECT_FALSE(fields[2].empty());  // the alert's time text
        EXPECT_EQ(fields[3], "Disk Space Alert");
        EXPECT_EQ(fields[4], "The disk C: is 95% full");
    }

    ServiceStop();
    for (ConsolePeer* peer : {&listed, &newcomer}) {
        messages = peer->WaitForMessages(peer == &listed ? 3 : 2);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(ConsoleFields(messages.back(), &code), (std::vector<std::string>{"FILESRV1", kProduct}));
        EXPECT_EQ(code, 15);
    }
    // The console that was never reached was not kept.
    EXPECT_EQ(kvpxtest::ReadFile(root / "home/ULV-Console.dat"),
              "127.0.0.1," + std::to_string(listed.port()) + "\n127.0.0.1," +
                  std::to_string(newcomer.port()) + "\n");
    EXPECT_EQ(ConsoleStarted(), 0);
}

TEST_F(ConsoleServerTest, RealTimeConsoleFollowsTheActivityUntilItEndsTheFeed) {
    ConsolePeer follower;
    StartListening();
    EXPECT_EQ(Ask(23, std::to_string(follower.port())), "CSL##12##0##");
    // The dispatch tells the feed who follows it now: seven lines of the web server.
    auto messages = follower.WaitForMessages(7);
    ASSERT_EQ(messages.size(), 7u);
    std::vector<std::string> lines;
    for (const auto& message : messages) {
        int code = 0;
        const auto fields = ConsoleFields(message, &code);
        EXPECT_EQ(code, 25);
        ASSERT_EQ(fields.size(), 5u);
        const size_t at = fields[4].find("   [Web Server]   ");
        ASSERT_NE(at, std::string::npos) << fields[4];
        lines.push_back(fields[4].substr(at + 18));
    }
    EXPECT_EQ(lines[0], std::string(136, '-'));
    EXPECT_EQ(lines[1], "Kolvane Pyxon Monitor Integrated Web Server & Console Display");
    EXPECT_EQ(lines[2], "Run time Activity Information Enabled");
    EXPECT_EQ(lines[3].substr(0, 6), "O/S : ");
    EXPECT_EQ(lines[4], "Monitor Version : 4.6");
    // The fake clock's host has been up one hour.
    EXPECT_EQ(lines[5], "Windows Running Time : 0 day(s), 1 hour(s), 0 mins(s), 0 sec(s)");
    EXPECT_EQ(lines[6], lines[0]);

    // Every component's lines follow, with the date stamp first.
    EXPECT_EQ(TraceActivity(kActivityDiskSpaceMonitor, "ssi", "Performing check ", "C:", 95), 1);
    messages = follower.WaitForMessages(8);
    ASSERT_EQ(messages.size(), 8u);
    int code = 0;
    const std::string line = ConsoleFields(messages[7], &code).at(4);
    EXPECT_EQ(line.substr(line.find("   [")), "   [Disk Space Monitor]   Performing check C:95");
    EXPECT_EQ(line.find("   ["), std::string("14/11/23 22:13.20").size());

    EXPECT_EQ(Ask(24, std::to_string(follower.port())), Framed(0, std::to_string(follower.port())));
    EXPECT_EQ(g_RealTimeConsoleCount, 0);
    EXPECT_EQ(TraceActivity(kActivityDiskSpaceMonitor, "s", "Performing check "), 0);
}

// A console that never takes a connection: a listener whose backlog is full, so that a connection to it
// neither succeeds nor fails until its caller gives up.
class DeafConsole {
  public:
    DeafConsole() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Fill the backlog with connections that are never accepted.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }
    ~DeafConsole() {
        for (int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Consoles that never take a connection hold up nobody: their registration is answered at once and
// leaves the only worker free, activity lines and alerts go on, the consoles that listen hear them,
// and the deaf ones are dropped once their connections time out.
TEST_F(ConsoleServerTest, ConsolesThatNeverAcceptHoldUpNoWorkerAndNoAlert) {
    kvPXREG_WriteDword(kCurrentVersionKey, "MaxWebServerThreads", 1);
    StartListening();
    DeafConsole deaf[3];
    for (auto& console : deaf) {
        ASSERT_NE(console.port(), 0);
        EXPECT_EQ(Ask(23, std::to_string(console.port())), "CSL##12##0##");
        EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    }
    ConsolePeer listening;
    EXPECT_EQ(Ask(23, std::to_string(listening.port())), "CSL##12##0##");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK") << i;
        EXPECT_EQ(TraceActivity(kActivityDiskSpaceMonitor, "si", "Performing check ", i), 1);
    }
    std::string text = "The disk C: is 95% full";
    ASSERT_EQ(NotifyError(ErrorTypeDiskSpace, 1, 0, "Disk Space Alert", "Disk Space Monitor", text.data(),
                          nullptr, nullptr, nullptr, 0),
              1);
    // The feed of the listening console (its own seven lines first), the 20 lines, then the alert.
    ASSERT_GE(listening.WaitForMessages(27).size(), 27u);
    EXPECT_TRUE(Eventually([&] {
        for (const auto& message : listening.Messages()) {
            int code = 0;
            const auto fields = ConsoleFields(message, &code);
            if (code == 8 && fields.size() == 5 && fields[3] == "Disk Space Alert") return true;
        }
        return false;
    }));
    for (auto& console : deaf) {
        EXPECT_TRUE(Eventually([&] {
            return ManageConsoleClient(kConsoleFind, "127.0.0.1", console.port(), nullptr, nullptr,
                                       nullptr) == 0;
        })) << console.port();
    }
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", listening.port(), nullptr, nullptr, nullptr), 1);
}

// A list file full of consoles that never take a connection keeps no client waiting: the server answers
// as soon as it listens, while the listed consoles are still being tried; the one that listens is told of
// the start, the others are not kept.
TEST_F(ConsoleServerTest, ListedConsolesThatCannotBeReachedKeepNoClientWaiting) {
    std::vector<std::unique_ptr<DeafConsole>> deaf;
    std::string list;
    for (int i = 0; i < 40; ++i) {
        deaf.push_back(std::make_unique<DeafConsole>());
        ASSERT_NE(deaf.back()->port(), 0);
        list += "127.0.0.1," + std::to_string(deaf.back()->port()) + "\n";
    }
    ConsolePeer listed;
    list += "127.0.0.1," + std::to_string(listed.port()) + "\n";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/ULV-Console.dat", list));
    ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
    started = true;
    ReleaseComponentThreads(0, 1);
    ASSERT_TRUE(Eventually([&] {
        return LogHas(root,
                      "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now "
                      "listening for inbound requests");
    }));
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    const auto messages = listed.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    int code = 0;
    ConsoleFields(messages[0], &code);
    EXPECT_EQ(code, 21);
    EXPECT_EQ(ConsoleStarted(), 1);
    for (const auto& console : deaf)
        EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", console->port(), nullptr, nullptr, nullptr),
                  0);
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", listed.port(), nullptr, nullptr, nullptr), 1);
}

// A console that takes the connection but never reads it is given up as soon as its message has not gone
// out within the connect deadline, as one that never takes it is: it holds up neither the consoles after
// it nor the next messages.
TEST_F(ConsoleServerTest, ConsolesThatTakeTheConnectionButNeverReadHoldUpNoOtherConsole) {
    StartListening();
    struct Mute {
        int listener = -1;
        int port = 0;
        std::vector<int> taken;
        std::atomic<bool> stop{false};
        std::thread acceptor;
        Mute() {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 2048;
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
                ::listen(listener, 16) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
                return;
            port = ntohs(address.sin_port);
            acceptor = std::thread([this] {
                while (!stop) {
                    pollfd p{listener, POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0) continue;
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) taken.push_back(fd);  // kept open, never read
                }
            });
        }
        ~Mute() {
            stop = true;
            if (acceptor.joinable()) acceptor.join();
            for (int fd : taken) ::close(fd);
            if (listener >= 0) ::close(listener);
        }
    };
    Mute mute[3];
    for (auto& console : mute) {
        ASSERT_NE(console.port, 0);
        ASSERT_EQ(Ask(5, std::to_string(console.port)).substr(0, 5), "CSL##");
    }
    ConsolePeer listening;
    ASSERT_EQ(Ask(5, std::to_string(listening.port())).substr(0, 5), "CSL##");
    // Larger than any socket buffers: a console that does not read cannot take it.
    const std::string text(16 * 1024 * 1024, 'x');
    for (int alert = 0; alert < 2; ++alert)
        ASSERT_EQ(ManageConsoleClient(kConsoleAlert, nullptr, 0, "01/02/2026 10:00:00", "Big", text.c_str()),
                  1);
    const auto messages = listening.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        int code = 0;
        const auto fields = ConsoleFields(message, &code);
        EXPECT_EQ(code, 8);
        ASSERT_EQ(fields.size(), 5u);
        EXPECT_EQ(fields[4].size(), text.size());
    }
    for (auto& console : mute)
        EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", console.port, nullptr, nullptr, nullptr), 0);
}

// One host lists at most 16 consoles (and the list 256): every message goes to every console, so a client
// registering port after port could make each cost thousands of connections. Beyond the bound its
// registration is refused with the "could not be added" reply; the consoles listed stay, and so do those
// of other hosts.
TEST_F(ConsoleServerTest, AHostListsAtMostSixteenConsoles) {
    StartListening();
    for (int i = 0; i < 16; ++i) {
        int code = -1;
        ConsoleFields(Ask(5, std::to_string(40000 + i)), &code);
        EXPECT_EQ(code, 0) << i;
    }
    EXPECT_EQ(Ask(5, "40016"),
              Framed(2, "An error prevented Console client registration. Please try again later"));
    EXPECT_EQ(Ask(23, "40017"),
              Framed(2, "An error prevented Console client registration. Please try again later"));
    // A console already listed registers again as before.
    int code = -1;
    ConsoleFields(Ask(5, "40003"), &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", 40016, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", 40015, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ManageConsoleClient(kConsoleRegister, "10.1.2.3", 40016, nullptr, nullptr, nullptr), 1);
}

TEST_F(ConsoleServerTest, RefusedAddressesGetAccessDeniedAndMalformedRequestsNoAnswer) {
    ConsolePeer console;
    StartListening();
    g_AllowConsoles = false;
    EXPECT_EQ(Ask(5, std::to_string(console.port())), "CSL##34##14##Access denied##N/A##0");
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXWebSvr ProcessWebClientMessage: Console access from the client at IP "
                       "address 127.0.0.1 is forbidden"));
    g_AllowConsoles = true;
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", console.port(), nullptr, nullptr, nullptr), 0);

    // Complete by its length field but not what it says: closed without a reply.
    EXPECT_EQ(Exchange(port, "CSL##15##5##1234"), "");
    EXPECT_EQ(Exchange(port, "CSL##16##5##12ab"), "");
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXConsoleHandler ProcessConsoleMessage: Inbound REGISTER request is invalid. "
                       "The client's port number is not numeric. The request cannot be processed"));
    // Sent in two parts, the request is answered once it is whole.
    const std::string whole = Framed(5, std::to_string(console.port()));
    webtest::RawClient client(port);
    ASSERT_TRUE(client.Send(whole.substr(0, 6)));  // "CSL##1": more digits may follow
    EXPECT_FALSE(client.Readable(200));
    ASSERT_TRUE(client.Send(whole.substr(6, whole.size() - 8)));
    EXPECT_FALSE(client.Readable(200));
    ASSERT_TRUE(client.Send(whole.substr(whole.size() - 2)));
    int code = -1;
    const std::string reply = client.ReadToEnd();
    ConsoleFields(reply, &code);
    EXPECT_EQ(code, 0) << reply;
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", console.port(), nullptr, nullptr, nullptr), 1);

    // With console support off the server ignores consoles.
    g_EnableConsoleSupport = 0;
    EXPECT_EQ(Ask(5, std::to_string(console.port())), "");
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXWebSvr ProcessWebClientMessage: The Pyxon Monitor is not accepting console "
                       "message requests. The inbound request from 127.0.0.1 will be ignored"));
}

}  // namespace

namespace {

// Through the service's own request dispatch: the address list decides, the console handler answers.
TEST_F(ConsoleServerTest, TheRequestDispatchHandsConsoleMessagesToTheConsoleHandler) {
    InstallWebDispatch();
    g_ServerConfigLoaded = 1;
    ConsolePeer console;
    StartListening();
    int code = -1;
    ConsoleFields(Ask(5, std::to_string(console.port())), &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ManageConsoleClient(kConsoleFind, "127.0.0.1", console.port(), nullptr, nullptr, nullptr), 1);

    const std::string access = std::string(kCurrentVersionKey) + "\\WebAccess";
    ASSERT_EQ(kvPXREG_CreateKey(access.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteString(access.c_str(), "Address1", "10."), 0);
    CheckWebAccessFromClient(1, nullptr);  // the list is read again at the next request
    EXPECT_EQ(Ask(5, std::to_string(console.port())), "CSL##34##14##Access denied##N/A##0");
}

}  // namespace
