// A real SMTP server for tests: aiosmtpd with the handler of tests/peers/kvpx_smtp_spool.py, which keeps
// each message exactly as it arrived ("0001.envelope" and "0001.eml" in the spool directory).
#pragma once

#include <sys/types.h>

#include <string>

namespace kvpxtest {

// A message's data with the Date and Message-ID lines of its header block taken out.
std::string WithoutStampHeaders(const std::string& data);

class RealSmtpServer {
  public:
    // Starts the server on a free loopback port, spooling into spoolDir.
    explicit RealSmtpServer(const std::string& spoolDir);
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer&) = delete;
    RealSmtpServer& operator=(const RealSmtpServer&) = delete;

    int port() const { return port_; }
    // Polls until the server accepts connections (at most 15 s).
    bool WaitReady();
    // The n-th message (1-based) once it has arrived (at most 10 s): its envelope and data, the data
    // without its Date and Message-ID header lines (they differ with every mail; the spooled file keeps
    // them, see WithoutStampHeaders).
    bool Message(int n, std::string& envelope, std::string& data);

  private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kvpxtest
