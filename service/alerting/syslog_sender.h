// SysLog datagrams of the Alert Engine (both programs): one UDP datagram in the BSD syslog form
// "<PRI> Mmm dd hh:mm:ss HOST message", at most 1023 bytes, no terminating NUL. Log module "kvPXSysLog".
#pragma once

#include <cstddef>
#include <string>

#include "service/alerting/status_line.h"

// The longest datagram, in bytes.
constexpr size_t kSysLogDatagramMax = 1023;
// Room of the time stamp of SysLogTimestamp, counting the NUL.
constexpr size_t kSysLogTimestampSize = 16;

// Writes the local time now as "Mmm dd hh:mm:ss" (English month abbreviation, the day in two digits).
void SysLogTimestamp(char* buffer, size_t bufferSize);

// "<facility * 8 + severity> " timestamp " " hostName " " message, cut to kSysLogDatagramMax bytes.
std::string BuildSysLogDatagram(int facility, int severity, const char* hostName, const char* message);

// Sends the datagram to server (a dotted address, else resolved as a host name) on the UDP port, with
// progress lines in window (may be NULL). 1 sent, 0 failed (logged).
int kvPXSysLog_Send(StatusWindow* window, const char* server, int port, int facility, int severity,
                    const char* hostName, const char* message);
