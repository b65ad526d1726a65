// A private CUPS server for the tests of the spooler over CUPS: cupsd in the foreground with its own
// configuration, spool and state directories and its own local socket, printers added with lpadmin on
// file:///dev/null, ended by its process id. The host root of the test is switched to it (host settings
// spooler = cups, cups_server = the socket).
#pragma once

#include <sys/types.h>

#include <string>

namespace kvpxtest {

class CupsServer {
  public:
    CupsServer() = default;
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Starts cupsd and waits (bounded) until it answers; false with the reason in *why when it cannot
    // start here (not installed, not root, no answer), so the caller can skip.
    bool Start(std::string* why);
    // Ends cupsd (SIGTERM, then SIGKILL after a bounded wait) and waits for it.
    void Stop();

    const std::string& socket() const { return socket_; }
    const std::string& dir() const { return dir_; }
    // cupsd's process id (-1 when not running), for tests that freeze it with SIGSTOP.
    pid_t pid() const { return pid_; }

    // Runs a CUPS command line (lpadmin, lp, lpstat, cupsdisable, ...) against this server through
    // /bin/sh; its exit status, with stdout and stderr in *output when given.
    int Run(const std::string& commandLine, std::string* output = nullptr) const;
    // Adds a printer on device (default file:///dev/null), enabled and accepting jobs; false on failure.
    bool AddPrinter(const std::string& name, const std::string& device = "file:///dev/null") const;
    // Queues a held job of a file of the given size; the job id, or 0 on failure.
    int SubmitHeldJob(const std::string& printer, const std::string& title, const std::string& user,
                      size_t bytes) const;
    // Sets the printer's state reasons the way a backend would report them (CUPS-Add-Modify-Printer).
    bool SetStateReasons(const std::string& printer, const std::string& reasons) const;

  private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace kvpxtest
