// A console as the service meets it: a real listening socket on a free loopback port that takes every
// connection the service opens and keeps what each one carried (real time throughout).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webtest {

class ConsolePeer {
  public:
    ConsolePeer();
    ~ConsolePeer();
    ConsolePeer(const ConsolePeer&) = delete;
    ConsolePeer& operator=(const ConsolePeer&) = delete;

    int port() const { return port_; }
    // What every connection so far carried, in the order they closed; connections that carried nothing
    // (connectivity checks) are counted apart.
    std::vector<std::string> Messages();
    int EmptyConnections();
    // Waits (at most 60 s) until at least count messages have arrived; then Messages().
    std::vector<std::string> WaitForMessages(size_t count);

  private:
    void Serve();

    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    int empty_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The payload fields of a framed console message, after "CSL##<length>##<code>##" (code in *code).
std::vector<std::string> ConsoleFields(const std::string& message, int* code);

}  // namespace webtest
