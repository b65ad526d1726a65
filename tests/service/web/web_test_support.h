// Pieces of the web server tests: a raw TCP client, curl, a connected pair of kvPXIP handles, the log
// lines the service wrote, and the real service program run under the emulated service manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"
#include "platform/service_manager.h"
#include "tests/support/testing.h"

struct WebRequest;

namespace webtest {

// A dispatch for the tests of the server itself: decodes the request; HEAD is answered 501; "/" and
// "/PXHome.htm" get a minimal page; an image under /images is sent from the images directory; anything
// else gets the 404 page.
void AnswerMinimally(WebRequest& request);

// A raw client connection to 127.0.0.1:port (real time throughout).
class RawClient {
  public:
    // receiveBuffer: when not 0, the socket's receive buffer (SO_RCVBUF, set before it connects); source:
    // the loopback address it connects from (nullptr: the system's choice).
    explicit RawClient(int port, int receiveBuffer = 0, const char* source = nullptr);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& data);
    // Whether the server has sent anything (or closed) within waitMs.
    bool Readable(int waitMs);
    // Up to n bytes of what the server sent, waiting at most waitMs for them in all.
    std::string ReadSome(size_t n, int waitMs = 10000);
    // Everything up to the server's close, waiting at most waitMs in all.
    std::string ReadToEnd(int waitMs = 10000);
    // Whether the server closed the connection (after ReadToEnd).
    bool SawEnd() const { return sawEnd_; }
    void Close();
    // Closes with a reset instead of the orderly end.
    void Reset();

  private:
    int fd_ = -1;
    bool sawEnd_ = false;
};

// One whole exchange: the request sent at once, the reply up to the close.
std::string Exchange(int port, const std::string& request);

// Runs curl with the arguments (curl's own output on stdout) and gives what it printed.
std::string Curl(const std::string& arguments);

// The body after the header block of a reply ("" when there is none).
std::string BodyOf(const std::string& reply);
// The value of a header line of a reply ("" when it is missing).
std::string HeaderOf(const std::string& reply, const std::string& name);

// "&hToken=<token>" of the session that a cookie text (a Set-Cookie value will do) names for the client
// address, for a test that runs the web server in its own process and acts as the session's own pages
// would; "" when there is no such session.
std::string TokenParameterOf(const std::string& cookie, const std::string& address = "127.0.0.1");

// A listener on a free port, a client connected to it with kvPXIP and the accepted server side.
struct HandlePair {
    HandlePair();
    ~HandlePair();
    KVIPHANDLE listener = 0;
    KVIPHANDLE client = 0;
    KVIPHANDLE server = 0;
    // What the client receives until the server side closes or ends sending (at most waitMs).
    std::string ClientReceivesAll(int waitMs = 5000);
};

// The lines of the log file, each as "LEVEL module function: message".
std::vector<std::string> LogLines(const kvpxtest::TempHostRoot& root);
bool LogHas(const kvpxtest::TempHostRoot& root, const std::string& line);

// Polls (real time) until pred holds, at most 60 s: a loaded machine can be slow.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred()) return true;
        ::usleep(5000);
    }
    return pred();
}

// The real kvPXUlvar under the emulated service manager; the service is killed at the end of the test
// if it still runs. Call the steps with ASSERT_NO_FATAL_FAILURE.
class ServiceProcessTest : public kvpxtest::HostTest {
  protected:
    static constexpr const char* kCV =
        "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

    void TearDown() override;
    // The service's state, 0 when it cannot be read.
    uint32_t State();
    // The service's folders below the root, web reports on with session logon 3, and the web server's
    // port (free, in port_) in home/kvPXWebServer.ini.
    void ConfigureWebReports();
    // Registers the built service program, opens it in the service manager and starts it.
    void RegisterAndStartService();
    // The command session on (with the PAM service of its logon) and the printer Laser1 on LPT1: of the
    // emulated spooler, monitored, with the document report.doc of amy queued.
    void ConfigureCommandSessionAndPrinter();
    // Once the service runs: until its printer pages list Laser1.
    void WaitForThePrinterPages();
    // A folder of /tmp where the commands of a test's user may leave their marks (the host root is the
    // test's own, 0700), in probe_; removed at the tear-down.
    void MakeProbeDirectory();

    int port_ = 0;
    std::string probe_;
    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

}  // namespace webtest
