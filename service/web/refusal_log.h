// Faults and refusals that a client can repeat as fast as it likes (a refused address, "Server too busy",
// a request that cannot be decoded, a wrong password, a malformed console message, a page that cannot be
// built) are logged once per client address and text, then at most once a minute, and at most 32 lines
// about one address in a minute, so that a client in a loop cannot fill the log.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint64_t kRefusalLogIntervalMs = 60000;
// The most different lines about one address in kRefusalLogIntervalMs: a client that makes each line
// differ (a code, a length or a port of its own choosing in it) is held back past them.
inline constexpr unsigned kMostLogLinesOfAnAddress = 32;

// Whether the line (its text as the kind) about the address is to be logged now (service clock); counts
// it as logged when so. A line held back counts toward nothing.
bool RefusalLogDue(const std::string& kind, const std::string& address);

// While it lives, every line that the calling thread logs is about the client at address, and a line
// logged for that address less than kRefusalLogIntervalMs ago is held back, as is every line past the
// address's share of a minute (kvPXLog_SetThreadGate). The
// event loop holds one while it reads or refuses a request, a worker while it answers one, the console
// sender while it tells one console. Scopes nest: the inner one counts until it ends.
class ClientLogScope {
  public:
    explicit ClientLogScope(std::string address);
    ~ClientLogScope();
    ClientLogScope(const ClientLogScope&) = delete;
    ClientLogScope& operator=(const ClientLogScope&) = delete;

  private:
    std::string address_;
    ClientLogScope* outer_;
};
