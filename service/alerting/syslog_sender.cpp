/*
 * Builds a BSD syslog datagram from a local time stamp, the priority, the host name and the
 * message, and sends it once over UDP to an IPv4 address. kvPXSysLog_Send builds the datagram
 * first and then resolves the server, as a dotted address or else through getaddrinfo. It opens a
 * datagram socket that SocketCloser closes on every return, and reports each outcome both to the
 * log and as progress lines.
 */
#include "service/alerting/syslog_sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"

namespace {

constexpr const char* kModule = "kvPXSysLog";
constexpr const char* kFunction = "kvPXSysLog_Send";

// Closes the socket on every return path of kvPXSysLog_Send; -1 means there is nothing to close.
struct SocketCloser {
    int fd = -1;
    ~SocketCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void SysLogTimestamp(char* buffer, size_t bufferSize) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (buffer == nullptr || bufferSize == 0) return;
    platform::LocalTime now = platform::NowLocal();
    // A month outside 1..12 falls back to January rather than indexing outside kMonths.
    int month = now.month >= 1 && now.month <= 12 ? now.month - 1 : 0;
    // Example: 5 March 09:07:02 gives "Mar 05 09:07:02", 15 characters plus the NUL.
    std::snprintf(buffer, bufferSize, "%s %02d %02d:%02d:%02d", kMonths[month], now.day, now.hour, now.minute,
                  now.second);
}

std::string BuildSysLogDatagram(int facility, int severity, const char* hostName, const char* message) {
    char stamp[kSysLogTimestampSize];
    SysLogTimestamp(stamp, sizeof stamp);
    // The priority is facility * 8 + severity, so facility 4 with severity 2 gives "<34> ". A null
    // host or message becomes empty text, and the blanks between the fields stay.
    std::string datagram = "<" + std::to_string(facility * 8 + severity) + "> " + stamp + " " +
                           (hostName != nullptr ? hostName : "") + " " + (message != nullptr ? message : "");
    if (datagram.size() > kSysLogDatagramMax) datagram.resize(kSysLogDatagramMax);
    return datagram;
}

int kvPXSysLog_Send(StatusWindow* window, const char* server, int port, int facility, int severity,
                    const char* hostName, const char* message) {
    std::string datagram = BuildSysLogDatagram(facility, severity, hostName, message);
    const char* serverName = server != nullptr ? server : "";

    // Sockets need no start-up here; the address comes first.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton accepts only a dotted IPv4 address; anything else goes on to resolution.
    if (inet_pton(AF_INET, serverName, &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // An empty name is refused without asking the resolver.
        if (serverName[0] == '\0' || getaddrinfo(serverName, nullptr, &hints, &found) != 0 ||
            found == nullptr) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss", "Unable to resolve the host name ",
                          serverName);
            AddStatusLine(window, "Error: Cannot resolve the host name ...");
            AddStatusLine(window,
                          "Please check the server name and that any configured DNS server is running");
            AddStatusLine(window, "& accessible over the network.");
            return 0;
        }
        // Only the first result's address is copied before the list is freed; the port set above
        // is kept.
        address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    SocketCloser sock;
    // SOCK_CLOEXEC keeps the descriptor out of programs the process starts.
    sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ssslsi",
                      "Unable to create TCP/IP socket for SysLog server ", serverName, " on port ",
                      static_cast<long>(port), ". Error: ", errno);
        AddStatusLine(window, "Error: Cannot create the outbound socket ...");
        AddStatusLine(window, "Please check that TCP/IP is configured correctly on the local machine.");
        return 0;
    }
    AddStatusLine(window, "Transmitting data ...");
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    ssize_t sent = ::sendto(sock.fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A short send counts as a failure; errno is logged only when sendto returned -1, else 0.
    if (sent != static_cast<ssize_t>(datagram.size())) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ssslsi",
                      "Unable to send SysLog message to server ", serverName, " on port ",
                      static_cast<long>(port), ". Error: ", sent < 0 ? errno : 0);
        AddStatusLine(window, "Error: Cannot send data to the remote host ...");
        AddStatusLine(window, "Please check the Kolvane log file for more information on this error.");
        return 0;
    }
    AddStatusLine(window, "The SysLog message was sent successfully ...");
    return 1;
}
