// Refusals that a client can repeat as fast as it likes (a refused address, "Server too busy", a logon
// in its back-off) are logged once per address and kind, then at most once a minute, so that a client in
// a loop cannot fill the log.
#pragma once

#include <cstdint>

inline constexpr uint64_t kRefusalLogIntervalMs = 60000;

// Whether the refusal is to be logged now (service clock); counts it as logged when so.
bool RefusalLogDue(const char* kind, const char* address);
