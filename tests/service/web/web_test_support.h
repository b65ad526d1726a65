// Pieces of the web server tests: a raw TCP client, curl, a connected pair of kvPXIP handles, and the
// log lines the service wrote.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"
#include "tests/support/testing.h"

namespace webtest {

// A raw client connection to 127.0.0.1:port (real time throughout).
class RawClient {
  public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& data);
    // Whether the server has sent anything (or closed) within waitMs.
    bool Readable(int waitMs);
    // Everything up to the server's close, waiting at most waitMs in all.
    std::string ReadToEnd(int waitMs = 10000);
    // Whether the server closed the connection (after ReadToEnd).
    bool SawEnd() const { return sawEnd_; }
    void Close();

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

// Polls (real time) until pred holds, at most 10 s.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        ::usleep(5000);
    }
    return pred();
}

}  // namespace webtest
